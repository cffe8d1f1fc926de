// lorvane-buildlog stopped by SIGINT or SIGTERM while it writes a report: the
// signal is sent the moment the report's hidden temporary file (or staged
// folder) appears, as the kernel reports it.

#include "../bench/GeneratedActivityLog.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QProcess>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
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

// Waits (a generous guard against a hang) until a hidden entry of ours is
// created in folder; true when one was.
bool waitForTemporary(int watch, bool folder) {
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
            if (name.starts_with(".lorvane-") && bool(event->mask & IN_ISDIR) == folder)
                return true;
            at += sizeof(inotify_event) + event->len;
        }
    }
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
        ::kill(pid_t(program.processId()), c.signal);
        ASSERT_TRUE(program.waitForFinished(120'000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), c.status) << program.readAllStandardError().toStdString();
        // No temporary file or staged folder stays. (On a busy machine the
        // signal can come just after the report moved into place: then the
        // whole report is there.)
        for (const auto& entry : fs::directory_iterator(out)) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.starts_with(".")) << name;
            if (!html && !name.starts_with("."))
                EXPECT_NO_THROW((void)nlohmann::json::parse(test::readFile(entry.path()))) << "a part of a report";
        }
    }
}

}  // namespace
