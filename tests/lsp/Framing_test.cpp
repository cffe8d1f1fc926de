/*
 * Tests the framing layer of the LSP client: a response buffer that turns raw chunks from a
 * server's stream into Content-Length frames, the writers that frame outgoing messages, and the
 * readers that parse bodies or skim them for a method or an id. Buffer tests feed each chunk with
 * append, then call extractMessages, and check the bodies handed over and the bytes kept for
 * later; some call finish at the end of a stream. Log captures check that each bad stretch of junk
 * or malformed headers is reported once, and that the dropped byte counts add up. Parsing tests
 * cover depth limits, unclosed strings, escaped keys and ids read from bodies that cannot be
 * parsed whole.
 */
#include "lsp/LanguageServerProtocol.h"
#include "lsp/LanguageServerResponseBuffer.h"
#include "lsp/support/FramedBodies.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <optional>

using namespace lorvane;
namespace LSP = lorvane::LanguageServerProtocol;

namespace {

// Expected streams are built with the same framing the writers use, so the checks follow
// LSP::frame rather than a copy of it.
std::string F(const std::string& body) { return LSP::frame(body); }

// Three bodies used as frames throughout: a response with a null result, a notification, and a
// response whose result is a list.
const std::string A = R"({"jsonrpc":"2.0","id":1000000,"result":null})";
const std::string B = R"({"jsonrpc":"2.0","method":"$/progress","params":{}})";
const std::string C = R"({"jsonrpc":"2.0","id":1000001,"result":[{"name":"Foo"}]})";
const std::string Cafe = "\"caf\xC3\xA9 ok\"";  // 9 characters, 10 bytes
// The exact record the buffer logs when its contents do not start with the header name.
const char* DontKnow = "Don't know what to do with buffer because it doesn't start with `Content-Length:'";

// One chunk fed to the buffer, followed by one extraction.
struct Step {
    std::string chunk;
    // An empty vector means the handler was called with no bodies, which is not the same as not
    // being called at all.
    std::optional<std::vector<std::string>> delivered;  // none: the handler is not called
    // The bytes the buffer keeps for the next chunk after this step.
    std::string bufferAfter;
};

struct BufferCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> logged;  // parts of log messages
};

}  // namespace

TEST(LanguageServerResponseBuffer, ReassemblesFramesFromChunks) {
    const std::string threeFrames = F(A) + F(B) + F(C);
    // Ends halfway through C's frame, so the first step delivers A and B and keeps exactly the
    // first half of C's frame.
    const std::size_t half = F(A).size() + F(B).size() + F(C).size() / 2;
    const std::string cafeFrame = F(R"({"n":"café"})");
    // One past the first byte of é, so the first chunk cuts a two-byte character. Because the
    // length counts bytes, the buffer simply waits, calls the handler with nothing and keeps the
    // partial frame.
    const std::size_t insideE = cafeFrame.find("\xC3") + 1;
    // 16 bytes of header name, 20 digits, CR LF CR LF and one byte of body make 41 bytes, which is
    // the count the absurd-length case expects to be dropped.
    const std::string absurd = "Content-Length: 99999999999999999999\r\n\r\n{";

    // Worked counts in these cases: "warning: stray line\n" is 20 bytes and "garbage" is 7.
    // "junk\n" is 5 bytes dropped, while "Content-Len", 11 bytes, is kept, so the next chunk is
    // F(A) from byte 11. "Content-L" is 9 bytes, so F(B) from byte 9 completes it. A length of 14
    // matches {"id":1,"a":2}.
    const BufferCase cases[] = {
        {"two and a half frames, then the rest",
         {{threeFrames.substr(0, half), std::vector{A, B}, threeFrames.substr(F(A).size() + F(B).size(), F(C).size() / 2)},
          {threeFrames.substr(half), std::vector{C}, ""}},
         {}},
        {"header split after 10 bytes",
         {{F(A).substr(0, 10), std::nullopt, "Content-Le"}, {F(A).substr(10), std::vector{A}, ""}},
         {DontKnow}},
        {"body split inside a multi-byte character",
         {{cafeFrame.substr(0, insideE), std::vector<std::string>{}, cafeFrame.substr(0, insideE)},
          {cafeFrame.substr(insideE), std::vector<std::string>{R"({"n":"café"})"}, ""}},
         {}},
        {"zero-length body", {{"Content-Length: 0\r\n\r\n", std::vector<std::string>{""}, ""}}, {}},
        {"length counts bytes, not characters",
         {{"Content-Length: 10\r\n\r\n" + Cafe + F(A), std::vector{Cafe, A}, ""}},
         {}},
        {"lower-case header is refused",
         {{"content-length: 2\r\n\r\n{}", std::nullopt, ""}},
         {DontKnow}},
        {"junk before a frame is dropped as it comes, and said once the frame arrives",
         {{"warning: stray line\n", std::nullopt, ""}, {F(A), std::vector{A}, ""}},
         {DontKnow, "Dropped 20 bytes that do not form a frame"}},
        {"junk between frames",
         {{F(A) + "garbage" + F(B), std::vector{A, B}, ""}},
         {"Dropped 7 bytes"}},
        {"absurd length is skipped without allocating",
         {{absurd, std::nullopt, ""}, {F(A), std::vector{A}, ""}},
         {"exceeds the limit of 67108864 bytes", "Dropped 41 bytes"}},
        {"further header fields are malformed",
         {{"Content-Length: 2\r\nContent-Type: x\r\n\r\n{}" + F(A), std::vector{A}, ""}},
         {"not followed by CR LF CR LF"}},
        {"exactly the header name: nothing yet",
         {{"Content-Length: ", std::vector<std::string>{}, "Content-Length: "}},
         {}},
        {"a header name cut off after a frame waits for the rest",
         {{F(A) + "Content-L", std::vector{A}, "Content-L"}, {F(B).substr(9), std::vector{B}, ""}},
         {}},
        {"junk alone is dropped", {{"no frames here", std::nullopt, ""}}, {DontKnow}},
        {"junk that ends in the beginning of a header name keeps that beginning",
         {{"junk\nContent-Len", std::nullopt, "Content-Len"}, {F(A).substr(11), std::vector{A}, ""}},
         {DontKnow, "Dropped 5 bytes that do not form a frame"}},
        {"digits without separator: nothing yet",
         {{"Content-Length: 14", std::vector<std::string>{}, "Content-Length: 14"},
          {"\r\n\r\n{\"id\":1,\"a\":2}", std::vector<std::string>{R"({"id":1,"a":2})"}, ""}},
         {}},
    };

    // Each case gets its own log capture and buffer, so one case's records and leftovers never
    // reach another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        std::optional<std::vector<std::string>> delivered;
        LanguageServerResponseBuffer buffer([&](std::vector<std::string> bodies) {
            // If one extraction calls the handler a second time, the earlier delivery is already
            // set and the test fails.
            ASSERT_FALSE(delivered) << "handler called twice in one extraction";
            delivered = std::move(bodies);
        });
        for (const auto& step : c.steps) {
            // Reset before each step, so nullopt in the comparison means the handler was not
            // called during this step.
            delivered.reset();
            buffer.append(step.chunk);
            buffer.extractMessages();
            EXPECT_EQ(delivered, step.delivered);
            EXPECT_EQ(buffer.buffer(), step.bufferAfter);
        }
        for (const auto& part : c.logged)
            EXPECT_TRUE(log.containsPart(part)) << part << "\n" << log.dump();
        // A case that lists no log parts must log nothing at all.
        if (c.logged.empty()) {
            EXPECT_TRUE(log.records().empty()) << log.dump();
        }
    }
}

TEST(LanguageServerResponseBuffer, HeaderLogUsesTheMainSubsystem) {
    test::LogCapture log;
    LanguageServerResponseBuffer buffer([](std::vector<std::string>) {});
    // Any bytes that do not start with the header name trigger the record checked below.
    buffer.append("oops");
    buffer.extractMessages();
    EXPECT_TRUE(log.contains(DontKnow, "com.orrelin.lorvane.main.LanguageServerResponseBuffer"));
}

// Unlike a buffer holding only part of a frame, which calls the handler with an empty list, an
// empty buffer does not call it at all.
TEST(LanguageServerResponseBuffer, EmptyBufferCallsNothing) {
    bool called = false;
    LanguageServerResponseBuffer buffer([&](std::vector<std::string>) { called = true; });
    buffer.extractMessages();
    EXPECT_FALSE(called);
}

// Junk that never forms a frame, junk after a malformed header, and junk
// that ends in the beginning of a header name again and again are dropped
// as they come: the buffer never holds more than that beginning, and what
// the stretch dropped is said once a frame comes.
TEST(LanguageServerResponseBuffer, EndlessJunkIsDroppedAsItComes) {
    struct Case {
        const char* name;
        std::string start;
        std::string chunk;
    };
    // The first case is plain junk. The second starts with a header over the limit. The third ends
    // every chunk in the start of the header name, which is kept and then becomes junk when the
    // next chunk's x bytes arrive.
    const Case cases[] = {
        {"junk", "", std::string(1 << 20, 'x')},
        {"junk after a header over the limit", "Content-Length: 99999999999\r\n\r\n", std::string(1 << 20, 'x')},
        {"junk ending in a header name's beginning", "", std::string(1 << 16, 'x') + "Content-Len"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        std::vector<std::string> got;
        LanguageServerResponseBuffer buffer([&](std::vector<std::string> bodies) { got = std::move(bodies); });
        buffer.append(c.start);
        buffer.extractMessages();
        constexpr int kChunks = 80;
        for (int i = 0; i < kChunks; ++i) {
            buffer.append(c.chunk);
            buffer.extractMessages();
            // The buffer keeps at most a strict prefix of the header name, so 80 MiB of junk never
            // piles up in memory.
            ASSERT_LT(buffer.buffer().size(), LSP::headerName.size()) << "after chunk " << i;
        }
        // A frame after the junk still gets through.
        buffer.append(F(A));
        buffer.extractMessages();
        EXPECT_EQ(got, std::vector{A});
        // For the plain junk case this is 0 + 80 × 1048576 = 83886080 bytes, all reported in a
        // single record.
        const std::size_t dropped = c.start.size() + kChunks * c.chunk.size();
        EXPECT_EQ(log.count("Dropped " + std::to_string(dropped) + " bytes that do not form a frame"), 1u)
            << log.dump();
        // Exactly two records: the first refusal (DontKnow or the over-limit header) and the one
        // drop count.
        EXPECT_EQ(log.records().size(), 2u) << log.dump();
    }
}

// A stretch of malformed headers and junk is logged once: its first
// malformed header, and what it dropped once a frame comes.
TEST(LanguageServerResponseBuffer, LogsABadStretchInOneBlockOnce) {
    test::LogCapture log;
    std::string stretch;
    // Alternates "Content-Length:" (15 bytes) and "Content-Length:junk" (19 bytes), 50 of each, so
    // the stretch is 750 + 950 = 1700 bytes.
    for (int i = 0; i < 100; ++i)
        stretch += i % 2 ? "Content-Length:junk" : "Content-Length:";
    EXPECT_EQ(test::framedBodies(stretch + F(A) + "junk" + F(B)), (std::vector{A, B}));
    std::vector<std::string> messages;
    for (const auto& record : log.records())
        messages.push_back(record.message);
    // Only the first malformed header of the stretch is logged, then its drop count once A
    // resynchronises the stream; the "junk" between A and B starts a new stretch with its own two
    // records.
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Malformed frame: Content-Length without a number",
                            "Dropped " + std::to_string(stretch.size()) + " bytes that do not form a frame",
                            DontKnow,
                            "Dropped 4 bytes that do not form a frame",
                        }));
}

// Each cause in a bad stretch is told in its own words, however the chunks
// cut the stream: junk before a malformed header as junk, and a frame that
// the end of the stream cuts short as such, apart from the stretch before
// it. What the records say was dropped adds up to what was.
TEST(LanguageServerResponseBuffer, TellsEachCauseInItsOwnWords) {
    // 8 bytes of junk plus the 31-byte over-limit header give the 39 bytes that the cases expect
    // to be dropped.
    const std::string junk = "8 bytes!";
    const std::string overLimit = "Content-Length: 99999999999\r\n\r\n";
    // The first 30 bytes of A's frame, which the end of the stream leaves incomplete.
    const std::string cut = F(A).substr(0, 30);
    // The record quotes only the first eight digits of the length, followed by an ellipsis.
    const std::string overLimitRecord = "Malformed frame: Content-Length 99999999... exceeds the limit of 67108864 bytes";
    const std::string cutRecord = "Dropped 30 bytes of a frame that the end of the stream cut short";
    struct Case {
        const char* name;
        std::string stream;  // then the end
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"junk, a header over the limit, then a body that is not a message",
         junk + overLimit + F("X"),
         {DontKnow, overLimitRecord, "Dropped 39 bytes that do not form a frame"}},
        {"a header over the limit, junk, then a frame", overLimit + junk + F(A),
         {overLimitRecord, "Dropped 39 bytes that do not form a frame"}},
        {"a frame cut short by the end", F(A) + cut, {cutRecord}},
        {"junk, then a frame cut short by the end", junk + cut,
         {DontKnow, "Dropped 8 bytes that do not form a frame", cutRecord}},
        {"junk, a header over the limit, then a frame cut short by the end", junk + overLimit + cut,
         {DontKnow, overLimitRecord, "Dropped 39 bytes that do not form a frame", cutRecord}},
    };
    for (const auto& c : cases) {
        // Each stream is fed whole, then in 16-byte and in 23-byte chunks, so the cuts fall in
        // different places; the records must be the same every time.
        for (const std::size_t chunkSize : {c.stream.size(), std::size_t(16), std::size_t(23)}) {
            SCOPED_TRACE(std::string(c.name) + ", in chunks of " + std::to_string(chunkSize));
            test::LogCapture log;
            {
                LanguageServerResponseBuffer buffer([](std::vector<std::string>) {});
                for (std::size_t at = 0; at < c.stream.size(); at += chunkSize) {
                    buffer.append(std::string_view(c.stream).substr(at, chunkSize));
                    buffer.extractMessages();
                }
                // Marks the end of the stream; an incomplete frame still in the buffer is then
                // reported as cut short.
                buffer.finish();
            }
            std::vector<std::string> messages;
            for (const auto& record : log.records())
                messages.push_back(record.message);
            EXPECT_EQ(messages, c.logged);
        }
    }
}

TEST(FrameWriters, LiteralEnvelopes) {
    const nlohmann::json params = LSP::didOpenParams("file:///p/caf%C3%A9.swift", "swift", "let s = \"é\"\n");
    const std::string notification = LSP::encodeMessage(std::nullopt, "textDocument/didOpen", params);
    const std::string request = LSP::encodeMessage(1000000, "textDocument/documentSymbol",
                                                   LSP::documentSymbolParams("file:///p/a.swift"));

    for (const auto& frame : {notification, request}) {
        const auto bodies = test::framedBodies(frame);
        ASSERT_EQ(bodies.size(), 1u);
        // The frame must be exactly header plus body, so Content-Length is the body's byte count;
        // the é in the URI and text makes this differ from the character count.
        EXPECT_EQ(frame, "Content-Length: " + std::to_string(bodies[0].size()) + "\r\n\r\n" + bodies[0]);
        // Re-dumping the parsed body must reproduce it, which shows the writer emits compact JSON
        // with no added whitespace.
        EXPECT_EQ(bodies[0], nlohmann::json::parse(bodies[0]).dump());  // compact
    }
    const auto sent = nlohmann::json::parse(test::framedBodies(notification)[0]);
    // The notification was encoded with no id, so its body must not contain the key at all.
    EXPECT_FALSE(sent.contains("id"));
    EXPECT_EQ(sent["jsonrpc"], "2.0");
    EXPECT_EQ(sent["params"]["textDocument"]["version"], 1);
    EXPECT_EQ(sent["params"]["textDocument"]["text"], "let s = \"é\"\n");
    const auto asked = nlohmann::json::parse(test::framedBodies(request)[0]);
    EXPECT_TRUE(asked["id"].is_number_integer());
    EXPECT_EQ(asked["id"], 1000000);
    EXPECT_EQ(asked["params"], nlohmann::json::parse(R"({"textDocument":{"uri":"file:///p/a.swift"}})"));

    // Absent values are sent as null; text that is not UTF-8 does not stop the message.
    const auto withNull = LSP::encodeMessage(1, "x", {{"a", nullptr}, {"b", std::string("bad \xFF")}});
    const auto body = nlohmann::json::parse(test::framedBodies(withNull)[0]);
    EXPECT_TRUE(body["params"]["a"].is_null());
    EXPECT_EQ(body["params"]["b"], "bad \xEF\xBF\xBD");
}

TEST(FrameWriters, TypedCallHierarchyRequestCarriesServerDataBack) {
    // The data field holds an object with a nested list containing true and null; it must reach
    // the server unchanged.
    const auto item = CallHierarchyItem::decode(nlohmann::json::parse(R"({
        "name": "run", "kind": 6, "uri": "file:///p/a.swift",
        "range": {"start": {"line": 1, "character": 2}, "end": {"line": 3, "character": 4}},
        "selectionRange": {"start": {"line": 1, "character": 7}, "end": {"line": 1, "character": 10}},
        "data": {"usr": "s:1a3runyyF", "n": 12, "list": [true, null]}})"));
    const std::string frame = LSP::encodeCodableMessage(1000004, "callHierarchy/outgoingCalls",
                                                        CallHierarchyOutgoingCallsParams{item});
    const auto body = nlohmann::json::parse(test::framedBodies(frame)[0]);
    EXPECT_EQ(body["id"], 1000004);
    EXPECT_EQ(body["jsonrpc"], "2.0");
    EXPECT_EQ(body["method"], "callHierarchy/outgoingCalls");
    EXPECT_EQ(body["params"]["item"]["data"], nlohmann::json::parse(R"({"usr":"s:1a3runyyF","n":12,"list":[true,null]})"));
    // Decoding the sent item and decoding the whole request must both give an item equal to the
    // original, data included.
    EXPECT_EQ(CallHierarchyItem::decode(body["params"]["item"]), item);
    const auto decoded = LSP::RequestMessage<CallHierarchyOutgoingCallsParams>::decode(body);
    EXPECT_EQ(decoded.params.item, item);
}

TEST(FrameWriters, ReplyToServerRequest) {
    // A reply to a request from the server carries that request's id and a null result.
    const auto bodies = test::framedBodies(LSP::encodeServerRequestReply(5));
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(bodies[0]), nlohmann::json::parse(R"({"jsonrpc":"2.0","id":5,"result":null})"));
}

TEST(ParseBody, RefusesTextThatIsNotJsonOrTooDeep) {
    // Brackets inside a string do not count toward the nesting depth.
    EXPECT_EQ(LSP::parseBody(R"({"a":"[[[["})")["a"], "[[[[");
    EXPECT_THROW(LSP::parseBody("{"), DecodingError);
    EXPECT_THROW(LSP::parseBody(""), DecodingError);
    // 100000 nested arrays are refused, while 400 levels further down are accepted.
    EXPECT_THROW(LSP::parseBody(std::string(100000, '[')), DecodingError);
    const auto deep = LSP::parseBody(std::string(400, '[') + std::string(400, ']'));
    const nlohmann::json* level = &deep;
    int depth = 1;
    // Walks down through single-element arrays, counting levels; the innermost empty array is the
    // 400th.
    for (; level->is_array() && level->size() == 1; ++depth)
        level = &level->front();
    EXPECT_EQ(depth, 400);
    EXPECT_EQ(*level, nlohmann::json::array());
}

// A received message is built only as far as a message can use it: a body
// that is not an object is only checked, and a result list stops at its
// first element that is not an object or is an empty one, which leaves the
// result out.
TEST(ParseMessageBody, BuildsNothingOfAMessageOfTheWrongKind) {
    struct Case {
        const char* body;
        nlohmann::json expected;
        bool refused;
    };
    // A top-level value that is not an object becomes an empty array and is not refused. A result
    // list that has a non-object or empty-object element becomes a null result and is refused. A
    // result that is not a list, params, and a "result" nested inside params are kept as they are.
    // With a duplicate result key, the body is refused.
    const Case cases[] = {
        {R"([0,0,0])", nlohmann::json::array(), false},
        {R"(7)", nlohmann::json::array(), false},
        {R"({"id":1,"result":[0,0,0]})", {{"id", 1}, {"result", nullptr}}, true},
        {R"({"id":1,"result":[{"a":[0]},[{}],{}]})", {{"id", 1}, {"result", nullptr}}, true},
        {R"({"result":[{"a":[0,0]},{"b":{}}],"id":1})",
         {{"id", 1}, {"result", {{{"a", {0, 0}}}, {{"b", nlohmann::json::object()}}}}}, false},
        {R"({"id":1,"result":[{"a":0},{},{"a":0}]})", {{"id", 1}, {"result", nullptr}}, true},
        {R"({"id":1,"result":{"capabilities":[0]}})", {{"id", 1}, {"result", {{"capabilities", {0}}}}}, false},
        {R"({"id":1,"result":null,"params":[0]})", {{"id", 1}, {"result", nullptr}, {"params", {0}}}, false},
        {R"("text")", nlohmann::json::array(), false},
        {R"({"params":{"result":[0]},"id":1})", {{"params", {{"result", {0}}}}, {"id", 1}}, false},
        {R"({"id":1,"result":[{},0,{}],"result":[{}]})", {{"id", 1}, {"result", nullptr}}, true},
    };
    for (const auto& c : cases) {
        const auto parsed = LSP::parseMessageBody(c.body);
        EXPECT_EQ(parsed.json, c.expected) << c.body;
        EXPECT_EQ(parsed.resultRefused, c.refused) << c.body;
    }
    // Text that is cut short throws a DecodingError rather than yielding a partial message.
    EXPECT_THROW(LSP::parseMessageBody("[0,"), DecodingError);
    EXPECT_THROW(LSP::parseMessageBody(R"({"id":1,"result":[0,)"), DecodingError);
}

// The method of a body, read without parsing it; none where it cannot be
// told at once.
TEST(MethodOfBody, FindsTheTopLevelMethodWithoutParsing) {
    struct Case {
        const char* body;
        std::optional<std::string_view> method;
    };
    // The reader skips strings and nested values, including brackets and braces inside strings, to
    // find a top-level "method" even when it comes late. Any top-level "result" or "error" gives
    // none. So do an escaped value and a non-string method. Escaped keys count once decoded, while
    // keys with lone surrogates, NUL or invalid escapes do not match.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","method":"window/logMessage","params":{}})", "window/logMessage"},
        {R"( { "params" : {"method":"inner","list":["]",{"}":1}]}, "n":-1.5e3, "method" : "late" } )", "late"},
        {R"({"jsonrpc":"2.0","id":3,"result":{"method":"inside"}})", std::nullopt},
        {R"({"error":{"code":1},"method":"x"})", std::nullopt},
        {R"({"params":"a\"b","method":"$/progress"})", "$/progress"},
        {R"({"method":"esc\u0061ped"})", std::nullopt},
        // Keys are read as the parser reads them.
        {R"({"m\u0065thod":"window/logMessage","params":{}})", "window/logMessage"},
        {R"({"\u006D\u0065\u0074\u0068\u006f\u0064":"x"})", "x"},
        {R"({"\u0065rror":{"code":1},"method":"x"})", std::nullopt},
        {R"({"r\u0065sult":null,"method":"x"})", std::nullopt},
        {R"({"\ud800":1,"meth\u006fd\u0000":2,"m\\ethod":3,"m\ud835\udc1ethod":4,"method\u":5,"method":"x"})", "x"},
        {R"({"\ud800method":"y","method":"x"})", "x"},
        {R"({"\ud800method":"y"})", std::nullopt},
        {R"({"method":7})", std::nullopt},
        {R"({"id":1})", std::nullopt},
        {R"([{"method":"x"}])", std::nullopt},
        {R"({"params":{"a":1)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LSP::methodOfBody(c.body), c.method) << c.body;
}

// The id of a body that cannot be parsed is read from its top level alone,
// past strings and nested values of any depth; a message from the server,
// and an id that is no number of ours, or that lies behind a string that is
// not closed, give none.
TEST(AnswerIDOfBody, ReadsTheTopLevelIDPastWhatCannotBeParsed) {
    const std::string deep = std::string(100000, '[');
    struct Case {
        std::string body;
        std::optional<std::uint64_t> id;
    };
    // A nesting depth of 100000 does not stop the reader. Of duplicate ids, the last one wins (6).
    // The largest uint64 is accepted and one past it is not; negative, string, fractional and
    // zero-padded ids give none. A top-level "method", even an escaped one, makes the body a
    // server message and gives none.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":7,"result":)" + deep, 7},
        {R"({"jsonrpc":"2.0","result":[)" + std::string(3000, '[') + std::string(3001, ']') + R"(,"id":12})", 12},
        {R"( { "result" : {"id":1,"s":"]}\"{,\\"} , "id" : 5 , "x":")" + std::string("\xff") + R"(" } )", 5},
        {R"({"id":4,"result":"not closed)", 4},
        {R"({"result":"not closed\",\"id\":4})", std::nullopt},
        {R"({"id":1,"id":6,"error":{}})", 6},
        {R"({"id":18446744073709551615,"result":0})", 18446744073709551615u},
        {R"({"id":18446744073709551616,"result":0})", std::nullopt},
        {R"({"id":-1,"result":0})", std::nullopt},
        {R"({"id":"5","result":0})", std::nullopt},
        {R"({"id":5.0,"result":0})", std::nullopt},
        {R"({"id":05,"result":0})", std::nullopt},
        {R"({"id":0})", 0},
        {R"({"id":3,"method":"window/workDoneProgress/create","params":)" + deep, std::nullopt},
        {R"({"params":[],"id":3,"method":"x"})", std::nullopt},
        // Keys are read as the parser reads them: escapes are decoded, and a
        // key that decodes to another name, or that the parser refuses, is
        // not the id.
        {R"({"jsonrpc":"2.0","i\u0064":7,"result":)" + deep, 7},
        {R"({"\u0069\u0064":8,"error":{}})", 8},
        {R"({"id":6,"i\u0064":2,"result":0})", 2},
        {R"({"i\u0064":2,"id":6,"result":0})", 6},
        {R"({"id":1000000,"m\u0065thod":"workspace/configuration","params":)" + deep, std::nullopt},
        {R"({"id":1000000,"\u006D\u0065\u0074\u0068\u006F\u0064":"x","params":)" + deep, std::nullopt},
        {R"({"i\u0064\u0000":5,"result":0})", std::nullopt},
        {R"({"i\\d":5,"result":0})", std::nullopt},
        {R"({"i\ud800":5,"result":0})", std::nullopt},
        {R"({"\ud800id":5,"result":0})", std::nullopt},
        {R"({"\udbffid":5,"result":0})", std::nullopt},
        {R"({"\udc00id":5,"result":0})", std::nullopt},
        {R"({"i\ud800d":5,"result":0})", std::nullopt},
        {R"({"\ud83d\ude00id":5,"result":0})", std::nullopt},
        {R"({"\ud83d\u0069d":5,"result":0})", std::nullopt},
        {R"({"i\u00":5,"result":0})", std::nullopt},
        {R"({"i\x64":5,"result":0})", std::nullopt},
        {R"({"ID":5,"result":0})", std::nullopt},
        {R"({"result":[],"id")", std::nullopt},
        {R"([{"id":1}])", std::nullopt},
        {"", std::nullopt},
    };
    // Failure output shows only the first 80 characters, since several bodies are over 100 KB.
    for (const auto& c : cases)
        EXPECT_EQ(LSP::answerIDOfBody(c.body), c.id) << c.body.substr(0, 80);
}

// A body that ends inside a string is refused before the parser, whose error
// would quote (and keep) the whole rest of it; escaped quotes do not close it.
TEST(ParseBody, RefusesAnUnclosedStringBeforeParsing) {
    const std::string unclosed[] = {
        R"({"result":")" + std::string(300000, 'x'),
        R"({"result":"a\")",
        R"({"result":"é)",
    };
    // Each body must be refused with the fixed message, which never quotes the body.
    for (const auto& body : unclosed) {
        try {
            LSP::parseBody(body);
            ADD_FAILURE() << "parsed: " << body.substr(0, 40);
        } catch (const DecodingError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "dataCorrupted: The given data was not valid JSON. A string is not closed.")
                << body.substr(0, 40);
        }
    }
    // A closed string with an escaped quote inside it still parses normally.
    EXPECT_EQ(LSP::parseBody(R"({"result":"a\"b"})")["result"], "a\"b");
}

// A hostile stream logs each bad stretch once, not once per chunk or per
// header: a header whose length is absurd, megabytes of junk, and a run of
// malformed headers cut anywhere by the chunks; a frame brings the stream
// back in step and logs what the stretch dropped, once, and the next bad
// stretch is logged again.
TEST(LanguageServerResponseBuffer, LogsABadStretchOnceUntilTheStreamResynchronises) {
    struct Case {
        const char* name;
        std::string start;
        std::size_t chunks;
        std::size_t chunkSize;
        std::string filler;                // what the chunks are made of
        std::vector<std::string> logged;  // parts of the messages, in order
    };
    // The chunks repeat the filler and are cut to chunkSize, so the malformed headers are split at
    // arbitrary points. Each case expects exactly one record while the stretch lasts.
    const Case cases[] = {
        {"absurd length", "Content-Length: 9999999999\r\n\r\n", 200, 1000, "x", {"exceeds the limit"}},
        {"junk", "", 80, 1 << 20, "x", {DontKnow}},
        {"malformed headers", "", 200, 1000, "Content-Length:", {"Malformed frame: Content-Length without a number"}},
        {"headers of other fields", "", 200, 1000, "Content-Length: 2\r\nContent-Type: x\r\n\r\n{}",
         {"Malformed frame: Content-Length 2 not followed by CR LF CR LF"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        std::vector<std::string> got;
        LanguageServerResponseBuffer buffer([&](std::vector<std::string> bodies) {
            got.insert(got.end(), bodies.begin(), bodies.end());
        });
        std::string chunk;
        // The filler is repeated until it covers chunkSize and then trimmed to it, so the last
        // header may be cut partway.
        while (chunk.size() < c.chunkSize)
            chunk += c.filler;
        chunk.resize(c.chunkSize);
        const auto feed = [&](const std::string& first) {
            buffer.append(first);
            buffer.extractMessages();
            for (std::size_t i = 0; i < c.chunks; ++i) {
                buffer.append(chunk);
                buffer.extractMessages();
            }
        };
        feed(c.start);
        const auto records = log.records();
        ASSERT_EQ(records.size(), c.logged.size()) << log.dump();
        for (std::size_t i = 0; i < records.size(); ++i)
            EXPECT_NE(records[i].message.find(c.logged[i]), std::string::npos) << log.dump();

        // Only the records from the resynchronising frame are counted after this point.
        log.clear();
        buffer.append(F(A));
        buffer.extractMessages();
        EXPECT_EQ(got, std::vector{A});
        // A's frame delivers A and logs a single drop record for the whole stretch.
        ASSERT_EQ(log.records().size(), 1u) << log.dump();
        EXPECT_TRUE(log.records()[0].message.ends_with(" bytes that do not form a frame")) << log.dump();
        log.clear();
        // A second bad stretch after the frame is logged again, as often as the first one was.
        feed(c.start);
        EXPECT_EQ(log.records().size(), c.logged.size()) << log.dump();
    }
}
