#include "project/LanguageServerStatus.h"

#include "lsp/LanguageServerStatusIndicator.h"
#include "project/ModelData.h"

namespace lorvane {

std::string languageServerStatusLine(const ModelData& model, const LanguageServerManager& manager) {
    return LanguageServerStatusIndicator::text(model.serverError(), manager);
}

std::string languageServerStatusText(const ModelData& model, const LanguageServerManager& manager) {
    return LanguageServerStatusIndicator::statusText(model.serverError(), manager);
}

}  // namespace lorvane
