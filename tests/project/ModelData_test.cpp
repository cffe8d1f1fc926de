#include "project/ModelData.h"

#include "support/Items.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::test::item;
using lorvane::test::names;

namespace {

using List = ModelData::SymbolList;

// The model's invariants: every listed item stands in its kind's group in
// list order, and the groups hold nothing else.
void expectGroupsMatchList(const ModelData& model) {
    std::map<SymbolKind, List> expected;
    for (const auto& symbol : model.workspaceSymbols())
        expected[symbol->kind].push_back(symbol);
    EXPECT_EQ(model.workspaceSymbolsByKind(), expected);
}

TEST(ModelData, StartsEmptyAndStoringAnEmptyListKeepsItEmpty) {
    ModelData model;
    EXPECT_TRUE(model.workspaceSymbols().empty());
    EXPECT_FALSE(model.showServerError());
    EXPECT_FALSE(model.showCreateCompilationDatabaseAlert());
    EXPECT_FALSE(model.serverError().has_value());
    EXPECT_TRUE(model.topLevelScopes().empty());

    model.setWorkspaceSymbols({});
    EXPECT_TRUE(model.workspaceSymbols().empty());
    EXPECT_TRUE(model.workspaceSymbolsByKind().empty());
    EXPECT_TRUE(model.workspaceSymbolsByID().empty());
}

TEST(ModelData, StoringBuildsTheKindGroupsAndTheIdentifierIndex) {
    ModelData model;
    QSignalSpy changed(&model, &ModelData::changed);
    const auto a = item("a", SymbolKind::Method, "file:///p/a.swift", "T");
    const auto b = item("b", SymbolKind::Struct, "file:///p/a.swift");
    const auto c = item("c", SymbolKind::Method, "file:///p/b.swift", "T");
    model.setWorkspaceSymbols({a, nullptr, b, c});

    EXPECT_EQ(model.workspaceSymbols(), (List{a, b, c}));
    EXPECT_EQ(model.workspaceSymbolsByKind().at(SymbolKind::Method), (List{a, c}));
    EXPECT_EQ(model.workspaceSymbolsByKind().at(SymbolKind::Struct), (List{b}));
    expectGroupsMatchList(model);
    ASSERT_EQ(model.workspaceSymbolsByID().size(), 3u);
    EXPECT_EQ(model.symbolWithID("Method: T.a,``@/p/a.swift"), a);
    EXPECT_EQ(model.symbolWithID(c->id()), c);
    EXPECT_EQ(model.symbolWithID("nothing"), nullptr);
    EXPECT_EQ(changed.count(), 1);
}

TEST(ModelData, ItemsSharingAnIdentifierAreAllListedAndTheLastIsIndexed) {
    ModelData model;
    // Same kind, name, container and file: the same identifier text, though
    // the lines differ.
    const auto first = item("a", SymbolKind::Method, "file:///p/a.swift", "T", 1);
    const auto second = item("a", SymbolKind::Method, "file:///p/a.swift", "T", 9);
    model.setWorkspaceSymbols({first, second});

    EXPECT_EQ(model.workspaceSymbols(), (List{first, second}));
    EXPECT_EQ(model.workspaceSymbolsByKind().at(SymbolKind::Method), (List{first, second}));
    ASSERT_EQ(model.workspaceSymbolsByID().size(), 1u);
    EXPECT_EQ(model.symbolWithID(first->id()), second);
}

TEST(ModelData, StoringASecondListDropsEveryItemOfTheFirst) {
    ModelData model;
    const auto kept = item("kept", SymbolKind::Method, "file:///p/a.swift");
    const auto dropped = item("dropped", SymbolKind::Class, "file:///p/a.swift");
    model.setWorkspaceSymbols({dropped, kept});
    const auto added = item("new", SymbolKind::Function, "file:///p/b.swift");
    model.setWorkspaceSymbols({kept, added});

    EXPECT_EQ(model.workspaceSymbols(), (List{kept, added}));
    EXPECT_FALSE(model.workspaceSymbolsByKind().contains(SymbolKind::Class));
    expectGroupsMatchList(model);
    EXPECT_EQ(model.workspaceSymbolsByID().size(), 2u);
    EXPECT_EQ(model.symbolWithID(dropped->id()), nullptr);
}

TEST(ModelData, AddingAnItemExtendsTheListTheGroupAndTheIndex) {
    ModelData model;
    QSignalSpy changed(&model, &ModelData::changed);
    const auto a = item("a", SymbolKind::Method, "file:///p/a.swift");
    const auto b = item("b", SymbolKind::Method, "file:///p/a.swift");
    model.setWorkspaceSymbols({a, b});

    // A kind without a group gets one with the item alone.
    const auto s = item("S", SymbolKind::Struct, "file:///p/a.swift");
    model.addSymbol(s);
    EXPECT_EQ(model.workspaceSymbolsByKind().at(SymbolKind::Struct), (List{s}));

    // An existing kind gets the item at the end of its group.
    const auto c = item("c", SymbolKind::Method, "file:///p/c.swift");
    model.addSymbol(c);
    EXPECT_EQ(model.workspaceSymbolsByKind().at(SymbolKind::Method), (List{a, b, c}));

    // An identifier already stored: both listed, the new one indexed.
    const auto twin = item("a", SymbolKind::Method, "file:///p/a.swift", std::nullopt, 40);
    model.addSymbol(twin);
    model.addSymbol(nullptr);

    EXPECT_EQ(model.workspaceSymbols(), (List{a, b, s, c, twin}));
    expectGroupsMatchList(model);
    EXPECT_EQ(model.symbolWithID(a->id()), twin);
    EXPECT_EQ(model.workspaceSymbolsByID().size(), 4u);
    EXPECT_EQ(changed.count(), 4);  // the store and three additions
}

TEST(ModelData, MarkingRemovedComparesTheDecodedPathExactly) {
    ModelData model;
    const auto plain = item("plain", SymbolKind::Method, "file:///p/a.swift");
    const auto escaped = item("escaped", SymbolKind::Method, "file:///p/a%2Eswift");
    const auto otherCase = item("otherCase", SymbolKind::Method, "file:///p/A.swift");
    const auto otherFile = item("otherFile", SymbolKind::Method, "file:///p/a.swift.bak");
    model.setWorkspaceSymbols({plain, escaped, otherCase, otherFile});
    QSignalSpy changed(&model, &ModelData::changed);

    model.markSymbolsRemoved("/p/a.swift");

    EXPECT_TRUE(plain->removed);
    EXPECT_TRUE(escaped->removed);
    EXPECT_FALSE(otherCase->removed);
    EXPECT_FALSE(otherFile->removed);
    // Nothing leaves any collection.
    EXPECT_EQ(model.workspaceSymbols().size(), 4u);
    EXPECT_EQ(model.workspaceSymbolsByKind().at(SymbolKind::Method).size(), 4u);
    EXPECT_EQ(model.workspaceSymbolsByID().size(), 4u);
    EXPECT_EQ(changed.count(), 1);
}

TEST(ModelData, MarkingAPathNoItemHasChangesNothingButStillNotifies) {
    ModelData model;
    const auto a = item("a", SymbolKind::Method, "file:///p/a.swift");
    model.setWorkspaceSymbols({a});
    QSignalSpy changed(&model, &ModelData::changed);

    model.markSymbolsRemoved("/p/missing.swift");

    EXPECT_FALSE(a->removed);
    EXPECT_EQ(changed.count(), 1);
}

TEST(ModelData, MarkingAFolderRemovedTakesEveryFileBelowItByWholeComponents) {
    ModelData model;
    const std::vector<std::pair<const char*, const char*>> files{
        {"top", "file:///p/src/a.ts"},      {"deep", "file:///p/src/x/y/b.ts"},
        {"escaped", "file:///p/src/c%20d.ts"}, {"sibling", "file:///p/src2/a.ts"},
        {"prefix", "file:///p/sr/a.ts"},    {"folderItself", "file:///p/src"},
        {"otherCase", "file:///p/Src/a.ts"}, {"outside", "file:///q/src/a.ts"},
        {"encodedFolder", "file:///p/sr%63/e.ts"},
    };
    ModelData::SymbolList items;
    for (const auto& [name, uri] : files)
        items.push_back(item(name, SymbolKind::Method, uri));
    struct Case {
        const char* folder;
        std::vector<std::string> removed;
    };
    const std::vector<Case> cases{
        {"/p/src", {"top", "deep", "escaped", "encodedFolder"}},
        {"/p/src/", {"top", "deep", "escaped", "encodedFolder"}},
        {"/p/src/x", {"deep"}},
        {"/p/sr", {"prefix"}},
        {"/p/src/a.ts", {}},
        {"/p", {"top", "deep", "escaped", "sibling", "prefix", "folderItself", "otherCase", "encodedFolder"}},
        {"/", {"top", "deep", "escaped", "sibling", "prefix", "folderItself", "otherCase", "outside", "encodedFolder"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        for (const auto& symbol : items)
            symbol->removed = false;
        model.setWorkspaceSymbols(items);
        int announcements = 0;
        const auto connection = QObject::connect(&model, &ModelData::symbolsChanged,
                                                 [&](const std::vector<std::uint32_t>&) { ++announcements; });
        QSignalSpy changed(&model, &ModelData::changed);
        model.markSymbolsRemovedInFolder(c.folder);
        QObject::disconnect(connection);
        std::vector<std::string> removed;
        for (const auto& symbol : model.workspaceSymbols())
            if (symbol->removed)
                removed.push_back(symbol->name);
        EXPECT_EQ(removed, c.removed);
        EXPECT_EQ(model.workspaceSymbols().size(), files.size());
        // One announcement for all of them.
        EXPECT_EQ(announcements, c.removed.empty() ? 0 : 1);
        EXPECT_EQ(changed.count(), 1);
    }
}

TEST(ModelData, MarkingRemovedSeesItemsMovedInPlace) {
    ModelData model;
    const auto a = item("a", SymbolKind::Method, "file:///p/old.swift");
    model.setWorkspaceSymbols({a});
    model.markSymbolsRemoved("/p/none.swift");  // the decoded paths are now kept

    a->location.uri = "file:///p/new.swift";
    model.notifyChanged();
    model.markSymbolsRemoved("/p/new.swift");
    EXPECT_TRUE(a->removed);
}

TEST(ModelData, ClearingDropsTheItemsAndKeepsScopesAndFlags) {
    ModelData model;
    model.setWorkspaceSymbols({item("a", SymbolKind::Method, "file:///p/a.swift")});
    model.setTopLevelScopes({{"Sources/", "file:///p/Sources/"}});
    model.setServerError(ServerError::dependencyNotFound("node"));
    model.setShowServerError(true);
    model.setShowCreateCompilationDatabaseAlert(true);
    model.setUnreadableFilesCount(3);
    QSignalSpy changed(&model, &ModelData::changed);

    model.clearSymbols();
    EXPECT_EQ(model.unreadableFilesCount(), 0);

    EXPECT_TRUE(model.workspaceSymbols().empty());
    EXPECT_TRUE(model.workspaceSymbolsByKind().empty());
    EXPECT_TRUE(model.workspaceSymbolsByID().empty());
    EXPECT_TRUE(model.builtInSymbols().empty());
    EXPECT_EQ(model.topLevelScopes(), (std::vector<ModelData::TopLevelScope>{{"Sources/", "file:///p/Sources/"}}));
    EXPECT_EQ(model.serverError(), ServerError::dependencyNotFound("node"));
    EXPECT_TRUE(model.showServerError());
    EXPECT_TRUE(model.showCreateCompilationDatabaseAlert());
    EXPECT_EQ(changed.count(), 1);
}

TEST(ModelData, PublishedValuesNotifyOnlyWhenTheyChange) {
    ModelData model;
    QSignalSpy changed(&model, &ModelData::changed);

    model.setShowServerError(false);
    model.setServerError(std::nullopt);
    model.setTopLevelScopes({});
    EXPECT_EQ(changed.count(), 0);

    model.setServerError(ServerError::processExited("gone"));
    model.setShowServerError(true);
    model.setShowCreateCompilationDatabaseAlert(true);
    model.setTopLevelScopes({{"lib/", "file:///p/lib/"}});
    EXPECT_EQ(changed.count(), 4);
    EXPECT_EQ(model.serverError(), ServerError::processExited("gone"));
}

TEST(ModelData, SettingACallsListSignalsThatItem) {
    ModelData model;
    const auto a = item("a", SymbolKind::Method, "file:///p/a.swift");
    const auto caller = item("caller", SymbolKind::Function, "file:///p/b.swift");
    QSignalSpy references(&model, &ModelData::symbolReferencesChanged);
    QSignalSpy changed(&model, &ModelData::changed);

    model.setIncomingCallingSymbols(a, LazilyLoadedSymbolReferences::some({caller}));
    model.setOutgoingCallingSymbols(a, LazilyLoadedSymbolReferences::empty());

    EXPECT_EQ(a->incomingCallingSymbols, LazilyLoadedSymbolReferences::some({caller}));
    EXPECT_EQ(a->outgoingCallingSymbols.state(), LazilyLoadedSymbolReferences::State::Empty);
    ASSERT_EQ(references.count(), 2);
    EXPECT_EQ(references.at(0).at(0).value<std::shared_ptr<SymbolInformation>>(), a);
    EXPECT_EQ(changed.count(), 0);
}

}  // namespace

namespace {

// The item signals a model sent, by name.
struct ItemSignals {
    explicit ItemSignals(ModelData& model) {
        QObject::connect(&model, &ModelData::symbolsReset, [this] { sent.push_back("reset"); });
        QObject::connect(&model, &ModelData::symbolsAppended, [this](qsizetype first, qsizetype count) {
            sent.push_back("appended " + std::to_string(first) + "+" + std::to_string(count));
        });
        QObject::connect(&model, &ModelData::symbolsChanged, [this](const std::vector<std::uint32_t>& rows) {
            std::string text = "changed";
            for (std::uint32_t row : rows)
                text += " " + std::to_string(row);
            sent.push_back(text);
        });
        QObject::connect(&model, &ModelData::flagsChanged, [this] { sent.push_back("flags"); });
    }
    std::vector<std::string> sent;
};

}  // namespace

TEST(ModelData, SignalsSayWhatChanged) {
    ModelData model;
    const auto a = item("a", SymbolKind::Method, "file:///p/a.swift");
    const auto b = item("b", SymbolKind::Method, "file:///p/b.swift");
    const auto c = item("c", SymbolKind::Method, "file:///p/a.swift");
    ItemSignals signals(model);

    model.setWorkspaceSymbols({a, b, c});
    model.addSymbol(item("d", SymbolKind::Method, "file:///p/d.swift"));
    model.markSymbolsRemoved("/p/a.swift");
    model.markSymbolsRemoved("/p/none.swift");
    {
        ModelData::Batch batch(model);
        model.addSymbol(item("e", SymbolKind::Method, "file:///p/e.swift"));
        model.notifySymbolsChanged({2, 0, 2, 99}, ModelData::ItemTexts::unchanged);
        model.addSymbol(item("f", SymbolKind::Method, "file:///p/e.swift"));
    }
    // Flags and alerts are no items.
    model.setShowCreateCompilationDatabaseAlert(true);
    model.setServerError(ServerError::processExited("gone"));
    model.clearSymbols();

    EXPECT_EQ(signals.sent, (std::vector<std::string>{"reset", "appended 3+1", "changed 0 2", "changed 0 2",
                                                      "appended 4+2", "flags", "flags", "reset"}));
}

TEST(ModelData, RowFiltersGiveTheRowsOfTheItemsTheListFiltersGive) {
    ModelData model;
    model.setWorkspaceSymbols({item("getA", SymbolKind::Method, "file:///p/a.swift"),
                               item("S", SymbolKind::Struct, "file:///p/a.swift"),
                               item("getB", SymbolKind::Function, "file:///p/b.ts"),
                               item("getC", SymbolKind::Method, "file:///p/c.swift")});
    const Predicate getter =
        ComparisonPredicate{"symbolName", PredicateOperatorType::beginsWith, nlohmann::json("get")};
    const std::vector<ModelData::SymbolPredicate> predicates = {
        ModelData::SymbolPredicate::symbolKind(SymbolKind::Method),
        ModelData::SymbolPredicate::symbolKind(SymbolKind::Enum),
        ModelData::SymbolPredicate::nsPredicate(getter),
        ModelData::SymbolPredicate::nsPredicate(CompoundPredicate{CompoundPredicateType::orPredicate, {getter, getter}}),
    };
    const std::vector<ModelData::Rows> expected = {{0, 3}, {}, {0, 2, 3}, {0, 2, 3}};
    for (std::size_t i = 0; i < predicates.size(); ++i) {
        const ModelData::Rows rows = model.rowsMatching(predicates[i], false);
        EXPECT_EQ(rows, expected[i]) << i;
        EXPECT_EQ(model.symbolsAt(rows), model.symbolsMatching(predicates[i], false)) << i;
    }
}

TEST(ModelData, AKindsRowsFollowAppendsInPlaceChangesAndResets) {
    ModelData model;
    const auto kindRows = [&model](SymbolKind kind) {
        return model.rowsMatching(ModelData::SymbolPredicate::symbolKind(kind), true);
    };
    model.setWorkspaceSymbols({item("a", SymbolKind::Method, "file:///p/a.ts"),
                               item("b", SymbolKind::Class, "file:///p/a.ts"),
                               item("c", SymbolKind::Method, "file:///p/a.ts")});
    model.addSymbol(item("d", SymbolKind::Class, "file:///p/b.ts"));
    EXPECT_EQ(kindRows(SymbolKind::Method), (ModelData::Rows{0, 2}));
    EXPECT_EQ(kindRows(SymbolKind::Class), (ModelData::Rows{1, 3}));

    // An item whose kind changes in place moves to its new kind, in row order.
    model.workspaceSymbols()[2]->kind = SymbolKind::Class;
    model.workspaceSymbols()[1]->kind = SymbolKind::Enum;
    model.notifySymbolsChanged({2, 1, 7}, ModelData::ItemTexts::unchanged);
    EXPECT_EQ(kindRows(SymbolKind::Method), (ModelData::Rows{0}));
    EXPECT_EQ(kindRows(SymbolKind::Class), (ModelData::Rows{2, 3}));
    EXPECT_EQ(kindRows(SymbolKind::Enum), (ModelData::Rows{1}));

    model.setWorkspaceSymbols({item("e", SymbolKind::Enum, "file:///p/a.ts")});
    EXPECT_TRUE(kindRows(SymbolKind::Class).empty());
    EXPECT_EQ(kindRows(SymbolKind::Enum), (ModelData::Rows{0}));
    model.clearSymbols();
    EXPECT_TRUE(kindRows(SymbolKind::Enum).empty());
}

TEST(ModelData, RowIndexKeepsTheFirstItemOfAnIdentifierAndFollowsChanges) {
    ModelData model;
    const auto first = item("a", SymbolKind::Method, "file:///p/a.swift", "T", 1);
    const auto second = item("a", SymbolKind::Method, "file:///p/a.swift", "T", 9);
    const auto other = item("b", SymbolKind::Method, "file:///p/a.swift");
    model.setWorkspaceSymbols({other, first, second});
    EXPECT_EQ(model.rowOfID(first->id()), 1u);
    EXPECT_EQ(model.symbolWithID(first->id()), second);  // the other index keeps the last
    EXPECT_EQ(model.rowOf(*second), 2u);
    EXPECT_EQ(model.rowOfID("nothing"), std::nullopt);

    // The first moves to another file: its text and row go with it, and the
    // twin becomes the first of the old text.
    const std::string oldID = first->id();
    first->location.uri = "file:///p/moved.swift";
    model.notifySymbolsChanged({1}, ModelData::ItemTexts::changed);
    EXPECT_EQ(model.rowOfID(oldID), 2u);
    EXPECT_EQ(model.rowOfID(first->id()), 1u);
    EXPECT_EQ(first->id(), "Method: T.a,``@/p/moved.swift");
}
