#pragma once

#include "project/ModelData.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

class SymbolInformation;

// A part of the project the item list can be narrowed to: every item, or
// the items of one top-level folder. The name is the scope's identity: two
// scopes with the same name are the same scope.
struct ItemScope {
    std::string name;
    // Whether an item lies in the scope; none accepts every item.
    std::function<bool(const SymbolInformation&)> predicate;
    // For a folder's scope, the folder's decoded path with its trailing "/":
    // the rows are then narrowed by the model's path texts.
    std::optional<std::string> folderPath;

    // The scope named "All", which accepts every item.
    static ItemScope all();
    // The scope of one top-level folder of the project.
    static ItemScope topLevel(const ModelData::TopLevelScope& scope);

    bool accepts(const SymbolInformation& symbol) const;
    bool operator==(const ItemScope& other) const { return name == other.name; }
};

// The scopes the item list offers: "All", then one per top-level folder of
// the model, in the model's order.
std::vector<ItemScope> itemScopes(const ModelData& model);

// The decoded folder path of a scope's URL, always ending in "/": the folder
// "src" takes in "src/a.ts" but not "src2/a.ts".
std::string scopeFolderPath(std::string_view folderURL);

// Whether the item's decoded file path begins with the folder's path.
bool symbolIsInTopLevelScope(const SymbolInformation& symbol, const ModelData::TopLevelScope& scope);

}  // namespace lorvane
