// lorvane-buildlog run as a child process: exit codes, streams and files.

#include "logcommand/Version.h"
#include "platform/MemoryLimit.h"
#include "support/LogFiles.h"
#include "support/Program.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace lorvane;
using namespace lorvane::logcommand::test;
namespace fs = std::filesystem;

namespace {

std::string joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments)
        text += argument + " ";
    return text;
}

TEST(BuildlogProgram, UsageErrorsExitTwoWithOneLineOnStandardError) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;  // part of the line
    };
    const Case cases[] = {
        {{}, "missing subcommand"},
        {{"build"}, "unknown subcommand \"build\""},
        {{"dump", "parse"}, "unexpected argument \"parse\""},
        {{"parse", "--bogus"}, "unknown option \"--bogus\""},
        {{"parse", "--reporter", "xml"},
         "unknown reporter \"xml\"; use one of json, flatJson, summaryJson, chromeTracer, html, issues"},
        {{"parse", "--reporter", "FlatJson"}, "unknown reporter \"FlatJson\""},
        {{"parse", "--reporter"}, "option --reporter needs a value"},
        {{"parse", "--project", "--redacted"}, "option --project needs a value"},
        {{"parse", "--redacted=yes"}, "option --redacted takes no value"},
        {{"parse", "--file", "a", "--manifest", "b"}, "--file and --manifest can't be used together"},
        {{"parse", "--filePath=a", "--manifest=b"}, "--file and --manifest can't be used together"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        const ProgramRun run = runProgram(c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("lorvane-buildlog: ")) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

TEST(BuildlogProgram, HelpAndVersionGoToStandardOutput) {
    const ProgramRun help = runProgram({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: lorvane-buildlog {dump|manifest|parse} [options]\n")) << help.out;
    for (const char* option : {"--derived-data, --derivedData, --derived_data", "--file, --filePath", "--trunc-large-issues"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_EQ(help.err, "");

    const ProgramRun version = runProgram({"parse", "--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string(logcommand::Version::current) + "\n");
}

TEST(BuildlogProgram, ParsesTheNamedLogUnderEveryNameOfTheOption) {
    lorvane::test::TempDir dir;
    const std::string log = writeLogFile(dir / "a.xcactivitylog");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"parse", "--file", log, "--machine-name", "ci-mac"},
          {"parse", "--filePath=" + log, "--machine-name=ci-mac", "--derivedData", "/nonexistent"},
          {"--derived_data", "/nonexistent", "parse", "--machine-name", "ci-mac", "--file", log}}) {
        SCOPED_TRACE(joined(arguments));
        const ProgramRun run = runProgram(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const nlohmann::json report = nlohmann::json::parse(run.out);
        EXPECT_EQ(report["machineName"], "ci-mac");
        EXPECT_EQ(report["title"], "Build Shop");
    }
}

TEST(BuildlogProgram, WritesANewOutputFileAndRefusesAnExistingOne) {
    lorvane::test::TempDir dir;
    const std::string log = writeLogFile(dir / "a.xcactivitylog");
    const std::string output = (dir / "issues.json").string();

    const ProgramRun written = runProgram({"parse", "--file", log, "--reporter", "issues", "--output", output});
    EXPECT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(written.out, "File written to " + output + "\n");
    EXPECT_EQ(nlohmann::json::parse(lorvane::test::readFile(output))["warnings"].size(), 1u);

    lorvane::test::writeFile(output, "keep");
    const ProgramRun refused = runProgram({"parse", "--file", log, "--output", output});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "lorvane-buildlog: Can't create the report: a file already exists at " + output + ".\n");
    EXPECT_EQ(lorvane::test::readFile(output), "keep");
}

// Each place is refused with the tool's text, in one sentence, before
// anything is read: the log named does not exist, so a refusal after the
// reading would fail with the reader's text instead. Nothing in the folder
// changes.
TEST(BuildlogProgram, AnOutputWithNowhereToGoIsRefusedBeforeTheLogIsRead) {
    lorvane::test::TempDir dir;
    const std::string file = (dir / "taken.json").string();
    lorvane::test::writeFile(file, "keep");
    const std::string folder = (dir / "folder").string();
    lorvane::test::writeFile(dir / "folder/mine.txt", "mine");
    const std::string missingParent = (dir / "none").string();
    const std::string log = (dir / "missing.xcactivitylog").string();
    const std::string manifest = (dir / "missing.plist").string();
    const std::string longName = (dir / std::string(256, 'n')).string();
    std::string longPath = dir.path().string();
    while (longPath.size() < 4100)
        longPath += "/" + std::string(250, 'p');
    const std::string tooLongName = " can't be created: a name in it is 256 bytes long, and the file system takes at most 255.";
    const auto tooLongPath = [](const std::string& path, std::size_t bytes) {
        return path + " can't be created: the report needs a path of " + std::to_string(bytes) +
               " bytes, and the system takes at most 4095.";
    };
    const std::string cantCreate = " can't be created: ";
    // An earlier report whose js folder is a link to a folder of the user's.
    const std::string earlier = (dir / "earlier").string();
    ASSERT_EQ(runProgram({"parse", "--file", writeLogFile(dir / "a.xcactivitylog"), "--reporter", "html",
                          "--root-output", earlier})
                  .exitCode,
              0);
    lorvane::test::writeFile(dir / "victim/app.js", "mine");
    fs::remove_all(earlier + "/js");
    fs::create_directory_symlink(dir / "victim", earlier + "/js");

    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{"parse", "--file", log, "--output", file}, "a file already exists at " + file + "."},
        {{"parse", "--file", log, "--reporter", "issues", "--output", folder}, "a folder already exists at " + folder + "."},
        {{"parse", "--file", log, "--output", missingParent + "/r.json"},
         missingParent + "/r.json" + cantCreate + "the folder " + missingParent + " doesn't exist."},
        {{"parse", "--file", log, "--output", file + "/r.json"}, file + "/r.json" + cantCreate + file + " is not a folder."},
        {{"parse", "--file", log, "--output", file + "/a/r.json"},
         file + "/a/r.json" + cantCreate + "the folder " + file + "/a doesn't exist."},
        {{"dump", "--file", log, "--output", file}, "a file already exists at " + file + "."},
        {{"manifest", "--manifest", manifest, "--output", folder}, "a folder already exists at " + folder + "."},
        {{"parse", "--file", log, "--reporter", "html", "--output", file}, "a file already exists at " + file + "."},
        {{"parse", "--file", log, "--reporter", "html", "--output", file + "/reports"},
         file + "/reports" + cantCreate + file + " is not a folder."},
        {{"parse", "--file", log, "--reporter", "html", "--root-output", folder},
         folder + " is a folder that holds other files than an earlier report."},
        {{"parse", "--file", log, "--reporter", "html", "--root-output", file}, "a file already exists at " + file + "."},
        {{"parse", "--file", log, "--reporter", "html", "--root-output", file + "/a/report"},
         file + "/a/report" + cantCreate + file + " is not a folder."},
        // Names and paths longer than the system takes, which only the
        // report's last move would find.
        {{"parse", "--file", log, "--output", longName}, longName + tooLongName},
        {{"manifest", "--manifest", manifest, "--output", longName + "/r.json"}, longName + "/r.json" + tooLongName},
        {{"parse", "--file", log, "--reporter", "html", "--root-output", longName + "/r"}, longName + "/r" + tooLongName},
        {{"parse", "--file", log, "--reporter", "html", "--output", longName}, longName + tooLongName},
        {{"parse", "--file", log, "--output", longPath}, tooLongPath(longPath, longPath.size())},
        // The longest file name of a page, in the hidden folder where the
        // pages are written (30 bytes with its slash), below a folder that
        // still fits; below a time-stamped folder (15 bytes) too.
        {{"parse", "--file", log, "--reporter", "html", "--root-output", longPath.substr(0, 3900)},
         tooLongPath(longPath.substr(0, 3900), 3900 + 30 + 259)},
        {{"parse", "--file", log, "--reporter", "html", "--output", longPath.substr(0, 3900)},
         tooLongPath(longPath.substr(0, 3900), 3900 + 15 + 30 + 259)},
        {{"parse", "--file", log, "--reporter", "html", "--root-output", earlier},
         earlier + " holds an earlier report with a symbolic link at " + earlier + "/js."},
    };
    const auto before = lorvane::test::folderDigest(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.arguments).substr(0, 300));
        const ProgramRun run = runProgram(c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "lorvane-buildlog: Can't create the report: " + c.message + "\n");
        EXPECT_EQ(lorvane::test::folderDigest(dir.path()), before);
    }
}

// The default report folder is checked where it is written: below the
// current folder, even one that was removed, where nothing can be made.
TEST(BuildlogProgram, TheDefaultReportFolderIsCheckedWhereItIsWritten) {
    lorvane::test::TempDir dir;
    const std::string gone = (dir / "gone").string();
    fs::create_directory(gone);
    const ProgramRun run = runProgram({"parse", "--file", (dir / "missing.xcactivitylog").string(), "--reporter", "html"},
                                      [gone] { ::rmdir(gone.c_str()); }, gone);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "lorvane-buildlog: Can't create the report: build/brennick/reports can't be created in the "
                       "current folder: no such file or directory.\n");
    EXPECT_FALSE(fs::exists("/build/brennick")) << "written elsewhere";
}

// A folder below base whose path is length bytes long, made.
std::string folderOfLength(const fs::path& base, std::size_t length) {
    std::string path = base.string();
    while (path.size() < length) {
        const std::size_t left = length - path.size() - 1;
        path += "/" + std::string(left > 250 ? 200 : left, 'd');
    }
    fs::create_directories(path);
    return path;
}

// A report whose longest path is 4,095 bytes, the most the system takes, is
// written; one of 4,096 is refused. The longest path is the report file's
// (or its temporary sibling's), or below an HTML report's folder: the hidden
// folder where the pages are written (30 bytes with its slash) and a page's
// data file with the longest name ("/js/" and 255 bytes), below a
// time-stamped folder (15 bytes) when --output names its base.
TEST(BuildlogProgram, APathOfTheMostBytesTheSystemTakesIsWrittenAndOneMoreIsRefused) {
    lorvane::test::TempDir dir;
    const std::string log = writeLogFile(dir / "a.xcactivitylog");
    const std::size_t belowFolder = 30 + 4 + 255;
    const struct {
        std::string reporter;
        std::string option;
        std::size_t beyond;  // what the longest path has beyond the one named
    } places[] = {
        {"json", "--output", 0},
        {"html", "--root-output", belowFolder},
        {"html", "--output", 15 + belowFolder},
    };
    int count = 0;
    for (const auto& place : places) {
        for (const std::size_t longest : {std::size_t(4095), std::size_t(4096)}) {
            SCOPED_TRACE(place.reporter + " " + place.option + " " + std::to_string(longest));
            // A new file or folder of 100 bytes, in a folder that exists.
            const std::size_t named = longest - place.beyond;
            const std::string path =
                folderOfLength(dir / std::to_string(++count), named - 101) + "/" + std::string(100, 'r');
            ASSERT_EQ(path.size(), named);
            const ProgramRun run = runProgram({"parse", "--file", log, "--reporter", place.reporter, place.option, path});
            if (longest == 4096) {
                EXPECT_EQ(run.exitCode, 1);
                EXPECT_EQ(run.err, "lorvane-buildlog: Can't create the report: " + path +
                                       " can't be created: the report needs a path of 4096 bytes, and the system "
                                       "takes at most 4095.\n");
                EXPECT_TRUE(fs::is_empty(fs::path(path).parent_path())) << "nothing made";
                continue;
            }
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_TRUE(run.out.starts_with(place.reporter == "json" ? "File written to " + path + "\n"
                                                                     : "Report written to " + path + "/"))
                << run.out;
        }
    }
}

// Run in the child before the program: as root, the program runs as nobody;
// any other user runs it as itself.
void asAnotherUser() {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
        ::_exit(126);
}

// A report written over an earlier one of another user's, in folders where
// both may write (the earlier written with sudo, the new one by the user; run
// as root, the new one is written as nobody): the earlier files are set aside
// by renaming them, which needs no hard link to another user's file (a link
// that the system's protection of hard links refuses), so the new report
// replaces the earlier one, in --root-output and in the stamped folder of the
// same second. Where the user may not rename another's files, the report is
// refused.
TEST(BuildlogProgram, AnotherUsersEarlierReportIsReplacedInFoldersBothMayWriteIn) {
    lorvane::test::TempDir dir;
    fs::permissions(dir.path(), fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    const std::string log = writeLogFile(dir / "a.xcactivitylog");
    // A copy that the other user can reach wherever the build is (a clone in
    // a folder of root's own, say).
    const fs::path program = dir / "lorvane-buildlog";
    fs::copy_file(LORVANE_BUILDLOG_PROGRAM, program);
    for (const std::string option : {"--root-output", "--output"}) {
        SCOPED_TRACE(option);
        const fs::path named = dir / option.substr(2);
        const ProgramRun earlier = runProgram({"parse", "--file", log, "--reporter", "html", option, named.string()});
        ASSERT_EQ(earlier.exitCode, 0) << earlier.err;
        fs::permissions(named, fs::perms::all);
        for (const auto& entry : fs::recursive_directory_iterator(named))
            if (entry.is_directory())
                fs::permissions(entry.path(), fs::perms::all);
        const fs::path folder = option == "--output" ? fs::directory_iterator(named)->path() : named;
        lorvane::test::writeFile(folder / "js/targets.js", "the earlier report's");

        const ProgramRun run =
            runProgram({"parse", "--file", log, "--reporter", "html", option, named.string()}, asAnotherUser, {}, program);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "Report written to " + folder.string() + "/index.html\n");
        EXPECT_NE(lorvane::test::readFile(folder / "js/targets.js"), "the earlier report's");
    }

    // Where the other user may not rename them (a folder with the sticky bit,
    // as /tmp has), the earlier files are kept, and the report refused in one
    // sentence.
    if (::geteuid() != 0)
        return;
    const fs::path sticky = dir / "sticky";
    ASSERT_EQ(runProgram({"parse", "--file", log, "--reporter", "html", "--root-output", sticky.string()}).exitCode, 0);
    for (const fs::path& folder : {sticky, sticky / "js", sticky / "css", sticky / "js/vendor", sticky / "css/vendor"})
        fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
    const auto before = lorvane::test::folderDigest(dir.path());
    const ProgramRun run =
        runProgram({"parse", "--file", log, "--reporter", "html", "--root-output", sticky.string()}, asAnotherUser, {},
                   program);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "lorvane-buildlog: Can't create the report: " + (sticky / "js/targets.js").string() +
                           " of the earlier report can't be replaced: operation not permitted.\n");
    EXPECT_EQ(lorvane::test::folderDigest(dir.path()), before);
}

// Another user's earlier report of the same second in a folder that the user
// may not write in (root's stamped folder, in a base open to all; for a user
// other than root, a stamped folder without write permission) can't take the
// report: it is refused in one sentence that names the stamped folder, never
// the hidden one, and nothing changes. The refusal comes before the log is
// read when the log's first bytes give the build's start (here the log is
// cut short after them, which reading it whole would refuse), and when the
// report is written when they don't (a title longer than they hold).
TEST(BuildlogProgram, AnotherUsersStampedFolderThatTheUserMayNotWriteInIsRefusedNamingIt) {
    lorvane::test::TempDir dir;
    fs::permissions(dir.path(), fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    const bool root = ::geteuid() == 0;
    const fs::path program = dir / "lorvane-buildlog";
    fs::copy_file(LORVANE_BUILDLOG_PROGRAM, program);
    const fs::path base = dir / "base";
    ASSERT_EQ(runProgram({"parse", "--file", writeLogFile(dir / "a.xcactivitylog"), "--reporter", "html", "--output",
                          base.string()})
                  .exitCode,
              0);
    fs::permissions(base, fs::perms::all);
    const fs::path stamped = fs::directory_iterator(base)->path();
    if (!root)
        fs::permissions(stamped, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);

    using activitylog::test::Wrapper;
    const std::string text = activitylog::test::writeLog(10, smallBuild());
    const std::string cut = (dir / "cut.xcactivitylog").string();
    lorvane::test::writeFile(cut, activitylog::test::compressed(text.substr(0, text.size() / 2), Wrapper::gzip));
    SectionData longTitle = smallBuild();
    std::mt19937 letters(67);
    longTitle.title.clear();
    while (longTitle.title.size() < (std::size_t(256) << 10))
        longTitle.title += char('a' + letters() % 26);
    const std::string titled = writeLogFile(dir / "titled.xcactivitylog", longTitle);
    ASSERT_GT(fs::file_size(titled), std::uintmax_t(64) << 10) << "the title runs past the first bytes read";

    const auto before = lorvane::test::folderDigest(dir.path());
    for (const std::string& log : {cut, titled}) {
        SCOPED_TRACE(log);
        const ProgramRun run = runProgram({"parse", "--file", log, "--reporter", "html", "--output", base.string()},
                                          asAnotherUser, {}, program.string());
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "lorvane-buildlog: Can't create the report: the report's folder can't be created in " +
                               stamped.string() + ": permission denied.\n");
        EXPECT_EQ(lorvane::test::folderDigest(dir.path()), before);
    }
    fs::permissions(stamped, fs::perms::all);
}

// A place where nothing new can be made is refused before anything is read,
// saying why, for every kind of output: a report file, and an HTML folder
// below --output, in --root-output, or below the current folder, each where
// it is or with missing parents to make. sysfs takes no new entry even from
// root; a folder without write permission refuses everyone else.
TEST(BuildlogProgram, AnOutputWhereNothingCanBeMadeIsRefusedBeforeTheLogIsRead) {
    lorvane::test::TempDir dir;
    const std::string log = (dir / "missing.xcactivitylog").string();
    const std::string manifest = (dir / "missing.plist").string();
    struct Place {
        std::string folder;
        std::set<std::string> reasons;  // what the system may say there
    };
    std::vector<Place> places{{"/sys", {"permission denied", "operation not permitted", "read-only file system"}}};
    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    if (::geteuid() != 0)
        places.push_back({locked.string(), {"permission denied"}});

    for (const Place& place : places) {
        const std::string inside = place.folder + "/lorvane-report";  // nothing there
        struct Case {
            std::vector<std::string> arguments;
            std::string report;  // the path the refusal names (the report's folder in it when it is there)
            std::string workingFolder{};  // where the run starts, and the refusal names
        };
        const Case cases[] = {
            {{"parse", "--file", log, "--output", inside + ".json"}, inside + ".json"},
            {{"parse", "--file", log, "--reporter", "issues", "--output", inside + ".json"}, inside + ".json"},
            {{"dump", "--file", log, "--output", inside + ".json"}, inside + ".json"},
            {{"manifest", "--manifest", manifest, "--output", inside + ".json"}, inside + ".json"},
            {{"parse", "--file", log, "--reporter", "html", "--output", place.folder}, place.folder},
            {{"parse", "--file", log, "--reporter", "html", "--output", inside + "/a"}, inside + "/a"},
            {{"parse", "--file", log, "--reporter", "html", "--root-output", inside}, inside},
            {{"parse", "--file", log, "--reporter", "html", "--root-output", inside + "/a/b"}, inside + "/a/b"},
            {{"parse", "--file", log, "--reporter", "html"}, "build/brennick/reports", place.folder},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.workingFolder + " " + joined(c.arguments));
            const ProgramRun run = runProgram(c.arguments, {}, c.workingFolder);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.out, "");
            const std::string made = c.report == place.folder ? "the report's folder" : c.report;
            const std::string refusal = "lorvane-buildlog: Can't create the report: " + made + " can't be created in " +
                                        (c.workingFolder.empty() ? place.folder : "the current folder") + ": ";
            const bool refused = run.err.starts_with(refusal) && run.err.ends_with(".\n");
            EXPECT_TRUE(refused) << run.err;
            if (refused) {
                EXPECT_TRUE(place.reasons.contains(run.err.substr(refusal.size(), run.err.size() - refusal.size() - 2)))
                    << run.err;
            }
        }
    }
    EXPECT_TRUE(fs::is_empty(locked));
    fs::permissions(locked, fs::perms::owner_all);
}

// A report that fails as it is written (here past the largest file the run
// may write, as on a full disk, with the signal that the limit sends at its
// default) fails the run with the system's reason and leaves nothing that it
// made, whatever the report and wherever it goes; a folder that was there
// keeps what it held, and an earlier report in the report's folder stays
// whole.
TEST(BuildlogProgram, AReportThatFailsLeavesNothingItMade) {
    lorvane::test::TempDir dir;
    const std::string log = writeLogFile(dir / "a.xcactivitylog");
    const std::string manifest = (dir / "LogStoreManifest.plist").string();
    lorvane::test::writeFile(manifest, manifestXml());
    const fs::path out = dir / "out";
    const fs::path earlier = dir / "earlier";
    const fs::path sameSecond = dir / "same-second";
    for (const fs::path& folder : {earlier, sameSecond}) {
        const std::string option = folder == earlier ? "--root-output" : "--output";
        ASSERT_EQ(runProgram({"parse", "--file", log, "--reporter", "html", option, folder.string()}).exitCode, 0);
    }
    lorvane::test::writeFile(earlier / "notes.txt", "mine");
    // The HTML report fails at its libraries, once its pages are written;
    // a report file at its first bytes.
    const rlim_t pages = rlim_t(64) << 10;
    const std::string file = (dir / "report.json").string();
    const struct {
        std::vector<std::string> arguments;
        rlim_t largest;
    } cases[] = {
        {{"parse", "--file", log, "--reporter", "html", "--root-output", (out / "a/report").string()}, pages},
        {{"parse", "--file", log, "--reporter", "html", "--root-output", earlier.string()}, pages},
        {{"parse", "--file", log, "--reporter", "html", "--output", (out / "a").string()}, pages},
        {{"parse", "--file", log, "--reporter", "html", "--output", sameSecond.string()}, pages},
        {{"parse", "--file", log, "--reporter", "html"}, pages},
        {{"parse", "--file", log, "--output", file}, 64},
        {{"parse", "--file", log, "--reporter", "flatJson", "--output", file}, 64},
        {{"parse", "--file", log, "--reporter", "summaryJson", "--output", file}, 64},
        {{"parse", "--file", log, "--reporter", "chromeTracer", "--output", file}, 64},
        {{"parse", "--file", log, "--reporter", "issues", "--output", file}, 64},
        {{"dump", "--file", log, "--output", file}, 64},
        {{"manifest", "--manifest", manifest, "--output", file}, 64},
    };
    const auto before = lorvane::test::folderDigest(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        const rlim_t largest = c.largest;
        const auto limited = [largest] {
            std::signal(SIGXFSZ, SIG_DFL);
            const rlimit limit{largest, RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        };
        const ProgramRun run = runProgram(c.arguments, limited, dir.path().string());
        EXPECT_FALSE(run.crashed) << "killed by a signal";
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.ends_with(": File too large\n")) << run.err;
        EXPECT_EQ(run.err.find(".lorvane-"), std::string::npos) << "a hidden path, gone: " << run.err;
        EXPECT_EQ(lorvane::test::folderDigest(dir.path()), before);
    }
}

// The data scripts that a page loads (its libraries left out).
std::set<std::string> dataScriptsOf(const std::string& page) {
    static const std::regex script(R"re(<script src="js/([^"]+)")re");
    std::set<std::string> scripts;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), script); it != std::sregex_iterator(); ++it)
        if (!(*it)[1].str().starts_with("vendor/"))
            scripts.insert((*it)[1].str());
    return scripts;
}

TEST(BuildlogProgram, EachHtmlPageLoadsOnlyTheDataItShows) {
    lorvane::test::TempDir dir;
    const std::string log = writeLogFile(dir / "a.xcactivitylog");
    const fs::path report = dir / "report";
    const ProgramRun run = runProgram({"parse", "--file", log, "--reporter", "html", "--root-output", report.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    std::map<std::string, std::set<std::string>> expected{
        {"index.html", {"targets.js", "top_files.js", "file_counts.js", "app.js"}},
        {"step.html", {"{{data_file}}", "step.js"}},  // no target's page links to it
    };
    for (const auto& entry : fs::directory_iterator(report)) {
        const std::string file = entry.path().filename().string();
        if (!file.ends_with(".html") || expected.contains(file))
            continue;
        const bool stepPage = file.starts_with("step_");
        const std::string name = file.substr(stepPage ? 5 : 0, file.size() - (stepPage ? 5 : 0) - 5);
        expected[file] = {name + ".js", "errors_warnings_" + name + ".js", stepPage ? "step.js" : name + "_app.js"};
    }
    ASSERT_EQ(expected.size(), 4u) << "the overview, one target's two pages and the bare step page";
    for (const auto& [page, scripts] : expected) {
        SCOPED_TRACE(page);
        EXPECT_EQ(dataScriptsOf(lorvane::test::readFile(report / page)), scripts);
        for (const std::string& script : scripts)
            EXPECT_TRUE(page == "step.html" || fs::exists(report / "js" / script)) << script;
    }
}

TEST(BuildlogProgram, ListsTheNamedManifest) {
    lorvane::test::TempDir dir;
    const std::string manifest = (dir / "LogStoreManifest.plist").string();
    lorvane::test::writeFile(manifest, manifestXml());
    const ProgramRun run = runProgram({"manifest", "--manifest", manifest});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out)[0]["fileName"], "L1.xcactivitylog");

    const ProgramRun missing = runProgram({"manifest", "--manifest", (dir / "none.plist").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.starts_with("lorvane-buildlog: We couldn't find a logManifest in the path ")) << missing.err;
}

// Every refusal of a log names it, in every command that reads it, whatever
// made the log invalid: the reader's own sentence where it names the log,
// else the log's path before it.
TEST(BuildlogProgram, ARefusedLogIsNamedInTheRefusal) {
    using activitylog::test::compressed;
    using activitylog::test::Wrapper;
    lorvane::test::TempDir dir;
    const auto path = [&](const std::string& name) { return (dir / name).string(); };
    lorvane::test::writeFile(path("empty"), "");
    lorvane::test::writeFile(path("plain"), "SLF010#");
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    lorvane::test::writeFile(path("stop"), compressed(std::string("SLF010#\0\0\0", 10), Wrapper::gzip));
    lorvane::test::writeFile(path("no section"), compressed("SLF010#1\"x", Wrapper::gzip));
    SectionData notANumber = smallBuild();
    notANumber.timeStartedRecording = std::numeric_limits<double>::quiet_NaN();
    writeLogFile(path("not a number"), notANumber);
    lorvane::test::writeFile(path("LogStoreManifest.plist"), "{ logs = {}; }");

    const auto invalidFile = [&](const std::string& name) { return path(name) + " is not a valid xcactivitylog file"; };
    const std::string notFinite = path("not a number") + ": Unable to encode the non-finite number nan of ";
    struct Case {
        std::string name;
        std::string message;
        std::string whenParsed = "";  // where making the build steps' report says otherwise
    };
    // An empty file inflates to no text at all, which has no SLF header.
    const Case cases[] = {
        {"missing", invalidFile("missing")},
        {"empty", "The file in " + path("empty") + " is not a valid SLF log"},
        {"plain", invalidFile("plain")},
        {"fifo", invalidFile("fifo")},
        {"stop", path("stop") + ": The line \\0\\0\\0 doesn't seem like a valid SLF line"},
        {"no section",
         path("no section") +
             ": Error parsing the log: Unexpected token found parsing IDEActivityLogSection [type: string, value: \"x\"]"},
        {"not a number", notFinite + "\"timeStartedRecording\" in JSON", notFinite + "\"startTimestamp\" in JSON"},
    };
    for (const Case& c : cases) {
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"dump"}, {"parse"}, {"parse", "--reporter", "html", "--root-output", path("html")}}) {
            SCOPED_TRACE(c.name + " " + joined(command));
            std::vector<std::string> arguments = command;
            arguments.insert(arguments.end(), {"--file", path(c.name)});
            const ProgramRun run = runProgram(arguments);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err, "lorvane-buildlog: " + (command[0] == "parse" && !c.whenParsed.empty() ? c.whenParsed
                                                                                                   : c.message) +
                                   "\n");
            EXPECT_FALSE(fs::exists(path("html")));
        }
    }
    const ProgramRun manifest = runProgram({"manifest", "--manifest", path("LogStoreManifest.plist")});
    EXPECT_EQ(manifest.exitCode, 1);
    EXPECT_EQ(manifest.err, "lorvane-buildlog: " + path("LogStoreManifest.plist") + " is not a valid LogManifest file\n");
}

TEST(BuildlogProgram, AStandardOutputThatCannotBeWrittenFails) {
    lorvane::test::TempDir dir;
    const std::string log = writeLogFile(dir / "a.xcactivitylog");
    const auto closedOutput = [] { ::close(STDOUT_FILENO); };
    const auto readerGone = [] {
        int ends[2];
        if (::pipe(ends) == 0) {
            ::close(ends[0]);
            ::dup2(ends[1], STDOUT_FILENO);
        }
    };
    for (const auto& [name, modifier] : {std::pair<const char*, std::function<void()>>{"closed", closedOutput},
                                         {"reader gone", readerGone}}) {
        SCOPED_TRACE(name);
        const ProgramRun run = runProgram({"dump", "--file", log}, modifier);
        EXPECT_FALSE(run.crashed) << "killed by a signal";
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "lorvane-buildlog: can't write to standard output\n");
    }

    // The report file, opened while standard output is closed, holds the report alone.
    const std::string output = (dir / "out.json").string();
    const ProgramRun run = runProgram({"parse", "--file", log, "--output", output}, closedOutput);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(nlohmann::json::parse(lorvane::test::readFile(output))["title"], "Build Shop");
}

// A gzip file whose text is start (ASCII) and then size zero bytes, written
// bit by bit as a deflate block of fixed codes (literals, then copies of 258
// bytes a distance of 1 back), so that gigabytes of text cost no time to make.
std::string zeroBomb(std::uint64_t size, std::string_view start = {}) {
    std::string out = std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10);
    std::uint32_t bits = 0;
    int count = 0;
    const auto put = [&](std::uint32_t value, int length) {
        bits |= value << count;
        for (count += length; count >= 8; count -= 8, bits >>= 8)
            out.push_back(char(bits & 0xFF));
    };
    // Codes go into the stream most significant bit first: these are reversed.
    const auto literal = [](unsigned char byte) {  // 00110000 + byte, for bytes below 144
        std::uint32_t code = 0x30 + byte, reversed = 0;
        for (int i = 0; i < 8; ++i, code >>= 1)
            reversed = (reversed << 1) | (code & 1);
        return reversed;
    };
    const std::uint32_t zeroLiteral = literal(0);
    const std::uint32_t length258 = 0xA3;  // 11000101, then distance 1: 00000
    put(1, 1);  // the last block
    put(1, 2);  // of fixed codes
    for (const char c : start)
        put(literal(static_cast<unsigned char>(c)), 8);
    std::uint64_t written = 0;
    if (size > 0) {
        put(zeroLiteral, 8);
        ++written;
    }
    for (; size - written >= 258; written += 258)
        put(length258, 13);
    for (; written < size; ++written)
        put(zeroLiteral, 8);
    put(0, 7);  // end of block
    put(0, 7);  // to a whole byte
    const std::string mebibyte(std::size_t(1) << 20, '\0');
    const uLong crcOfMebibyte = crc32(0, reinterpret_cast<const Bytef*>(mebibyte.data()), uInt(mebibyte.size()));
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(start.data()), uInt(start.size()));
    for (std::uint64_t left = size; left > 0;) {
        const std::uint64_t part = std::min<std::uint64_t>(left, mebibyte.size());
        crc = crc32_combine(crc, part == mebibyte.size() ? crcOfMebibyte
                                                         : crc32(0, reinterpret_cast<const Bytef*>(mebibyte.data()), uInt(part)),
                            z_off_t(part));
        left -= part;
    }
    for (const std::uint32_t word : {std::uint32_t(crc), std::uint32_t(start.size() + size)})
        for (int i = 0; i < 4; ++i)
            out.push_back(char((word >> (8 * i)) & 0xFF));
    return out;
}

// The program refuses a log by its first bytes, quoting them.
TEST(BuildlogProgram, RefusesATextThatDoesNotBeginWithTheHeaderByItsStart) {
    lorvane::test::TempDir dir;
    using activitylog::test::compressed;
    using activitylog::test::Wrapper;
    const auto notALog = [](const std::string& path, const std::string& quote) {
        return "lorvane-buildlog: The file in " + path + " (it begins with " + quote + ") is not a valid SLF log\n";
    };
    struct Case {
        std::string name;
        std::string content;
        std::string quote;
    };
    const Case cases[] = {
        {"page", compressed("<!DOCTYPE html><html><body>SLF</body></html>", Wrapper::gzip),
         "\"<!DOCTYPE html><html>\""},
        {"controls", compressed(std::string(" \n\t\"C:\\x\"\x1b[2J\x7f\r\n\0", 17), Wrapper::zlib),
         "\"\\\"C:\\\\x\\\"\\u{1B}[2J\\u{7F}\\r\\n\\0\""},
        {"short", compressed("\n\nSL", Wrapper::gzip), "\"SL\""},
        {"after a long blank", compressed(std::string(200000, ' ') + "\xC3\xA9t\xE9", Wrapper::gzip),
         "\"\xC3\xA9t\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        lorvane::test::writeFile(path, c.content);
        const ProgramRun run = runProgram({"dump", "--file", path});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, notALog(path, c.quote));
    }

    // Past the header, where the text stops being SLF, the error shows what
    // it found there with its control characters escaped.
    const std::string zeros = (dir / "zeros").string();
    lorvane::test::writeFile(zeros, compressed("SLF" + std::string(100, '\0'), Wrapper::gzip));
    const ProgramRun stopped = runProgram({"dump", "--file", zeros});
    EXPECT_EQ(stopped.exitCode, 1);
    EXPECT_EQ(stopped.out, "[]\n");
    std::string escaped;
    for (int i = 0; i < 21; ++i)
        escaped += "\\0";
    EXPECT_EQ(stopped.err, "lorvane-buildlog: " + zeros + ": The line " + escaped + " doesn't seem like a valid SLF line\n");

    // A log whose header comes after a long blank reads as ever.
    const std::string late = (dir / "late.xcactivitylog").string();
    lorvane::test::writeFile(late, compressed(std::string(200000, '\n') + activitylog::test::writeLog(10, smallBuild()),
                                              Wrapper::gzip));
    const ProgramRun read = runProgram({"parse", "--file", late});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(nlohmann::json::parse(read.out)["title"], "Build Shop");
}

// Gigabytes of zeros are refused by their first bytes, with the memory of a
// small log: the program may map no more than it needs for one. Behind the
// start of a build log, they are refused where the lexer stops, with its
// error and the tokens it read, by every command that reads a log.
TEST(BuildlogProgram, ABombIsRefusedWithoutInflatingIt) {
#ifdef LORVANE_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer maps its shadow as the program starts: under an address-space limit the "
                    "program cannot start";
#endif
    lorvane::test::TempDir dir;
    const auto limited = [] {
        const rlimit limit{rlim_t(512) << 20, RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &limit);
    };
    const std::string log = writeLogFile(dir / "a.xcactivitylog");
    const ProgramRun small = runProgram({"parse", "--file", log}, limited);
    EXPECT_EQ(small.exitCode, 0) << "the limit leaves too little for any log: " << small.err;

    std::string zeros;  // the first 21 characters, escaped
    for (int i = 0; i < 21; ++i)
        zeros += "\\0";
    const std::string buildStart =
        "SLF010#21%IDEActivityLogSection1@0#39\"Xcode.IDEActivityLogDomainType.BuildLog12\"Build BigApp";
    const std::string buildTokens =
        "[[type: int, value: 10], [type: className, name: \"IDEActivityLogSection\"], "
        "[type: classNameRef, className: \"IDEActivityLogSection\"], [type: int, value: 0], "
        "[type: string, value: \"Xcode.IDEActivityLogDomainType.BuildLog\"], [type: string, value: \"Build BigApp\"]]\n";
    const auto stopped = [&](const std::string& bomb) {
        return "lorvane-buildlog: " + bomb + ": The line " + zeros + " doesn't seem like a valid SLF line\n";
    };
    struct Case {
        std::string command;
        std::string start;
        std::uint64_t size;
        std::string out;
        bool stopped;  // by the lexer past the header; else refused by the header
    };
    const Case cases[] = {
        {"dump", "", std::uint64_t(600) << 20, "", false},
        {"dump", "", std::uint64_t(6000) << 20, "", false},
        {"dump", buildStart, std::uint64_t(600) << 20, buildTokens, true},
        {"parse", buildStart, std::uint64_t(600) << 20, buildTokens, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.start + " " + std::to_string(c.size));
        const std::string bomb = (dir / ("bomb" + std::to_string(c.start.size()) + "-" + std::to_string(c.size))).string();
        if (!fs::exists(bomb))
            lorvane::test::writeFile(bomb, zeroBomb(c.size, c.start));
        const ProgramRun run = runProgram({c.command, "--file", bomb}, limited);
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.stopped ? stopped(bomb)
                                     : "lorvane-buildlog: The file in " + bomb + " (it begins with \"" + zeros +
                                           "\") is not a valid SLF log\n");
    }
}

}  // namespace
