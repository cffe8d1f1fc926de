/*
 * Turns the TypeScript server settings form into a saved configuration. withServerSettings applies
 * the form's two texts to a copy of the configuration. saveServerSettings writes that copy and
 * carries the folder's existing trust over to it. defaultTypescriptServerSettings fills the form
 * from the server's default launch settings.
 */
#include "project/ServerSettings.h"

#include "lsp/TypescriptLSPServer.h"
#include "project/ServerTrust.h"

namespace lorvane {

ProjectConfig withServerSettings(ProjectConfig config, const ServerSettingsChange& change) {
    auto& server = config.languageServerConfig;
    server.executablePath = change.newExecutablePath;
    if (!change.newPathPath.empty()) {
        if (!server.environment)
            server.environment.emplace();
        (*server.environment)["PATH"] = change.newPathPath;
    }
    return config;
}

ProjectConfig saveServerSettings(const ProjectConfig& startedFrom, const ServerSettingsChange& change,
                                 std::string* error) {
    // Trust is judged on the settings before the change, and the approval is given only after a
    // successful write, so a failed save leaves no approval behind.
    const bool trusted = ServerTrust::isTrusted(startedFrom);
    ProjectConfig saved = withServerSettings(startedFrom, change);
    std::string failure;
    const bool written = saved.save(&failure);
    if (!written && error)
        *error = failure;
    if (written && trusted)
        ServerTrust::approve(saved);
    return saved;
}

ServerSettingsChange defaultTypescriptServerSettings() {
    const auto defaults = TypescriptLSPServer::defaultConfig();
    ServerSettingsChange change;
    change.newExecutablePath = defaults.executablePath;
    if (defaults.environment) {
        if (auto path = defaults.environment->find("PATH"); path != defaults.environment->end())
            change.newPathPath = path->second;
    }
    return change;
}

}  // namespace lorvane
