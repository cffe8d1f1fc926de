#pragma once

#include <string>

namespace lorvane {

class LanguageServerManager;
class ModelData;

// The status line of a project's language server (LanguageServerStatusIndicator)
// worded with the server error that the model keeps; "Ready" is followed by
// " • " and LanguageServerStatusIndicator::unreadableFilesText when the
// model's last load had files that the server could not read.
std::string languageServerStatusLine(const ModelData& model, const LanguageServerManager& manager);
std::string languageServerStatusText(const ModelData& model, const LanguageServerManager& manager);

}  // namespace lorvane
