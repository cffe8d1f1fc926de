#include "lsp/ByteChannel.h"
#include "lsp/ChildProcess.h"

#include "lsp/support/StandIn.h"
#include "support/QtWarnings.h"
#include "support/TestUtil.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace lorvane;
using lorvane::test::drainEvents;
using lorvane::test::QtWarnings;
using lorvane::test::TempDir;
using lorvane::test::waitUntil;

namespace {

ChildProcessSetup setupFor(std::string program, std::vector<std::string> arguments = {},
                           std::string workingDirectory = {},
                           std::optional<std::map<std::string, std::string>> environment = std::nullopt) {
    ChildProcessSetup setup;
    setup.program = std::move(program);
    setup.arguments = std::move(arguments);
    setup.workingDirectory = std::move(workingDirectory);
    setup.environment = std::move(environment);
    return setup;
}

// Everything a source delivered, in order: bytes as they came, then "<end>".
struct Recorder {
    std::string bytes;
    std::vector<std::string> events;
    std::optional<ChannelEnd> end;

    void attach(ByteSource& source) {
        source.setReadHandler([this](std::string_view chunk) {
            bytes.append(chunk);
            events.emplace_back(chunk);
        });
        source.setEndHandler([this](const ChannelEnd& e) {
            end = e;
            events.emplace_back("<end>");
        });
    }
};

}  // namespace

TEST(QueuedByteSource, HoldsBytesAndTheEndUntilAReaderTakesThem) {
    auto source = QueuedByteSource::create();
    source->append("one ");
    source->append("two");
    source->finish(ChannelEnd{ChannelEnd::Reason::exited, 3, {}});
    EXPECT_TRUE(source->atEnd());

    // An end handler alone gets nothing while bytes wait for a reader.
    bool ended = false;
    source->setEndHandler([&](const ChannelEnd&) { ended = true; });
    drainEvents();
    EXPECT_FALSE(ended);

    Recorder recorder;
    recorder.attach(*source);
    EXPECT_TRUE(recorder.events.empty()) << "handlers never run inside the call that sets them";
    drainEvents();
    EXPECT_EQ(recorder.bytes, "one two");
    EXPECT_EQ(recorder.events.back(), "<end>");
    ASSERT_TRUE(recorder.end);
    EXPECT_EQ(recorder.end->exitCode, 3);
    EXPECT_FALSE(ended) << "the replaced end handler is not called";

    // The end is delivered once, even to a handler set afterwards.
    int lateEnds = 0;
    source->setEndHandler([&](const ChannelEnd&) { ++lateEnds; });
    drainEvents();
    EXPECT_EQ(lateEnds, 0);
}

TEST(QueuedByteSource, ANewReaderTakesOverWhereTheOldOneStopped) {
    auto source = QueuedByteSource::create();
    std::string first;
    source->setReadHandler([&](std::string_view chunk) { first.append(chunk); });
    source->append("a");
    drainEvents();

    source->setReadHandler({});  // paused: bytes wait
    source->append("b");
    drainEvents();

    Recorder second;
    second.attach(*source);
    source->append("c");
    source->finish(ChannelEnd{});
    drainEvents();
    EXPECT_EQ(first, "a");
    EXPECT_EQ(second.bytes, "bc");
    EXPECT_EQ(second.events.back(), "<end>");

    source->append("after the end");
    drainEvents();
    EXPECT_EQ(second.bytes, "bc");
}

TEST(QueuedByteSource, NothingIsDeliveredAfterDetachEvenFromInsideAHandler) {
    auto source = QueuedByteSource::create();
    int reads = 0;
    bool ended = false;
    source->setReadHandler([&](std::string_view) {
        ++reads;
        source->detach();  // the owner went away while its reader ran
        source->append("more");
    });
    source->setEndHandler([&](const ChannelEnd&) { ended = true; });
    source->append("x");
    source->finish(ChannelEnd{});
    drainEvents();
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(ended);

    // A source released with a delivery pending does not crash the loop.
    auto released = QueuedByteSource::create();
    released->setReadHandler([&](std::string_view) { ++reads; });
    released->append("y");
    released.reset();
    drainEvents();
    EXPECT_EQ(reads, 1);
}

namespace {

struct ChildRun {
    std::string output;
    std::string errorOutput;
    std::optional<ChannelEnd> end;
    std::vector<std::string> order;
};

// Starts the child, collects its streams until it has finished.
ChildRun runToEnd(ChildProcess& child) {
    ChildRun run;
    child.output()->setReadHandler([&](std::string_view bytes) { run.output.append(bytes); });
    child.output()->setEndHandler([&](const ChannelEnd&) { run.order.push_back("output end"); });
    if (child.errorOutput()) {
        child.errorOutput()->setReadHandler([&](std::string_view bytes) { run.errorOutput.append(bytes); });
        child.errorOutput()->setEndHandler([&](const ChannelEnd&) { run.order.push_back("error end"); });
    }
    child.setFinishedHandler([&](const ChannelEnd& end) {
        run.end = end;
        run.order.push_back("finished");
    });
    std::string error;
    EXPECT_TRUE(child.start(&error)) << error;
    EXPECT_TRUE(waitUntil([&] { return run.end.has_value(); }));
    return run;
}

}  // namespace

TEST(ChildProcess, StartsTheProgramAsSetUp) {
    TempDir dir;
    const std::string folder = std::filesystem::canonical(dir.path()).string();
    test::ScopedEnvironmentVariable marker("LORVANE_INHERITED_MARK", "yes");

    struct Case {
        const char* what;
        ChildProcessSetup setup;
        std::function<void(const std::string&)> check;
    };
    const Case cases[] = {
        {"no environment configured: the application's is inherited",
         setupFor("/usr/bin/env"),
         [](const std::string& out) { EXPECT_NE(out.find("LORVANE_INHERITED_MARK=yes\n"), std::string::npos); }},
        {"an empty environment gives the child none",
         setupFor("/usr/bin/env", {}, "", std::map<std::string, std::string>{}),
         [](const std::string& out) { EXPECT_EQ(out, ""); }},
        {"a configured environment is the whole environment",
         setupFor("/usr/bin/env", {}, "", std::map<std::string, std::string>{{"ONLY", "this one"}}),
         [](const std::string& out) { EXPECT_EQ(out, "ONLY=this one\n"); }},
        {"arguments are passed one by one, unchanged",
         setupFor("/usr/bin/printf", {"[%s]", "a b", "$HOME", ""}),
         [](const std::string& out) { EXPECT_EQ(out, "[a b][$HOME][]"); }},
        {"the working directory is the configured folder",
         setupFor("/bin/pwd", {"-P"}, folder),
         [&](const std::string& out) { EXPECT_EQ(out, folder + "\n"); }},
    };
    for (const auto& c : cases) {
        ChildProcess child(c.setup);
        const ChildRun run = runToEnd(child);
        c.check(run.output);
        ASSERT_TRUE(run.end) << c.what;
        EXPECT_EQ(run.end->reason, ChannelEnd::Reason::exited) << c.what;
    }
}

TEST(ChildProcess, ReportsTheEndAfterTheLastBytesOfBothStreams) {
    TempDir dir;
    const auto script = test::writeScript(dir / "exits", "printf out; printf err >&2; exit 3");
    ChildProcess child(setupFor(script));
    const ChildRun run = runToEnd(child);
    EXPECT_EQ(run.output, "out");
    EXPECT_EQ(run.errorOutput, "err");
    EXPECT_EQ(run.end, (ChannelEnd{ChannelEnd::Reason::exited, 3, {}}));
    EXPECT_EQ(run.end->description(), "exited with status 3");
    // The two streams end in either order (each is read on its own); the
    // finished handler runs after both.
    ASSERT_EQ(run.order.size(), 3u);
    EXPECT_EQ(run.order.back(), "finished");
    std::vector<std::string> ends(run.order.begin(), run.order.end() - 1);
    std::sort(ends.begin(), ends.end());
    EXPECT_EQ(ends, (std::vector<std::string>{"error end", "output end"}));
    EXPECT_TRUE(child.output()->atEnd());
    EXPECT_FALSE(child.input()->isOpen());
    EXPECT_FALSE(child.input()->write("too late"));

    const auto crashing = test::writeScript(dir / "crashes", "kill -9 $$");
    ChildProcess crashed(setupFor(crashing));
    EXPECT_EQ(runToEnd(crashed).end->reason, ChannelEnd::Reason::crashed);
}

// A child that closes its output and runs on ends the output channel, with
// what it wrote first; its exit, later, is reported as ever.
TEST(ChildProcess, OutputClosedWhileTheChildRunsEndsTheOutput) {
    TempDir dir;
    const auto script = test::writeScript(dir / "closes", "printf last; exec >&-; read line; exit 5");
    ChildProcess child(setupFor(script));
    Recorder recorder;
    recorder.attach(*child.output());
    std::optional<ChannelEnd> finished;
    child.setFinishedHandler([&](const ChannelEnd& end) { finished = end; });
    ASSERT_TRUE(child.start());
    ASSERT_TRUE(waitUntil([&] { return recorder.end.has_value(); }));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"last", "<end>"}));
    EXPECT_EQ(recorder.end, (ChannelEnd{ChannelEnd::Reason::outputClosed, 0, {}}));
    EXPECT_EQ(recorder.end->description(), "closed its output");
    EXPECT_TRUE(child.isRunning());
    EXPECT_FALSE(finished);

    EXPECT_TRUE(child.input()->write("go\n"));
    ASSERT_TRUE(waitUntil([&] { return finished.has_value(); }));
    EXPECT_EQ(finished, (ChannelEnd{ChannelEnd::Reason::exited, 5, {}}));
}

TEST(ChildProcess, WritesReachTheChildsInputInOrder) {
    ChildProcess child(setupFor("/usr/bin/head", {"-c", "11"}));
    ChildRun run;
    child.output()->setReadHandler([&](std::string_view bytes) { run.output.append(bytes); });
    child.setFinishedHandler([&](const ChannelEnd& end) { run.end = end; });
    ASSERT_TRUE(child.start());
    ASSERT_TRUE(child.processId().has_value());
    EXPECT_TRUE(child.input()->write("hello "));
    std::thread([&] { EXPECT_TRUE(child.input()->write("world")); }).join();
    ASSERT_TRUE(waitUntil([&] { return run.end.has_value(); }));
    EXPECT_EQ(run.output, "hello world");
}

TEST(ChildProcess, MergedErrorOutputAndNoInput) {
    TempDir dir;
    const auto script = test::writeScript(dir / "both", "printf 1; printf 2 >&2; read line || printf ' no input'");
    ChildProcessSetup setup = setupFor(script);
    setup.inputPipe = false;
    setup.mergeErrorOutput = true;
    QtWarnings warnings;
    ChildProcess child(setup);
    EXPECT_EQ(child.input(), nullptr);
    EXPECT_EQ(child.errorOutput(), nullptr);
    const ChildRun run = runToEnd(child);
    EXPECT_EQ(run.output, "12 no input");
    EXPECT_EQ(warnings.texts(), std::vector<std::string>{});
}

TEST(ChildProcess, AFailedLaunchIsReportedAndEndsTheChannels) {
    TempDir dir;
    test::writeFile(dir / "not-executable", "#!/bin/sh\n");
    const std::string programs[] = {(dir / "missing").string(), (dir / "not-executable").string(),
                                     dir.path().string()};
    for (const auto& program : programs) {
        ChildProcess child(setupFor(program));
        Recorder recorder;
        recorder.attach(*child.output());
        bool finished = false;
        child.setFinishedHandler([&](const ChannelEnd&) { finished = true; });
        std::string error;
        EXPECT_FALSE(child.start(&error)) << program;
        EXPECT_FALSE(error.empty()) << program;
        EXPECT_FALSE(child.processId()) << program;
        EXPECT_FALSE(child.input()->write("x"));
        drainEvents();
        ASSERT_TRUE(recorder.end) << program;
        EXPECT_EQ(recorder.end->reason, ChannelEnd::Reason::failedToStart);
        EXPECT_FALSE(finished) << "nothing ran, so nothing finished";
    }

    // A missing working directory is a launch failure too.
    ChildProcess child(setupFor("/bin/true", {}, (dir / "no-such-folder").string()));
    EXPECT_FALSE(child.start());
}

TEST(ChildProcess, DestroyingItEndsTheChildWithoutWaitingAndSilencesItsHandlers) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string body;
        // Whether the child must still run when reset() returns: one that
        // ignores the request lives on until the grace period ends, unless
        // the destruction waited for it.
        bool aliveAfterReset;
    };
    const Case cases[] = {
        {"a child that obeys the request to terminate", "echo ready; exec sleep 60", false},
        {"a child that ignores it and is killed after the grace period",
         "trap '' TERM; echo ready; while :; do sleep 0.05; done", true},
    };
    for (const auto& c : cases) {
        const auto script = test::writeScript(dir / "lingers", c.body);
        auto child = std::make_unique<ChildProcess>(setupFor(script));
        bool called = false;
        std::string output;
        child->output()->setReadHandler([&](std::string_view bytes) { output.append(bytes); });
        child->output()->setEndHandler([&](const ChannelEnd&) { called = true; });
        child->setFinishedHandler([&](const ChannelEnd&) { called = true; });
        ASSERT_TRUE(child->start());
        const auto pid = *child->processId();
        auto input = child->input();
        ASSERT_TRUE(waitUntil([&] { return output == "ready\n"; })) << c.what;

        child.reset();
        if (c.aliveAfterReset) {
            EXPECT_FALSE(test::processIsGone(pid)) << c.what;
        }
        EXPECT_FALSE(input->isOpen());
        EXPECT_FALSE(input->write("x"));

        EXPECT_TRUE(waitUntil([&] { return test::processIsGone(pid); }, std::chrono::seconds(10))) << c.what;
        drainEvents();
        EXPECT_FALSE(called) << c.what;
    }
}

// The application may end while the child of a destroyed ChildProcess is
// still ending (it ignores the request to terminate, and the grace period has
// not passed): the child's process object goes with the application then, and
// the child ends before it does, so that Qt has nothing to warn about.
TEST(ChildProcess, AChildStillEndingWhenTheApplicationGoesEndsBeforeItsProcessObject) {
    TempDir dir;
    const auto script = test::writeScript(dir / "lingers", "trap '' TERM; echo ready; while :; do sleep 0.05; done");
    auto child = std::make_unique<ChildProcess>(setupFor(script));
    std::string output;
    child->output()->setReadHandler([&](std::string_view bytes) { output.append(bytes); });
    ASSERT_TRUE(child->start());
    const auto pid = *child->processId();
    ASSERT_TRUE(waitUntil([&] { return output == "ready\n"; }));
    child.reset();
    ASSERT_FALSE(test::processIsGone(pid));

    QtWarnings warnings;
    // What the application's end does with the objects it holds.
    for (QProcess* process : QCoreApplication::instance()->findChildren<QProcess*>())
        delete process;
    EXPECT_TRUE(test::processIsGone(pid));
    EXPECT_EQ(warnings.texts(), std::vector<std::string>{});
}

// An owner that goes takes what the child wrote and no reader took, from
// either output: what the channel holds and what waits in the pipe, with the
// end when the output reached it. None of it is delivered afterwards, and
// what was delivered is not taken again.
TEST(ChildProcess, GivesWhatNoReaderTookToAnOwnerThatGoes) {
    TempDir dir;
    const auto written = dir / "written";
    const std::string touch = "touch '" + written.string() + "'; ";
    struct Case {
        const char* what;
        std::string body;
        bool merged;
        bool read;  // a reader took the output until it wrote all
        std::string rest;
        std::optional<ChannelEnd> end;
        bool turns = true;  // the event loop runs before the owner goes
    };
    const Case cases[] = {
        {"the error output of a child that runs on", "printf 'last words' >&2; " + touch + "exec sleep 30", false,
         false, "last words", std::nullopt},
        {"the merged output of a child that runs on", "printf 'last '; printf words >&2; " + touch + "exec sleep 30",
         true, false, "last words", std::nullopt},
        {"an error output closed while the child runs on",
         "printf 'last words' >&2; exec 2>&-; " + touch + "exec sleep 30", false, false, "last words",
         ChannelEnd{ChannelEnd::Reason::outputClosed, 0, {}}},
        {"an error output closed that no turn of the event loop read",
         "printf 'last words' >&2; exec 2>&-; " + touch + "exec sleep 30", false, false, "last words",
         ChannelEnd{ChannelEnd::Reason::outputClosed, 0, {}}, false},
        {"an error output that its reader took", "printf 'last words' >&2; " + touch + "exec sleep 30", false, true,
         "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(written);
        ChildProcessSetup setup = setupFor(test::writeScript(dir / "server", c.body));
        setup.mergeErrorOutput = c.merged;
        auto child = std::make_unique<ChildProcess>(setup);
        std::shared_ptr<ByteSource> channel = c.merged ? child->output() : child->errorOutput();
        Recorder recorder;
        if (c.read)
            recorder.attach(*channel);
        ASSERT_TRUE(child->start());
        if (c.turns) {
            ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(written); }));
        } else {
            for (int tries = 0; !std::filesystem::exists(written) && tries < 3000; ++tries)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(std::filesystem::exists(written));
        }
        if (c.read) {
            ASSERT_TRUE(waitUntil([&] { return recorder.bytes == "last words"; }));
        }
        const QueuedByteSource::Rest rest = child->takeRest(*channel);
        EXPECT_EQ(rest.bytes, c.rest);
        EXPECT_EQ(rest.end, c.end);
        // Nothing of it comes again.
        recorder.attach(*channel);
        drainEvents();
        EXPECT_EQ(recorder.bytes, c.read ? "last words" : "");
        EXPECT_FALSE(recorder.end);
        // Nor is anything left waiting to end it: once the owner and the child
        // go, so does the channel (with no event loop left, as when the
        // application goes first, a wait would hold it for ever).
        const std::weak_ptr<ByteSource> held = channel;
        channel.reset();
        child.reset();
        EXPECT_TRUE(held.expired());
    }
}

// A child ends while a process it started holds one of its outputs open and
// writes on as fast as the pipe takes it. The output ends with what the pipe
// held when the child ended, not with all that the other process writes
// while it is read: the channel, whose reader took nothing, holds what it
// held then and at most one pipe's worth more. What the child wrote to its
// other output before it ended arrives whole, then the end.
TEST(ChildProcess, AProcessTheChildStartedThatWritesOnIsNotReadPastTheChildsEnd) {
    TempDir dir;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::size_t pipeSize = std::size_t(::fcntl(fds[0], F_GETPIPE_SZ));
    ::close(fds[0]);
    ::close(fds[1]);
    for (const bool onErrorOutput : {false, true}) {
        SCOPED_TRACE(onErrorOutput ? "written to the error output" : "written to the output");
        const std::string flood = "(yes & yes & yes & yes)";
        const auto script = test::writeScript(
            dir / "server", onErrorOutput ? "printf 'last words'; " + flood + " >&2 & read line; exit 0"
                                          : "printf 'last words' >&2; " + flood + " & read line; exit 0");
        ChildProcess child(setupFor(script));
        const auto flooded = std::dynamic_pointer_cast<QueuedByteSource>(onErrorOutput ? child.errorOutput()
                                                                                       : child.output());
        ASSERT_NE(flooded, nullptr);
        Recorder other;
        other.attach(onErrorOutput ? *child.output() : *child.errorOutput());
        std::optional<ChannelEnd> finished;
        child.setFinishedHandler([&](const ChannelEnd& end) { finished = end; });
        ASSERT_TRUE(child.start());
        // Nothing takes the flood: the channel fills up, then the pipe.
        ASSERT_TRUE(waitUntil([&] { return !flooded->wantsBytes(); }));
        EXPECT_TRUE(child.input()->write("go\n"));
        ASSERT_TRUE(waitUntil([&] { return finished.has_value(); }));
        EXPECT_EQ(finished, (ChannelEnd{ChannelEnd::Reason::exited, 0, {}}));
        EXPECT_TRUE(flooded->atEnd());
        // What the channel took before it held enough (a read past that, 64
        // KiB at most), and what the pipe held at the end.
        EXPECT_LE(flooded->heldBytes(), QueuedByteSource::maximumHeldBytes + 64 * 1024 + pipeSize);
        EXPECT_EQ(other.bytes, "last words");
        EXPECT_EQ(other.end, finished);
        Recorder taken;
        taken.attach(*flooded);
        ASSERT_TRUE(waitUntil([&] { return taken.end.has_value(); }));
        EXPECT_EQ(taken.end, finished);
    }
}

// A child ends with both of its pipes, enlarged to 1 MiB, holding what no
// reader took, one of them far more than the other. What they hold is read
// a slice per turn after the end, until every pipe is empty: all that the
// child wrote to each arrives, then the end, whichever pipe empties first.
TEST(ChildProcess, EveryByteThatBothPipesHeldAtTheEndArrives) {
    // The child's own outputs are the pipes; F_SETPIPE_SZ is 1031.
    const std::string script = "fcntl(STDOUT, 1031, 1 << 20) && fcntl(STDERR, 1031, 1 << 20) or exit 2; "
                               "print STDOUT 'o' x $ARGV[0]; print STDERR 'e' x $ARGV[1]; exit 0";
    struct Case {
        const char* what;
        std::size_t output;
        std::size_t errorOutput;
    };
    const Case cases[] = {
        {"the output holds more", std::size_t(2) << 20, 3},
        {"the error output holds more", 3, std::size_t(2) << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChildProcess child(
            setupFor("/usr/bin/perl", {"-e", script, std::to_string(c.output), std::to_string(c.errorOutput)}));
        std::optional<ChannelEnd> finished;
        child.setFinishedHandler([&](const ChannelEnd& end) { finished = end; });
        ASSERT_TRUE(child.start());
        // Nothing takes what the child writes: each channel takes 1 MiB,
        // and the pipe holds the rest when the child ends.
        ASSERT_TRUE(waitUntil([&] { return finished.has_value(); }));
        ASSERT_EQ(finished, (ChannelEnd{ChannelEnd::Reason::exited, 0, {}}));
        Recorder output;
        Recorder errorOutput;
        output.attach(*child.output());
        errorOutput.attach(*child.errorOutput());
        ASSERT_TRUE(waitUntil([&] { return output.end && errorOutput.end; }));
        EXPECT_EQ(output.bytes.size(), c.output);
        EXPECT_EQ(output.bytes.find_first_not_of('o'), std::string::npos);
        EXPECT_EQ(errorOutput.bytes.size(), c.errorOutput);
        EXPECT_EQ(errorOutput.bytes.find_first_not_of('e'), std::string::npos);
        EXPECT_EQ(output.end, finished);
        EXPECT_EQ(errorOutput.end, finished);
    }
}
