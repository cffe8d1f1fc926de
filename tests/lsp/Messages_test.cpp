/*
 * Checks how language-server JSON-RPC bodies are classified, decoded and routed.
 * MessageMultiplexer::decode reads a body's id and method, NotificationProgress::decode and
 * decodeResponse build typed records, and routeMessageBody combines them with a PendingRequests
 * map and a MessageRouting configuration. Handlers run only once test::drainEvents has run the
 * main thread's events, so routing tests route, then drain, then check what arrived. The Routing
 * fixture collects responses, notifications and acknowledged ids in vectors and captures log
 * records so that exact log texts can be asserted.
 */
#include "lsp/LSPResponse.h"
#include "lsp/LanguageServerProtocol.h"
#include "lsp/MessageMultiplexer.h"
#include "lsp/MessageRouting.h"
#include "lsp/SymbolInformation.h"
#include "platform/Log.h"
#include "platform/StandardOutput.h"

#include "lsp/support/NestedAnswer.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <sstream>

using namespace lorvane;

namespace {

// Every body passed here is valid JSON, so the failures checked below come from the decoders and
// not from parsing.
nlohmann::json J(const std::string& text) { return nlohmann::json::parse(text); }

// One range, shared by every answer built here as its range, selectionRange and each fromRanges
// entry.
const char* Range = R"({"start":{"line":1,"character":0},"end":{"line":4,"character":1}})";

std::string documentSymbolAnswer(int id) {
    // Builds a one-symbol documentSymbol answer for the given id; kind 23 decodes to
    // SymbolKind::Struct, as DecodesResults checks.
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":[{"name":"Foo","kind":23,"range":)" +
           Range + R"(,"selectionRange":)" + Range + "}]}";
}

// An answer to "textDocument/prepareCallHierarchy" whose item carries data
// nested depth levels deep.
std::string itemWithDataAnswer(std::size_t depth) {
    // For depth 3, data becomes [[[1]]], whose dump is 2 * 3 + 1 = 7 bytes long; the nesting test
    // relies on this length.
    return std::string(R"({"jsonrpc":"2.0","id":1,"result":[{"name":"f","kind":12,"uri":"file:///a.ts","range":)") +
           Range + R"(,"selectionRange":)" + Range + R"(,"data":)" + std::string(depth, '[') + "1" +
           std::string(depth, ']') + "}]}";
}

// Runs work on a thread of its own with a stack of stackBytes, and waits for
// it: work that recursed deeper than that would end the test. What it throws
// fails the test.
void runWithStackOf(std::size_t stackBytes, std::function<void()> work) {
    // ASSERT_EQ in a void function returns early on failure, so a failed setup step never starts
    // the thread.
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackBytes), 0);
    pthread_t thread;
    // The lambda captures nothing, so it converts to the plain function pointer that
    // pthread_create takes; its argument is the address of work, which stays alive because of the
    // join below.
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      // An exception escaping a thread's start function would end the whole
                      // process, so it is caught here and reported as a test failure.
                      try {
                          (*static_cast<std::function<void()>*>(argument))();
                      } catch (const std::exception& error) {
                          ADD_FAILURE() << error.what();
                      }
                      return nullptr;
                  },
                  &work),
              0);
    // Blocks until work has returned, so the thread never outlives the std::function it points to.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

}  // namespace

TEST(MessageMultiplexer, ClassifiesMessages) {
    // One body with its expected outcome; id and method are compared only when decodes is true.
    struct Case {
        const char* body;
        bool decodes;
        std::optional<std::uint64_t> id;
        std::optional<std::string> method;
    };
    // A request carries both id and method, an answer only an id and a notification only a method.
    // A null id counts as absent, the largest uint64 still fits, and {} decodes with neither.
    // String, negative or fractional ids, a non-string method, or a body that is not an object are
    // refused.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":5,"method":"window/workDoneProgress/create","params":{"token":"x"}})", true, 5,
         "window/workDoneProgress/create"},
        {R"({"jsonrpc":"2.0","id":7,"result":null})", true, 7, std::nullopt},
        {R"({"jsonrpc":"2.0","method":"$/progress"})", true, std::nullopt, "$/progress"},
        {R"({"id":null,"method":"m"})", true, std::nullopt, "m"},
        {R"({"id":18446744073709551615})", true, 18446744073709551615ull, std::nullopt},
        {R"({})", true, std::nullopt, std::nullopt},
        {R"({"id":"abc"})", false, {}, {}},
        {R"({"id":-1})", false, {}, {}},
        {R"({"id":1.5})", false, {}, {}},
        {R"({"method":3})", false, {}, {}},
        {R"([1,2])", false, {}, {}},
    };
    for (const auto& c : cases) {
        if (!c.decodes) {
            EXPECT_THROW(MessageMultiplexer::decode(J(c.body)), DecodingError) << c.body;
            continue;
        }
        const auto message = MessageMultiplexer::decode(J(c.body));
        EXPECT_EQ(message.id, c.id) << c.body;
        EXPECT_EQ(message.method, c.method) << c.body;
    }
}

TEST(NotificationProgress, DecodesBeginReportAndEnd) {
    // A begin value fills all five fields, which Value takes in the order kind, title,
    // cancellable, message, percentage.
    const auto begin = NotificationProgress::decode(J(R"({"jsonrpc":"2.0","method":"$/progress","params":{"token":"t",
        "value":{"kind":"begin","title":"Mapping workspace","cancellable":false,"message":"m","percentage":100}}})"));
    EXPECT_EQ(begin.method, "$/progress");
    EXPECT_EQ(begin.params.token, "t");
    EXPECT_EQ(begin.params.value,
              (NotificationProgress::Value{"begin", "Mapping workspace", false, "m", std::uint64_t(100)}));

    const auto end = NotificationProgress::decode(
        J(R"({"jsonrpc":"2.0","method":"$/progress","params":{"token":"1","value":{"kind":"end"}}})"));
    // An end value needs only its kind; every other field stays empty.
    EXPECT_EQ(end.params.value, (NotificationProgress::Value{"end", {}, {}, {}, {}}));

    // Each body breaks one rule: no kind, a numeric token, no token, no value, no params, no
    // method, a fractional or negative percentage, or a numeric title.
    const char* failing[] = {
        R"({"method":"$/progress","params":{"token":"t","value":{}}})",
        R"({"method":"$/progress","params":{"token":1,"value":{"kind":"end"}}})",
        R"({"method":"$/progress","params":{"value":{"kind":"end"}}})",
        R"({"method":"$/progress","params":{"token":"t"}})",
        R"({"method":"$/progress"})",
        R"({"params":{"token":"t","value":{"kind":"end"}}})",
        R"({"method":"$/progress","params":{"token":"t","value":{"kind":"report","percentage":12.5}}})",
        R"({"method":"$/progress","params":{"token":"t","value":{"kind":"report","percentage":-1}}})",
        R"({"method":"$/progress","params":{"token":"t","value":{"kind":"report","title":7}}})",
    };
    for (const char* body : failing)
        EXPECT_THROW(NotificationProgress::decode(J(body)), DecodingError) << body;
}

TEST(LSPResponse, RecordsFollowTheirResultRules) {
    using Kind = LSPResponse::Kind;
    // Every body here that decodes carries id 7, which the loop below checks.
    const std::string nullResult = R"({"jsonrpc":"2.0","id":7,"result":null})";
    const std::string emptyResult = R"({"jsonrpc":"2.0","id":7,"result":[]})";
    const std::string errorAnswer = R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"no"}})";
    const std::string noId = R"({"jsonrpc":"2.0","result":[]})";
    const std::string capabilities = R"({"jsonrpc":"2.0","id":7,"result":{"capabilities":{"x":1}}})";

    struct Case { std::string body; Kind kind; bool decodes; };
    // A null result is accepted for the call hierarchy kinds and Initialize but refused for both
    // symbol kinds, which do accept an empty array. An error answer decodes for every kind listed
    // except DocumentSymbol. A capabilities object decodes only as Initialize, and a body without
    // an id is refused.
    const Case cases[] = {
        {nullResult, Kind::PrepareCallHierarchy, true},
        {nullResult, Kind::CallHierarchyIncomingCalls, true},
        {nullResult, Kind::CallHierarchyOutgoingCalls, true},
        {nullResult, Kind::Initialize, true},
        {nullResult, Kind::DocumentSymbol, false},
        {nullResult, Kind::WorkspaceSymbol, false},
        {emptyResult, Kind::DocumentSymbol, true},
        {emptyResult, Kind::WorkspaceSymbol, true},
        {errorAnswer, Kind::Initialize, true},
        {errorAnswer, Kind::PrepareCallHierarchy, true},
        {errorAnswer, Kind::CallHierarchyIncomingCalls, true},
        {errorAnswer, Kind::CallHierarchyOutgoingCalls, true},
        {errorAnswer, Kind::DocumentSymbol, false},
        {capabilities, Kind::Initialize, true},
        {capabilities, Kind::PrepareCallHierarchy, false},
        {noId, Kind::Initialize, false},
        {R"({"id":7,"result":[{"name":"x","kind":27,"range":{},"selectionRange":{}}]})", Kind::DocumentSymbol, false},
    };
    for (const auto& c : cases) {
        // The kind is printed as its integer so that a failing case names both body and kind.
        SCOPED_TRACE(c.body + " as kind " + std::to_string(int(c.kind)));
        if (!c.decodes) {
            EXPECT_THROW(decodeResponse(c.kind, J(c.body)), DecodingError);
            continue;
        }
        const auto response = decodeResponse(c.kind, J(c.body));
        EXPECT_EQ(response->kind(), c.kind);
        EXPECT_EQ(response->id, 7u);
        // decodeResponse leaves rawBody empty; only routing fills it in, as
        // AnswerReachesItsHandlerInALaterTurnWithRawBody shows.
        EXPECT_FALSE(response->rawBody);
        // Only the error answer sets error; null or empty results leave it empty.
        EXPECT_EQ(response->error.has_value(), c.body == errorAnswer);
    }

    const auto error = decodeResponse(Kind::PrepareCallHierarchy, J(errorAnswer));
    EXPECT_EQ(error->error, (ResponseError{-32601, "no"}));
    // An error answer leaves the optional call hierarchy result unset instead of failing.
    EXPECT_FALSE(std::dynamic_pointer_cast<ResponsePrepareCallHierarchy>(error)->result);
    // An empty array gives an empty result vector, not a failure.
    const auto empty = std::dynamic_pointer_cast<ResponseDocumentSymbol>(decodeResponse(Kind::DocumentSymbol, J(emptyResult)));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->result.empty());
}

TEST(LSPResponse, DecodesResults) {
    const auto symbols = std::dynamic_pointer_cast<ResponseDocumentSymbol>(
        decodeResponse(LSPResponse::Kind::DocumentSymbol, J(documentSymbolAnswer(3))));
    ASSERT_EQ(symbols->result.size(), 1u);
    EXPECT_EQ(symbols->result[0]->kind, SymbolKind::Struct);

    const auto incoming = std::dynamic_pointer_cast<ResponseCallHierarchyIncomingCalls>(
        decodeResponse(LSPResponse::Kind::CallHierarchyIncomingCalls,
                       J(std::string(R"({"id":1,"result":[{"from":{"name":"a","kind":12,"uri":"file:///a","range":)") +
                         Range + R"(,"selectionRange":)" + Range + R"(},"fromRanges":[)" + Range + "]}]}")));
    // The incoming calls result is optional; here it holds one call from "a" with a single
    // fromRange.
    ASSERT_TRUE(incoming->result);
    EXPECT_EQ((*incoming->result)[0].from.name, "a");
    EXPECT_EQ((*incoming->result)[0].fromRanges.size(), 1u);

    // The extra provenance field does not stop the workspace symbol from decoding.
    const auto workspace = std::dynamic_pointer_cast<ResponseWorkspaceSymbol>(decodeResponse(
        LSPResponse::Kind::WorkspaceSymbol,
        J(std::string(R"({"id":1,"result":[{"provenance":{"thisProject":{}},"name":"f","kind":12,"location":{"uri":"file:///a","range":)") +
          Range + "}}]}")));
    ASSERT_EQ(workspace->result.size(), 1u);
    EXPECT_EQ(workspace->result[0]->name, "f");

    EXPECT_EQ(responseKindForMethod("textDocument/documentSymbol"), LSPResponse::Kind::DocumentSymbol);
    EXPECT_EQ(responseKindForMethod("shutdown"), LSPResponse::Kind::Shutdown);
    // A method with no response kind yields an empty optional rather than throwing.
    EXPECT_FALSE(responseKindForMethod("textDocument/hover"));
}

// Answers may nest as deep as real servers' symbol trees go, up to a bound at
// which decoding, flattening and freeing them take less than half of the
// 8 MiB of stack that a thread gets by default (also under the sanitizers).
// An item's opaque data, which is copied, compared and written back as well,
// nests no deeper than the settings files may. Past either, the answer is
// refused.
TEST(LSPResponse, AnswersUpToTheNestingBoundDecodeWithinHalfAThreadsStack) {
    namespace LSP = LanguageServerProtocol;
    const std::size_t bound = LSP::maximumNestingDepth;
    const std::string atBound = test::nestedSymbolsAnswer(bound, "1");
    // Scanning with the bound as limit passes and with one less fails, so the answer nests exactly
    // maximumNestingDepth levels.
    ASSERT_EQ(scanJsonText(atBound, bound), JsonTextShape::plain);
    ASSERT_EQ(scanJsonText(atBound, bound - 1), JsonTextShape::tooDeep);
    // 4 << 20 bytes is 4 MiB, half of the 8 MiB default thread stack named above.
    runWithStackOf(std::size_t(4) << 20, [&] {
        auto response = std::dynamic_pointer_cast<ResponseDocumentSymbol>(
            decodeResponse(LSPResponse::Kind::DocumentSymbol, LSP::parseMessageBody(atBound).json));
        ASSERT_TRUE(response);
        // Flattening yields one item per module level; the last is named "m" followed by its index
        // and has the one before it as parent.
        auto items = flattenDocumentSymbols(response->result, "file:///a.ts");
        ASSERT_EQ(items.size(), test::nestedModuleLevels(bound));
        EXPECT_EQ(items.back()->name, "m" + std::to_string(items.size() - 1));
        EXPECT_EQ(items.back()->parent, items[items.size() - 2]);
        // Both are freed inside the thread, so tearing down the deep tree also has to fit in the
        // smaller stack.
        response.reset();
        items.clear();

        auto prepared = std::dynamic_pointer_cast<ResponsePrepareCallHierarchy>(decodeResponse(
            LSPResponse::Kind::PrepareCallHierarchy,
            LSP::parseMessageBody(itemWithDataAnswer(kMaximumJsonNesting)).json));
        ASSERT_TRUE(prepared && prepared->result);
        // Copying, comparing, hashing and encoding each walk data nested kMaximumJsonNesting
        // levels deep, all on the reduced stack.
        const CallHierarchyItem copy = prepared->result->front();
        EXPECT_EQ(copy, prepared->result->front());
        EXPECT_EQ(copy.hash(), prepared->result->front().hash());
        // The dumped data holds one bracket pair per level plus the digit, so its size is 2 *
        // depth + 1.
        EXPECT_EQ(copy.encode()["data"].dump().size(), 2 * kMaximumJsonNesting + 1);
    });

    try {
        // One level past the bound is refused while parsing, before any decoder runs.
        LSP::parseMessageBody(test::nestedSymbolsAnswer(bound + 1, "1"));
        ADD_FAILURE() << "an answer past the bound was parsed";
    } catch (const DecodingError& error) {
        // The message is compared whole, so its wording and the number it names are part of what
        // is checked.
        EXPECT_STREQ(error.what(), "dataCorrupted: The given data is nested more than 2048 levels deep.");
    }
    try {
        // This body stays under the parse bound, so parsing succeeds and the decoder refuses the
        // data itself.
        decodeResponse(LSPResponse::Kind::PrepareCallHierarchy,
                       LSP::parseMessageBody(itemWithDataAnswer(kMaximumJsonNesting + 1)).json);
        ADD_FAILURE() << "data past the limit was decoded";
    } catch (const DecodingError& error) {
        // The coding path names one [0] per nesting level: with a limit of 2 it would read
        // result[0].data[0][0].
        std::string path = "result[0].data";
        for (std::size_t level = 0; level < kMaximumJsonNesting; ++level)
            path += "[0]";
        EXPECT_EQ(error.codingPath(), path);
        EXPECT_EQ(error.description(), "The given data is nested more than 512 levels deep.");
    }
}

// Routing: the pending map, the handlers on the main thread, and the log texts.
class Routing : public ::testing::Test {
protected:
    // Maps request ids to their PendingRequest; routing removes an entry when it delivers that
    // request's answer.
    PendingRequests pending;
    std::vector<std::shared_ptr<const LSPResponse>> responses;
    std::vector<std::shared_ptr<const LSPNotification>> notifications;
    std::vector<std::uint64_t> acknowledged;
    Logger logger{"com.orrelin.lorvane.lspClient", "RoutingTest"};
    MessageRouting routing;
    // Captures the records written through logger so tests can count them and match their texts.
    test::LogCapture log;

    void SetUp() override {
        // Routing writes its log lines through the fixture's logger, which the capture observes.
        routing.logger = &logger;
        // Records the ids of the server requests that routing chose to acknowledge.
        routing.acknowledgeWorkDoneProgressCreate = [this](std::uint64_t id) { acknowledged.push_back(id); };
    }

    void expect(std::uint64_t id, const std::string& method) {
        // Registers a pending request whose handler only appends the response, so tests inspect
        // responses after draining events.
        pending.set(id, PendingRequest{id, method, [this](std::shared_ptr<const LSPResponse> r) { responses.push_back(r); }});
    }

    void route(const std::string& body) {
        // Every notification that reaches the handler is appended; only progress notifications
        // arrive in the tests below.
        routeMessageBody(body, pending, [this](auto n) { notifications.push_back(n); }, routing);
    }
};

TEST_F(Routing, AnswerReachesItsHandlerInALaterTurnWithRawBody) {
    expect(1000000, "textDocument/documentSymbol");
    const std::string body = documentSymbolAnswer(1000000);
    route(body);
    EXPECT_TRUE(responses.empty());  // never inside the routing call
    // The entry is removed while routing, before its handler has run.
    EXPECT_FALSE(pending.value(1000000));
    test::drainEvents();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0]->rawBody, body);
    EXPECT_EQ(responses[0]->kind(), LSPResponse::Kind::DocumentSymbol);

    // The same id again has no handler any more.
    route(body);
    test::drainEvents();
    EXPECT_EQ(responses.size(), 1u);
    // A second answer with the same id finds no entry, is discarded and logged, and no handler
    // runs.
    EXPECT_TRUE(log.contains("Got response to request 1000000, but there is no corresponding handler. Discarding message."));
}

TEST_F(Routing, UndecodableAnswersAreLoggedAndOnlyAnUnknownMethodKeepsItsEntry) {
    struct Case { const char* method; std::string body; const char* logged; LogLevel level; bool handled; };
    // An error answer and a null result to documentSymbol both fail to decode but still reach the
    // handler. A hover answer has no response kind, so it is logged at Default level, delivered
    // nowhere, and its entry stays.
    const Case cases[] = {
        {"textDocument/documentSymbol", R"({"jsonrpc":"2.0","id":9,"error":{"code":-32603,"message":"x"}})",
         "Error decoding body to ResponseMessage: ", LogLevel::Error, true},
        {"textDocument/documentSymbol", R"({"jsonrpc":"2.0","id":9,"result":null})",
         "Error decoding body to ResponseMessage: ", LogLevel::Error, true},
        {"textDocument/hover", R"({"jsonrpc":"2.0","id":9,"result":null})",
         "Unsupported response method: textDocument/hover, body: {\"jsonrpc\":\"2.0\",\"id\":9,\"result\":null}",
         LogLevel::Default, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        log.clear();
        responses.clear();
        // Registers id 9 again because each handled case removed it.
        expect(9, c.method);
        route(c.body);
        test::drainEvents();
        EXPECT_EQ(responses.size(), c.handled ? 1u : 0u);
        EXPECT_EQ(pending.value(9).has_value(), !c.handled);
        // Exactly one record per case: the answer is logged once, with its body.
        ASSERT_EQ(log.records().size(), 1u) << log.dump();
        EXPECT_EQ(log.records()[0].level, c.level);
        EXPECT_TRUE(log.containsPart(c.logged)) << log.dump();
        EXPECT_TRUE(log.containsPart(c.body)) << log.dump();
    }
}

// A faulty answer can be megabytes long: its log line carries its length and
// its first 200 bytes, never the whole of it.
TEST_F(Routing, ALongUndecodableBodyIsLoggedByItsLengthAndFirstBytes) {
    // The opening quote of result is never closed, so head plus the x's is not valid JSON.
    const std::string head = R"({"jsonrpc":"2.0","id":9,"result":")";
    // An id of no request of ours: the body answers none.
    const std::string headWithoutID = R"({"jsonrpc":"2.0","id":"9","result":")";
    struct Case {
        const char* what;
        std::string body;
        const char* logged;
    };
    // Head plus 300000 x's makes a body of 300034 bytes, the count the log line must end with.
    const Case cases[] = {
        {"not JSON", headWithoutID + std::string(300000, 'x'), "Error decoding body to MessageMultiplexer: "},
        {"not JSON, answering its request", head + std::string(300000, 'x'),
         "Error decoding body to ResponseMessage: "},
        {"not a documentSymbol answer", head + std::string(300000, 'x') + "\"}",
         "Error decoding body to ResponseMessage: "},
        // A character that the cut would split is left out whole.
        {"not JSON, cut inside a character",
         headWithoutID + std::string(199 - headWithoutID.size(), 'x') + "\u00e9" + std::string(300000, 'x'),
         "Error decoding body to MessageMultiplexer: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        expect(9, "textDocument/documentSymbol");
        route(c.body);
        test::drainEvents();
        ASSERT_EQ(log.records().size(), 1u) << log.dump().substr(0, 1000);
        const std::string line = log.records()[0].message;
        EXPECT_TRUE(line.starts_with(c.logged)) << line.substr(0, 300);
        // The cut moves back to 199 when the 200th byte begins é, so only whole characters are
        // logged.
        const std::size_t cut = c.body[199] == '\xc3' ? 199 : 200;
        // The line ends with the kept prefix, an ellipsis and the body's total length in bytes.
        EXPECT_TRUE(line.ends_with(", body: " + c.body.substr(0, cut) + "\u2026 (" + std::to_string(c.body.size()) +
                                   " bytes)"))
            << line.substr(0, 600);
        EXPECT_LT(line.size(), 1000u);
    }
}

TEST_F(Routing, EveryHandlerGetsItsAnswerOrItsFailureOnce) {
    struct Case {
        const char* method;
        std::string body;
        std::optional<ResponseError> error;
        // An empty failure text is read below through *failure != 0, which is false only for "".
        const char* failure;  // the start of the failure text; "" for none
    };
    // An error answer gives its ResponseError and no failure. A null documentSymbol result or a
    // malformed outgoingCalls result gives a failure instead. A result beside a non-object error
    // decodes with neither set, and shutdown accepts a null result as well as an error.
    const Case cases[] = {
        {"textDocument/documentSymbol", R"({"jsonrpc":"2.0","id":9,"error":{"code":-32603,"message":"x"}})",
         ResponseError{-32603, "x"}, ""},
        {"textDocument/documentSymbol", R"({"jsonrpc":"2.0","id":9,"result":null})", std::nullopt,
         "Error decoding body to ResponseMessage: "},
        {"textDocument/documentSymbol", R"({"jsonrpc":"2.0","id":9,"result":[],"error":"odd"})", std::nullopt, ""},
        {"callHierarchy/outgoingCalls", R"({"jsonrpc":"2.0","id":9,"result":{"to":1}})", std::nullopt,
         "Error decoding body to ResponseMessage: "},
        {"textDocument/prepareCallHierarchy", R"({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"no"}})",
         ResponseError{-32601, "no"}, ""},
        {"shutdown", R"({"jsonrpc":"2.0","id":9,"result":null})", std::nullopt, ""},
        {"shutdown", R"({"jsonrpc":"2.0","id":9,"error":{"code":-32600,"message":"busy"}})",
         ResponseError{-32600, "busy"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        responses.clear();
        // Set directly with id 9 because the previous case's delivery removed the entry.
        pending.set(9, PendingRequest{9, c.method, [this](auto r) { responses.push_back(r); }});
        route(c.body);
        test::drainEvents();
        EXPECT_FALSE(pending.value(9));
        ASSERT_EQ(responses.size(), 1u);
        const auto& response = *responses[0];
        // The delivered record has the kind mapped from the request's method even when decoding
        // failed.
        EXPECT_EQ(response.kind(), *responseKindForMethod(c.method));
        EXPECT_EQ(response.id, 9u);
        EXPECT_EQ(response.rawBody, c.body);
        EXPECT_EQ(response.error, c.error);
        EXPECT_EQ(response.failure.has_value(), *c.failure != 0);
        // For cases with no failure this compares against "", which every string starts with.
        EXPECT_TRUE(response.failure.value_or("").starts_with(c.failure)) << response.failure.value_or("(none)");
    }

    // A method this client does not decode; an unknown method still has no
    // record to deliver.
    routing.decodedResponseMethods = {"initialize"};
    responses.clear();
    pending.set(4, PendingRequest{4, "textDocument/documentSymbol", [this](auto r) { responses.push_back(r); }});
    pending.set(5, PendingRequest{5, "textDocument/hover", [this](auto r) { responses.push_back(r); }});
    route(documentSymbolAnswer(4));
    route(R"({"jsonrpc":"2.0","id":5,"result":null})");
    test::drainEvents();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0]->failure, "Unsupported response method: textDocument/documentSymbol");
    EXPECT_TRUE(responses[0]->failed());
    EXPECT_FALSE(pending.value(4));
    EXPECT_TRUE(pending.value(5));
}

TEST_F(Routing, ClientsDecodingFewerMethodsFailTheRest) {
    // With workspace/symbol and initialize decoded, the documentSymbol answer fails, is logged,
    // and reaches its handler anyway.
    routing.decodedResponseMethods = {"initialize", "workspace/symbol"};
    expect(4, "textDocument/documentSymbol");
    expect(5, "initialize");
    route(documentSymbolAnswer(4));
    route(R"({"jsonrpc":"2.0","id":5,"result":{}})");
    test::drainEvents();
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[0]->id, 4u);
    EXPECT_EQ(responses[0]->failure, "Unsupported response method: textDocument/documentSymbol");
    EXPECT_EQ(responses[1]->id, 5u);
    // The initialize answer with an empty result object is delivered without failure.
    EXPECT_FALSE(responses[1]->failed());
    EXPECT_FALSE(pending.value(4));
    EXPECT_TRUE(log.containsPart("Unsupported response method: textDocument/documentSymbol"));
}

TEST_F(Routing, ProgressGoesToTheNotificationHandler) {
    route(R"({"jsonrpc":"2.0","method":"$/progress","params":{"token":"t","value":{"kind":"report","percentage":50}}})");
    route(R"({"jsonrpc":"2.0","method":"window/logMessage","params":{"type":3,"message":"hi"}})");
    // Neither notification arrives before the events are drained.
    EXPECT_TRUE(notifications.empty());
    test::drainEvents();
    // Only the progress notification reaches the handler; window/logMessage does not.
    ASSERT_EQ(notifications.size(), 1u);
    const auto progress = std::dynamic_pointer_cast<const NotificationProgress>(notifications[0]);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->params.value.percentage, 50u);

    // Without a handler the notification is decoded and dropped.
    routeMessageBody(R"({"method":"$/progress","params":{"token":"t","value":{"kind":"end"}}})", pending, {}, routing);
    test::drainEvents();
    EXPECT_EQ(notifications.size(), 1u);
    EXPECT_TRUE(log.records().empty()) << log.dump();
}

TEST_F(Routing, UndecodableProgressIsReportedWhereTheClientSays) {
    // A numeric token makes this progress body undecodable.
    const std::string body = R"({"jsonrpc":"2.0","method":"$/progress","params":{"token":1,"value":{"kind":"end"}}})";
    route(body);
    // By default the failure is logged at Error level right away, before any events are drained.
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, LogLevel::Error);
    EXPECT_TRUE(log.containsPart(body));

    log.clear();
    // Sends progress decoding failures to standard output instead of the log.
    routing.progressDecodingFailure = MessageRouting::ProgressDecodingFailure::StandardOutput;
    std::ostringstream out;
    {
        // Output goes to out only while redirect lives, so the drain has to happen inside this
        // scope.
        ScopedStandardOutput redirect(out);
        route(body);
        // Written on the main thread, which routing need not run on.
        test::drainEvents();
    }
    EXPECT_TRUE(log.records().empty());
    // The written text is the failure, then a newline, the body, and a final newline.
    EXPECT_TRUE(out.str().starts_with("Error decoding body to ResponseMessage: "));
    EXPECT_TRUE(out.str().ends_with("\n" + body + "\n"));
    test::drainEvents();
    // An undecodable progress body never reaches the notification handler.
    EXPECT_TRUE(notifications.empty());
}

// A run of bodies that are not messages (a flood of frames of one byte) is
// logged once: the first of each reason it holds (JSON that is not a
// message, text that is not JSON), and how many were dropped once a message
// comes; the next run is logged again.
TEST_F(Routing, ARunOfBodiesThatAreNotMessagesIsLoggedOnce) {
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        log.clear();
        // Even i give "[]", JSON that is not a message; odd i give "X", which is not JSON. 1000
        // bodies in all.
        for (int i = 0; i < 1000; ++i)
            route(i % 2 ? "X" : "[]");
        // Only the first body of each reason is logged, giving two records for 1000 bodies.
        ASSERT_EQ(log.records().size(), 2u) << log.dump().substr(0, 1000);
        EXPECT_TRUE(log.containsPart("but found an array instead., body: []")) << log.dump();
        EXPECT_TRUE(log.containsPart("The given data was not valid JSON.")) << log.dump();
        // A real message ends the run, and routing then logs how many bodies were dropped.
        route(R"({"jsonrpc":"2.0","method":"window/logMessage","params":{}})");
        EXPECT_EQ(log.records().size(), 3u) << log.dump().substr(0, 1000);
        // The count covers every dropped body of both reasons; the next run starts counting and
        // logging afresh.
        EXPECT_TRUE(log.contains("Dropped 1000 bodies that are not messages")) << log.dump();
    }
}

TEST_F(Routing, ServerRequestsAndMalformedBodies) {
    route(R"({"jsonrpc":"2.0","id":5,"method":"window/workDoneProgress/create","params":{"token":"x"}})");
    route(R"({"jsonrpc":"2.0","id":6,"method":"workspace/configuration","params":{}})");
    // Only window/workDoneProgress/create is acknowledged; workspace/configuration with id 6 is
    // not.
    EXPECT_EQ(acknowledged, std::vector<std::uint64_t>{5});

    // With no acknowledge callback the create request is routed without being acknowledged.
    routing.acknowledgeWorkDoneProgressCreate = nullptr;
    route(R"({"jsonrpc":"2.0","id":8,"method":"window/workDoneProgress/create","params":{"token":"x"}})");
    EXPECT_EQ(acknowledged.size(), 1u);

    // Not JSON, a string id, an array and an empty body: each is refused by the multiplexer.
    for (const char* body : {"not json", R"({"id":"abc","result":null})", "[]", ""}) {
        log.clear();
        // Each the first of its stream, so that it is logged in full.
        routing.endRuns();
        route(body);
        EXPECT_TRUE(log.containsPart("Error decoding body to MessageMultiplexer")) << body;
    }
    test::drainEvents();
    // No malformed body or server request reached either handler.
    EXPECT_TRUE(responses.empty());
    EXPECT_TRUE(notifications.empty());
}
