/*
 * Tests the name-then-path order of symbols and the way loaded results enter a ModelData.
 * compareSymbolsByNameThenPath is checked pair by pair. sortSymbolsByNameThenPath and
 * orderByNameThenPath are both checked against a stable sort that uses it. The Store fixture then
 * passes responses through storeLoadedSymbols, its background form and storeLoadedReferences. It
 * checks that results for a project other than the model's are dropped and that the selection
 * survives only while an item with its identifier remains. It also checks that references which
 * loaded across a Reload reach the replacing item.
 */
#include "project/ProjectWindowStore.h"

#include "lsp/LSPResponse.h"
#include "project/LoadAllSymbolsAction.h"
#include "project/ModelData.h"
#include "project/support/Items.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::test::item;
using lorvane::test::names;

namespace {

using List = ModelData::SymbolList;

// The Store fixture gives the model this project ID, and every symbol built by at() carries it, so
// stores for it are accepted; any other ID is a project that is not open.
const std::string kProject = "file:///p/";

// Every test symbol is a Function, so the only keys that can order two of them are name and URI.
std::shared_ptr<SymbolInformation> at(std::string name, std::string uri) {
    auto symbol = item(std::move(name), SymbolKind::Function, std::move(uri));
    symbol->projectID = kProject;
    return symbol;
}

ResponseWorkspaceSymbol loaded(std::vector<std::shared_ptr<SymbolInformation>> symbols) {
    ResponseWorkspaceSymbol response;
    response.result = std::move(symbols);
    return response;
}

// Each symbol is rendered as name@uri, so a failed comparison shows both sort keys of every item.
std::vector<std::string> paths(const ModelData::SymbolList& symbols) {
    std::vector<std::string> out;
    for (const auto& symbol : symbols)
        out.push_back(symbol->name + "@" + symbol->location.uri);
    return out;
}

}  // namespace

// aFirst is what compare(a, b) must return and bFirst is what compare(b, a) must return. When both
// are false, the two items rank as equal.
TEST(CompareSymbolsByNameThenPath, OrdersByNameThenDecodedPathIgnoringCase) {
    struct Case {
        const char* what;
        std::shared_ptr<SymbolInformation> a, b;
        bool aFirst, bFirst;
    };
    // In the "paths decoded" row the expectation flips against the raw text, because '%' sorts
    // before 'y'; the escape must therefore be decoded before the comparison.
    const Case cases[] = {
        {"names without case", at("apple", "file:///z"), at("Banana", "file:///a"), true, false},
        {"equal names: paths", at("a", "file:///p/b.swift"), at("A", "file:///p/c.swift"), true, false},
        {"paths without case", at("a", "file:///p/B.swift"), at("a", "file:///p/c.swift"), true, false},
        {"paths decoded", at("a", "file:///p/%7A.swift"), at("a", "file:///p/y.swift"), false, true},
        {"equal both ways", at("a", "file:///p/a.swift"), at("A", "file:///p/A.swift"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(compareSymbolsByNameThenPath(*c.a, *c.b), c.aFirst);
        // Both directions are checked, so a comparator that said true both ways, or that did not
        // ignore case on one side, would fail here.
        EXPECT_EQ(compareSymbolsByNameThenPath(*c.b, *c.a), c.bFirst);
    }
}

// The sort that folds each item's texts once gives exactly the order of a
// stable sort with compareSymbolsByNameThenPath, over the texts where the two
// could part: case, full case folding that changes the length, code-unit
// against code-point order, ties, and paths that do not decode.
TEST(SortSymbolsByNameThenPath, GivesTheOrderOfTheComparisonSortedStably) {
    const std::pair<const char*, const char*> table[] = {
        {"b", "file:///p/1.swift"},
        {"A", "file:///p/2.swift"},
        {"a", "file:///p/1.swift"},
        {"A", "file:///p/1.swift"},              // ties with the one before: load order
        {"a", "file:///p/%41.swift"},            // decodes to A.swift
        {"a", "file:///p/a.swift"},
        {"straße", "file:///p/1.swift"},
        {"STRASSE", "file:///p/1.swift"},        // folds to the same text, longer
        {"strasse", "file:///p/0.swift"},
        {"\xef\xbc\xa1", "file:///p/1.swift"},   // U+FF21, fullwidth A
        {"\xf0\x9f\x98\x80", "file:///p/1.swift"},  // U+1F600: a surrogate pair, below U+FF21 in UTF-16
        {"\xc4\xb0", "file:///p/1.swift"},         // U+0130, dotted capital I
        {"i", "file:///p/1.swift"},
        {"I", "file:///p/%zz.swift"},            // a malformed escape: the text as it stands
        {"I", "file:///p/%FF.swift"},            // an escape of a byte that is not UTF-8
        {"I", "file:///p/%fe.swift"},
        {"\xff", "file:///p/1.swift"},              // a name that is not UTF-8
        {"\xfe", "file:///p/1.swift"},              // the same after repair: load order
        {"", "file:///p/1.swift"},
        {"_", "file://file:///p/1.swift"},
        {"_", "file:///P/1.SWIFT"},
        {"_", "file:///p/1.swift"},
    };
    // The table is loaded three times, so every text has exact duplicates in later rounds, and a
    // stable order has to keep those copies in load order.
    std::vector<std::shared_ptr<SymbolInformation>> loadOrder;
    for (int round = 0; round < 3; ++round)
        for (const auto& [name, uri] : table)
            loadOrder.push_back(at(name, uri));

    // The reference order is a std::stable_sort with the pairwise comparison, which is the
    // behaviour the faster sort must match exactly.
    auto expected = loadOrder;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return compareSymbolsByNameThenPath(*a, *b); });
    auto sorted = loadOrder;
    sortSymbolsByNameThenPath(sorted);
    ASSERT_EQ(sorted.size(), expected.size());
    // Pointers are compared rather than texts, so two equal-ranking items that swapped places
    // would fail even though their names and paths print the same.
    for (std::size_t i = 0; i < sorted.size(); ++i)
        EXPECT_EQ(sorted[i], expected[i]) << "row " << i << ": " << paths({sorted[i]})[0] << " where "
                                          << paths({expected[i]})[0] << " belongs";

    // orderByNameThenPath returns indices into its input instead of moving items; looking up each
    // index in loadOrder must rebuild the expected sequence.
    const std::vector<std::size_t> order = orderByNameThenPath(loadOrder);
    ASSERT_EQ(order.size(), loadOrder.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(loadOrder[order[i]], expected[i]);
    EXPECT_TRUE(orderByNameThenPath({}).empty());
}

class Store : public ::testing::Test {
protected:
    // The model must know its open project before any store, or every storeLoadedSymbols call in
    // these tests would be dropped.
    void SetUp() override { model.setProjectID(kProject); }
    ModelData model;
    // Holds the identifier of the selected item, or nothing; the store functions may clear it.
    std::optional<std::string> selection;
    // Collects log output so that tests can check the reason given when a result is dropped.
    test::LogCapture log;
};

TEST_F(Store, SortsTheLoadedSymbolsIntoTheModel) {
    const auto b = at("b", "file:///p/1.swift");
    const auto upperA = at("A", "file:///p/2.swift");
    const auto lowerA = at("a", "file:///p/1.swift");
    const auto sameAsLowerA = at("A", "file:///p/1.swift");
    // Here "a" and "A" at 1.swift rank equal, since case is ignored in both name and path. "A" at
    // 2.swift follows them because path 1 sorts before 2, and "b" comes last by name.
    storeLoadedSymbols(model, kProject, loaded({b, upperA, lowerA, sameAsLowerA}), selection);
    // Items that compare equal keep the load's order.
    EXPECT_EQ(paths(model.workspaceSymbols()),
              (std::vector<std::string>{"a@file:///p/1.swift", "A@file:///p/1.swift", "A@file:///p/2.swift",
                                        "b@file:///p/1.swift"}));
    // The by-kind index is filled by the same store, so all four functions appear under their
    // kind.
    EXPECT_EQ(model.workspaceSymbolsByKind().at(SymbolKind::Function).size(), 4u);
}

TEST_F(Store, ClearsTheSelectionOnlyWhenTheSelectedItemIsGone) {
    const auto kept = at("kept", "file:///p/1.swift");
    selection = kept->id();
    // The kept entry is a new object that only shares name and URI with the selected one. The
    // selection survives because it is matched by identifier, not by pointer.
    storeLoadedSymbols(model, kProject, loaded({at("other", "file:///p/1.swift"), at("kept", "file:///p/1.swift")}),
                       selection);
    EXPECT_EQ(selection, kept->id());

    // This load has no item with the selected identifier, so the selection is reset.
    storeLoadedSymbols(model, kProject, loaded({at("other", "file:///p/1.swift")}), selection);
    EXPECT_FALSE(selection);
}

// In the background: the same order, the count stored with the items, and the
// selection checked against the items once they are in place.
TEST_F(Store, InTheBackgroundSortsStoresTheCountAndKeepsOnlyASelectionThatRemains) {
    struct Case {
        const char* what;
        std::vector<const char*> loaded;
        bool selectionKept;
    };
    const Case cases[] = {
        {"the selected item remains", {"other", "kept"}, true},
        {"the selected item is gone", {"other"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        List symbols;
        for (const char* name : c.loaded)
            symbols.push_back(at(name, "file:///p/1.swift"));
        // The selection is set again on each round, because the previous round may have cleared
        // it.
        selection = at("kept", "file:///p/1.swift")->id();
        bool stored = false;
        // The background store sorts the items, records the unreadable-file count of 3 with them,
        // and then runs the callback. The callback checks the selection against the items now in
        // place and then sets the flag.
        storeLoadedSymbolsInBackground(model, kProject, symbols, 3, [&] {
            dropSelectionOfGoneItem(model, selection);
            stored = true;
        });
        // The test polls until the callback has run, and gives up after 60 seconds.
        ASSERT_TRUE(test::waitUntil([&] { return stored; }, std::chrono::seconds(60)));
        std::vector<std::string> sorted(c.loaded.begin(), c.loaded.end());
        // A plain sort is enough to predict the order, because these names are all lowercase ASCII
        // and share one path.
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(names(model.workspaceSymbols()), sorted);
        EXPECT_EQ(model.unreadableFilesCount(), 3);
        EXPECT_EQ(selection.has_value(), c.selectionKept);
        // The count is reset so that the next round proves it was stored again, not left over from
        // this one.
        model.setUnreadableFilesCount(0);
    }
}

TEST_F(Store, DropsResultsOfAProjectThatIsNoLongerOpen) {
    const auto item = at("kept", "file:///p/1.swift");
    storeLoadedSymbols(model, kProject, loaded({item}), selection);
    selection = item->id();

    // This response belongs to another project: the model keeps its items, the selection is
    // untouched, and the drop is logged.
    storeLoadedSymbols(model, "file:///other/", loaded({at("x", "file:///other/x.swift")}), selection);
    EXPECT_EQ(names(model.workspaceSymbols()), std::vector<std::string>{"kept"});
    EXPECT_TRUE(selection);
    EXPECT_TRUE(log.containsPart("Dropping the loaded symbols of file:///other/: the open project is file:///p/"))
        << log.dump();

    // The project is still open, so the empty list is stored and the item's callers move from
    // not-yet-loaded to Empty.
    storeLoadedReferences(model, item, CallDirection::incoming, LazilyLoadedSymbolReferences::empty());  // still open: stored
    EXPECT_EQ(item->incomingCallingSymbols.state(), LazilyLoadedSymbolReferences::State::Empty);

    // Clearing the symbols also forgets the project ID, as the next check shows. With no open
    // project, later stores are dropped even for kProject.
    model.clearSymbols();
    EXPECT_FALSE(model.projectID());
    storeLoadedSymbols(model, kProject, loaded({item}), selection);
    const auto callee = at("callee", "file:///p/1.swift");
    // Because no project is open, the references are dropped as well, and the outgoing list stays
    // not-yet-loaded.
    storeLoadedReferences(model, item, CallDirection::outgoing, LazilyLoadedSymbolReferences::some({callee}));
    EXPECT_TRUE(model.workspaceSymbols().empty());
    EXPECT_EQ(item->outgoingCallingSymbols.state(), LazilyLoadedSymbolReferences::State::NotYetLoaded);
}

TEST_F(Store, StoresReferencesInTheListOfTheirDirectionAndAnnouncesThem) {
    const auto symbol = at("helper", "file:///p/1.swift");
    const auto caller = at("caller", "file:///p/2.swift");
    storeLoadedSymbols(model, kProject, loaded({symbol, caller}), selection);
    // Both signals are counted from this point on, so the symbol load above does not add to the
    // counts.
    QSignalSpy referencesChanged(&model, &ModelData::symbolReferencesChanged);
    QSignalSpy changed(&model, &ModelData::changed);

    // A loaded list keeps duplicates, and a non-empty one is equal to some() of the same items.
    storeLoadedReferences(model, symbol, CallDirection::incoming, LazilyLoadedSymbolReferences::loaded({caller, caller}));
    // A loaded list with no items becomes the Empty state rather than a loaded list of length
    // zero.
    storeLoadedReferences(model, symbol, CallDirection::outgoing, LazilyLoadedSymbolReferences::loaded({}));
    EXPECT_EQ(symbol->incomingCallingSymbols, LazilyLoadedSymbolReferences::some({caller, caller}));
    EXPECT_EQ(symbol->outgoingCallingSymbols.state(), LazilyLoadedSymbolReferences::State::Empty);
    // Each of the two stores emits one references signal and one general change signal.
    EXPECT_EQ(referencesChanged.count(), 2);
    EXPECT_EQ(changed.count(), 2);
}

// A list that loaded while a Reload stored new items was matched with them:
// it goes to the new item of its item's identifier. Without a live one (no
// new item has the identifier, or the new one was removed from its file) it
// is dropped, and the log says why.
TEST_F(Store, ReferencesOfAnItemThatAReloadReplacedGoToItsNewItem) {
    const auto symbol = at("helper", "file:///p/1.swift");
    const auto caller = at("caller", "file:///p/2.swift");
    storeLoadedSymbols(model, kProject, loaded({symbol, caller}), selection);
    // Copies have the same identifier but are new objects, just as a Reload produces.
    const auto newSymbol = std::make_shared<SymbolInformation>(*symbol);
    const auto newCaller = std::make_shared<SymbolInformation>(*caller);
    storeLoadedSymbols(model, kProject, loaded({newSymbol, newCaller}), selection);

    // The references loaded for the old object are placed on the new item with its identifier. The
    // old object is left unloaded.
    storeLoadedReferences(model, symbol, CallDirection::incoming, LazilyLoadedSymbolReferences::some({newCaller}));
    EXPECT_EQ(newSymbol->incomingCallingSymbols.symbols(), LazilyLoadedSymbolReferences::Items{newCaller});
    EXPECT_FALSE(symbol->incomingCallingSymbols.isLoaded());

    // The replacing item is marked as removed from its file, so it is no longer live, and the next
    // list loaded for the old object has nowhere to go.
    newSymbol->removed = true;
    storeLoadedReferences(model, symbol, CallDirection::outgoing, LazilyLoadedSymbolReferences::empty());
    EXPECT_FALSE(newSymbol->outgoingCallingSymbols.isLoaded());
    EXPECT_TRUE(log.containsPart("Dropping the loaded callees of " + symbol->id() +
                                 ": a Reload replaced the item, and the new one was removed from its file"))
        << log.dump();

    // This Reload keeps only the caller, so no item has the helper's identifier any more.
    storeLoadedSymbols(model, kProject, loaded({newCaller}), selection);
    storeLoadedReferences(model, symbol, CallDirection::incoming, LazilyLoadedSymbolReferences::empty());
    EXPECT_TRUE(log.containsPart("Dropping the loaded callers of " + symbol->id() +
                                 ": a Reload replaced the item, and no new item has its identifier"))
        << log.dump();
}
