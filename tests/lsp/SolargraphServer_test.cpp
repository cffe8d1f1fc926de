/*
 * Tests two things: the scanner that picks Solargraph's "is listening" announcement out of process
 * output, and the launcher that finds and runs solargraph. Each scanner test feeds text in chunks
 * to one ListeningAnnouncementScanner and compares the port and pid it returns. Launcher tests
 * write a shell script named solargraph into a temporary folder and put that folder first on the
 * configured PATH. Watched records the launcher's listening and error callbacks. After start, a
 * test waits for a callback, then drains or spins the event loop so that any late, duplicate
 * callback would show in the counts.
 */
#include "lsp/SolargraphServer.h"

#include "lsp/support/StandIn.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QDir>

#include <chrono>
#include <filesystem>
#include <vector>

using namespace lorvane;
using lorvane::test::LogCapture;
using lorvane::test::TempDir;
using lorvane::test::waitUntil;

namespace {

// Log category of the launcher's own messages, used to wait for the process-termination line.
constexpr auto kCategory = "com.orrelin.lorvane.lspServer.SolargraphServer";

using Found = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;  // port, pid

// All chunks go to the same scanner in order, so text buffered from one feed carries into the
// next. The result keeps every announcement's port and pid in the order returned. Empty means
// nothing was complete.
std::vector<Found> feedAll(ListeningAnnouncementScanner& scanner, const std::vector<std::string>& chunks) {
    std::vector<Found> found;
    for (const auto& chunk : chunks) {
        for (const auto& announcement : scanner.feed(chunk))
            found.emplace_back(announcement.port, announcement.pid);
    }
    return found;
}

// A launcher with its callbacks recorded.
struct Watched {
    // Installed callbacks refer to this object through this, so Watched must outlive the server's
    // events.
    std::unique_ptr<SolargraphServer> server;
    // Counts listening callbacks so that tests can require exactly one.
    int ready = 0;
    // Port read from the launcher at the moment each listening callback ran.
    std::vector<std::optional<std::int64_t>> readyPorts;
    std::vector<ServerError> errors;

    explicit Watched(const LanguageServerConfig& config) : server(std::make_unique<SolargraphServer>(config, "/")) {
        // The callback must receive this same server, and its port must already be set when it
        // fires.
        server->doUponListeningThunk = [this](LSPServerSocket& launcher) {
            EXPECT_EQ(&launcher, server.get());
            ++ready;
            readyPorts.push_back(launcher.port());
        };
        // Keeps every error in order, so one failure reported twice shows as a size of 2.
        server->doUponErrorThunk = [this](const ServerError& error) { errors.push_back(error); };
    }
};

// A Ruby project configuration whose PATH starts with folder, where the
// stand-in named solargraph lives. The configured program path is never used.
LanguageServerConfig rubyConfig(const std::filesystem::path& folder) {
    // The PATH keeps /usr/bin and /bin after the folder so the scripts' echo, sleep and printf
    // still resolve. The tests expect programPath to be the script found on this PATH.
    return test::serverConfig(LanguageServer::solargraph, "/bin/false", {"socket"},
                              std::map<std::string, std::string>{{"PATH", folder.string() + ":/usr/bin:/bin"}});
}

}  // namespace

// Every split point pair with 0 <= cut <= second <= size gives three chunks, some possibly empty.
// Each split, including one inside "PORT=7658" or inside the PID, must still yield exactly one
// {7658, 4242}.
TEST(ListeningAnnouncementScanner, FindsTheAnnouncementWhereverTheOutputIsCut) {
    const std::string output = "log line\nSolargraph is listening PORT=7658 PID=4242\nafter";
    for (std::size_t cut = 0; cut <= output.size(); ++cut) {
        for (std::size_t second = cut; second <= output.size(); ++second) {
            ListeningAnnouncementScanner scanner;
            EXPECT_EQ(feedAll(scanner, {output.substr(0, cut), output.substr(cut, second - cut), output.substr(second)}),
                      (std::vector<Found>{{7658, 4242}}))
                << "cut at " << cut << " and " << second;
        }
    }
}

TEST(ListeningAnnouncementScanner, ReadsEachAnnouncementOnce) {
    // One long run with no newline, so the scanner has to cope with a large amount of text that
    // holds no announcement.
    const std::string noise(100000, 'n');
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        std::vector<Found> expected;
    };
    // As these cases show, a PID counts only once a non-digit follows it. A port of 0, a port
    // above 65535, a port with non-ASCII digits or an overflowing port is still reported, but as
    // nullopt. An overflowing PID is nullopt too. Only the last case shows that 5000 digits in one
    // chunk are still read, while 3000 + 3000 digits split over two chunks are dropped.
    const Case cases[] = {
        {"other lines before and after", {"a\nb Solargraph is listening PORT=1 PID=2 c\nd\n"}, {{1, 2}}},
        {"no announcement", {"Solargraph is starting\n", "PORT=80 PID=1\n"}, {}},
        {"case matters", {"solargraph is listening PORT=80 PID=1\n"}, {}},
        {"two in one chunk, in order",
         {"Solargraph is listening PORT=80 PID=1\nSolargraph is listening PORT=81 PID=2\n"},
         {{80, 1}, {81, 2}}},
        {"the same announcement is not found again in later output",
         {"Solargraph is listening PORT=80 PID=1\n", "more\n", "and more\n"},
         {{80, 1}}},
        {"the process identifier waits for its last digit", {"Solargraph is listening PORT=80 PID=12", "34\n"},
         {{80, 1234}}},
        {"at the end of the output nothing follows yet", {"Solargraph is listening PORT=80 PID=12"}, {}},
        {"after much other output", {noise, noise + "\nSolargraph is listening PORT=443 PID=7\n"}, {{443, 7}}},
        {"the highest port", {"Solargraph is listening PORT=65535 PID=7\n"}, {{65535, 7}}},
        {"port 0 is no port", {"Solargraph is listening PORT=0 PID=7\n"}, {{std::nullopt, 7}}},
        {"a port above 65535", {"Solargraph is listening PORT=65536 PID=7\n"}, {{std::nullopt, 7}}},
        {"a port beyond any integer", {"Solargraph is listening PORT=999999999999999999999999 PID=7\n"},
         {{std::nullopt, 7}}},
        {"a process identifier beyond any integer", {"Solargraph is listening PORT=80 PID=999999999999999999999\n"},
         {{80, std::nullopt}}},
        {"digits that are not ASCII", {"Solargraph is listening PORT=\u0668\u0660 PID=7\n"}, {{std::nullopt, 7}}},
        {"something follows the process identifier at the end of the chunk",
         {"Solargraph is listening PORT=80 PID=1 "}, {{80, 1}}},
        {"a start that leads nowhere, then an announcement",
         {"Solargraph is listening PORT=80 PORT=1\nSolargraph is listening PORT=81 PID=2\n"}, {{81, 2}}},
        {"an announcement of many digits in one chunk",
         {"Solargraph is listening PORT=" + std::string(5000, '1') + " PID=7\n"}, {{std::nullopt, 7}}},
        {"an announcement that grows too long to keep, then another",
         {"Solargraph is listening PORT=" + std::string(3000, '1'), std::string(3000, '1'),
          " PID=1\nSolargraph is listening PORT=82 PID=3\n"},
         {{82, 3}}},
        {"announcements after much output without one in the chunks",
         {noise, "Solargraph is listening PORT=83 PID=4\n" + noise, noise + "Solargraph is listening PORT=84 PID=5\n"},
         {{83, 4}, {84, 5}}},
    };
    for (const auto& c : cases) {
        ListeningAnnouncementScanner scanner;
        EXPECT_EQ(feedAll(scanner, c.chunks), c.expected) << c.what;
    }

    // portText keeps the digits as written, leading zero included, rather than a normalized
    // number.
    ListeningAnnouncementScanner scanner;
    const auto announcements = scanner.feed("Solargraph is listening PORT=070000 PID=1\n");
    ASSERT_EQ(announcements.size(), 1u);
    EXPECT_EQ(announcements[0].portText, "070000");
}

TEST(SolargraphServer, StartsTheProgramOnTheConfiguredPathAndReportsItsSplitAnnouncement) {
    TempDir dir;
    LogCapture logs;
    // The announcement is split in time by the sleep, and its second half goes to standard error.
    // Reading it whole shows that both streams are merged and that partial text is joined across
    // reads. The read fails without standard input, and exec sleep keeps the process alive after
    // announcing.
    const auto program = test::writeScript(dir / "bin" / "solargraph",
                                           "echo \"booting $1\"\n"
                                           "read line || echo 'no input'\n"
                                           "printf 'Solargraph is listening PO'\n"
                                           "sleep 0.2\n"
                                           "printf 'RT=7658 PID=4242\\n' >&2\n"  // error output shares the channel
                                           "exec sleep 30");
    Watched watched(rubyConfig(dir / "bin"));
    EXPECT_EQ(watched.server->programPath(), program);
    watched.server->start();
    // The pid comes only from the announcement, so it is empty right after start.
    EXPECT_FALSE(watched.server->pid()) << "unknown until announced";

    ASSERT_TRUE(waitUntil([&] { return watched.ready > 0; })) << logs.dump();
    EXPECT_EQ(watched.server->port(), 7658);
    EXPECT_EQ(watched.server->pid(), 4242);
    EXPECT_EQ(watched.readyPorts, (std::vector<std::optional<std::int64_t>>{7658}));
    // Each output line is logged with the "[SolargraphServer] " prefix. "socket" here is the
    // configured launch argument passed as $1.
    EXPECT_TRUE(logs.containsPart("[SolargraphServer] booting socket\n")) << logs.dump();
    EXPECT_TRUE(logs.containsPart("no input")) << "the server has no standard input";

    // Waiting past the announcement confirms it is neither reported twice nor followed by an
    // error.
    test::spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(watched.ready, 1);
    EXPECT_TRUE(watched.errors.empty());
}

TEST(SolargraphServer, AnAnnouncedPortOutsideTheRangeIsAServerError) {
    TempDir dir;
    LogCapture logs;
    test::writeScript(dir / "bin" / "solargraph",
                      "echo 'Solargraph is listening PORT=70000 PID=1'\n"
                      "sleep 0.2\n"
                      "echo 'Solargraph is listening PORT=7000 PID=1'");
    Watched watched(rubyConfig(dir / "bin"));
    watched.server->start();
    ASSERT_TRUE(waitUntil([&] { return watched.ready > 0; }));
    ASSERT_EQ(watched.errors.size(), 1u);
    // An out-of-range first announcement is an error but does not stop the launcher. The later
    // valid port 7000 still triggers the listening callback.
    EXPECT_EQ(watched.errors[0],
              ServerError::connectionFailed("Solargraph announced the port 70000, which is not a valid TCP port."));
    EXPECT_EQ(watched.readyPorts, (std::vector<std::optional<std::int64_t>>{7000}));

    // The end that follows is no further error: the port was announced.
    ASSERT_TRUE(waitUntil([&] { return logs.contains("[SolargraphServer] Process terminated", kCategory); }));
    // Processes queued events, so an error raised by the termination would already be counted.
    test::drainEvents();
    EXPECT_EQ(watched.errors.size(), 1u);
}

TEST(SolargraphServer, AServerThatEndsBeforeItAnnouncesAPortIsAServerError) {
    TempDir dir;
    test::writeScript(dir / "bin" / "solargraph", "echo 'cannot find gems'; exit 2");
    Watched watched(rubyConfig(dir / "bin"));
    watched.server->start();
    ASSERT_TRUE(waitUntil([&] { return !watched.errors.empty(); }));
    test::drainEvents();
    EXPECT_EQ(watched.ready, 0);
    ASSERT_EQ(watched.errors.size(), 1u);
    // The exit status, 2 here, appears in the message. The listening callback never runs.
    EXPECT_EQ(watched.errors[0], ServerError::processExited("The language server process exited with status 2 "
                                                            "before it announced its port."));
}

// (The program goes after the launcher found it: one missing before is
// refused as its launch is found.)
TEST(SolargraphServer, ALaunchFailureIsLoggedAndAServerError) {
    TempDir dir;
    LogCapture logs;
    // An empty script is enough, because only its path matters here.
    const std::string program = test::writeScript(dir / "bin" / "solargraph", "");
    Watched watched(rubyConfig(dir / "bin"));
    EXPECT_EQ(watched.server->programPath(), program);
    // Removed after the constructor resolved programPath, so the failure happens at launch rather
    // than during lookup.
    std::filesystem::remove(program);
    EXPECT_NO_THROW(watched.server->start());
    // The launch failure arrives asynchronously, so the test gives the event loop time before it
    // checks.
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(logs.containsPart("[SolargraphServer] Error running server process: ")) << logs.dump();
    EXPECT_EQ(watched.ready, 0);
    ASSERT_EQ(watched.errors.size(), 1u);
    EXPECT_EQ(watched.errors[0].kind(), ServerError::Case::startFailed);
    // The message names the program path, followed by the system's reason.
    EXPECT_TRUE(watched.errors[0].message().starts_with("The language server could not be started: " + program + ": "))
        << watched.errors[0].message();
}

TEST(SolargraphServer, FindsItsProgramOnTheConfiguredPath) {
    TempDir dir;
    const auto first = test::writeScript(dir / "first" / "solargraph", "");
    const auto second = test::writeScript(dir / "second" / "solargraph", "");
    test::writeFile(dir / "not-executable" / "solargraph", "");
    // Returned when no PATH entry holds a runnable solargraph.
    const std::string fallback(SolargraphServer::fallbackExecutablePath);
    const auto folder = [&](const char* name) { return (dir / name).string(); };

    // The process PATH points at "second" and is used only when the configuration has no
    // environment at all.
    test::ScopedEnvironmentVariable processPath("PATH", folder("second"));
    // What execvp searches when the environment has no PATH.
    std::string systemDefault = fallback;
    // A later candidate overwrites an earlier one, so /bin/solargraph wins when both exist.
    for (const char* candidate : {"/usr/bin/solargraph", "/bin/solargraph"}) {
        if (std::filesystem::exists(candidate))
            systemDefault = candidate;
    }
    const std::string project = dir.path().string();
    struct Case {
        const char* what;
        std::optional<std::map<std::string, std::string>> environment;
        std::string expected;
        std::string directory = "";
        bool throughFolder = false;
    };
    // With a project folder, the empty entries in "::first" resolve to the project folder itself,
    // which holds no solargraph. The relative entry "first" then resolves under it. In the
    // no-folder case, those entries are passed over and "second" wins.
    const Case cases[] = {
        {"the configured PATH, in order",
         std::map<std::string, std::string>{{"PATH", folder("first") + ":" + folder("second")}}, first},
        {"files that cannot be run are passed over",
         std::map<std::string, std::string>{{"PATH", folder("not-executable") + ":" + folder("second")}}, second},
        {"relative and empty entries are taken from the project folder",
         std::map<std::string, std::string>{{"PATH", "::first:" + folder("second")}}, first, project, true},
        {"an empty entry is the project folder",
         std::map<std::string, std::string>{{"PATH", ":" + folder("second")}}, second, folder("second"), true},
        {"without a project folder they are skipped",
         std::map<std::string, std::string>{{"PATH", "::first:" + folder("second")}}, second},
        {"no environment: the application's PATH", std::nullopt, second},
        {"an environment without PATH: the system's default path", std::map<std::string, std::string>{},
         systemDefault},
        {"nowhere on the configured PATH", std::map<std::string, std::string>{{"PATH", folder("none")}}, fallback},
    };
    for (const auto& c : cases) {
        LanguageServerConfig config;
        config.environment = c.environment;
        // Most cases expect something other than first, which shows this field does not affect the
        // search.
        config.executablePath = first;  // never used
        // Starts at the opposite of the expected value, so the check below only passes if
        // findExecutablePath writes the flag.
        bool throughFolder = !c.throughFolder;
        EXPECT_EQ(SolargraphServer::findExecutablePath(config, c.directory, &throughFolder), c.expected) << c.what;
        EXPECT_EQ(throughFolder, c.throughFolder) << c.what;
    }
}

TEST(SolargraphServer, DefaultConfigChoosesTheRubyFoldersByHomebrew) {
    // The first argument picks the /opt/homebrew prefixes over /usr/local. The cache folder is
    // placed under the given home as .cache/solargraph.
    const auto withHomebrew = SolargraphServer::defaultConfig(true, "/home/ada");
    EXPECT_EQ(withHomebrew.serverType, LanguageServer::solargraph);
    EXPECT_EQ(withHomebrew.launchArguments, std::vector<std::string>{"socket"});
    EXPECT_EQ(withHomebrew.environment,
              (std::map<std::string, std::string>{
                  {"PATH", "/opt/homebrew/lib/ruby/gems/3.1.0/bin:/opt/homebrew/opt/ruby/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
                  {"SOLARGRAPH_CACHE", "/home/ada/.cache/solargraph"},
              }));

    const auto without = SolargraphServer::defaultConfig(false, "/home/ada");
    ASSERT_TRUE(without.environment);
    EXPECT_EQ(without.environment->at("PATH"),
              "/usr/local/lib/ruby/gems/3.1.0/bin:/usr/local/opt/ruby/bin:/usr/bin:/bin:/usr/sbin:/sbin");
    EXPECT_FALSE(without.executablePath.empty());

    // Without arguments, the home folder comes from QDir::homePath.
    const auto here = SolargraphServer::defaultConfig();
    ASSERT_TRUE(here.environment);
    EXPECT_EQ(here.environment->at("SOLARGRAPH_CACHE"), QDir::homePath().toStdString() + "/.cache/solargraph");
}
