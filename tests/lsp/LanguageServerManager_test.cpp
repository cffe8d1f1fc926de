/*
 * Tests LanguageServerManager end to end: starting a server over pipes, or for Solargraph through
 * a port the launched process announces, then the order of its status flags and the queue of work
 * run once initial indexing finishes. Most tests drive a FakeServer scripted by an "on" table that
 * maps each received method to a list of actions, while ManagerWatch records the status texts and
 * ServerErrors, and waitUntil polls as events run. Failures of every kind are checked to become
 * one ServerError that leaves the manager ended with no client or launcher, so that
 * restartServerIfEnded can start again once the cause is mended. The Ruby tests swap in
 * FakeSocketClient through setSocketClientFactory and feed it progress by hand, and
 * ScopedDelayScale shortens delays, or also time limits when given Timeouts::scaled.
 */
#include "lsp/LanguageServerManager.h"
#include "lsp/LanguageServerProtocol.h"
#include "lsp/LSPClientStdio.h"
#include "lsp/LSPNotification.h"
#include "lsp/ServerShutdown.h"
#include "platform/MainThread.h"
#include "lsp/support/FakeServer.h"
#include "lsp/support/StandIn.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <tuple>

using namespace lorvane;
namespace LSP = lorvane::LanguageServerProtocol;
using nlohmann::json;
using lorvane::test::FakeServer;
using lorvane::test::LogCapture;
using lorvane::test::ManagerWatch;
using lorvane::test::waitUntil;
using Server = LanguageServer;

namespace {

// A scripted FakeServer action that answers the request with a result holding empty capabilities;
// every test that needs a server to finish starting puts it under "initialize".
const json kInitializeAnswer = {{"reply", {{"capabilities", json::object()}}}};

// Polls until a response handler has filled the slot. EXPECT_TRUE does not stop the test, so on a
// timeout this returns null and callers wrap it in ASSERT_TRUE.
std::shared_ptr<const LSPResponse> awaitAnswer(std::shared_ptr<const LSPResponse>& slot) {
    EXPECT_TRUE(waitUntil([&] { return slot != nullptr; }));
    return slot;
}

// The reload after a server ended starts a second one, which initializes
// without an error: the fake server has received "initialize" twice.
void expectTheReloadStartsTheServerAgain(LanguageServerManager& manager, ManagerWatch& watch,
                                         const FakeServer& server) {
    // Cleared so that the emptiness check below sees only errors raised by this reload, not the
    // one that ended the previous server.
    watch.errors.clear();
    // True here means the restart went ahead; elsewhere in this file a restart whose start fails
    // returns false.
    EXPECT_TRUE(manager.restartServerIfEnded());
    // The last recorded status is printed if the thirty-second wait runs out, which shows how far
    // the start got.
    ASSERT_TRUE(waitUntil([&] { return manager.serverInitialized(); }, std::chrono::seconds(30)))
        << watch.statuses.back();
    EXPECT_TRUE(watch.errors.empty());
    // One "initialize" from the first server and one from the reload; the first never got a usable
    // answer, yet nothing else was sent to either.
    EXPECT_EQ(server.receivedMethods(), (std::vector<std::string>{"initialize", "initialize"}));
}

}  // namespace

// Start-up over pipes, through the real launchers and a fake server.
struct StartUpCase {
    // Used as the test name suffix by the instantiation and by PrintTo.
    const char* name;
    Server type;
    // The full sequence of status texts ManagerWatch must record, from "Not started" to "Ready".
    std::vector<std::string> statuses;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const StartUpCase& c, std::ostream* os) { *os << c.name; }

// Parameterised by StartUpCase so the same start-up checks run over each launcher.
class ManagerStartUpTest : public ::testing::TestWithParam<StartUpCase> {};

// Starts a server that answers "initialize" and checks flag order, the drain order of queued work,
// and the exact "initialize" request sent.
TEST_P(ManagerStartUpTest, SetsTheFlagsInOrderAndDrainsTheWaitingQueueNewestFirst) {
    // Delays run at a twentieth of their length for the rest of this test.
    test::ScopedDelayScale fast(0.05);
    // The only scripted reply is to "initialize"; indexing progress comes from the fake server
    // without further script.
    FakeServer server(json{{"on", {{"initialize", json::array({kInitializeAnswer})}}}});
    LanguageServerManager manager(server.config(GetParam().type), server.projectDirectory());
    ManagerWatch watch(manager);

    std::vector<std::string> ran;
    bool ranBeforeFinish = false;
    // Queued before the start. "first" is appended earlier than "second" yet runs after it, and
    // its nested append, made while the queue drains, runs after both.
    manager.appendToDoUponInitialIndexingQueue([&] {
        ran.push_back("first");
        manager.appendToDoUponInitialIndexingQueue([&] { ran.push_back("queued while draining"); });
    });
    manager.appendToDoUponInitialIndexingQueue([&] { ran.push_back("second"); });
    // Records whether any queued work had run when the finished-indexing signal fired; the
    // expectation below is that none had, so the queue drains only after the signal.
    QObject::connect(&manager, &LanguageServerManager::serverFinishedInitialIndexingChanged, &manager,
                     [&](bool) { ranBeforeFinish = !ran.empty(); });

    // The first start creates the launcher and reports the process as started before returning.
    manager.startServer();
    EXPECT_TRUE(manager.serverProcessStarted());
    const auto server1 = manager.lspServer();
    ASSERT_NE(server1, nullptr);
    // Calling startServer again must keep the same launcher, checked by comparing pointers.
    manager.startServer();  // a launcher exists: nothing happens
    EXPECT_EQ(manager.lspServer(), server1);

    // Three entries: the two appended before the start plus the one appended while draining.
    ASSERT_TRUE(waitUntil([&] { return ran.size() == 3; })) << watch.statuses.back();
    EXPECT_FALSE(ranBeforeFinish);
    EXPECT_EQ(ran, (std::vector<std::string>{"second", "first", "queued while draining"}));
    EXPECT_EQ(watch.statuses, GetParam().statuses);
    EXPECT_TRUE(watch.errors.empty());
    EXPECT_FALSE(manager.serverInitializing());
    EXPECT_FALSE(manager.serverIndexing());
    // Progress ends at 100 percent on the fake server's own token, so the manager followed that
    // token to its end.
    EXPECT_EQ(manager.indexingProgressPercent(), 100u);
    EXPECT_EQ(manager.indexingProgressToken(), "fake_indexing_progress");

    // Exactly one "initialize", with the project's root and the capabilities;
    // a TypeScript server is also told to run the tsserver of its own install.
    const auto received = server.received();
    // Exactly one request: the manager sends nothing but "initialize" during start-up.
    ASSERT_EQ(received.size(), 1u);
    // processId is null and rootUri is the project folder as a file URI, with the shared client
    // capabilities.
    json params = {{"processId", nullptr},
                   {"rootUri", "file://" + server.projectDirectory()},
                   {"capabilities", sharedClientCapabilities()}};
    if (GetParam().type == Server::typescript) {
        // Two parent_path calls step up from the program to its install folder; for example
        // /i/node_modules/server/cli gives /i/node_modules, and the tsserver is then
        // /i/node_modules/typescript/lib/tsserver.js.
        const auto install = std::filesystem::path(manager.config().executablePath).parent_path().parent_path();
        // canonical resolves links so the expected path matches the resolved one the manager
        // sends; it throws if the file is absent.
        params["initializationOptions"] = {
            {"tsserver", {{"path", std::filesystem::canonical(install / "typescript/lib/tsserver.js").string()}}}};
    }
    // The first request of a new client carries id 1000000.
    EXPECT_EQ(received[0], json({{"jsonrpc", "2.0"}, {"id", 1000000}, {"method", "initialize"}, {"params", params}}));
}

// The SourceKit list lacks "Starting…" because its launcher is ready before startServer returns;
// the lambda gives each instance its case name.
INSTANTIATE_TEST_SUITE_P(
    Servers, ManagerStartUpTest,
    ::testing::Values(
        // The Swift launcher is ready inside startServer.
        StartUpCase{"SourceKit", Server::sourceKitLSP, {"Not started", "Initializing\u2026", "Indexing\u2026", "Ready"}},
        StartUpCase{"Typescript",
                    Server::typescript,
                    {"Not started", "Starting\u2026", "Initializing\u2026", "Indexing\u2026", "Ready"}}),
    [](const auto& info) { return std::string(info.param.name); });

// With a server that never answers, everything checked here must already hold when startServer
// returns.
TEST(LanguageServerManager, SwiftServerIsInitializingBeforeStartServerReturns) {
    // An empty script: no reply to anything, so the manager stays initializing.
    FakeServer server(json::object());  // never answers
    LanguageServerManager manager(server.config(Server::sourceKitLSP), server.projectDirectory());
    std::vector<std::string> order;
    // Each connection appends the name of the flag whose changed signal fired, giving the order of
    // the three signals.
    QObject::connect(&manager, &LanguageServerManager::serverAcceptingConnectionsChanged, [&](bool) {
        order.push_back("accepting");
    });
    QObject::connect(&manager, &LanguageServerManager::serverInitializingChanged, [&](bool) {
        order.push_back("initializing");
    });
    QObject::connect(&manager, &LanguageServerManager::serverProcessStartedChanged, [&](bool) {
        order.push_back("process started");
    });
    manager.startServer();
    // Accepting connections comes first, then initializing, then process started, all inside the
    // one startServer call.
    EXPECT_EQ(order, (std::vector<std::string>{"accepting", "initializing", "process started"}));
    EXPECT_NE(manager.lspClient(), nullptr);
    // Name and version are known before any answer, since this server sends none.
    EXPECT_EQ(manager.serverName(), "SourceKit-LSP");
    EXPECT_EQ(manager.serverVersion(), "2023-02-08");
}

// Misbehaving output: whole writes, or one byte at a time.
class ManagerFakeServerOutputTest : public ::testing::TestWithParam<bool> {};

// Scripts a server that mixes junk, invalid frames, errors and stray messages around well-formed
// ones, and checks that each well-formed message is still served.
TEST_P(ManagerFakeServerOutputTest, ServesEveryWellFormedMessageWhateverComesAroundIt) {
    // A call hierarchy item with opaque data; the server must get the data back unchanged and the
    // answer must decode to an equal item.
    const json item = {{"name", "helper"},
                       {"kind", 12},
                       {"uri", "file:///p/a.swift"},
                       {"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 2}, {"character", 1}}}}},
                       {"selectionRange",
                        {{"start", {{"line", 0}, {"character", 5}}}, {"end", {{"line", 0}, {"character", 11}}}}},
                       {"data", {{"opaque", json::array({1, "two"})}}}};
    // Progress on token "other", not the indexing token; four copies go around the call hierarchy
    // answer.
    const json progress = {{"jsonrpc", "2.0"},
                           {"method", "$/progress"},
                           {"params", {{"token", "other"}, {"value", {{"kind", "report"}, {"percentage", 5}}}}}};
    // With byteByByte the fake server writes one byte at a time, so every frame arrives split.
    FakeServer server(json{
        {"byteByByte", GetParam()},
        {"on",
         {{"initialize",
           json::array({
               {{"send",
                 {{"jsonrpc", "2.0"}, {"id", 7}, {"method", "window/workDoneProgress/create"},
                  {"params", {{"token", "x"}}}}}},
               {{"raw", "junk before a frame\r\n"}},
               kInitializeAnswer,
           })},
          // An error answer to a request whose result is required.
          {"textDocument/documentSymbol", json::array({{{"error", {{"code", -32603}, {"message", "boom"}}}}})},
          // An answer that does not decode, invalid JSON, an unknown
          // notification and an answer nobody asked for.
          {"workspace/symbol",
           json::array({
               {{"reply", json::array({{{"name", 5}}})}},
               {{"raw", "Content-Length: 5\r\n\r\n{oops"}},
               {{"send", {{"jsonrpc", "2.0"}, {"method", "custom/unknown"}, {"params", json::object()}}}},
               {{"send", {{"jsonrpc", "2.0"}, {"id", 424242}, {"result", json::array()}}}},
           })},
          // Two and a half frames per write.
          {"callHierarchy/incomingCalls",
           json::array({{{"frames", json::array({progress, progress,
                                                 {{"jsonrpc", "2.0"}, {"id", "$id"},
                                                  {"result", json::array({{{"from", item},
                                                                           {"fromRanges", json::array()}}})}},
                                                 progress, progress})}}})}}},
    });
    // Collects log lines so the exact messages can be checked, and dumped on failure.
    LogCapture logs;
    LanguageServerManager manager(server.config(Server::sourceKitLSP), server.projectDirectory());
    ManagerWatch watch(manager);
    manager.startServer();
    // Waits for initial indexing to finish before sending any request.
    ASSERT_TRUE(waitUntil([&] { return manager.serverFinishedInitialIndexing(); })) << logs.dump();
    const auto client = manager.lspClient();

    // Answered with an error and with a body that does not decode: each
    // handler hears of its failure.
    std::vector<bool> failed;
    // Both handlers push the failed flag; documentSymbol gets an error answer and workspace/symbol
    // a body that does not decode.
    client->sendRequest("textDocument/documentSymbol", LSP::documentSymbolParams("file:///p/a.swift"),
                        [&](auto response) { failed.push_back(response->failed()); });
    client->sendRequest("workspace/symbol", {{"query", ""}},
                        [&](auto response) { failed.push_back(response->failed()); });
    std::shared_ptr<const LSPResponse> calls;
    const CallHierarchyItem asked = CallHierarchyItem::decode(item);
    // Ids count up per request: 1000000 was "initialize", 1000001 documentSymbol, 1000002
    // workspace/symbol, so this is 1000003.
    const std::uint64_t callsID = client->incomingCalls(asked, [&](auto response) { calls = response; });
    EXPECT_EQ(callsID, 1000003u);

    // The handler fills calls; the answer comes inside the burst of progress frames.
    ASSERT_TRUE(awaitAnswer(calls));
    // The response object is typed by the request it answers, so a cast to the incoming-calls type
    // must succeed.
    const auto* incoming = dynamic_cast<const ResponseCallHierarchyIncomingCalls*>(calls.get());
    ASSERT_NE(incoming, nullptr);
    ASSERT_TRUE(incoming->result && incoming->result->size() == 1);
    // The decoded caller equals the item that was asked about, opaque data included.
    EXPECT_EQ(incoming->result->at(0).from, asked);
    // Pending events are run before the failure handlers' results are read.
    test::drainEvents();
    EXPECT_EQ(failed, (std::vector<bool>{true, true}));
    // None of the malformed traffic becomes a server error; the server keeps running.
    EXPECT_TRUE(watch.errors.empty());
    // The answer to id 424242 is logged and dropped.
    EXPECT_TRUE(logs.contains("Got response to request 424242, but there is no corresponding handler. "
                              "Discarding message."))
        << logs.dump();
    EXPECT_TRUE(logs.containsPart("Error decoding body to ResponseMessage: ")) << logs.dump();
    EXPECT_TRUE(logs.containsPart("\"message\":\"boom\"")) << logs.dump();
    EXPECT_TRUE(logs.containsPart("Error decoding body to MessageMultiplexer: ")) << logs.dump();
    // The 21 junk bytes are counted and dropped before the next frame is found.
    EXPECT_TRUE(logs.contains("Dropped 21 bytes that do not form a frame")) << logs.dump();

    // What the server received: the acknowledgement of its request 7 right
    // after "initialize", then the requests numbered on, with the item's
    // data sent back unchanged.
    const auto bodies = server.receivedBodies();
    // Five bodies: "initialize", the acknowledgement of request 7, then the three requests.
    ASSERT_EQ(bodies.size(), 5u);
    // nlohmann's default json keeps object keys sorted, so bodies can be compared as exact
    // strings.
    EXPECT_EQ(bodies[1], R"({"id":7,"jsonrpc":"2.0","result":null})");
    EXPECT_EQ(bodies[2], R"({"id":1000001,"jsonrpc":"2.0","method":"textDocument/documentSymbol",)"
                         R"("params":{"textDocument":{"uri":"file:///p/a.swift"}}})");
    EXPECT_EQ(bodies[3], R"({"id":1000002,"jsonrpc":"2.0","method":"workspace/symbol","params":{"query":""}})");
    // Only the id and the item's data are checked in the call hierarchy request, not its whole
    // text.
    EXPECT_EQ(json::parse(bodies[4])["id"], 1000003);
    EXPECT_EQ(json::parse(bodies[4])["params"]["item"]["data"], item["data"]);
}

// Names the instances Whole for false and OneByteAtATime for true.
INSTANTIATE_TEST_SUITE_P(Writes, ManagerFakeServerOutputTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "OneByteAtATime" : "Whole"); });

// The server exits while a request is pending; the request's handler is called once, the manager
// resets, and a later start works.
TEST(LanguageServerManager, ServerExitDropsPendingRequestsReportsAnErrorAndCanStartAgain) {
    // The documentSymbol action sends a frame that claims 80 bytes but supplies far fewer, then
    // exits with status 3, so the frame is never completed.
    FakeServer server(json{{"on",
                        {{"initialize", json::array({kInitializeAnswer})},
                         {"textDocument/documentSymbol",
                          json::array({{{"raw", "Content-Length: 80\r\n\r\n{\"jsonrpc\":\"2.0\","}}, {{"exit", 3}}})}}}});
    LogCapture logs;
    LanguageServerManager manager(server.config(Server::sourceKitLSP), server.projectDirectory());
    ManagerWatch watch(manager);
    // Counts lspClientChanged signals: one when the client is made and one when it is dropped on
    // exit.
    int clientChanges = 0;
    QObject::connect(&manager, &LanguageServerManager::lspClientChanged, [&] { ++clientChanges; });
    manager.startServer();
    ASSERT_TRUE(waitUntil([&] { return manager.serverFinishedInitialIndexing(); }));

    int answered = 0;
    // The handler counts calls; it must run once even though no answer ever comes.
    manager.lspClient()->sendRequest("textDocument/documentSymbol", LSP::documentSymbolParams("file:///p/a.swift"),
                                     [&](auto) { ++answered; });
    // The exit is noticed asynchronously; the error marks it.
    ASSERT_TRUE(waitUntil([&] { return !watch.errors.empty(); })) << logs.dump();
    // The exit status 3 from the script appears in the message.
    const ServerError exited = ServerError::processExited("The language server process exited with status 3.");
    EXPECT_EQ(watch.errors, std::vector<ServerError>{exited});
    // The dropped request is logged with its id, method and the reason.
    EXPECT_TRUE(logs.contains("Request 1000001 (textDocument/documentSymbol) will not be answered: "
                              "The language server process exited with status 3"))
        << logs.dump();
    EXPECT_EQ(watch.statuses.back(), "Error: The language server process exited with status 3.");
    // Client and launcher are both released and every flag is cleared after the exit.
    EXPECT_EQ(manager.lspClient(), nullptr);
    EXPECT_EQ(manager.lspServer(), nullptr);
    EXPECT_FALSE(manager.serverProcessStarted() || manager.serverAcceptingConnections() ||
                 manager.serverInitialized() || manager.serverFinishedInitialIndexing());
    // Two changes: set at start, cleared at exit.
    EXPECT_EQ(clientChanges, 2);

    // Started again: a new process, a new client numbering from 1000000.
    watch.errors.clear();
    // A fresh start with nothing else reset by hand.
    manager.startServer();
    ASSERT_TRUE(waitUntil([&] { return manager.serverFinishedInitialIndexing(); }));
    EXPECT_TRUE(watch.errors.empty());
    const auto methods = server.receivedMethods();
    // The new process gets "initialize" again after the first process's two requests.
    ASSERT_EQ(methods, (std::vector<std::string>{"initialize", "textDocument/documentSymbol", "initialize"}));
    // A new client restarts request numbering at 1000000.
    EXPECT_EQ(server.received()[2]["id"], 1000000);
    // The dropped request heard of it once.
    test::drainEvents();
    EXPECT_EQ(answered, 1);
}

// A server that closes its output but runs on can answer nothing more: the
// end of its output is the end of the server.
TEST(LanguageServerManager, AServerThatClosesItsOutputAndRunsOnHasEnded) {
    // The documentSymbol action closes the server's output but leaves the process running.
    FakeServer server(json{{"on",
                            {{"initialize", json::array({kInitializeAnswer})},
                             {"textDocument/documentSymbol", json::array({{{"closeOutput", true}}})}}}});
    LogCapture logs;
    LanguageServerManager manager(server.config(Server::sourceKitLSP), server.projectDirectory());
    ManagerWatch watch(manager);
    manager.startServer();
    ASSERT_TRUE(waitUntil([&] { return manager.serverFinishedInitialIndexing(); }));

    int failed = 0;
    manager.lspClient()->sendRequest("textDocument/documentSymbol", LSP::documentSymbolParams("file:///p/a.swift"),
                                     [&](auto) { ++failed; });
    ASSERT_TRUE(waitUntil([&] { return !watch.errors.empty(); })) << logs.dump();
    // Ending the output is reported as a process exit, with its own message.
    const ServerError ended = ServerError::processExited("The language server process closed its output.");
    EXPECT_EQ(watch.errors, std::vector<ServerError>{ended});
    // The log line is tagged with the server's name and its stdout.
    EXPECT_TRUE(logs.contains("[SourceKit-LSP stdout] Reached end of input")) << logs.dump();
    EXPECT_TRUE(logs.contains("Request 1000001 (textDocument/documentSymbol) will not be answered: "
                              "The language server process closed its output"))
        << logs.dump();
    // The client is dropped although the process may still run.
    EXPECT_EQ(manager.lspClient(), nullptr);
    EXPECT_EQ(watch.statuses.back(), "Error: The language server process closed its output.");
    // The dropped request hears of it in a later turn of the main loop, once.
    EXPECT_TRUE(waitUntil([&] { return failed > 0; }));
    test::drainEvents();
    EXPECT_EQ(failed, 1);
}

// An answer to "initialize" that failed, whether the server refused or the
// client could not read the answer, fails the start with its reason, over
// each client: the server ends as one that ended would, nothing counts as
// initialized or indexed, the waiting work stays queued, and the reload
// starts the server again.
struct FailedInitializeCase {
    // Used as the test name suffix for the case.
    const char* name;
    // The answer; "$id" stands for the request's id.
    std::string body;
    // The error's text, or its start when it quotes the answer.
    std::string error;
    // When true, only the start of the message is compared, since the rest quotes the answer.
    bool quotesTheAnswer = false;
};

void PrintTo(const FailedInitializeCase& c, std::ostream* os) { *os << c.name; }

namespace {

// The start of every message for an answer the client could not read.
const std::string kUnreadableInitialize = "The language server could not be initialized: Error decoding body to "
                                          "ResponseMessage: dataCorrupted: ";
// 10000 opening brackets then 10000 closing ones: a value nested 10000 levels deep.
const std::string kDeepValue = std::string(10000, '[') + std::string(10000, ']');
// An error answer with code -32603 and message "no workspace", left open at "data" for each case
// to append its value and close.
const std::string kRefusalStart = R"({"jsonrpc":"2.0","id":$id,"error":{"code":-32603,"message":"no workspace","data":)";

}  // namespace

// Combines each server type with each failed answer, so every client's path is checked.
class ManagerFailedInitializeTest
    : public ::testing::TestWithParam<std::tuple<Server, FailedInitializeCase>> {};

// An "initialize" answer that fails must end the server with one connectionFailed error; rewriting
// the answer lets the reload start it again.
TEST_P(ManagerFailedInitializeTest, IsAServerErrorThatEndsTheServerAndTheReloadStartsItAgain) {
    // The structured binding unpacks the tuple parameter.
    const auto& [type, c] = GetParam();
    test::ScopedDelayScale fast(0.05);
    test::TempDir dir;
    // The server reads its answer when asked; the one the reload starts
    // finds a good one there.
    const std::string answer = (dir / "answer").string();
    test::writeFile(answer, c.body);
    // replyFromFile reads the file when "initialize" arrives, so each server sees its current
    // contents.
    FakeServer server(json{{"on", {{"initialize", json::array({{{"replyFromFile", answer}}})}}}});
    LanguageServerManager manager(server.config(type), server.projectDirectory());
    ManagerWatch watch(manager);
    // Set by queued work; it must stay false, since indexing never finishes.
    bool drained = false;
    manager.appendToDoUponInitialIndexingQueue([&] { drained = true; });
    manager.startServer();
    // Up to thirty seconds, for the slower launchers.
    ASSERT_TRUE(waitUntil([&] { return !watch.errors.empty(); }, std::chrono::seconds(30))) << watch.statuses.back();
    ASSERT_EQ(watch.errors.size(), 1u);
    // Both a refusal and an unreadable answer count as a failed connection.
    EXPECT_EQ(watch.errors[0].kind(), ServerError::Case::connectionFailed);
    if (c.quotesTheAnswer) {
        EXPECT_TRUE(watch.errors[0].message().starts_with(c.error)) << watch.errors[0].message();
    } else {
        EXPECT_EQ(watch.errors[0].message(), c.error);
    }
    // As when the server ends: no client is left to send anything through,
    // and the flags are back where they were before the start.
    EXPECT_EQ(manager.lspClient(), nullptr);
    EXPECT_EQ(manager.lspServer(), nullptr);
    EXPECT_TRUE(manager.serverEnded());
    // Gives late events 100 milliseconds to change a flag before the flags are checked.
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(manager.serverProcessStarted());
    EXPECT_FALSE(manager.serverInitializing());
    EXPECT_FALSE(manager.serverInitialized());
    EXPECT_FALSE(manager.serverIndexing());
    EXPECT_FALSE(manager.serverFinishedInitialIndexing());
    // Indexing progress is back to 0.
    EXPECT_EQ(manager.indexingProgressPercent(), 0u);
    EXPECT_FALSE(drained);
    EXPECT_EQ(watch.errors.size(), 1u);
    // No status ever reached indexing or ready.
    for (const std::string& status : watch.statuses)
        EXPECT_TRUE(status != "Indexing\u2026" && status != "Ready") << status;
    EXPECT_EQ(watch.statuses.back(), "Error: " + watch.errors[0].message());
    // The status line is name, space, version, then " • Error: " and the message.
    EXPECT_EQ(watch.line(), manager.serverName() + " " + manager.serverVersion() + " \u2022 Error: " +
                                watch.errors[0].message());
    // Only "initialize" reached the server.
    EXPECT_EQ(server.receivedMethods(), std::vector<std::string>{"initialize"});

    // A good answer; "$id" is replaced with the request's id when the file is read.
    test::writeFile(answer, R"({"jsonrpc":"2.0","id":$id,"result":{"capabilities":{}}})");
    // The reload's server reads this good answer and must initialize.
    expectTheReloadStartsTheServerAgain(manager, watch, server);
}

// Three server types times four answers gives twelve instances.
INSTANTIATE_TEST_SUITE_P(
    Answers, ManagerFailedInitializeTest,
    ::testing::Combine(
        ::testing::Values(Server::sourceKitLSP, Server::typescript, Server::solargraph),
        ::testing::Values(
            FailedInitializeCase{"Error", kRefusalStart + R"({"why":"none"}}})",
                                 "The language server refused to initialize: no workspace (code -32603)."},
            FailedInitializeCase{"ErrorDataNestedTenThousandDeep", kRefusalStart + kDeepValue + "}}",
                                 kUnreadableInitialize + "The given data is nested more than " +
                                     std::to_string(LSP::maximumNestingDepth) + " levels deep."},
            FailedInitializeCase{"ErrorDataNotUTF8", kRefusalStart + "\"caf\xe9\"}}",
                                 kUnreadableInitialize +
                                     "The given data was not valid JSON. [json.exception.parse_error.101] ",
                                 true},
            FailedInitializeCase{"ResultNestedTenThousandDeep",
                                 R"({"jsonrpc":"2.0","id":$id,"result":{"capabilities":)" + kDeepValue + "}}",
                                 kUnreadableInitialize + "The given data is nested more than " +
                                     std::to_string(LSP::maximumNestingDepth) + " levels deep."})),
    [](const auto& info) {
        // Builds names such as SourceKitError or SolargraphResultNestedTenThousandDeep.
        const Server type = std::get<0>(info.param);
        return std::string(type == Server::sourceKitLSP ? "SourceKit"
                           : type == Server::typescript ? "Typescript"
                                                        : "Solargraph") +
               std::get<1>(info.param).name;
    });

// A TypeScript program that does not exist makes startServer throw, with no launcher left behind.
TEST(LanguageServerManager, TypescriptLaunchFailureIsThrownAndLeavesNoLauncher) {
    test::TempDir dir;
    // The path under a fresh temporary folder does not exist.
    LanguageServerManager manager(test::serverConfig(Server::typescript, (dir / "absent").string(), {"--stdio"}), "/");
    EXPECT_THROW(manager.startServer(), ServerStartError);
    EXPECT_EQ(manager.lspServer(), nullptr);
    EXPECT_FALSE(manager.serverProcessStarted());
    // Nothing stands in the way of trying again.
    EXPECT_THROW(manager.startServer(), ServerStartError);
}

// The project brings its own TypeScript but the server's install does not; the start must fail
// without running the program.
TEST(LanguageServerManager, ATypescriptServerWithoutATsserverOfItsOwnIsAServerErrorAndDoesNotStart) {
    test::TempDir dir;
    const auto marker = dir / "ran";
    // The project brings a TypeScript, the server's install none.
    test::writeFile(dir / "project/node_modules/typescript/package.json", R"({"version": "5.0.0"})");
    test::writeFile(dir / "project/node_modules/typescript/lib/tsserver.js", "");
    // If the program ever ran it would create the marker file, which is checked at the end.
    const std::string program =
        test::writeScript(dir / "install/node_modules/server/cli", "touch '" + marker.string() + "'\nexec sleep 30");
    LanguageServerManager manager(test::serverConfig(Server::typescript, program, {"--stdio"}),
                                  (dir / "project").string());
    ManagerWatch watch(manager);
    manager.startServer();
    // The error reaches the watch only after pending events run.
    EXPECT_TRUE(watch.errors.empty());  // handed on once startServer has returned
    test::drainEvents();
    ASSERT_EQ(watch.errors.size(), 1u);
    // startFailed, not connectionFailed: no process was run.
    EXPECT_EQ(watch.errors[0].kind(), ServerError::Case::startFailed);
    // The message names the program, followed by a non-empty reason.
    const std::string prefix = "The language server could not be started: " + program + ": ";
    EXPECT_TRUE(watch.errors[0].message().starts_with(prefix)) << watch.errors[0].message();
    EXPECT_GT(watch.errors[0].message().size(), prefix.size());
    // The name and version come from the manager, since no server ever ran.
    EXPECT_EQ(watch.line(), "Typescript Language Server 3.3.1 \u2022 Error: " + watch.errors[0].message());
    EXPECT_EQ(manager.lspServer(), nullptr);
    EXPECT_FALSE(manager.serverProcessStarted());
    // The marker's absence proves the program never ran.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// A server whose program cannot be run: its interpreter is missing.
struct StartFailureCase {
    const char* name;
    Server type;
    // The expected start of the status line before " • Error: ".
    const char* serverNameAndVersion;  // what the status line begins with
};

void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

class ManagerStartFailureTest : public ::testing::TestWithParam<StartFailureCase> {};

// A server whose interpreter is missing fails its start with a message naming the program, and can
// be tried again.
TEST_P(ManagerStartFailureTest, IsAServerErrorNamingTheProgram) {
    test::TempDir dir;
    const auto program = dir / "bin" / (GetParam().type == Server::solargraph ? "solargraph" : "sourcekit-lsp");
    // The first line points at an interpreter path that does not exist.
    test::writeFile(program, "#!/nonexistent/interpreter\n");
    // Adds the owner's permissions, including execute, so the run reaches the interpreter lookup.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    // PATH holds only the bin folder, where Solargraph is looked up.
    LanguageServerManager manager(
        test::serverConfig(GetParam().type, program.string(), {},
                           std::map<std::string, std::string>{{"PATH", (dir / "bin").string()}}),
        dir.path().string());
    ManagerWatch watch(manager);
    manager.startServer();
    // The error is handed on only after startServer has returned.
    EXPECT_TRUE(watch.errors.empty());  // handed on once startServer has returned
    test::drainEvents();
    ASSERT_EQ(watch.errors.size(), 1u) << watch.statuses.back();
    const std::string prefix = "The language server could not be started: " + program.string() + ": ";
    EXPECT_TRUE(watch.errors[0].message().starts_with(prefix)) << watch.errors[0].message();
    EXPECT_GT(watch.errors[0].message().size(), prefix.size());
    EXPECT_EQ(watch.statuses.back(), "Error: " + watch.errors[0].message());
    EXPECT_EQ(watch.line(), GetParam().serverNameAndVersion + std::string(" \u2022 Error: ") +
                                watch.errors[0].message());
    EXPECT_EQ(manager.lspServer(), nullptr);
    EXPECT_FALSE(manager.serverProcessStarted());
    // Nothing stands in the way of trying again.
    manager.startServer();
    test::drainEvents();
    // The retry fails the same way and adds a second error.
    EXPECT_EQ(watch.errors.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Servers, ManagerStartFailureTest,
                         ::testing::Values(
                             StartFailureCase{"SourceKit", Server::sourceKitLSP, "SourceKit-LSP 2023-02-08"},
                             StartFailureCase{"Solargraph", Server::solargraph, "Solargraph 0.47.2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A Solargraph that runs but never announces a usable port.
struct SilentSolargraphCase {
    // Used as the test name suffix for the case.
    const char* name;
    // The shell script the fake solargraph runs.
    const char* script;
};

void PrintTo(const SilentSolargraphCase& c, std::ostream* os) { *os << c.name; }

class ManagerSilentSolargraphTest : public ::testing::TestWithParam<SilentSolargraphCase> {};

// A Solargraph that never announces a usable port is a startFailed error once the wait for it runs
// out.
TEST_P(ManagerSilentSolargraphTest, IsAServerErrorOnceTheAnnouncementIsOverdue) {
    // Timeouts::scaled shortens the wait for the announcement too, yet the message still says 30
    // seconds.
    test::ScopedDelayScale fast(0.01, test::Timeouts::scaled);
    test::TempDir dir;
    test::writeScript(dir / "bin" / "solargraph", GetParam().script);
    // An empty executablePath with "socket": the program is found through PATH, whose system
    // folders provide echo, head, tr and sleep.
    LanguageServerManager manager(
        test::serverConfig(Server::solargraph, "", {"socket"},
                           std::map<std::string, std::string>{{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}}),
        dir.path().string());
    ManagerWatch watch(manager);
    manager.startServer();
    // Right after the start the status is still "Starting…".
    EXPECT_EQ(watch.statuses.back(), "Starting\u2026");
    ASSERT_TRUE(waitUntil([&] { return !watch.errors.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(watch.errors,
              std::vector<ServerError>{ServerError::startFailed("Solargraph did not announce a port within 30 seconds.")});
    EXPECT_EQ(watch.statuses.back(), "Error: Solargraph did not announce a port within 30 seconds.");
    EXPECT_EQ(watch.line(),
              "Solargraph 0.47.2 \u2022 Error: Solargraph did not announce a port within 30 seconds.");
    // No launcher is left and the process does not count as started.
    EXPECT_EQ(manager.lspServer(), nullptr);
    EXPECT_FALSE(manager.serverProcessStarted());
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ManagerSilentSolargraphTest,
    ::testing::Values(
        SilentSolargraphCase{"PortThatIsNotANumber", "echo 'Solargraph is listening PORT=http PID=12'\nexec sleep 30"},
        SilentSolargraphCase{"FloodWithoutAnAnnouncement",
                             "head -c 3000000 /dev/zero | tr '\\0' 'x'\nexec sleep 30"}),
    [](const auto& info) { return std::string(info.param.name); });

// Settings that name one program and start another (a relative
// executablePath, or Solargraph's PATH with a folder of the settings' own
// first): the manager names the program that really runs, and every start
// runs that one, whatever comes first on the PATH after the manager was made.
struct ProgramCase {
    // Used as the test name suffix for the case.
    const char* name;
    Server type;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class ManagerProgramTest : public ::testing::TestWithParam<ProgramCase> {};

// The program the manager names is the one that runs, and both the start and the restart run it.
TEST_P(ManagerProgramTest, IsTheOneEveryStartRuns) {
    namespace fs = std::filesystem;
    test::ScopedDelayScale fast(0.01);
    test::TempDir dir;
    // The previous working folder is saved so it can be restored before the start.
    const fs::path previousFolder = fs::current_path();
    fs::current_path(dir.path());
    // Read back rather than taken from dir.path(), so paths match the ones the process resolves.
    const fs::path here = fs::current_path();  // as the process sees it
    const std::string ran = (here / "ran").string();
    // Each run appends its own $0 to the file and exits with status 3, so every start leaves one
    // line and ends the server.
    const std::string recordsItsName = "echo \"$0\" >> '" + ran + "'\nexit 3";

    LanguageServerConfig config;
    std::string expected;
    // This folder is first on Solargraph's PATH but holds nothing until after the manager is made.
    const fs::path later = here / "later" / "solargraph";
    switch (GetParam().type) {
    case Server::sourceKitLSP:
        expected = test::writeScript(here / "own" / "sourcekit-lsp", recordsItsName);
        // A relative executablePath, resolved from the working folder at construction.
        config = test::serverConfig(Server::sourceKitLSP, "own/sourcekit-lsp");
        break;
    case Server::typescript:
        expected = test::writeTypescriptInstall(here / "install", recordsItsName);
        // The TypeScript program is given relative to the working folder as well.
        config = test::serverConfig(Server::typescript, fs::relative(expected, here).string(), {"--stdio"});
        break;
    case Server::solargraph:
        expected = test::writeScript(here / "own" / "solargraph", recordsItsName);
        // executablePath names another script, yet the program expected is the solargraph in own,
        // the first found on PATH, since later is still empty.
        config = test::serverConfig(
            Server::solargraph, test::writeScript(here / "harmless", recordsItsName), {"socket"},
            std::map<std::string, std::string>{
                {"PATH", later.parent_path().string() + ":" + (here / "own").string() + ":/usr/bin:/bin"}});
        break;
    }
    fs::create_directories(here / "project");  // the TypeScript install lies outside it
    // Made while the working folder is the temporary one, so relative paths resolve there.
    LanguageServerManager manager(config, (here / "project").string());
    // Restored before any start: the starts must not depend on the working folder.
    fs::current_path(previousFolder);
    // The program is resolved when the manager is made.
    EXPECT_EQ(manager.program(), expected);
    // Now later/solargraph exists, first on PATH, but it must not be run.
    test::writeScript(later, recordsItsName);

    ManagerWatch watch(manager);
    manager.startServer();
    // The script exits with status 3, so the server ends.
    ASSERT_TRUE(waitUntil([&] { return manager.serverEnded(); }, std::chrono::seconds(30)));
    manager.restartServerIfEnded();
    // Two errors, one per run's exit.
    ASSERT_TRUE(waitUntil([&] { return watch.errors.size() == 2; }, std::chrono::seconds(30)));
    // Both runs recorded the expected program's name, so the later one never ran.
    EXPECT_EQ(test::readFile(ran), expected + "\n" + expected + "\n");
}

INSTANTIATE_TEST_SUITE_P(Servers, ManagerProgramTest,
                         ::testing::Values(ProgramCase{"SourceKit", Server::sourceKitLSP},
                                           ProgramCase{"Typescript", Server::typescript},
                                           ProgramCase{"Solargraph", Server::solargraph}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server script whose interpreter is looked up: the one found when the
// manager is made is what every start runs; one that was not found then is
// a missing program at every start, and nothing runs, even once it appears.
TEST_P(ManagerProgramTest, RunsTheInterpreterFoundOnceAndNoneThatAppearsLater) {
    namespace fs = std::filesystem;
    // Shortens delays only, not time limits.
    test::ScopedDelayScale fast(0.01);
    test::TempDir dir;
    const std::string ran = (dir / "ran").string();
    const std::string recordsItsName = "echo \"$0\" >> '" + ran + "'\nexit 3";
    // A name not expected on any system path.
    const std::string interpreter = "lorvane-test-interpreter";
    // Writes each server's program, then overwrites it with only the given first line, and sets
    // PATH.
    const auto configWith = [&](const std::string& firstLine, const std::string& path) {
        std::string program;
        switch (GetParam().type) {
        case Server::sourceKitLSP:
            program = test::writeScript(dir / "sourcekit-lsp", "");
            break;
        case Server::typescript:
            program = test::writeTypescriptInstall(dir / "install", "");
            break;
        case Server::solargraph:
            program = test::writeScript(dir / "bin" / "solargraph", "");
            break;
        }
        test::writeFile(program, firstLine + "\n");
        return test::serverConfig(GetParam().type, program, {}, std::map<std::string, std::string>{{"PATH", path}});
    };
    fs::create_directories(dir / "project");
    const std::string project = (dir / "project").string();

    // Found once: the one in the project folder (an empty entry), not the
    // one put before it later.
    const std::string own = test::writeScript(dir / "project" / interpreter, recordsItsName);
    {
        // "-S" makes env split its argument; PATH "later::bin" has a relative entry, an empty one
        // and bin, and the relative "later" is absent at construction.
        LanguageServerManager manager(configWith("#!/usr/bin/env -S " + interpreter + " -x",
                                                 "later::" + (dir / "bin").string()),
                                      project);
        // Exactly one interpreter was resolved, the project folder's.
        EXPECT_EQ(manager.launch().interpreters, std::vector<std::string>{own});
        // Found through a relative or empty entry, so the launch depends on the folder.
        EXPECT_TRUE(manager.launch().dependsOnFolder);
        // Now a same-named interpreter sits in the earlier entry, but it must not be run.
        test::writeScript(dir / "project" / "later" / interpreter, recordsItsName);
        ManagerWatch watch(manager);
        manager.startServer();
        ASSERT_TRUE(waitUntil([&] { return manager.serverEnded(); }, std::chrono::seconds(30)));
        manager.restartServerIfEnded();
        ASSERT_TRUE(waitUntil([&] { return watch.errors.size() == 2; }, std::chrono::seconds(30)));
        // Both runs used the interpreter found at construction.
        EXPECT_EQ(test::readFile(ran), own + "\n" + own + "\n");
    }

    // Not found: told as a missing program, and nothing runs.
    fs::remove(ran);
    // Neither PATH folder holds the interpreter when this manager is made.
    LanguageServerManager manager(
        configWith("#!/usr/bin/env " + interpreter, (dir / "later").string() + ":" + (dir / "bin").string()), project);
    // The missing interpreter is recorded in the launch at construction.
    EXPECT_EQ(manager.launch().error, ServerError::dependencyNotFound(interpreter));
    ManagerWatch watch(manager);
    manager.startServer();
    ASSERT_TRUE(waitUntil([&] { return !watch.errors.empty(); }));
    EXPECT_EQ(watch.errors.back(), ServerError::dependencyNotFound(interpreter));
    EXPECT_TRUE(manager.serverEnded());
    EXPECT_EQ(manager.lspServer(), nullptr);
    // The interpreter appears only after the manager was made.
    test::writeScript(dir / "later" / interpreter, recordsItsName);
    // The restart still fails, since the launch found at construction is kept.
    EXPECT_FALSE(manager.restartServerIfEnded());
    ASSERT_TRUE(waitUntil([&] { return watch.errors.size() == 2; }));
    EXPECT_EQ(watch.errors.back(), ServerError::dependencyNotFound(interpreter));
    // Waits in case anything runs late, then checks that nothing ran.
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(ran));
}

// rootUri percent-encodes the project folder, and processId and capabilities do not depend on it.
TEST(LanguageServerManager, RootUriIsThePercentEncodedProjectFolder) {
    // A space becomes %20, and é, which is the bytes C3 A9 in UTF-8, becomes %C3%A9.
    const std::pair<const char*, const char*> cases[] = {
        {"/Users/a/My Project", "file:///Users/a/My%20Project"},
        {"/tmp/caf\u00e9/src", "file:///tmp/caf%C3%A9/src"},
        {"/plain", "file:///plain"},
    };
    for (const auto& [folder, expected] : cases) {
        // A default config is enough: only the project folder matters for these fields.
        LanguageServerManager manager(LanguageServerConfig{}, folder);
        const json params = manager.initializeParams();
        EXPECT_EQ(params["rootUri"], expected);
        EXPECT_TRUE(params["processId"].is_null());
        EXPECT_EQ(params["capabilities"], sharedClientCapabilities());
    }
}

// The Ruby path: the launcher announces a port, the socket client comes from
// the factory, and only the server's own progress finishes the indexing.
namespace {

// A socket client that records the host and port it was made for and how often it was told to
// listen, and holds the "initialize" completion so the test decides when to answer.
class FakeSocketClient : public LSPClient {
public:
    std::string host;
    std::int64_t port = 0;
    int listening = 0;
    std::vector<json> initializeParams;
    // Held until answerInitialize calls it.
    ResponseHandler initializeCompletion;

    // Counted so the test can check startListening was called once.
    void startListening() override { ++listening; }
    void initialize(const json& params, ResponseHandler completion) override {
        initializeParams.push_back(params);
        initializeCompletion = std::move(completion);
    }
    void didOpen(const std::string&) override {}
    void didClose(const std::string&) override {}
    void sendDocumentText(const std::string&, const std::string&) override {}
    // The request methods send nothing and return 0.
    std::uint64_t prepareCallHierarchy(const SymbolInformation&, ResponseHandler) override { return 0; }
    std::uint64_t incomingCalls(const CallHierarchyItem&, ResponseHandler) override { return 0; }
    std::uint64_t outgoingCalls(const CallHierarchyItem&, ResponseHandler) override { return 0; }

    // Answers "initialize" with an empty result, then runs pending events so the manager's
    // reaction completes before returning.
    void answerInitialize() {
        auto response = std::make_shared<ResponseInitialize>();
        initializeCompletion(response);
        test::drainEvents();
    }
    // Delivers a $/progress notification through the client's notification handler as though the
    // server had sent it, then runs pending events.
    void progress(const std::string& token, const std::string& kind, std::optional<std::string> title,
                  std::optional<std::uint64_t> percentage) {
        NotificationProgress::Value value;
        value.kind = kind;
        value.title = std::move(title);
        value.percentage = percentage;
        notificationHandler()(std::make_shared<NotificationProgress>(
            "$/progress", NotificationProgress::Params{token, std::move(value)}));
        test::drainEvents();
    }

protected:
    // Frames are accepted and discarded, so nothing is ever written.
    bool writeFrame(const std::string&) override { return true; }
};

// A Ruby project folder with a fake Solargraph on its PATH and a manager whose socket clients are
// FakeSocketClients.
struct RubyProject {
    test::TempDir dir;
    // Every client the factory made, in order.
    std::vector<std::shared_ptr<FakeSocketClient>> clients;
    std::unique_ptr<LanguageServerManager> manager;

    // A stand-in Solargraph that announces its port twice, then says so: once
    // that line is read, both announcements have been handled.
    RubyProject() {
        // The process id in each announcement comes from the shell; the 0.3-second sleep separates
        // the two announcements.
        test::writeScript(dir / "bin" / "solargraph",
                          "echo \"Solargraph is listening PORT=7658 PID=$$\"\nsleep 0.3\n"
                          "echo \"Solargraph is listening PORT=7658 PID=$$\"\n"
                          "echo 'announced twice'\nexec sleep 30");
        // An empty executablePath, so solargraph is found through PATH; the system folders supply
        // echo and sleep.
        manager = std::make_unique<LanguageServerManager>(test::serverConfig(
            Server::solargraph, "", {"socket"},
            std::map<std::string, std::string>{{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}}),
            dir.path().string());
        // Called with the announced host and port; each client is kept so the test can drive it.
        manager->setSocketClientFactory([this](const std::string& host, std::int64_t port) {
            auto client = std::make_shared<FakeSocketClient>();
            client->host = host;
            client->port = port;
            clients.push_back(client);
            return client;
        });
    }
    // at throws if no client was made yet.
    FakeSocketClient& client() { return *clients.at(0); }
};

}  // namespace

// The Ruby server gets one client from its first announcement and follows only the server's own
// indexing progress.
TEST(LanguageServerManager, RubyServerGetsItsClientOnTheAnnouncementAndFollowsTheServersProgress) {
    LogCapture logs;
    RubyProject ruby;
    LanguageServerManager& manager = *ruby.manager;
    ManagerWatch watch(manager);
    manager.startServer();
    // The name and version are empty before the client exists, so the line starts with two spaces.
    EXPECT_EQ(watch.line(), "  \u2022 Starting\u2026");  // no name before the client exists

    // The client is made when the announcement is read.
    ASSERT_TRUE(waitUntil([&] { return !ruby.clients.empty(); }));
    EXPECT_EQ(ruby.client().host, "127.0.0.1");
    EXPECT_EQ(ruby.client().port, 7658);
    // The manager told the client to listen once.
    EXPECT_EQ(ruby.client().listening, 1);
    EXPECT_EQ(manager.lspClient().get(), &ruby.client());
    // Once the client exists the line shows name and version.
    EXPECT_EQ(watch.line(), "Solargraph 0.47.2 \u2022 Initializing\u2026");
    ASSERT_EQ(ruby.client().initializeParams.size(), 1u);
    // rootUri is the project folder as a file URI.
    EXPECT_EQ(ruby.client().initializeParams[0]["rootUri"], "file://" + ruby.dir.path().string());

    ruby.client().answerInitialize();
    // The answer moves the status on to indexing.
    EXPECT_EQ(watch.statuses.back(), "Indexing\u2026");

    // The second announcement: no second client, no second "initialize".
    ASSERT_TRUE(waitUntil([&] { return logs.containsPart("announced twice"); })) << logs.dump();
    EXPECT_EQ(ruby.clients.size(), 1u);
    EXPECT_EQ(ruby.client().initializeParams.size(), 1u);

    auto& client = ruby.client();
    // Progress is ignored until a "begin" picks a token to follow.
    client.progress("a", "report", std::nullopt, 40);  // no token followed yet
    EXPECT_EQ(manager.indexingProgressPercent(), 0u);
    // A "begin" titled "Indexing" does not make the token followed; the next report stays at 0.
    client.progress("a", "begin", "Indexing", std::nullopt);  // another title
    client.progress("a", "report", std::nullopt, 40);
    EXPECT_EQ(manager.indexingProgressPercent(), 0u);
    // Only "Mapping workspace" starts following, so the report of 40 counts.
    client.progress("a", "begin", "Mapping workspace", std::nullopt);
    client.progress("a", "report", std::nullopt, 40);
    EXPECT_EQ(manager.indexingProgressPercent(), 40u);
    // A new "begin" with that title moves following to b; a's report of 100 is then ignored.
    client.progress("b", "begin", "Mapping workspace", std::nullopt);  // follows b only
    client.progress("a", "report", std::nullopt, 100);
    EXPECT_EQ(manager.indexingProgressPercent(), 40u);
    // A report with no percentage sets the percentage to 0.
    client.progress("b", "report", std::nullopt, std::nullopt);  // no percentage: 0
    EXPECT_EQ(manager.indexingProgressPercent(), 0u);
    // An "end" with 100 does not finish indexing here.
    client.progress("b", "end", std::nullopt, 100);
    EXPECT_FALSE(manager.serverFinishedInitialIndexing());
    // A report of 150 finishes it.
    client.progress("b", "report", std::nullopt, 150);  // above 100 counts as finished
    EXPECT_TRUE(manager.serverFinishedInitialIndexing());
    EXPECT_FALSE(manager.serverIndexing());
    EXPECT_EQ(watch.statuses, (std::vector<std::string>{"Not started", "Starting\u2026", "Initializing\u2026",
                                                        "Indexing\u2026", "Ready"}));
}

// A Ruby server that sends no indexing progress counts as indexed once the wait for progress runs
// out.
TEST(LanguageServerManager, RubyServerWithoutIndexingProgressCountsAsDoneAfterAWhile) {
    // Emplaced only once both servers have started, so start-up keeps its usual delays.
    std::optional<test::ScopedDelayScale> fast;
    test::LogCapture log;
    // The first server begins its progress in time and is waited for; the
    // second sends none.
    RubyProject progressing;
    // Started first; its progress begins before its initialize answer.
    progressing.manager->startServer();
    RubyProject silent;
    LanguageServerManager& manager = *silent.manager;
    ManagerWatch watch(manager);
    bool drained = false;
    manager.appendToDoUponInitialIndexingQueue([&] { drained = true; });
    manager.startServer();
    // Both stand-ins are given their usual time to start; only then are the
    // waits for progress made short.
    ASSERT_TRUE(waitUntil([&] { return !progressing.clients.empty() && !silent.clients.empty(); }));
    // From here on, delays run at a hundredth.
    fast.emplace(0.01);

    // Begins progress in time, so its indexing is waited for without limit.
    progressing.client().progress("p", "begin", "Mapping workspace", std::nullopt);
    progressing.client().answerInitialize();
    silent.client().answerInitialize();
    EXPECT_EQ(watch.statuses.back(), "Indexing\u2026");
    // The silent server's queued work runs once the wait runs out.
    ASSERT_TRUE(waitUntil([&] { return drained; }));
    EXPECT_TRUE(manager.serverFinishedInitialIndexing());
    EXPECT_FALSE(manager.serverIndexing());
    EXPECT_EQ(watch.statuses.back(), "Ready");
    // The timeout is logged exactly once.
    EXPECT_EQ(log.count("The Ruby language server sent no indexing progress within 30 seconds of initializing: "
                        "counting its indexing as done"),
              1u)
        << log.dump();
    // The progressing server is still indexing, since its progress began.
    EXPECT_FALSE(progressing.manager->serverFinishedInitialIndexing());
    EXPECT_TRUE(progressing.manager->serverIndexing());

    // Progress that comes later is still followed.
    silent.client().progress("late", "begin", "Mapping workspace", std::nullopt);
    silent.client().progress("late", "report", std::nullopt, 40);
    EXPECT_EQ(manager.indexingProgressPercent(), 40u);
    EXPECT_EQ(watch.statuses.back(), "Ready");
}

// Progress that finishes before the initialize answer leaves indexing finished, and the answer
// still sets initialized and indexing.
TEST(LanguageServerManager, ProgressThatFinishesBeforeTheInitializeAnswerLeavesIndexingSet) {
    RubyProject ruby;
    LanguageServerManager& manager = *ruby.manager;
    manager.startServer();
    ASSERT_TRUE(waitUntil([&] { return !ruby.clients.empty(); }));
    ruby.client().progress("t", "begin", "Mapping workspace", std::nullopt);
    ruby.client().progress("t", "report", std::nullopt, 100);
    // Indexing counts as finished before the answer.
    EXPECT_TRUE(manager.serverFinishedInitialIndexing());
    ruby.client().answerInitialize();
    EXPECT_TRUE(manager.serverInitialized());
    EXPECT_TRUE(manager.serverIndexing());
    EXPECT_TRUE(manager.serverFinishedInitialIndexing());
}

// A socket client factory that returns null makes a connectionFailed error naming the host and
// port.
TEST(LanguageServerManager, RubyServerWithoutAClientIsAConnectionError) {
    RubyProject ruby;
    LanguageServerManager& manager = *ruby.manager;
    // Replaces the factory set by RubyProject.
    manager.setSocketClientFactory([](const std::string&, std::int64_t) { return nullptr; });
    ManagerWatch watch(manager);
    manager.startServer();
    ASSERT_TRUE(waitUntil([&] { return !watch.errors.empty(); }));
    EXPECT_EQ(watch.errors[0],
              ServerError::connectionFailed("Could not connect to the language server at 127.0.0.1:7658."));
    EXPECT_EQ(manager.lspClient(), nullptr);
}

// Ending a server: "shutdown", then "exit" once answered (or after the grace
// period), then the process goes, whether the server plays along or not.
// Nothing is reported.
TEST(LanguageServerManager, EndsItsServerTheProtocolsWayAndItsProcessGoes) {
    // Answers shutdown and exits with status 0 on "exit".
    const json polite = {{"on",
                          {{"initialize", json::array({kInitializeAnswer})},
                           {"shutdown", json::array({{{"reply", nullptr}}})},
                           {"exit", json::array({{{"exit", 0}}})}}}};
    // Answers nothing, ignores "exit" and outlives the end of its input.
    const json stubborn = {{"on", {{"initialize", json::array({kInitializeAnswer})}}},
                           {"onEnd", json::array({{{"sleepMs", 60000}}})}};
    // As Solargraph does, ends the connection on "exit" and listens on; this
    // one ignores the request to terminate too, until it is killed.
    const json listensOn = {{"ignoreTerm", true},
                            {"on",
                             {{"initialize", json::array({kInitializeAnswer})},
                              {"shutdown", json::array({{{"reply", nullptr}}})},
                              {"exit", json::array({{{"close", true}}})}}}};
    // Two over pipes and one over a socket.
    const std::tuple<const char*, Server, json> cases[] = {{"answers and exits", Server::sourceKitLSP, polite},
                                                           {"ignores both", Server::sourceKitLSP, stubborn},
                                                           {"listens on", Server::solargraph, listensOn}};
    test::ScopedDelayScale fast(0.05);
    for (const auto& [name, type, script] : cases) {
        SCOPED_TRACE(name);
        FakeServer server(script);
        LanguageServerManager manager(server.config(type), server.projectDirectory());
        std::vector<ServerError> errors;
        // Errors are collected through the thunk; none are expected.
        manager.setDoUponServerErrorThunk([&](const ServerError& error) { errors.push_back(error); });
        manager.startServer();
        ASSERT_TRUE(waitUntil([&] { return manager.serverFinishedInitialIndexing(); }));
        // The pid is taken now, since the launcher is released by shutdown.
        const std::int64_t pid = manager.lspServer()->pid().value_or(0);
        ASSERT_GT(pid, 0);

        // Returns with client and launcher released, while the process ends later.
        manager.shutdownServer();
        EXPECT_EQ(manager.lspServer(), nullptr);
        EXPECT_EQ(manager.lspClient(), nullptr);
        EXPECT_FALSE(manager.serverProcessStarted() || manager.serverFinishedInitialIndexing());
        // A shutdown is not an ending: the manager does not count as ended.
        EXPECT_FALSE(manager.serverEnded());
        // As quitting does: once that is over, so is the server's process.
        ServerShutdown::finishAll();
        EXPECT_EQ(ServerShutdown::underWay(), 0u);
        EXPECT_TRUE(test::processIsGone(pid));
        // Every case, even the one that answers nothing, got "shutdown" then "exit".
        EXPECT_EQ(server.receivedMethods(), (std::vector<std::string>{"initialize", "shutdown", "exit"}));
        EXPECT_TRUE(errors.empty());
    }
}

// A server that ended is started again; a start that fails is a server error,
// and the next try starts it.
TEST(LanguageServerManager, RestartsAServerThatEndedAndReportsAFailedStart) {
    // Shortens delays only.
    test::ScopedDelayScale fast(0.05);
    test::TempDir dir;
    FakeServer server(json{{"on", {{"initialize", json::array({kInitializeAnswer})}}}});
    // The TypeScript config of the fake server, whose program is then wrapped.
    LanguageServerConfig config = server.config(Server::typescript);
    const std::string fakeServer = config.executablePath;
    // A TypeScript install whose program runs the fake server with the same arguments.
    const std::filesystem::path program =
        test::writeTypescriptInstall(dir / "install", "exec '" + fakeServer + "' \"$@\"");
    config.executablePath = program.string();
    LanguageServerManager manager(config, server.projectDirectory());
    ManagerWatch watch(manager);
    // Nothing ever started: returns true and makes no launcher.
    EXPECT_TRUE(manager.restartServerIfEnded());  // never started: nothing to do
    EXPECT_EQ(manager.lspServer(), nullptr);

    manager.startServer();
    ASSERT_TRUE(waitUntil([&] { return manager.serverFinishedInitialIndexing(); }));
    // The server runs: returns true and does nothing.
    EXPECT_TRUE(manager.restartServerIfEnded());  // runs: nothing to do
    ::kill(pid_t(manager.lspServer()->pid().value_or(0)), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return manager.serverEnded(); }));
    // The kill is reported as one error.
    ASSERT_EQ(watch.errors.size(), 1u);

    // With the program gone, the restart fails.
    std::filesystem::remove(program);
    EXPECT_FALSE(manager.restartServerIfEnded());
    ASSERT_EQ(watch.errors.size(), 2u);
    // The failure is a connectionFailed error whose detail names the program path.
    EXPECT_EQ(watch.errors[1].kind(), ServerError::Case::connectionFailed);
    EXPECT_NE(watch.errors[1].detail().find(config.executablePath), std::string::npos) << watch.errors[1].detail();
    EXPECT_TRUE(manager.serverEnded());

    // The program is written again, as before.
    test::writeScript(program, "exec '" + fakeServer + "' \"$@\"");
    bool loaded = false;
    // prepend queues work to run once the new server finishes indexing.
    manager.prependToDoUponInitialIndexingQueue([&] { loaded = true; });
    // Returns true, and the manager no longer counts as ended.
    EXPECT_TRUE(manager.restartServerIfEnded());
    EXPECT_FALSE(manager.serverEnded());
    // The new process initialized and finished indexing: the queued work ran.
    ASSERT_TRUE(waitUntil([&] { return loaded; }));
    // The new process received "initialize".
    ASSERT_FALSE(server.receivedMethods().empty());
    EXPECT_EQ(server.receivedMethods().back(), "initialize");
}

// Each way a start can fail before a server runs. The server counts as ended
// by the time its error is told (so the alert offers the reload), and once
// the cause is mended the reload's restart starts it.
namespace {

namespace fs = std::filesystem;

// What a case breaks, on disk, before the first start; the function it
// returns mends it.
using Breaker = std::function<void()> (*)(LanguageServerConfig& config, const fs::path& scratch);

// The first PATH entry plus "solargraph", where the fake solargraph sits; for "/a/bin:/usr/bin" it
// gives "/a/bin/solargraph". at throws if there is no PATH.
fs::path solargraphScript(const LanguageServerConfig& config) {
    const std::string path = config.environment->at("PATH");
    return fs::path(path.substr(0, path.find(':'))) / "solargraph";
}

// Replaces the file at path with content for as long as the break lasts.
std::function<void()> replaceFile(const fs::path& path, const std::string& content) {
    // The original content is read before it is overwritten, so the mend restores it.
    const std::string original = test::readFile(path);
    test::writeFile(path, content);
    // Captures by value, so the mend works after this function returns.
    return [path, original] { test::writeFile(path, original); };
}

// Renames the path to path.aside, and the returned function renames it back; fs::rename throws on
// failure.
std::function<void()> moveAside(const fs::path& path) {
    fs::rename(path, path.string() + ".aside");
    return [path] { fs::rename(path.string() + ".aside", path); };
}

}  // namespace

struct FailedStartCase {
    const char* name;
    Server type;
    // Breaks the config or files on disk and returns the function that mends them.
    Breaker breakStart;
    // The TypeScript launcher's launch failure is thrown to the opener.
    bool thrown = false;
    // The first start runs under this delay scale.
    double delayScale = 1.0;
    // A start goes ahead, and the server fails once it runs.
    bool failsOnceRunning = false;
};

void PrintTo(const FailedStartCase& c, std::ostream* os) { *os << c.name; }

class ManagerFailedStartTest : public ::testing::TestWithParam<FailedStartCase> {};

// Every way a start can fail leaves the manager ended when the error is told; after mending, the
// restart starts the server.
TEST_P(ManagerFailedStartTest, CountsAsEndedAndTheReloadStartsTheServerOnceMended) {
    const FailedStartCase& c = GetParam();
    test::TempDir scratch;
    FakeServer server(json{{"on", {{"initialize", json::array({kInitializeAnswer})}}}});
    LanguageServerConfig config = server.config(c.type);
    // Broken before the manager is made, so the launch found at construction already sees the
    // breakage.
    const std::function<void()> mend = c.breakStart(config, scratch.path());
    LanguageServerManager manager(config, server.projectDirectory());
    std::vector<ServerError> errors;
    std::vector<bool> endedWhenTold;
    // serverEnded is read inside the thunk to check the state when the error is told.
    manager.setDoUponServerErrorThunk([&](const ServerError& error) {
        errors.push_back(error);
        endedWhenTold.push_back(manager.serverEnded());
    });

    {
        // The scale holds only for this block's two tries.
        std::optional<test::ScopedDelayScale> scale;
        if (c.delayScale != 1.0)
            scale.emplace(c.delayScale, test::Timeouts::scaled);
        bool thrown = false;
        try {
            manager.startServer();
        } catch (const ServerStartError&) {
            thrown = true;
        }
        EXPECT_EQ(thrown, c.thrown);
        if (!c.thrown) {
            // An error that is not thrown comes later, through the thunk.
            ASSERT_TRUE(waitUntil([&] { return !errors.empty(); }, std::chrono::seconds(30)));
            EXPECT_EQ(endedWhenTold, std::vector<bool>{true});
        }

        // Still broken: a reload's restart fails as the start did, and says
        // so unless a server started.
        errors.clear();
        endedWhenTold.clear();
        // True only for the case whose process runs and then fails; the others fail before a
        // process starts.
        EXPECT_EQ(manager.restartServerIfEnded(), c.failsOnceRunning);
        ASSERT_TRUE(waitUntil([&] { return !errors.empty(); }, std::chrono::seconds(30)));
        // The restart's error, too, finds the server ended.
        EXPECT_EQ(endedWhenTold, std::vector<bool>{true});
    }
    EXPECT_TRUE(manager.serverEnded());
    EXPECT_EQ(manager.lspServer(), nullptr);
    EXPECT_FALSE(manager.serverProcessStarted());

    // The mend is run once the scale has gone, so the mended start runs without a shortened limit.
    mend();
    errors.clear();
    // A launch that was refused as it was found is found anew, as Reload
    // does.
    if (manager.launch().error)
        manager.findLaunchAnew();
    // The mended restart must go ahead.
    EXPECT_TRUE(manager.restartServerIfEnded());
    EXPECT_FALSE(manager.serverEnded());
    ASSERT_TRUE(waitUntil([&] { return manager.serverInitialized(); }, std::chrono::seconds(30)))
        << (errors.empty() ? std::string("no error") : errors.back().message());
    EXPECT_TRUE(errors.empty());
    // The first method received was "initialize".
    EXPECT_EQ(server.receivedMethods().front(), "initialize");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ManagerFailedStartTest,
    ::testing::Values(
        FailedStartCase{"TypescriptWithoutATsserverOfItsOwn", Server::typescript,
                        [](LanguageServerConfig& config, const fs::path&) {
                            // Moves aside the install's typescript folder, two levels up from the
                            // program.
                            return moveAside(fs::path(config.executablePath).parent_path().parent_path() /
                                             "typescript");
                        }},
        FailedStartCase{"TypescriptProgramMissing", Server::typescript,
                        [](LanguageServerConfig& config, const fs::path&) {
                            // With the program moved aside, startServer throws, as the flag after
                            // it says.
                            return moveAside(config.executablePath);
                        },
                        true},
        FailedStartCase{"SourceKitLaunchFails", Server::sourceKitLSP,
                        [](LanguageServerConfig& config, const fs::path& scratch) {
                            // The fake server's program, wrapped in a script in scratch.
                            const std::string fake = config.executablePath;
                            // The scratch script becomes the program.
                            config.executablePath = test::writeScript(scratch / "sourcekit-lsp", "exec '" + fake + "' \"$@\"");
                            // Then replaced by a missing interpreter line; the mend restores the
                            // wrapper.
                            return replaceFile(config.executablePath, "#!/nonexistent/interpreter\n");
                        }},
        FailedStartCase{"SolargraphLaunchFails", Server::solargraph,
                        [](LanguageServerConfig& config, const fs::path&) {
                            // The first solargraph on PATH gets a missing interpreter line.
                            return replaceFile(solargraphScript(config), "#!/nonexistent/interpreter\n");
                        }},
        FailedStartCase{"SolargraphAnnouncesNoPort", Server::solargraph,
                        [](LanguageServerConfig& config, const fs::path&) {
                            // The script sleeps without announcing; the 0.01 scale with scaled
                            // timeouts makes the announcement overdue quickly, and the start goes
                            // ahead.
                            return replaceFile(solargraphScript(config), "#!/bin/sh\nexec sleep 30\n");
                        },
                        false, 0.01, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that never answers "initialize" is ended and reported once the
// answer is overdue; the reload starts it again, and the new one is waited
// for afresh.
struct UnansweredInitializeCase {
    const char* name;
    // Sets which launcher the case runs, socket or pipe.
    Server type;
    // Long enough that the Ruby server's port announcement is never overdue.
    double delayScale;
};

void PrintTo(const UnansweredInitializeCase& c, std::ostream* os) { *os << c.name; }

class ManagerUnansweredInitializeTest : public ::testing::TestWithParam<UnansweredInitializeCase> {};

// A server that never answers "initialize" is ended and reported once the answer is overdue; the
// reload starts a new one that is waited for afresh.
TEST_P(ManagerUnansweredInitializeTest, IsAServerErrorThatEndsTheServerAndTheReloadStartsItAgain) {
    const UnansweredInitializeCase& c = GetParam();
    // Time limits are scaled too, so the 60-second wait runs out quickly.
    test::ScopedDelayScale fast(c.delayScale, test::Timeouts::scaled);
    test::TempDir dir;
    // The first server holds its answer back until the file exists; the one
    // started after it answers at once.
    const std::string answerNow = (dir / "answer now").string();
    const json answer = {{"jsonrpc", "2.0"}, {"id", "$id"}, {"result", {{"capabilities", json::object()}}}};
    // For Solargraph the answer is sent in two pieces, the second held until the file exists; the
    // others wait for the file, then answer.
    const json held = c.type == Server::solargraph
                          ? json::array({{{"split", answer}, {"pieces", 2}, {"untilFile", answerNow}}})
                          : json::array({{{"waitForFile", answerNow}}, kInitializeAnswer});
    FakeServer server(json{{"on", {{"initialize", held}}}});
    LanguageServerManager manager(server.config(c.type), server.projectDirectory());
    ManagerWatch watch(manager);

    manager.startServer();
    // The server must be initializing before its pid is read.
    ASSERT_TRUE(waitUntil([&] { return manager.serverInitializing(); }, std::chrono::seconds(30)));
    // Zero if the launcher has no pid.
    const std::int64_t pid = manager.lspServer()->pid().value_or(0);
    ASSERT_TRUE(waitUntil([&] { return !watch.errors.empty(); }, std::chrono::seconds(60)));
    // The message states the full 60 seconds whatever the scale.
    const ServerError overdue =
        ServerError::startFailed("The language server did not answer \"initialize\" within 60 seconds.");
    EXPECT_EQ(watch.errors, std::vector<ServerError>{overdue});
    EXPECT_EQ(watch.statuses.back(), "Error: " + overdue.message());
    EXPECT_TRUE(manager.serverEnded());
    EXPECT_EQ(manager.lspServer(), nullptr);
    EXPECT_EQ(manager.lspClient(), nullptr);
    EXPECT_FALSE(manager.serverInitializing());
    // The process is checked only when a pid was known.
    if (pid > 0) {
        EXPECT_TRUE(waitUntil([&] { return test::processIsGone(pid); }, std::chrono::seconds(30)));
    }

    // The reload's server finds the file at once and answers.
    test::writeFile(answerNow, "");
    expectTheReloadStartsTheServerAgain(manager, watch, server);
    // Answered: the overdue check of the new server finds nothing to do.
    test::spinFor(scaledTimeout(LanguageServerManager::initializeTimeout) + std::chrono::milliseconds(200));
    EXPECT_TRUE(watch.errors.empty());
    EXPECT_TRUE(manager.serverInitialized());
}

// Solargraph's scale is 0.1, so its port announcement is not overdue.
INSTANTIATE_TEST_SUITE_P(
    Servers, ManagerUnansweredInitializeTest,
    ::testing::Values(UnansweredInitializeCase{"SourceKit", Server::sourceKitLSP, 0.02},
                      UnansweredInitializeCase{"Typescript", Server::typescript, 0.02},
                      UnansweredInitializeCase{"Solargraph", Server::solargraph, 0.1}),
    [](const auto& info) { return std::string(info.param.name); });

// Tests speed the system's delays up, not its time limits: a server that
// answers "initialize" long after the sped-up limit would have passed is
// waited for, so that a loaded machine fails no test that starts a server.
TEST(LanguageServerManager, TheDelayScaleLeavesTheInitializeTimeLimitWhole) {
    // Delays only: the initialize limit stays whole, as Timeouts::scaled is not given.
    test::ScopedDelayScale fast(0.01);
    test::TempDir dir;
    const std::string answerNow = (dir / "answer now").string();
    FakeServer server(json{{"on", {{"initialize", json::array({{{"waitForFile", answerNow}}, kInitializeAnswer})}}}});
    LanguageServerManager manager(server.config(Server::typescript), server.projectDirectory());
    ManagerWatch watch(manager);

    manager.startServer();
    ASSERT_TRUE(waitUntil([&] { return manager.serverInitializing(); }, std::chrono::seconds(30)));
    // Waits past the delay-scaled limit plus 500 milliseconds; no error, since the limit is not
    // scaled.
    test::spinFor(scaledDelay(LanguageServerManager::initializeTimeout) + std::chrono::milliseconds(500));
    EXPECT_TRUE(watch.errors.empty());
    // Now the server answers, and it must initialize without an error.
    test::writeFile(answerNow, "");
    ASSERT_TRUE(waitUntil([&] { return manager.serverInitialized(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(watch.errors.empty());
}
