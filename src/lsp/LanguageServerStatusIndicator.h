#pragma once

#include "lsp/ServerError.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lorvane {

class LanguageServerManager;
class ModelData;

// The words of the one-line status of a project's language server: which
// server it is and how far its start-up has come. The project window shows
// them and recomputes them whenever the manager or the model's server error
// changes.
class LanguageServerStatusIndicator {
public:
    // The server's name, a space, its version, " • ", then statusText.
    static std::string text(const std::optional<ServerError>& serverError, const LanguageServerManager& manager);

    // "Error: " and the error's sentence when there is a server error;
    // otherwise the first stage not yet reached: "Not started", "Starting…",
    // "Waiting for client…", "Initializing…", "Indexing…", "Ready", else
    // "Unknown" (which also writes the manager's state to standard output).
    static std::string statusText(const std::optional<ServerError>& serverError,
                                  const LanguageServerManager& manager);

    // The same with the server error that the model keeps; "Ready" is
    // followed by " • " and unreadableFilesText when the model's last load
    // had files that the server could not read.
    static std::string text(const ModelData& modelData, const LanguageServerManager& manager);
    static std::string statusText(const ModelData& modelData, const LanguageServerManager& manager);

    // "12 files could not be read by the language server" ("1 file ...").
    static std::string unreadableFilesText(std::int64_t count);
};

}  // namespace lorvane
