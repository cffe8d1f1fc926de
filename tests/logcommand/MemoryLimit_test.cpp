// lorvane-buildlog held to the memory limit of its runs, as a child process.

#include "platform/MemoryLimit.h"
#include "support/LogFiles.h"
#include "support/Program.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

using namespace lorvane;
using namespace lorvane::logcommand::test;
using activitylog::test::SlfWriter;
namespace fs = std::filesystem;

namespace {

[[maybe_unused]] constexpr std::size_t kMiB = std::size_t(1) << 20;

std::string joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments)
        text += argument + " ";
    return text;
}

// A build in the flat layout of command-line builds: count commands right
// below the main section, each naming a target of its own. Its objects take
// far more memory than its text.
std::string flatBuild(int count) {
    SlfWriter out;
    out.integer(10);
    out.classRef("IDEActivityLogSection").integer(0).string("Xcode.IDEActivityLogDomainType.BuildLog");
    out.string("Build Shop").string("Build Shop").doubleValue(700000000).doubleValue(700000100);
    out.list(std::size_t(count));
    SectionData command{.sectionType = 2, .timeStartedRecording = 700000001, .timeStoppedRecording = 700000002};
    for (int n = 0; n < count; ++n) {
        command.commandDetailDesc = "touch (in target 'T" + std::to_string(n) + "' from project 'Shop')";
        activitylog::test::writeSection(out, command);
    }
    out.string("").null().integer(0).integer(0).integer(0).string("").null();
    out.string("").string("BUILD-1").string("Build succeeded").string("");
    return out.take();
}

// A build whose steps nest depth deep, with leaves steps at the bottom: a
// small log whose reports, indented a level a step, are large.
SectionData deepBuild(int depth, int leaves) {
    SectionData bottom{.title = "Group", .signature = "Group"};
    bottom.subSections.assign(std::size_t(leaves), SectionData{.title = "Touch", .signature = "Touch /b/f"});
    for (int level = 0; level < depth; ++level)
        bottom = SectionData{.title = "Group", .signature = "Group", .subSections = {std::move(bottom)}};
    return SectionData{.title = "Build Shop", .subSections = {std::move(bottom)}, .uniqueIdentifier = "BUILD-1"};
}

// A log manifest in Xcode's XML form with count build logs.
std::string largeManifest(int count) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>logs</key><dict>";
    for (int n = 0; n < count; ++n) {
        const std::string id = "L" + std::to_string(n);
        xml += "<key>" + id + "</key><dict><key>fileName</key><string>" + id +
               ".xcactivitylog</string><key>title</key><string>Build Shop</string>"
               "<key>uniqueIdentifier</key><string>" + id + "</string>"
               "<key>schemeIdentifier-schemeName</key><string>Shop</string>"
               "<key>timeStartedRecording</key><real>700000000</real>"
               "<key>timeStoppedRecording</key><real>700000005</real>"
               "<key>className</key><string>IDEActivityLogSection</string></dict>";
    }
    return xml + "</dict></dict></plist>";
}

// A run is held to its memory limit, set with --memory-limit or with
// LORVANE_BUILDLOG_MEMORY_LIMIT (the option wins): whatever the report, a log
// that needs more stops the run in one sentence that names the log, says what
// needed more and how to raise the limit; the run's peak memory stays under
// the limit, and nothing is left where the report would have gone. Raised,
// the limit lets the same run write its report. (In three tests: each run
// takes seconds, many times that under the sanitizers.)

struct LimitedRun {
    std::vector<std::string> arguments;
    std::string stopped;  // what the message says after "lorvane-buildlog: "
    bool byVariable = false;
};

const std::string kLimited = " needs more than the memory limit of 96 MiB; raise the limit with --memory-limit or "
                             "LORVANE_BUILDLOG_MEMORY_LIMIT (such as --memory-limit 192M)\n";

// A build whose steps nest deep: a small log whose reports are large.
std::string writeDeepLog(const lorvane::test::TempDir& dir) {
    const std::string deep = (dir / "deep.xcactivitylog").string();
    writeLogFile(deep, deepBuild(100, 4000));
    return deep;
}

// 55 KB whose 512 entries share four 33 KB strings: 69 MB of entries.
std::string sharedStringsManifest() {
    return (lorvane::test::fixturesDir() / "activitylog" / "shared-strings.bplist").string();
}

// Runs each with a limit of 96 MiB in dir/work, writing to dir/out.
void expectEachStopsUnderTheLimit(const lorvane::test::TempDir& dir, const std::vector<LimitedRun>& runs) {
    fs::create_directories(dir / "work");
    fs::create_directories(dir / "out");
    for (const LimitedRun& c : runs) {
        SCOPED_TRACE(joined(c.arguments));
        std::vector<std::string> arguments = c.arguments;
        std::vector<std::string> environment{"LORVANE_BUILDLOG_MEMORY_LIMIT=96M"};
        if (!c.byVariable) {
            arguments.push_back("--memory-limit=96M");
            environment = {"LORVANE_BUILDLOG_MEMORY_LIMIT=4G"};
        }
        const MeasuredRun run = runProgramMeasured(arguments, (dir / "work").string(), environment);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "lorvane-buildlog: " + c.stopped);
        // Under AddressSanitizer its shadow and quarantine count in the peak
        // as well: there the checks alone hold the run's own memory.
#ifndef LORVANE_ADDRESS_SANITIZER
        EXPECT_LT(run.peakMemory, 96 * kMiB);
#endif
        // Where the reports go: the output folder, and the default one below the working folder.
        EXPECT_TRUE(fs::is_empty(dir / "out"));
        EXPECT_TRUE(fs::is_empty(dir / "work"));
    }
}

}  // namespace

TEST(BuildlogProgram, ARunThatNeedsMoreThanItsMemoryLimitStopsUnderItAndLeavesNothing) {
    lorvane::test::TempDir dir;
    const std::string large = (dir / "large.xcactivitylog").string();
    lorvane::test::writeFile(large, activitylog::test::compressed(flatBuild(150000), activitylog::test::Wrapper::gzip));
    const std::string out = (dir / "out").string();
    const std::string reading = large + " is too large: reading it" + kLimited;
    expectEachStopsUnderTheLimit(
        dir, {
                 {{"parse", "--file", large, "--output", out + "/a.json"}, reading},
                 {{"parse", "--file", large, "--reporter", "flatJson", "--output", out + "/a.json"}, reading, true},
                 {{"parse", "--file", large, "--reporter", "summaryJson", "--output", out + "/a.json"}, reading},
                 {{"parse", "--file", large, "--reporter", "chromeTracer", "--output", out + "/a.json"}, reading, true},
                 {{"parse", "--file", large, "--reporter", "issues", "--output", out + "/a.json"}, reading},
                 {{"parse", "--file", large, "--reporter", "html", "--root-output", out + "/html"}, reading, true},
                 {{"parse", "--file", large, "--reporter", "html"}, reading},
                 {{"dump", "--file", large}, reading, true},
             });
}

TEST(BuildlogProgram, AReportOrManifestThatNeedsMoreThanItsMemoryLimitStopsUnderItAndLeavesNothing) {
    lorvane::test::TempDir dir;
    // A third of the large log above: it reads under the limit, its steps do not fit.
    const std::string steps = (dir / "steps.xcactivitylog").string();
    lorvane::test::writeFile(steps, activitylog::test::compressed(flatBuild(50000), activitylog::test::Wrapper::gzip));
    const std::string deep = writeDeepLog(dir);
    const std::string manifest = (dir / "LogStoreManifest.plist").string();
    lorvane::test::writeFile(manifest, largeManifest(60000));
    const std::string shared = sharedStringsManifest();
    const std::string out = (dir / "out").string();
    const auto report = [&](const std::string& kind) {
        return deep + " is too large: making its " + kind + " report" + kLimited;
    };
    expectEachStopsUnderTheLimit(
        dir, {
                 {{"parse", "--file", steps, "--reporter", "summaryJson", "--output", out + "/a.json"},
                  steps + " is too large: making its build steps" + kLimited},
                 {{"parse", "--file", deep, "--output", out + "/a.json"}, report("json")},
                 {{"parse", "--file", deep, "--reporter", "flatJson"}, report("flatJson"), true},
                 {{"dump", "--file", deep, "--output", out + "/a.json"}, report("json")},
                 {{"manifest", "--manifest", manifest, "--output", out + "/a.json"},
                  "The log manifest " + manifest + " is too large: reading it" + kLimited, true},
                 {{"manifest", "--manifest", shared},
                  "The log manifest " + shared + " is too large: reading it" + kLimited},
             });
}

TEST(BuildlogProgram, ARaisedMemoryLimitLetsTheRunsThatNeedMoreThrough) {
    lorvane::test::TempDir dir;
    const std::string deep = writeDeepLog(dir);
    fs::create_directories(dir / "work");
    const std::string written = (dir / "deep.json").string();
    for (const auto& [arguments, environment] :
         {std::pair(std::vector<std::string>{"--memory-limit", "1G"}, std::vector<std::string>{}),
          std::pair(std::vector<std::string>{}, std::vector<std::string>{"LORVANE_BUILDLOG_MEMORY_LIMIT=1024M"})}) {
        std::vector<std::string> command{"parse", "--file", deep, "--output", written};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const MeasuredRun run = runProgramMeasured(command, (dir / "work").string(), environment);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "File written to " + written + "\n");
        EXPECT_EQ(nlohmann::json::parse(lorvane::test::readFile(written))["title"], "Build Shop");
        fs::remove(written);
    }
    const MeasuredRun entries =
        runProgramMeasured({"manifest", "--manifest", sharedStringsManifest()}, (dir / "work").string());
    EXPECT_EQ(entries.exitCode, 0) << entries.err;
    EXPECT_EQ(nlohmann::json::parse(entries.out).size(), 512u);
}

// A limit that is no size, or too small for any run, is a usage error, from
// the option as from the variable.
TEST(BuildlogProgram, AMemoryLimitThatIsNoSizeIsAUsageError) {
    lorvane::test::TempDir dir;
    const std::string log = writeLogFile(dir / "a.xcactivitylog");
    struct Case {
        std::string value;
        std::string message;  // after the name of the option or variable
    };
    const Case cases[] = {
        {"", " takes a size such as 4G or 8192M, not \"\""},
        {"4X", " takes a size such as 4G or 8192M, not \"4X\""},
        {"G", " takes a size such as 4G or 8192M, not \"G\""},
        {"4.5G", " takes a size such as 4G or 8192M, not \"4.5G\""},
        {"-1G", " takes a size such as 4G or 8192M, not \"-1G\""},
        {"4GBytes", " takes a size such as 4G or 8192M, not \"4GBytes\""},
        {"64Mii", " takes a size such as 4G or 8192M, not \"64Mii\""},
        {"64iB", " takes a size such as 4G or 8192M, not \"64iB\""},
        {"63Mi", " must be at least 64 MiB, not \"63Mi\""},
        {"63M", " must be at least 64 MiB, not \"63M\""},
        {"99999999999999999999", " is larger than this system can count: \"99999999999999999999\""},
        {"99999999T", " is larger than this system can count: \"99999999T\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const MeasuredRun option =
            runProgramMeasured({"parse", "--file", log, "--memory-limit=" + c.value}, dir.path().string());
        EXPECT_EQ(option.exitCode, 2);
        EXPECT_EQ(option.out, "");
        EXPECT_EQ(option.err, "lorvane-buildlog: --memory-limit" + c.message + "\n");
        if (c.value.empty())
            continue;  // an empty variable is no limit
        const MeasuredRun variable = runProgramMeasured({"parse", "--file", log}, dir.path().string(),
                                                        {"LORVANE_BUILDLOG_MEMORY_LIMIT=" + c.value});
        EXPECT_EQ(variable.exitCode, 2);
        EXPECT_EQ(variable.err, "lorvane-buildlog: LORVANE_BUILDLOG_MEMORY_LIMIT" + c.message + "\n");
    }
    // Sizes in every form it takes, as the smallest limit: the run reads.
    for (const std::string size : {"64M", "64m", "64Mi", "64MiB", "64mb", "65536K", "65536Ki", "65536kib", "1G", "1Gi",
                                   "1GiB", "1T", "1ti", "1TiB", "67108864"}) {
        SCOPED_TRACE(size);
        const MeasuredRun run = runProgramMeasured({"parse", "--file", log, "--memory-limit", size}, dir.path().string(),
                                                   {"LORVANE_BUILDLOG_MEMORY_LIMIT="});
        EXPECT_EQ(run.exitCode, 0) << run.err;
    }
    const MeasuredRun help = runProgramMeasured({"--help"}, dir.path().string());
    EXPECT_NE(help.out.find("--memory-limit SIZE"), std::string::npos);
    EXPECT_NE(help.out.find("LORVANE_BUILDLOG_MEMORY_LIMIT=SIZE"), std::string::npos);
}

// A run that the system's memory cannot hold, under a larger limit, says in
// one sentence what ran out and in what work, and leaves nothing.
TEST(BuildlogProgram, RunningOutOfTheSystemsMemoryIsSaidInOneSentence) {
#ifdef LORVANE_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer maps its shadow as the program starts: under an address-space limit the "
                    "program cannot start, and nothing else makes the system's memory run out";
#endif
    lorvane::test::TempDir dir;
    const std::string large = (dir / "large.xcactivitylog").string();
    const std::string deep = (dir / "deep.xcactivitylog").string();
    lorvane::test::writeFile(large, activitylog::test::compressed(flatBuild(600000), activitylog::test::Wrapper::gzip));
    writeLogFile(deep, deepBuild(100, 40000));
    fs::create_directories(dir / "out");
    const std::string output = (dir / "out/report.json").string();
    // The address space that the program may map, far less than 4 GiB: for
    // the parse's report, room for the log, its steps and the threads that
    // make them (each thread's heap reserves 64 MiB of it). The dump runs
    // out while it builds its document, whose values then need memory to be
    // freed.
    const struct {
        std::string command;
        std::string log;
        rlim_t space;
        std::string doing;
    } cases[] = {
        {"parse", large, rlim_t(256) << 20, "reading " + large},
        {"parse", deep, rlim_t(1) << 30, "making the json report of " + deep},
        {"dump", deep, rlim_t(256) << 20, "making the json report of " + deep},
    };
    for (const auto& [command, log, space, doing] : cases) {
        SCOPED_TRACE(command + " " + log);
        const rlim_t most = space;
        const auto scarce = [most] {
            const rlimit limit{most, RLIM_INFINITY};
            ::setrlimit(RLIMIT_AS, &limit);
        };
        const ProgramRun run = runProgram({command, "--file", log, "--output", output, "--memory-limit", "4G"}, scarce);
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "lorvane-buildlog: The system ran out of memory while " + doing + "\n");
        EXPECT_TRUE(fs::is_empty(dir / "out"));
    }
}
