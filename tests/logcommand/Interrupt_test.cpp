// lorvane-buildlog stopped by SIGINT or SIGTERM while it writes a report: the
// signal is sent the moment the report's hidden staging folder appears, as
// the kernel reports it.

#include "../bench/GeneratedActivityLog.h"
#include "support/LogFiles.h"
#include "support/Program.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QProcess>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

using namespace lorvane;
namespace fs = std::filesystem;

namespace {

// A generated log of targets with steps each, made once for all cases.
const std::string& generatedLog(std::size_t targets, int steps) {
    static const test::TempDir dir;
    static std::map<std::pair<std::size_t, int>, std::string> logs;
    std::string& path = logs[{targets, steps}];
    if (path.empty()) {
        path = (dir.path() / ("log-" + std::to_string(targets) + "-" + std::to_string(steps) + ".xcactivitylog")).string();
        bench::writeGeneratedLog(path, targets, steps);
    }
    return path;
}

// A log whose JSON report takes a while to write.
const std::string& bigLog() {
    return generatedLog(24, 200);
}

// A log with a target of many steps: its JSON report, and the HTML report's
// data file of that target, each take several pieces to write.
const std::string& wideLog() {
    return generatedLog(1, 6000);
}

// Waits (a generous guard against a hang) until the watch reports an entry
// that wanted accepts; true when one came.
bool waitForEntry(int watch, const std::function<bool(const std::string& name, std::uint32_t mask)>& wanted) {
    char events[64 * 1024] __attribute__((aligned(alignof(inotify_event))));
    for (;;) {
        pollfd ready{.fd = watch, .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, 180'000) != 1)
            return false;
        const ssize_t length = ::read(watch, events, sizeof events);
        if (length <= 0)
            return false;
        for (char* at = events; at < events + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            const std::string name = event->len > 0 ? event->name : "";
            if (wanted(name, event->mask))
                return true;
            at += sizeof(inotify_event) + event->len;
        }
    }
}

// Waits until the report's hidden staging folder is created in the watched
// folder: the second of ours, after the one that the check of the place made
// and removed before the log was read.
bool waitForTemporary(int watch) {
    int seen = 0;
    return waitForEntry(watch, [&](const std::string& name, std::uint32_t mask) {
        return name.starts_with(".lorvane-") && (mask & IN_ISDIR) && ++seen == 2;
    });
}

// Sends the signal and checks that the program ends with the status (killed,
// for SIGKILL).
void interruptAndExpectStatus(QProcess& program, int signal, int status) {
    ::kill(pid_t(program.processId()), signal);
    ASSERT_TRUE(program.waitForFinished(120'000));
    if (signal == SIGKILL) {
        EXPECT_EQ(program.exitStatus(), QProcess::CrashExit);
        return;
    }
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), status) << program.readAllStandardError().toStdString();
}

// What is below folder, by relative path.
std::set<std::string> namesBelow(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& [name, contents] : test::folderSnapshot(folder))
        names.insert(name);
    return names;
}

// The hidden entries of ours below folder (staging folders, temporary files).
std::set<std::string> hiddenBelow(const fs::path& folder) {
    std::set<std::string> hidden;
    for (const std::string& name : namesBelow(folder))
        if (name.find(".lorvane-") != std::string::npos)
            hidden.insert(name.substr(0, name.find('/', name.find(".lorvane-"))));
    return hidden;
}

// A signal while the report is written removes what the run made and ends the
// run with the signal's status. (On a busy machine the signal can come just
// after the report moved into place: then the run ends as it would have, with
// the whole report announced and the status of success.)
TEST(BuildlogInterrupt, ASignalWhileWritingLeavesNothingOrTheWholeReport) {
    const struct {
        int signal;
        int status;
        std::string reporter;
    } cases[] = {
        {SIGINT, 130, "json"},
        {SIGTERM, 143, "json"},
        {SIGINT, 130, "html"},
        {SIGTERM, 143, "html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reporter + " " + std::to_string(c.signal));
        const test::TempDir dir;
        const fs::path out = dir.path() / "out";
        fs::create_directories(out);
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, out.c_str(), IN_CREATE), 0);
        const bool html = c.reporter == "html";
        QProcess program;
        program.start(QStringLiteral(LORVANE_BUILDLOG_PROGRAM),
                      {"parse", "--file", QString::fromStdString(bigLog()), "--reporter",
                       QString::fromStdString(c.reporter), "--output",
                       QString::fromStdString((html ? out : out / "report.json").string())});
        ASSERT_TRUE(program.waitForStarted(60'000));
        const bool appeared = waitForTemporary(watch);
        ::close(watch);
        EXPECT_TRUE(appeared) << "no temporary report appeared";
        ::kill(pid_t(program.processId()), c.signal);
        ASSERT_TRUE(program.waitForFinished(120'000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        const std::string said = program.readAllStandardOutput().toStdString();
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator(out))
            left.push_back(entry.path());
        if (program.exitCode() != 0) {
            EXPECT_EQ(program.exitCode(), c.status) << program.readAllStandardError().toStdString();
            EXPECT_EQ(said, "");
            EXPECT_TRUE(left.empty()) << left.front();
            continue;
        }
        EXPECT_TRUE(said.starts_with(html ? "Report written to " : "File written to ")) << said;
        ASSERT_EQ(left.size(), 1u);
        EXPECT_FALSE(left.front().filename().string().starts_with(".")) << left.front();
        if (!html) {
            EXPECT_TRUE(nlohmann::json::accept(test::readFile(left.front()))) << "a part of a report";
        }
    }
}

// Where a finished report goes: a file (--output), a folder written in place
// (--root-output, with missing parents made by the run), or a time-stamped
// folder staged below --output.
enum class Place { file, rootOutput, stampedFolder };

// The arguments that write the report of action to (or below) place.
QStringList reportArguments(const std::string& action, const std::string& source, const std::string& reporter,
                            Place place, const fs::path& at) {
    return {QString::fromStdString(action), action == "manifest" ? "--manifest" : "--file",
            QString::fromStdString(source), "--reporter", QString::fromStdString(reporter),
            place == Place::rootOutput ? "--root-output" : "--output", QString::fromStdString(at.string())};
}

struct Interrupted {
    bool held = false;  // the program reached the moment
    std::string out;
};

// Runs the program (in workingFolder, when one is given) until the moment,
// runs meanwhile, then sends the signal and checks that the program ends with
// the status. The moment is one that the test build holds (see main.cpp), or
// "line": the signal goes as soon as the report's "written to" line is on
// standard output, with no hold.
Interrupted interruptAt(const QStringList& arguments, const std::string& moment, int signal, int status,
                        const std::function<void()>& meanwhile = {}, const fs::path& workingFolder = {}) {
    QProcess program;
    if (!workingFolder.empty())
        program.setWorkingDirectory(QString::fromStdString(workingFolder.string()));
    const bool line = moment == "line";
    if (!line) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LORVANE_TEST_HOLD", QString::fromStdString(moment));
        program.setProcessEnvironment(environment);
    }
    program.setReadChannel(line ? QProcess::StandardOutput : QProcess::StandardError);
    program.start(QStringLiteral(LORVANE_BUILDLOG_PROGRAM), arguments);
    Interrupted run;
    if (!program.waitForStarted(60'000)) {
        ADD_FAILURE() << "the program did not start";
        return run;
    }
    QByteArray read;
    const auto reached = [&] {
        return line ? read.contains(" written to ") && read.endsWith('\n')
                    : read.contains(QByteArray("held at ") + moment.c_str() + "\n");
    };
    while (!reached() && program.waitForReadyRead(120'000))
        read += line ? program.readAllStandardOutput() : program.readAllStandardError();
    run.held = reached();
    if (!run.held) {
        program.waitForFinished(120'000);
        ADD_FAILURE() << "never at " << moment << ": " << read.toStdString()
                      << program.readAllStandardError().toStdString();
        return run;
    }
    if (meanwhile)
        meanwhile();
    interruptAndExpectStatus(program, signal, status);
    run.out = ((line ? read : QByteArray()) + program.readAllStandardOutput()).toStdString();
    return run;
}

namespace {

// Where the run of the test below puts its report, and what happens meanwhile.
enum class HeldRunPlace {
    belowOutput,
    defaultFolder,
    newRootOutput,
    emptyRootOutput,
    earlierRootOutput,
    sameSecond,
    file,
};

struct HeldRun {
    std::string name;
    HeldRunPlace place;
    std::map<std::string, std::string> meanwhile;  // written while the run is held
    bool swapped;  // the run's js folder replaced by a link meanwhile
    int signal;
    int status;
};

std::vector<HeldRun> heldRuns() {
    using enum HeldRunPlace;
    return {
        {"BelowOutput", belowOutput, {{"D/20200101000000/index.html", "another run's"}, {"D/user-notes.txt", "mine"}},
         false, SIGINT, 130},
        {"DefaultFolder", defaultFolder, {{"build/brennick/reports/20200101000000/index.html", "another run's"}},
         false, SIGTERM, 143},
        {"NewRootOutput", newRootOutput, {{"out/a/user-notes.txt", "mine"}}, false, SIGINT, 130},
        {"NewRootOutputWhoseJsFolderBecomesALink", newRootOutput, {}, true, SIGTERM, 143},
        {"EmptyRootOutput", emptyRootOutput, {{"E/user-notes.txt", "mine"}}, false, SIGINT, 130},
        {"EarlierRootOutput", earlierRootOutput, {{"R/more-notes.txt", "mine"}}, false, SIGTERM, 143},
        {"SameSecond", sameSecond, {}, false, SIGINT, 130},
        {"File", file, {{"out/user-notes.txt", "mine"}}, false, SIGINT, 130},
    };
}

void PrintTo(const HeldRun& run, std::ostream* out) { *out << run.name; }

// Each case is a test of its own: every one runs the program twice or more
// on a large log, which takes long under the sanitizers.
class BuildlogHeldRun : public ::testing::TestWithParam<HeldRun> {};

}  // namespace

// A signal while a report is written (the test build holds the run between
// two pieces of a large file) removes only what the run made, wherever the
// report goes: the folder it writes the report in whole, each other folder
// that it made only when nothing else was put in it meanwhile (another run's
// report, the user's notes), and never through a link: its own folder
// swapped for a link to a folder of the user's leaves that folder as it was.
// An earlier report in the report's folder stays whole.
TEST_P(BuildlogHeldRun, ASignalWhileWritingRemovesOnlyWhatTheRunMade) {
    using enum HeldRunPlace;
    const HeldRun& c = GetParam();
    const test::TempDir logs;
    const std::string small = logcommand::test::writeLogFile(logs / "small.xcactivitylog");
    const test::TempDir dir;
    fs::create_directories(dir / "out");
    for (const char* script : {"app.js", "step.js", "targets.js"})
        test::writeFile(dir / "victim" / script, "mine");
    QStringList arguments{"parse", "--file", QString::fromStdString(wideLog()), "--reporter", "html"};
    const auto place = [&](const char* option, const fs::path& path) {
        arguments << option << QString::fromStdString(path.string());
    };
    switch (c.place) {
    case belowOutput: place("--output", dir / "D"); break;
    case defaultFolder: break;
    case newRootOutput: place("--root-output", dir / "out/a/b/report"); break;
    case emptyRootOutput:
        fs::create_directories(dir / "E");
        place("--root-output", dir / "E");
        break;
    case earlierRootOutput: {
        const auto earlier = logcommand::test::runProgram(
            {"parse", "--file", small, "--reporter", "html", "--root-output", (dir / "R").string()});
        ASSERT_EQ(earlier.exitCode, 0) << earlier.err;
        test::writeFile(dir / "R/notes.txt", "mine");
        place("--root-output", dir / "R");
        break;
    }
    case sameSecond: {
        const auto earlier = logcommand::test::runProgram(
            {"parse", "--file", wideLog(), "--reporter", "html", "--output", (dir / "D").string()});
        ASSERT_EQ(earlier.exitCode, 0) << earlier.err;
        // Told apart from the files that the run writes in its place.
        for (const auto& entry : fs::directory_iterator(dir / "D"))
            test::writeFile(entry.path() / "js/targets.js", "const buildData = [];");
        place("--output", dir / "D");
        break;
    }
    case file:
        arguments[4] = "json";
        place("--output", dir / "out/r.json");
        break;
    }
    auto expected = test::folderDigest(dir.path());
    for (const auto& [name, contents] : c.meanwhile) {
        for (fs::path folder = fs::path(name).parent_path(); !folder.empty(); folder = folder.parent_path())
            expected[folder.string()] = "folder";
        expected[name] = test::digestOf(contents);
    }

    const auto meanwhile = [&] {
        for (const auto& [name, contents] : c.meanwhile)
            test::writeFile(dir / name, contents);
        if (!c.swapped)
            return;
        for (const auto& entry : fs::recursive_directory_iterator(dir / "out")) {
            if (entry.is_directory() && !entry.is_symlink() && entry.path().filename() == "js") {
                const fs::path js = entry.path();
                fs::remove_all(js);
                fs::create_directory_symlink(dir / "victim", js);
                return;
            }
        }
        ADD_FAILURE() << "no js folder";
    };
    const Interrupted run = interruptAt(arguments, "piece", c.signal, c.status, meanwhile, dir.path());
    EXPECT_TRUE(run.held);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(test::folderDigest(dir.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Places, BuildlogHeldRun, ::testing::ValuesIn(heldRuns()),
                         [](const auto& info) { return info.param.name; });

// The end of a report: a signal while the run moves a report's files into
// place or lets go of what it made (the test build holds it there,
// part-way), as it says the report was written or after that leaves the
// whole report, announced, with the status of success, whatever the report
// and the command.
TEST(BuildlogInterrupt, ASignalAsAReportIsFinishedLeavesItWholeAndWritten) {
    const struct {
        const char* action;
        const char* reporter;
        Place place;
        const char* moment;  // see interruptAt
        int signal;
    } cases[] = {
        {"parse", "html", Place::rootOutput, "release", SIGTERM},
        {"parse", "html", Place::rootOutput, "release", SIGINT},
        {"parse", "html", Place::rootOutput, "renames", SIGINT},
        {"parse", "html", Place::rootOutput, "renames", SIGTERM},
        {"parse", "html", Place::rootOutput, "exit", SIGTERM},
        {"parse", "html", Place::stampedFolder, "exit", SIGINT},
        {"parse", "html", Place::stampedFolder, "release", SIGTERM},
        {"parse", "html", Place::rootOutput, "line", SIGINT},
        {"parse", "json", Place::file, "line", SIGTERM},
        {"parse", "json", Place::file, "line", SIGINT},
        {"parse", "flatJson", Place::file, "release", SIGTERM},
        {"parse", "summaryJson", Place::file, "release", SIGINT},
        {"parse", "chromeTracer", Place::file, "exit", SIGTERM},
        {"parse", "issues", Place::file, "line", SIGTERM},
        {"parse", "issues", Place::file, "exit", SIGINT},
        {"dump", "json", Place::file, "release", SIGTERM},
        {"manifest", "json", Place::file, "line", SIGINT},
    };
    const test::TempDir dir;
    const std::string log = logcommand::test::writeLogFile(dir.path() / "small.xcactivitylog");
    const std::string manifest = (dir.path() / "LogStoreManifest.plist").string();
    test::writeFile(manifest, logcommand::test::manifestXml());

    for (const auto& c : cases) {
        const std::string action = c.action, reporter = c.reporter;
        SCOPED_TRACE(action + " " + reporter + " " + std::to_string(int(c.place)) + " " + c.moment + " " +
                     std::to_string(c.signal));
        const std::string source = action == "manifest" ? manifest : log;
        // What the run must leave: the report of a run left alone.
        const fs::path reference = dir.path() / "reference";
        fs::remove_all(reference);
        const auto whole = logcommand::test::runProgram(
            {action, action == "manifest" ? "--manifest" : "--file", source, "--reporter", reporter,
             c.place == Place::file ? "--output" : "--root-output", reference.string()});
        ASSERT_EQ(whole.exitCode, 0) << whole.err;

        const fs::path out = dir.path() / "out";
        fs::remove_all(out);
        fs::path named = out / "report.json";
        if (c.place == Place::file)
            fs::create_directories(out);
        if (c.place == Place::rootOutput)
            named = out / "a/b/report";  // missing parents, made by the run and guarded with the rest
        if (c.place == Place::stampedFolder)
            named = out;
        const Interrupted run = interruptAt(reportArguments(action, source, reporter, c.place, named), c.moment,
                                            c.signal, 0);
        if (!run.held)
            continue;

        fs::path written = named;
        if (c.place == Place::stampedFolder) {
            std::set<std::string> entries;
            for (const auto& entry : fs::directory_iterator(out))
                entries.insert(entry.path().filename().string());
            EXPECT_EQ(entries.size(), 1u) << "one stamped folder, nothing staged";
            if (!entries.empty())
                written = out / *entries.begin();
        }
        if (c.place == Place::file) {
            EXPECT_EQ(run.out, "File written to " + written.string() + "\n");
            EXPECT_TRUE(fs::is_regular_file(written)) << "the report is gone";
            if (fs::is_regular_file(written)) {
                EXPECT_EQ(test::readFile(written), test::readFile(reference));
            }
            EXPECT_EQ(namesBelow(out), std::set<std::string>{"report.json"}) << "nothing else stays";
        } else {
            EXPECT_EQ(run.out, "Report written to " + written.string() + "/index.html\n");
            EXPECT_TRUE(fs::is_directory(written)) << "the report is gone";
            if (fs::is_directory(written)) {
                EXPECT_EQ(namesBelow(written), namesBelow(reference));
            }
        }
    }
}

// A signal while a report is unfinished (the test build holds the run there)
// removes it, with all the run made for it (the folders above a stamped
// folder too), and the run ends with the signal's status: once the report is
// complete but not yet let go, and between two pieces of a large file, which
// is written in pieces so that a signal waits for one piece at most.
TEST(BuildlogInterrupt, ASignalBeforeAReportIsLetGoRemovesIt) {
    const struct {
        const char* reporter;
        Place place;
        const char* moment;
        int signal;
        int status;
    } cases[] = {
        {"json", Place::file, "publish", SIGTERM, 143},
        {"issues", Place::file, "publish", SIGINT, 130},
        {"html", Place::stampedFolder, "publish", SIGINT, 130},
        {"html", Place::rootOutput, "publish", SIGTERM, 143},
        {"json", Place::file, "piece", SIGINT, 130},
        {"chromeTracer", Place::file, "piece", SIGTERM, 143},
        {"html", Place::stampedFolder, "piece", SIGTERM, 143},
        {"html", Place::rootOutput, "piece", SIGINT, 130},
    };
    const test::TempDir dir;
    const std::string small = logcommand::test::writeLogFile(dir.path() / "small.xcactivitylog");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reporter) + " " + std::to_string(int(c.place)) + " " + c.moment + " " +
                     std::to_string(c.signal));
        const std::string log = std::string(c.moment) == "piece" ? wideLog() : small;
        const fs::path out = dir.path() / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        const fs::path named = c.place == Place::file         ? out / "report.json"
                               : c.place == Place::rootOutput ? out / "a/b/report"
                                                              : out / "a";
        const Interrupted run =
            interruptAt(reportArguments("parse", log, c.reporter, c.place, named), c.moment, c.signal, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(namesBelow(out), std::set<std::string>{}) << "what the run made stays";
    }
}

namespace {

struct KilledRun {
    std::string name;
    const char* reporter;
    Place place;
    const char* named;  // below the test's folder
    bool earlier;       // over an earlier report
};

void PrintTo(const KilledRun& run, std::ostream* out) { *out << run.name; }

// Each case is a test of its own, as above.
class BuildlogKilledRun : public ::testing::TestWithParam<KilledRun> {};

}  // namespace

// A run killed while it writes (SIGKILL, which no program can handle)
// leaves its staging folder, which says whose it is: the next run that
// writes there removes it and writes its report, wherever the report goes.
TEST_P(BuildlogKilledRun, AStagingFolderLeftByAKilledRunIsRemovedByTheNextRun) {
    const KilledRun& c = GetParam();
    const test::TempDir logs;
    const std::string small = logcommand::test::writeLogFile(logs / "small.xcactivitylog");
    const test::TempDir dir;
    fs::create_directories(dir / "out");
    const fs::path named = dir / c.named;
    if (c.earlier) {
        const auto earlier = logcommand::test::runProgram(
            {"parse", "--file", small, "--reporter", "html", "--root-output", named.string()});
        ASSERT_EQ(earlier.exitCode, 0) << earlier.err;
    }
    const QStringList arguments = reportArguments("parse", wideLog(), c.reporter, c.place, named);
    const Interrupted killed = interruptAt(arguments, "piece", SIGKILL, 0);
    EXPECT_TRUE(killed.held);
    EXPECT_EQ(hiddenBelow(dir.path()).size(), 1u) << "no staging folder left";

    std::vector<std::string> texts;
    for (const QString& argument : arguments)
        texts.push_back(argument.toStdString());
    const auto run = logcommand::test::runProgram(texts);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(hiddenBelow(dir.path()), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Places, BuildlogKilledRun,
                         ::testing::Values(KilledRun{"HtmlNewRootOutput", "html", Place::rootOutput, "out/a/b/report",
                                                     false},
                                           KilledRun{"HtmlOverAnEarlierReport", "html", Place::rootOutput, "R", true},
                                           KilledRun{"HtmlStampedFolder", "html", Place::stampedFolder, "D", false},
                                           KilledRun{"JsonFile", "json", Place::file, "out/r.json", false}),
                         [](const auto& info) { return info.param.name; });

namespace {

// Where the HTML report of the test below goes: a new folder that the run
// makes (--root-output), an empty one, or the empty time-stamped folder of
// the same second (below --output), as a run killed between its making and
// the report's move into it leaves it.
enum class Empty { newFolder, folder, stampedFolder };

struct MakingRun {
    std::string name;
    Empty place;
};

void PrintTo(const MakingRun& run, std::ostream* out) { *out << run.name; }

// Each case is a test of its own, as above.
class BuildlogKilledWhileMakingItsFolders : public ::testing::TestWithParam<MakingRun> {};

std::vector<std::string> texts(const QStringList& arguments) {
    std::vector<std::string> texts;
    for (const QString& argument : arguments)
        texts.push_back(argument.toStdString());
    return texts;
}

}  // namespace

// A run killed (SIGKILL) while it makes the folders of its report where the
// report goes (once it made css, css/vendor, js or js/vendor there, before
// its list of moves is written) leaves them there, holding nothing: the next
// run removes them and writes its report whole, leaving nothing hidden.
TEST_P(BuildlogKilledWhileMakingItsFolders, TheNextRunWritesItsReportWhole) {
    const test::TempDir logs;
    const std::string small = logcommand::test::writeLogFile(logs / "small.xcactivitylog");
    const auto reference = logcommand::test::runProgram(
        {"parse", "--file", small, "--reporter", "html", "--root-output", (logs / "reference").string()});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    std::string stamp;  // of the small log's build
    if (GetParam().place == Empty::stampedFolder) {
        const auto stamped = logcommand::test::runProgram(
            {"parse", "--file", small, "--reporter", "html", "--output", (logs / "stamped").string()});
        ASSERT_EQ(stamped.exitCode, 0) << stamped.err;
        stamp = fs::directory_iterator(logs / "stamped")->path().filename().string();
    }
    for (const char* folder : {"css", "css/vendor", "js", "js/vendor"}) {
        SCOPED_TRACE(folder);
        const test::TempDir dir;
        fs::path report = dir / "R";
        QStringList arguments = reportArguments("parse", small, "html", Place::rootOutput, report);
        switch (GetParam().place) {
        case Empty::newFolder:
            report = dir / "out/R";
            arguments = reportArguments("parse", small, "html", Place::rootOutput, report);
            break;
        case Empty::folder: fs::create_directories(report); break;
        case Empty::stampedFolder:
            report = dir / "D" / stamp;
            fs::create_directories(report);
            arguments = reportArguments("parse", small, "html", Place::stampedFolder, dir / "D");
            break;
        }
        const Interrupted killed = interruptAt(arguments, std::string("made ") + folder, SIGKILL, 0);
        EXPECT_TRUE(killed.held);
        EXPECT_TRUE(fs::is_directory(report / folder)) << "killed before it made the folder";

        const auto next = logcommand::test::runProgram(texts(arguments));
        EXPECT_EQ(next.exitCode, 0) << next.err;
        EXPECT_EQ(next.out, "Report written to " + report.string() + "/index.html\n");
        EXPECT_EQ(namesBelow(report), namesBelow(logs / "reference"));
        EXPECT_EQ(hiddenBelow(dir.path()), std::set<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Places, BuildlogKilledWhileMakingItsFolders,
                         ::testing::Values(MakingRun{"NewRootOutput", Empty::newFolder},
                                           MakingRun{"EmptyRootOutput", Empty::folder},
                                           MakingRun{"EmptyStampedFolderOfTheSameSecond", Empty::stampedFolder}),
                         [](const auto& info) { return info.param.name; });

// A folder that a killed run made where its report goes, into which the user
// put a file meanwhile, is the user's: it stays with the file, while the
// run's folders that hold nothing go, and the next run refuses the folder as
// one that holds other files than an earlier report.
TEST(BuildlogInterrupt, AFolderThatAKilledRunMadeStaysWithAFileOfTheUsersInIt) {
    const test::TempDir logs;
    const std::string small = logcommand::test::writeLogFile(logs / "small.xcactivitylog");
    const test::TempDir dir;
    const fs::path report = dir / "E";
    fs::create_directories(report);
    const QStringList arguments = reportArguments("parse", small, "html", Place::rootOutput, report);
    const Interrupted killed = interruptAt(arguments, "made js", SIGKILL, 0,
                                           [&] { test::writeFile(report / "css/vendor/notes.txt", "mine"); });
    EXPECT_TRUE(killed.held);

    const auto next = logcommand::test::runProgram(texts(arguments));
    EXPECT_EQ(next.exitCode, 1);
    EXPECT_EQ(next.err, "lorvane-buildlog: Can't create the report: " + report.string() +
                            " is a folder that holds other files than an earlier report.\n");
    EXPECT_EQ(namesBelow(dir.path()), (std::set<std::string>{"E", "E/css", "E/css/vendor", "E/css/vendor/notes.txt"}));
}

// A run of a build killed while it staged a new stamped folder, beside the
// one that another run of the build put in place meanwhile, leaves its
// staging folder in the base, where no later run of the build stages: the
// next one, writing into that stamped folder, removes it all the same.
TEST(BuildlogInterrupt, AStagingFolderLeftBesideAStampedFolderGoesWithTheNextRunOfItsBuild) {
    const test::TempDir dir;
    const QStringList arguments = reportArguments("parse", wideLog(), "html", Place::stampedFolder, dir / "D");
    std::vector<std::string> texts;
    for (const QString& argument : arguments)
        texts.push_back(argument.toStdString());
    const Interrupted killed = interruptAt(arguments, "piece", SIGKILL, 0, [&] {
        const auto other = logcommand::test::runProgram(texts);
        EXPECT_EQ(other.exitCode, 0) << other.err;
    });
    EXPECT_TRUE(killed.held);
    EXPECT_EQ(hiddenBelow(dir.path()).size(), 1u) << "no staging folder left";

    const auto next = logcommand::test::runProgram(texts);
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(hiddenBelow(dir.path()), std::set<std::string>{});
}

// A run refused at the start, a file being at the report's path already,
// removes what gone runs left beside it all the same: here what a run killed
// as it moved that file there leaves, the file that held the name and its
// empty staging folder.
TEST(BuildlogInterrupt, ARunRefusedAtTheStartRemovesWhatGoneRunsLeftBesideTheFile) {
    const test::TempDir logs;
    const std::string small = logcommand::test::writeLogFile(logs / "small.xcactivitylog");
    const test::TempDir dir;
    const std::string report = (dir / "out/r.json").string();
    test::writeFile(report, "the killed run's");
    test::writeFile(dir / "out/.lorvane-0123456789abcdef.held", "");
    fs::create_directories(dir / "out/.lorvane-fedcba9876543210.tmp");

    const auto refused = logcommand::test::runProgram({"parse", "--file", small, "--reporter", "json", "--output", report});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "lorvane-buildlog: Can't create the report: a file already exists at " + report + ".\n");
    EXPECT_EQ(namesBelow(dir.path()), (std::set<std::string>{"out", "out/r.json"}));
}

namespace {

// A run after a killed one that fails: its name, its log (or none: the
// shared wide log), the end of what it says, and the limit it runs under.
struct FailingNextRun {
    std::string name;
    std::string log;
    std::string said;
    std::function<void()> limit;
};

void PrintTo(const FailingNextRun& run, std::ostream* out) { *out << run.name; }

// Each case is a test of its own, as above.
class BuildlogKilledWhileItsFilesMove : public ::testing::TestWithParam<FailingNextRun> {};

}  // namespace

// A run killed (SIGKILL) while its report's files move into place over an
// earlier report (the test build holds it after the first move) leaves part
// of each report there: the next run into the folder finishes the killed
// run's moves before anything else, before it reads its log, so that even
// when that run then fails (its files larger than the process may write, or
// its log unreadable), the folder holds one whole report, the killed run's,
// as a run left alone writes it.
TEST_P(BuildlogKilledWhileItsFilesMove, TheNextRunFinishesThemEvenWhenItFails) {
    const FailingNextRun& next = GetParam();
    const test::TempDir logs;
    const std::string small = logcommand::test::writeLogFile(logs / "small.xcactivitylog");
    const std::string log = next.log.empty() ? wideLog() : (logs / next.log).string();
    if (!next.log.empty())
        test::writeFile(log, "not a log");
    const test::TempDir dir;
    const auto html = [](const std::string& log, const fs::path& folder) {
        return std::vector<std::string>{"parse", "--file", log, "--reporter", "html", "--root-output", folder.string()};
    };
    for (const char* folder : {"reference", "R"}) {
        const auto earlier = logcommand::test::runProgram(html(small, dir / folder));
        ASSERT_EQ(earlier.exitCode, 0) << earlier.err;
    }
    const auto alone = logcommand::test::runProgram(html(wideLog(), dir / "reference"));
    ASSERT_EQ(alone.exitCode, 0) << alone.err;
    const auto whole = test::folderDigest(dir / "reference");

    const Interrupted killed =
        interruptAt(reportArguments("parse", wideLog(), "html", Place::rootOutput, dir / "R"), "renames", SIGKILL, 0);
    EXPECT_TRUE(killed.held);
    EXPECT_EQ(hiddenBelow(dir / "R").size(), 1u);
    EXPECT_NE(test::folderDigest(dir / "R"), whole) << "killed after all its moves";

    const auto failed = logcommand::test::runProgram(html(log, dir / "R"), next.limit);
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.err.ends_with(next.said)) << failed.err;
    EXPECT_EQ(test::folderDigest(dir / "R"), whole);
}

INSTANTIATE_TEST_SUITE_P(
    NextRuns, BuildlogKilledWhileItsFilesMove,
    ::testing::Values(FailingNextRun{"TooLarge", "", ": File too large\n",
                                     [] {
                                         std::signal(SIGXFSZ, SIG_DFL);
                                         const rlimit limit{64 * 1024, RLIM_INFINITY};
                                         ::setrlimit(RLIMIT_FSIZE, &limit);
                                     }},
                      FailingNextRun{"UnreadableLog", "unreadable.xcactivitylog",
                                     "unreadable.xcactivitylog is not a valid xcactivitylog file\n", {}}),
    [](const auto& info) { return info.param.name; });

// A run that would write into a folder that another run is writing a report
// into (both into one new --root-output, or over one earlier report) is
// refused, saying so, before it reads its log; the other run goes on as if
// alone.
TEST(BuildlogInterrupt, ARunIntoAFolderThatAnotherRunIsWritingIsRefused) {
    const test::TempDir logs;
    const std::string small = logcommand::test::writeLogFile(logs / "small.xcactivitylog");
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier report" : "a new folder");
        const test::TempDir dir;
        const fs::path report = dir / "out/r";
        if (earlier) {
            const auto run = logcommand::test::runProgram(
                {"parse", "--file", small, "--reporter", "html", "--root-output", report.string()});
            ASSERT_EQ(run.exitCode, 0) << run.err;
        }
        const auto before = test::folderDigest(dir.path());
        logcommand::test::ProgramRun second;
        const Interrupted first = interruptAt(
            reportArguments("parse", wideLog(), "html", Place::rootOutput, report), "piece", SIGTERM, 143, [&] {
                second = logcommand::test::runProgram(
                    {"parse", "--file", small, "--reporter", "html", "--root-output", report.string()});
            });
        EXPECT_TRUE(first.held);
        EXPECT_EQ(second.exitCode, 1);
        EXPECT_EQ(second.err, "lorvane-buildlog: Can't create the report: another run is writing a report into " +
                                  report.string() + ".\n");
        EXPECT_EQ(test::folderDigest(dir.path()), before) << "the first run left something";

        const auto alone = logcommand::test::runProgram(
            {"parse", "--file", small, "--reporter", "html", "--root-output", report.string()});
        EXPECT_EQ(alone.exitCode, 0) << alone.err;
    }
}

}  // namespace
