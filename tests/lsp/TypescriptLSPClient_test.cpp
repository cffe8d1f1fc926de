/*
 * Checks TypescriptLSPClient's choice of language ID, the position it asks about for a call
 * hierarchy, and when it opens and closes documents for that request. The client writes framed
 * messages to a FakeByteSink, and framedBodies splits them back into JSON bodies whose method or
 * params the tests read. The position is found by typescriptCallHierarchyPosition from one source
 * line; the client gets that line from a callback given the symbol and the document's text, which
 * runs off the main thread, so tests call drainEvents before reading what was sent.
 */
#include "lsp/LanguageServerProtocol.h"
#include "lsp/SymbolInformation.h"
#include "lsp/TypescriptLSPClient.h"
#include "lsp/support/FakeByteSink.h"
#include "lsp/support/FramedBodies.h"
#include "platform/FileUrl.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace lorvane;
namespace LSP = lorvane::LanguageServerProtocol;
using nlohmann::json;

namespace {

// A Function of this project at the given range and selection, with no container.
SymbolInformation function(std::string name, LSPRange range, std::optional<LSPRange> selection,
                           std::string uri = "file:///p/a.ts") {
    return SymbolInformation(std::nullopt, SymbolInformation::Provenance::thisProject(), std::move(name),
                             SymbolKind::Function, std::nullopt, Location{std::move(uri), range, selection},
                             std::nullopt);
}

// The range of a declaration on one line, from its start to its end.
LSPRange onLine(std::uint64_t line, std::uint64_t start, std::uint64_t end) { return {{line, start}, {line, end}}; }

}  // namespace

// Only the file's last extension counts, and in lower case: .tsx, .js and .jsx have their own IDs
// and anything else, including .mts, .TSX and no extension, is typescript. ".tsx" alone is a file
// name, not an extension, and an extension on a folder is ignored.
TEST(TypescriptLanguageId, FollowsTheFilesExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"file:///p/a.ts", "typescript"},
        {"file:///p/a.d.ts", "typescript"},
        {"file:///p/a.tsx", "typescriptreact"},
        {"file:///p/a.js", "javascript"},
        {"file:///p/a.jsx", "javascriptreact"},
        // Other or no extensions, and an extension of a folder only.
        {"file:///p/a.mts", "typescript"},
        {"file:///p/a.TSX", "typescript"},
        {"file:///p/Makefile", "typescript"},
        {"file:///p/c.jsx/a.ts", "typescript"},
        {"file:///p/.tsx", "typescript"},
    };
    for (const auto& [uri, expected] : cases)
        EXPECT_EQ(typescriptLanguageId(uri), expected) << uri;
}

TEST(TypescriptLanguageId, OpensEachDocumentWithItsLanguage) {
    test::TempDir dir;
    auto input = std::make_shared<test::FakeByteSink>();
    TypescriptLSPClient client(input, QueuedByteSource::create());
    std::vector<std::string> expected;
    const std::pair<const char*, const char*> files[] = {
        {"a.ts", "typescript"}, {"b.tsx", "typescriptreact"}, {"c.js", "javascript"}, {"d.jsx", "javascriptreact"}};
    for (const auto& [file, language] : files) {
        test::writeFile(dir / file, "export const x = 1;\n");
        client.didOpen(fileurl::fileUrlFromPath((dir / file).string()));
        expected.push_back(language);
    }
    // A document's text sent on a change of its file opens it alike.
    client.sendDocumentText(fileurl::fileUrlFromPath((dir / "e.tsx").string()), "export const y = <b />;\n");
    expected.push_back("typescriptreact");

    std::vector<std::string> sent;
    for (const auto& body : test::framedBodies(input->written()))
        sent.push_back(json::parse(body)["params"]["textDocument"]["languageId"]);
    EXPECT_EQ(sent, expected);
}

TEST(TypescriptCallHierarchyPosition, IsTheNameOnTheDeclarationsLine) {
    struct Case {
        const char* what;
        std::string name;
        std::string line;
        LSPRange range;
        std::optional<LSPRange> selection;
        Position expected;
    };
    // In the $ case, "$x" and "x_" are not whole-word matches, so the match is the last x at
    // column 16; in the "fold" case, f is found at column 28.
    const Case cases[] = {
        {"an overload's implementation, selected from \"export\"", "area",
         "export function area(shape: Shape, scale = 1): number {", LSPRange{{6, 0}, {8, 1}}, LSPRange{{6, 0}, {8, 1}},
         Position{6, 16}},
        {"a selection at the name already", "area", "export function area(a) {", LSPRange{{2, 0}, {4, 1}},
         onLine(2, 16, 20), Position{2, 16}},
        {"no selection: searched from the range's start", "run", "  async run() {", LSPRange{{3, 2}, {5, 3}},
         std::nullopt, Position{3, 8}},
        {"whole words only: not the f of \"function\" nor \"fold\"", "f", "function fold() {} function f() {",
         onLine(0, 0, 33), std::nullopt, Position{0, 28}},
        {"an identifier's $ and _ belong to the word", "x", "const $x = x_ + x;", onLine(1, 0, 18), std::nullopt,
         Position{1, 16}},
        {"the name after the selection's end is not taken", "area", "export function area(a) {}",
         onLine(0, 0, 10), onLine(0, 0, 10), Position{0, 0}},
        {"a name before the selection's start is not taken", "total", "total; function other() {}",
         onLine(0, 7, 26), onLine(0, 7, 26), Position{0, 7}},
        {"a name not on the line", "<function>", "items.map(() => 1);", onLine(4, 10, 17), onLine(4, 10, 17),
         Position{4, 10}},
        {"a name that is not a word is found as it stands", "\"quoted-key\"", "  \"quoted-key\"() {}",
         onLine(0, 2, 19), onLine(0, 2, 19), Position{0, 2}},
        // Characters count in UTF-16: "é" one, "𝒳" (four bytes) two.
        {"characters before the name", "grüße", "/* 𝒳é */ function grüße() {", LSPRange{{0, 0}, {1, 1}},
         LSPRange{{0, 0}, {1, 1}}, Position{0, 19}},
        {"a selection start past characters", "b", "é, 𝒳, b, b", onLine(0, 3, 11), std::nullopt, Position{0, 7}},
        {"a selection past the line's end", "a", "a", onLine(0, 5, 9), onLine(0, 5, 9), Position{0, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Position position = typescriptCallHierarchyPosition(function(c.name, c.range, c.selection), c.line);
        EXPECT_EQ(position.line, c.expected.line);
        EXPECT_EQ(position.character, c.expected.character);
    }
}

TEST(TypescriptCallHierarchyPosition, IsAskedAtTheNameFoundOffTheMainThreadOnTheLineTheProjectGives) {
    test::TempDir dir;
    test::writeFile(dir / "shapes.ts",
                    "export function area(s: S): number;\nexport function area(s: S, k = 1): number {\n"
                    "    return k;\n}\n");
    const std::string uri = fileurl::fileUrlFromPath((dir / "shapes.ts").string());
    // The project's lines of the text read for the question: none for a line
    // past the text's end.
    std::vector<std::thread::id> askedOn;
    // Returns the line of the selection's start, or of the range's start when there is no
    // selection, and none for a line past the text's end.
    const auto sourceLine = [&](const SymbolInformation& symbol,
                                const std::string& text) -> std::optional<std::string> {
        askedOn.push_back(std::this_thread::get_id());
        EXPECT_EQ(text, test::readFile(dir / "shapes.ts"));
        std::istringstream lines(text);
        std::string line;
        const LSPRange& selection = symbol.location.selectionRange.value_or(symbol.location.range);
        for (std::uint64_t index = 0; std::getline(lines, line); ++index)
            if (index == selection.start.line)
                return line;
        return std::nullopt;
    };

    auto input = std::make_shared<test::FakeByteSink>();
    const auto client = std::make_shared<TypescriptLSPClient>(input, QueuedByteSource::create(), sourceLine);
    SymbolInformation implementation = function("area", LSPRange{{1, 0}, {3, 1}}, LSPRange{{1, 0}, {3, 1}}, uri);
    // Body 0 is the didOpen, so body 1 is the request whose position is read.
    const auto askedAt = [&](const SymbolInformation& symbol) {
        input->clearWritten();
        client->prepareCallHierarchy(symbol, {});
        test::drainEvents();  // the document is read off the main thread
        return json::parse(test::framedBodies(input->written()).at(1))["params"]["position"];
    };
    EXPECT_EQ(askedAt(implementation), (json{{"line", 1}, {"character", 16}}));
    ASSERT_EQ(askedOn.size(), 1u);
    EXPECT_NE(askedOn[0], std::this_thread::get_id()) << "the line is found where the document is read";
    // A line past the file's end: the selection's start.
    implementation.location.selectionRange = LSPRange{{9, 4}, {9, 8}};
    EXPECT_EQ(askedAt(implementation), (json{{"line", 9}, {"character", 4}}));
}

// A document the client opens only to ask is closed right after the request; one already opened by
// didOpen stays open at version 1 and gets only the request.
TEST(TypescriptLSPClient, ClosesAfterAskingOnlyTheDocumentItOpenedToAsk) {
    test::TempDir dir;
    test::writeFile(dir / "a.tsx", "export function helper() {}\n");
    const std::string uri = fileurl::fileUrlFromPath((dir / "a.tsx").string());
    auto input = std::make_shared<test::FakeByteSink>();
    const auto client = std::make_shared<TypescriptLSPClient>(input, QueuedByteSource::create());
    const SymbolInformation helper = function("helper", onLine(0, 0, 27), onLine(0, 16, 22), uri);
    // Drains events first, since the document is read off the main thread, then takes the method
    // of each message sent and clears the sink for the next step.
    const auto methods = [&] {
        test::drainEvents();
        std::vector<std::string> out;
        for (const auto& body : test::framedBodies(input->written()))
            out.push_back(json::parse(body)["method"]);
        input->clearWritten();
        return out;
    };
    client->prepareCallHierarchy(helper, {});
    EXPECT_EQ(methods(), (std::vector<std::string>{"textDocument/didOpen", "textDocument/prepareCallHierarchy",
                                                   "textDocument/didClose"}));
    // Opened by the load: it stays open for the calls request that follows.
    client->didOpen(uri);
    // Discards the didOpen message so only the next request's messages are compared.
    methods();
    client->prepareCallHierarchy(helper, {});
    EXPECT_EQ(methods(), std::vector<std::string>{"textDocument/prepareCallHierarchy"});
    EXPECT_EQ(client->openDocumentVersion(uri), 1);
}
