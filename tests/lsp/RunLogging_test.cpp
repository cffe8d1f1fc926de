#include "lsp/LanguageServerManager.h"
#include "lsp/LanguageServerProtocol.h"
#include "lsp/LanguageServerResponseBuffer.h"
#include "lsp/MessageRouting.h"
#include "lsp/ReadWritePace.h"
#include "lsp/support/FakeServer.h"
#include "platform/Log.h"
#include "platform/StandardOutput.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace lorvane;
namespace LSP = lorvane::LanguageServerProtocol;
using nlohmann::json;
using lorvane::test::LogCapture;
using lorvane::test::waitUntil;

namespace {

const std::string kUnknownAnswer = R"({"jsonrpc":"2.0","id":424242,"result":null})";
const std::string kNoHandler =
    "Got response to request 424242, but there is no corresponding handler. Discarding message.";

// The reader and the routing that the clients use, routing what it reads.
struct RoutedReader {
    RoutedReader() { routing.logger = &logger; }

    const Logger logger{"com.orrelin.lorvane.lspClient", "RunTest"};
    PendingRequests pending;
    MessageRouting routing;
    LanguageServerResponseBuffer reader{[this](std::vector<std::string> bodies) {
        for (const auto& body : bodies)
            routeMessageBody(body, pending, {}, routing);
    }};
};

std::vector<std::string> messages(const LogCapture& logs) {
    std::vector<std::string> out;
    for (const auto& record : logs.records())
        out.push_back(record.message);
    return out;
}

}  // namespace

// What a server sends that the client drops comes in runs, logged as runs:
// the first piece in its own words, and, when the run ends, how much it
// dropped, unless the first record told all of it. A run ends at the next
// message that does not belong to it, and at the end of the stream, when
// the reader goes. Here the server's output goes through the reader and the
// routing that the clients use.
TEST(DroppedRun, EachRunIsLoggedOnceWithItsSizeWhereverItEnds) {
    struct Case {
        const char* name;
        std::string piece;  // sent again and again
        std::size_t count;
        std::string first;  // the beginning of the run's first record
        std::string end;    // the record at its end; empty: none
    };
    const std::string badHeader = "Content-Length:junk\n";
    const std::string junk = "warning: stray output\n";
    const Case cases[] = {
        {"malformed headers", badHeader, 100, "Malformed frame: Content-Length without a number",
         "Dropped " + std::to_string(100 * badHeader.size()) + " bytes that do not form a frame"},
        {"junk", junk, 100, "Don't know what to do with buffer because it doesn't start with `Content-Length:'",
         "Dropped " + std::to_string(100 * junk.size()) + " bytes that do not form a frame"},
        {"bodies that are not messages", LSP::frame("X"), 100, "Error decoding body to MessageMultiplexer: ",
         "Dropped 100 bodies that are not messages"},
        {"answers to no request", LSP::frame(kUnknownAnswer), 100, kNoHandler,
         "Dropped 100 responses without a corresponding handler"},
        {"one answer to no request", LSP::frame(kUnknownAnswer), 1, kNoHandler, ""},
    };
    const std::string goodMessage = LSP::frame(R"({"jsonrpc":"2.0","method":"window/logMessage","params":{}})");
    for (const bool endsTheStream : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (endsTheStream ? ", then the end of the stream" : ", then a message"));
            LogCapture logs;
            {
                RoutedReader routed;
                LanguageServerResponseBuffer& reader = routed.reader;
                // In chunks that cut the pieces anywhere.
                std::string stream;
                for (std::size_t i = 0; i < c.count; ++i)
                    stream += c.piece;
                if (!endsTheStream)
                    stream += goodMessage;
                for (std::size_t at = 0; at < stream.size(); at += 37) {
                    reader.append(std::string_view(stream).substr(at, 37));
                    reader.extractMessages();
                }
                if (!endsTheStream) {
                    const auto logged = messages(logs);
                    ASSERT_EQ(logged.size(), c.end.empty() ? 1u : 2u) << logs.dump();
                    EXPECT_TRUE(logged[0].starts_with(c.first)) << logs.dump();
                    if (!c.end.empty()) {
                        EXPECT_EQ(logged[1], c.end);
                    }
                    continue;
                }
                ASSERT_EQ(logs.records().size(), 1u) << logs.dump();
                EXPECT_TRUE(logs.records()[0].message.starts_with(c.first)) << logs.dump();
            }
            // The reader and its routing went with the stream.
            const auto logged = messages(logs);
            ASSERT_EQ(logged.size(), c.end.empty() ? 1u : 2u) << logs.dump();
            if (!c.end.empty()) {
                EXPECT_EQ(logged[1], c.end);
            }
        }
    }
}

// Each reason that pieces of a kind are dropped for has its own first runs
// of a stream logged as they come: a reason met after the first runs of
// another is described all the same, in a run of its own or inside one
// counted. The counts of the runs that logged nothing are said at the end of
// the stream, and the next stream begins afresh, each reason's first runs
// logged again.
TEST(DroppedRun, EachReasonHasItsOwnFirstRunsInEachStream) {
    struct Piece {
        const char* reason;  // null: a piece without a record
        const char* record;
    };
    // A run of pieces; a stream of runs; finish between streams.
    using Run = std::vector<Piece>;
    using Stream = std::vector<Run>;
    struct Case {
        const char* name;
        std::vector<Stream> streams;
        std::vector<std::string> logged;
    };
    const Run a{{"a", "A"}};
    const Run b{{"b", "B"}};
    const Run bare{{nullptr, nullptr}};
    const auto times = [](std::size_t n, const Run& run) { return Stream(n, run); };
    const auto joined = [](Stream first, const Stream& then) {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    };
    const Case cases[] = {
        {"a later reason in runs of its own",
         {{a, a, a, a, b, b}},
         {"A", "A", "A", "B", "B", "Dropped 1 more pieces in 1 run, not logged one by one"}},
        {"a later reason inside a run",
         {{a, a, a, {{"a", "A"}, {"b", "B"}, {"b", "B"}}}},
         {"A", "A", "A", "B", "Dropped 3 pieces"}},
        {"each reason once in a run",
         {{{{"a", "A"}, {"b", "B"}, {"a", "A"}}}},
         {"A", "B", "Dropped 3 pieces"}},
        {"runs without a record have the kind's own first runs",
         {{bare, a, bare, bare, bare}},
         {"Dropped 1 pieces", "A", "Dropped 1 pieces", "Dropped 1 pieces",
          "Dropped 1 more pieces in 1 run, not logged one by one"}},
        {"the next stream begins afresh",
         {{a, a, a, a}, {a, b}},
         {"A", "A", "A", "Dropped 1 more pieces in 1 run, not logged one by one", "A", "B"}},
        {"the next stream counts afresh",
         {joined(times(3, a), times(15, a)), times(5, a)},
         {"A", "A", "A", "Dropped 15 more pieces in 15 runs, not logged one by one", "A", "A", "A",
          "Dropped 2 more pieces in 2 runs, not logged one by one"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> logged;
        const DroppedRun::Writer writer = [&](LogLevel, const std::string& text) { logged.push_back(text); };
        DroppedRun run(DroppedRun::Kind("pieces").inBytes());
        for (const auto& stream : c.streams) {
            for (const auto& pieces : stream) {
                for (const auto& piece : pieces) {
                    if (piece.record)
                        run.add(writer, 1, 1, LogLevel::Default, piece.reason, [&] { return piece.record; });
                    else
                        run.add(writer, 1, 1);
                }
                run.end();
            }
            run.finish();
        }
        EXPECT_EQ(logged, c.logged);
    }
}

// A later cause of a kind already seen is described: after three runs of
// one cause, the first runs of another are logged in their own words.
// Through the reader and the routing that the clients use, a good message
// before each bad piece, a chunk each, and the end of the stream.
TEST(DroppedRun, ALaterCauseOfAKindAlreadySeenIsDescribed) {
    const std::string notification = LSP::frame(R"({"jsonrpc":"2.0","method":"window/logMessage","params":{}})");
    const std::string junk = "warning: stray output\n";
    const std::string overLimit = "Content-Length: 99999999999\r\n\r\n";
    const std::string cutFrame = "Content-Length: 40\r\n\r\n{";
    struct Case {
        const char* name;
        std::string earlier;  // three times
        std::string later;
        std::size_t laterTimes;
        std::string record;  // a part of the later cause's records
        std::size_t records;
    };
    const Case cases[] = {
        {"junk, then lengths over the limit", junk, overLimit, 4, "exceeds the limit of 67108864 bytes", 3},
        {"junk, then headers without a number", junk, "Content-Length:junk\n", 4,
         "Malformed frame: Content-Length without a number", 3},
        {"lengths over the limit, then headers not followed by CR LF CR LF", overLimit,
         "Content-Length: 2\r\nContent-Type: x\r\n\r\n{}", 4, "not followed by CR LF CR LF", 3},
        {"headers without a number, then junk", "Content-Length:junk\n", junk, 4,
         "Don't know what to do with buffer because it doesn't start with `Content-Length:'", 3},
        {"junk, then a frame that the end cuts short", junk, cutFrame, 1,
         "Dropped " + std::to_string(cutFrame.size()) + " bytes of a frame that the end of the stream cut short", 1},
        {"text that is not JSON, then text that is not UTF-8", LSP::frame("X"), LSP::frame("\"\xff\""), 4,
         "ill-formed UTF-8 byte", 3},
        {"text that is not JSON, then JSON that is not a message", LSP::frame("X"), LSP::frame("[1]"), 4,
         "but found an array instead", 3},
        {"JSON that is not a message, then text that is not JSON", LSP::frame("[1]"), LSP::frame("X"), 4,
         "The given data was not valid JSON", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        RoutedReader routed;
        std::vector<std::string> chunks(3, notification + c.earlier);
        chunks.insert(chunks.end(), c.laterTimes, notification + c.later);
        for (const auto& chunk : chunks) {
            routed.reader.append(chunk);
            routed.reader.extractMessages();
        }
        routed.reader.finish();
        routed.routing.endRuns();
        std::size_t records = 0;
        for (const auto& record : logs.records())
            records += record.message.find(c.record) != std::string::npos;
        EXPECT_EQ(records, c.records) << logs.dump();
    }
}

namespace {

// What each count of a kind says, for counted runs after the first three:
// one count once 16 are counted, one at each doubling (32, 64, ...), and one
// for the rest at the end of the stream.
std::vector<std::size_t> countsSaid(std::size_t counted) {
    std::vector<std::size_t> said;
    std::size_t saidSoFar = 0;
    for (std::size_t at = DroppedRun::firstCount; at <= counted; at *= 2) {
        said.push_back(at - saidSoFar);
        saidSoFar = at;
    }
    if (counted > saidSoFar)
        said.push_back(counted - saidSoFar);
    return said;
}

}  // namespace

// A server that alternates a good message with a bad piece ends each run of
// bad pieces at once: the first three runs are logged as they come, and the
// rest counted, said in one record once there are 16, at each doubling, and
// at the end of the stream, with their number and size. Through the reader
// and the routing that the clients use, one pair a chunk.
TEST(DroppedRun, AKindAlternatingWithGoodInputIsLoggedWithinABound) {
    constexpr std::size_t kPairs = 1000;
    const std::string notification = LSP::frame(R"({"jsonrpc":"2.0","method":"window/logMessage","params":{}})");
    const std::string junk = "warning: stray output\n";
    const std::string badHeader = "Content-Length:junk\n";
    const std::string undecodableProgress = R"({"jsonrpc":"2.0","method":"$/progress","params":{"token":1}})";
    const std::string dontKnow =
        "Don't know what to do with buffer because it doesn't start with `Content-Length:'";
    struct Case {
        const char* name;
        std::vector<std::string> chunks;         // a pair, a chunk each
        std::vector<std::string> wholeRun;       // the beginnings of a run's records, logged as it comes
        std::function<std::string(std::size_t n)> count;  // the record of n runs counted
        bool toStandardOutput = false;
    };
    const std::string progressError = "Error decoding body to ResponseMessage: ";
    const auto progressCount = [&](std::size_t n) {
        return "Dropped " + std::to_string(n) + " more $/progress notifications that do not decode (" +
               std::to_string(n * undecodableProgress.size()) + " bytes), not logged one by one";
    };
    const Case cases[] = {
        {"junk", {notification + junk}, {dontKnow, "Dropped 22 bytes that do not form a frame"},
         [](std::size_t n) {
             return "Dropped " + std::to_string(22 * n) + " more bytes that do not form a frame in " +
                    std::to_string(n) + " runs, not logged one by one";
         }},
        {"malformed headers", {notification + badHeader},
         {"Malformed frame: Content-Length without a number", "Dropped 20 bytes that do not form a frame"},
         [](std::size_t n) {
             return "Dropped " + std::to_string(20 * n) + " more bytes that do not form a frame in " +
                    std::to_string(n) + " runs, not logged one by one";
         }},
        {"bodies that are not messages", {notification + LSP::frame("X")},
         {"Error decoding body to MessageMultiplexer: "},
         [](std::size_t n) {
             return "Dropped " + std::to_string(n) + " more bodies that are not messages (" + std::to_string(n) +
                    " bytes), not logged one by one";
         }},
        {"answers to no request", {notification + LSP::frame(kUnknownAnswer)}, {kNoHandler},
         [](std::size_t n) {
             return "Dropped " + std::to_string(n) + " more responses without a corresponding handler (" +
                    std::to_string(n * kUnknownAnswer.size()) + " bytes), not logged one by one";
         }},
        {"progress that does not decode", {notification + LSP::frame(undecodableProgress)}, {progressError},
         progressCount},
        {"progress that does not decode, on standard output", {notification + LSP::frame(undecodableProgress)},
         {progressError}, progressCount, true},
        {"buffers too short for a header", {notification.substr(0, 7), notification.substr(7)}, {dontKnow},
         [](std::size_t n) {
             return std::to_string(n) + " more buffers too short to tell whether they begin with `Content-Length:' (" +
                    std::to_string(7 * n) + " bytes), not logged one by one";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        std::ostringstream out;
        std::optional<ScopedStandardOutput> redirect;
        if (c.toStandardOutput)
            redirect.emplace(out);
        RoutedReader routed;
        MessageRouting& routing = routed.routing;
        LanguageServerResponseBuffer& reader = routed.reader;
        if (c.toStandardOutput)
            routing.progressDecodingFailure = MessageRouting::ProgressDecodingFailure::StandardOutput;
        for (std::size_t i = 0; i < kPairs; ++i) {
            for (const auto& chunk : c.chunks) {
                reader.append(chunk);
                reader.extractMessages();
            }
        }
        // The end of the stream.
        reader.finish();
        routing.endRuns();
        test::drainEvents();

        std::vector<std::string> logged;
        if (c.toStandardOutput) {
            std::istringstream lines(out.str());
            for (std::string line; std::getline(lines, line);)
                if (line.starts_with(progressError) || line.starts_with("Dropped "))
                    logged.push_back(line);
        } else {
            logged = messages(logs);
        }
        ASSERT_EQ(logged.size(), 3 * c.wholeRun.size() + countsSaid(kPairs - 3).size()) << logs.dump().substr(0, 3000);
        std::size_t at = 0;
        for (int run = 0; run < 3; ++run)
            for (const auto& record : c.wholeRun)
                EXPECT_TRUE(logged[at++].starts_with(record)) << logged[at - 1];
        for (const std::size_t n : countsSaid(kPairs - 3))
            EXPECT_EQ(logged[at++], c.count(n));
    }
}

namespace {

// A server that answers requests it was never asked, thousands of times over,
// then answers the one it was asked or ends: over the two pipe clients and the
// socket client.
struct FloodCase {
    const char* name;
    LanguageServer type;
    bool serverEnds;
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class UnknownAnswerFloodTest : public ::testing::TestWithParam<FloodCase> {};

}  // namespace

TEST_P(UnknownAnswerFloodTest, IsLoggedOnceWithHowManyThereWere) {
    constexpr std::size_t kCount = 20000;
    json after = GetParam().serverEnds ? json{{"exit", 0}} : json{{"reply", json::array()}};
    test::FakeServer server(json{
        {"on",
         {{"initialize", json::array({{{"reply", {{"capabilities", json::object()}}}}})},
          {"workspace/symbol", json::array({{{"flood", json::parse(kUnknownAnswer)}, {"count", kCount}}, after})}}},
    });
    LogCapture logs;
    LanguageServerManager manager(server.config(GetParam().type), server.projectDirectory());
    manager.startServer();
    ASSERT_TRUE(waitUntil([&] { return manager.serverInitialized(); })) << logs.dump();
    std::shared_ptr<const LSPResponse> answer;
    manager.lspClient()->sendRequest("workspace/symbol", {{"query", ""}},
                                     [&](std::shared_ptr<const LSPResponse> response) { answer = response; });
    const std::string end = "Dropped " + std::to_string(kCount) + " responses without a corresponding handler";
    ASSERT_TRUE(waitUntil([&] { return answer && logs.contains(end); }, std::chrono::seconds(60)))
        << logs.dump().substr(0, 2000);
    EXPECT_EQ(answer->failed(), GetParam().serverEnds);
    std::size_t firstRecords = 0;
    for (const auto& record : logs.records())
        firstRecords += record.message.find("but there is no corresponding handler") != std::string::npos;
    EXPECT_EQ(firstRecords, 1u);
    EXPECT_EQ(logs.count(kNoHandler), 1u);
    EXPECT_EQ(logs.count(end), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Clients, UnknownAnswerFloodTest,
    ::testing::Values(FloodCase{"SourceKitThenAnswer", LanguageServer::sourceKitLSP, false},
                      FloodCase{"SourceKitThenEnd", LanguageServer::sourceKitLSP, true},
                      FloodCase{"TypescriptThenAnswer", LanguageServer::typescript, false},
                      FloodCase{"TypescriptThenEnd", LanguageServer::typescript, true},
                      FloodCase{"SolargraphThenAnswer", LanguageServer::solargraph, false},
                      FloodCase{"SolargraphThenEnd", LanguageServer::solargraph, true}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// A server that alternates a notification with a bad piece, thousands of
// times, then ends: over the two pipe clients and the socket client, for
// each kind of bad piece that a client drops.
struct BadPiece {
    const char* name;
    std::string after;    // the bad piece, after each notification
    std::string what;     // what the kind's records count
    std::string first;    // the beginning of a run's first record
    std::size_t firstTells;  // how much of the run that record tells of
    std::size_t amount;   // what one piece adds to the count
};

const BadPiece kBadPieces[] = {
    {"Junk", "warning: stray output\n", "bytes that do not form a frame",
     "Don't know what to do with buffer because it doesn't start with `Content-Length:'", 0, 22},
    {"BodyThatIsNotAMessage", LSP::frame("X"), "bodies that are not messages",
     "Error decoding body to MessageMultiplexer: ", 1, 1},
    {"AnswerToNoRequest", LSP::frame(kUnknownAnswer), "responses without a corresponding handler", kNoHandler, 1, 1},
};

struct AlternatingCase {
    const char* client;
    LanguageServer type;
    const BadPiece* piece;
};

void PrintTo(const AlternatingCase& c, std::ostream* os) { *os << c.client << c.piece->name; }

class AlternatingFloodTest : public ::testing::TestWithParam<AlternatingCase> {};

// What the records of a kind say: how many there are, and the amount they
// account for, from the runs logged as they came and from the counts.
struct KindTally {
    std::size_t records = 0;
    std::size_t amount = 0;
};

KindTally tallyOf(const LogCapture& logs, const BadPiece& piece) {
    KindTally tally;
    for (const auto& record : logs.records()) {
        const std::string& text = record.message;
        if (text.starts_with(piece.first)) {
            ++tally.records;
            tally.amount += piece.firstTells;
        } else if (text.starts_with("Dropped ") && text.find(" " + piece.what) != std::string::npos) {
            ++tally.records;
            tally.amount += std::stoull(text.substr(8));
        }
    }
    return tally;
}

}  // namespace

TEST_P(AlternatingFloodTest, IsLoggedWithinABoundWithHowManyThereWere) {
    constexpr std::size_t kPairs = 20000;
    const BadPiece& piece = *GetParam().piece;
    test::FakeServer server(json{
        {"on",
         {{"initialize", json::array({{{"reply", {{"capabilities", json::object()}}}}})},
          {"workspace/symbol",
           json::array({{{"flood", {{"jsonrpc", "2.0"}, {"method", "window/logMessage"}, {"params", json::object()}}},
                         {"count", kPairs},
                         {"after", piece.after}},
                        {{"exit", 0}}})}}},
    });
    LogCapture logs;
    LanguageServerManager manager(server.config(GetParam().type), server.projectDirectory());
    manager.startServer();
    ASSERT_TRUE(waitUntil([&] { return manager.serverInitialized(); })) << logs.dump();
    manager.lspClient()->sendRequest("workspace/symbol", {{"query", ""}}, {});
    // Everything is told by the end of the stream.
    ASSERT_TRUE(waitUntil([&] { return tallyOf(logs, piece).amount >= kPairs * piece.amount; },
                          std::chrono::seconds(60)))
        << logs.dump().substr(0, 3000);
    const KindTally tally = tallyOf(logs, piece);
    EXPECT_EQ(tally.amount, kPairs * piece.amount);
    // Three runs logged as they come, two records each at most; the counts
    // once 16 are counted, at each doubling, and at the end.
    EXPECT_LE(tally.records, 3 * 2 + countsSaid(kPairs - 3).size()) << logs.dump().substr(0, 3000);
    EXPECT_GE(tally.records, 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Clients, AlternatingFloodTest,
    ::testing::Values(AlternatingCase{"SourceKit", LanguageServer::sourceKitLSP, &kBadPieces[0]},
                      AlternatingCase{"SourceKit", LanguageServer::sourceKitLSP, &kBadPieces[1]},
                      AlternatingCase{"SourceKit", LanguageServer::sourceKitLSP, &kBadPieces[2]},
                      AlternatingCase{"Typescript", LanguageServer::typescript, &kBadPieces[0]},
                      AlternatingCase{"Typescript", LanguageServer::typescript, &kBadPieces[1]},
                      AlternatingCase{"Typescript", LanguageServer::typescript, &kBadPieces[2]},
                      AlternatingCase{"Solargraph", LanguageServer::solargraph, &kBadPieces[0]},
                      AlternatingCase{"Solargraph", LanguageServer::solargraph, &kBadPieces[1]},
                      AlternatingCase{"Solargraph", LanguageServer::solargraph, &kBadPieces[2]}),
    [](const auto& info) { return std::string(info.param.client) + info.param.piece->name; });

// The pace's notices of what it drops are said again each time the reading
// or the writing falls behind anew, the first three times, with the number
// and size of what was dropped once it caught up; after that the times are
// counted, like any run (see DroppedRun), however often the server makes it
// fall behind. The counts left are said when the server's output ends, while
// the pace is still there.
TEST(DroppedRun, ThePacesNoticesAreBoundedHoweverOftenItFallsBehind) {
    constexpr int kTimes = 100;
    constexpr std::size_t kBound = 4096;
    const std::string readingNotice = "[p] More than 4096 bytes would wait for the main thread: dropping the "
                                      "notifications and requests of the server that are not handled until it has "
                                      "taken what waits";
    const std::string writingNotice = "[q] More than 4096 bytes of replies would wait to be written to the language "
                                      "server: its requests go unanswered until it has taken those that wait";
    const std::string unhandled = R"({"jsonrpc":"2.0","method":"window/logMessage","params":{}})";
    LogCapture logs;
    std::vector<std::string> logged;
    {
        const Logger logger("com.orrelin.lorvane.lspClient", "PaceTest");
        ReadWritePace pace(logger, "[p]", "[q]", kBound);
        // An answer as large as the bound, which goes through alone, then a
        // notification that would wait beyond it; then the main thread takes
        // the answer, and the server sends them again.
        std::vector<std::string> large{R"({"jsonrpc":"2.0","id":1,"result":")" +
                                       std::string(kBound, 'x') + "\"}"};
        for (int time = 0; time < kTimes; ++time) {
            const std::size_t cost = pace.admit(large);
            std::vector<std::string> small{unhandled};
            pace.admit(small);
            ASSERT_TRUE(small.empty()) << "dropped";
            pace.taken(cost);
            // The server falls behind in what it takes, then catches up.
            ASSERT_TRUE(pace.mayQueueReply(kBound, 0));
            pace.queued(kBound, true);
            ASSERT_FALSE(pace.mayQueueReply(1, kBound));
            ASSERT_TRUE(pace.mayQueueReply(1, 0));
        }
        pace.finishRuns();
        logged = messages(logs);
    }
    std::vector<std::string> reading;
    std::vector<std::string> writing;
    for (const auto& message : logged)
        (message.find("main thread") != std::string::npos || message.find("not handled") != std::string::npos
             ? reading
             : writing)
            .push_back(message);
    // The first three times, the notice, and how many were dropped once the
    // main thread or the server caught up.
    std::vector<std::string> expectedReading;
    std::vector<std::string> expectedWriting;
    for (int time = 0; time < 3; ++time) {
        expectedReading.push_back(readingNotice);
        expectedReading.push_back("[p] Dropped 1 notifications and requests of the server that are not handled (" +
                                  std::to_string(unhandled.size()) + " bytes)");
        expectedWriting.push_back(writingNotice);
        expectedWriting.push_back("[q] Dropped 1 replies to the language server's requests (1 bytes)");
    }
    for (const std::size_t n : countsSaid(kTimes - 3)) {
        expectedReading.push_back("[p] Dropped " + std::to_string(n) +
                                  " more notifications and requests of the server that are not handled (" +
                                  std::to_string(n * unhandled.size()) + " bytes), not logged one by one");
        expectedWriting.push_back("[q] Dropped " + std::to_string(n) +
                                  " more replies to the language server's requests (" + std::to_string(n) +
                                  " bytes), not logged one by one");
    }
    EXPECT_EQ(reading, expectedReading);
    EXPECT_EQ(writing, expectedWriting);
}
