/*
 * Tests for merging one file's newly listed document symbols into the model's workspace symbol
 * list, and for reloading call lists that were already loaded. A fixture builder makes nested
 * `DocumentSymbol` trees, and `load` flattens them into a `ModelData` as a full load would. Each
 * test then calls `Upsert::upsert` with the file's new tree and checks four things: which old item
 * objects are revived in place, which are appended as new, which stay in the list marked removed,
 * and which signals the model sends. The `ReloadReferences` fixture seeds five items and a
 * recording client. The test can then see the `prepareCallHierarchy` requests sent by
 * `reloadReferences` and answer them by hand.
 */
#include "project/SourceKitLSPSymbolUpsert.h"

#include "lsp/SymbolInformation.h"
#include "project/ModelData.h"
#include "project/support/Items.h"
#include "project/support/RecordingClient.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace lorvane;
using nlohmann::json;
using lorvane::test::item;
using lorvane::test::names;
namespace Upsert = SourceKitLSPSymbolUpsert;

namespace {

using List = ModelData::SymbolList;
using Symbols = std::vector<std::shared_ptr<DocumentSymbol>>;

// Every loaded item is stamped with this project, which is also the project later passed to
// `upsert`.
const std::string kProject = "file:///p/";
const std::string kFile = "file:///p/Shapes.swift";
const std::string kOtherFile = "file:///p/Other.swift";

std::shared_ptr<DocumentSymbol> symbol(std::string name, SymbolKind kind, int line, Symbols children = {}) {
    auto out = std::make_shared<DocumentSymbol>();
    out->name = std::move(name);
    out->kind = kind;
    out->range = LSPRange{{std::uint64_t(line), 0}, {std::uint64_t(line) + 1, 1}};
    out->selectionRange = LSPRange{{std::uint64_t(line), 4}, {std::uint64_t(line), 9}};
    // Children are assigned only when given, so a leaf keeps its default, unset children.
    if (!children.empty())
        out->children = std::move(children);
    return out;
}

// The model after a full load of the given files' symbols.
void load(ModelData& model, const std::vector<std::pair<std::string, Symbols>>& files) {
    // Items of all files go into one list, in the order the files are given. That order decides
    // their rows in the model.
    List items;
    for (const auto& [url, symbols] : files)
        for (auto& flattened : flattenDocumentSymbols(symbols, url)) {
            // The project is set after flattening, so every item carries `kProject` as `upsert`
            // would give it.
            flattened->projectID = kProject;
            items.push_back(std::move(flattened));
        }
    model.setWorkspaceSymbols(std::move(items));
}

// Returns the first item with that name and file, removed or not. A test can therefore check that
// a removed item is still the same object in the list.
std::shared_ptr<SymbolInformation> find(const ModelData& model, const std::string& name,
                                        const std::string& uri = kFile) {
    for (const auto& symbol : model.workspaceSymbols())
        if (symbol->name == name && symbol->location.uri == uri)
            return symbol;
    return nullptr;
}

// Collects the names of items marked removed, in model order.
std::vector<std::string> removedNames(const ModelData& model) {
    std::vector<std::string> out;
    for (const auto& symbol : model.workspaceSymbols())
        if (symbol->removed)
            out.push_back(symbol->name);
    return out;
}

// The file as first loaded: a struct with a method and an initialiser, and
// a free function.
Symbols shapes(int shift = 0) {
    // `shift` moves every line by the same amount. `shapes(5)` puts `Shape` at 5, `area` at 6,
    // `init(side:)` at 8 and `helper` at 15.
    return {symbol("Shape", SymbolKind::Struct, 0 + shift,
                   {symbol("area", SymbolKind::Method, 1 + shift), symbol("init(side:)", SymbolKind::Method, 3 + shift)}),
            symbol("helper", SymbolKind::Function, 10 + shift)};
}

}  // namespace

TEST(SymbolUpsert, ReindexingAnUnchangedFileRevivesEveryItemInPlaceWithItsNewLocation) {
    ModelData model;
    load(model, {{kFile, shapes()}, {kOtherFile, {symbol("helper", SymbolKind::Function, 0)}}});
    // The list is copied to compare pointers and order after the merge.
    const List before = model.workspaceSymbols();
    const auto area = find(model, "area");
    const auto otherHelper = find(model, "helper", kOtherFile);
    // The old location is copied so the check after the merge does not read through the same
    // object.
    const auto otherLocation = otherHelper->location;
    // The empty, loaded callers list checks that a revived item's call lists survive the merge.
    area->incomingCallingSymbols = LazilyLoadedSymbolReferences::empty();
    QSignalSpy changed(&model, &ModelData::changed);

    // The same tree five lines lower: every item should match an old one by name.
    const auto result = Upsert::upsert(model, shapes(5), kFile, kProject);

    EXPECT_TRUE(result.added.empty());
    // Revived items come in the flattened tree order, a parent before its children.
    EXPECT_EQ(names(result.revived), (std::vector<std::string>{"Shape", "area", "init(side:)", "helper"}));
    // The same objects, in the same places, with the new locations.
    EXPECT_EQ(model.workspaceSymbols(), before);
    for (const auto& revived : result.revived)
        EXPECT_NE(std::find(before.begin(), before.end(), revived), before.end()) << revived->name;
    EXPECT_EQ(area->location.range.start.line, 6u);
    EXPECT_EQ(area->location.selectionRange, (LSPRange{{6, 4}, {6, 9}}));
    EXPECT_EQ(area->containerName, "Shape");
    EXPECT_EQ(area->incomingCallingSymbols.state(), LazilyLoadedSymbolReferences::State::Empty);
    EXPECT_TRUE(removedNames(model).empty());
    // Another file's item of the same name is not the file's.
    EXPECT_EQ(otherHelper->location, otherLocation);
    EXPECT_GE(changed.count(), 1);
}

TEST(SymbolUpsert, AReindexedFileIsAnnouncedAsOneBatch) {
    ModelData model;
    // The other file is loaded first, so its one item holds row 0 and this file's four items hold
    // rows 1 to 4.
    load(model, {{kOtherFile, {symbol("helper", SymbolKind::Function, 0)}}, {kFile, shapes()}});
    std::vector<std::string> signals;
    std::vector<std::uint32_t> changedRows;
    QObject::connect(&model, &ModelData::symbolsReset, [&] { signals.push_back("reset"); });
    QObject::connect(&model, &ModelData::symbolsChanged, [&](const std::vector<std::uint32_t>& rows) {
        signals.push_back("changed rows");
        changedRows = rows;
    });
    QObject::connect(&model, &ModelData::symbolsAppended, [&](qsizetype first, qsizetype count) {
        signals.push_back("appended " + std::to_string(first) + "+" + std::to_string(count));
    });
    QObject::connect(&model, &ModelData::changed, [&] { signals.push_back("changed"); });

    // Two new methods and a new function besides the file's four items.
    const auto result = Upsert::upsert(
        model,
        {symbol("Shape", SymbolKind::Struct, 0,
                {symbol("area", SymbolKind::Method, 1), symbol("init(side:)", SymbolKind::Method, 3),
                 symbol("scale", SymbolKind::Method, 5), symbol("rotate", SymbolKind::Method, 7)}),
         symbol("helper", SymbolKind::Function, 10), symbol("render", SymbolKind::Function, 12)},
        kFile, kProject);

    ASSERT_EQ(names(result.added), (std::vector<std::string>{"scale", "rotate", "render"}));
    // No reset is sent. The changed rows come first, then one append of the three new items at row
    // 5 (after the five existing rows), then the general change signal.
    EXPECT_EQ(signals, (std::vector<std::string>{"changed rows", "appended 5+3", "changed"}));
    // The file's rows, not the other file's.
    EXPECT_EQ(changedRows, (std::vector<std::uint32_t>{1, 2, 3, 4}));
    // The added items are found by their identifier texts.
    for (const auto& added : result.added)
        EXPECT_EQ(model.workspaceSymbols().at(*model.rowOfID(added->id())), added);
}

TEST(SymbolUpsert, ARenamedMethodLeavesTheOldItemRemovedAndAddsTheNewOne) {
    ModelData model;
    load(model, {{kFile, shapes()}});
    const auto area = find(model, "area");
    const auto shape = find(model, "Shape");

    const auto result = Upsert::upsert(
        model,
        {symbol("Shape", SymbolKind::Struct, 0,
                {symbol("perimeter", SymbolKind::Method, 1), symbol("init(side:)", SymbolKind::Method, 3)}),
         symbol("helper", SymbolKind::Function, 10)},
        kFile, kProject);

    // The renamed method has no old item of its name, so it is added; the others keep their
    // objects.
    EXPECT_EQ(names(result.added), std::vector<std::string>{"perimeter"});
    EXPECT_EQ(names(result.revived), (std::vector<std::string>{"Shape", "init(side:)", "helper"}));
    // The old `area` is not deleted but marked removed, and `find` still returns the same object.
    EXPECT_EQ(removedNames(model), std::vector<std::string>{"area"});
    EXPECT_EQ(find(model, "area"), area);
    EXPECT_EQ(find(model, "Shape"), shape);
    const auto perimeter = find(model, "perimeter");
    ASSERT_TRUE(perimeter);
    // The new item receives the project and its container's name.
    EXPECT_EQ(perimeter->projectID, kProject);
    EXPECT_EQ(perimeter->containerName, "Shape");
    // The new item also reaches the lookup by id and the per-kind list.
    EXPECT_EQ(model.symbolWithID(perimeter->id()), perimeter);
    const auto& methods = model.workspaceSymbolsByKind().at(SymbolKind::Method);
    EXPECT_NE(std::find(methods.begin(), methods.end(), perimeter), methods.end());
}

TEST(SymbolUpsert, AFileEmptiedAndFilledAgainKeepsItsItems) {
    ModelData model;
    load(model, {{kFile, shapes()}});
    const List before = model.workspaceSymbols();

    // An empty symbol tree marks every item of the file removed and neither adds nor revives
    // anything.
    auto result = Upsert::upsert(model, {}, kFile, kProject);
    EXPECT_TRUE(result.added.empty());
    EXPECT_TRUE(result.revived.empty());
    EXPECT_EQ(removedNames(model), (std::vector<std::string>{"Shape", "area", "init(side:)", "helper"}));

    // Refilling the file revives the same four objects. It clears their removed marks and appends
    // nothing.
    result = Upsert::upsert(model, shapes(), kFile, kProject);
    EXPECT_TRUE(result.added.empty());
    EXPECT_EQ(model.workspaceSymbols(), before);
    EXPECT_TRUE(removedNames(model).empty());
}

// Overloads, and declarations that share a name (an interface and a const),
// take the old items of their qualified name one each, in order: each keeps
// its own place and kind, and only what the server no longer lists is
// removed.
TEST(SymbolUpsert, NewItemsOfOneQualifiedNameTakeTheOldItemsOfThatNameOneEach) {
    using enum SymbolKind;
    // One old tree and one new tree per case, and the expected outcome of merging the second over
    // the first.
    struct Case {
        const char* what;
        Symbols before;
        Symbols after;
        // "name kind line" of each live item of the file, in model order.
        std::vector<std::string> live;
        std::vector<std::string> added;
        std::size_t revived;
        std::size_t removed;
    };
    // The middle number in each `live` entry is the kind's enum value: 12 for `Function`, 11 for
    // `Interface`, 14 for `Constant`.
    const std::vector<Case> cases{
        {"three overloads and the implementation, moved down a line",
         {symbol("over", Function, 0), symbol("over", Function, 1), symbol("over", Function, 2),
          symbol("over", Function, 3)},
         {symbol("over", Function, 1), symbol("over", Function, 2), symbol("over", Function, 3),
          symbol("over", Function, 4)},
         {"over 12 1", "over 12 2", "over 12 3", "over 12 4"},
         {},
         4,
         0},
        {"an interface and a const of one name",
         {symbol("Thing", Interface, 5), symbol("Thing", Constant, 9)},
         {symbol("Thing", Interface, 6), symbol("Thing", Constant, 10)},
         {"Thing 11 6", "Thing 14 10"},
         {},
         2,
         0},
        {"an overload added",
         {symbol("over", Function, 0), symbol("over", Function, 1)},
         {symbol("over", Function, 0), symbol("over", Function, 1), symbol("over", Function, 2)},
         {"over 12 0", "over 12 1", "over 12 2"},
         {"over"},
         2,
         0},
        {"an overload dropped",
         {symbol("over", Function, 0), symbol("over", Function, 1), symbol("over", Function, 2)},
         {symbol("over", Function, 0), symbol("over", Function, 1)},
         {"over 12 0", "over 12 1"},
         {},
         2,
         1},
    };
    // Each case starts from a fresh model, so the cases cannot affect one another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModelData model;
        load(model, {{kFile, c.before}});
        const List before = model.workspaceSymbols();

        // In "an overload dropped", three old items meet two new ones. The first two are revived
        // in order and the third is marked removed.
        const auto result = Upsert::upsert(model, c.after, kFile, kProject);

        std::vector<std::string> live;
        std::size_t removed = 0;
        // Removed items are only counted. Live ones are written out as name, kind number and start
        // line, in model order.
        for (const auto& item : model.workspaceSymbols()) {
            if (item->removed)
                ++removed;
            else
                live.push_back(item->name + " " + std::to_string(int(item->kind)) + " " +
                               std::to_string(item->location.range.start.line));
        }
        EXPECT_EQ(live, c.live);
        EXPECT_EQ(removed, c.removed);
        EXPECT_EQ(names(result.added), c.added);
        // When overloads are added, the surplus new items go to `added`. Only as many old items as
        // remain are revived.
        EXPECT_EQ(result.revived.size(), c.revived);
        // Each old item is revived once at most, and the revived ones are the
        // first old items, in order.
        for (std::size_t i = 0; i < result.revived.size(); ++i)
            EXPECT_EQ(result.revived[i], before.at(i)) << i;
    }
}

// A second declaration of a qualified name whose old items are all taken is
// a new item: it does not take a same-named type from elsewhere in the file,
// even one with the same members.
TEST(SymbolUpsert, ANewItemOfATakenQualifiedNameIsNewEvenWhenAMovedOneWouldMatch) {
    using enum SymbolKind;
    ModelData model;
    // The flattened order is `N`, `N.x`, `Outer`, `Outer.N`, `N.x`, so index 3 is the nested `N`.
    // Qualified names join only the direct container, so both properties are `N.x`.
    load(model, {{kFile,
                  {symbol("N", Class, 0, {symbol("x", Property, 1)}),
                   symbol("Outer", Class, 3, {symbol("N", Class, 4, {symbol("x", Property, 5)})})}}});
    const List before = model.workspaceSymbols();
    ASSERT_EQ(before.size(), 5u);
    const auto nestedN = before[3];
    ASSERT_EQ(nestedN->qualifiedName(), "Outer.N");

    // The first top-level `N` takes the old top-level item. The second `N` now also sits at the
    // top level, and its old items are already taken.
    const auto result = Upsert::upsert(model,
                                       {symbol("N", Class, 0, {symbol("x", Property, 1)}),
                                        symbol("N", Class, 3, {symbol("x", Property, 4)}),
                                        symbol("Outer", Class, 6)},
                                       kFile, kProject);

    // Only the second `N` is new, even though the nested `Outer.N` has the same members.
    EXPECT_EQ(names(result.added), std::vector<std::string>{"N"});
    ASSERT_EQ(result.added.size(), 1u);
    EXPECT_EQ(result.added[0]->location.range.start.line, 3);
    EXPECT_TRUE(nestedN->removed);
    EXPECT_EQ(nestedN->location.range.start.line, 4);
    // `N`, both `N.x` properties and `Outer` are revived: four items.
    EXPECT_EQ(result.revived.size(), 4u);
}

// A struct Inner moved from Outer into Other keeps its item when at least half
// of its old member names are still its members.
TEST(SymbolUpsert, AMovedTypeIsTheSameItemWhenHalfItsMembersRemain) {
    // One case per edge of the rule that a type moved to another container keeps its item.
    struct Case {
        const char* what;
        std::vector<std::string> oldMembers;
        std::vector<std::string> newMembers;
        SymbolKind newKind;
        bool kept;
    };
    const std::vector<Case> cases{
        {"all members remain", {"a", "b"}, {"a", "b"}, SymbolKind::Struct, true},
        {"one of two names is exactly half", {"a", "b", "b"}, {"a", "z"}, SymbolKind::Struct, true},
        {"one of three is too few", {"a", "b", "c"}, {"a", "z"}, SymbolKind::Struct, false},
        {"no members now", {"a", "b"}, {}, SymbolKind::Struct, false},
        {"no members before", {}, {"a"}, SymbolKind::Struct, false},
        {"another kind", {"a", "b"}, {"a", "b"}, SymbolKind::Class, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Turns names into property symbols on consecutive lines from 2. Duplicate names become
        // separate symbols.
        const auto members = [](const std::vector<std::string>& names) {
            Symbols out;
            int line = 2;
            for (const auto& name : names)
                out.push_back(symbol(name, SymbolKind::Property, line++));
            return out;
        };
        ModelData model;
        load(model, {{kFile, {symbol("Outer", SymbolKind::Struct, 0,
                                     {symbol("Inner", SymbolKind::Struct, 1, members(c.oldMembers))})}}});
        const auto oldInner = find(model, "Inner");
        // Filters keep the texts they compared: the merge must renew them.
        const auto inOther = [&] {
            const Predicate comparison =
                ComparisonPredicate{"containerName", PredicateOperatorType::equalTo, json("other"), 0};
            return names(model.symbolsMatchingPredicate(comparison, false));
        };
        EXPECT_TRUE(inOther().empty());

        const auto result = Upsert::upsert(
            model, {symbol("Other", SymbolKind::Struct, 20, {symbol("Inner", c.newKind, 21, members(c.newMembers))})},
            kFile, kProject);

        // A kept type leaves one `Inner` item. A new one is added beside the removed old one,
        // making two.
        const auto innerItems = std::count_if(model.workspaceSymbols().begin(), model.workspaceSymbols().end(),
                                              [](const auto& s) { return s->name == "Inner"; });
        if (c.kept) {
            EXPECT_FALSE(oldInner->removed);
            EXPECT_EQ(oldInner->containerName, "Other");
            EXPECT_EQ(oldInner->location.range.start.line, 21u);
            EXPECT_NE(std::find(result.revived.begin(), result.revived.end(), oldInner), result.revived.end());
            EXPECT_EQ(innerItems, 1);
            EXPECT_EQ(inOther(), std::vector<std::string>{"Inner"});
        } else {
            EXPECT_TRUE(oldInner->removed);
            // A removed item keeps its old container and is not updated.
            EXPECT_EQ(oldInner->containerName, "Outer");
            EXPECT_EQ(innerItems, 2);
            const auto added = names(result.added);
            EXPECT_NE(std::find(added.begin(), added.end(), "Inner"), added.end());
        }
    }
}

// An old item is taken once: a second type of the same name moved elsewhere
// is a new item, and so are its members, whose old items the first type's
// members took.
TEST(SymbolUpsert, ATypeCopiedIntoTwoContainersTakesTheOldItemOnce) {
    // Builds an `Inner` struct with properties `a` and `b` on the next two lines.
    const auto inner = [](int line) {
        return symbol("Inner", SymbolKind::Struct, line,
                      {symbol("a", SymbolKind::Property, line + 1), symbol("b", SymbolKind::Property, line + 2)});
    };
    ModelData model;
    load(model, {{kFile, {inner(0)}}});
    const auto oldInner = find(model, "Inner");

    // The same `Inner` now appears in two containers. Only the first can take the old item, and
    // with it the old `a` and `b`.
    const auto result = Upsert::upsert(
        model, {symbol("A", SymbolKind::Struct, 10, {inner(11)}), symbol("B", SymbolKind::Struct, 20, {inner(21)})},
        kFile, kProject);

    EXPECT_EQ(oldInner->containerName, "A");
    EXPECT_EQ(oldInner->location.range.start.line, 11u);
    EXPECT_FALSE(oldInner->removed);
    std::vector<std::string> added;
    for (const auto& item : result.added)
        added.push_back(item->qualifiedName());
    // Top-level items have a qualified name that starts with a dot and has an empty container. The
    // second `Inner` and its members find their old items taken, so they are new.
    EXPECT_EQ(added, (std::vector<std::string>{".A", ".B", "B.Inner", "Inner.a", "Inner.b"}));
}

// Initialiser methods of a type that is still there stay visible though the
// server no longer lists them.
TEST(SymbolUpsert, InitialisersOfARemainingStructOrClassStayVisibleWhereTheyWere) {
    // Each case gives the kind the type has after the merge, or none if it is gone, and the names
    // expected to stay visible.
    struct Case {
        const char* what;
        std::optional<SymbolKind> typeNow;  // none: the type is gone
        std::vector<std::string> visible;
    };
    const std::vector<Case> cases{
        {"struct remains", SymbolKind::Struct, {"Point", "init(x:y:)", "init(z:)"}},
        {"now a class", SymbolKind::Class, {"Point", "init(x:y:)", "init(z:)"}},
        {"now an enum", SymbolKind::Enum, {"Point"}},
        {"type gone", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModelData model;
        const std::string uri = kFile;
        // The struct has four `init` items: a Method and a Null kind inside `Point`, a Constructor
        // inside `Point`, and a Method without a container.
        List items{item("Point", SymbolKind::Struct, uri, std::nullopt, 0),
                   item("init(x:y:)", SymbolKind::Method, uri, "Point", 1),
                   item("init(z:)", SymbolKind::Null, uri, "Point", 2),
                   item("init(q:)", SymbolKind::Constructor, uri, "Point", 3),
                   item("init(w:)", SymbolKind::Method, uri, std::nullopt, 4)};
        model.setWorkspaceSymbols(items);
        Symbols now;
        if (c.typeNow)
            now.push_back(symbol("Point", *c.typeNow, 30));

        // The new tree holds at most the type and never the initialisers.
        const auto result = Upsert::upsert(model, now, kFile, kProject);

        std::vector<std::string> visible;
        for (const auto& symbol : model.workspaceSymbols())
            if (!symbol->removed)
                visible.push_back(symbol->name);
        // With a struct or class still there, the Method and Null-kind initialisers stay visible.
        // The Constructor and the one without a container are removed. An enum or no type keeps
        // none of them.
        EXPECT_EQ(visible, c.visible);
        // The kept initialisers are not moved: their line stays 1 while `Point` is now at 30.
        EXPECT_EQ(items[1]->location.range.start.line, 1u);  // not moved
        // Kept initialisers are not in `revived`, because no new symbol matched them.
        for (const auto& revived : result.revived)
            EXPECT_FALSE(revived->name.starts_with("init(")) << revived->name;
    }
}

class ReloadReferences : public ::testing::Test {
protected:
    void SetUp() override { model.setWorkspaceSymbols({target, callerA, callerB, callee, quiet}); }

    // Lists the names of the items each `prepareCallHierarchy` request asked about, in the order
    // sent.
    std::vector<std::string> preparedNames() const {
        std::vector<std::string> out;
        for (const auto& message : client->sent)
            if (message.value("method", "") == "textDocument/prepareCallHierarchy")
                out.push_back(nameAtLine(message["params"]["position"]["line"].get<int>()));
        return out;
    }
    // Returns the first item starting at that line, or "?" for a line that no item starts on.
    std::string nameAtLine(int line) const {
        for (const auto& symbol : model.workspaceSymbols())
            if (int(symbol->location.range.start.line) == line)
                return symbol->name;
        return "?";
    }

    std::shared_ptr<SymbolInformation> target = item("target", SymbolKind::Function, kFile, std::nullopt, 0);
    std::shared_ptr<SymbolInformation> callerA = item("callerA", SymbolKind::Function, kFile, std::nullopt, 10);
    std::shared_ptr<SymbolInformation> callerB = item("callerB", SymbolKind::Function, kFile, std::nullopt, 20);
    std::shared_ptr<SymbolInformation> callee = item("callee", SymbolKind::Function, kFile, std::nullopt, 30);
    std::shared_ptr<SymbolInformation> quiet = item("quiet", SymbolKind::Function, kFile, std::nullopt, 40);
    ModelData model;
    // The recording client keeps each sent message and lets the test answer requests by id.
    std::shared_ptr<test::RecordingClient> client = std::make_shared<test::RecordingClient>();
};

TEST_F(ReloadReferences, LoadedListsAndTheItemsInThemLoadAgainThroughFreshLoaders) {
    // target's callers include itself (recursion) and are listed once each.
    target->incomingCallingSymbols = LazilyLoadedSymbolReferences::some({callerA, target, callerB, callerA});
    target->outgoingCallingSymbols = LazilyLoadedSymbolReferences::some({callee});
    callerA->incomingCallingSymbols = LazilyLoadedSymbolReferences::empty();
    QSignalSpy changed(&model, &ModelData::changed);
    QSignalSpy referencesChanged(&model, &ModelData::symbolReferencesChanged);

    // `quiet` has no loaded lists and asks nothing. Passing `target` twice gives no second set of
    // requests.
    Upsert::reloadReferences({target, quiet, target}, model, client);

    // Five requests: `target`, then its distinct listed callers `callerA` and `callerB`, then
    // `target` again, then its callee. `target` itself is not asked twice for the callers list.
    EXPECT_EQ(preparedNames(), (std::vector<std::string>{"target", "callerA", "callerB", "target", "callee"}));
    // The revived item's lists wait for their loads; the listed items' do not.
    EXPECT_FALSE(target->incomingCallingSymbols.isLoaded());
    EXPECT_FALSE(target->outgoingCallingSymbols.isLoaded());
    // Items only listed in a reloaded list keep their own lists: `callerA`'s stays loaded and
    // empty.
    EXPECT_EQ(callerA->incomingCallingSymbols.state(), LazilyLoadedSymbolReferences::State::Empty);
    EXPECT_FALSE(quiet->incomingCallingSymbols.isLoaded());

    // The first incoming load (target's) finds callerB as its caller; the
    // others find nothing to ask about.
    std::vector<std::uint64_t> prepareIDs;
    // Collects every request id in the order sent, so the first is `target`'s callers prepare.
    for (const auto& message : client->sent)
        prepareIDs.push_back(message["id"].get<std::uint64_t>());
    const json prepared = json::array({{{"name", "target"},
                                        {"kind", 12},
                                        {"uri", kFile},
                                        {"range", {{"start", {{"line", 0}, {"character", 0}}},
                                                   {"end", {{"line", 0}, {"character", 10}}}}},
                                        {"selectionRange", {{"start", {{"line", 0}, {"character", 0}}},
                                                            {"end", {{"line", 0}, {"character", 6}}}}}}});
    // Answering the first prepare lets the model send the follow-up incoming-calls request, which
    // is read after the events are processed.
    client->answer(prepareIDs[0], prepared);
    test::drainEvents();
    const json callsRequest = client->lastRequest();
    ASSERT_EQ(callsRequest["method"], "callHierarchy/incomingCalls");
    json from = prepared[0];
    from["name"] = "callerB";
    for (const char* range : {"range", "selectionRange"}) {
        from[range]["start"]["line"] = 20;
        from[range]["end"]["line"] = 20;
    }
    client->answer(callsRequest["id"].get<std::uint64_t>(),
                   json::array({{{"from", from}, {"fromRanges", json::array()}}}));
    // Every other prepare gets an empty answer, so those loads finish with nothing to ask next.
    for (std::size_t index = 1; index < prepareIDs.size(); ++index)
        client->answer(prepareIDs[index], json::array());
    test::drainEvents();

    // The reload replaces the old list with what the server returned: `callerB` alone.
    EXPECT_EQ(target->incomingCallingSymbols, LazilyLoadedSymbolReferences::some({callerB}));
    EXPECT_EQ(target->outgoingCallingSymbols.state(), LazilyLoadedSymbolReferences::State::Empty);
    EXPECT_EQ(callerB->incomingCallingSymbols.state(), LazilyLoadedSymbolReferences::State::Empty);
    EXPECT_EQ(callee->outgoingCallingSymbols.state(), LazilyLoadedSymbolReferences::State::Empty);
    // `callee` was only listed in an outgoing list. Its incoming list was never loaded, and the
    // reload does not load it.
    EXPECT_FALSE(callee->incomingCallingSymbols.isLoaded());
    // Each list set through the model's item signal, without the list-wide one.
    EXPECT_EQ(changed.count(), 0);
    // Two item signals for `target`'s lists and five for the other loads, while the list-wide
    // change signal stays silent.
    EXPECT_EQ(referencesChanged.count(), 2 + 5);
}

TEST_F(ReloadReferences, NothingLoadedNothingAsked) {
    // With no list loaded on either item, no request is sent at all.
    Upsert::reloadReferences({target, quiet}, model, client);
    EXPECT_TRUE(client->sent.empty());
}

TEST_F(ReloadReferences, AFailedReloadLeavesTheListNotLoaded) {
    test::LogCapture log;
    target->incomingCallingSymbols = LazilyLoadedSymbolReferences::empty();
    Upsert::reloadReferences({target}, model, client);
    // -32603 is the JSON-RPC internal error code. The reload fails, and the list is left not
    // loaded instead of empty.
    client->answerWithError(client->lastRequestID(), -32603, "no");
    test::drainEvents();
    EXPECT_FALSE(target->incomingCallingSymbols.isLoaded());
    EXPECT_TRUE(log.containsPart("Could not load the callers of target")) << log.dump();
}
