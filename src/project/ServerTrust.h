#pragma once

#include "project/ProjectConfig.h"

#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// The program that server settings run, as the user is shown it and
// approves it: its path (LSPServer::programPath), and the interpreter that
// the system finds for it, when it is a script that has one looked up
// (LSPServer::interpreterPath).
struct RunningProgram {
    RunningProgram(std::string program, std::optional<std::string> interpreterPath = std::nullopt)
        : path(std::move(program)), interpreter(std::move(interpreterPath)) {}
    // What the settings run now.
    static RunningProgram of(const ProjectConfig::LanguageServerConfig& server);

    std::string path;
    std::optional<std::string> interpreter;
};

// Which language-server launches the user allowed, per project folder. A
// project's "config.json" may arrive with a cloned folder and name any
// program, arguments and environment; opening the folder runs them. So a
// launch goes ahead unasked only when the server settings are the folder's
// defaults or their fingerprint was approved for that folder on this machine.
//
// Only fingerprints are kept, in the user settings (organisation "Orrelin",
// application "Lorvane"), under "serverTrust/<hash of the folder path>".
// Main thread only.
class ServerTrust {
public:

    // SHA-256, in lower-case hex, of the canonical JSON (members sorted, no
    // spaces) of {"arguments", "environment" (null when absent), "program",
    // "serverType"}, and "interpreter" when the program has one, where
    // "program" and "interpreter" are what runs: program when given (a
    // LanguageServerManager's, found when the project opened), else
    // RunningProgram::of the settings. So the same settings that would now
    // start another program (another "solargraph" or "node" first on their
    // PATH) are approved anew. Members of the file's server settings that this
    // version does not know are kept when it saves, but it never runs, shows
    // or fingerprints them: an approval vouches for these four alone, so a
    // version that gives such a member a meaning must fingerprint it.
    static std::string fingerprint(const ProjectConfig::LanguageServerConfig& server,
                                   const std::optional<RunningProgram>& program = std::nullopt);

    // Whether the server settings equal those that the folder would get by
    // default (ProjectManager::defaultConfig).
    static bool isDefault(const ProjectConfig& config);

    // Whether config.languageServerConfig, running program (see fingerprint),
    // was approved for config.directory.
    static bool isApproved(const ProjectConfig& config, const std::optional<RunningProgram>& program = std::nullopt);
    // The default settings, or approved ones.
    static bool isTrusted(const ProjectConfig& config) { return isDefault(config) || isApproved(config); }

    // Remembers config.languageServerConfig, running program (see
    // fingerprint), as approved for config.directory.
    static void approve(const ProjectConfig& config, const std::optional<RunningProgram>& program = std::nullopt);
};

}  // namespace lorvane
