#pragma once

#include <string>

namespace lorvane {

class LanguageServerManager;
class ModelData;

// The status line of a project's language server (LanguageServerStatusIndicator)
// worded with the server error that the model keeps.
std::string languageServerStatusLine(const ModelData& model, const LanguageServerManager& manager);
std::string languageServerStatusText(const ModelData& model, const LanguageServerManager& manager);

}  // namespace lorvane
