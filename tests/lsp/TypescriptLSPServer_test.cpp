/*
 * Checks how TypescriptLSPServer settles on readiness or an error after it starts a server
 * program. Shell scripts written into a temporary folder act as the server, and a Watched wrapper
 * counts readiness callbacks and collects reported errors. Readiness arrives only after a delay
 * that ScopedDelayScale scales. If stderr carries missing-node words, or the process ends first,
 * the test expects one error and no readiness. The file also covers launch failures, the default
 * config, MissingNodeDetector matching across any chunk boundaries, and which tsserver.js
 * findTsserver picks for a given install layout.
 */
#include "lsp/TypescriptLSPServer.h"

#include "lsp/support/StandIn.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

using namespace lorvane;
using lorvane::test::LogCapture;
using lorvane::test::TempDir;
using lorvane::test::waitUntil;
using Status = TypescriptLSPServer::NoNodeFoundStatus;

namespace {

// Log category that the launcher's messages are expected under; LogCapture::contains is asked with
// it, so lines from other sources do not count.
constexpr auto kCategory = "com.orrelin.lorvane.lspServer.TypescriptLSPServer";

// A launcher with its callbacks recorded.
struct Watched {
    // Held through a pointer so the readiness thunk can check that the launcher it is handed is
    // this very server object.
    std::unique_ptr<TypescriptLSPServer> server;
    // Number of readiness callbacks; tests expect 0 or exactly 1, so a second report shows up as a
    // count of 2.
    int ready = 0;
    // Every error reported by the server, in arrival order; tests assert on its size before
    // reading errors[0].
    std::vector<ServerError> errors;

    // Both thunks are set before any test calls start(), so no callback can arrive unrecorded. The
    // lambdas capture this, so a Watched must keep its address while the server can still call
    // back.
    explicit Watched(const LanguageServerConfig& config) : server(std::make_unique<TypescriptLSPServer>(config, "/")) {
        server->doUponListeningThunk = [this](LSPServerStdio& launcher) {
            EXPECT_EQ(&launcher, server.get());
            ++ready;
        };
        server->doUponErrorThunk = [this](const ServerError& error) { errors.push_back(error); };
    }
    // True once either outcome has arrived; tests wait on this when they do not fix which outcome
    // comes.
    bool decided() const { return ready > 0 || !errors.empty(); }
};

// Builds a typescript config that passes "--stdio"; a nullopt environment leaves the environment
// to whatever test::serverConfig does with none.
LanguageServerConfig typescriptConfig(std::string executable,
                                      std::optional<std::map<std::string, std::string>> environment = std::nullopt) {
    return test::serverConfig(LanguageServer::typescript, std::move(executable), {"--stdio"},
                              std::move(environment));
}

}  // namespace

// "exec sleep 30" gives a process that prints nothing and does not exit, so only the readiness
// timer can settle it.
TEST(TypescriptLSPServer, ReportsReadinessOnlyAfterTheDelay) {
    // The launcher's readiness delay scaled by 0.2 comes to about 200 ms, so the elapsed check
    // below allows 190 ms for timer slack.
    test::ScopedDelayScale fast(0.2);  // 200 ms
    TempDir dir;
    LogCapture logs;
    Watched watched(typescriptConfig(test::writeScript(dir / "server", "exec sleep 30")));
    // Taken before start() so the measured time covers the whole delay.
    const auto started = std::chrono::steady_clock::now();
    watched.server->start();
    ASSERT_TRUE(watched.server->pid());
    EXPECT_TRUE(logs.contains("Running with PID " + std::to_string(*watched.server->pid()), kCategory));
    // Pending events are run first, so a readiness queued directly by start() would already show
    // here.
    test::drainEvents();
    EXPECT_EQ(watched.ready, 0);
    // notStarted: the node check has not run yet.
    EXPECT_EQ(watched.server->noNodeFound(), Status::notStarted);

    // Waits for whichever outcome comes first; the checks below require it to be readiness.
    ASSERT_TRUE(waitUntil([&] { return watched.decided(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(190));
    EXPECT_EQ(watched.ready, 1);
    EXPECT_TRUE(watched.errors.empty());
    // The timer ran the check, saw no missing-node words, and so presumed node present.
    EXPECT_EQ(watched.server->noNodeFound(), Status::presumedFound);

    // The check runs once; calling it again reports nothing more.
    watched.server->checkNodeFound();
    // Events are drained so that anything the second check queued would be counted before the
    // asserts.
    test::drainEvents();
    EXPECT_EQ(watched.ready, 1);
    EXPECT_TRUE(watched.errors.empty());
}

TEST(TypescriptLSPServer, ReportsAMissingNodeProgramInsteadOfReadiness) {
    // The readiness check is run directly once each server's words are in:
    // its timer never fires first, however slow the scripts are.
    test::ScopedDelayScale never(1000);
    TempDir dir;
    LogCapture logs;
    // A folder that is never created; used as PATH so env finds no node anywhere.
    const std::string noNodePath = (dir / "no-node-here").string();

    // The way typescript-language-server itself starts: "#!/usr/bin/env node".
    test::writeFile(dir / "env-node", "#!/usr/bin/env node\nconsole.log('never');\n");
    // owner_all includes execute permission, so the kernel runs the script through its shebang
    // line.
    std::filesystem::permissions(dir / "env-node", std::filesystem::perms::owner_all);

    // One launch: a label for failure messages, the program to run, and an optional environment.
    struct Case {
        const char* what;
        std::string executable;
        std::optional<std::map<std::string, std::string>> environment = std::nullopt;
    };
    // The missing-node words in macOS shell and GNU env forms, a message split over two writes 0.3
    // s apart, a server that exits with status 127 right after the words, and a real env lookup
    // whose PATH leads nowhere.
    const std::vector<Case> cases = {
        {"macOS shell words, server keeps running",
         test::writeScript(dir / "mac", "printf 'zsh:1: node: No such file or directory\\n' >&2; exec sleep 30")},
        {"GNU env words, plain quotes",
         test::writeScript(dir / "gnu", "printf \"/usr/bin/env: 'node': No such file or directory\\n\" >&2; "
                                        "exec sleep 30")},
        {"GNU env words, typographic quotes",
         test::writeScript(dir / "gnu-typographic",
                           "printf 'env: \\342\\200\\230node\\342\\200\\231: No such file or directory\\n' >&2; "
                           "exec sleep 30")},
        {"words split across two writes",
         test::writeScript(dir / "split", "printf \"env: 'no\" >&2; sleep 0.3; "
                                          "printf \"de': No such file or directory\\n\" >&2; exec sleep 30")},
        {"words, then the server ends at once",
         test::writeScript(dir / "ends", "printf 'node: No such file or directory\\n' >&2; exit 127")},
        {"a real env that cannot find node", (dir / "env-node").string(),
         std::map<std::string, std::string>{{"PATH", noNodePath}}},
    };

    // unique_ptr keeps each Watched at a fixed address while the vector grows, which the captured
    // this in its thunks needs.
    std::vector<std::unique_ptr<Watched>> servers;
    for (const auto& c : cases) {
        servers.push_back(std::make_unique<Watched>(typescriptConfig(c.executable, c.environment)));
        servers.back()->server->start();
    }
    // All servers run at once; the wait ends only when every one of them has seen the words.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& watched : servers) {
            if (watched->server->noNodeFound() != Status::noNodeFound)
                return false;
        }
        return true;
    }));
    // The check is called directly because the scaled timers will not fire. It must turn a
    // noNodeFound status into exactly one dependencyNotFound error and no readiness.
    for (const auto& watched : servers)
        watched->server->checkNodeFound();
    test::drainEvents();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& watched = *servers[i];
        EXPECT_EQ(watched.ready, 0) << cases[i].what;
        // ASSERT, so errors[0] below is never read from an empty vector.
        ASSERT_EQ(watched.errors.size(), 1u) << cases[i].what;
        EXPECT_EQ(watched.errors[0], ServerError::dependencyNotFound("node")) << cases[i].what;
        // The user-facing text is the same for every case, so it is compared without a label.
        EXPECT_EQ(watched.errors[0].message(), "`node` wasn't found in the language server process's environment.");
        EXPECT_EQ(watched.server->noNodeFound(), Status::noNodeFound) << cases[i].what;
    }
    // Stderr is logged line by line with this prefix and its newline kept; only the macOS case's
    // text is checked.
    EXPECT_TRUE(logs.contains("[TypescriptServer stderr] zsh:1: node: No such file or directory\n", kCategory));
}

TEST(TypescriptLSPServer, AServerThatEndsBeforeItIsReadyIsAnErrorNeverReady) {
    // The readiness check is run directly once the server has ended: its
    // timer never fires first, however slow the script is.
    test::ScopedDelayScale never(1000);
    TempDir dir;
    LogCapture logs;
    // The script writes one line and exits with status 3 before any readiness could come.
    Watched watched(typescriptConfig(test::writeScript(dir / "server", "printf 'boom\\n' >&2; exit 3")));
    watched.server->start();
    // The exit alone settles the outcome; the direct check afterwards must add neither a second
    // error nor a readiness.
    ASSERT_TRUE(waitUntil([&] { return watched.decided(); }));
    watched.server->checkNodeFound();
    test::drainEvents();
    EXPECT_EQ(watched.ready, 0);
    ASSERT_EQ(watched.errors.size(), 1u);
    // The exit status appears in the message, and the error is processExited, not
    // dependencyNotFound, because the stderr had no missing-node words.
    EXPECT_EQ(watched.errors[0],
              ServerError::processExited("The language server process exited with status 3 before it was ready."));
    EXPECT_TRUE(logs.contains("[Typescript] Process terminated", kCategory));
    // The end of stderr is logged under the same prefix as its lines.
    EXPECT_TRUE(logs.contains("[TypescriptServer stderr] Reached end of input", kCategory));
}

TEST(TypescriptLSPServer, MissingNodeWordsAfterReadinessReportNothing) {
    // At scale 0.1 readiness arrives well before the words printed at 0.4 s.
    test::ScopedDelayScale fast(0.1);
    TempDir dir;
    Watched watched(typescriptConfig(test::writeScript(
        dir / "server", "sleep 0.4; printf 'node: No such file or directory\\n' >&2; exec sleep 30")));
    watched.server->start();
    // The status flips to noNodeFound, which shows the words were still seen after readiness;
    // still no error follows and readiness stays at 1.
    ASSERT_TRUE(waitUntil([&] { return watched.server->noNodeFound() == Status::noNodeFound; }));
    test::drainEvents();
    EXPECT_EQ(watched.ready, 1);
    EXPECT_TRUE(watched.errors.empty());
}

// A program that goes after the launcher found it is thrown as the missing
// file (as is one missing before, which the launch refuses).
TEST(TypescriptLSPServer, ALaunchFailureIsThrownAndNothingElseHappens) {
    // A tiny scale makes any readiness timer fire well inside the 100 ms spin below.
    test::ScopedDelayScale fast(0.01);
    TempDir dir;
    LogCapture logs;
    // Written first only to get a path, then removed after the config is built, so the failure
    // happens at start().
    const std::string missing = test::writeScript(dir / "typescript-language-server", "");
    Watched watched(typescriptConfig(missing));
    std::filesystem::remove(missing);
    try {
        watched.server->start();
        ADD_FAILURE() << "no error";
    } catch (const ServerStartError& error) {
        EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
        // The thrown error carries the missing path both in its text and as missingFilePath.
        EXPECT_EQ(error.missingFilePath(), missing);
    }
    EXPECT_TRUE(logs.containsPart("[TypescriptServer] Error running server process: ")) << logs.dump();
    // A failed launch leaves no PID behind.
    EXPECT_FALSE(watched.server->pid());
    test::spinFor(std::chrono::milliseconds(100));
    // A thrown launch failure must not also arrive as a callback or a readiness.
    EXPECT_FALSE(watched.decided());
}

// Type and arguments are checked everywhere; the install path and PATH only on Linux.
TEST(TypescriptLSPServer, DefaultConfigUsesTheToolsFolderAndTheSystemNode) {
    const auto config = TypescriptLSPServer::defaultConfig();
    EXPECT_EQ(config.serverType, LanguageServer::typescript);
    EXPECT_EQ(config.launchArguments, std::vector<std::string>{"--stdio"});
#if defined(__linux__)
    EXPECT_EQ(config.executablePath, "/usr/local/bin/typescript-language-server");
    EXPECT_EQ(config.environment, (std::map<std::string, std::string>{{"PATH", "/usr/local/bin:/usr/bin:/bin"}}));
#endif
}

#if defined(__linux__)
TEST(TypescriptLSPServer, DefaultConfigTakesTheServerOnTheAppsPathWhenTheToolsFolderHasNone) {
    // defaultConfig prefers the tools folder, so the PATH search can only be tested where that
    // folder has no server.
    if (std::filesystem::exists("/usr/local/bin/typescript-language-server"))
        GTEST_SKIP() << "the tools folder has a server here";
    TempDir first;
    TempDir second;
    const std::string found = test::writeScript(second / "typescript-language-server", "exit 0");
    // The first PATH folder holds a different program only, so the search must pass over it.
    test::writeScript(first / "other", "exit 0");
    const QByteArray saved = qgetenv("PATH");
    // PATH with an empty entry and the relative entry "relative" before the second folder; the
    // expected result is the second folder's script, so both odd entries must be skipped.
    qputenv("PATH", QByteArray::fromStdString(first.path().string() + "::relative:" + second.path().string()));
    const auto config = TypescriptLSPServer::defaultConfig();
    // Restored right after the call and before any assertion, so later tests see the original
    // PATH.
    qputenv("PATH", saved);
    EXPECT_EQ(config.executablePath, found);
}
#endif

TEST(MissingNodeDetector, FindsTheWordsHoweverTheOutputIsCut) {
    // The three phrasings that must be recognised: plain, and with two kinds of quotes around
    // node.
    const std::string texts[] = {
        "node: No such file or directory",
        "env: 'node': No such file or directory",
        "env: \u2018node\u2019: No such file or directory",
    };
    for (const auto& text : texts) {
        // Another program's words end as these do, before them.
        const std::string output = "cat: x: No such file or directory\n/usr/bin/" + text + "\nmore";
        // In two chunks and in three, cut at every place.
        for (std::size_t cut = 0; cut <= output.size(); ++cut) {
            // A fresh detector for each cut; cut 0 makes the first chunk empty and cut == size
            // makes the last one empty, so empty feeds are covered too.
            MissingNodeDetector detector;
            detector.feed(output.substr(0, cut));
            EXPECT_TRUE(detector.feed(output.substr(cut))) << text << " cut at " << cut;
            // Every three-way split: for an output of n bytes that is (n+1)(n+2)/2 pairs of cuts,
            // each on a new detector.
            for (std::size_t second = cut; second <= output.size(); ++second) {
                MissingNodeDetector inThree;
                inThree.feed(output.substr(0, cut));
                inThree.feed(output.substr(cut, second - cut));
                EXPECT_TRUE(inThree.feed(output.substr(second))) << text << " cut at " << cut << " and " << second;
            }
        }
        // One byte per feed, the finest split; found() is read afterwards instead of the last
        // feed's result.
        MissingNodeDetector byteByByte;
        for (const char c : output)
            byteByByte.feed(std::string_view(&c, 1));
        EXPECT_TRUE(byteByByte.found()) << text;
    }

    // Near misses that must not match: wrong case, cut short, and double quotes.
    const std::string misses[] = {
        "node: no such file or directory",  // the words are case-sensitive
        "node: No such file",               // and whole
        "env: \"node\": No such file or directory",
    };
    // The second feed places 100 filler bytes before the missing ending, so a partial match from
    // the first feed must not be joined to it.
    for (const auto& miss : misses) {
        MissingNodeDetector detector;
        EXPECT_FALSE(detector.feed(miss)) << miss;
        // What went before cannot complete words that a later chunk breaks off.
        EXPECT_FALSE(detector.feed(std::string(100, 'x') + " or directory")) << miss;
    }
}

// Which tsserver.js a server install brings. Paths are relative to a
// temporary folder; the server program and the project folder are given,
// files listed are written (a tsserver.js with its package.json), links made.
struct TsserverLayout {
    // Shown as the test's name, through PrintTo and the name generator below.
    const char* name;
    // Each gets a package.json and an empty lib/tsserver.js.
    std::vector<std::string> typescriptPackages;                   // each "<folder>/node_modules/typescript"
    // The target is relative to the link's own folder, as create_symlink stores it.
    std::vector<std::pair<std::string, std::string>> links;        // link, target
    // Relative to the root; a value starting with "absent" is never written.
    std::string program;
    std::string project;
    // Relative to the root; nullopt expects no result and a non-empty reason.
    std::optional<std::string> expected;                           // the tsserver.js found; none: none is
    // Get a package.json but no lib/tsserver.js.
    std::vector<std::string> packagesWithoutTsserver = {};
};

// Makes gtest print a parameter by its name instead of its bytes.
void PrintTo(const TsserverLayout& layout, std::ostream* out) { *out << layout.name; }

class FindTsserver : public ::testing::TestWithParam<TsserverLayout> {};

TEST_P(FindTsserver, TakesTheTypescriptOfTheServersOwnInstallOnly) {
    const TsserverLayout& layout = GetParam();
    TempDir dir;
    // Canonical, so the found path and the root-based expected path agree even when the temp
    // folder lies behind a link.
    const auto root = std::filesystem::canonical(dir.path());
    for (const auto& package : layout.typescriptPackages) {
        test::writeFile(root / package / "package.json", R"({"name": "typescript", "version": "5.0.0"})");
        test::writeFile(root / package / "lib" / "tsserver.js", "");
    }
    for (const auto& package : layout.packagesWithoutTsserver)
        test::writeFile(root / package / "package.json", R"({"name": "typescript", "version": "5.0.0"})");
    std::filesystem::create_directories(root / layout.project);
    std::filesystem::path program = root / layout.program;
    for (const auto& [link, target] : layout.links) {
        std::filesystem::create_directories((root / link).parent_path());
        std::filesystem::create_symlink(target, root / link);
        // When the program is itself a link, the script goes to the link's target. For bin/tls ->
        // ../tools/node_modules/tls/lib/cli.mjs it is written at
        // root/bin/../tools/node_modules/tls/lib/cli.mjs.
        if (root / link == program)
            program = (root / link).parent_path() / target;  // the script goes where the link leads
    }
    if (!layout.program.starts_with("absent"))
        test::writeScript(program, "exit 0");
    std::string reason;
    // Given the link path rather than its target, so findTsserver must follow the link itself.
    const auto found =
        TypescriptLSPServer::findTsserver((root / layout.program).string(), (root / layout.project).string(), &reason);
    // The reason is printed on a mismatch to show why another tsserver.js was taken.
    if (layout.expected) {
        EXPECT_EQ(found, (root / *layout.expected).string()) << reason;
    } else {
        EXPECT_EQ(found, std::nullopt);
        EXPECT_FALSE(reason.empty());
    }
}

// The cases with nullopt put the typescript package that would be found inside the project, in a
// folder of it, behind a link into it, or in a folder containing the project; each is expected to
// give none. Each instance is named by its layout's name.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FindTsserver,
    ::testing::ValuesIn(std::vector<TsserverLayout>{
        {"TheBinLinkIsFollowedToThePackage",
         {"tools/node_modules/typescript", "project/node_modules/typescript"},
         {{"bin/tls", "../tools/node_modules/tls/lib/cli.mjs"}},
         "bin/tls",
         "project",
         "tools/node_modules/typescript/lib/tsserver.js"},
        {"TheNearestNodeModulesWins",
         {"tools/node_modules/typescript", "tools/node_modules/tls/node_modules/typescript"},
         {},
         "tools/node_modules/tls/lib/cli.mjs",
         "project",
         "tools/node_modules/tls/node_modules/typescript/lib/tsserver.js"},
        {"APackageWithoutTsserverIsPassedOver",
         {"tools/node_modules/typescript"},
         {},
         "tools/node_modules/tls/lib/cli.mjs",
         "project",
         "tools/node_modules/typescript/lib/tsserver.js",
         {"tools/node_modules/tls/node_modules/typescript"}},
        {"NoneAnywhere", {}, {}, "tools/node_modules/tls/lib/cli.mjs", "project", std::nullopt},
        {"AnInstallInsideTheProjectIsTheProjects",
         {"project/node_modules/typescript"},
         {},
         "project/node_modules/tls/lib/cli.mjs",
         "project",
         std::nullopt},
        {"AnInstallBesideTheProjectFindsTheOneAboveIt",
         {"node_modules/typescript"},
         {},
         "node_modules/tls/lib/cli.mjs",
         "project",
         std::nullopt},
        {"ALinkIntoTheProjectIsTheProjects",
         {"project/node_modules/typescript"},
         {{"tools/node_modules/typescript", "../../project/node_modules/typescript"}},
         "tools/node_modules/tls/lib/cli.mjs",
         "project",
         std::nullopt},
        {"AnInstallInAFolderOfTheProjectIsTheProjects",
         {"project/tools/node_modules/typescript"},
         {},
         "project/tools/node_modules/tls/lib/cli.mjs",
         "project",
         std::nullopt},
        {"AWorkspacePackagesInstallIsTheProjects",
         {"project/packages/x/node_modules/typescript"},
         {{"project/packages/x/node_modules/.bin/tls", "../tls/lib/cli.mjs"}},
         "project/packages/x/node_modules/.bin/tls",
         "project",
         std::nullopt},
        {"ALinkIntoAFolderOfTheProjectIsTheProjects",
         {"project/tools/node_modules/typescript"},
         {{"tools/node_modules/typescript", "../../project/tools/node_modules/typescript"}},
         "tools/node_modules/tls/lib/cli.mjs",
         "project",
         std::nullopt},
        {"AMissingProgram", {"tools/node_modules/typescript"}, {}, "absent/tls", "project", std::nullopt},
    }),
    [](const auto& info) { return std::string(info.param.name); });
