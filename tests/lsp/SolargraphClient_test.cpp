#include "lsp/SolargraphClient.h"

#include "lsp/LanguageServerManager.h"
#include "lsp/LanguageServerProtocol.h"
#include "lsp/ReadWritePace.h"
#include "lsp/SymbolInformation.h"
#include "lsp/support/FakeServer.h"
#include "lsp/support/Latch.h"
#include "lsp/support/StandIn.h"
#include "platform/FileUrl.h"
#include "platform/MainThread.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

using namespace lorvane;
namespace LSP = lorvane::LanguageServerProtocol;
using nlohmann::json;
using lorvane::test::FakeServer;
using lorvane::test::LogCapture;
using lorvane::test::ManagerWatch;
using lorvane::test::RoutingGate;
using lorvane::test::waitUntil;
using Server = LanguageServer;

namespace {

constexpr auto kCategory = "com.orrelin.lorvane.lspClient.SolargraphClient";

// The bound of the clients' pace: small, so that floods past it are quick.
constexpr std::size_t kPaceBytes = 256 * 1024;
const std::string kPaceBytesText = std::to_string(kPaceBytes);

// The stand-in's socket buffers, in the tests that fill the connection.
constexpr int kStandInBuffer = 32 * 1024;

// What a loopback connection holds of what one side writes while the other
// reads nothing, with the stand-in's buffers at kStandInBuffer, with room to
// spare. The client's send buffer starts at the most a TCP send buffer may
// grow to (net.ipv4.tcp_wmem); its receive buffer grows with what it reads,
// to some hundred kilobytes here.
std::size_t connectionHoldsOfWhatTheClientSends() {
    std::ifstream limits("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t least = 0;
    std::size_t initial = 0;
    std::size_t most = 0;
    if (!(limits >> least >> initial >> most))
        most = std::size_t(4) << 20;
    return most + 8 * kStandInBuffer;
}
constexpr std::size_t kConnectionHoldsOfWhatTheServerSends = std::size_t(1) << 20;

json lineRange(int line, int from, int to) {
    return {{"start", {{"line", line}, {"character", from}}}, {"end", {{"line", line}, {"character", to}}}};
}

json symbol(const std::string& name, int line) {
    return {{"name", name}, {"kind", 5}, {"range", lineRange(line, 0, 20)}, {"selectionRange", lineRange(line, 6, 11)}};
}

json progress(const std::string& token, const json& value) {
    return {{"jsonrpc", "2.0"}, {"method", "$/progress"}, {"params", {{"token", token}, {"value", value}}}};
}

json serverRequest(int id, const std::string& method, const json& params) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

// What a working Solargraph does: answers "initialize", asks to create a
// progress (and for a configuration, which goes unanswered), reports
// "Mapping workspace" up to 100, and answers document symbols. extra adds or
// replaces the actions of methods.
json serverScript(const json& extra = json::object(), const json& announce = json::object()) {
    json on = {
        {"initialize",
         json::array({
             {{"reply", {{"capabilities", json::object()}}}},
             {{"send", serverRequest(1, "window/workDoneProgress/create", {{"token", "mapping"}})}},
             {{"send", serverRequest(2, "workspace/configuration", {{"items", json::array()}})}},
             {{"send", progress("mapping", {{"kind", "begin"}, {"title", "Mapping workspace"}})}},
             {{"send", progress("mapping", {{"kind", "report"}, {"percentage", 40}})}},
             {{"sleepMs", 20}},
             {{"send", progress("mapping", {{"kind", "report"}, {"percentage", 100}})}},
             {{"send", progress("mapping", {{"kind", "end"}})}},
         })},
        {"textDocument/documentSymbol", json::array({{{"reply", json::array({symbol("Greeter", 0)})}}})},
    };
    for (const auto& [method, actions] : extra.items())
        on[method] = actions;
    return {{"announce", announce}, {"on", on}};
}

// A Ruby project whose server is the stand-in, with its manager watched.
struct RubyProject {
    FakeServer server;
    std::unique_ptr<LanguageServerManager> manager;
    std::unique_ptr<ManagerWatch> watch;

    explicit RubyProject(const json& script)
        : server(script),
          manager(std::make_unique<LanguageServerManager>(server.config(Server::solargraph),
                                                          server.projectDirectory())),
          watch(std::make_unique<ManagerWatch>(*manager)) {
        manager->setSocketClientFactory([](const std::string& host, std::int64_t port) {
            return SolargraphClient::connect(host, port, kPaceBytes);
        });
    }
    ~RubyProject() {
        watch.reset();
        manager.reset();
        test::drainEvents();
    }

    // Starts the server and waits until its initial indexing has finished.
    bool startAndWait() {
        manager->startServer();
        return waitUntil([&] { return manager->serverFinishedInitialIndexing(); });
    }
    std::shared_ptr<SolargraphClient> client() const {
        return std::dynamic_pointer_cast<SolargraphClient>(manager->lspClient());
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(client()->port()); }

    // Asks for a document's symbols and waits for the answer: every message
    // sent before has reached the stand-in then.
    void sync() {
        bool answered = false;
        client()->sendRequest("textDocument/documentSymbol", LSP::documentSymbolParams("file:///sync.rb"),
                              [&answered](auto) { answered = true; });
        EXPECT_TRUE(waitUntil([&] { return answered; }));
    }
    // How many bodies the stand-in has received once everything sent so far
    // (the reply to its progress request too, which the reading thread may
    // still be writing when the indexing is reported finished) has reached
    // it; the waiting request is counted.
    std::size_t receivedCount() {
        sync();
        return server.receivedBodies().size();
    }
    // What the stand-in received; every frame was well formed.
    std::vector<json> received() const {
        const auto bodies = server.receivedBodies();
        for (const auto& body : bodies)
            EXPECT_FALSE(body.starts_with("MALFORMED")) << body;
        return server.received();
    }
};

// The answer to one request, as its handler got it. The handler may outlive
// the object.
class Answer {
public:
    ResponseHandler handler() const {
        return [state = m_state](std::shared_ptr<const LSPResponse> response) {
            state->response = std::move(response);
            state->onMainThread = isMainThread();
            ++state->calls;
        };
    }
    bool await(std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
        return waitUntil([&] { return m_state->response != nullptr; }, timeout);
    }
    template <class Response>
    std::shared_ptr<const Response> as() const {
        return std::dynamic_pointer_cast<const Response>(m_state->response);
    }
    const std::shared_ptr<const LSPResponse>& response() const { return m_state->response; }
    bool onMainThread() const { return m_state->onMainThread; }
    int calls() const { return m_state->calls; }
    // Whether a copy of the handler still exists.
    bool handlerHeld() const { return m_state.use_count() > 1; }

private:
    struct State {
        std::shared_ptr<const LSPResponse> response;
        bool onMainThread = false;
        int calls = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

std::vector<std::string> names(const ResponseDocumentSymbol& response) {
    std::vector<std::string> out;
    for (const auto& symbol : response.result)
        out.push_back(symbol->name);
    return out;
}

}  // namespace

TEST(SolargraphClient, StartsThroughTheAnnouncedPortAndFinishesIndexingOnTheServersProgress) {
    test::ScopedDelayScale fast(0.2);
    LogCapture logs;
    RubyProject ruby(serverScript({}, {{"split", true}}));
    LanguageServerManager& manager = *ruby.manager;
    std::vector<std::string> ran;
    manager.appendToDoUponInitialIndexingQueue([&] { ran.push_back("first"); });
    manager.appendToDoUponInitialIndexingQueue([&] { ran.push_back("second"); });

    ASSERT_TRUE(ruby.startAndWait()) << logs.dump();
    EXPECT_EQ(ruby.watch->statuses, (std::vector<std::string>{"Not started", "Starting\u2026", "Initializing\u2026",
                                                               "Indexing\u2026", "Ready"}));
    EXPECT_TRUE(ruby.watch->errors.empty());
    EXPECT_EQ(manager.serverName(), "Solargraph");
    const auto client = ruby.client();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->host(), "127.0.0.1");
    EXPECT_TRUE(client->isReading());
    ASSERT_TRUE(waitUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"second", "first"}));

    Answer answer;
    const std::uint64_t id = client->sendRequest("textDocument/documentSymbol",
                                                 LSP::documentSymbolParams("file:///p/greeter.rb"), answer.handler());
    EXPECT_EQ(id, LSPClient::firstRequestID + 1) << "after initialize";
    ASSERT_TRUE(answer.await());
    EXPECT_TRUE(answer.onMainThread());
    const auto symbols = answer.as<ResponseDocumentSymbol>();
    ASSERT_NE(symbols, nullptr);
    EXPECT_EQ(names(*symbols), std::vector<std::string>{"Greeter"});

    // Only the request to create a progress is answered.
    const auto received = ruby.received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0]["method"], "initialize");
    EXPECT_EQ(received[0]["id"], LSPClient::firstRequestID);
    EXPECT_EQ(received[0]["params"], manager.initializeParams());
    EXPECT_EQ(received[1], json({{"jsonrpc", "2.0"}, {"id", 1}, {"result", nullptr}}));
    EXPECT_EQ(received[2]["method"], "textDocument/documentSymbol");
}

TEST(SolargraphClient, DeliversAnswersHoweverTheServerCutsAndGroupsItsFrames) {
    const json answer = {{"jsonrpc", "2.0"},
                         {"id", "$id"},
                         {"result", json::array({symbol("Grüßer", 0), symbol("Farewell", 3)})}};
    const json logMessage = {{"jsonrpc", "2.0"},
                             {"method", "window/logMessage"},
                             {"params", {{"type", 3}, {"message", "indexing \u00e9"}}}};
    struct Case {
        const char* what;
        json actions;
    };
    const Case cases[] = {
        {"in three pieces 40 ms apart, the first cut inside the header",
         json::array({{{"split", answer}, {"pieces", 3}, {"pauseMs", 40}}})},
        {"cut in two with a pause of 100 ms", json::array({{{"split", answer}, {"pieces", 2}, {"pauseMs", 100}}})},
        {"between other messages in one write",
         json::array({{{"together", json::array({logMessage, progress("other", {{"kind", "report"}}), answer,
                                                 serverRequest(9, "client/registerCapability", json::object()),
                                                 logMessage})}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RubyProject ruby(serverScript({{"textDocument/documentSymbol", c.actions}}));
        ASSERT_TRUE(ruby.startAndWait());
        Answer reply;
        const std::uint64_t id = ruby.client()->sendRequest(
            "textDocument/documentSymbol", LSP::documentSymbolParams("file:///p/greeter.rb"), reply.handler());
        ASSERT_TRUE(reply.await());
        EXPECT_TRUE(reply.onMainThread());
        const auto symbols = reply.as<ResponseDocumentSymbol>();
        ASSERT_NE(symbols, nullptr);
        EXPECT_EQ(names(*symbols), (std::vector<std::string>{"Grüßer", "Farewell"}));
        json expected = answer;
        expected["id"] = id;
        ASSERT_TRUE(symbols->rawBody);
        EXPECT_EQ(json::parse(*symbols->rawBody), expected);
        test::spinFor(std::chrono::milliseconds(30));
        EXPECT_EQ(reply.calls(), 1);
    }
}

TEST(SolargraphClient, HandlesTheFramesOfOneWriteInTheirOrder) {
    RubyProject ruby(serverScript({
        {"workspace/symbol", json::array({{{"hold", true}}})},
        {"textDocument/documentSymbol",
         json::array({{{"answerHeld", json::array()}, {"reverse", true}}, {{"reply", json::array()}}})},
    }));
    ASSERT_TRUE(ruby.startAndWait());
    auto order = std::make_shared<std::vector<std::uint64_t>>();
    const auto record = [order](std::shared_ptr<const LSPResponse> response) { order->push_back(response->id); };
    const auto client = ruby.client();
    const std::uint64_t first = client->sendRequest("workspace/symbol", {{"query", "a"}}, record);
    const std::uint64_t second = client->sendRequest("workspace/symbol", {{"query", "b"}}, record);
    const std::uint64_t third = client->sendRequest("workspace/symbol", {{"query", "c"}}, record);
    const std::uint64_t last =
        client->sendRequest("textDocument/documentSymbol", LSP::documentSymbolParams("file:///p/a.rb"), record);
    ASSERT_TRUE(waitUntil([&] { return order->size() == 4; }));
    EXPECT_EQ(*order, (std::vector<std::uint64_t>{third, second, first, last}));
}

TEST(SolargraphClient, FramesSentFromTwoThreadsAtOnceStayWhole) {
    json script = serverScript({{"workspace/symbol", json::array({{{"reply", json::array()}}})}});
    script["receiveBuffer"] = 32768;  // a slow reader: the frames go out in many pieces
    RubyProject ruby(script);
    ASSERT_TRUE(ruby.startAndWait());
    const auto client = ruby.client();
    const std::size_t before = ruby.receivedCount();

    // More than the socket's buffers hold, in frames far larger than one
    // write: two unguarded writers would cut into each other's frames.
    constexpr int kEach = 8;
    const std::string big(1024 * 1024, 'x');
    auto answered = std::make_shared<std::atomic<int>>(0);
    auto answeredOffMain = std::make_shared<std::atomic<int>>(0);
    std::thread other([&] {
        for (int i = 0; i < kEach; ++i) {
            client->sendRequest("workspace/symbol", {{"query", big}, {"i", i}}, [answered, answeredOffMain](auto) {
                ++*answered;
                if (!isMainThread())
                    ++*answeredOffMain;
            });
        }
    });
    for (int i = 0; i < kEach; ++i)
        client->sendNotification("textDocument/didChange", {{"text", big}, {"i", i}});
    other.join();
    ASSERT_TRUE(waitUntil([&] { return *answered == kEach; }));
    EXPECT_EQ(*answeredOffMain, 0);
    ruby.sync();

    const auto received = ruby.received();
    ASSERT_EQ(received.size(), before + 2 * kEach + 1);
    int requests = 0;
    int notifications = 0;
    for (std::size_t i = before; i + 1 < received.size(); ++i) {
        const json& body = received[i];
        const bool isRequest = body["method"] == "workspace/symbol";
        (isRequest ? requests : notifications) += 1;
        EXPECT_EQ(body["params"][isRequest ? "query" : "text"], big);
    }
    EXPECT_EQ(requests, kEach);
    EXPECT_EQ(notifications, kEach);
}

TEST(SolargraphClient, AConnectionThatEndsIsAServerErrorAndStopsTheReading) {
    struct Case {
        const char* what;
        json action;
        std::string ending;  // after "127.0.0.1:<port>"
        bool closedByServer;
    };
    const Case cases[] = {
        {"closed", {{"close", true}}, "", true},
        {"reset", {{"reset", true}}, " failed: Connection reset by peer", false},
        {"the server exits", {{"exit", 3}}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture logs;
        RubyProject ruby(serverScript({{"workspace/symbol", json::array({c.action})}}));
        ASSERT_TRUE(ruby.startAndWait());
        // Kept, to look at after the manager has let it go.
        const auto client = ruby.client();
        const std::string address = ruby.address();
        const std::string what = c.closedByServer
                                     ? "The language server closed the connection at " + address
                                     : "The connection to the language server at " + address + c.ending;

        Answer answer;
        const std::uint64_t id = client->sendRequest("workspace/symbol", {{"query", ""}}, answer.handler());
        ASSERT_TRUE(waitUntil([&] { return !ruby.watch->errors.empty(); })) << logs.dump();
        EXPECT_EQ(ruby.watch->errors, std::vector<ServerError>{ServerError::connectionFailed(what + ".")});
        EXPECT_TRUE(logs.contains("Request " + std::to_string(id) + " (workspace/symbol) will not be answered: " + what,
                                  kCategory))
            << logs.dump();
        EXPECT_EQ(ruby.manager->lspClient(), nullptr);
        EXPECT_FALSE(ruby.manager->serverProcessStarted());
        EXPECT_TRUE(client->connectionEnded());
        EXPECT_TRUE(waitUntil([&] { return !client->isReading(); }));

        // Writing to the ended connection fails quietly.
        const std::uint64_t late = client->sendRequest("workspace/symbol", {{"query", ""}}, answer.handler());
        EXPECT_TRUE(logs.contains("Request " + std::to_string(late) +
                                      " (workspace/symbol) will not be answered: The connection to the language "
                                      "server is closed",
                                  kCategory))
            << logs.dump();
        // A closed connection is logged once, not once for each frame: when
        // a frame could not be sent, or else when the first could not be
        // queued.
        for (int i = 0; i < 3; ++i)
            client->sendNotification("textDocument/didSave", {{"textDocument", {{"uri", "file:///p/a.rb"}}}});
        const auto records = logs.records();
        EXPECT_EQ(std::count_if(records.begin(), records.end(),
                                [](const LogRecord& record) {
                                    return record.message.starts_with("Could not write a message");
                                }),
                  1)
            << logs.dump();
        // Both requests heard of their failure, once.
        test::drainEvents();
        EXPECT_EQ(answer.calls(), 2);
        EXPECT_EQ(ruby.watch->errors.size(), 1u);
    }
}

TEST(SolargraphClient, AServerThatCannotBeReachedIsAServerError) {
    struct Case {
        const char* what;
        json announce;
        std::string startsWith;
        std::string endsWith;
        std::string logged;
    };
    const Case cases[] = {
        {"nothing listens on the port", {{"refuse", true}}, "Could not connect to the language server at 127.0.0.1:",
         ".", ": Connection refused"},
        {"a port above 65535", {{"port", 70000}}, "Solargraph announced the port 70000, which is not a valid TCP port.",
         "", ""},
        {"port 0", {{"port", 0}}, "Solargraph announced the port 0, which is not a valid TCP port.", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture logs;
        RubyProject ruby(serverScript({}, c.announce));
        ruby.manager->startServer();
        ASSERT_TRUE(waitUntil([&] { return !ruby.watch->errors.empty(); }));
        test::spinFor(std::chrono::milliseconds(100));
        ASSERT_EQ(ruby.watch->errors.size(), 1u);
        const ServerError& error = ruby.watch->errors[0];
        EXPECT_EQ(error.kind(), ServerError::Case::connectionFailed);
        EXPECT_TRUE(error.message().starts_with(c.startsWith)) << error.message();
        EXPECT_TRUE(error.message().ends_with(c.endsWith)) << error.message();
        if (!c.logged.empty()) {
            EXPECT_TRUE(logs.containsPart(c.logged)) << logs.dump();
        }
        EXPECT_EQ(ruby.manager->lspClient(), nullptr);
        EXPECT_FALSE(ruby.manager->serverInitializing());
    }
}

TEST(SolargraphClient, ConnectRefusesAnAddressThatCannotBeOne) {
    struct Case {
        std::string host;
        std::int64_t port;
        std::string reason;
    };
    const Case cases[] = {
        {"127.0.0.1", 0, "not a valid TCP port"},
        {"127.0.0.1", 65536, "not a valid TCP port"},
        {"127.0.0.1", -7658, "not a valid TCP port"},
        {"127.0.0.1", std::int64_t(1) << 40, "not a valid TCP port"},
        {"local host", 7658, "not an IPv4 address"},
    };
    for (const auto& c : cases) {
        LogCapture logs;
        EXPECT_EQ(SolargraphClient::connect(c.host, c.port), nullptr);
        EXPECT_TRUE(logs.contains("Could not connect to the language server at " + c.host + ":" +
                                      std::to_string(c.port) + ": " + c.reason,
                                  kCategory))
            << logs.dump();
    }
}

TEST(SolargraphClient, OpensRubyDocumentsAndAsksForTheCallHierarchy) {
    const json item = {{"name", "greet"},
                       {"kind", 6},
                       {"uri", "file:///p/greeter.rb"},
                       {"range", lineRange(2, 2, 30)},
                       {"selectionRange", lineRange(2, 6, 11)},
                       {"data", {{"path", "greeter.rb"}, {"line", 2}}}};
    RubyProject ruby(serverScript({
        {"textDocument/prepareCallHierarchy",
         json::array({{{"error", {{"code", -32601}, {"message", "Method not found"}}}}})},
        {"callHierarchy/incomingCalls",
         json::array({{{"reply", json::array({{{"from", item}, {"fromRanges", json::array({lineRange(7, 4, 9)})}}})}}})},
        {"callHierarchy/outgoingCalls", json::array({{{"reply", nullptr}}})},
    }));
    ASSERT_TRUE(ruby.startAndWait());
    const auto client = ruby.client();
    const auto path = std::filesystem::path(ruby.server.projectDirectory()) / "greeter.rb";
    test::writeFile(path, "class Greeter\n  def greet; end\nend\n");
    const std::string uri = fileurl::fileUrlFromPath(path.string());
    const SymbolInformation symbol(std::nullopt, SymbolInformation::Provenance::thisProject(), "greet",
                                   SymbolKind::Method, std::nullopt,
                                   Location{uri, LSPRange{{1, 2}, {1, 16}}, LSPRange{{1, 6}, {1, 11}}}, "Greeter");
    const std::size_t before = ruby.receivedCount();

    // A method the server does not support comes back as an error answer.
    Answer prepared;
    const std::uint64_t prepareID = client->prepareCallHierarchy(symbol, prepared.handler());
    ASSERT_TRUE(prepared.await());
    EXPECT_TRUE(prepared.onMainThread());
    ASSERT_TRUE(prepared.response()->error);
    EXPECT_EQ(prepared.response()->error->code, -32601);
    client->prepareCallHierarchy(symbol, {});  // the document is open already
    test::drainEvents();  // sent once the document is read

    const CallHierarchyItem hierarchyItem = CallHierarchyItem::decode(item);
    Answer incoming;
    Answer outgoing;
    client->incomingCalls(hierarchyItem, incoming.handler());
    client->outgoingCalls(hierarchyItem, outgoing.handler());
    ASSERT_TRUE(incoming.await());
    ASSERT_TRUE(outgoing.await());
    const auto callers = incoming.as<ResponseCallHierarchyIncomingCalls>();
    ASSERT_TRUE(callers && callers->result);
    ASSERT_EQ(callers->result->size(), 1u);
    EXPECT_EQ(callers->result->at(0).from, hierarchyItem);
    const auto callees = outgoing.as<ResponseCallHierarchyOutgoingCalls>();
    ASSERT_NE(callees, nullptr);
    EXPECT_FALSE(callees->result);

    client->sendDocumentText(uri, "class Greeter\nend\n");
    EXPECT_EQ(client->openDocumentVersion(uri), 2);
    client->didClose(uri);
    EXPECT_FALSE(client->openDocumentVersion(uri));
    ruby.sync();

    const auto all = ruby.received();
    const std::vector<json> sent(all.begin() + std::ptrdiff_t(before), all.end());
    std::vector<std::string> methods;
    for (const auto& body : sent)
        methods.push_back(body.value("method", "<answer>"));
    EXPECT_EQ(methods, (std::vector<std::string>{
                           "textDocument/didOpen", "textDocument/prepareCallHierarchy",
                           "textDocument/prepareCallHierarchy", "callHierarchy/incomingCalls",
                           "callHierarchy/outgoingCalls", "textDocument/didChange", "textDocument/didClose",
                           "textDocument/documentSymbol"}));
    EXPECT_EQ(sent[0]["params"]["textDocument"],
              json({{"uri", uri}, {"languageId", "ruby"}, {"version", 1},
                    {"text", "class Greeter\n  def greet; end\nend\n"}}));
    EXPECT_EQ(sent[1]["id"], prepareID);
    EXPECT_EQ(sent[1]["params"], json({{"textDocument", {{"uri", uri}}}, {"position", {{"line", 1}, {"character", 6}}}}));
    EXPECT_EQ(sent[3]["params"]["item"], item) << "the item goes back with the server's data";
    EXPECT_EQ(sent[4]["params"]["item"], item);
}

TEST(SolargraphClient, DestroyingTheManagerStopsTheReadingAndRunsNoLateHandler) {
    // The answer comes in two halves; the second only once the manager is
    // gone. The stand-in outlives the manager's request to terminate, so the
    // second half does reach the socket.
    test::TempDir dir;
    const std::string goOn = (dir / "manager-gone").string();
    const json slowAnswer = {{"jsonrpc", "2.0"}, {"id", "$id"}, {"result", json::array()}};
    json script =
        serverScript({{"workspace/symbol", json::array({{{"split", slowAnswer}, {"pieces", 2}, {"untilFile", goOn}}})}});
    script["ignoreTerm"] = true;
    RubyProject ruby(script);
    ASSERT_TRUE(ruby.startAndWait());
    std::weak_ptr<SolargraphClient> client = ruby.client();
    Answer answer;
    ruby.client()->sendRequest("workspace/symbol", {{"query", ""}}, answer.handler());
    ASSERT_TRUE(waitUntil([&] { return ruby.server.sentPieces() == 1; }));

    ruby.watch.reset();
    ruby.manager.reset();
    // A batch that the reading thread routed last holds the client until its
    // release, posted to the main thread, runs.
    EXPECT_TRUE(waitUntil([&] { return client.expired(); }));
    test::writeFile(goOn, "");
    ASSERT_TRUE(waitUntil([&] { return ruby.server.sentPieces() == 2; }));
    test::drainEvents();
    EXPECT_EQ(answer.calls(), 0);
    // Nothing holds the handler any more: no late call can come.
    EXPECT_FALSE(answer.handlerHeld());
}

// Letting the client go while its reading thread routes what it read returns
// at once. The routing finishes on its own: the answer it was routing still
// reaches its handler, on the main thread, and the client goes once the
// routing lets it go; nothing holds the handler after.
TEST(SolargraphClient, ReleasingTheClientDoesNotWaitForTheRouting) {
    RubyProject ruby(serverScript({{"workspace/symbol", json::array({{{"reply", json::array()}}})}}));
    ASSERT_TRUE(ruby.startAndWait());
    ruby.sync();  // what the server sent before is routed: the answer comes next
    std::weak_ptr<SolargraphClient> client = ruby.client();
    RoutingGate gate(*ruby.client());
    Answer answer;
    ruby.client()->sendRequest("workspace/symbol", {{"query", ""}}, answer.handler());
    ASSERT_TRUE(waitUntil([&] { return gate.reached(); }));

    ruby.watch.reset();
    ruby.manager.reset();
    EXPECT_FALSE(gate.timedOut()) << "the release waited for the routing";
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return client.expired(); }));
    test::drainEvents();
    EXPECT_EQ(answer.calls(), 1);
    EXPECT_TRUE(answer.onMainThread());
    EXPECT_FALSE(answer.handlerHeld());
}

// A flood of "$/progress", which the client handles, while the main thread
// takes no messages: the reading thread reads no more than the bound and
// then waits, the rest stays in the socket. Once the main thread takes the
// messages, every notification arrives, then the answer sent after the flood.
TEST(SolargraphClient, AFloodOfHandledNotificationsIsReadAtThePaceOfTheMainThread) {
    const json note = progress("t", {{"kind", "report"}, {"message", std::string(4000, 'x')}});
    // Past the bound by more than what the client may hold beyond it: a pass,
    // which reads no more than the bound.
    const std::size_t slack = 2 * std::min(SolargraphClient::maximumBytesPerPass, kPaceBytes);
    const std::size_t floodBytes = kPaceBytes + 4 * slack;
    const std::size_t count = floodBytes / LSP::frame(note.dump()).size();
    RubyProject ruby(serverScript(
        {{"workspace/symbol", json::array({{{"flood", note}, {"count", count}}, {{"reply", json::array()}}})}}));
    ASSERT_TRUE(ruby.startAndWait());
    ruby.sync();  // what the server sent before is taken
    const auto client = ruby.client();
    std::size_t heard = 0;
    client->setNotificationHandler([&](std::shared_ptr<const LSPNotification>) { ++heard; });
    Answer answer;
    client->sendRequest("workspace/symbol", {{"query", ""}}, answer.handler());

    // The main thread runs no event while this waits.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!client->isReadingPaused() && client->bytesAwaitingMainThread() <= kPaceBytes + 2 * slack &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(client->isReadingPaused());
    EXPECT_LE(client->bytesAwaitingMainThread(), kPaceBytes + slack);

    ASSERT_TRUE(answer.await());
    EXPECT_EQ(heard, count);
    EXPECT_FALSE(answer.response()->failed());
    // The release of the answer's batch follows from the reading thread.
    EXPECT_TRUE(waitUntil([&] { return client->bytesAwaitingMainThread() == 0; }))
        << client->bytesAwaitingMainThread();
}

namespace {

json createRequest() {
    return serverRequest(1, "window/workDoneProgress/create", {{"token", "t"}});
}

const std::string kRepliesDropped = "More than " + kPaceBytesText +
                                    " bytes of replies would wait to be written to the language server: its "
                                    "requests go unanswered until it has taken those that wait";

// The replies said dropped, in the records of each run said as it came
// ("Dropped N replies ... (B bytes)") and of those counted ("Dropped N more
// replies ... (B bytes) in R runs, not logged one by one").
struct SaidDropped {
    std::size_t replies = 0;
    std::size_t bytes = 0;
};

SaidDropped saidDropped(const LogCapture& logs) {
    static const std::regex record(
        R"(^Dropped (\d+) (more )?replies to the language server's requests \((\d+) bytes\))");
    SaidDropped said;
    for (const auto& entry : logs.records()) {
        std::smatch match;
        if (std::regex_search(entry.message, match, record)) {
            said.replies += std::stoul(match[1].str());
            said.bytes += std::stoul(match[3].str());
        }
    }
    return said;
}

// How many answers the stand-in received: the replies to its requests.
std::size_t answersReceived(const RubyProject& ruby) {
    const auto methods = ruby.server.receivedMethods();
    return std::size_t(std::count(methods.begin(), methods.end(), "<answer>"));
}

// What waits in the connection to the stand-in's port each way, as the
// kernel tells it: what one side has written that the other has not read.
std::string connectionQueues(std::int64_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    std::string out;
    const auto portOf = [](const std::string& address) {
        return std::stol(address.substr(address.find(':') + 1), nullptr, 16);
    };
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        if (!(fields >> slot >> local >> remote >> state >> queues) || state != "01")  // established
            continue;
        const std::size_t colon = queues.find(':');
        const std::string counts = std::to_string(std::stoul(queues.substr(0, colon), nullptr, 16)) +
                                   " bytes written and not yet acknowledged by the other side, " +
                                   std::to_string(std::stoul(queues.substr(colon + 1), nullptr, 16)) +
                                   " bytes received and not read";
        if (portOf(local) == port)
            out += "  the stand-in's socket: " + counts + "\n";
        else if (portOf(remote) == port)
            out += "  the client's socket: " + counts + "\n";
    }
    return out.empty() ? "  no connection to the port\n" : out;
}

// Which side holds the traffic up, for a failure message: the client's
// reading and writing, the connection's queues, what the stand-in received
// and the errors it caused, and the log.
std::string whoWaits(const RubyProject& ruby, const SolargraphClient& client, const LogCapture& logs) {
    std::string out = "The client: ";
    out += client.connectionEnded() ? "the connection ended; " : "";
    out += client.isReading() ? "reading" : "not reading";
    out += client.isReadingPaused() ? ", paused until the main thread catches up" : "";
    out += "; " + std::to_string(client.bytesAwaitingMainThread()) + " bytes wait for the main thread; " +
           std::to_string(client.bytesToWrite()) + " bytes wait to be written, " +
           std::to_string(client.replyBytesToWrite()) + " of them replies\n";
    out += "The connection:\n" + connectionQueues(client.port());
    const auto bodies = ruby.server.receivedBodies();
    out += "The stand-in received " + std::to_string(bodies.size()) + " bodies";
    if (!bodies.empty())
        out += ", the last: " + bodies.back().substr(0, 200);
    out += "\nThe server's errors:";
    for (const auto& error : ruby.watch->errors)
        out += " " + error.message();
    if (ruby.watch->errors.empty())
        out += " none";
    out += "\nThe log:\n" + logs.dump().substr(0, 3000);
    return out;
}

// How long a test waits on a connection to the stand-in, whose small receive
// buffer makes the kernel drop a loopback segment now and then on a loaded
// machine (counted as TCPRcvQDrop and RcvPruned in /proc/net/netstat): the
// sender sends it again only after its retransmission timeout, which doubles
// at each try up to two minutes. Neither side has stopped meanwhile.
constexpr auto kKernelRetries = std::chrono::seconds(150);

// Sends a request from the main thread every 20 ms while it runs the event
// loop until done(), and counts the sends that returned while much waited to
// be written to a server that took nothing: a send that waited for the server
// would not return before the server read.
class TimedSender {
public:
    explicit TimedSender(SolargraphClient& client) : m_client(client) {}

    bool runUntil(const std::function<bool()>& done) {
        return waitUntil([&] {
            const auto now = std::chrono::steady_clock::now();
            if (now - m_lastSent >= std::chrono::milliseconds(20)) {
                m_client.sendRequest("textDocument/documentSymbol", LSP::documentSymbolParams("file:///p/a.rb"), {});
                m_lastSent = now;
                ++sent;
                if (m_client.bytesToWrite() >= kPaceBytes / 2)
                    ++sentWhileBacklogged;
            }
            return done();
        }, kKernelRetries);
    }
    // What the requests sent may add to what waits to be written.
    std::size_t bytesSent() const {
        return std::size_t(sent) *
               LSP::encodeMessage(LSPClient::firstRequestID, "textDocument/documentSymbol",
                                  LSP::documentSymbolParams("file:///p/a.rb"))
                   .size();
    }

    int sent = 0;
    int sentWhileBacklogged = 0;

private:
    SolargraphClient& m_client;
    std::chrono::steady_clock::time_point m_lastSent{};
};

}  // namespace

// A server sends a burst of "window/workDoneProgress/create" requests, which
// the reading thread acknowledges, and reads nothing until the burst is done,
// or nothing at all until the test lets it, while a large change that the
// client sent fills the connection. The main thread sends meanwhile without
// waiting; the replies that wait stay within the bound (those past it are
// dropped, and each time the server falls behind said once and counted),
// but they do join what waits behind the change, which the bound does not
// count; the reading goes on, and the answer sent after the burst arrives
// once the server reads, as do the requests sent meanwhile.
class SolargraphBurstTest : public ::testing::TestWithParam<bool> {};

TEST_P(SolargraphBurstTest, RepliesToAServerThatReadsNothingStayWithinTheBoundAndNoSendWaits) {
    const bool readsAfterTheBurst = GetParam();
    LogCapture logs;
    test::TempDir dir;
    const std::string goOn = (dir / "go-on").string();
    const std::string reply = LSP::encodeServerRequestReply(1);
    // Twice the bound of replies, while the server still writes: it is done
    // writing only once what it has left fits into what the connection and
    // the client hold of it.
    const std::size_t count = 2 * kPaceBytes / reply.size() + (kConnectionHoldsOfWhatTheServerSends + 2 * kPaceBytes) /
                                                                  LSP::frame(createRequest().dump()).size();
    json actions = json::array({{{"flood", createRequest()}, {"count", count}},
                                {{"send", progress("burst", {{"kind", "end"}})}}});
    if (!readsAfterTheBurst)
        actions.push_back({{"waitForFile", goOn}});
    actions.push_back({{"reply", json::array()}});
    // Once told, the server closes the connection: what was counted of the
    // replies dropped is said then.
    json script = serverScript({{"workspace/symbol", actions}, {"exit", json::array({{{"close", true}}})}});
    script["receiveBuffer"] = kStandInBuffer;
    script["sendBuffer"] = kStandInBuffer;
    RubyProject ruby(script);
    ASSERT_TRUE(ruby.startAndWait());
    ruby.sync();
    const std::size_t answeredBefore = answersReceived(ruby);
    const auto client = ruby.client();
    bool burstRead = false;
    client->setNotificationHandler([&](std::shared_ptr<const LSPNotification>) { burstRead = true; });
    Answer answer;
    client->sendRequest("workspace/symbol", {{"query", ""}}, answer.handler());
    // More than the connection holds, so that what the server takes of the
    // change leaves the rest waiting in the client.
    const std::string change(connectionHoldsOfWhatTheClientSends() + kPaceBytes, 'x');
    client->sendNotification("textDocument/didChange", {{"contentChanges", json::array({{{"text", change}}})}});

    TimedSender sender(*client);
    std::size_t mostToWrite = 0;
    std::size_t mostRepliesToWrite = 0;
    ASSERT_TRUE(sender.runUntil([&] {
        mostToWrite = std::max(mostToWrite, client->bytesToWrite());
        mostRepliesToWrite = std::max(mostRepliesToWrite, client->replyBytesToWrite());
        return burstRead;
    })) << "The end of the burst did not reach the main thread.\n"
        << whoWaits(ruby, *client, logs);
    if (!readsAfterTheBurst) {
        EXPECT_EQ(answer.response(), nullptr);
        test::writeFile(goOn, "");
    }
    ASSERT_TRUE(answer.await(kKernelRetries)) << "The answer sent after the burst did not arrive.\n"
                                               << whoWaits(ruby, *client, logs);
    EXPECT_FALSE(answer.response()->failed());
    EXPECT_TRUE(ruby.watch->errors.empty()) << whoWaits(ruby, *client, logs);
    EXPECT_GT(sender.sentWhileBacklogged, 0) << "no send returned while the server took nothing";
    EXPECT_LE(mostRepliesToWrite, kPaceBytes);
    EXPECT_GT(mostRepliesToWrite, kPaceBytes / 2) << "the replies did not join what waits behind the change";
    // Besides the change and the replies, only the requests sent meanwhile
    // may wait.
    EXPECT_LE(mostToWrite, change.size() + 1024 + kPaceBytes + sender.bytesSent());
    EXPECT_FALSE(logs.containsPart("Could not write a message")) << logs.dump().substr(0, 2000);
    // The change reached the server whole (the stand-in ends at a frame
    // that is not), and so did every reply that was not dropped.
    ruby.sync();
    const auto bodies = ruby.server.receivedBodies();
    EXPECT_EQ(std::count_if(bodies.begin(), bodies.end(),
                            [&](const std::string& body) {
                                return body.find("textDocument/didChange") != std::string::npos &&
                                       body.size() > change.size();
                            }),
              1);
    const std::size_t answered = answersReceived(ruby) - answeredBefore;
    ASSERT_LE(answered, count);
    const std::size_t dropped = count - answered;

    client->sendNotification("exit", json::object());
    ASSERT_TRUE(waitUntil([&] { return client->connectionEnded(); }, kKernelRetries))
        << "The connection did not end.\n" << whoWaits(ruby, *client, logs);
    // Every reply dropped is said, once: when the server has taken every
    // reply that waited, or at the end of the connection.
    const SaidDropped said = saidDropped(logs);
    EXPECT_EQ(said.replies, dropped) << logs.dump().substr(0, 3000);
    EXPECT_EQ(said.bytes, dropped * reply.size()) << logs.dump().substr(0, 3000);
    if (readsAfterTheBurst) {
        // The server reads as soon as it has written the burst, while the
        // client still acknowledges what it holds of it. How far the client
        // falls behind depends on how much of the burst the connection held
        // when the server began to read (the client's receive buffer may
        // grow to net.ipv4.tcp_rmem's most, megabytes): the server may take
        // the change before the replies reach the bound, or, having taken
        // all that waited, the client may fall behind once more, which is
        // said again.
        EXPECT_EQ(logs.count(kRepliesDropped) > 0, dropped > 0) << logs.dump().substr(0, 3000);
    } else {
        EXPECT_GT(dropped, 0u);
        EXPECT_EQ(logs.count(kRepliesDropped), 1u) << logs.dump().substr(0, 3000);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SolargraphBurstTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "ReadingOnceTheBurstIsDone" : "ReadingNothingUntilLet");
});

// The server floods the client with "$/progress" while the main thread takes
// none of it, so the reading pauses and the server waits to write on, reading
// nothing; the main thread then sends a request larger than the connection
// holds, which is queued at once. Once the main thread takes the messages,
// the reading goes on, the server reads the request, and both are answered.
TEST(SolargraphClient, ALargeRequestWhileTheServerWaitsToWriteIsQueuedAtOnce) {
    const json note = progress("t", {{"kind", "report"}, {"message", std::string(4000, 'x')}});
    // More than the client reads before it pauses and the connection holds.
    const std::size_t count = 2 * (kConnectionHoldsOfWhatTheServerSends + 2 * kPaceBytes) / LSP::frame(note.dump()).size();
    json script = serverScript({{"workspace/symbol",
                                 json::array({{{"byParam", "/params/query"},
                                               {"cases", {{"flood", json::array({{{"flood", note}, {"count", count}},
                                                                                 {{"reply", json::array()}}})}}},
                                               {"otherwise", json::array({{{"reply", json::array()}}})}}})}});
    script["receiveBuffer"] = kStandInBuffer;
    script["sendBuffer"] = kStandInBuffer;
    RubyProject ruby(script);
    ASSERT_TRUE(ruby.startAndWait());
    ruby.sync();
    const auto client = ruby.client();
    client->setNotificationHandler([](std::shared_ptr<const LSPNotification>) {});
    Answer flooded;
    client->sendRequest("workspace/symbol", {{"query", "flood"}}, flooded.handler());
    // The main thread runs no event while this waits.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!client->isReadingPaused() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(client->isReadingPaused());

    Answer large;
    client->sendRequest("workspace/symbol", {{"query", std::string(connectionHoldsOfWhatTheClientSends() + kPaceBytes, 'q')}},
                        large.handler());
    // The send returned while the server still waits to write and reads
    // nothing, so what it could not take waits in the client.
    EXPECT_TRUE(client->isReadingPaused());
    EXPECT_GT(client->bytesToWrite(), 0u) << "the send waited for the server";
    ASSERT_TRUE(flooded.await());
    ASSERT_TRUE(large.await());
    EXPECT_FALSE(flooded.response()->failed());
    EXPECT_FALSE(large.response()->failed());
    EXPECT_TRUE(ruby.watch->errors.empty());
}

// A flood of notifications that routing drops unread, while the main thread
// takes nothing: the reading never pauses for them (past the bound they are
// dropped as they come, logged once), so the server writes its whole flood,
// and the answer after it arrives.
TEST(SolargraphClient, AFloodOfUnhandledNotificationsNeverPausesTheReading) {
    LogCapture logs;
    test::TempDir dir;
    const std::string written = (dir / "flood-written").string();
    const json logMessage = {{"jsonrpc", "2.0"},
                             {"method", "window/logMessage"},
                             {"params", {{"type", 4}, {"message", std::string(4000, 'x')}}}};
    // More than the client reads before it would pause and the connection
    // holds, twice.
    const std::size_t count = 2 * (kConnectionHoldsOfWhatTheServerSends + 2 * kPaceBytes) /
                              LSP::frame(logMessage.dump()).size();
    json script = serverScript({{"workspace/symbol", json::array({{{"flood", logMessage}, {"count", count}},
                                                                  {{"touch", written}},
                                                                  {{"reply", json::array()}}})}});
    script["sendBuffer"] = kStandInBuffer;
    RubyProject ruby(script);
    ASSERT_TRUE(ruby.startAndWait());
    ruby.sync();
    const auto client = ruby.client();
    Answer answer;
    client->sendRequest("workspace/symbol", {{"query", ""}}, answer.handler());
    // The main thread runs no event while this waits.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(written) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(std::filesystem::exists(written)) << "the reading paused for notifications it drops";
    EXPECT_FALSE(client->isReadingPaused());
    EXPECT_LE(client->bytesAwaitingMainThread(), kPaceBytes);
    // Said once while the main thread took nothing (again, maybe, for what
    // comes once it has caught up).
    EXPECT_EQ(logs.count("More than " + kPaceBytesText +
                         " bytes would wait for the main thread: dropping the notifications and "
                         "requests of the server that are not handled until it has taken what waits"),
              1u)
        << logs.dump().substr(0, 2000);
    ASSERT_TRUE(answer.await());
    EXPECT_FALSE(answer.response()->failed());
}
