// typescript-language-server from tools/peers, started through the TypeScript
// launcher and talked to through the TypeScript client and the manager.

#include "lsp/LanguageServerManager.h"
#include "lsp/LanguageServerProtocol.h"
#include "lsp/SymbolInformation.h"
#include "lsp/TypescriptLSPClient.h"
#include "lsp/support/FakeServer.h"
#include "lsp/support/StandIn.h"
#include "platform/FileUrl.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

using namespace lorvane;
namespace LSP = lorvane::LanguageServerProtocol;
using lorvane::test::ManagerWatch;
using lorvane::test::waitUntil;

namespace {

// A generous limit, because a real node server starts and indexes within each wait.
constexpr auto kPatience = std::chrono::seconds(60);

std::filesystem::path projectFolder() { return test::fixturesDir() / "typescript-project"; }

// A file URL for a path relative to the fixture project.
std::string fileUrl(const std::string& relative) {
    return fileurl::fileUrlFromPath((projectFolder() / relative).string());
}

LanguageServerConfig typescriptServer(const std::string& path) {
    const std::string server = test::peersBinDir() + "/typescript-language-server";
    // EXPECT rather than ASSERT: a config is still returned, and the failure names the missing
    // path.
    EXPECT_TRUE(std::filesystem::exists(server)) << server << " is missing: run tools/setup";
    // PATH comes only from the argument, so each test decides whether node can be found.
    return test::serverConfig(LanguageServer::typescript, server, {"--stdio"},
                              std::map<std::string, std::string>{{"PATH", path}});
}

// A started manager on the fixture project with node on its PATH.
struct RunningServer {
    // Declared before watch, so the manager exists when watch takes it; node's folder comes first
    // on PATH.
    LanguageServerManager manager{typescriptServer(test::nodeFolder() + ":/usr/bin:/bin"), projectFolder().string()};
    ManagerWatch watch{manager};

    // Fatal asserts only leave this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test.
    void startAndAwaitReady() {
        manager.startServer();
        ASSERT_TRUE(waitUntil([&] { return manager.serverFinishedInitialIndexing() || !watch.errors.empty(); },
                              kPatience));
        // errors[0] is read only when the assertion fails, which means errors is not empty.
        ASSERT_TRUE(watch.errors.empty()) << watch.errors[0].message();
    }
    // Dereferences without a check; valid only after a successful start.
    LSPClient& client() { return *manager.lspClient(); }

    std::shared_ptr<const ResponseDocumentSymbol> documentSymbols(const std::string& uri) {
        std::shared_ptr<const LSPResponse> answer;
        client().sendRequest("textDocument/documentSymbol", LSP::documentSymbolParams(uri),
                             [&](std::shared_ptr<const LSPResponse> response) { answer = response; });
        EXPECT_TRUE(waitUntil([&] { return answer != nullptr; }, kPatience));
        // Null when no answer came or the answer is of another response type.
        return std::dynamic_pointer_cast<const ResponseDocumentSymbol>(answer);
    }
};

// Sorted, so comparisons do not depend on the order the server lists symbols in.
std::vector<std::string> names(const std::vector<std::shared_ptr<DocumentSymbol>>& symbols) {
    std::vector<std::string> out;
    for (const auto& symbol : symbols)
        out.push_back(symbol->name);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(TypescriptLanguageServer, StartsUpToReadyAndAnswersDocumentSymbols) {
    RunningServer server;
    std::vector<std::string> ran;
    server.manager.appendToDoUponInitialIndexingQueue([&] { ran.push_back("older"); });
    server.manager.appendToDoUponInitialIndexingQueue([&] { ran.push_back("newer"); });
    ASSERT_NO_FATAL_FAILURE(server.startAndAwaitReady());
    ASSERT_TRUE(waitUntil([&] { return ran.size() == 2; }));
    // Queued work runs newest first: "newer" was appended last but runs first.
    EXPECT_EQ(ran, (std::vector<std::string>{"newer", "older"}));
    // Every status the watch saw, in order, from before start up to ready.
    EXPECT_EQ(server.watch.statuses, (std::vector<std::string>{"Not started", "Starting\u2026", "Initializing\u2026",
                                                               "Indexing\u2026", "Ready"}));
    EXPECT_EQ(server.watch.line(), "Typescript Language Server 3.3.1 \u2022 Ready");

    const std::string uri = fileUrl("src/greeter.ts");
    server.client().didOpen(uri);
    const auto symbols = server.documentSymbols(uri);
    ASSERT_NE(symbols, nullptr);
    // Top-level symbols only; greet is found among Greeter's children.
    EXPECT_EQ(names(symbols->result), (std::vector<std::string>{"Greeter", "shout"}));
    const auto greeter = std::find_if(symbols->result.begin(), symbols->result.end(),
                                      [](const auto& symbol) { return symbol->name == "Greeter"; });
    ASSERT_NE(greeter, symbols->result.end());
    EXPECT_EQ((*greeter)->kind, SymbolKind::Class);
    // Children may be absent, which counts as none.
    const auto members = names((*greeter)->children.value_or(std::vector<std::shared_ptr<DocumentSymbol>>{}));
    EXPECT_NE(std::find(members.begin(), members.end(), "greet"), members.end());
    // The raw response body is kept next to the parsed result.
    ASSERT_TRUE(symbols->rawBody);
}

TEST(TypescriptLanguageServer, FindsCallersAndCalleesOfExportedAndModifiedSymbols) {
    RunningServer server;
    ASSERT_NO_FATAL_FAILURE(server.startAndAwaitReady());
    const std::string uri = fileUrl("src/greeter.ts");
    server.client().didOpen(uri);
    const auto symbols = server.documentSymbols(uri);
    ASSERT_NE(symbols, nullptr);
    // Flattened, so nested members such as greet can be found by name.
    const auto items = flattenDocumentSymbols(symbols->result, uri);

    // Asks for the first item of the prepared hierarchy of an item, then
    // for its calls in one direction; returns the names found.
    const auto calls = [&](const std::string& name, bool incoming) {
        std::vector<std::string> found;
        const auto item = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i->name == name; });
        EXPECT_NE(item, items.end()) << name;
        // Returns empty on failure, so the caller's comparison fails instead of dereferencing a
        // missing item.
        if (item == items.end())
            return found;
        std::shared_ptr<const LSPResponse> prepared;
        // The item must go through prepareCallHierarchy first; its first prepared item is then
        // asked for calls.
        server.client().prepareCallHierarchy(**item, [&](auto response) { prepared = response; });
        EXPECT_TRUE(waitUntil([&] { return prepared != nullptr; }, kPatience));
        const auto* preparedItems = dynamic_cast<const ResponsePrepareCallHierarchy*>(prepared.get());
        EXPECT_TRUE(preparedItems && preparedItems->result && !preparedItems->result->empty())
            << (prepared ? prepared->rawBody.value_or("") : "no answer");
        // Same early return when the preparation gave nothing.
        if (!preparedItems || !preparedItems->result || preparedItems->result->empty())
            return found;
        EXPECT_EQ(preparedItems->result->front().name, name);

        std::shared_ptr<const LSPResponse> answer;
        const auto& first = preparedItems->result->front();
        if (incoming)
            server.client().incomingCalls(first, [&](auto response) { answer = response; });
        else
            server.client().outgoingCalls(first, [&](auto response) { answer = response; });
        EXPECT_TRUE(waitUntil([&] { return answer != nullptr; }, kPatience));
        // The answer's type decides which end of each call is named: from for incoming, to for
        // outgoing.
        if (const auto* in = dynamic_cast<const ResponseCallHierarchyIncomingCalls*>(answer.get()); in && in->result)
            for (const auto& call : *in->result)
                found.push_back(call.from.name);
        if (const auto* out = dynamic_cast<const ResponseCallHierarchyOutgoingCalls*>(answer.get()); out && out->result)
            for (const auto& call : *out->result)
                found.push_back(call.to.name);
        std::sort(found.begin(), found.end());
        return found;
    };

    // An exported function: at the start of its range the server finds nothing.
    EXPECT_EQ(calls("shout", true), (std::vector<std::string>{"greet", "run"}));
    // A member with a modifier.
    EXPECT_EQ(calls("greet", false), (std::vector<std::string>{"shout"}));
    // The document was open before asking: asking left it open, unchanged.
    EXPECT_EQ(dynamic_cast<TypescriptLSPClient&>(server.client()).openDocumentVersion(uri), 1);
}

// Versions count up: the first didOpen gives 1, sendDocumentText 2, the second didOpen 3.
TEST(TypescriptLanguageServer, ChangedTextOfAnOpenDocumentIsWhatTheServerAnswersFrom) {
    RunningServer server;
    ASSERT_NO_FATAL_FAILURE(server.startAndAwaitReady());
    const std::string uri = fileUrl("src/greeter.ts");
    server.client().didOpen(uri);
    auto symbols = server.documentSymbols(uri);
    ASSERT_NE(symbols, nullptr);
    EXPECT_EQ(names(symbols->result), (std::vector<std::string>{"Greeter", "shout"}));

    // Replaces the open document's text; the next answer must come from this text, not the file on
    // disk.
    server.client().sendDocumentText(uri, "export function renamed(): number {\n  return 1;\n}\n");
    symbols = server.documentSymbols(uri);
    ASSERT_NE(symbols, nullptr);
    EXPECT_EQ(names(symbols->result), std::vector<std::string>{"renamed"});

    // Opening it again sends the file's own text as a newer version.
    server.client().didOpen(uri);
    symbols = server.documentSymbols(uri);
    ASSERT_NE(symbols, nullptr);
    EXPECT_EQ(names(symbols->result), (std::vector<std::string>{"Greeter", "shout"}));
    // Three sends in all, traced above, give version 3.
    EXPECT_EQ(dynamic_cast<TypescriptLSPClient&>(server.client()).openDocumentVersion(uri), 3);
}

TEST(TypescriptLanguageServer, MissingNodeIsAServerErrorWithItsStatusText) {
    test::TempDir empty;
    // PATH is an empty folder, so node cannot be found there.
    LanguageServerManager manager(typescriptServer(empty.path().string()), projectFolder().string());
    ManagerWatch watch(manager);
    manager.startServer();
    ASSERT_TRUE(waitUntil([&] { return !watch.errors.empty(); }, kPatience));
    EXPECT_EQ(watch.errors, std::vector<ServerError>{ServerError::dependencyNotFound("node")});
    EXPECT_EQ(watch.line(), "Typescript Language Server 3.3.1 \u2022 Error: `node` wasn't found in the language "
                            "server process's environment.");
    // After the error the manager keeps neither a client nor a server.
    EXPECT_EQ(manager.lspClient(), nullptr);
    // The process is gone: a later start may try again.
    EXPECT_EQ(manager.lspServer(), nullptr);
    // A wait of 1.2 s gives a late timer or a second report time to show up; neither may.
    test::spinFor(std::chrono::milliseconds(1200));
    EXPECT_FALSE(manager.serverAcceptingConnections());
    EXPECT_EQ(watch.errors.size(), 1u);
}

// A cloned folder that brings its own TypeScript, with a tsserver.js that
// leaves a marker when it runs: in the project itself, or in the folder
// above it. The server runs the TypeScript of its own install all the same,
// and the folder's code never runs.
TEST(TypescriptLanguageServer, NeverRunsTheTsserverThatTheFolderBrings) {
    namespace fs = std::filesystem;
    // Fixture holding a project and a node_modules whose tsserver.js leaves a marker.
    const fs::path planted = test::fixturesDir() / "planted-tsserver";
    for (const bool above : {false, true}) {
        SCOPED_TRACE(above ? "planted above the project" : "planted in the project");
        test::TempDir dir;
        // When above, the project sits one folder below where node_modules is planted.
        const fs::path project = above ? dir / "outer/project" : dir / "project";
        const fs::path plantedIn = above ? dir / "outer" : project;
        fs::create_directories(project);
        fs::copy(planted / "src", project / "src", fs::copy_options::recursive);
        fs::copy_file(planted / "tsconfig.json", project / "tsconfig.json");
        fs::copy(planted / "node_modules", plantedIn / "node_modules", fs::copy_options::recursive);
        // Created only if the planted tsserver.js runs.
        const fs::path marker = plantedIn / "planted-tsserver-ran";

        LanguageServerManager manager(typescriptServer(test::nodeFolder() + ":/usr/bin:/bin"), project.string());
        ManagerWatch watch(manager);
        manager.startServer();
        ASSERT_TRUE(waitUntil([&] { return manager.serverFinishedInitialIndexing() || !watch.errors.empty(); },
                              kPatience));
        ASSERT_TRUE(watch.errors.empty()) << watch.errors[0].message();
        ASSERT_TRUE(manager.tsserverPath());
        EXPECT_EQ(fs::path(*manager.tsserverPath()).filename(), "tsserver.js");
        // The tsserver in use must lie outside the whole temp folder, planted copies included.
        EXPECT_FALSE(manager.tsserverPath()->starts_with(dir.path().string())) << *manager.tsserverPath();

        // A planted tsserver runs once the server needs one: by the time a
        // document's symbols come back, it would have.
        const std::string uri = fileurl::fileUrlFromPath((project / "src/index.ts").string());
        manager.lspClient()->didOpen(uri);
        std::shared_ptr<const LSPResponse> answer;
        manager.lspClient()->sendRequest("textDocument/documentSymbol", LSP::documentSymbolParams(uri),
                                         [&](std::shared_ptr<const LSPResponse> response) { answer = response; });
        // Ends early if the marker appears, so a run of planted code is caught without waiting for
        // the answer.
        ASSERT_TRUE(waitUntil([&] { return answer != nullptr || fs::exists(marker); }, kPatience));
        EXPECT_FALSE(fs::exists(marker)) << "the folder's tsserver.js ran";
        const auto symbols = std::dynamic_pointer_cast<const ResponseDocumentSymbol>(answer);
        ASSERT_NE(symbols, nullptr);
        EXPECT_EQ(names(symbols->result), std::vector<std::string>{"hello"});
    }
}
