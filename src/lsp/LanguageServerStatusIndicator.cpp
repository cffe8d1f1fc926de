/*
 * Builds the one-line status of a project's language server from an optional server error and the
 * manager's flags. The text overloads put the server's name and version before statusText through
 * withServer. The ModelData overloads pass the model's server error on to the optional-error
 * overload, and add the unreadable-files count only after "Ready". When no stage matches, the
 * manager's state goes to standard output before "Unknown" is returned.
 */
#include "lsp/LanguageServerStatusIndicator.h"

#include "lsp/LanguageServerManager.h"
#include "platform/StandardOutput.h"
#include "project/ModelData.h"

#include <ostream>

namespace lorvane {

namespace {

// Prints every flag the status checks, plus indexing progress; a missing progress token prints as
// nil, a present one in quotes.
void dumpManager(const LanguageServerManager& manager) {
    std::ostream& out = standardOutput();
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    out << "Unknown Language Server status\n"
        << "LanguageServerManager\n"
        << "  - serverName: \"" << manager.serverName() << "\"\n"
        << "  - serverVersion: \"" << manager.serverVersion() << "\"\n"
        << "  - serverProcessStarted: " << flag(manager.serverProcessStarted()) << "\n"
        << "  - serverAcceptingConnections: " << flag(manager.serverAcceptingConnections()) << "\n"
        << "  - serverInitializing: " << flag(manager.serverInitializing()) << "\n"
        << "  - serverInitialized: " << flag(manager.serverInitialized()) << "\n"
        << "  - serverIndexing: " << flag(manager.serverIndexing()) << "\n"
        << "  - serverFinishedInitialIndexing: " << flag(manager.serverFinishedInitialIndexing()) << "\n"
        << "  - indexingProgressPercent: " << manager.indexingProgressPercent() << "\n"
        << "  - indexingProgressToken: "
        << (manager.indexingProgressToken() ? "\"" + *manager.indexingProgressToken() + "\"" : std::string("nil"))
        << "\n";
    // Flushed so the dump is not left waiting in the output buffer.
    out.flush();
}

// The server's name and version, then the status.
std::string withServer(const LanguageServerManager& manager, const std::string& status) {
    // For example, name "srv" and version "1.2" with status "Ready" give "srv 1.2 • Ready".
    return manager.serverName() + " " + manager.serverVersion() + " \u2022 " + status;
}

}  // namespace

std::string LanguageServerStatusIndicator::text(const std::optional<ServerError>& serverError,
                                                const LanguageServerManager& manager) {
    return withServer(manager, statusText(serverError, manager));
}

std::string LanguageServerStatusIndicator::statusText(const std::optional<ServerError>& serverError,
                                                      const LanguageServerManager& manager) {
    // The order matters: an error outranks every stage, and each later check may assume the
    // earlier ones failed.
    if (serverError)
        return "Error: " + serverError->message();
    if (!manager.serverProcessStarted())
        return "Not started";
    if (!manager.serverAcceptingConnections())
        return "Starting\u2026";
    if (!manager.serverInitializing() && !manager.serverInitialized())
        return "Waiting for client\u2026";
    if (manager.serverInitializing() && !manager.serverInitialized())
        return "Initializing\u2026";
    if (manager.serverIndexing())
        return "Indexing\u2026";
    // Reaching this line means initialized and not indexing; without finished initial indexing,
    // the state falls through to Unknown.
    if (manager.serverFinishedInitialIndexing())
        return "Ready";
    dumpManager(manager);
    return "Unknown";
}

std::string LanguageServerStatusIndicator::text(const ModelData& modelData, const LanguageServerManager& manager) {
    return withServer(manager, statusText(modelData, manager));
}

std::string LanguageServerStatusIndicator::statusText(const ModelData& modelData,
                                                      const LanguageServerManager& manager) {
    std::string status = statusText(modelData.serverError(), manager);
    // Matches the exact word, so an error or an earlier stage never shows the count; 3 unreadable
    // files give "Ready • 3 files could not be read by the language server".
    if (status == "Ready" && modelData.unreadableFilesCount() > 0)
        status += " \u2022 " + unreadableFilesText(modelData.unreadableFilesCount());
    return status;
}

std::string LanguageServerStatusIndicator::unreadableFilesText(std::int64_t count) {
    // Only a count of exactly 1 takes the singular.
    return std::to_string(count) + (count == 1 ? " file" : " files") + " could not be read by the language server";
}

}  // namespace lorvane
