/*
 * Builds a project's language server status text from the model's server error, appending the
 * unreadable-files count only to "Ready", and wraps it with the server through withServer.
 */
#include "project/LanguageServerStatus.h"

#include "lsp/LanguageServerStatusIndicator.h"
#include "project/ModelData.h"

namespace lorvane {

std::string languageServerStatusLine(const ModelData& model, const LanguageServerManager& manager) {
    return LanguageServerStatusIndicator::withServer(manager, languageServerStatusText(model, manager));
}

std::string languageServerStatusText(const ModelData& model, const LanguageServerManager& manager) {
    std::string status = LanguageServerStatusIndicator::statusText(model.serverError(), manager);
    // Only an exact "Ready" gets the suffix, so any other status is left as is; with 3 unreadable
    // files the text becomes "Ready • " followed by unreadableFilesText(3).
    if (status == "Ready" && model.unreadableFilesCount() > 0)
        status += " \u2022 " + LanguageServerStatusIndicator::unreadableFilesText(model.unreadableFilesCount());
    return status;
}

}  // namespace lorvane
