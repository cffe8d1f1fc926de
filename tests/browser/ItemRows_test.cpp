/*
 * Tests how the item browser picks rows and reads field values. It checks whether an item's URI
 * falls under a top-level folder scope. It checks how itemRows narrows a model's workspace symbols
 * by list source, scope and a case-insensitive name filter while keeping model order. It also
 * checks how FieldMatchValues pulls one value out of a text with a regular expression. Each test
 * builds its own ModelData or FieldMatchValues, so no state carries between tests.
 */
#include "browser/ItemRows.h"
#include "browser/ItemScope.h"
#include "project/CustomItemType.h"

#include "project/support/Items.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace lorvane;
using test::item;

namespace {

// Maps row indices back to the symbols they point at and returns their names in row order, so
// expectations read as names rather than indices.
std::vector<std::string> namesAt(const ModelData& model, const ModelData::Rows& rows) {
    return test::names(model.symbolsAt(rows));
}

}  // namespace

TEST(ItemScope, FolderPathKeepsItsSlashSoASiblingWithTheSamePrefixStaysOut) {
    struct Case {
        const char* folderURL;
        const char* itemURI;
        bool inScope;
    };
    // Each case pairs a folder URL with an item URI. The third case shows a plain string-prefix
    // test is not enough: "src" is a prefix of "src2", yet that item must stay out.
    const Case cases[] = {
        {"file:///p/src/", "file:///p/src/a.ts", true},
        {"file:///p/src/", "file:///p/lib/b.ts", false},
        {"file:///p/src/", "file:///p/src2/a.ts", false},
        // A folder URL without its slash still names the folder only.
        {"file:///p/src", "file:///p/src2/a.ts", false},
        {"file:///p/src", "file:///p/src/a.ts", true},
        // Compared decoded, case counting.
        {"file:///p/My%20Src/", "file:///p/My%20Src/a.ts", true},
        {"file:///p/My%20Src/", "file:///p/my%20src/a.ts", false},
        // A URI that does not decode is compared as it stands.
        {"file:///p/src/", "file:///p/src/100%.ts", true},
    };
    for (const Case& c : cases) {
        // Only the folder URL varies across cases; the scope's shown name stays "src/" throughout.
        const ModelData::TopLevelScope scope{"src/", c.folderURL};
        // Streaming both URLs makes a failing case say which pair it was.
        EXPECT_EQ(symbolIsInTopLevelScope(*item("a", SymbolKind::Class, c.itemURI), scope), c.inScope)
            << c.folderURL << " " << c.itemURI;
    }
}

TEST(ItemRows, BaseSetThenScopeThenNameEachKeepingOrder) {
    ModelData model;
    model.setWorkspaceSymbols({item("Widget", SymbolKind::Class, "file:///p/src/a.ts"),
                               item("setWidth", SymbolKind::Method, "file:///p/src/a.ts", "Widget"),
                               item("height", SymbolKind::Property, "file:///p/src/a.ts", "Widget"),
                               item("widen", SymbolKind::Function, "file:///p/src2/b.ts"),
                               item("has blank", SymbolKind::Function, "file:///p/src/c.ts")});
    model.setTopLevelScopes({{"src/", "file:///p/src/"}, {"src2/", "file:///p/src2/"}});
    // The scopes come out as All first, then one per top-level scope in the order set, so
    // scopes[1] is src/ and scopes[2] is src2/.
    const std::vector<ItemScope> scopes = itemScopes(model);
    ASSERT_EQ(scopes.size(), 3u);
    EXPECT_EQ(scopes[0].name, "All");

    // A default ItemListSource sets neither a kind nor a custom type, so the base set is every
    // symbol in model order.
    const ItemListSource all;
    EXPECT_EQ(namesAt(model, itemRows(model, all, scopes[0], "")),
              (std::vector<std::string>{"Widget", "setWidth", "height", "widen", "has blank"}));
    // The name alone counts: "height" is in the container Widget.
    EXPECT_EQ(namesAt(model, itemRows(model, all, scopes[0], "WID")),
              (std::vector<std::string>{"Widget", "setWidth", "widen"}));
    // Scope applies before the name: widen matches "wid" but lives under src2/, so only the two
    // src/ items remain.
    EXPECT_EQ(namesAt(model, itemRows(model, all, scopes[1], "wid")),
              (std::vector<std::string>{"Widget", "setWidth"}));
    // The filter is not trimmed: a single space is a real substring and matches only the one name
    // that contains a space.
    EXPECT_EQ(namesAt(model, itemRows(model, all, scopes[0], " ")), (std::vector<std::string>{"has blank"}));

    // A kind source with no custom type. With scopes[2] (src2/), only widen is both a Function and
    // in that folder.
    const ItemListSource functions{ModelData::SymbolPredicate::symbolKind(SymbolKind::Function), nullptr};
    EXPECT_EQ(namesAt(model, itemRows(model, functions, scopes[2], "")), (std::vector<std::string>{"widen"}));
    const ItemListSource structs{ModelData::SymbolPredicate::symbolKind(SymbolKind::Struct), nullptr};
    // No Struct exists, so the result is empty rather than falling back to every row.
    EXPECT_TRUE(itemRows(model, structs, scopes[0], "").empty());

    // A custom type built from one beginsWith comparison on the symbol name with "SET". While the
    // type ignores case, that matches setWidth only.
    auto type = CustomItemType::create(
        "Setters", Predicate(CompoundPredicate{CompoundPredicateType::andPredicate,
                                               {ComparisonPredicate{"symbolName", PredicateOperatorType::beginsWith,
                                                                    "SET"}}}));
    EXPECT_EQ(namesAt(model, itemRows(model, ItemListSource{std::nullopt, type}, scopes[0], "")),
              (std::vector<std::string>{"setWidth"}));
    // With case sensitivity on, "SET" no longer matches "setWidth", so the same source now yields
    // no rows.
    type->setIsCaseSensitive(true);
    EXPECT_TRUE(itemRows(model, ItemListSource{std::nullopt, type}, scopes[0], "").empty());
}

TEST(FieldMatchValues, ValueGroupThenFirstGroupThenWholeMatch) {
    struct Case {
        const char* regex;
        const char* expected;
    };
    // The text is always "let count = 42". The value comes from the group named value first, else
    // group 1, else the whole match. It is empty when the pattern fails to compile, does not
    // match, or the chosen group took no part.
    const Case cases[] = {
        {R"(count = (?<value>\d+))", "42"},
        // The named group wins over an earlier unnamed one.
        {R"((let) count = (?<value>\d+))", "42"},
        {R"(count = (\d+))", "42"},
        // Group 1 took no part in the match.
        {"(x)?count", ""},
        // Does not compile.
        {"[", ""},
        // No group at all: the whole match, as the editor's preview marks it.
        {R"(count = \d+)", "count = 42"},
        {R"((?<value>nothing)|count)", ""},
        {"absent", ""},
    };
    // A single instance runs every case in turn, with no reset between patterns.
    FieldMatchValues values;
    for (const Case& c : cases)
        EXPECT_EQ(values.valueInText("let count = 42", c.regex), c.expected) << c.regex;
}

TEST(FieldMatchValues, APatternPastItsLimitIsLoggedOnceAndNotRunAgainUntilItChanges) {
    test::LogCapture log;
    FieldMatchValues values;
    // 4000 'a's ending in '!' contain no 'b', so the nested alternation in the pattern backtracks
    // until it hits the limit.
    const std::string text = std::string(4000, 'a') + "!";
    const char* catastrophic = "(a|a?)+b";
    // A second run with the same pattern must not add a second log line; the count below expects
    // exactly one.
    EXPECT_EQ(values.valueInText(text, catastrophic), "");
    EXPECT_EQ(values.valueInText(text, catastrophic), "");
    // Once blocked, the pattern stays blocked by its text alone, so even "ab", which it would
    // match, gives empty.
    EXPECT_EQ(values.valueInText("ab", catastrophic), "") << "not run again, even on a text it would match";
    // The logged message embeds the pattern text, so this count only matches a line built from the
    // same pattern string.
    EXPECT_EQ(log.count(std::string("The field match expression ") + catastrophic +
                        " ran past its time or stack limit; its cells stay empty until it changes"),
              1u);
    // Another text of the expression is another expression.
    EXPECT_EQ(values.valueInText("ab", "(a|a?)+(?<value>b)"), "b");
}
