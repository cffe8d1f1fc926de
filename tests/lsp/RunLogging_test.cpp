#include "lsp/LanguageServerManager.h"
#include "lsp/LanguageServerProtocol.h"
#include "lsp/LanguageServerResponseBuffer.h"
#include "lsp/MessageRouting.h"
#include "lsp/support/FakeServer.h"
#include "platform/Log.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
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
                const Logger logger("com.orrelin.lorvane.lspClient", "RunTest");
                PendingRequests pending;
                MessageRouting routing;
                routing.logger = &logger;
                LanguageServerResponseBuffer reader([&](std::vector<std::string> bodies) {
                    for (const auto& body : bodies)
                        routeMessageBody(body, pending, {}, routing);
                });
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
