/*
 * Checks how SymbolInformation items are built, named, identified, compared and turned to and from
 * JSON, and how LazilyLoadedSymbolReferences holds the items it lists. flattenDocumentSymbols
 * turns a DocumentSymbol tree into a flat list of items linked to their parents;
 * fromCallHierarchyItem builds one from a call hierarchy answer and works out its Provenance. The
 * item identifier feeds both equality and hashing, so changes to what goes into it show up here.
 * The last tests let shared pointers go and watch weak pointers, showing which references keep an
 * item alive.
 */
#include "lsp/SymbolInformation.h"
#include "platform/FileUrl.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

using namespace lorvane;
using Provenance = SymbolInformation::Provenance;

namespace {

nlohmann::json J(const std::string& text) { return nlohmann::json::parse(text); }

// Every symbol spans from column 0 of its line to column 0 of the next, with a selection at
// columns 4 to 7 of its own line. Children are stored only when there are any, so leaves keep no
// children list at all.
std::shared_ptr<DocumentSymbol> symbol(std::string name, SymbolKind kind, std::uint64_t line,
                                       std::vector<std::shared_ptr<DocumentSymbol>> children = {}) {
    auto s = std::make_shared<DocumentSymbol>();
    s->name = std::move(name);
    s->kind = kind;
    s->range = {{line, 0}, {line + 1, 0}};
    s->selectionRange = {{line, 4}, {line, 7}};
    if (!children.empty())
        s->children = std::move(children);
    return s;
}

std::vector<std::string> qualifiedNames(const std::vector<std::shared_ptr<SymbolInformation>>& items) {
    std::vector<std::string> names;
    for (const auto& item : items)
        names.push_back(item->qualifiedName());
    return names;
}

// A Method of this project at a fixed location with no project ID, so its identifier carries an
// empty declaration.
std::shared_ptr<SymbolInformation> item(std::string name, std::optional<std::string> container = std::nullopt,
                                        std::shared_ptr<SymbolInformation> parent = nullptr) {
    return std::make_shared<SymbolInformation>(std::nullopt, Provenance::thisProject(), std::move(name),
                                               SymbolKind::Method, std::nullopt,
                                               Location{"file:///p/a.swift", {{1, 0}, {2, 0}}, std::nullopt},
                                               std::move(container), false, std::move(parent));
}

}  // namespace

// The walk is pre-order and descends into structs, namespaces, classes, enums, interfaces and
// modules, but not into methods: run's helper is never listed. Each child's qualified name uses
// its direct parent's name, so "a" inside Outer.Inner is "Inner.a", and a top-level symbol gets a
// bare leading dot.
TEST(FlattenDocumentSymbols, PreOrderThroughContainerKindsOnly) {
    const std::vector<std::shared_ptr<DocumentSymbol>> tree = {
        symbol("Foo", SymbolKind::Struct, 0, {symbol("bar", SymbolKind::Method, 1), symbol("baz", SymbolKind::Method, 3)}),
        symbol("run", SymbolKind::Method, 10, {symbol("helper", SymbolKind::Function, 11)}),
        symbol("NS", SymbolKind::Namespace, 20, {symbol("inside", SymbolKind::Class, 21)}),
        symbol("Outer", SymbolKind::Class, 30,
               {symbol("Inner", SymbolKind::Enum, 31, {symbol("a", SymbolKind::EnumMember, 32)}),
                symbol("P", SymbolKind::Interface, 33, {symbol("m", SymbolKind::Method, 34)}),
                symbol("M", SymbolKind::Module, 35, {symbol("f", SymbolKind::Function, 36)})}),
    };
    // The URL is stored in each location as given, percent escape included.
    const std::string url = "file:///p/My%20Project/a.swift";
    const auto items = flattenDocumentSymbols(tree, url);

    EXPECT_EQ(qualifiedNames(items), (std::vector<std::string>{".Foo", "Foo.bar", "Foo.baz", ".run", ".NS", ".Outer",
                                                               "Outer.Inner", "Inner.a", "Outer.P", "P.m", "Outer.M",
                                                               "M.f"}));
    EXPECT_EQ(items[1]->parent, items[0]);
    EXPECT_EQ(items[2]->parent, items[0]);
    // items[6] is Outer.Inner and items[7] its member a, so parents link to the enclosing symbol
    // at any depth, not only to top-level ones.
    EXPECT_EQ(items[7]->parent, items[6]);
    EXPECT_FALSE(items[0]->parent);
    EXPECT_FALSE(items[0]->containerName);
    for (const auto& i : items) {
        EXPECT_EQ(i->location.uri, url);
        EXPECT_TRUE(i->location.selectionRange);
        EXPECT_FALSE(i->deprecated);
        EXPECT_FALSE(i->projectID);
        EXPECT_FALSE(i->removed);
        EXPECT_EQ(i->provenance, Provenance::thisProject());
        // Flattening fills in no call lists; each starts NotYetLoaded.
        EXPECT_EQ(i->incomingCallingSymbols.state(), LazilyLoadedSymbolReferences::State::NotYetLoaded);
    }
    EXPECT_EQ(items[1]->location.range, tree[0]->children->at(0)->range);
    EXPECT_EQ(items[1]->location.selectionRange, tree[0]->children->at(0)->selectionRange);
    EXPECT_TRUE(flattenDocumentSymbols({}, url).empty());
}

// The container name is used whenever it is present, even when empty; otherwise the parent's own
// name, not its qualified name, so a parent in Grand still gives "Parent.bar"; with neither, the
// name gets only a leading dot.
TEST(SymbolInformation, QualifiedName) {
    auto parent = item("Parent", std::string("Grand"));
    struct Case { std::shared_ptr<SymbolInformation> item; const char* qualified; };
    const Case cases[] = {
        {item("bar", std::string("Foo")), "Foo.bar"},
        {item("bar", std::string("")), ".bar"},         // present but empty
        {item("bar"), ".bar"},                          // neither
        {item("bar", std::nullopt, parent), "Parent.bar"},  // the parent's own name
        {item("bar", std::string("C"), parent), "C.bar"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.item->qualifiedName(), c.qualified);
}

// Provenance comes from the detail and URI: "Swift.Array" under a framework path is stdlib, a
// SourcePackages path is a dependency named by its detail or "Unknown" when there is none, and a
// project path stays thisProject, even for a detail differing from "Swift.Array" only in case. The
// first argument becomes projectID in every case.
TEST(SymbolInformation, FromCallHierarchyItem) {
    struct Case { std::optional<std::string> detail; const char* uri; Provenance provenance; };
    const Case cases[] = {
        {"Swift.Array", "file:///X/Foundation.framework/a", Provenance::stdlib()},
        {std::nullopt, "file:///d/SourcePackages/x.swift", Provenance::dependency("Unknown")},
        {"Alamofire", "file:///d/SourcePackages/x.swift", Provenance::dependency("Alamofire")},
        {"Swiftly", "file:///p/a.swift", Provenance::thisProject()},
        {"swift.Array", "file:///p/a.swift", Provenance::thisProject()},
    };
    for (const auto& c : cases) {
        CallHierarchyItem call{"f", SymbolKind::Function, c.detail, c.uri, {{1, 0}, {5, 1}}, {{1, 5}, {1, 6}}, JSON(1)};
        const auto made = SymbolInformation::fromCallHierarchyItem(std::string("file:///p/"), call);
        EXPECT_EQ(made->provenance, c.provenance) << c.uri;
        EXPECT_EQ(made->deprecated, false);
        EXPECT_EQ(made->projectID, "file:///p/");
        EXPECT_EQ(made->location, (Location{c.uri, call.range, call.selectionRange}));
        EXPECT_FALSE(made->containerName);
    }
}

// A provenance is an object with exactly one known key. The contents of stdlib and thisProject are
// ignored, as is an unknown key beside them, while dependency needs a string under "_0". Each
// value decoded must encode to JSON that decodes back equal.
TEST(SymbolInformation, ProvenanceJson) {
    struct Case { const char* json; std::optional<Provenance> provenance; };
    const Case cases[] = {
        {R"({"stdlib":{}})", Provenance::stdlib()},
        {R"({"stdlib":{"ignored":1}})", Provenance::stdlib()},
        {R"({"stdlib":{},"other":true})", Provenance::stdlib()},
        {R"({"thisProject":{}})", Provenance::thisProject()},
        {R"({"dependency":{"_0":"Kit"}})", Provenance::dependency("Kit")},
        {R"({"stdlib":{},"thisProject":{}})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"dependency":{}})", std::nullopt},
        {R"({"dependency":{"_0":3}})", std::nullopt},
        {R"("stdlib")", std::nullopt},
    };
    for (const auto& c : cases) {
        if (!c.provenance) {
            EXPECT_THROW(Provenance::decode(J(c.json)), DecodingError) << c.json;
            continue;
        }
        const Provenance read = Provenance::decode(J(c.json));
        EXPECT_EQ(read, *c.provenance) << c.json;
        EXPECT_EQ(Provenance::decode(read.encode()), read);
    }
    // Two known keys fail with a fixed description and the TypeMismatch kind.
    try {
        Provenance::decode(J(R"({"stdlib":{},"dependency":{"_0":"x"}})"));
        ADD_FAILURE() << "two keys decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.description(), "Invalid number of keys found, expected one.");
        EXPECT_EQ(error.kind(), DecodingError::Kind::TypeMismatch);
    }
}

// The text holds no selectionRange or projectID and decodes without them, and the item encodes
// back to the same JSON, so neither key is written when absent.
TEST(SymbolInformation, ItemJson) {
    const std::string text = R"({"provenance":{"dependency":{"_0":"Kit"}},"name":"f","kind":12,"deprecated":true,
        "location":{"uri":"file:///a","range":{"start":{"line":1,"character":0},"end":{"line":2,"character":0}}},
        "containerName":"C"})";
    const auto read = SymbolInformation::decode(J(text));
    EXPECT_EQ(read->deprecated, true);
    EXPECT_EQ(read->containerName, "C");
    EXPECT_FALSE(read->location.selectionRange);
    EXPECT_FALSE(read->projectID);
    EXPECT_EQ(read->encode(), J(text));

    auto bare = item("g");
    // Encoding leaves out deprecated when false and containerName when absent, and writes the kind
    // as a number: 6 for Method.
    EXPECT_EQ(bare->encode(), J(R"({"provenance":{"thisProject":{}},"name":"g","kind":6,
        "location":{"uri":"file:///p/a.swift","range":{"start":{"line":1,"character":0},"end":{"line":2,"character":0}}}})"));

    // The protocol's own symbol information has no provenance.
    EXPECT_THROW(SymbolInformation::decode(J(R"({"name":"f","kind":12,"location":{"uri":"file:///a",
        "range":{"start":{"line":1,"character":0},"end":{"line":2,"character":0}}}})")), DecodingError);
}

// The identifier reads "kind: qualified name,`declaration`@path", where the path is the URL's path
// with its percent escapes decoded. Without a project the declaration is empty; identifierText
// puts the given text there instead.
TEST(SymbolIdentity, IdentifierWithoutAProjectHasAnEmptyDeclaration) {
    const auto foo = symbol("Foo", SymbolKind::Struct, 0, {symbol("bar", SymbolKind::Method, 1)});
    const auto items = flattenDocumentSymbols({foo}, "file:///p/My%20Project/a.swift");
    EXPECT_EQ(items[1]->id(), "Method: Foo.bar,``@/p/My Project/a.swift");
    EXPECT_EQ(items[1]->identifierText("func bar"), "Method: Foo.bar,`func bar`@/p/My Project/a.swift");
    // A stored text is kept until it is set again.
    items[1]->setID("kept");
    items[1]->name = "baz";
    EXPECT_EQ(items[1]->id(), "kept");
    EXPECT_EQ(items[1]->copy()->id(), "kept");
}

// Two items with the same identifier compare equal even at different ranges; changing the kind
// changes the identifier and so breaks equality.
TEST(SymbolIdentity, EqualityGoesByIdentifier) {
    auto a = item("bar", std::string("Foo"));
    auto b = item("bar", std::string("Foo"));
    b->location.range = {{7, 0}, {9, 0}};  // no part of the identifier without a project
    EXPECT_TRUE(*a == *b);
    b->kind = SymbolKind::Function;
    EXPECT_FALSE(*a == *b);

    auto parent = item("Foo");
    auto original = item("bar", std::nullopt, parent);
    original->incomingCallingSymbols = LazilyLoadedSymbolReferences::some({a});
    // A copy is a new object with the same parent pointer, the same incoming list items and the
    // same hash.
    const auto copy = original->copy();
    EXPECT_NE(copy.get(), original.get());
    EXPECT_TRUE(*copy == *original);
    EXPECT_EQ(copy->parent, parent);
    EXPECT_EQ(copy->incomingCallingSymbols.symbols().at(0), a);
    EXPECT_EQ(copy->hash(), original->hash());
}

// A default list is NotYetLoaded, and empty differs from both NotYetLoaded and some with no items.
// Lists of items compare by item equality in order, so a and aAgain, built alike, match.
TEST(LazilyLoadedSymbolReferences, Equality) {
    using L = LazilyLoadedSymbolReferences;
    const auto a = item("a");
    const auto aAgain = item("a");
    const auto b = item("b");
    EXPECT_EQ(L::notYetLoaded(), L());
    EXPECT_EQ(L::empty(), L::empty());
    EXPECT_NE(L::empty(), L::notYetLoaded());
    EXPECT_NE(L::empty(), L::some({}));
    EXPECT_EQ(L::some({a, b}), L::some({aAgain, b}));
    EXPECT_NE(L::some({a, b}), L::some({b, a}));
    EXPECT_NE(L::some({a}), L::some({a, b}));
}

// A list names its items without keeping them: an item that calls itself,
// and two that call each other, go once nothing else holds them; an item
// that only the list holds stays as long as the list does.
TEST(LazilyLoadedSymbolReferences, NamesItsItemsAndKeepsOnlyItsOwn) {
    using L = LazilyLoadedSymbolReferences;
    auto recursive = item("recursive");
    // An item listed in its own lists does not keep itself alive.
    recursive->incomingCallingSymbols = L::some({recursive});
    recursive->outgoingCallingSymbols = L::some({recursive});
    auto ping = item("ping");
    auto pong = item("pong");
    ping->outgoingCallingSymbols = L::some({pong});
    pong->incomingCallingSymbols = L::some({ping});
    pong->outgoingCallingSymbols = L::some({ping});
    ping->incomingCallingSymbols = L::some({pong});
    EXPECT_EQ(recursive->incomingCallingSymbols.symbols(), L::Items{recursive});
    EXPECT_EQ(ping->outgoingCallingSymbols.symbols(), L::Items{pong});
    const std::weak_ptr<SymbolInformation> recursiveGone = recursive;
    const std::weak_ptr<SymbolInformation> pingGone = ping;
    const std::weak_ptr<SymbolInformation> pongGone = pong;
    recursive.reset();
    EXPECT_TRUE(recursiveGone.expired()) << "an item that calls itself keeps itself";
    ping.reset();
    EXPECT_TRUE(pingGone.expired()) << "an item is kept by the list of the item it calls";
    // What is gone is no longer listed: the list still reads as loaded.
    EXPECT_EQ(pong->incomingCallingSymbols.state(), L::State::Some);
    EXPECT_TRUE(pong->incomingCallingSymbols.symbols().empty());
    // Both of pong's lists are now loaded and empty, so they compare equal to each other but not
    // to a list that names pong.
    EXPECT_EQ(pong->incomingCallingSymbols, pong->outgoingCallingSymbols);
    EXPECT_NE(pong->incomingCallingSymbols, L::some({pong}));
    pong.reset();
    EXPECT_TRUE(pongGone.expired());

    // A callee of the standard library, which no model holds: the list keeps it.
    auto caller = item("caller");
    auto print = item("print");
    // The third argument names the items this list holds itself; here print, which nothing else
    // keeps.
    caller->outgoingCallingSymbols = L::some({caller, print}, 0, {print});
    const std::weak_ptr<SymbolInformation> printGone = print;
    const std::weak_ptr<SymbolInformation> callerGone = caller;
    print.reset();
    // print outlives its last outside pointer because the list holds it.
    ASSERT_FALSE(printGone.expired());
    // Items are still given back in the order first passed, held or not.
    EXPECT_EQ(caller->outgoingCallingSymbols.symbols(), (L::Items{caller, printGone.lock()}));
    // A copy of the item shares its lists.
    auto copy = caller->copy();
    caller.reset();
    EXPECT_TRUE(callerGone.expired());
    // After caller is released, the shared list still lists print but no longer caller, which it
    // only named.
    EXPECT_EQ(copy->outgoingCallingSymbols.symbols(), L::Items{printGone.lock()});
    copy.reset();
    // print goes once the last item sharing the list that holds it is released.
    EXPECT_TRUE(printGone.expired());
}
