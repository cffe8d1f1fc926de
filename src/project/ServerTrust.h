#pragma once

#include "lsp/ServerLaunch.h"
#include "project/ProjectConfig.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// The program that server settings run, as the user is shown it and
// approves it: its path, and the interpreters that the system looks up for
// it, when it is a script (ServerLaunch).
struct RunningProgram {
    RunningProgram(std::string program, std::vector<std::string> interpreterPaths = {}, bool foundInFolder = false)
        : path(std::move(program)), interpreters(std::move(interpreterPaths)), dependsOnFolder(foundInFolder) {}
    explicit RunningProgram(const ServerLaunch& launch)
        : RunningProgram(launch.program, launch.interpreters, launch.dependsOnFolder) {}
    // What the settings run now in the folder directory (LSPServer::launch).
    static RunningProgram of(const ProjectConfig::LanguageServerConfig& server, const std::string& directory);

    std::string path;
    std::vector<std::string> interpreters;
    // Whether something of these was found through a relative or empty PATH
    // entry, or a relative path, from the folder.
    bool dependsOnFolder = false;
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
    // "serverType"}, and "interpreter" when the program has interpreters
    // (their path, or the list of them when there are several), where
    // "program" and "interpreter" are those of program: what runs. So the
    // same settings that would now start another program (another
    // "solargraph" or "node" first on their PATH) are approved anew. Members
    // of the file's server settings that this version does not know are kept
    // when it saves, but it never runs, shows or fingerprints them: an
    // approval vouches for these alone, so a version that gives such a
    // member a meaning must fingerprint it.
    static std::string fingerprint(const ProjectConfig::LanguageServerConfig& server, const RunningProgram& program);

    // Whether the server settings equal those that the folder would get by
    // default (ProjectManager::defaultConfig).
    static bool isDefault(const ProjectConfig& config);
    // Whether config's server settings run unasked as the folder's defaults:
    // they are, and what they run (program) does not come from the folder
    // through a relative or empty PATH entry.
    static bool isTrustedDefault(const ProjectConfig& config, const RunningProgram& program);

    // Whether config.languageServerConfig, running program (the one found
    // when the project opened; when none is given, RunningProgram::of the
    // settings now), was approved for config.directory.
    static bool isApproved(const ProjectConfig& config, const std::optional<RunningProgram>& program = std::nullopt);
    // Trusted defaults, or approved settings (program as above).
    static bool isTrusted(const ProjectConfig& config, const std::optional<RunningProgram>& program = std::nullopt);

    // Remembers config.languageServerConfig, running program (as above), as
    // approved for config.directory.
    static void approve(const ProjectConfig& config, const std::optional<RunningProgram>& program = std::nullopt);
};

}  // namespace lorvane
