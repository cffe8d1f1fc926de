#include "project/ModelData.h"

#include "lsp/DocumentSymbol.h"
#include "platform/BackgroundPool.h"
#include "platform/FileUrl.h"
#include "platform/MainThread.h"
#include "platform/MemoryLimit.h"
#include "project/LoadAllSymbolsAction.h"
#include "project/ProjectRegistry.h"
#include "project/SourceCache.h"
#include "project/SourceKitLSPSymbolUpsert.h"

#include "support/Items.h"
#include "support/TestUtil.h"

#include <QSignalSpy>
#include <QThreadPool>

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

// Of items that share an identifier text, the index gives the first one not
// flagged removed, else the first: as stored, as items are appended after
// it, and as flags change in place, whether the list was stored at once or
// built in the background.
TEST(ModelData, IdentifierIndexPrefersItemsNotRemovedThenTheFirstStored) {
    struct Case {
        const char* what;
        std::vector<bool> stored;              // one twin per entry: whether it is flagged removed
        std::vector<bool> appended;            // twins added afterwards
        std::vector<std::uint32_t> flagged;    // rows then flagged removed in place
        std::vector<std::uint32_t> revived;    // rows then no longer removed
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"all present: the first", {false, false}, {}, {}, {}, 0},
        {"a removed first gives way", {true, false}, {}, {}, {}, 1},
        {"the first present of several", {true, true, false, false}, {}, {}, {}, 2},
        {"all removed: the first", {true, true}, {}, {}, {}, 0},
        {"a present twin appended later wins", {true}, {false}, {}, {}, 1},
        {"a removed twin appended later does not", {false}, {true}, {}, {}, 0},
        {"flagging the first removed moves the index", {false, false}, {}, {0}, {}, 1},
        {"flagging every twin goes back to the first", {false, true, false}, {}, {0, 2}, {}, 0},
        {"a revived earlier twin wins again", {true, false}, {}, {}, {0}, 0},
    };
    for (const bool inBackground : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (inBackground ? " (built in the background)" : ""));
            ModelData model;
            const auto twin = [](bool removed) {
                auto symbol = item("a", SymbolKind::Method, "file:///p/a.swift", "T");
                symbol->removed = removed;
                return symbol;
            };
            List stored{item("other", SymbolKind::Method, "file:///p/a.swift")};
            for (const bool removed : c.stored)
                stored.push_back(twin(removed));
            if (inBackground) {
                bool done = false;
                model.setWorkspaceSymbolsInBackground(stored, nullptr, [&] { done = true; });
                ASSERT_TRUE(test::waitUntil([&] { return done; }, std::chrono::seconds(60)));
            } else {
                model.setWorkspaceSymbols(stored);
            }
            for (const bool removed : c.appended)
                model.addSymbol(twin(removed));
            // Rows count from the first twin, after the other item.
            ModelData::Rows changed;
            for (const std::uint32_t row : c.flagged) {
                model.workspaceSymbols()[row + 1]->removed = true;
                changed.push_back(row + 1);
            }
            for (const std::uint32_t row : c.revived) {
                model.workspaceSymbols()[row + 1]->removed = false;
                changed.push_back(row + 1);
            }
            model.notifySymbolsChanged(changed, ModelData::ItemTexts::unchanged);

            const std::string id = model.workspaceSymbols()[1]->id();
            EXPECT_EQ(model.rowOfID(id), c.expected + 1);
            EXPECT_EQ(model.firstSymbolWithID(id), model.workspaceSymbols()[c.expected + 1]);
            EXPECT_EQ(model.rowOfID(model.workspaceSymbols()[0]->id()), 0u);
            for (std::uint32_t row = 0; row < model.workspaceSymbols().size(); ++row)
                EXPECT_EQ(model.rowOf(*model.workspaceSymbols()[row]), row);
        }
    }
}

namespace {

// A project of two files, registered with its source cache, and the items a
// load of it gives (new objects at every call, in no order).
class BackgroundStore : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string projectID, urlA, urlB, pathB;

    void SetUp() override {
        test::writeFile(dir / "a.ts", "class Widget {\n    render() {}\n}\n");
        test::writeFile(dir / "b.ts", "function helper() {}\nfunction helper() {}\n");
        projectID = fileurl::fileUrlFromPath(dir.path().string(), true);
        urlA = fileurl::fileUrlFromPath((dir / "a.ts").string());
        urlB = fileurl::fileUrlFromPath((dir / "b.ts").string());
        pathB = (dir / "b.ts").string();
        ProjectTools tools;
        tools.sourceCache = std::make_shared<SourceCache>();
        ProjectRegistry::shared().registerProject(projectID, tools);
    }
    void TearDown() override { ProjectRegistry::shared().reset(); }

    static std::shared_ptr<DocumentSymbol> symbol(std::string name, SymbolKind kind, std::uint64_t line,
                                                  std::uint64_t from, std::uint64_t to) {
        auto made = std::make_shared<DocumentSymbol>();
        made->name = std::move(name);
        made->kind = kind;
        made->range = {{line, 0}, {line, 20}};
        made->selectionRange = {{line, from}, {line, to}};
        return made;
    }
    std::vector<std::shared_ptr<DocumentSymbol>> symbolsOfA(bool withPaint) const {
        auto widget = symbol("Widget", SymbolKind::Class, 0, 6, 12);
        std::vector<std::shared_ptr<DocumentSymbol>> members{symbol("render", SymbolKind::Method, 1, 4, 10)};
        if (withPaint)
            members.push_back(symbol("paint", SymbolKind::Method, 2, 4, 9));
        widget->children = members;
        return {widget};
    }
    List loadedItems() const {
        // Two helpers of one identifier text, a Widget and its method.
        List items = flattenDocumentSymbols({symbol("helper", SymbolKind::Function, 1, 9, 15),
                                             symbol("helper", SymbolKind::Function, 1, 9, 15)},
                                            urlB);
        for (auto& made : flattenDocumentSymbols(symbolsOfA(false), urlA))
            items.push_back(made);
        std::swap(items[0], items[3]);
        for (auto& made : items)
            made->projectID = projectID;
        return items;
    }
    static void sort(List& symbols) { sortSymbolsByNameThenPath(symbols); }

    // Stores in the background and waits until it is stored.
    void storeInBackground(ModelData& model, List symbols) {
        bool stored = false;
        model.setWorkspaceSymbolsInBackground(std::move(symbols), sort, [&] { stored = true; });
        ASSERT_TRUE(test::waitUntil([&] { return stored; }, std::chrono::seconds(60)));
    }
};

std::vector<std::string> ids(const List& symbols) {
    std::vector<std::string> out;
    for (const auto& symbol : symbols)
        out.push_back(symbol->storedID());
    return out;
}

}  // namespace

TEST_F(BackgroundStore, GivesTheListAndIndexesThatStoringAtOnceGives) {
    ModelData background;
    QSignalSpy resets(&background, &ModelData::symbolsReset);
    // Those who hear the reset see the store as done.
    std::vector<bool> storedAtReset;
    QObject::connect(&background, &ModelData::symbolsReset, &background,
                     [&] { storedAtReset.push_back(background.hasStoredInBackground()); });
    EXPECT_FALSE(background.hasStoredInBackground());
    storeInBackground(background, loadedItems());
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(storedAtReset, std::vector<bool>{true});
    // The worker read the file itself: the main thread's cache stays cold.
    EXPECT_FALSE(ProjectRegistry::shared().find(projectID)->sourceCache->hasEntry(urlA));

    ModelData atOnce;
    List sorted = loadedItems();
    sort(sorted);
    atOnce.setWorkspaceSymbols(sorted);

    ASSERT_EQ(names(background.workspaceSymbols()), names(atOnce.workspaceSymbols()));
    EXPECT_EQ(ids(background.workspaceSymbols()), ids(atOnce.workspaceSymbols()));
    EXPECT_NE(background.workspaceSymbols()[0]->storedID().find("`function helper`"), std::string::npos)
        << background.workspaceSymbols()[0]->storedID();
    expectGroupsMatchList(background);
    for (const auto& symbol : atOnce.workspaceSymbols()) {
        const std::string id = symbol->storedID();
        EXPECT_EQ(background.rowOfID(id), atOnce.rowOfID(id)) << id;
        ASSERT_TRUE(background.symbolWithID(id));
        EXPECT_EQ(*background.rowOf(*background.symbolWithID(id)), *atOnce.rowOf(*atOnce.symbolWithID(id))) << id;
    }
    EXPECT_EQ(background.workspaceSymbolsByID().size(), atOnce.workspaceSymbolsByID().size());
    for (const SymbolKind kind : {SymbolKind::Class, SymbolKind::Method, SymbolKind::Function})
        EXPECT_EQ(background.rowsMatching(ModelData::SymbolPredicate::symbolKind(kind), false),
                  atOnce.rowsMatching(ModelData::SymbolPredicate::symbolKind(kind), false));
    EXPECT_EQ(background.rowsWhoseNameContains(background.allRows(), "E"),
              atOnce.rowsWhoseNameContains(atOnce.allRows(), "E"));
    EXPECT_EQ(background.rowsInFile(pathB), atOnce.rowsInFile(pathB));
    EXPECT_FALSE(atOnce.hasStoredInBackground());
    background.clearSymbols();
    EXPECT_FALSE(background.hasStoredInBackground());
}

// A file indexed again or deleted while the new list builds (the list was
// read before) is indexed again or flagged over the new items once stored.
TEST_F(BackgroundStore, FilesChangedWhileItBuildsAreChangedAgainOverTheNewItems) {
    ModelData model;
    model.setProjectID(projectID);
    model.setWorkspaceSymbols(loadedItems());
    const List loaded = loadedItems();
    QSignalSpy resets(&model, &ModelData::symbolsReset);
    bool stored = false;
    model.setWorkspaceSymbolsInBackground(loaded, sort, [&] { stored = true; });
    // While it builds: a.ts gains a method, b.ts is deleted.
    SourceKitLSPSymbolUpsert::upsert(model, symbolsOfA(true), urlA, projectID);
    model.markSymbolsRemoved(pathB);
    ASSERT_EQ(model.workspaceSymbols().size(), 5u) << "the old items take the changes at once";
    ASSERT_TRUE(test::waitUntil([&] { return stored; }, std::chrono::seconds(60)));

    ASSERT_EQ(names(model.workspaceSymbols()), (std::vector<std::string>{"helper", "helper", "render", "Widget",
                                                                         "paint"}));
    for (const auto& symbol : model.workspaceSymbols()) {
        SCOPED_TRACE(symbol->name);
        EXPECT_EQ(symbol->removed, symbol->name == "helper");
        if (symbol->name != "paint") {
            EXPECT_NE(std::find(loaded.begin(), loaded.end(), symbol), loaded.end()) << "a loaded item";
        }
    }
    EXPECT_EQ(model.rowOfID(model.workspaceSymbols()[4]->id()), 4u);
    EXPECT_EQ(resets.count(), 1);
}

// The changes recorded for a store are made again over its items a slice at
// a time (here one change per turn), other events running between the
// turns: the model shows its own items until the last change is made, a
// change made to them meanwhile is made again after the recorded ones, and
// a clear meanwhile drops the store.
TEST_F(BackgroundStore, ChangesMadeAgainLetOtherEventsRunBetweenThem) {
    struct Case {
        const char* what;
        // Runs in the turn after the first change was made again.
        std::function<void(ModelData&)> between;
        std::vector<std::string> log;
        std::vector<std::string> names;
        bool stored;
    };
    const Case cases[] = {
        {"a.ts indexed again without its new method",
         [&](ModelData& m) { SourceKitLSPSymbolUpsert::upsert(m, symbolsOfA(false), urlA, projectID); },
         {"first", "between", "last"},
         {"helper", "helper", "render", "Widget", "paint"},
         true},
        {"cleared", [](ModelData& m) { m.clearSymbols(); }, {"first", "between"}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModelData model;
        model.setProjectID(projectID);
        model.setReplaySlice(std::chrono::nanoseconds(0));
        model.setWorkspaceSymbols(loadedItems());
        bool stored = false;
        model.setWorkspaceSymbolsInBackground(loadedItems(), sort, [&] { stored = true; });
        std::vector<std::string> log;
        model.replayAfterBackgroundStore([&](ModelData&) {
            log.push_back("first");
            postToMain(&model, [&] {
                log.push_back(model.isStoringInBackground() ? "between" : "between, after the store");
                c.between(model);
            });
        });
        // Gives a.ts a method: made at once over the model's items, and again
        // over the new ones.
        SourceKitLSPSymbolUpsert::upsert(model, symbolsOfA(true), urlA, projectID);
        model.replayAfterBackgroundStore([&](ModelData&) { log.push_back("last"); });
        ASSERT_TRUE(test::waitUntil([&] { return !model.isStoringInBackground(); }));
        test::drainEvents();

        EXPECT_EQ(log, c.log);
        EXPECT_EQ(stored, c.stored);
        ASSERT_EQ(names(model.workspaceSymbols()), c.names);
        for (const auto& symbol : model.workspaceSymbols())
            EXPECT_EQ(symbol->removed, symbol->name == "paint") << symbol->name;
        expectGroupsMatchList(model);
    }
}

// Changes recorded from a load's start, before its list is handed to the
// store, are made again over the stored items (the load may have read the
// file before the change); a recording that ends without a store leaves
// nothing behind, and one that starts while an earlier store builds keeps
// what it recorded for its own store.
TEST_F(BackgroundStore, ChangesRecordedFromALoadsStartAreMadeAgainOverItsList) {
    struct Case {
        const char* what;
        // Between the change and the store of the load's list.
        std::function<void(ModelData&)> meanwhile;
        bool changeKept;
    };
    const Case cases[] = {
        {"stored", [](ModelData&) {}, true},
        {"ended without a result", [](ModelData& m) { m.stopRecordingChanges(); }, false},
        {"an earlier store put in place meanwhile",
         [&](ModelData& m) {
             bool earlier = false;
             m.setWorkspaceSymbolsInBackground(loadedItems(), sort, [&] { earlier = true; });
             m.startRecordingChanges();  // the next load starts as the earlier store builds
             ASSERT_TRUE(test::waitUntil([&] { return earlier; }, std::chrono::seconds(60)));
         },
         true},
        {"cleared", [](ModelData& m) { m.clearSymbols(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModelData model;
        model.setProjectID(projectID);
        model.setWorkspaceSymbols(loadedItems());
        model.startRecordingChanges();
        EXPECT_TRUE(model.isRecordingChanges());
        // Read by the load as it was, then given a method and deleted.
        const List loaded = loadedItems();
        SourceKitLSPSymbolUpsert::upsert(model, symbolsOfA(true), urlA, projectID);
        model.markSymbolsRemoved(pathB);
        c.meanwhile(model);
        model.setProjectID(projectID);
        storeInBackground(model, loaded);
        EXPECT_FALSE(model.isRecordingChanges());

        std::vector<std::string> expected{"helper", "helper", "render", "Widget"};
        if (c.changeKept)
            expected.push_back("paint");
        ASSERT_EQ(names(model.workspaceSymbols()), expected);
        for (const auto& symbol : model.workspaceSymbols())
            EXPECT_EQ(symbol->removed, c.changeKept && symbol->name == "helper") << symbol->name;

        // Recording ended with the store: later changes are made once.
        SourceKitLSPSymbolUpsert::upsert(model, symbolsOfA(true), urlA, projectID);
        storeInBackground(model, loadedItems());
        EXPECT_EQ(model.workspaceSymbols().size(), 4u);
    }
}

// A background store that a later store, a clear or another project
// overtakes is dropped: the newer state stays and its completion is not
// called. What was recorded for it goes only to a newer background store.
TEST_F(BackgroundStore, AStoreOvertakenBeforeItIsPutInPlaceIsDropped) {
    struct Case {
        const char* what;
        std::function<void(ModelData&)> overtake;
        std::vector<std::string> expected;
        bool newerRemoved;
    };
    const auto newer = [] { return List{item("newer", SymbolKind::Class, "file:///p/n.ts")}; };
    const Case cases[] = {
        {"stored at once", [&](ModelData& m) { m.setWorkspaceSymbols(newer()); }, {"newer"}, false},
        {"stored in the background", [&](ModelData& m) { m.setWorkspaceSymbolsInBackground(newer(), nullptr, nullptr); },
         {"newer"}, true},
        {"cleared", [](ModelData& m) { m.clearSymbols(); }, {}, false},
        {"another project", [](ModelData& m) { m.setProjectID(std::string("file:///other/")); }, {"old"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModelData model;
        model.setProjectID(projectID);
        model.setWorkspaceSymbols({item("old", SymbolKind::Class, "file:///p/o.ts")});
        bool stored = false;
        model.setWorkspaceSymbolsInBackground(loadedItems(), sort, [&] { stored = true; });
        model.markSymbolsRemoved("/p/n.ts");
        c.overtake(model);
        ASSERT_TRUE(backgroundPool().waitForDone(60000));
        test::drainEvents();
        EXPECT_FALSE(stored);
        EXPECT_EQ(names(model.workspaceSymbols()), c.expected);
        EXPECT_FALSE(model.isStoringInBackground());
        for (const auto& symbol : model.workspaceSymbols())
            EXPECT_EQ(symbol->removed, symbol->name == "newer" && c.newerRemoved);
    }
}

// A store, a clear or another project that overtakes a background store
// while its items are staged (the changes recorded meanwhile being made again
// over them) lets go of them at once, on the pool: they wait neither for a
// newer store to be put in place nor for the next one to start.
TEST_F(BackgroundStore, AStoreStartedWhileAnEarlierOnesItemsAreStagedLetsGoOfThemAtOnce) {
    const std::vector<std::string> loadedNames{"helper", "helper", "render", "Widget"};
    struct Case {
        const char* what;
        std::function<void(ModelData&, bool& stored)> overtake;
        std::vector<std::string> names;
        // The overtake stores in the background: the test waits for it.
        bool storesInBackground = false;
    };
    const Case cases[] = {
        {"stored in the background",
         [&](ModelData& m, bool& stored) {
             m.setWorkspaceSymbolsInBackground(loadedItems(), sort, [&stored] { stored = true; });
         },
         loadedNames, true},
        {"stored at once",
         [](ModelData& m, bool&) { m.setWorkspaceSymbols({item("newer", SymbolKind::Class, "file:///p/n.ts")}); },
         {"newer"}},
        {"cleared", [](ModelData& m, bool&) { m.clearSymbols(); }, {}},
        {"another project", [](ModelData& m, bool&) { m.setProjectID(std::string("file:///other/")); }, {"old"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModelData model;
        model.setProjectID(projectID);
        model.setWorkspaceSymbols({item("old", SymbolKind::Class, "file:///p/o.ts")});
        List earlier = loadedItems();
        const std::vector<std::weak_ptr<SymbolInformation>> earlierItems(earlier.begin(), earlier.end());
        bool earlierStored = false;
        model.setWorkspaceSymbolsInBackground(std::move(earlier), sort, [&] { earlierStored = true; });
        bool overtaken = false;
        bool newerStored = false;
        std::vector<bool> earlierItemsGone;
        model.replayAfterBackgroundStore([&](ModelData&) {
            if (overtaken)
                return;  // made again over the newer list
            // In the next turn the earlier items are still staged: this
            // change is made over them, they are not in place yet.
            postToMain(&model, [&] {
                ASSERT_TRUE(model.isStoringInBackground());
                overtaken = true;
                c.overtake(model, newerStored);
                // Only the pool runs until the items are looked at.
                ASSERT_TRUE(backgroundPool().waitForDone(60000));
                for (const auto& earlierItem : earlierItems)
                    earlierItemsGone.push_back(earlierItem.expired());
            });
        });
        ASSERT_TRUE(test::waitUntil([&] { return overtaken && (newerStored || !c.storesInBackground); },
                                    std::chrono::seconds(60)));
        ASSERT_TRUE(backgroundPool().waitForDone(60000));
        test::drainEvents();

        EXPECT_EQ(earlierItemsGone, std::vector<bool>(earlierItems.size(), true));
        EXPECT_FALSE(earlierStored);
        EXPECT_FALSE(model.isStoringInBackground());
        EXPECT_EQ(names(model.workspaceSymbols()), c.names);
    }
}

// Each reload's old list goes on the background pool, even while the one before
// is still being let go of: no turn of the main thread is needed for it. An
// old item that someone still holds (the inspector's, say) stays whole.
TEST_F(BackgroundStore, OldItemsAreLetGoOfOnThePoolOnceNothingHoldsThem) {
    ModelData model;
    model.setProjectID(projectID);
    const auto watched = [](const List& items) {
        return std::vector<std::weak_ptr<SymbolInformation>>(items.begin(), items.end());
    };
    List first = loadedItems();
    const auto firstItems = watched(first);
    storeInBackground(model, std::move(first));
    std::shared_ptr<SymbolInformation> held = model.workspaceSymbols()[3];
    const std::string heldID = held->storedID();
    List second = loadedItems();
    const auto secondItems = watched(second);
    storeInBackground(model, std::move(second));
    storeInBackground(model, loadedItems());

    // Only the pool runs from here on.
    ASSERT_TRUE(backgroundPool().waitForDone(60000));
    for (const auto& items : {firstItems, secondItems}) {
        for (const auto& item : items)
            EXPECT_EQ(item.expired(), item.lock() != held) << "an old item";
    }
    EXPECT_EQ(held->name, "Widget");
    EXPECT_EQ(held->storedID(), heldID);
    EXPECT_EQ(names(model.workspaceSymbols()), (std::vector<std::string>{"helper", "helper", "render", "Widget"}));
    EXPECT_EQ(model.rowOfID(heldID), 3u);
    EXPECT_NE(model.firstSymbolWithID(heldID), held);
    expectGroupsMatchList(model);
}

// The memory of a replaced list goes back to the system once the pool has let
// go of it: the allocator would keep it in its arenas, and the process would
// hold a list's worth more after each Reload. The new list's memory lies after
// the old one's, so that the old one's is inside the heap, not at its end.
TEST_F(BackgroundStore, TheMemoryOfAReplacedListGoesBackToTheSystem) {
#ifdef LORVANE_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer's allocator holds freed memory in its quarantine";
#endif
    constexpr std::size_t kMiB = std::size_t(1) << 20;
    ModelData model;
    model.setProjectID(projectID);
    ASSERT_TRUE(backgroundPool().waitForDone(60000));
    const std::size_t before = test::residentMemory();
    {
        List many;
        for (int i = 0; i < 50000; ++i)
            many.push_back(item("anItemWhoseNameIsLongEnoughForTheHeap" + std::to_string(i), SymbolKind::Method,
                                "file:///p/a/folder/of/the/project/file" + std::to_string(i % 1000) + ".ts",
                                "TheTypeThatHoldsIt"));
        storeInBackground(model, std::move(many));
    }
    const std::size_t stored = test::residentMemory();
    ASSERT_GT(stored, before + 32 * kMiB);

    storeInBackground(model, loadedItems());
    ASSERT_TRUE(backgroundPool().waitForDone(60000));
    const std::size_t after = test::residentMemory();
    EXPECT_LT(after, before + (stored - before) / 4)
        << "MiB held: " << before / kMiB << " before the list, " << stored / kMiB << " with it, " << after / kMiB
        << " once it was replaced";
}

// A store builds and lets go of lists without a thread of Qt's global pool,
// which the paint engine borrows while the main thread waits: with every
// thread of it taken, stores still finish and the old items still go.
TEST_F(BackgroundStore, NeedsNoThreadOfTheGlobalPool) {
    ModelData model;
    model.setProjectID(projectID);
    test::GlobalPoolTaken taken;
    ASSERT_TRUE(taken.isTaken());
    List first = loadedItems();
    const std::weak_ptr<SymbolInformation> firstItem = first[0];
    storeInBackground(model, std::move(first));
    storeInBackground(model, loadedItems());
    EXPECT_TRUE(test::waitUntil([&] { return firstItem.expired(); }));
    EXPECT_EQ(names(model.workspaceSymbols()), (std::vector<std::string>{"helper", "helper", "render", "Widget"}));
}

// The filters' texts the window used over the old list are made for the new
// one with the rest of the store: each filter then selects over the new
// items, not over texts of the old ones.
// The rows of the filters used last are built with a list stored in the
// background, so the lists on show need no sweep of the items once it is in
// place; they are what a fresh evaluation gives, and they hold until the
// items change.
TEST_F(BackgroundStore, RowsOfTheFiltersUsedBeforeAreBuiltWithTheList) {
    const auto comparison = [](const char* key, const char* constant) {
        return Predicate(ComparisonPredicate{key, PredicateOperatorType::contains, constant});
    };
    const Predicate byFile = comparison("filename", "a.ts");
    const Predicate byName = comparison("symbolName", "E");
    const Predicate orBoth(CompoundPredicate{CompoundPredicateType::orPredicate,
                                             {comparison("symbolName", "help"), comparison("containerName", "widget")}});
    const Predicate unused = comparison("symbolName", "r");
    ModelData model;
    model.setProjectID(projectID);
    model.setWorkspaceSymbols(loadedItems());
    for (const Predicate* used : {&byFile, &byName, &orBoth})
        model.rowsMatchingPredicate(*used, false);
    model.rowsMatchingPredicate(byName, true);
    storeInBackground(model, loadedItems());

    ModelData atOnce;
    List sorted = loadedItems();
    sort(sorted);
    atOnce.setWorkspaceSymbols(sorted);
    for (const bool isCaseSensitive : {false, true}) {
        for (const Predicate* predicate : {&byFile, &byName, &orBoth, &unused}) {
            SCOPED_TRACE(std::to_string(predicate - &byFile) + (isCaseSensitive ? " with case" : ""));
            const bool used = predicate != &unused && (!isCaseSensitive || predicate == &byName);
            EXPECT_EQ(model.hasRowsAtHand(*predicate, isCaseSensitive), used);
            EXPECT_EQ(model.rowsMatchingPredicate(*predicate, isCaseSensitive),
                      atOnce.rowsMatchingPredicate(*predicate, isCaseSensitive));
        }
    }

    // A removed flag selects nothing else; a file indexed again may.
    model.markSymbolsRemoved(pathB);
    EXPECT_TRUE(model.hasRowsAtHand(byFile, false));
    SourceKitLSPSymbolUpsert::upsert(model, symbolsOfA(true), urlA, projectID);
    EXPECT_FALSE(model.hasRowsAtHand(byFile, false));
    EXPECT_EQ(names(model.symbolsMatchingPredicate(byFile, false)),
              (std::vector<std::string>{"render", "Widget", "paint"}));
}

TEST_F(BackgroundStore, FiltersUsedBeforeSelectOverTheNewItems) {
    const auto list = [](const std::string& folder, const std::string& container) {
        return List{item("Widget", SymbolKind::Class, "file:///p/" + folder + "/a.ts", container),
                    item("view", SymbolKind::Method, "file:///p/" + folder + "/b.ts", "Box"),
                    item("helper", SymbolKind::Function, "file:///p/src/A.ts")};
    };
    struct Case {
        const char* key;
        const char* constant;
        std::vector<std::string> before, after;
    };
    const Case cases[] = {
        {"filename", "src/a", {"helper"}, {"helper", "Widget"}},
        {"containerName", "box", {"view"}, {"view", "Widget"}},
        {"symbolName", "W", {"view", "Widget"}, {"view", "Widget"}},
    };
    const auto filter = [](const Case& c) {
        return Predicate(ComparisonPredicate{c.key, PredicateOperatorType::contains, c.constant});
    };
    ModelData model;
    storeInBackground(model, list("lib", "Frame"));
    for (const Case& c : cases)
        EXPECT_EQ(names(model.symbolsMatchingPredicate(filter(c), false)), c.before) << c.key;
    storeInBackground(model, list("src", "Boxes"));
    for (const Case& c : cases)
        EXPECT_EQ(names(model.symbolsMatchingPredicate(filter(c), false)), c.after) << c.key;
}
