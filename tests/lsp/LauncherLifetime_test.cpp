#include "lsp/LauncherSupport.h"
#include "lsp/SolargraphServer.h"
#include "lsp/SourceKitLSPServer.h"
#include "lsp/TypescriptLSPServer.h"

#include "lsp/support/StandIn.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

using namespace lorvane;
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
    const char* deinitMessage;
    const char* category;
    const char* outputPrefix;  // of what the server writes to its error output
    std::function<std::unique_ptr<LSPServer>(const std::filesystem::path& program, Calls& calls)> make;
};

const Kind kKinds[] = {
    {"SourceKit", "[SourceKit-LSP] Deinit", "com.orrelin.lorvane.lspServer.SourceKitLSPServer",
     "[SourceKit-LSP stderr]",
     [](const std::filesystem::path& program, Calls& calls) -> std::unique_ptr<LSPServer> {
         auto server = std::make_unique<SourceKitLSPServer>(
             test::serverConfig(LanguageServer::sourceKitLSP, program.string()), "/");
         server->doUponListeningThunk = [&calls](LSPServerStdio&) { ++calls.count; };
         return server;
     }},
    {"TypeScript", "[TypescriptServer] Deinit", "com.orrelin.lorvane.lspServer.TypescriptLSPServer",
     "[TypescriptServer stderr]",
     [](const std::filesystem::path& program, Calls& calls) -> std::unique_ptr<LSPServer> {
         auto server = std::make_unique<TypescriptLSPServer>(
             test::serverConfig(LanguageServer::typescript, program.string()), "/");
         server->doUponListeningThunk = [&calls](LSPServerStdio&) { ++calls.count; };
         server->doUponErrorThunk = [&calls](const ServerError&) { ++calls.count; };
         return server;
     }},
    {"Solargraph", "[SolargraphServer] Deinit", "com.orrelin.lorvane.lspServer.SolargraphServer",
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

// A server that writes many lines of progress, then why it stops, and exits:
// its last words are in the log as it is written by default, however many
// chunks came before them, with every launcher.
TEST(LauncherLifetime, AServersLastWordsAreLogged) {
    const std::string fatal = "FATAL: cannot open the index store: permission denied";
    for (const auto& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        LogCapture logs;
        // The pauses make chunks of their own.
        ASSERT_TRUE(runUntilItsOutputEnds(
            kind,
            "i=1; while [ $i -le 40 ]; do echo \"indexing $i of 40\" >&2; /bin/sleep 0.005; i=$((i + 1)); done\n"
            "echo '" + fatal + "' >&2; exit 1",
            logs));
        const std::string end = std::string(kind.outputPrefix) + " Reached end of input";
        bool said = false;
        for (const auto& record : logs.records()) {
            if (record.message == end)
                break;
            // In a record that the log writes by default.
            said = said || (record.category == kind.category && record.level >= LogLevel::Info &&
                            record.message.starts_with(kind.outputPrefix) &&
                            record.message.find(fatal) != std::string::npos);
        }
        EXPECT_TRUE(said) << logs.dump();
    }
}
