#pragma once

#include "browser/ItemScope.h"
#include "platform/Regex.h"
#include "project/ModelData.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lorvane {

class CustomItemType;
struct CustomItemTypeFieldMatch;
class SymbolInformation;

// What an item list lists before its scope and name filter: every item, the
// items of a built-in kind (a predicate), or those of a user-defined type.
struct ItemListSource {
    std::optional<ModelData::SymbolPredicate> predicate;
    std::shared_ptr<CustomItemType> customItemType;
};

// The rows of the model the list shows, in three stages that each keep the
// order of their input: the source's base set, the scope, then the items
// whose name contains searchTerm without regard to case (all for an empty
// term; the term is used as typed).
ModelData::Rows baseRows(const ModelData& model, const ItemListSource& source);
ModelData::Rows rowsInScope(const ModelData& model, ModelData::Rows rows, const ItemScope& scope);
ModelData::Rows itemRows(const ModelData& model, const ItemListSource& source, const ItemScope& scope,
                         std::string_view searchTerm);

// The texts of the field-match columns: the first match of the field match's
// expression in the item's source text; of it the group named "value" when it
// took part, else group 1 (empty when that took no part), else, for an
// expression without groups, the whole match. An expression that does not
// compile gives empty texts. Expressions come from item-type files, so they
// run under ICU's time and stack limits: one that runs past them is logged
// once and not run again (its cells stay empty) until its text changes. Each
// expression text is compiled once. Main thread only.
class FieldMatchValues {
public:
    std::string value(const SymbolInformation& symbol, const CustomItemTypeFieldMatch& fieldMatch);
    std::string valueInText(std::string_view sourceText, std::string_view regexString);

    // The value rule over one match of a compiled expression.
    static std::string valueOfMatch(const Regex& regex, std::u16string_view text, const RegexMatch& match);

private:
    struct Compiled {
        std::optional<Regex> regex;
        bool hitLimit = false;
    };
    Compiled& compiled(std::string_view regexString);

    std::unordered_map<std::string, Compiled> m_byPattern;
};

}  // namespace lorvane
