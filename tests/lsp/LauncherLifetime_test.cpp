#include "lsp/LauncherSupport.h"
#include "lsp/SolargraphClient.h"
#include "lsp/SolargraphServer.h"
#include "lsp/SourceKitLSPServer.h"
#include "lsp/TypescriptLSPServer.h"

#include "lsp/LanguageServerManager.h"
#include "lsp/support/FakeServer.h"
#include "lsp/support/StandIn.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace lorvane;
using nlohmann::json;
using lorvane::test::FakeServer;
using lorvane::test::LogCapture;
using lorvane::test::TempDir;
using lorvane::test::waitUntil;

namespace {

// Counts every callback a launcher makes.
struct Calls {
    int count = 0;
};

struct Kind {
    const char* name;
    LanguageServer type;
    const char* deinitMessage;
    const char* category;
    const char* outputPrefix;  // of what the server writes to its error output
    std::function<std::unique_ptr<LSPServer>(const std::filesystem::path& program, Calls& calls)> make;
};

const Kind kKinds[] = {
    {"SourceKit", LanguageServer::sourceKitLSP, "[SourceKit-LSP] Deinit", "com.orrelin.lorvane.lspServer.SourceKitLSPServer",
     "[SourceKit-LSP stderr]",
     [](const std::filesystem::path& program, Calls& calls) -> std::unique_ptr<LSPServer> {
         auto server = std::make_unique<SourceKitLSPServer>(
             test::serverConfig(LanguageServer::sourceKitLSP, program.string()), "/");
         server->doUponListeningThunk = [&calls](LSPServerStdio&) { ++calls.count; };
         return server;
     }},
    {"TypeScript", LanguageServer::typescript, "[TypescriptServer] Deinit", "com.orrelin.lorvane.lspServer.TypescriptLSPServer",
     "[TypescriptServer stderr]",
     [](const std::filesystem::path& program, Calls& calls) -> std::unique_ptr<LSPServer> {
         auto server = std::make_unique<TypescriptLSPServer>(
             test::serverConfig(LanguageServer::typescript, program.string()), "/");
         server->doUponListeningThunk = [&calls](LSPServerStdio&) { ++calls.count; };
         server->doUponErrorThunk = [&calls](const ServerError&) { ++calls.count; };
         return server;
     }},
    {"Solargraph", LanguageServer::solargraph, "[SolargraphServer] Deinit", "com.orrelin.lorvane.lspServer.SolargraphServer",
     "[SolargraphServer]",
     [](const std::filesystem::path& program, Calls& calls) -> std::unique_ptr<LSPServer> {
         auto server = std::make_unique<SolargraphServer>(test::serverConfig(
             LanguageServer::solargraph, "/bin/false", {"socket"},
             std::map<std::string, std::string>{{"PATH", program.parent_path().string()}}),
             "/");
         server->doUponListeningThunk = [&calls](LSPServerSocket&) { ++calls.count; };
         server->doUponErrorThunk = [&calls](const ServerError&) { ++calls.count; };
         return server;
     }},
};

// Runs kind's launcher on a stand-in server that runs script until its
// output has ended, as logs tell; false when it did not end in time.
bool runUntilItsOutputEnds(const Kind& kind, const std::string& script, const LogCapture& logs) {
    TempDir dir;
    const auto program = test::writeScript(dir / "bin" / "solargraph", script);
    Calls calls;
    auto server = kind.make(program, calls);
    server->start();
    const std::string end = std::string(kind.outputPrefix) + " Reached end of input";
    return waitUntil([&] { return logs.contains(end, kind.category); }, std::chrono::seconds(60));
}

}  // namespace

TEST(LauncherLifetime, DestroyingARunningLauncherEndsItsChildPromptlyAndSilently) {
    test::ScopedDelayScale fast(0.1);
    for (const auto& kind : kKinds) {
        TempDir dir;
        LogCapture logs;
        const auto pidFile = dir / "pid";
        // Would announce a port and end with an error status, were it left alone.
        const auto program = test::writeScript(
            dir / "bin" / "solargraph",
            "echo $$ > '" + pidFile.string() + "'\n"
            "sleep 0.3; echo 'Solargraph is listening PORT=7000 PID=1'; exec sleep 30");
        Calls calls;
        auto server = kind.make(program, calls);
        server->start();
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(pidFile) && !test::readFile(pidFile).empty(); }));
        const std::int64_t pid = std::stoll(test::readFile(pidFile));

        // A loaded machine may take longer than the readiness check to start
        // the script: what counts is that nothing comes after the end.
        const int callsBeforeTheEnd = calls.count;
        server.reset();
        EXPECT_TRUE(logs.contains(kind.deinitMessage)) << kind.name;

        EXPECT_TRUE(waitUntil([&] { return test::processIsGone(pid); })) << kind.name;
        test::spinFor(std::chrono::milliseconds(500));  // past readiness check and announcement
        EXPECT_EQ(calls.count, callsBeforeTheEnd) << kind.name;
        EXPECT_FALSE(logs.containsPart("Process terminated")) << kind.name << "\n" << logs.dump();
    }
}

// A launcher whose server never ran has no output to end: its launch had an
// error (nothing was started), its program could not start, or it was never
// started. Nothing it logs, then or when it goes, says that an output or a
// process ended.
TEST(LauncherLifetime, ALauncherWhoseServerNeverRanLogsNoEnd) {
    test::ScopedDelayScale fast(0.1);
    const struct {
        const char* name;
        std::string program;
        bool started;
    } cases[] = {
        {"its interpreter is not found", "#!/usr/bin/env lorvane-no-such-interpreter\n", true},
        {"its first line names no interpreter", std::string("#!\0\n", 4), true},
        {"its program cannot run", "\x7f" "ELF, and nothing of a program after it\n", true},
        {"it is never started", "#!/bin/sh\nexit 0\n", false},
    };
    for (const auto& kind : kKinds) {
        for (const auto& c : cases) {
            TempDir dir;
            LogCapture logs;
            const auto program = dir / "bin" / "solargraph";
            test::writeFile(program, c.program);
            std::filesystem::permissions(program, std::filesystem::perms::owner_all);
            Calls calls;
            auto server = kind.make(program, calls);
            if (c.started) {
                try {
                    server->start();
                } catch (const ServerStartError&) {
                    // The TypeScript launcher's way to say that it could not start.
                }
            }
            test::spinFor(std::chrono::milliseconds(200));  // past the readiness check
            server.reset();
            test::drainEvents();
            ASSERT_TRUE(logs.contains(kind.deinitMessage)) << kind.name << ", " << c.name;
            EXPECT_FALSE(logs.containsPart("Reached end of input")) << kind.name << ", " << c.name << "\n"
                                                                    << logs.dump();
            EXPECT_FALSE(logs.containsPart("Process terminated")) << kind.name << ", " << c.name << "\n"
                                                                  << logs.dump();
        }
    }
}

TEST(LauncherLifetime, ACallbackMayDestroyItsLauncher) {
    TempDir dir;
    test::ScopedDelayScale fast(0.1);

    // The manager drops a TypeScript launcher whose server failed.
    {
        auto server = std::make_unique<TypescriptLSPServer>(test::serverConfig(
            LanguageServer::typescript,
            test::writeScript(dir / "ts", "printf 'node: No such file or directory' >&2; exit 127")),
            "/");
        // Which callback comes first depends on whether the script's error
        // output beats the readiness check; either may drop the launcher.
        int outcomes = 0;
        server->doUponErrorThunk = [&](const ServerError&) {
            ++outcomes;
            server.reset();
        };
        server->doUponListeningThunk = [&](LSPServerStdio&) {
            ++outcomes;
            server.reset();
        };
        server->start();
        ASSERT_TRUE(waitUntil([&] { return outcomes > 0; }, std::chrono::seconds(60)));
        test::spinFor(std::chrono::milliseconds(300));
        EXPECT_EQ(outcomes, 1);
    }

    // A Solargraph launcher destroyed at its first of two announcements.
    {
        test::writeScript(dir / "bin" / "solargraph",
                          "echo 'Solargraph is listening PORT=70000 PID=1'\n"
                          "echo 'Solargraph is listening PORT=7000 PID=1'; exec sleep 30");
        auto server = std::make_unique<SolargraphServer>(test::serverConfig(
            LanguageServer::solargraph, "/bin/false", {"socket"},
            std::map<std::string, std::string>{{"PATH", (dir / "bin").string()}}),
            "/");
        int calls = 0;
        server->doUponErrorThunk = [&](const ServerError&) {
            ++calls;
            server.reset();
        };
        server->doUponListeningThunk = [&](LSPServerSocket&) { ++calls; };
        server->start();
        ASSERT_TRUE(waitUntil([&] { return calls > 0; }));
        test::spinFor(std::chrono::milliseconds(300));
        EXPECT_EQ(calls, 1);
    }
}

// A server that writes megabytes to its error output, in many chunks, is
// logged in records of a bounded length and number: its first chunks, each
// cut one saying how long its piece was, then counts of chunks with their
// size, the last when the output ends. Together they account for every byte.
TEST(LauncherLifetime, LongErrorOutputIsLoggedInRecordsOfBoundedLengthAndNumber) {
    constexpr std::size_t kBursts = 60;
    constexpr std::size_t kBurst = 40000;
    constexpr std::size_t kOutput = kBursts * kBurst;
    for (const auto& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        LogCapture logs;
        // Solargraph's PATH holds the script's folder alone. The pauses make
        // chunks of their own.
        ASSERT_TRUE(runUntilItsOutputEnds(
            kind,
            "burst=$(/usr/bin/head -c " + std::to_string(kBurst) + " /dev/zero | /usr/bin/tr '\\0' x)\n"
            "i=0; while [ $i -lt " + std::to_string(kBursts) + " ]; do printf %s \"$burst\" >&2; /bin/sleep 0.005; "
            "i=$((i + 1)); done",
            logs));
        const std::string start = std::string(kind.outputPrefix) + " x";
        const std::string counts = std::string(kind.outputPrefix) + " ";
        std::size_t records = 0;
        std::size_t chunks = 0;
        std::size_t logged = 0;
        std::size_t longest = 0;
        for (const auto& record : logs.records()) {
            const bool chunkCount = record.message.starts_with(counts) &&
                                    record.message.find(" more chunks (") != std::string::npos;
            if (record.category != kind.category || !(record.message.starts_with(start) || chunkCount))
                continue;
            ++records;
            longest = std::max(longest, record.message.size());
            if (record.message.starts_with(start)) {
                // "<prefix> xx…… (65536 bytes)", or the whole piece.
                const std::size_t size = record.message.rfind(" (");
                logged += record.message.ends_with(" bytes)") ? std::stoull(record.message.substr(size + 2))
                                                              : record.message.size() - start.size() + 1;
                ++chunks;
                continue;
            }
            // "<prefix> <n> more chunks (<size> bytes), not logged one by one"
            const std::string text = record.message.substr(counts.size());
            ASSERT_TRUE(text.ends_with(" bytes), not logged one by one")) << text;
            chunks += std::stoull(text);
            logged += std::stoull(text.substr(text.find(" (") + 2));
        }
        EXPECT_EQ(logged, kOutput);
        EXPECT_LE(longest, std::size_t(4096));  // a pipe's chunk is 64 KiB, up to 1 MiB when the reader is slow
        // The first chunks, then a count once 16 more are counted, at each
        // doubling, and at the end.
        std::size_t bound = launcher::OutputChunkLog::wholeChunks + 1;
        for (std::size_t at = 16; launcher::OutputChunkLog::wholeChunks + at <= chunks; at *= 2)
            ++bound;
        EXPECT_LE(records, bound) << chunks << " chunks";
    }
}

namespace {

// How a server ends, for its last words.
enum class Ending {
    exitsBeforeConnecting,  // at start, before it is ready or announces a port
    exitsOnceConnected,     // once initialized, while the main thread is busy
    dropsItsClientFirst,    // closes its connection or output at "initialize" and runs on
    isKilled,               // by a signal, once initialized
    isShutDown,             // answers "shutdown" and exits at "exit"
    ignoresTheShutdown,     // answers nothing and runs on: let go with the launcher
    isReleasedWithItsProject,  // the project's manager goes while it runs
};

struct LastWordsCase {
    std::string name;
    LanguageServer type;
    Ending ending;
    bool longLastLine = false;  // the last words end a line of 10 MB
};

void PrintTo(const LastWordsCase& c, std::ostream* os) { *os << c.name; }

class LastWordsTest : public ::testing::TestWithParam<LastWordsCase> {};

// Whether the process has ended, reaped or not.
bool hasEnded(std::int64_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const std::size_t state = line.rfind(") ");
    return state == std::string::npos || state + 2 >= line.size() || line[state + 2] == 'Z' || line[state + 2] == 'X';
}

// Waits up to a minute for condition with the main thread running no event
// meanwhile, as when the window is busy; returns whether it held.
bool holdsWhileBusy(const std::function<bool()>& condition) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= giveUp)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Whether the pipe that this process reads process pid's error output from
// is full (all a pipe holds but a page, the most a page's worth of small
// writes can leave unused): what the process writes on waits for a reader.
bool errorOutputIsFull(std::int64_t pid) {
    std::error_code error;
    const auto pipe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/2", error);
    if (error)
        return false;
    std::filesystem::directory_iterator entries("/proc/self/fd", error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(entries->path(), linkError) != pipe || linkError)
            continue;
        const int fd = std::stoi(entries->path().filename().string());
        const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
        int held = 0;
        if (capacity > 0 && ::ioctl(fd, FIONREAD, &held) == 0 && held >= capacity - ::sysconf(_SC_PAGESIZE))
            return true;
    }
    return false;
}

}  // namespace

// A server that writes many lines of progress, then why it stops: its last
// words are in the log as it is written by default, once, with every
// launcher and whichever way the server ends, also when its launcher goes
// before the end of its output was handled (a Ruby server's client may see
// the connection end first). The end of input is said when the output
// reached it.
TEST_P(LastWordsTest, AServersLastWordsAreLoggedOnce) {
    const LastWordsCase& c = GetParam();
    const std::string fatal = "FATAL: cannot open the index store: permission denied";
    // A server that answers the shutdown ends of itself, however loaded the
    // machine: its ending keeps the whole grace, lest it let go of a server
    // that is still on its way out.
    test::ScopedDelayScale fast(c.ending == Ending::isShutDown ? 1.0 : 0.05);
    // Pauses make chunks of their own, more than are logged whole.
    json words = json::array();
    for (int i = 1; i <= 40; ++i) {
        words.push_back({{"stderr", "indexing " + std::to_string(i) + " of 40\n"}});
        words.push_back({{"sleepMs", 5}});
    }
    words.push_back({{"stderr", (c.longLastLine ? std::string(10'000'000, 'x') + " " : "") + fatal + "\n"}});
    test::TempDir dir;
    const auto go = dir / "go";
    const auto written = dir / "written";  // the last words are all written
    const auto end = dir / "end";          // the server may end
    const json answer = {{"reply", {{"capabilities", json::object()}}}};
    json script = {{"on", {{"initialize", words}}}};
    json& initialize = script["on"]["initialize"];
    switch (c.ending) {
    case Ending::exitsBeforeConnecting:
        script["onStart"] = words;
        script["onStart"].push_back({{"exit", 1}});
        initialize = json::array();
        break;
    case Ending::exitsOnceConnected:
        initialize = json::array({answer, {{"waitForFile", go.string()}}});
        initialize.insert(initialize.end(), words.begin(), words.end());
        initialize.push_back({{"touch", written.string()}});
        initialize.push_back({{"waitForFile", end.string()}});
        initialize.push_back({{"exit", 1}});
        break;
    case Ending::dropsItsClientFirst:
        initialize.push_back(c.type == LanguageServer::solargraph ? json{{"reset", true}} : json{{"closeOutput", true}});
        initialize.push_back({{"sleepMs", 60000}});
        break;
    case Ending::isShutDown:
        script["on"]["shutdown"] = json::array({{{"reply", nullptr}}});
        script["on"]["exit"] = json::array({{{"waitForFile", end.string()}}, {{"exit", 0}}});
        initialize.push_back(answer);
        break;
    default: initialize.push_back(answer); break;
    }
    // A server reached over pipes outlives the end of its input.
    script["onEnd"] = json::array({{{"sleepMs", 60000}}});

    LogCapture logs;
    FakeServer server(script);
    auto manager = std::make_unique<LanguageServerManager>(server.config(c.type), server.projectDirectory());
    manager->startServer();
    // The window is busy while the server ends, as when a project loads: when
    // it turns to its events, the end of the server's connection or output
    // waits there with that of its process (a Ruby server's connection is
    // read on a thread of its client's, which posts its end). Whichever it
    // then takes first, the output has reached its end; a process that ends
    // while the window turns to its events may close its connection before
    // its output, and its launcher may go before the end of its output came.
    const auto endsWhileBusy = [](std::int64_t pid, const std::shared_ptr<LSPClient>& client) {
        if (!holdsWhileBusy([&] { return hasEnded(pid); }))
            return false;
        const auto socket = std::dynamic_pointer_cast<SolargraphClient>(client);
        return !socket || holdsWhileBusy([&] { return !socket->isReading(); });
    };
    switch (c.ending) {
    case Ending::exitsOnceConnected:
    case Ending::isKilled:
    case Ending::isShutDown:
    case Ending::ignoresTheShutdown:
    case Ending::isReleasedWithItsProject: {
        // Its words are written before it answers.
        ASSERT_TRUE(waitUntil([&] { return manager->serverInitialized(); }, std::chrono::seconds(60))) << logs.dump();
        const std::int64_t pid = manager->lspServer()->pid().value_or(0);
        ASSERT_GT(pid, 0);
        const std::shared_ptr<LSPClient> client = manager->lspClient();
        if (c.ending == Ending::exitsOnceConnected) {
            test::writeFile(go, "");
            // A line too long for the pipe waits for a reader, in a full
            // pipe, while the window is busy; then the window reads it.
            if (c.longLastLine) {
                ASSERT_TRUE(holdsWhileBusy([&] { return errorOutputIsFull(pid); }));
                ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(written); }, std::chrono::seconds(60)));
            }
            test::writeFile(end, "");
            ASSERT_TRUE(endsWhileBusy(pid, client));
        } else if (c.ending == Ending::isKilled) {
            ::kill(pid_t(pid), SIGKILL);
            ASSERT_TRUE(endsWhileBusy(pid, client));
        } else if (c.ending == Ending::isReleasedWithItsProject) {
            manager.reset();
        } else {
            manager->shutdownServer();
            if (c.ending == Ending::isShutDown) {
                ASSERT_TRUE(waitUntil([&] {
                    const auto methods = server.receivedMethods();
                    return std::find(methods.begin(), methods.end(), "exit") != methods.end();
                }, std::chrono::seconds(60)));
                test::writeFile(end, "");
                ASSERT_TRUE(endsWhileBusy(pid, client));
            }
        }
        break;
    }
    default: break;
    }
    const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const Kind& kind) {
        return kind.type == c.type;
    });
    ASSERT_TRUE(waitUntil([&] { return logs.contains(kind->deinitMessage, kind->category); },
                          std::chrono::seconds(60)))
        << logs.dump();
    test::drainEvents();

    const std::string prefix = kind->outputPrefix;
    std::size_t said = 0;
    for (const auto& record : logs.records())
        said += record.category == kind->category && record.level >= LogLevel::Info &&
                record.message.starts_with(prefix) && record.message.find(fatal) != std::string::npos;
    EXPECT_EQ(said, 1u) << logs.dump().substr(0, 20000);
    // A server that ran on when its launcher went had not ended its output.
    const bool ended = c.ending != Ending::dropsItsClientFirst && c.ending != Ending::ignoresTheShutdown &&
                       c.ending != Ending::isReleasedWithItsProject;
    EXPECT_EQ(logs.count(prefix + " Reached end of input"), ended ? 1u : 0u) << logs.dump().substr(0, 20000);
}

namespace {

std::vector<LastWordsCase> lastWordsCases() {
    const std::pair<const char*, Ending> endings[] = {
        {"ExitsBeforeConnecting", Ending::exitsBeforeConnecting},
        {"ExitsOnceConnected", Ending::exitsOnceConnected},
        {"DropsItsClientFirst", Ending::dropsItsClientFirst},
        {"IsKilled", Ending::isKilled},
        {"IsShutDown", Ending::isShutDown},
        {"IgnoresTheShutdown", Ending::ignoresTheShutdown},
        {"IsReleasedWithItsProject", Ending::isReleasedWithItsProject},
    };
    std::vector<LastWordsCase> cases;
    for (const Kind& kind : kKinds) {
        for (const auto& [ending, value] : endings)
            cases.push_back({std::string(kind.name) + ending, kind.type, value});
        cases.push_back({std::string(kind.name) + "ExitsOnceConnectedAfterALineOf10MB", kind.type,
                         Ending::exitsOnceConnected, true});
    }
    return cases;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Servers, LastWordsTest, ::testing::ValuesIn(lastWordsCases()),
                         [](const auto& info) { return info.param.name; });
