#include "compiledb/CompilationDatabase.h"

#include "compiledb/WizardLogger.h"

#include <nlohmann/json.hpp>

namespace lorvane::compiledb {

std::vector<FileItem> fileItemsInSelection(const std::vector<FileItem>& files, const std::set<URL>& selectedFiles) {
    std::vector<FileItem> kept;
    for (const FileItem& item : files)
        if (selectedFiles.contains(item.url))
            kept.push_back(item);
    return kept;
}

std::string compilationDatabaseJSON(const std::vector<FileItem>& files, const std::set<URL>& selectedFiles) {
    auto array = nlohmann::ordered_json::array();
    for (const FileItem& item : fileItemsInSelection(files, selectedFiles)) {
        array.push_back({{"directory", filePath(item.workingDirectory).value_or(item.workingDirectory)},
                         {"command", item.compileCommand.str()},
                         {"file", filePath(item.url).value_or(item.url)}});
    }
    return array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

std::string compilationDatabasePreview(const CreateSwiftCompilationDatabaseFeature::State& state) {
    const auto* files = state.loadCompiledFilesStatus.value();
    if (!files)
        return {};
    try {
        return compilationDatabaseJSON(*files, state.selectedFiles);
    } catch (const std::exception& error) {
        wizardLogger().info(std::string("Error encoding fileItems into JSON: ") + error.what());
        // Written by the JSON writer, so the pane never shows broken JSON.
        const nlohmann::json description = error.what();
        return "{\"error\": " + description.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
    }
}

}  // namespace lorvane::compiledb
