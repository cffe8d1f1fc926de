/*
 * Checks how SourceKitLSPServer runs its child process and finds its executable. Each launch test
 * writes a small shell script as the program, builds the server from a sourceKitLSP config, calls
 * start and then reads what it left behind: the listening and error thunks, pid, log lines under
 * kCategory, and the stdin and stdout pipes. The child runs on its own, so checks on its exit poll
 * with waitUntil for the "Process terminated" log line. The last test points PATH at a scratch
 * folder, so only the xcrun and sourcekit-lsp scripts written there can be found.
 */
#include "lsp/SourceKitLSPServer.h"

#include "lsp/support/StandIn.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace lorvane;
using lorvane::test::LogCapture;
using lorvane::test::TempDir;
using lorvane::test::waitUntil;

namespace {

// Log category that the checks pass to LogCapture::contains, so the lines must come from the
// server's own logger.
constexpr auto kCategory = "com.orrelin.lorvane.lspServer.SourceKitLSPServer";

LanguageServerConfig swiftConfig(std::string executable) {
    return test::serverConfig(LanguageServer::sourceKitLSP, std::move(executable));
}

}  // namespace

// The script writes to stderr, then stdout, and exits at once, so readiness must be reported
// synchronously inside start and exactly once, before the child is gone.
TEST(SourceKitLSPServer, ReportsReadinessFromInsideStartEvenForAChildThatExitsAtOnce) {
    TempDir dir;
    LogCapture logs;
    const auto script = test::writeScript(dir / "sourcekit-lsp", "printf 'warming up' >&2; printf hello");
    SourceKitLSPServer server(swiftConfig(script), "/");
    EXPECT_FALSE(server.pid());

    int ready = 0;
    std::optional<std::int64_t> pidWhenReady;
    // The thunk gets the server itself as its launcher, and pidWhenReady records the pid seen at
    // that moment, showing it was already set when readiness fired.
    server.doUponListeningThunk = [&](LSPServerStdio& launcher) {
        EXPECT_EQ(&launcher, &server);
        ++ready;
        pidWhenReady = launcher.pid();
    };
    server.start();
    EXPECT_EQ(ready, 1) << "readiness comes before start returns";
    ASSERT_TRUE(server.pid());
    EXPECT_EQ(pidWhenReady, server.pid());
    EXPECT_TRUE(logs.contains("Running with PID " + std::to_string(*server.pid()), kCategory));

    // The child's output is the client's to read, through the output pipe.
    std::string output;
    std::optional<ChannelEnd> end;
    // The handlers are attached only after start has returned, yet the test expects the "hello"
    // printed before then to reach them in full.
    server.stdoutPipe()->setReadHandler([&](std::string_view bytes) { output.append(bytes); });
    server.stdoutPipe()->setEndHandler([&](const ChannelEnd& e) { end = e; });
    ASSERT_TRUE(waitUntil([&] { return logs.contains("[SourceKit-LSP] Process terminated"); })) << logs.dump();
    EXPECT_EQ(output, "hello");
    ASSERT_TRUE(end);
    // The child ended by itself, so the end reason is exited rather than any other reason.
    EXPECT_EQ(end->reason, ChannelEnd::Reason::exited);
    EXPECT_TRUE(logs.contains("[SourceKit-LSP stderr] warming up", kCategory));
    // The stderr reader logs its own end of input as well as each chunk, both with the
    // "[SourceKit-LSP stderr]" prefix.
    EXPECT_TRUE(logs.contains("[SourceKit-LSP stderr] Reached end of input", kCategory));
    // The child's exit does not report readiness a second time.
    EXPECT_EQ(ready, 1);
}

TEST(SourceKitLSPServer, PassesTheClientsBytesToTheServer) {
    // head stands in for a server that answers what it was sent.
    auto config = swiftConfig("/usr/bin/head");
    // With "-c 5", head copies exactly five bytes of its input to its output and then exits, so
    // the five-byte "ping!" should come back whole.
    config.launchArguments = {"-c", "5"};
    SourceKitLSPServer echo(config, "/");
    echo.start();
    std::string output;
    echo.stdoutPipe()->setReadHandler([&](std::string_view bytes) { output.append(bytes); });
    EXPECT_TRUE(echo.stdinPipe()->write("ping!"));
    EXPECT_TRUE(waitUntil([&] { return output == "ping!"; }));
}

// The script's two octal escapes write bytes that cannot be read as UTF-8; the server logs a fixed
// message in place of the text.
TEST(SourceKitLSPServer, LogsErrorOutputThatIsNotUtf8) {
    TempDir dir;
    LogCapture logs;
    const auto script = test::writeScript(dir / "sourcekit-lsp", "printf '\\377\\376' >&2");
    SourceKitLSPServer server(swiftConfig(script), "/");
    server.start();
    ASSERT_TRUE(waitUntil([&] { return logs.contains("[SourceKit-LSP] Process terminated"); }));
    EXPECT_TRUE(logs.contains("[SourceKit-LSP stderr] Got data, but couldn't convert it into a string", kCategory));
}

// (The program goes after the launcher found it: one missing before is
// refused as its launch is found.)
TEST(SourceKitLSPServer, ALaunchFailureIsLoggedAndAServerErrorFromInsideStart) {
    TempDir dir;
    LogCapture logs;
    const std::string program = test::writeScript(dir / "sourcekit-lsp", "");
    SourceKitLSPServer server(swiftConfig(program), "/");
    std::filesystem::remove(program);
    bool ready = false;
    server.doUponListeningThunk = [&](LSPServerStdio&) { ready = true; };
    std::vector<ServerError> errors;
    // Errors are collected rather than thrown, so the test can count them right after start
    // returns.
    server.doUponErrorThunk = [&](const ServerError& error) { errors.push_back(error); };
    EXPECT_NO_THROW(server.start());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].kind(), ServerError::Case::startFailed);
    // The message is the fixed prefix, the program path, ": " and then the system's reason, which
    // varies and so is left unchecked.
    EXPECT_TRUE(errors[0].message().starts_with("The language server could not be started: " + program + ": "))
        << errors[0].message();
    // Runs any queued events first, so a late readiness callback would be caught by the next
    // check.
    test::drainEvents();
    EXPECT_FALSE(ready);
    EXPECT_FALSE(server.pid());
    EXPECT_TRUE(logs.containsPart("[SourceKit-LSP] Error running server process: ")) << logs.dump();
    // No process ran, so no stderr reader reached an end of input.
    EXPECT_FALSE(logs.containsPart("Reached end of input"));
    // With no child, writes to its stdin report failure.
    EXPECT_FALSE(server.stdinPipe()->write("nobody listens"));
}

TEST(SourceKitLSPServer, FindExecutablePathTriesXcrunThenPathThenTheXcodeDefault) {
    TempDir dir;
    const std::string bin = (dir / "bin").string();
    // An executable outside the bin folder, reachable only when xcrun names it.
    const std::string listed = test::writeScript(dir / "toolchain" / "sourcekit-lsp", "");
    std::filesystem::create_directories(dir / "a-folder");

    struct Case {
        const char* what;
        std::optional<std::string> xcrunPrints;  // none: no xcrun at all
        bool onPath;
        std::string expected;
    };
    const std::string onPath = bin + "/sourcekit-lsp";
    const std::string fallback(SourceKitLSPServer::defaultExecutablePath);
    // The order checked: a path printed by xcrun wins only if it is an existing file, once its
    // spaces and line end are trimmed; otherwise sourcekit-lsp on PATH; otherwise
    // defaultExecutablePath.
    const Case cases[] = {
        {"xcrun names an existing file, with a line end and spaces", "  " + listed + "\n", true, listed},
        {"xcrun names no existing file", (dir / "gone").string() + "\n", true, onPath},
        {"xcrun names a folder", (dir / "a-folder").string() + "\n", true, onPath},
        {"xcrun prints nothing and nothing is on PATH", "", false, fallback},
        {"no xcrun, but sourcekit-lsp on PATH", std::nullopt, true, onPath},
        {"neither", std::nullopt, false, fallback},
    };
    test::ScopedEnvironmentVariable path("PATH", bin);
    for (const auto& c : cases) {
        // The bin folder is rebuilt for each case, so scripts from an earlier case cannot decide a
        // later one.
        std::filesystem::remove_all(bin);
        std::filesystem::create_directories(bin);
        if (c.xcrunPrints)
            test::writeScript(bin + "/xcrun", "printf '%s' '" + *c.xcrunPrints + "'");
        if (c.onPath)
            test::writeScript(onPath, "");
        EXPECT_EQ(SourceKitLSPServer::findExecutablePath(), c.expected) << c.what;
    }

    LogCapture logs;
    test::writeScript(bin + "/xcrun", "echo /some/where; echo warning >&2");
    SourceKitLSPServer::findExecutablePath();
    // echo ends stdout with a line end, so the log shows it followed by the blank line that
    // separates the two streams.
    EXPECT_TRUE(logs.contains("`xcrun --find sourcekit-lsp`\nstdout: /some/where\n\nstderr: warning\n", kCategory))
        << logs.dump();
}
