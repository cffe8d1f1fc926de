/*
 * Resolves which program a language server of a given kind runs and bundles it into a launch
 * description. Solargraph's program comes from its own lookup, while the other kinds use the
 * configured path made absolute; launch then marks the result as depending on the project folder
 * when the lookup went through the folder.
 */
#include "lsp/LSPServer.h"

#include "lsp/SolargraphServer.h"
#include "platform/Text.h"

#include <QDir>

namespace lorvane {

std::string LSPServer::programPath(const LanguageServerConfig& config, const std::string& directory,
                                   bool* throughFolder) {
    // Reset first, so the kinds that never look through PATH always report false.
    if (throughFolder)
        *throughFolder = false;
    switch (config.serverType) {
    case LanguageServer::solargraph:
        return SolargraphServer::findExecutablePath(config, directory, throughFolder);
    case LanguageServer::sourceKitLSP:
    case LanguageServer::typescript:
        break;
    }
    return configuredProgramPath(config);
}

ServerLaunch LSPServer::launch(const LanguageServerConfig& config, const std::string& directory) {
    bool throughFolder = false;
    const std::string program = programPath(config, directory, &throughFolder);
    ServerLaunch launch = ServerLaunch::of(program, config.launchArguments, config.environment, directory);
    // Either source can make the launch folder-dependent, and neither clears the other.
    launch.dependsOnFolder = launch.dependsOnFolder || throughFolder;
    return launch;
}

std::string LSPServer::configuredProgramPath(const LanguageServerConfig& config) {
    // An empty path is returned as empty rather than resolved to the current directory itself.
    if (config.executablePath.empty())
        return {};
    // As the child process takes it.
    return text::fromQString(QDir::current().absoluteFilePath(text::toQString(config.executablePath)));
}

}  // namespace lorvane
