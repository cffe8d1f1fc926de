/*
 * Tests LSPClient's request bookkeeping through RecordingClient, a subclass that keeps each
 * outgoing frame instead of sending it to a server. Each client numbers its requests from its own
 * counter and registers the handler as pending before the frame is written. routeMessage later
 * takes that pending entry and hands the handler a decoded response or a failure, once.
 * dropPendingRequests fails whatever is still pending when the server ends. Handlers run only when
 * test::drainEvents flushes the queued events, so each test drains before looking at what was
 * heard. ThreadSafeDictionary is tested at the end, alone and under concurrent reads and writes.
 */
#include "lsp/LSPClient.h"
#include "lsp/LanguageServerProtocol.h"
#include "lsp/SymbolInformation.h"
#include "lsp/ThreadSafeDictionary.h"
#include "lsp/support/FramedBodies.h"

#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

using namespace lorvane;
namespace LSP = lorvane::LanguageServerProtocol;

namespace {

// A client that keeps what it writes, and checks that every request's pending
// entry exists by the time its frame is written.
class RecordingClient : public LSPClient {
public:
    // Every frame passed to writeFrame, in send order.
    std::vector<std::string> frames;
    // One flag per frame: true if the body has no id (a notification) or its id was already
    // pending at write time.
    std::vector<bool> pendingWhenWritten;

    // Nothing is read from a server; bodies are fed in through receive instead.
    void startListening() override {}
    void didOpen(const std::string& fileUrl) override {
        sendNotification("textDocument/didOpen", LSP::didOpenParams(fileUrl, "swift", "text"));
    }
    void didClose(const std::string& fileUrl) override {
        sendNotification("textDocument/didClose", LSP::didCloseParams(fileUrl));
    }
    void sendDocumentText(const std::string& fileUrl, const std::string& text) override {
        // Sending new text reuses the didOpen notification, carrying the given text.
        sendNotification("textDocument/didOpen", LSP::didOpenParams(fileUrl, "swift", text));
    }
    std::uint64_t prepareCallHierarchy(const SymbolInformation& symbol, ResponseHandler handler) override {
        return sendRequest("textDocument/prepareCallHierarchy",
                           LSP::prepareCallHierarchyParams(symbol.location.uri, symbol.location.range.start),
                           std::move(handler));
    }
    std::uint64_t incomingCalls(const CallHierarchyItem& item, ResponseHandler handler) override {
        // The body is built from the id the client assigns, so the id in the frame is the one
        // registered as pending.
        return sendFramedRequest("callHierarchy/incomingCalls", std::move(handler), [&](std::uint64_t id) {
            return LSP::encodeCodableMessage(id, "callHierarchy/incomingCalls", CallHierarchyIncomingCallsParams{item});
        });
    }
    std::uint64_t outgoingCalls(const CallHierarchyItem& item, ResponseHandler handler) override {
        // The item is encoded without its data field, which the first test checks against
        // incomingCalls.
        return sendRequest("callHierarchy/outgoingCalls", {{"item", item.encodeWithoutData()}}, std::move(handler));
    }

    // Routes a body as if it had arrived from the server, with default routing options.
    void receive(const std::string& body) { routeMessage(body, MessageRouting{}); }
    // Fails the pending requests with the reason "it crashed", as when the server process ends.
    void serverEnds() { dropPendingRequests(logger, "it crashed"); }
    Logger logger{"com.orrelin.lorvane.lspClient", "RecordingClient"};
    // True while a request's handler still waits for its answer.
    bool isPending(std::uint64_t id) const { return requestsAwaitingResponses.value(id).has_value(); }

    nlohmann::json sent(std::size_t index) const {
        // Takes the single body out of the frame at index and parses it.
        return nlohmann::json::parse(test::framedBodies(frames.at(index)).at(0));
    }

protected:
    bool writeFrame(const std::string& frame) override {
        frames.push_back(frame);
        const auto body = nlohmann::json::parse(test::framedBodies(frame).at(0));
        // The check runs inside the write, so it records whether the handler was registered before
        // the frame left, when a fast answer could already be routed.
        pendingWhenWritten.push_back(!body.contains("id") || isPending(body["id"].get<std::uint64_t>()));
        // Reports every write as successful.
        return true;
    }
};

}  // namespace

TEST(LSPClient, NumbersRequestsFromOneMillionPerClient) {
    RecordingClient first;
    RecordingClient second;
    CallHierarchyItem item{"f", SymbolKind::Function, std::nullopt, "file:///a", {}, {}, JSON::object({{"k", 1}})};

    // Ids start at 1000000 for each client and grow by one per request; the notification in
    // between uses no id, and second starts again at 1000000.
    EXPECT_EQ(first.sendRequest("textDocument/documentSymbol", LSP::documentSymbolParams("file:///a"), {}), 1000000u);
    first.sendNotification("textDocument/didOpen", LSP::didOpenParams("file:///a", "swift", ""));
    EXPECT_EQ(first.incomingCalls(item, {}), 1000001u);
    EXPECT_EQ(first.outgoingCalls(item, {}), 1000002u);
    EXPECT_EQ(second.sendRequest("workspace/symbol", nlohmann::json::object(), {}), 1000000u);
    // The next id is one past the three already issued.
    EXPECT_EQ(first.nextRequestID(), 1000003u);

    ASSERT_EQ(first.frames.size(), 4u);
    // All four frames, including the one written through the framed-request path, found their id
    // pending when written.
    EXPECT_EQ(first.pendingWhenWritten, std::vector<bool>(4, true));
    EXPECT_FALSE(first.sent(1).contains("id"));
    // incomingCalls keeps the item's data object while outgoingCalls leaves it out, and the item's
    // detail goes out as an empty string.
    EXPECT_EQ(first.sent(2)["params"]["item"]["data"], nlohmann::json::parse(R"({"k":1})"));
    EXPECT_FALSE(first.sent(3)["params"]["item"].contains("data"));
    EXPECT_EQ(first.sent(3)["params"]["item"]["detail"], "");
}

TEST(LSPClient, InitializeSendsItsParamsAndDeliversTheAnswer) {
    RecordingClient client;
    std::shared_ptr<const LSPResponse> answer;
    client.initialize({{"processId", nullptr}, {"capabilities", client.clientCapabilities()}},
                      [&](std::shared_ptr<const LSPResponse> r) { answer = r; });
    const auto sent = client.sent(0);
    EXPECT_EQ(sent["method"], "initialize");
    EXPECT_EQ(sent["id"], 1000000);
    EXPECT_TRUE(sent["params"]["processId"].is_null());

    // An answer with the matching id is decoded as the initialize method's record and removes the
    // pending entry.
    client.receive(R"({"jsonrpc":"2.0","id":1000000,"result":{"capabilities":{}}})");
    test::drainEvents();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(std::dynamic_pointer_cast<const ResponseInitialize>(answer));
    EXPECT_FALSE(client.isPending(1000000));
}

TEST(LSPClient, EveryHandlerHearsOnceOfItsAnswerOrItsFailure) {
    RecordingClient client;
    std::vector<std::shared_ptr<const LSPResponse>> answers;
    const auto keep = [&](std::shared_ptr<const LSPResponse> r) { answers.push_back(r); };
    // Three requests: one the server refuses with an error, one whose result cannot be decoded,
    // one never answered.
    const std::uint64_t refused = client.sendRequest("textDocument/documentSymbol", {}, keep);
    const std::uint64_t undecodable = client.sendRequest("textDocument/documentSymbol", {}, keep);
    const std::uint64_t unanswered = client.prepareCallHierarchy(
        SymbolInformation(std::nullopt, SymbolInformation::Provenance::thisProject(), "f", SymbolKind::Function,
                          std::nullopt, Location{"file:///a", {}, {}}, std::nullopt),
        keep);

    const std::string error =
        R"({"jsonrpc":"2.0","id":)" + std::to_string(refused) + R"(,"error":{"code":-32603,"message":"x"}})";
    client.receive(error);
    // A bare number is no documentSymbol result, so the handler gets a decoding failure instead of
    // a record.
    client.receive(R"({"jsonrpc":"2.0","id":)" + std::to_string(undecodable) + R"(,"result":5})");
    client.receive(error);  // a second answer finds no handler
    test::drainEvents();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]->id, refused);
    EXPECT_EQ(answers[0]->error, (ResponseError{-32603, "x"}));
    EXPECT_EQ(answers[1]->id, undecodable);
    EXPECT_TRUE(answers[1]->failure.value_or("").starts_with("Error decoding body to ResponseMessage"));
    // The unanswered request stays pending until the server ends.
    EXPECT_TRUE(client.isPending(unanswered));

    // When the server ends, the request still out hears of it, after the log.
    answers.clear();
    test::LogCapture log;
    client.serverEnds();
    // Dropping logs first and queues the failures; handlers run only at the drain, so nothing has
    // been heard yet.
    EXPECT_TRUE(answers.empty());
    test::drainEvents();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->id, unanswered);
    // The failure still has the response kind of the request's method, and no raw body since none
    // arrived.
    EXPECT_EQ(answers[0]->kind(), LSPResponse::Kind::PrepareCallHierarchy);
    EXPECT_EQ(answers[0]->failure, "it crashed");
    EXPECT_FALSE(answers[0]->rawBody);
    EXPECT_TRUE(log.contains("Request " + std::to_string(unanswered) +
                             " (textDocument/prepareCallHierarchy) will not be answered: it crashed"));
    EXPECT_FALSE(client.isPending(unanswered));
}

TEST(LSPClient, TypedHandlersGetTheRecordOfTheirMethod) {
    RecordingClient client;
    std::vector<std::string> heard;
    const std::uint64_t symbols = client.sendRequest(
        "textDocument/documentSymbol", {},
        handlerFor<ResponseDocumentSymbol>([&](const std::shared_ptr<const ResponseDocumentSymbol>& answer) {
            heard.push_back("symbols " + std::to_string(answer->result.size()));
        }));
    // A handler given to another method hears of a failure, never a wrong record.
    const std::uint64_t mismatched = client.sendRequest(
        "textDocument/documentSymbol", {},
        handlerFor<ResponseInitialize>([&](const std::shared_ptr<const ResponseInitialize>& answer) {
            // The documentSymbol result is no Initialize record, so this handler is expected to
            // see a failed one.
            heard.push_back(answer->failed() ? "failed" : "initialized");
        }));
    client.receive(R"({"jsonrpc":"2.0","id":)" + std::to_string(symbols) + R"(,"result":[]})");
    client.receive(R"({"jsonrpc":"2.0","id":)" + std::to_string(mismatched) + R"(,"result":[]})");
    test::drainEvents();
    EXPECT_EQ(heard, (std::vector<std::string>{"symbols 0", "failed"}));
}

// A refused body whose keys are written with escapes is read as the parser
// reads them: a server request with an escaped "method" fails none of the
// client's requests, whatever its id, and a refused answer with an escaped
// "id" answers the request of that id.
TEST(LSPClient, RefusedBodiesWithEscapedKeysReachTheRequestTheyAnswerAndNoOther) {
    RecordingClient client;
    std::vector<std::shared_ptr<const LSPResponse>> answers;
    const auto keep = [&](std::shared_ptr<const LSPResponse> r) { answers.push_back(r); };
    const std::uint64_t first = client.sendRequest("textDocument/documentSymbol", {}, keep);
    const std::uint64_t second = client.sendRequest("textDocument/documentSymbol", {}, keep);
    // Ten thousand levels of nesting make the body fail to decode, sending it down the
    // refused-body path described above.
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    const auto id = [](std::uint64_t value) { return std::to_string(value); };

    client.receive(R"({"jsonrpc":"2.0","id":)" + id(first) + R"(,"m\u0065thod":"workspace/configuration","params":)" +
                   deep + "}");
    client.receive(R"({"jsonrpc":"2.0","\u0069\u0064":)" + id(second) + R"(,"m\ud835\udc1ethod":"x","result":)" +
                   deep + "}");
    test::drainEvents();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->id, second);
    EXPECT_TRUE(answers[0]->failure.value_or("").starts_with("Error decoding body to ResponseMessage"));
    EXPECT_TRUE(client.isPending(first));
    EXPECT_FALSE(client.isPending(second));
}

// The end of the server may be handled on one thread while an answer is
// routed on another (the socket client reads on a thread of its own). A log
// sink runs on the logging thread, inside the routing or the dropping, so it
// stands in for the other thread at the worst moment.
TEST(LSPClient, ARequestDroppedWhileItsAnswerIsRoutedIsAnsweredOnce) {
    struct Case {
        const char* what;
        // interruptAt picks a log line inside one operation; when the sink sees it, it runs the
        // other operation there.
        const char* interruptAt;  // the log line during which the other side runs
        bool dropDuringRouting;
    };
    const Case cases[] = {
        {"the server ends while an undecodable answer is routed", "Error decoding body to ResponseMessage", true},
        {"an answer is routed while the requests are dropped", "will not be answered", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingClient client;
        std::map<std::uint64_t, int> answers;
        const auto count = [&](std::shared_ptr<const LSPResponse> r) { ++answers[r->id]; };
        const std::uint64_t first = client.sendRequest("textDocument/documentSymbol", {}, count);
        const std::uint64_t second = client.sendRequest("textDocument/documentSymbol", {}, count);

        bool interrupted = false;
        // The flag makes the sink fire once, re-entering the client from inside the first
        // operation's logging.
        const int token = addLogSink([&](const LogRecord& record) {
            if (interrupted || record.message.find(c.interruptAt) == std::string::npos)
                return;
            interrupted = true;
            // Either the server ends while the undecodable answer for first is being routed, or an
            // answer for second arrives while pending requests are being dropped.
            if (c.dropDuringRouting)
                client.serverEnds();
            else
                client.receive(R"({"jsonrpc":"2.0","id":)" + std::to_string(second) + R"(,"result":[]})");
        });
        if (c.dropDuringRouting)
            client.receive(R"({"jsonrpc":"2.0","id":)" + std::to_string(first) + R"(,"result":null})");
        else
            client.serverEnds();
        // Removed before the loop moves on, so the sink cannot outlive the client it holds by
        // reference.
        removeLogSink(token);
        test::drainEvents();

        EXPECT_TRUE(interrupted);
        // Whichever operation takes an entry, each request is answered exactly once and neither
        // remains pending.
        EXPECT_EQ(answers, (std::map<std::uint64_t, int>{{first, 1}, {second, 1}}));
        EXPECT_FALSE(client.isPending(first));
        EXPECT_FALSE(client.isPending(second));
    }
}

TEST(LSPClient, NotificationHandlerIsSettable) {
    RecordingClient client;
    std::vector<std::string> tokens;
    // Arrives before any handler is set and is not delivered later, so only late is heard.
    client.receive(R"({"method":"$/progress","params":{"token":"early","value":{"kind":"end"}}})");
    client.setNotificationHandler([&](std::shared_ptr<const LSPNotification> n) {
        // A $/progress notification is decoded as NotificationProgress, so the cast holds.
        tokens.push_back(std::dynamic_pointer_cast<const NotificationProgress>(n)->params.token);
    });
    client.receive(R"({"method":"$/progress","params":{"token":"late","value":{"kind":"end"}}})");
    test::drainEvents();
    EXPECT_EQ(tokens, std::vector<std::string>{"late"});
}

TEST(LSPClient, CapabilitiesAreExactlyTheSharedObject) {
    // Compared whole, so any capability added or removed fails this check.
    EXPECT_EQ(sharedClientCapabilities(), nlohmann::json::parse(R"({
        "workspace": {},
        "window": {"workDoneProgress": true},
        "general": {"positionEncodings": ["utf-8"]},
        "textDocument": {"documentSymbol": {"hierarchicalDocumentSymbolSupport": true}}})"));
    // A client reports the same capabilities as the shared object.
    EXPECT_EQ(RecordingClient().clientCapabilities(), sharedClientCapabilities());
}

TEST(ThreadSafeDictionary, KeyedReadsAndWrites) {
    ThreadSafeDictionary<int, std::string> dictionary;
    dictionary.set(1, "one");
    dictionary.set(2, "two");
    EXPECT_EQ(dictionary.value(1), "one");
    dictionary.set(1, std::nullopt);  // an absent value removes the key
    EXPECT_FALSE(dictionary.value(1));
    EXPECT_FALSE(dictionary.removeValue(42));  // not present: nothing changes
    // pairs returns the remaining entries as key-value pairs.
    EXPECT_EQ(dictionary.pairs(), (std::vector<std::pair<int, std::string>>{{2, "two"}}));
    EXPECT_TRUE(dictionary.removeValue(2));
    EXPECT_FALSE(dictionary.removeValue(2));
    EXPECT_EQ(dictionary.count(), 0u);
}

TEST(ThreadSafeDictionary, AWriteIsSeenByAReadOnAnotherThread) {
    ThreadSafeDictionary<std::uint64_t, std::uint64_t> dictionary;
    std::atomic<bool> allSeen{true};
    std::atomic<bool> done{false};
    // Iterating while others write must not trip over the writes.
    std::thread lister([&] {
        // The lister keeps checking that every pair it sees has a value of twice the key, so no
        // half-written entry is ever observed.
        while (!done)
            for (const auto& [key, value] : dictionary.pairs())
                if (value != key * 2)
                    allSeen = false;
    });
    // Each round inserts i, reads it on a new thread and removes i - 1, so at most two keys exist
    // at once and only 200 is left at the end.
    for (std::uint64_t i = 1; i <= 200; ++i) {
        dictionary.set(i, i * 2);
        std::thread reader([&, i] {
            // The reader starts after set has returned, so it must see the value.
            if (dictionary.value(i) != i * 2)
                allSeen = false;
        });
        // On the first round this removes 0, which was never set and changes nothing.
        dictionary.removeValue(i - 1);
        reader.join();
    }
    done = true;
    lister.join();
    EXPECT_TRUE(allSeen);
    EXPECT_EQ(dictionary.count(), 1u);
}
