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
