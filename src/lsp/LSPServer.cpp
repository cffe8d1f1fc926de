#include "lsp/LSPServer.h"

#include "lsp/LauncherSupport.h"
#include "lsp/SolargraphServer.h"
#include "platform/Text.h"

#include <QDir>

namespace lorvane {

std::string LSPServer::programPath(const LanguageServerConfig& config) {
    switch (config.serverType) {
    case LanguageServer::solargraph:
        return SolargraphServer::findExecutablePath(config);
    case LanguageServer::sourceKitLSP:
    case LanguageServer::typescript:
        break;
    }
    return configuredProgramPath(config);
}

std::optional<std::string> LSPServer::interpreterPath(const LanguageServerConfig& config, const std::string& program) {
    return launcher::interpreterFoundOnPath(program, launcher::childPath(config));
}

std::string LSPServer::configuredProgramPath(const LanguageServerConfig& config) {
    if (config.executablePath.empty())
        return {};
    // As the child process takes it.
    return text::fromQString(QDir::current().absoluteFilePath(text::toQString(config.executablePath)));
}

}  // namespace lorvane
