// lorvane-buildlog stopped by SIGINT or SIGTERM while it writes a report: the
// signal is sent the moment the report's hidden temporary file (or staged
// folder) appears, as the kernel reports it.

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
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace lorvane;
namespace fs = std::filesystem;

namespace {

// A log whose JSON report takes a while to write; made once for all cases.
const std::string& bigLog() {
    static const test::TempDir dir;
    static const std::string path = [] {
        const std::string log = (dir.path() / "big.xcactivitylog").string();
        bench::writeGeneratedLog(log, 24, 200);
        return log;
    }();
    return path;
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

// Waits until a hidden entry of ours is created in the watched folder.
bool waitForTemporary(int watch, bool folder) {
    return waitForEntry(watch, [&](const std::string& name, std::uint32_t mask) {
        return name.starts_with(".lorvane-") && bool(mask & IN_ISDIR) == folder;
    });
}

// Sends the signal and checks that the program ends with the status.
void interruptAndExpectStatus(QProcess& program, int signal, int status) {
    ::kill(pid_t(program.processId()), signal);
    ASSERT_TRUE(program.waitForFinished(120'000));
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

TEST(BuildlogInterrupt, ASignalWhileWritingLeavesNothingAndExitsWithItsStatus) {
    const struct {
        int signal;
        int status;
        std::string reporter;  // json: a temporary file; html: a staged folder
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
        const bool appeared = waitForTemporary(watch, html);
        ::close(watch);
        EXPECT_TRUE(appeared) << "no temporary report appeared";
        interruptAndExpectStatus(program, c.signal, c.status);
        // No temporary file or staged folder stays. (On a busy machine the
        // signal can come just after the report moved into place: then the
        // whole report is there.)
        for (const auto& entry : fs::directory_iterator(out)) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.starts_with(".")) << name;
            if (!html && !name.starts_with(".")) {
                EXPECT_TRUE(nlohmann::json::accept(test::readFile(entry.path()))) << "a part of a report";
            }
        }
    }
}

// A report folder named with --root-output is written in place: an interrupt
// once its pages appear removes what the run made there, whether it made the
// folder itself, found it empty or found an earlier report (with a file of
// the user's beside it), and never anything that was there before.
TEST(BuildlogInterrupt, ASignalWhileWritingIntoTheRootOutputRemovesWhatTheRunMadeThere) {
    enum class Before { nothing, emptyFolder, earlierReport };
    const struct {
        Before before;
        int signal;
        int status;
    } cases[] = {
        {Before::nothing, SIGTERM, 143},
        {Before::emptyFolder, SIGINT, 130},
        {Before::earlierReport, SIGTERM, 143},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.before));
        const test::TempDir dir;
        const fs::path out = dir.path() / "out";
        const fs::path report = out / "report";
        fs::create_directories(out);
        if (c.before == Before::emptyFolder)
            fs::create_directories(report);
        if (c.before == Before::earlierReport) {
            const std::string small = logcommand::test::writeLogFile(dir.path() / "small.xcactivitylog");
            const auto earlier = logcommand::test::runProgram(
                {"parse", "--file", small, "--reporter", "html", "--root-output", report.string()});
            ASSERT_EQ(earlier.exitCode, 0) << earlier.err;
            test::writeFile(report / "notes.txt", "mine");
        }
        const std::set<std::string> namesBefore = c.before == Before::nothing ? std::set<std::string>{} : namesBelow(report);

        // The signal goes once a page that was not there before has moved
        // into place (the overview, or over an earlier report a target's
        // page), with more pages and the shared files still to come.
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        const bool made = c.before == Before::nothing;
        ASSERT_GE(::inotify_add_watch(watch, (made ? out : report).c_str(), IN_CREATE | IN_MOVED_TO), 0);
        QProcess program;
        program.start(QStringLiteral(LORVANE_BUILDLOG_PROGRAM),
                      {"parse", "--file", QString::fromStdString(bigLog()), "--reporter", "html", "--root-output",
                       QString::fromStdString(report.string())});
        ASSERT_TRUE(program.waitForStarted(60'000));
        bool appeared = true;
        if (made) {
            appeared = waitForEntry(watch, [](const std::string& name, std::uint32_t) { return name == "report"; }) &&
                       ::inotify_add_watch(watch, report.c_str(), IN_MOVED_TO) >= 0;
        }
        // (A folder that the run made may hold the page before it is watched.)
        appeared = appeared && ((made && fs::exists(report / "index.html")) ||
                                waitForEntry(watch, [&](const std::string& name, std::uint32_t mask) {
                                    return name.ends_with(".html") && (mask & IN_MOVED_TO) &&
                                           !namesBefore.contains(name);
                                }));
        ::close(watch);
        EXPECT_TRUE(appeared) << "no new page appeared";
        interruptAndExpectStatus(program, c.signal, c.status);

        if (c.before == Before::nothing) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(report))) << "the folder that the run made stays";
            EXPECT_TRUE(fs::is_empty(out));
        } else {
            EXPECT_EQ(namesBelow(report), namesBefore);
        }
        if (c.before == Before::earlierReport) {
            EXPECT_EQ(test::readFile(report / "notes.txt"), "mine");
        }
    }
}

// The end of a report: a signal while the run lets go of what it made (the
// test build holds it there, part-way) or after it said the report was
// written leaves the whole report, announced, with the status of success.
TEST(BuildlogInterrupt, ASignalAsAReportIsFinishedLeavesItWholeAndWritten) {
    const struct {
        bool rootOutput;     // written in place; else staged beside its stamped folder
        const char* moment;  // where the program waits for the signal
        int signal;
    } cases[] = {
        {true, "release", SIGTERM},
        {true, "release", SIGINT},
        {true, "exit", SIGTERM},
        {false, "exit", SIGINT},
        {false, "release", SIGTERM},
    };
    const test::TempDir dir;
    const std::string log = logcommand::test::writeLogFile(dir.path() / "small.xcactivitylog");
    const fs::path reference = dir.path() / "reference";
    const auto whole = logcommand::test::runProgram(
        {"parse", "--file", log, "--reporter", "html", "--root-output", reference.string()});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;

    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rootOutput ? "root output " : "output ") + c.moment + " " +
                     std::to_string(c.signal));
        const fs::path out = dir.path() / "out";
        fs::remove_all(out);
        // Missing parents, made by the run itself and guarded with the rest.
        const fs::path named = out / "a/b/report";
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LORVANE_TEST_HOLD", c.moment);
        program.setProcessEnvironment(environment);
        program.setReadChannel(QProcess::StandardError);
        program.start(QStringLiteral(LORVANE_BUILDLOG_PROGRAM),
                      {"parse", "--file", QString::fromStdString(log), "--reporter", "html",
                       c.rootOutput ? "--root-output" : "--output",
                       QString::fromStdString((c.rootOutput ? named : out).string())});
        ASSERT_TRUE(program.waitForStarted(60'000));
        QByteArray errors;
        const QByteArray held = QByteArray("held at ") + c.moment + "\n";
        while (!errors.contains(held) && program.waitForReadyRead(120'000))
            errors += program.readAllStandardError();
        ASSERT_TRUE(errors.contains(held)) << errors.toStdString();
        interruptAndExpectStatus(program, c.signal, 0);

        fs::path folder = named;
        if (!c.rootOutput) {
            std::set<std::string> entries;
            for (const auto& entry : fs::directory_iterator(out))
                entries.insert(entry.path().filename().string());
            EXPECT_EQ(entries.size(), 1u) << "one stamped folder, nothing staged";
            if (!entries.empty())
                folder = out / *entries.begin();
        }
        EXPECT_EQ(program.readAllStandardOutput().toStdString(),
                  "Report written to " + folder.string() + "/index.html\n");
        EXPECT_TRUE(fs::is_directory(folder)) << "the report is gone";
        if (fs::is_directory(folder)) {
            EXPECT_EQ(namesBelow(folder), namesBelow(reference));
        }
    }
}

}  // namespace
