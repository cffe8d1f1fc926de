#include "lsp/ChildProcess.h"
#include "lsp/LanguageServerProtocol.h"
#include "lsp/ReadWritePace.h"
#include "lsp/SourceKitLSPClient.h"
#include "lsp/SymbolInformation.h"
#include "lsp/TypescriptLSPClient.h"
#include "lsp/support/FakeByteSink.h"
#include "lsp/support/FakeServer.h"
#include "lsp/support/FramedBodies.h"
#include "lsp/support/Latch.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/RegularFile.h"
#include "platform/StandardOutput.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>

using namespace lorvane;
namespace LSP = lorvane::LanguageServerProtocol;
using nlohmann::json;
using lorvane::test::Latch;
using lorvane::test::LogCapture;
using lorvane::test::RoutingGate;

namespace {

// The bound of the clients' pace: small, so that floods past it are quick.
constexpr std::size_t kPaceBytes = 256 * 1024;
const std::string kPaceBytesText = std::to_string(kPaceBytes);

// The two pipe clients and what sets them apart.
struct ClientKind {
    const char* name;
    std::function<std::shared_ptr<LSPClientStdio>(std::shared_ptr<ByteSink>, std::shared_ptr<ByteSource>,
                                                  std::size_t paceBytes)>
        make;
    const char* category;
    const char* outputPrefix;
    const char* inputPrefix;
    const char* languageId;
    bool closesAfterPrepare;
};

// Names the client in test listings instead of dumping its bytes.
void PrintTo(const ClientKind& kind, std::ostream* os) { *os << kind.name; }

const ClientKind kSourceKit{
    "SourceKit",
    [](std::shared_ptr<ByteSink> in, std::shared_ptr<ByteSource> out,
       std::size_t paceBytes) -> std::shared_ptr<LSPClientStdio> {
        return std::make_shared<SourceKitLSPClient>(std::move(in), std::move(out), paceBytes);
    },
    "com.orrelin.lorvane.lspClient.SourceKitLSPClient",
    "[SourceKit-LSP stdout]",
    "[SourceKit-LSP stdin]",
    "swift",
    false,
};

const ClientKind kTypescript{
    "Typescript",
    [](std::shared_ptr<ByteSink> in, std::shared_ptr<ByteSource> out,
       std::size_t paceBytes) -> std::shared_ptr<LSPClientStdio> {
        return std::make_shared<TypescriptLSPClient>(std::move(in), std::move(out),
                                                     TypescriptLSPClient::SourceLineProvider{}, paceBytes);
    },
    "com.orrelin.lorvane.lspClient.TypescriptLSPClient",
    "[Typescript stdout]",
    "[Typescript stdin]",
    "javascript",  // the identifier of the ".js" file the tests open
    true,
};

// A client over in-memory pipes: what it writes is kept, what the test
// appends to its output is what the server says.
class PipeClientTest : public ::testing::TestWithParam<ClientKind> {
protected:
    void SetUp() override {
        client = GetParam().make(input, output, kPaceBytes);
        client->startListening();
    }

    // The bodies written so far, parsed, in order.
    std::vector<json> sent() const {
        std::vector<json> bodies;
        for (const auto& body : test::framedBodies(input->written()))
            bodies.push_back(json::parse(body));
        return bodies;
    }
    std::vector<std::string> sentMethods() const {
        std::vector<std::string> methods;
        for (const auto& body : sent())
            methods.push_back(body.value("method", std::string("<answer>")));
        return methods;
    }
    void serverSays(const json& message) { output->append(LSP::frame(message.dump())); }

    std::string sourceFile(const std::string& name, const std::string& text) {
        const auto path = dir / name;
        test::writeFile(path, text);
        return "file://" + path.string();
    }

    test::TempDir dir;
    std::shared_ptr<test::FakeByteSink> input = std::make_shared<test::FakeByteSink>();
    std::shared_ptr<QueuedByteSource> output = QueuedByteSource::create();
    std::shared_ptr<LSPClientStdio> client;
};

SymbolInformation symbolAt(const std::string& uri, LSPRange range, std::optional<LSPRange> selection) {
    return SymbolInformation(std::nullopt, SymbolInformation::Provenance::thisProject(), "helper",
                             SymbolKind::Function, std::nullopt, Location{uri, range, selection}, std::nullopt);
}

// A document reader that the test holds up: it tells on which thread it
// runs, then waits until released.
class HeldReader {
public:
    ~HeldReader() { release(); }

    DocumentTrackingClient::DocumentReader reader() const {
        return [state = m_state](const std::string& fileUrl) {
            {
                std::lock_guard lock(state->mutex);
                state->thread = std::this_thread::get_id();
                state->started = true;
            }
            state->release.wait();
            state->finished = true;
            return PreparedDocument::read(fileUrl, false);
        };
    }
    bool started() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->started;
    }
    std::thread::id thread() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->thread;
    }
    // Whether a read has returned.
    bool finished() const { return m_state->finished; }
    void release() { m_state->release.open(); }

private:
    struct State {
        Latch release;
        std::atomic<bool> finished{false};
        mutable std::mutex mutex;
        bool started = false;
        std::thread::id thread;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

CallHierarchyItem itemWithData() {
    return CallHierarchyItem{"helper", SymbolKind::Function, std::nullopt, "file:///p/a.ts",
                             LSPRange{{0, 0}, {2, 1}}, LSPRange{{0, 16}, {0, 22}},
                             JSON::object({{"symbolID", JSON(std::string("06591984D8830CA7"))}})};
}

}  // namespace

TEST_P(PipeClientTest, PreparesTheCallHierarchyAtTheNameAfterOpeningTheDocument) {
    const std::string uri = sourceFile("a.ts", "export function helper() {}\n");
    struct Case {
        LSPRange range;
        std::optional<LSPRange> selection;
        Position expected;
    };
    const Case cases[] = {
        {LSPRange{{9, 0}, {12, 1}}, LSPRange{{10, 5}, {10, 11}}, Position{10, 5}},
        {LSPRange{{3, 2}, {4, 1}}, std::nullopt, Position{3, 2}},
    };
    std::uint64_t expectedID = LSPClient::firstRequestID;
    for (const auto& c : cases) {
        input->clearWritten();
        const std::uint64_t id = client->prepareCallHierarchy(symbolAt(uri, c.range, c.selection), {});
        EXPECT_EQ(id, expectedID++);
        test::drainEvents();  // the document is read off the main thread
        const auto bodies = sent();
        const std::vector<std::string> expectedMethods =
            GetParam().closesAfterPrepare
                ? std::vector<std::string>{"textDocument/didOpen", "textDocument/prepareCallHierarchy",
                                           "textDocument/didClose"}
                : std::vector<std::string>{"textDocument/didOpen", "textDocument/prepareCallHierarchy"};
        // The SourceKit client keeps the document open: only the first ask opens it.
        const bool opens = GetParam().closesAfterPrepare || &c == &cases[0];
        if (opens) {
            EXPECT_EQ(sentMethods(), expectedMethods);
        } else {
            EXPECT_EQ(sentMethods(), std::vector<std::string>{"textDocument/prepareCallHierarchy"});
        }
        const json& request = bodies.at(opens ? 1 : 0);
        EXPECT_EQ(request["id"], id);
        EXPECT_EQ(request["params"], json({{"textDocument", {{"uri", uri}}},
                                           {"position", {{"line", c.expected.line},
                                                         {"character", c.expected.character}}}}));
        if (opens) {
            EXPECT_EQ(bodies.front()["params"]["textDocument"]["text"], "export function helper() {}\n");
        }
    }
    EXPECT_EQ(client->nextRequestID(), expectedID);
}

TEST_P(PipeClientTest, ReadsTheQuestionsDocumentOffTheMainThreadThenOpensItAndAsks) {
    const std::string uri = sourceFile("a.ts", "export function helper() {}\n");
    HeldReader held;
    client->setDocumentReader(held.reader());
    std::shared_ptr<const LSPResponse> answer;
    const std::uint64_t id = client->prepareCallHierarchy(
        symbolAt(uri, LSPRange{{0, 0}, {0, 27}}, LSPRange{{0, 16}, {0, 22}}),
        [&](std::shared_ptr<const LSPResponse> response) { answer = std::move(response); });
    EXPECT_EQ(id, LSPClient::firstRequestID);
    EXPECT_EQ(client->nextRequestID(), id + 1);

    ASSERT_TRUE(test::waitUntil([&] { return held.started(); }));
    EXPECT_NE(held.thread(), std::this_thread::get_id());
    EXPECT_EQ(input->written(), "") << "nothing goes out before the document is read";
    held.release();
    ASSERT_TRUE(test::waitUntil([&] { return sent().size() >= 2; }));
    test::drainEvents();
    std::vector<std::string> expected{"textDocument/didOpen", "textDocument/prepareCallHierarchy"};
    if (GetParam().closesAfterPrepare)
        expected.push_back("textDocument/didClose");
    EXPECT_EQ(sentMethods(), expected);
    EXPECT_EQ(sent().at(0)["params"]["textDocument"]["text"], "export function helper() {}\n");
    EXPECT_EQ(sent().at(1)["id"], id);

    serverSays({{"jsonrpc", "2.0"}, {"id", id}, {"result", json::array()}});
    ASSERT_TRUE(test::waitUntil([&] { return answer != nullptr; }));
    EXPECT_EQ(answer->id, id);
    EXPECT_FALSE(answer->failed());
}

// The file changed while it was read for the question, and the change was
// sent: the text read is older and stays home.
TEST_P(PipeClientTest, ANewerTextSentDuringTheReadIsNotFollowedByTheOneRead) {
    const std::string uri = sourceFile("a.ts", "function older() {}\n");
    HeldReader held;
    client->setDocumentReader(held.reader());
    client->prepareCallHierarchy(symbolAt(uri, LSPRange{{0, 0}, {0, 19}}, std::nullopt), {});
    ASSERT_TRUE(test::waitUntil([&] { return held.started(); }));
    client->sendDocumentText(uri, "function newer() {}\n");
    held.release();
    ASSERT_TRUE(test::waitUntil([&] { return sent().size() >= 2; }));
    test::drainEvents();

    // Open when the question went out: it stays open.
    EXPECT_EQ(sentMethods(), (std::vector<std::string>{"textDocument/didOpen", "textDocument/prepareCallHierarchy"}));
    EXPECT_EQ(sent().at(0)["params"]["textDocument"]["text"], "function newer() {}\n");
    EXPECT_EQ(client->openDocumentVersion(uri), 1);
}

// The question hears that it will not be answered, once, and nothing goes
// out; releasing the client does not wait for the read.
TEST_P(PipeClientTest, AQuestionWhoseClientOrServerEndsDuringTheReadFailsAndSendsNothing) {
    const std::string uri = sourceFile("a.ts", "export function helper() {}\n");
    for (const bool clientReleased : {true, false}) {
        SCOPED_TRACE(clientReleased ? "client released" : "server ended");
        auto in = std::make_shared<test::FakeByteSink>();
        auto out = QueuedByteSource::create();
        std::shared_ptr<LSPClientStdio> reading = GetParam().make(in, out, kPaceBytes);
        reading->startListening();
        bool ended = false;
        reading->setServerEndHandler([&](const ServerError&) { ended = true; });
        HeldReader held;
        reading->setDocumentReader(held.reader());
        std::vector<std::shared_ptr<const LSPResponse>> answers;
        reading->prepareCallHierarchy(symbolAt(uri, LSPRange{{0, 0}, {0, 27}}, std::nullopt),
                                      [&](std::shared_ptr<const LSPResponse> response) { answers.push_back(response); });
        ASSERT_TRUE(test::waitUntil([&] { return held.started(); }));
        if (clientReleased) {
            reading.reset();
            EXPECT_FALSE(held.finished()) << "the release waited for the read";
            ASSERT_TRUE(test::waitUntil([&] { return !answers.empty(); }));
            held.release();
        } else {
            out->finish(ChannelEnd{ChannelEnd::Reason::crashed, 0, {}});
            ASSERT_TRUE(test::waitUntil([&] { return ended; }));
            held.release();
            ASSERT_TRUE(test::waitUntil([&] { return !answers.empty(); }));
        }
        test::drainEvents();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_TRUE(answers[0]->failed());
        EXPECT_EQ(in->written(), "");
    }
}

TEST_P(PipeClientTest, AsksEvenWhenTheQuestionsDocumentCannotBeRead) {
    LogCapture logs;
    const std::string uri = "file://" + (dir / "missing.ts").string();
    const std::uint64_t id = client->prepareCallHierarchy(symbolAt(uri, LSPRange{{0, 0}, {0, 1}}, std::nullopt), {});
    ASSERT_TRUE(test::waitUntil([&] { return !sent().empty(); }));
    test::drainEvents();
    EXPECT_EQ(sentMethods(), std::vector<std::string>{"textDocument/prepareCallHierarchy"});
    EXPECT_EQ(sent().at(0)["id"], id);
    EXPECT_TRUE(logs.containsPart("Could not read the document " + (dir / "missing.ts").string())) << logs.dump();
}

TEST_P(PipeClientTest, SendsCallHierarchyItemsBack) {
    const std::uint64_t incoming = client->incomingCalls(itemWithData(), {});
    const std::uint64_t outgoing = client->outgoingCalls(itemWithData(), {});
    EXPECT_EQ(outgoing, incoming + 1);
    const auto bodies = sent();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["method"], "callHierarchy/incomingCalls");
    EXPECT_EQ(bodies[1]["method"], "callHierarchy/outgoingCalls");
    for (const auto& body : bodies) {
        const json& item = body["params"]["item"];
        EXPECT_EQ(item["name"], "helper");
        EXPECT_EQ(item["kind"], 12);
        EXPECT_EQ(item["selectionRange"]["start"]["character"], 16);
        if (GetParam().closesAfterPrepare) {
            // TypeScript: the literal map, without the server's data.
            EXPECT_FALSE(item.contains("data"));
            EXPECT_EQ(item["detail"], "");
        } else {
            EXPECT_EQ(item["data"], json({{"symbolID", "06591984D8830CA7"}}));
        }
    }
}

TEST_P(PipeClientTest, OpensADocumentOnceAndSendsChangesWithHigherVersions) {
    const std::string uri = sourceFile("script.js", "let a = 1;\n");
    client->didOpen(uri);
    client->didOpen(uri);  // same text: the server has it
    test::writeFile(dir / "script.js", "let b = 2;\n");
    client->didOpen(uri);
    client->sendDocumentText(uri, "let c = 3;\n");
    client->sendDocumentText(uri, "let c = 3;\n");
    EXPECT_EQ(client->openDocumentVersion(uri), 3);
    client->didClose(uri);
    client->didClose(uri);  // not open any more
    client->sendDocumentText(uri, "let d = 4;\n");

    const auto bodies = sent();
    ASSERT_EQ(bodies.size(), 5u) << input->written();
    EXPECT_EQ(bodies[0], json::parse(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":
        {"uri":")" + uri + R"(","languageId":")" + GetParam().languageId +
                                     R"(","version":1,"text":"let a = 1;\n"}}})"));
    EXPECT_EQ(bodies[1], json::parse(R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":
        {"uri":")" + uri + R"(","version":2},"contentChanges":[{"text":"let b = 2;\n"}]}})"));
    EXPECT_EQ(bodies[2]["params"]["textDocument"]["version"], 3);
    EXPECT_EQ(bodies[2]["params"]["contentChanges"][0]["text"], "let c = 3;\n");
    EXPECT_EQ(bodies[3], json::parse(R"({"jsonrpc":"2.0","method":"textDocument/didClose","params":{"textDocument":
        {"uri":")" + uri + R"("}}})"));
    EXPECT_EQ(bodies[4]["method"], "textDocument/didOpen");
    EXPECT_EQ(bodies[4]["params"]["textDocument"]["version"], 1);
}

TEST_P(PipeClientTest, LogsADocumentThatCannotBeReadAndSendsNothing) {
    LogCapture logs;
    client->didOpen("file://" + (dir / "missing.ts").string());
    EXPECT_TRUE(input->written().empty());
    EXPECT_TRUE(logs.containsPart("Could not read the document " + (dir / "missing.ts").string())) << logs.dump();

    // Nor is a file past the size limit read or sent.
    test::writeFile(dir / "big.ts", "let a = 1;\n");
    std::filesystem::resize_file(dir / "big.ts", maximumSourceFileSize + 1);
    client->didOpen("file://" + (dir / "big.ts").string());
    EXPECT_TRUE(input->written().empty());
    EXPECT_TRUE(logs.contains("Could not read the document " + (dir / "big.ts").string() +
                              ": it is too large (16777217 bytes)"))
        << logs.dump();
}

// A server's location may name anything. A pipe is not waited on (should the
// client wait, a writer comes along after a while and ends it empty), and a
// folder is not opened as an empty document.
TEST_P(PipeClientTest, ReadsOnlyRegularFilesAsDocuments) {
    const auto pipe = dir / "pipe.ts";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::filesystem::create_directories(dir / "folder.ts");
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Opening fails until a reader waits on the pipe.
        for (int fd = -1; !done && fd < 0; std::this_thread::sleep_for(std::chrono::milliseconds(1)))
            if ((fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) >= 0)
                ::close(fd);
    });

    LogCapture logs;
    for (const auto& path : {pipe, dir / "folder.ts"}) {
        client->didOpen("file://" + path.string());
        EXPECT_TRUE(logs.containsPart("Could not read the document " + path.string())) << logs.dump();
    }
    done = true;
    writer.join();
    EXPECT_EQ(input->written(), "");
}

TEST_P(PipeClientTest, GivesItselfIndexingProgressBeforeTheInitializeCompletion) {
    std::vector<std::string> events;
    client->setNotificationHandler([&](std::shared_ptr<const LSPNotification> notification) {
        const auto* progress = dynamic_cast<const NotificationProgress*>(notification.get());
        ASSERT_NE(progress, nullptr);
        const auto& value = progress->params.value;
        events.push_back(progress->params.token + " " + value.kind + " " + value.title.value_or("-") + " " +
                         (value.percentage ? std::to_string(*value.percentage) : "-") + " [" +
                         value.message.value_or("none") + "]");
    });
    client->initialize({{"processId", nullptr}}, [&](std::shared_ptr<const LSPResponse> response) {
        events.push_back("completion " + std::to_string(response->id));
    });
    EXPECT_EQ(sent().at(0)["method"], "initialize");
    EXPECT_EQ(sent().at(0)["id"], 1000000);

    serverSays({{"jsonrpc", "2.0"}, {"id", 1000000}, {"result", {{"capabilities", json::object()}}}});
    ASSERT_TRUE(test::waitUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events, (std::vector<std::string>{
                          "fake_indexing_progress begin Mapping workspace - []",
                          "fake_indexing_progress report Mapping workspace 100 []",
                          "completion 1000000",
                      }));
}

// An "initialize" that failed, refused by the server or unreadable to the
// client, indexes nothing: its completion gets the failure, and no progress
// is given.
TEST_P(PipeClientTest, FailedInitializeReachesTheCompletionWithoutProgress) {
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    const std::string refusal = R"({"jsonrpc":"2.0","id":1000000,"error":{"code":-32603,"message":"no root","data":)";
    struct Case {
        const char* what;
        std::string body;
        std::optional<ResponseError> error;
    };
    const Case cases[] = {
        {"an error", refusal + "{}}}", ResponseError{-32603, "no root"}},
        {"an error whose data nests 10,000 deep", refusal + deep + "}}", std::nullopt},
        {"an error whose data is not UTF-8", refusal + "\"caf\xe9\"}}", std::nullopt},
        {"a result that nests 10,000 deep", R"({"jsonrpc":"2.0","id":1000000,"result":)" + deep + "}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto server = QueuedByteSource::create();
        const auto pipeClient = GetParam().make(std::make_shared<test::FakeByteSink>(), server, kPaceBytes);
        pipeClient->startListening();
        int notifications = 0;
        pipeClient->setNotificationHandler([&](std::shared_ptr<const LSPNotification>) { ++notifications; });
        std::shared_ptr<const LSPResponse> answer;
        pipeClient->initialize(json::object(), [&](std::shared_ptr<const LSPResponse> response) { answer = response; });
        server->append(LSP::frame(c.body));
        ASSERT_TRUE(test::waitUntil([&] { return answer != nullptr; }));
        test::drainEvents();
        EXPECT_EQ(answer->id, 1000000u);
        EXPECT_TRUE(answer->failed());
        EXPECT_EQ(answer->error, c.error);
        EXPECT_EQ(answer->failure.has_value(), !c.error);
        EXPECT_EQ(notifications, 0);
    }
}

TEST_P(PipeClientTest, AcknowledgesWorkDoneProgressCreateAndIgnoresOtherServerRequests) {
    serverSays({{"jsonrpc", "2.0"}, {"id", 7}, {"method", "window/workDoneProgress/create"},
                {"params", {{"token", "t"}}}});
    serverSays({{"jsonrpc", "2.0"}, {"id", 8}, {"method", "workspace/configuration"}, {"params", json::object()}});
    ASSERT_TRUE(test::waitUntil([&] { return !input->written().empty(); }));
    test::drainEvents();
    EXPECT_EQ(input->written(), LSP::frame(R"({"id":7,"jsonrpc":"2.0","result":null})"));
}

TEST_P(PipeClientTest, ReportsAnUndecodableProgressAndDropsIt) {
    LogCapture logs;
    std::ostringstream out;
    ScopedStandardOutput redirect(out);
    int notifications = 0;
    client->setNotificationHandler([&](std::shared_ptr<const LSPNotification>) { ++notifications; });
    const std::string body = R"({"jsonrpc":"2.0","method":"$/progress","params":{"token":"t","value":{"percentage":5}}})";
    output->append(LSP::frame(body));
    ASSERT_TRUE(test::waitUntil([&] { return !out.str().empty() || logs.containsPart(body); }));
    test::drainEvents();
    EXPECT_EQ(notifications, 0);
    if (GetParam().closesAfterPrepare) {
        EXPECT_TRUE(out.str().empty());
        const auto records = logs.records();
        const auto found = std::find_if(records.begin(), records.end(), [&](const LogRecord& r) {
            return r.category == GetParam().category && r.level == LogLevel::Error &&
                   r.message.starts_with("Error decoding body to ResponseMessage: ") && r.message.ends_with(body);
        });
        EXPECT_NE(found, records.end()) << logs.dump();
    } else {
        EXPECT_TRUE(out.str().starts_with("Error decoding body to ResponseMessage: ")) << out.str();
        EXPECT_TRUE(out.str().ends_with("\n" + body + "\n")) << out.str();
    }
}

// A flood of junk that is not UTF-8 is one line, until a frame brings the
// stream back in step.
TEST_P(PipeClientTest, LogsAnUnreadableFloodOnceUntilAFrameComes) {
    LogCapture logs;
    const std::string line = std::string(GetParam().outputPrefix) + " Got data, but couldn't convert it into a string";
    const auto junk = [&] {
        for (int i = 0; i < 50; ++i) {
            output->append("\xff\xfe junk");
            test::drainEvents();
        }
    };
    junk();
    EXPECT_EQ(logs.count(line), 1u);
    serverSays({{"jsonrpc", "2.0"}, {"method", "window/logMessage"}, {"params", {{"type", 3}, {"message", "hi"}}}});
    test::drainEvents();
    junk();
    EXPECT_EQ(logs.count(line), 2u) << logs.dump();
}

// A server that alternates unreadable chunks with frames has its first three
// runs of them logged; the rest are counted, and said once 16 are counted, at
// each doubling and at the end of the output, with how many chunks there were.
TEST_P(PipeClientTest, UnreadableChunksAlternatingWithFramesAreLoggedWithinABound) {
    LogCapture logs;
    const std::string prefix = GetParam().outputPrefix;
    const std::string chunk = "\xff\xfe junk";
    for (int i = 0; i < 100; ++i) {
        output->append(chunk);
        test::drainEvents();
        serverSays({{"jsonrpc", "2.0"}, {"method", "window/logMessage"}, {"params", {{"type", 3}, {"message", "hi"}}}});
        test::drainEvents();
    }
    output->finish(ChannelEnd{ChannelEnd::Reason::exited, 0, {}});
    ASSERT_TRUE(test::waitUntil([&] { return client->outputEnded(); }));
    const auto counted = [&](int n) {
        return prefix + " " + std::to_string(n) + " more chunks that couldn't be converted into a string (" +
               std::to_string(n * chunk.size()) + " bytes), not logged one by one";
    };
    std::vector<std::string> lines;
    for (const auto& record : logs.records())
        if (record.category == GetParam().category && record.message.find("convert") != std::string::npos)
            lines.push_back(record.message);
    const std::string line = prefix + " Got data, but couldn't convert it into a string";
    EXPECT_EQ(lines, (std::vector<std::string>{line, line, line, counted(16), counted(16), counted(32),
                                               counted(33)}));
}

TEST_P(PipeClientTest, ReassemblesFramesSplitAnywhere) {
    std::vector<std::uint64_t> answered;
    for (int i = 0; i < 3; ++i)
        client->sendRequest("textDocument/documentSymbol", LSP::documentSymbolParams("file:///p/a.ts"),
                            [&](std::shared_ptr<const LSPResponse> response) { answered.push_back(response->id); });
    std::string bytes;
    for (std::uint64_t id = 1000000; id < 1000003; ++id)
        bytes += LSP::frame(json({{"jsonrpc", "2.0"}, {"id", id}, {"result", {{{"name", "é"}, {"kind", 12},
                                   {"range", {{"start", {{"line", 0}, {"character", 0}}},
                                              {"end", {{"line", 0}, {"character", 1}}}}},
                                   {"selectionRange", {{"start", {{"line", 0}, {"character", 0}}},
                                                       {"end", {{"line", 0}, {"character", 1}}}}}}}}})
                                 .dump());
    // One byte per chunk, every chunk delivered on its own: a character
    // split across chunks joins up again.
    for (char byte : bytes) {
        output->append(std::string_view(&byte, 1));
        test::drainEvents();
    }
    ASSERT_TRUE(test::waitUntil([&] { return answered.size() == 3; }));
    EXPECT_EQ(answered, (std::vector<std::uint64_t>{1000000, 1000001, 1000002}));
}

TEST_P(PipeClientTest, DecodesOffTheMainThreadAndAnswersOnIt) {
    // The decoding failure is logged where decoding runs.
    std::atomic<bool> loggedOnMain{true};
    std::atomic<bool> logged{false};
    const int token = addLogSink([&](const LogRecord& record) {
        if (record.message.starts_with("Error decoding body to ResponseMessage")) {
            loggedOnMain = isMainThread();
            logged = true;
        }
    });
    std::vector<std::string> heard;
    client->sendRequest("workspace/symbol", {{"query", ""}}, [&](std::shared_ptr<const LSPResponse> response) {
        heard.push_back(std::string(isMainThread() ? "main " : "other ") + (response->failed() ? "failed" : "ok"));
    });
    client->sendRequest("workspace/symbol", {{"query", ""}}, [&](std::shared_ptr<const LSPResponse> response) {
        heard.push_back(std::string(isMainThread() ? "main " : "other ") + (response->failed() ? "failed" : "ok"));
    });
    serverSays({{"jsonrpc", "2.0"}, {"id", 1000000}, {"result", 5}});
    serverSays({{"jsonrpc", "2.0"}, {"id", 1000001}, {"result", json::array()}});
    ASSERT_TRUE(test::waitUntil([&] { return heard.size() == 2; }));
    removeLogSink(token);
    EXPECT_TRUE(logged);
    EXPECT_FALSE(loggedOnMain);
    EXPECT_EQ(heard, (std::vector<std::string>{"main failed", "main ok"}));
}

TEST_P(PipeClientTest, DropsEveryPendingRequestWhenTheOutputEnds) {
    LogCapture logs;
    std::vector<ServerError> ends;
    client->setServerEndHandler([&](const ServerError& error) { ends.push_back(error); });
    int answered = 0;
    client->sendRequest("textDocument/documentSymbol", LSP::documentSymbolParams("file:///p/a.ts"),
                        [&](auto) { ++answered; });
    client->sendRequest("workspace/symbol", {{"query", ""}}, [&](auto) { ++answered; });
    const std::string cut = "Content-Length: 40\r\n\r\n{\"jsonrpc\"";
    output->append(cut);
    output->finish(ChannelEnd{ChannelEnd::Reason::exited, 3, {}});
    ASSERT_TRUE(test::waitUntil([&] { return !ends.empty(); }));

    EXPECT_EQ(ends, std::vector<ServerError>{
                        ServerError::processExited("The language server process exited with status 3.")});
    EXPECT_TRUE(logs.contains(std::string(GetParam().outputPrefix) + " Reached end of input", GetParam().category));
    // The frame the end cut short is logged at the end, not when the client goes.
    EXPECT_TRUE(logs.contains("Dropped " + std::to_string(cut.size()) +
                                  " bytes of a frame that the end of the stream cut short",
                              "com.orrelin.lorvane.main.LanguageServerResponseBuffer"))
        << logs.dump();
    EXPECT_TRUE(logs.contains("Request 1000000 (textDocument/documentSymbol) will not be answered: "
                              "The language server process exited with status 3",
                              GetParam().category))
        << logs.dump();
    EXPECT_TRUE(logs.contains("Request 1000001 (workspace/symbol) will not be answered: "
                              "The language server process exited with status 3"));

    // A request sent after the end cannot be answered either.
    logs.clear();
    input->close();
    const std::uint64_t late = client->sendRequest("workspace/symbol", {{"query", ""}}, [&](auto) { ++answered; });
    EXPECT_TRUE(logs.contains("Request " + std::to_string(late) +
                              " (workspace/symbol) will not be answered: The language server process has ended"))
        << logs.dump();
    // The first frame that cannot be written is logged, not each one after it.
    for (int i = 0; i < 3; ++i)
        client->sendNotification("textDocument/didSave", {{"textDocument", {{"uri", "file:///p/a.ts"}}}});
    EXPECT_EQ(logs.count("Could not write a message to the language server: its input is closed"), 1u)
        << logs.dump();
    // Each handler heard of its failure, once.
    test::drainEvents();
    EXPECT_EQ(answered, 3);
    EXPECT_EQ(ends.size(), 1u);
}

json answer(std::uint64_t id, json result = json::array()) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

json progress(const std::string& token, const json& value) {
    return {{"jsonrpc", "2.0"}, {"method", "$/progress"}, {"params", {{"token", token}, {"value", value}}}};
}

json symbolJson() {
    const json range = {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 5}}}};
    return {{"name", "helper"}, {"kind", 12}, {"range", range}, {"selectionRange", range}};
}

// A request written after the output ended fails alone, at once; the answers
// read before the end, still waiting to be routed then, reach their handlers,
// and only then does the end drop the request left unanswered.
TEST_P(PipeClientTest, ARequestAfterTheEndFailsAloneAndTheAnswersReadBeforeItArrive) {
    LogCapture logs;
    std::vector<std::string> heard;
    const auto handler = [&](std::shared_ptr<const LSPResponse> response) {
        heard.push_back(std::to_string(response->id) + (response->failed() ? " failed" : " answered"));
    };
    for (int i = 0; i < 3; ++i)
        client->sendRequest("workspace/symbol", {{"query", ""}}, handler);
    RoutingGate gate(*client);
    serverSays(answer(1000000));
    serverSays(answer(1000001));
    output->finish(ChannelEnd{ChannelEnd::Reason::exited, 3, {}});
    ASSERT_TRUE(test::waitUntil([&] { return client->outputEnded(); }));
    ASSERT_EQ(client->bytesAwaitingMainThread(), 2 * ReadWritePace::cost(answer(1000000).dump())) << "the answers are held up";
    input->close();
    client->sendRequest("workspace/symbol", {{"query", ""}}, handler);
    gate.open();
    ASSERT_TRUE(test::waitUntil([&] { return heard.size() == 4; }));
    test::drainEvents();
    EXPECT_FALSE(gate.timedOut());
    EXPECT_EQ(heard, (std::vector<std::string>{"1000003 failed", "1000000 answered", "1000001 answered",
                                               "1000002 failed"}));
    EXPECT_FALSE(logs.containsPart("but there is no corresponding handler")) << logs.dump();
    EXPECT_TRUE(logs.contains("Request 1000003 (workspace/symbol) will not be answered: "
                              "The language server process has ended"));
    EXPECT_TRUE(logs.contains("Request 1000002 (workspace/symbol) will not be answered: "
                              "The language server process exited with status 3"));
}

// Releasing the client while a body is routed returns at once; the body
// being routed finishes on its own, and nothing of the client is heard after.
TEST_P(PipeClientTest, ReleasingTheClientDoesNotWaitForTheRouting) {
    int answered = 0;
    client->sendRequest("workspace/symbol", {{"query", ""}}, [&](auto) { ++answered; });
    RoutingGate gate(*client);
    serverSays(answer(1000000));
    ASSERT_TRUE(test::waitUntil([&] { return gate.reached() && client->bytesAwaitingMainThread() > 0; }));
    client.reset();
    EXPECT_FALSE(gate.timedOut()) << "the release waited for the routing";
    gate.open();
    test::drainEvents();
    EXPECT_EQ(answered, 0);
}

// A flood of notifications that routing drops unread holds no more than the
// bound while the routing is behind: past it they are dropped as they come,
// logged once, while answers and progress are kept, in order.
TEST_P(PipeClientTest, AFloodOfUnhandledNotificationsIsBoundedWhileTheRoutingIsBehind) {
    LogCapture logs;
    std::vector<std::string> heard;
    client->setNotificationHandler([&](std::shared_ptr<const LSPNotification>) { heard.push_back("progress"); });
    client->sendRequest("workspace/symbol", {{"query", ""}}, [&](auto response) {
        heard.push_back(response->failed() ? "failed" : "answered");
    });
    RoutingGate gate(*client);
    ASSERT_TRUE(test::waitUntil([&] { return gate.reached(); }));
    const std::string line(kPaceBytes / 16, 'x');
    const json logMessage = {{"jsonrpc", "2.0"}, {"method", "window/logMessage"}, {"params", {{"type", 4}, {"message", line}}}};
    const json logRequest = {{"jsonrpc", "2.0"}, {"id", 5}, {"method", "window/showMessageRequest"}, {"params", {{"message", line}}}};
    // Members in another order: the method comes after the parameters.
    const json lateMethod = json::parse(R"({"params":{"message":")" + line + R"("},"jsonrpc":"2.0","method":"telemetry/event"})");
    const std::size_t flood = 2 * kPaceBytes;
    for (std::size_t sent = 0; sent < flood; sent += 3 * line.size()) {
        serverSays(logMessage);
        serverSays(logRequest);
        output->append(LSP::frame(lateMethod.dump()));
        QCoreApplication::sendPostedEvents();  // the client reads them
    }
    EXPECT_FALSE(client->isReadingPaused()) << "what is dropped unread holds nothing up";
    serverSays(progress("t", {{"kind", "begin"}, {"title", "Indexing"}}));
    serverSays(answer(1000000));
    QCoreApplication::sendPostedEvents();
    EXPECT_LE(client->bytesAwaitingMainThread(), kPaceBytes + 2 * line.size());
    gate.open();
    ASSERT_TRUE(test::waitUntil([&] { return heard.size() == 2; }));
    test::drainEvents();
    EXPECT_EQ(heard, (std::vector<std::string>{"progress", "answered"}));
    EXPECT_EQ(client->bytesAwaitingMainThread(), 0u);
    EXPECT_EQ(logs.count(std::string(GetParam().outputPrefix) + " More than " + kPaceBytesText + " bytes would wait for the main "
                         "thread: dropping the notifications and requests of the server that are not handled until "
                         "it has taken what waits"),
              1u)
        << logs.dump();
    // How many were dropped is said at the end of the output at the latest.
    bool ended = false;
    client->setServerEndHandler([&](const ServerError&) { ended = true; });
    output->finish(ChannelEnd{ChannelEnd::Reason::exited, 0, {}});
    ASSERT_TRUE(test::waitUntil([&] { return ended; }));
    const std::string dropped = std::string(GetParam().outputPrefix) + " Dropped ";
    const std::string what = " notifications and requests of the server that are not handled (";
    std::size_t said = 0;
    for (const auto& record : logs.records()) {
        if (!record.message.starts_with(dropped) || record.message.find(what) == std::string::npos)
            continue;
        ++said;
        EXPECT_GE(std::stoull(record.message.substr(dropped.size())), 1u) << record.message;
    }
    EXPECT_EQ(said, 1u) << logs.dump();
}

// One body larger than the bound that routing does not handle, while
// nothing waits, goes to routing as any single body does: nothing says that
// bytes wait, and the answer after it arrives.
TEST_P(PipeClientTest, ALoneUnhandledBodyLargerThanTheBoundIsNotSaidToWait) {
    LogCapture logs;
    std::shared_ptr<const LSPResponse> answered;
    client->sendRequest("workspace/symbol", {{"query", ""}}, [&](auto response) { answered = response; });
    serverSays({{"jsonrpc", "2.0"},
                {"method", "window/logMessage"},
                {"params", {{"type", 4}, {"message", std::string(kPaceBytes + 1024, 'x')}}}});
    serverSays(answer(1000000));
    ASSERT_TRUE(test::waitUntil([&] { return answered != nullptr; }));
    EXPECT_FALSE(answered->failed());
    EXPECT_FALSE(logs.containsPart("More than " + kPaceBytesText + " bytes")) << logs.dump().substr(0, 2000);
}

// A server floods the client with "$/progress", which the client handles,
// while the main thread takes none of it (its routing is held up). The
// client reads no more than the bound, nor does the child's output channel
// hold more than its own: the rest waits in the pipe, and the server waits
// for room. Once the main thread takes the messages, every notification
// arrives, then the answer sent after the flood.
TEST_P(PipeClientTest, AFloodOfHandledNotificationsIsReadAtThePaceOfTheMainThread) {
    const json note = progress("t", {{"kind", "report"}, {"message", std::string(4000, 'x')}});
    // Past the bound by more than what the client may hold beyond it.
    const std::size_t slack = 2 * QueuedByteSource::maximumHeldBytes;
    const std::size_t floodBytes = kPaceBytes + 4 * slack;
    const std::size_t count = floodBytes / LSP::frame(note.dump()).size();
    test::FakeServer server(json{{"on", {{"workspace/symbol", json::array({{{"flood", note}, {"count", count}},
                                                                          {{"reply", json::array()}}})}}}});
    const LanguageServerConfig config = server.config(LanguageServer::sourceKitLSP);
    ChildProcessSetup setup;
    setup.program = config.executablePath;
    setup.arguments = config.launchArguments;
    ChildProcess process(setup);
    const auto output = std::dynamic_pointer_cast<QueuedByteSource>(process.output());
    ASSERT_NE(output, nullptr);
    const auto flooded = GetParam().make(process.input(), process.output(), kPaceBytes);
    std::size_t heard = 0;
    std::optional<std::size_t> heardBeforeTheAnswer;
    flooded->setNotificationHandler([&](std::shared_ptr<const LSPNotification>) { ++heard; });
    flooded->startListening();
    std::string error;
    ASSERT_TRUE(process.start(&error)) << error;
    RoutingGate gate(*flooded);
    flooded->sendRequest("workspace/symbol", {{"query", ""}}, [&](auto response) {
        EXPECT_FALSE(response->failed());
        heardBeforeTheAnswer = heard;
    });

    // Read at the pace of a main thread that takes nothing, the client
    // would otherwise take in the whole flood.
    ASSERT_TRUE(test::waitUntil([&] {
        return (flooded->isReadingPaused() && process.outputWaitsForReader()) ||
               flooded->bytesAwaitingMainThread() + output->heldBytes() >
                   kPaceBytes + 2 * slack;
    }));
    EXPECT_LE(flooded->bytesAwaitingMainThread(), kPaceBytes + slack);
    EXPECT_LT(output->heldBytes(), QueuedByteSource::maximumHeldBytes + 64 * 1024);
    EXPECT_EQ(heard, 0u);

    gate.open();
    ASSERT_TRUE(test::waitUntil([&] { return heardBeforeTheAnswer.has_value(); }));
    EXPECT_EQ(*heardBeforeTheAnswer, count);
    test::drainEvents();
    EXPECT_EQ(flooded->bytesAwaitingMainThread(), 0u);
    EXPECT_FALSE(flooded->isReadingPaused());
}

// A client of the kind under test talking to the fake server through a real
// child's pipes.
struct ServedClient {
    test::FakeServer server;
    std::unique_ptr<ChildProcess> process;
    std::shared_ptr<LSPClientStdio> client;

    ServedClient(const ClientKind& kind, const json& script) : server(script) {
        const LanguageServerConfig config = server.config(LanguageServer::sourceKitLSP);
        ChildProcessSetup setup;
        setup.program = config.executablePath;
        setup.arguments = config.launchArguments;
        process = std::make_unique<ChildProcess>(setup);
        client = kind.make(process->input(), process->output(), kPaceBytes);
        client->startListening();
    }
    ~ServedClient() {
        client.reset();
        process.reset();
        test::drainEvents();
    }
    bool start() {
        std::string error;
        const bool started = process->start(&error);
        EXPECT_TRUE(started) << error;
        return started;
    }
};

json createRequest() {
    return {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "window/workDoneProgress/create"}, {"params", {{"token", "t"}}}};
}

// So many "window/workDoneProgress/create" requests that their replies pass
// what the pipe holds (64 KiB) and the bound with room to spare while the
// server still writes them: it is done writing only once what it has left
// fits into the pipe and what the client holds of its output before the main
// thread (the output channel's and the pace's).
std::size_t createBurstPastTheWriteBound() {
    const std::size_t pipe = 64 * 1024;
    return (2 * kPaceBytes + pipe) / LSP::encodeServerRequestReply(1).size() +
           2 * (pipe + QueuedByteSource::maximumHeldBytes + kPaceBytes) / LSP::frame(createRequest().dump()).size();
}

std::string repliesDropped(const ClientKind& kind) {
    return std::string(kind.inputPrefix) + " More than " + kPaceBytesText +
           " bytes of replies would wait to be written to the language server: its requests go unanswered until it "
           "has taken those that wait";
}

// A server that reads nothing and asks count "window/workDoneProgress/create"
// requests; the replies that fit within the bound.
struct UnreadReplies {
    std::string reply = LSP::encodeServerRequestReply(1);
    std::size_t fit = kPaceBytes / reply.size();

    static std::string requests(std::size_t count) {
        std::string burst;
        for (std::size_t i = 0; i < count; ++i)
            burst += LSP::frame(createRequest().dump());
        return burst;
    }
};

// A server sends a burst of "window/workDoneProgress/create" requests, each of
// which the client acknowledges, and reads nothing until the burst is done,
// or nothing at all until the test lets it. What waits to be written to it
// stays within the bound (the replies past it are dropped, logged once), the
// reading goes on meanwhile, and the answer sent after the burst arrives once
// the server reads.
class PipeClientBurstTest : public ::testing::TestWithParam<std::tuple<ClientKind, bool>> {};

TEST_P(PipeClientBurstTest, RepliesToAServerThatReadsNothingStayWithinTheBound) {
    const auto& [kind, readsAfterTheBurst] = GetParam();
    LogCapture logs;
    test::TempDir dir;
    const std::string goOn = (dir / "go-on").string();
    json actions = json::array({{{"flood", createRequest()}, {"count", createBurstPastTheWriteBound()}},
                                {{"send", progress("burst", {{"kind", "end"}})}}});
    if (!readsAfterTheBurst)
        actions.push_back({{"waitForFile", goOn}});
    actions.push_back({{"reply", json::array()}});
    ServedClient served(kind, {{"on", {{"workspace/symbol", actions}}}});
    bool burstRead = false;
    served.client->setNotificationHandler([&](std::shared_ptr<const LSPNotification>) { burstRead = true; });
    ASSERT_TRUE(served.start());
    std::shared_ptr<const LSPResponse> answer;
    served.client->sendRequest("workspace/symbol", {{"query", ""}}, [&](auto response) { answer = response; });

    std::size_t mostToWrite = 0;
    std::size_t mostRepliesToWrite = 0;
    const auto watched = [&](const std::function<bool()>& done) {
        return test::waitUntil([&] {
            mostToWrite = std::max(mostToWrite, served.client->bytesToWrite());
            mostRepliesToWrite = std::max(mostRepliesToWrite, served.client->replyBytesToWrite());
            return done();
        });
    };
    ASSERT_TRUE(watched([&] { return burstRead; }));
    if (!readsAfterTheBurst) {
        EXPECT_EQ(answer, nullptr);
        EXPECT_EQ(logs.count(repliesDropped(kind)), 1u) << logs.dump().substr(0, 2000);
        test::writeFile(goOn, "");
    }
    ASSERT_TRUE(watched([&] { return answer != nullptr; }));
    EXPECT_FALSE(answer->failed());
    EXPECT_LE(mostRepliesToWrite, kPaceBytes);
    EXPECT_GT(mostRepliesToWrite, kPaceBytes / 2);
    // Besides the replies, only the request may have waited.
    EXPECT_LE(mostToWrite, kPaceBytes + 1024);
    if (readsAfterTheBurst) {
        // The server reads as soon as it has written the burst, while the
        // client still acknowledges what it holds of it: having taken all
        // that waited, it may fall behind once more, which is said again.
        EXPECT_GE(logs.count(repliesDropped(kind)), 1u) << logs.dump().substr(0, 2000);
    } else {
        EXPECT_EQ(logs.count(repliesDropped(kind)), 1u) << logs.dump().substr(0, 2000);
    }
}

// Writing never waits for the server: a request far larger than the pipe
// holds is queued at once while the server reads nothing, and answered once
// it reads.
TEST_P(PipeClientTest, ALargeRequestToAServerThatReadsNothingIsQueuedAtOnce) {
    test::TempDir dir;
    const std::string goOn = (dir / "go-on").string();
    ServedClient served(GetParam(), {{"onStart", json::array({{{"waitForFile", goOn}}})},
                                     {"on", {{"workspace/symbol", json::array({{{"reply", json::array()}}})}}}});
    ASSERT_TRUE(served.start());
    std::shared_ptr<const LSPResponse> answer;
    const std::size_t large = std::size_t(1) << 20;
    served.client->sendRequest("workspace/symbol", {{"query", std::string(large, 'q')}},
                               [&](auto response) { answer = response; });
    EXPECT_GT(served.client->bytesToWrite(), large / 2) << "the request waits in the client";
    test::writeFile(goOn, "");
    ASSERT_TRUE(test::waitUntil([&] { return answer != nullptr; }));
    EXPECT_FALSE(answer->failed());
    EXPECT_EQ(served.client->bytesToWrite(), 0u);
}

// The replies to the server's requests that wait to be written are what the
// bound counts: behind a large change that the server is slow to take, they
// still join up to the bound. Past it they are dropped, said once until the
// server has taken every reply that waited, and said again when it falls
// behind once more; from the fourth time on they are counted, and the count
// is said when the server's output ends.
TEST_P(PipeClientTest, RepliesWaitBehindALargeChangeUpToTheBoundAndAreSaidDroppedEachTimeTheServerFallsBehind) {
    constexpr std::size_t kRounds = 4;
    LogCapture logs;
    bool ended = false;
    client->setServerEndHandler([&](const ServerError&) { ended = true; });
    input->holdBack(true);
    const UnreadReplies unread;
    const std::string& reply = unread.reply;
    const std::size_t fit = unread.fit;
    const auto repliesWritten = [&] {
        std::size_t count = 0;
        for (std::size_t at = input->written().find(reply); at != std::string::npos;
             at = input->written().find(reply, at + reply.size()))
            ++count;
        return count;
    };
    const std::string burst = UnreadReplies::requests(2 * fit);
    for (std::size_t round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::size_t before = repliesWritten();
        client->sendNotification("textDocument/didChange",
                                 {{"contentChanges", json::array({{{"text", std::string(2 * kPaceBytes, 'x')}}})}});
        std::shared_ptr<const LSPResponse> answered;
        const std::uint64_t id =
            client->sendRequest("workspace/symbol", {{"query", ""}}, [&](auto response) { answered = response; });
        output->append(burst);
        serverSays(answer(id));
        ASSERT_TRUE(test::waitUntil([&] { return answered != nullptr; }));
        test::drainEvents();
        EXPECT_EQ(repliesWritten() - before, fit);
        EXPECT_LE(client->replyBytesToWrite(), kPaceBytes);
        EXPECT_GT(client->bytesToWrite(), 2 * kPaceBytes);
        EXPECT_EQ(logs.count(repliesDropped(GetParam())), std::min<std::size_t>(round, 3))
            << logs.dump().substr(0, 2000);
        input->takeAll();
    }
    output->finish(ChannelEnd{ChannelEnd::Reason::exited, 0, {}});
    ASSERT_TRUE(test::waitUntil([&] { return ended; }));
    EXPECT_EQ(logs.count(std::string(GetParam().inputPrefix) + " Dropped " + std::to_string(fit) +
                         " more replies to the language server's requests (" + std::to_string(fit * reply.size()) +
                         " bytes) in 1 run, not logged one by one"),
              1u)
        << logs.dump().substr(0, 2000);
}

// A server that stops reading while it asks and asks: the replies past the
// bound are dropped under one notice, and how many were dropped, and their
// size, is said when its output ends.
TEST_P(PipeClientTest, TheRepliesDroppedForAServerThatStopsReadingAreCountedWhenItsOutputEnds) {
    LogCapture logs;
    input->holdBack(true);
    const UnreadReplies unread;
    const std::size_t asked = 3 * unread.fit + 7;
    std::shared_ptr<const LSPResponse> answered;
    const std::uint64_t id =
        client->sendRequest("workspace/symbol", {{"query", ""}}, [&](auto response) { answered = response; });
    output->append(UnreadReplies::requests(asked));
    serverSays(answer(id));
    ASSERT_TRUE(test::waitUntil([&] { return answered != nullptr; }));
    test::drainEvents();
    bool ended = false;
    client->setServerEndHandler([&](const ServerError&) { ended = true; });
    output->finish(ChannelEnd{ChannelEnd::Reason::exited, 0, {}});
    ASSERT_TRUE(test::waitUntil([&] { return ended; }));
    EXPECT_EQ(logs.count(repliesDropped(GetParam())), 1u) << logs.dump().substr(0, 2000);
    const std::size_t dropped = asked - unread.fit;
    EXPECT_EQ(logs.count(std::string(GetParam().inputPrefix) + " Dropped " + std::to_string(dropped) +
                         " replies to the language server's requests (" +
                         std::to_string(dropped * unread.reply.size()) + " bytes)"),
              1u)
        << logs.dump().substr(0, 2000);
}

// A result list with an element that is not an object is refused where it
// is met, before the rest of it is built; its request hears of it.
TEST_P(PipeClientTest, AResultListOfTheWrongKindIsAFailedAnswer) {
    LogCapture logs;
    std::vector<std::shared_ptr<const LSPResponse>> answers;
    for (int i = 0; i < 2; ++i)
        client->sendRequest("textDocument/documentSymbol", LSP::documentSymbolParams("file:///p/a.ts"),
                            [&](std::shared_ptr<const LSPResponse> response) { answers.push_back(response); });
    serverSays(answer(1000000, json::array({0, 0, 0})));
    serverSays(json::array({0, 0}));
    serverSays(answer(1000001, json::array({symbolJson()})));
    ASSERT_TRUE(test::waitUntil([&] { return answers.size() == 2; }));
    EXPECT_TRUE(answers[0]->failed());
    EXPECT_FALSE(answers[1]->failed());
    EXPECT_TRUE(logs.containsPart("Error decoding body to ResponseMessage: typeMismatch")) << logs.dump();
    EXPECT_TRUE(logs.containsPart("Error decoding body to MessageMultiplexer")) << logs.dump();
}

// An answer is decoded in one pass over it: a result list of half a million
// objects reaches its handler at once, not after minutes spent going over
// the list again at the end of each of its objects. The objects lack the
// symbols' members, so the answer fails; the next one is still decoded.
// So is a list of empty objects, which is left out where it is met.
TEST_P(PipeClientTest, ALongResultListIsDecodedInOnePass) {
    std::vector<std::shared_ptr<const LSPResponse>> answers;
    for (int i = 0; i < 3; ++i)
        client->sendRequest("workspace/symbol", {{"query", ""}},
                            [&](std::shared_ptr<const LSPResponse> response) { answers.push_back(response); });
    for (const std::string element : {R"({"a":0})", "{}"}) {
        const std::size_t heard = answers.size();
        std::string body = R"({"jsonrpc":"2.0","id":)" + std::to_string(1000000 + heard) + R"(,"result":[)";
        for (int i = 0; i < 500000; ++i)
            body += element + ",";
        body += element + "]}";
        output->append(LSP::frame(body));
        ASSERT_TRUE(test::waitUntil([&] { return answers.size() == heard + 1; })) << element;
        EXPECT_TRUE(answers.back()->failed());
    }
    serverSays(answer(1000002));
    ASSERT_TRUE(test::waitUntil([&] { return answers.size() == 3; }));
    EXPECT_FALSE(answers.back()->failed());
}

// A frame of one long number, or of a long run of blank space, is refused
// before it is parsed, with a short reason; one whose id can be read fails its
// request with that reason, and the answers after it arrive.
TEST_P(PipeClientTest, AFrameWithOneLongTokenIsRefusedBeforeItIsParsed) {
    LogCapture logs;
    std::vector<std::shared_ptr<const LSPResponse>> answers;
    for (int i = 0; i < 2; ++i)
        client->sendRequest("workspace/symbol", {{"query", ""}}, [&](auto response) { answers.push_back(response); });
    const std::size_t size = std::size_t(1) << 20;
    const std::string number = "The given data holds a number longer than 65536 bytes.";
    const std::string blank = "The given data holds a run of blank space longer than 65536 bytes.";
    const std::string unrouted = "Error decoding body to MessageMultiplexer: dataCorrupted: ";
    const std::string failed = "Error decoding body to ResponseMessage: dataCorrupted: ";
    struct Frame {
        std::string body;
        std::string logged;
    };
    const Frame frames[] = {
        {std::string(size, '7'), unrouted + number},
        {R"({"jsonrpc":"2.0","id":1000000,"result":-0.)" + std::string(size, '1') + "}", failed + number},
        {std::string(size, ' '), unrouted + blank},
        {"{" + std::string(size, '\n') + "x", unrouted + blank},
    };
    // A message between them: each is a run of its own, logged.
    for (const auto& frame : frames) {
        output->append(LSP::frame(frame.body));
        serverSays({{"jsonrpc", "2.0"}, {"method", "window/logMessage"}, {"params", {{"type", 3}, {"message", "hi"}}}});
    }
    serverSays(answer(1000001));
    ASSERT_TRUE(test::waitUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers[0]->failure, failed + number);
    EXPECT_FALSE(answers[1]->failed());
    for (const auto& frame : frames)
        EXPECT_TRUE(logs.containsPart(frame.logged)) << frame.body.substr(0, 40) << "\n" << logs.dump().substr(0, 2000);
    for (const LogRecord& record : logs.records())
        EXPECT_LT(record.message.size(), 1000u) << record.message.substr(0, 300);
}

TEST_P(PipeClientTest, ListensOnceAndStopsReadingWhenDestroyed) {
    int answered = 0;
    client->startListening();
    client->sendRequest("workspace/symbol", {{"query", ""}}, [&](auto) { ++answered; });
    serverSays({{"jsonrpc", "2.0"}, {"id", 1000000}, {"result", json::array()}});
    ASSERT_TRUE(test::waitUntil([&] { return answered == 1; }));
    test::drainEvents();
    EXPECT_EQ(answered, 1);

    client->sendRequest("workspace/symbol", {{"query", ""}}, [&](auto) { ++answered; });
    client.reset();
    serverSays({{"jsonrpc", "2.0"}, {"id", 1000001}, {"result", json::array()}});
    output->finish(ChannelEnd{});
    test::drainEvents();
    EXPECT_EQ(answered, 1);
}

INSTANTIATE_TEST_SUITE_P(Clients, PipeClientTest, ::testing::Values(kSourceKit, kTypescript),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Clients, PipeClientBurstTest,
                         ::testing::Combine(::testing::Values(kSourceKit, kTypescript), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "ReadingOnceTheBurstIsDone" : "ReadingNothingUntilLet");
                         });
