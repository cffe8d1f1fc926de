/*
 * Builds the scopes the item list offers and tests items against them. The All scope has no
 * predicate; each top-level folder's scope carries both a path-prefix predicate and the folder
 * path, which rowsInScope uses in place of the predicate.
 */
#include "browser/ItemScope.h"

#include "lsp/SymbolInformation.h"
#include "platform/FileUrl.h"
#include "platform/Text.h"

namespace lorvane {

ItemScope ItemScope::all() { return ItemScope{"All", nullptr, std::nullopt}; }

ItemScope ItemScope::topLevel(const ModelData::TopLevelScope& scope) {
    std::string folder = scopeFolderPath(scope.url);
    // The lambda copies folder before it is moved into the scope, so both hold the path.
    auto predicate = [folder](const SymbolInformation& symbol) {
        return text::startsWith(fileurl::decodedPath(symbol.location.uri), folder);
    };
    return ItemScope{scope.name, std::move(predicate), std::move(folder)};
}

bool ItemScope::accepts(const SymbolInformation& symbol) const { return !predicate || predicate(symbol); }

std::vector<ItemScope> itemScopes(const ModelData& model) {
    std::vector<ItemScope> scopes{ItemScope::all()};
    for (const auto& scope : model.topLevelScopes())
        scopes.push_back(ItemScope::topLevel(scope));
    return scopes;
}

std::string scopeFolderPath(std::string_view folderURL) {
    std::string path = fileurl::decodedPath(folderURL);
    // An empty path becomes "/", which every decoded absolute path starts with.
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

bool symbolIsInTopLevelScope(const SymbolInformation& symbol, const ModelData::TopLevelScope& scope) {
    // A whole scope is built for each call.
    return ItemScope::topLevel(scope).accepts(symbol);
}

}  // namespace lorvane
