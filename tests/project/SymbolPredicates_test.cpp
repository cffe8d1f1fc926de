/*
 * Tests how ModelData evaluates symbol predicates over its workspace items: comparison rows keyed
 * by symbolName, filename, containerName or symbolKind, combined by and/or compounds, with or
 * without case sensitivity. A fixture of seven items, each chosen to show one rule, is run through
 * a table of cases. Every case must give the same names from symbolsMatchingPredicate,
 * symbolsMatchingCompoundPredicate and symbolsMatching. Further tests cover kind predicates,
 * narrowing a given list, matching a single item, duplicates in or, and cached lower-cased and
 * decoded texts that must follow added, changed, replaced and cleared items.
 */
#include "project/ModelData.h"

#include "support/Items.h"

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::test::item;
using lorvane::test::names;
using Op = lorvane::PredicateOperatorType;
using Type = lorvane::CompoundPredicateType;
using nlohmann::json;

namespace {

using Names = std::vector<std::string>;

// The constant may be absent, a string or any other JSON value; the cases show that only a
// non-empty string narrows anything.
Predicate row(std::string key, Op op, std::optional<json> constant) {
    return ComparisonPredicate{std::move(key), op, std::move(constant)};
}

Predicate all(std::vector<Predicate> rows) {
    return CompoundPredicate{Type::andPredicate, std::move(rows)};
}

Predicate any(std::vector<Predicate> rows) {
    return CompoundPredicate{Type::orPredicate, std::move(rows)};
}

// A small project: the names say what each item is there to show.
class SymbolPredicates : public ::testing::Test {
protected:
    void SetUp() override {
        auto contentView = item("ContentView", SymbolKind::Struct, "file:///p/Views/ContentView.swift");
        auto getter = item("getter", SymbolKind::Function, "file:///p/lib/util.ts");
        getter->parent = contentView;  // no container of its own
        // The encoded space in My%20App lets the filename cases show percent-decoding.
        auto point = item("Point", SymbolKind::Struct, "file:///p/My%20App/b.swift");
        // Removed items still take part in every predicate.
        point->removed = true;
        // This order is the model order that results follow. Main.SWIFT shows case-insensitive
        // extensions, and İndex with container Ärger shows full Unicode lower-casing.
        model.setWorkspaceSymbols({
            item("GetValue", SymbolKind::Method, "file:///p/Main.SWIFT", "Store"),
            item("getName", SymbolKind::Method, "file:///p/Sources/a.swift", "PersonView"),
            item("setName", SymbolKind::Method, "file:///p/Sources/a.swift", "PersonView"),
            item("Person", SymbolKind::Struct, "file:///p/Sources/a.swift"),
            getter,
            item("İndex", SymbolKind::Variable, "file:///p/My%20App/b.swift", "Ärger"),
            point,
        });
    }

    // Reduces results to names so one vector comparison checks both content and order.
    Names matching(const Predicate& predicate, bool isCaseSensitive) const {
        return names(model.symbolsMatchingPredicate(predicate, isCaseSensitive));
    }

    ModelData model;
};

// Every fixture item in model order, the result whenever nothing narrows.
const Names kEveryItem{"GetValue", "getName", "setName", "Person", "getter", "İndex", "Point"};

struct PredicateCase {
    const char* what;
    Predicate predicate;
    bool isCaseSensitive;
    Names expected;
};

// In and, rows with an absent, empty, non-string or null constant and nested compounds are
// skipped, so and without usable rows returns every item. In or, such a row adds every item while
// a nested compound adds nothing, and results run row by row, each item kept where it first
// matched. not, unknown compound types, operators other than equalTo, beginsWith, endsWith and
// contains, and unknown or mis-cased keys yield nothing.
std::vector<PredicateCase> predicateCases() {
    // Shared by many cases; when case is ignored it matches GetValue, getName and getter.
    const Predicate getters = row("symbolName", Op::beginsWith, "get");
    return {
        {"and: getters in Swift files, case ignored (Main.SWIFT counts)",
         all({getters, row("filename", Op::endsWith, ".swift")}), false, {"GetValue", "getName"}},
        {"and: getters in Swift files, case counts", all({getters, row("filename", Op::endsWith, ".swift")}), true,
         {"getName"}},
        {"the constant is lower-cased too", all({row("symbolName", Op::beginsWith, "GET")}), false,
         {"GetValue", "getName", "getter"}},
        {"and: an empty constant narrows nothing", all({row("symbolName", Op::equalTo, ""), getters}), false,
         {"GetValue", "getName", "getter"}},
        {"and: an absent constant narrows nothing", all({getters, row("symbolName", Op::equalTo, std::nullopt)}),
         false, {"GetValue", "getName", "getter"}},
        {"and: a number constant narrows nothing", all({getters, row("symbolName", Op::equalTo, 42)}), false,
         {"GetValue", "getName", "getter"}},
        {"and: a null constant narrows nothing", all({getters, row("symbolName", Op::equalTo, json(nullptr))}), false,
         {"GetValue", "getName", "getter"}},
        {"or: an unusable row contributes every item",
         any({row("symbolName", Op::beginsWith, "P"), row("symbolName", Op::equalTo, "")}), true,
         {"Person", "Point", "GetValue", "getName", "setName", "getter", "İndex"}},
        {"or: an item matched by both rows is listed once, where first matched",
         any({getters, row("symbolName", Op::contains, "name")}), false,
         {"GetValue", "getName", "getter", "setName"}},
        {"or: rows that are not comparisons contribute nothing",
         any({all({}), row("symbolName", Op::equalTo, "Person")}), true, {"Person"}},
        {"symbolKind equal, case ignored", all({row("symbolKind", Op::equalTo, "struct")}), false,
         {"Person", "Point"}},
        {"symbolKind equal to lower-case text, case counts", all({row("symbolKind", Op::equalTo, "struct")}), true,
         {}},
        {"symbolKind equal to the display name, case counts", all({row("symbolKind", Op::equalTo, "Struct")}), true,
         {"Person", "Point"}},
        {"symbolKind only compares whole", all({row("symbolKind", Op::beginsWith, "Str")}), false, {}},
        {"containerName ignores the parent", all({row("containerName", Op::contains, "View")}), true,
         {"getName", "setName"}},
        {"containerName, case ignored", all({row("containerName", Op::equalTo, "ÄRGER")}), false, {"İndex"}},
        {"containerName, case counts", all({row("containerName", Op::equalTo, "ärger")}), true, {}},
        {"and: a nested compound is passed over",
         all({getters, any({row("symbolName", Op::equalTo, "Person")})}), false, {"GetValue", "getName", "getter"}},
        {"and without rows: every item, removed ones too", all({}), false, kEveryItem},
        {"not yields nothing", CompoundPredicate{Type::notPredicate, {getters}}, false, {}},
        {"an unknown compound type yields nothing", CompoundPredicate{CompoundPredicateType(7), {getters}}, false,
         {}},
        {"not equal to yields nothing", all({row("symbolName", Op::notEqualTo, "getName")}), false, {}},
        {"like yields nothing", all({row("symbolName", Op::like, "get*")}), false, {}},
        {"an unknown key yields nothing", all({row("kind", Op::equalTo, "Struct")}), false, {}},
        {"key paths are compared exactly", all({row("SymbolName", Op::equalTo, "getName")}), false, {}},
        {"filename is the decoded path", all({row("filename", Op::contains, "my app/")}), false, {"İndex", "Point"}},
        {"filename is decoded also when case counts", all({row("filename", Op::contains, "My%20App")}), true, {}},
        {"filename is the whole path", all({row("filename", Op::equalTo, "main.swift")}), false, {}},
        {"filename equal to the whole path", all({row("filename", Op::equalTo, "/p/Main.SWIFT")}), true,
         {"GetValue"}},
        {"full lower-casing: İ becomes i and a combining dot", all({row("symbolName", Op::equalTo, "i\u0307ndex")}),
         false, {"İndex"}},
        {"removed items take part", all({row("symbolName", Op::endsWith, "oint")}), false, {"Point"}},
        {"a lone comparison filters every item", row("symbolName", Op::endsWith, "Name"), true,
         {"getName", "setName"}},
        {"a lone comparison with an empty constant keeps every item", row("symbolName", Op::endsWith, ""), true,
         kEveryItem},
    };
}

TEST_F(SymbolPredicates, EvaluateByTheModelsRules) {
    // The cases fix the keys too: symbolKind compares the kind's display name, such as Struct, as
    // a whole, lower-cased when case is ignored; filename is the percent-decoded URI path,
    // compared whole; containerName is the item's own container, never its parent's.
    for (const PredicateCase& c : predicateCases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(matching(c.predicate, c.isCaseSensitive), c.expected);
        // The compound entry point and the sidebar's entry point agree.
        if (const CompoundPredicate* compound = c.predicate.compound()) {
            EXPECT_EQ(names(model.symbolsMatchingCompoundPredicate(*compound, c.isCaseSensitive)), c.expected);
        }
        // Wrapped by nsPredicate, the same predicate is evaluated again through symbolsMatching.
        EXPECT_EQ(names(model.symbolsMatching(ModelData::SymbolPredicate::nsPredicate(c.predicate),
                                              c.isCaseSensitive)),
                  c.expected);
    }
}

TEST_F(SymbolPredicates, AKindSelectsItsGroupWhateverTheCase) {
    using SP = ModelData::SymbolPredicate;
    // A kind predicate ignores isCaseSensitive and picks that kind's items in model order, removed
    // Point included; a kind with no items gives an empty list.
    EXPECT_EQ(names(model.symbolsMatching(SP::symbolKind(SymbolKind::Struct), true)), (Names{"Person", "Point"}));
    EXPECT_EQ(names(model.symbolsMatching(SP::symbolKind(SymbolKind::Method), false)),
              (Names{"GetValue", "getName", "setName"}));
    EXPECT_TRUE(model.symbolsMatching(SP::symbolKind(SymbolKind::Enum), false).empty());
}

TEST_F(SymbolPredicates, FilterByComparisonNarrowsOnlyTheGivenList) {
    const auto& items = model.workspaceSymbols();
    const ModelData::SymbolList given{items[4], items[2], items[1]};  // getter, setName, getName
    // Upper-case GET can only match when case is ignored.
    const auto getters = *row("symbolName", Op::beginsWith, "GET").comparison();

    // The result keeps the given order, getter before getName, and never reaches items outside the
    // given list, such as GetValue.
    EXPECT_EQ(names(model.filterByComparison(getters, given, false)), (Names{"getter", "getName"}));
    EXPECT_TRUE(model.filterByComparison(getters, given, true).empty());
    // An unusable constant hands back the given list, not every item.
    const auto empty = *row("symbolName", Op::beginsWith, "").comparison();
    EXPECT_EQ(model.filterByComparison(empty, given, true), given);
}

TEST(SymbolComparison, MatchesOneItemByKeyAndOperator) {
    // The encoded space in Store%20Kit shows that filename is decoded before comparing in both
    // case modes.
    const auto withContainer = item("getValue", SymbolKind::Method, "file:///p/Store%20Kit/a.swift", "Store");
    const auto without = item("getValue", SymbolKind::Method, "file:///p/a.swift");
    struct Case {
        const char* key;
        const char* constant;
        bool isCaseSensitive;
        Op op;
        bool expected;
    };
    // symbolKind accepts only equalTo, against Method, or method when case is ignored; other
    // operators, an unknown key and unsupported operators all give false.
    const Case cases[] = {
        {"symbolName", "getvalue", false, Op::equalTo, true},
        {"symbolName", "getvalue", true, Op::equalTo, false},
        {"symbolName", "get", true, Op::beginsWith, true},
        {"symbolName", "value", false, Op::endsWith, true},
        {"symbolName", "tval", false, Op::contains, true},
        {"symbolName", "get", true, Op::endsWith, false},
        {"filename", "/p/store kit/a.swift", false, Op::equalTo, true},
        {"filename", "/p/Store Kit/", true, Op::beginsWith, true},
        {"containerName", "store", false, Op::equalTo, true},
        {"containerName", "Sto", true, Op::beginsWith, true},
        {"symbolKind", "method", false, Op::equalTo, true},
        {"symbolKind", "Method", true, Op::equalTo, true},
        {"symbolKind", "meth", false, Op::beginsWith, false},
        {"symbolKind", "thod", false, Op::endsWith, false},
        {"symbolKind", "eth", false, Op::contains, false},
        {"symbolName", "getValue", true, Op::notEqualTo, false},
        {"symbolName", "getValue", true, Op::lessThanOrEqualTo, false},
        {"symbolName", "getValue", true, Op::matches, false},
        {"name", "getValue", true, Op::equalTo, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.constant + " op " + std::to_string(int(c.op)));
        // comparisonMatches judges one item directly from key, string constant, case flag and
        // operator, without a list.
        EXPECT_EQ(ModelData::comparisonMatches(*withContainer, c.key, c.constant, c.isCaseSensitive, c.op),
                  c.expected);
    }
    // An item without a container fails containerName even with an empty constant.
    EXPECT_FALSE(ModelData::comparisonMatches(*without, "containerName", "", true, Op::contains));
}

TEST(SymbolPredicatesOr, DropsDistinctItemsWithTheSameIdentifier) {
    ModelData model;
    // first and twin differ only in the last argument to item; other also differs by name.
    const auto first = item("a", SymbolKind::Method, "file:///p/a.swift", "T", 1);
    const auto twin = item("a", SymbolKind::Method, "file:///p/a.swift", "T", 7);
    const auto other = item("b", SymbolKind::Method, "file:///p/a.swift", "T", 9);
    model.setWorkspaceSymbols({first, twin, other});

    const auto anyRow = any({row("symbolName", Op::equalTo, "a"), row("symbolKind", Op::equalTo, "Method")});
    // The name row matches first and twin and the kind row matches all three; or keeps first,
    // drops twin as sharing its identifier, and adds other.
    EXPECT_EQ(model.symbolsMatchingPredicate(anyRow, true), (ModelData::SymbolList{first, other}));
    // And keeps both: it narrows, it does not merge.
    const auto allRow = all({row("symbolName", Op::equalTo, "a")});
    EXPECT_EQ(model.symbolsMatchingPredicate(allRow, true), (ModelData::SymbolList{first, twin}));
}

// The filters keep lower-cased and decoded texts between calls; these must
// follow the model's items.
TEST(SymbolPredicatesCache, FollowsTheModelsItems) {
    ModelData model;
    const auto getters = all({row("symbolName", Op::beginsWith, "get"), row("filename", Op::endsWith, ".swift")});
    const auto a = item("getA", SymbolKind::Method, "file:///p/a.swift");
    model.setWorkspaceSymbols({a, item("setB", SymbolKind::Method, "file:///p/b.swift")});
    EXPECT_EQ(names(model.symbolsMatchingPredicate(getters, false)), (Names{"getA"}));

    // An added item is filtered like the others.
    model.addSymbol(item("GETC", SymbolKind::Method, "file:///p/c.SWIFT"));
    // GETC matches only because both its name and its .SWIFT extension are lower-cased.
    EXPECT_EQ(names(model.symbolsMatchingPredicate(getters, false)), (Names{"getA", "GETC"}));

    // Items changed in place and announced are compared by their new texts.
    a->name = "setA";
    // After notifyChanged the filters use the changed name, so setA no longer begins with get.
    model.notifyChanged();
    EXPECT_EQ(names(model.symbolsMatchingPredicate(getters, false)), (Names{"GETC"}));
    a->name = "getA";
    // Restoring the name but moving the file to .ts still fails the filename row.
    a->location.uri = "file:///p/a.ts";
    model.notifyChanged();
    EXPECT_EQ(names(model.symbolsMatchingPredicate(getters, false)), (Names{"GETC"}));

    // A new list, and an empty one.
    model.setWorkspaceSymbols({item("getD", SymbolKind::Method, "file:///p/d.swift")});
    EXPECT_EQ(names(model.symbolsMatchingPredicate(getters, false)), (Names{"getD"}));
    // clearSymbols empties the list, and a later addSymbol is filtered from that empty start.
    model.clearSymbols();
    EXPECT_TRUE(model.symbolsMatchingPredicate(getters, false).empty());
    model.addSymbol(item("getE", SymbolKind::Method, "file:///p/e.swift"));
    EXPECT_EQ(names(model.symbolsMatchingPredicate(getters, false)), (Names{"getE"}));
}

}  // namespace
