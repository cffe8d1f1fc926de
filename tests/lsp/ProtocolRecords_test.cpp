/*
 * Tests for the protocol records: symbol kinds, positions and ranges, locations, document symbols,
 * and call hierarchy items and calls. Each test parses JSON text through J and decodes it, and
 * checks which inputs strict decoding refuses and the coding path that a DecodingError names.
 * Round trips check that encode followed by decode gives back an equal value. Equality and hash
 * are checked side by side, including the fields that both leave out.
 */
#include "lsp/CallHierarchyItem.h"
#include "lsp/DocumentSymbol.h"
#include "lsp/Location.h"
#include "lsp/SymbolKind.h"

#include <gtest/gtest.h>

using namespace lorvane;

namespace {

// J parses the literal into JSON, so a malformed literal throws from the JSON parser rather than
// from the decoder under test.
nlohmann::json J(const std::string& text) { return nlohmann::json::parse(text); }

const std::string R1 = R"({"start":{"line":1,"character":2},"end":{"line":3,"character":4}})";
const std::string R2 = R"({"start":{"line":1,"character":7},"end":{"line":1,"character":10}})";

// The result has kind 6 and a uri whose path holds ".framework". Extra is spliced in just before
// the closing brace, so it must be empty or start with a comma.
std::string item(const std::string& extra) {
    return R"({"name":"run","kind":6,"uri":"file:///p/App.framework/a.swift","range":)" + R1 +
           R"(,"selectionRange":)" + R2 + extra + "}";
}

}  // namespace

// The kinds are listed in order from File (raw value 1) to TypeParameter (raw value 26), so index
// raw - 1 holds raw value raw.
TEST(SymbolKind, RawValuesAndDisplayNames) {
    EXPECT_EQ(allSymbolKinds().size(), 26u);
    EXPECT_EQ(allSymbolKinds().front(), SymbolKind::File);
    EXPECT_EQ(allSymbolKinds().back(), SymbolKind::TypeParameter);
    for (int raw = 1; raw <= 26; ++raw)
        EXPECT_EQ(rawValue(allSymbolKinds()[std::size_t(raw - 1)]), raw);
    EXPECT_EQ(displayName(SymbolKind::TypeParameter), "TypeParameter");
    EXPECT_EQ(displayName(SymbolKind::EnumMember), "EnumMember");
    EXPECT_EQ(displayName(SymbolKind::Struct), "Struct");
    EXPECT_EQ(decodeSymbolKind(J("26"), {}), SymbolKind::TypeParameter);
    // Only JSON integers from 1 to 26 decode. Zero, 27, negative numbers, numeric strings,
    // fractions and booleans all throw.
    for (const char* bad : {"0", "27", "-1", "\"5\"", "5.5", "true"})
        EXPECT_THROW(decodeSymbolKind(J(bad), {}), DecodingError) << bad;
}

// Position decoding ignores unknown keys. It refuses negative, fractional, string, missing or null
// numbers, and anything that is not an object.
TEST(Position, DecodingIsStrict) {
    EXPECT_EQ(LSPRange::decode(J(R1)), (LSPRange{{1, 2}, {3, 4}}));
    EXPECT_EQ(Position::decode(J(R"({"line":0,"character":5,"extra":"ignored"})")), (Position{0, 5}));
    const char* failing[] = {
        R"({"line":-1,"character":0})", R"({"line":1.5,"character":0})", R"({"line":"1","character":0})",
        R"({"line":1})",                R"({"line":1,"character":null})", R"([1,2])",
    };
    for (const char* body : failing)
        EXPECT_THROW(Position::decode(J(body)), DecodingError) << body;
    // A key missing from a nested object throws KeyNotFound with a dotted path from the root, here
    // "end.character".
    try {
        LSPRange::decode(J(R"({"start":{"line":1,"character":2},"end":{"line":3}})"));
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::KeyNotFound);
        EXPECT_EQ(error.codingPath(), "end.character");
    }
    // The hash follows the content: equal ranges hash alike, and swapping the start's line and
    // character changes the hash.
    EXPECT_EQ((LSPRange{{1, 2}, {3, 4}}).hash(), LSPRange::decode(J(R1)).hash());
    EXPECT_NE((LSPRange{{1, 2}, {3, 4}}).hash(), (LSPRange{{2, 1}, {3, 4}}).hash());
}

// The selectionRange is never read by decode nor written by encode. Even so, it takes part in
// equality and hash, so the copy without it differs.
TEST(Location, ReadsAndWritesOnlyUriAndRange) {
    Location location = Location::decode(J(R"({"uri":"file:///a","range":)" + R1 + R"(,"selectionRange":)" + R2 + "}"));
    EXPECT_FALSE(location.selectionRange);
    location.selectionRange = LSPRange::decode(J(R2));
    EXPECT_EQ(location.encode(), J(R"({"uri":"file:///a","range":)" + R1 + "}"));

    Location without = location;
    without.selectionRange.reset();
    EXPECT_NE(location, without);
    EXPECT_NE(location.hash(), without.hash());
}

TEST(Location, RelativePathAndDisplayString) {
    struct Case { const char* uri; const char* directory; const char* relative; };
    // The directory prefix is stripped after percent escapes are decoded. A directory without a
    // trailing slash leaves the path's leading slash, while one with it drops that slash. A uri
    // outside the directory keeps its whole path.
    const Case cases[] = {
        {"file:///work/app/src/a.txt", "/work/app", "/src/a.txt"},
        {"file:///work/My%20App/a.ts", "/work/My App/", "a.ts"},
        {"file:///other/a.txt", "/work/app", "/other/a.txt"},
        {"file:///work/app/100%zz", "/work/app", "/100%zz"},  // malformed escape: left as it is
    };
    for (const auto& c : cases) {
        const Location location{c.uri, {{0, 0}, {0, 1}}, std::nullopt};
        EXPECT_EQ(location.relativePath(c.directory), c.relative) << c.uri;
    }
    // The line and character are shown one-based, so the zero-based {9, 4} is written ":10:5".
    EXPECT_EQ((Location{"file:///work/app/a.swift", {{0, 0}, {2, 0}}, {}}).displayString("/work/app"), "/a.swift:1:1");
    EXPECT_EQ((Location{"file:///work/app/a.swift", {{9, 4}, {12, 0}}, {}}).displayString("/work/app/"), "a.swift:10:5");
}

TEST(DocumentSymbol, DecodesTreesAndComparesByNameAndRange) {
    const auto symbol = DocumentSymbol::decode(J(R"({"name":"Foo","kind":23,"detail":"struct","range":)" + R1 +
                                                 R"(,"selectionRange":)" + R2 +
                                                 R"(,"children":[{"name":"bar","kind":6,"range":)" + R2 +
                                                 R"(,"selectionRange":)" + R2 + "}]}"));
    EXPECT_EQ(symbol->detail, "struct");
    ASSERT_TRUE(symbol->children);
    EXPECT_EQ((*symbol->children)[0]->name, "bar");
    EXPECT_FALSE((*symbol->children)[0]->children);
    // Decoding what encode wrote and encoding it again gives the same JSON, children included.
    EXPECT_EQ(DocumentSymbol::decode(symbol->encode())->encode(), symbol->encode());

    // Equality and hash go by name and range alone, so a differing kind, detail, children or
    // selectionRange leaves the two equal.
    DocumentSymbol other = *symbol;
    other.kind = SymbolKind::Class;
    other.detail.reset();
    other.children.reset();
    other.selectionRange = {};
    EXPECT_EQ(other, *symbol);
    EXPECT_EQ(other.hash(), symbol->hash());
    other.range.end.character = 99;
    EXPECT_NE(other, *symbol);

    // A child that fails fails the whole tree, with the path to it.
    try {
        // The child's kind of 0 is out of range.
        DocumentSymbol::decode(J(R"({"name":"Foo","kind":23,"range":)" + R1 + R"(,"selectionRange":)" + R2 +
                                 R"(,"children":[{"name":"bar","kind":0,"range":)" + R2 + R"(,"selectionRange":)" +
                                 R2 + "}]}"));
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.codingPath(), "children[0].kind");
    }
}

// Data is kept as given, whatever its JSON type. Null data and null detail leave nothing behind,
// and detail is never written. Decoding what was written gives an item equal to the first.
TEST(CallHierarchyItem, KeepsServerDataExactly) {
    struct Case { std::string extra; std::optional<std::string> data; };
    const Case cases[] = {
        {"", std::nullopt},
        {R"(,"data":null,"detail":null)", std::nullopt},
        {R"(,"data":{"usr":"s:3run","line":3,"nested":{"a":[1,2.5,"x"]}})", R"({"usr":"s:3run","line":3,"nested":{"a":[1,2.5,"x"]}})"},
        {R"(,"data":[1,"two",false])", R"([1,"two",false])"},
        {R"(,"data":42)", "42"},
        {R"(,"data":true)", "true"},
        {R"(,"data":"opaque")", R"("opaque")"},
    };
    for (const auto& c : cases) {
        const auto decoded = CallHierarchyItem::decode(J(item(c.extra)));
        const nlohmann::json written = decoded.encode();
        EXPECT_FALSE(written.contains("detail")) << c.extra;
        EXPECT_EQ(written.contains("data"), c.data.has_value()) << c.extra;
        if (c.data) {
            EXPECT_EQ(written["data"], J(*c.data)) << c.extra;
        }
        EXPECT_EQ(CallHierarchyItem::decode(written), decoded);
    }
}

TEST(CallHierarchyItem, EqualityHashAndLiteralForm) {
    const auto a = CallHierarchyItem::decode(J(item(R"(,"data":{"x":1})")));
    const auto b = CallHierarchyItem::decode(J(item(R"(,"data":{"x":1.0})")));
    const auto c = CallHierarchyItem::decode(J(item(R"(,"data":{"x":2})")));
    const auto d = CallHierarchyItem::decode(J(item("")));
    // Data 1 and data 1.0 compare equal as JSON numbers, so a and b are equal with equal hashes.
    // Missing data differs from present data in both equality and hash.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_NE(a, c);
    EXPECT_NE(a, d);
    EXPECT_NE(a.hash(), d.hash());

    // encodeWithoutData writes detail as an empty string when the item had none.
    EXPECT_EQ(a.encodeWithoutData(), J(R"({"name":"run","kind":6,"detail":"","uri":"file:///p/App.framework/a.swift",
                                            "range":)" + R1 + R"(,"selectionRange":)" + R2 + "}"));
    EXPECT_TRUE(a.isFromDependency());
    // The spliced "kind" or "uri" key repeats one already in the text, and these bad values make
    // decoding throw.
    for (const char* extra : {R"(,"kind":0)", R"(,"uri":3)"})
        EXPECT_THROW(CallHierarchyItem::decode(J(item(extra))), DecodingError);
}

// A uri whose path holds ".framework" or "SourcePackages/checkouts" counts as a dependency, while
// "sourcepackages" and plain source paths do not.
TEST(CallHierarchyItem, DependencyTest) {
    struct Case { const char* uri; bool dependency; };
    const Case cases[] = {
        {"file:///Apps/Xcode.app/SwiftUI.framework/x.swiftinterface", true},
        {"file:///d/SourcePackages/checkouts/x/a.swift", true},
        {"file:///d/sourcepackages/a.swift", false},
        {"file:///p/Sources/a.swift", false},
    };
    for (const auto& c : cases) {
        CallHierarchyItem call;
        call.uri = c.uri;
        EXPECT_EQ(call.isFromDependency(), c.dependency) << c.uri;
    }
}

// The id of an incoming call is the name of its from item, and fromRanges is required. An outgoing
// call with one more range differs in both equality and hash.
TEST(CallHierarchyCalls, DecodeAndCompare) {
    const std::string from = item("");
    const auto incoming = CallHierarchyIncomingCall::decode(J(R"({"from":)" + from + R"(,"fromRanges":[)" + R1 + "," + R2 + "]}"));
    EXPECT_EQ(incoming.fromRanges.size(), 2u);
    EXPECT_EQ(incoming.id(), "run");
    EXPECT_EQ(CallHierarchyIncomingCall::decode(incoming.encode()), incoming);
    EXPECT_THROW(CallHierarchyIncomingCall::decode(J(R"({"from":)" + from + "}")), DecodingError);

    const auto outgoing = CallHierarchyOutgoingCall::decode(J(R"({"to":)" + from + R"(,"fromRanges":[]})"));
    auto other = outgoing;
    other.fromRanges.push_back({});
    EXPECT_NE(outgoing, other);
    EXPECT_NE(outgoing.hash(), other.hash());
}
