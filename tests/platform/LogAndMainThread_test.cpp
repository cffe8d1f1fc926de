/*
 * Tests the logging, output and main-thread helpers. Logger records reach sinks added with
 * addLogSink, under a category built from the logger's two names and filtered by Qt's logging
 * rules. standardOutput can be redirected for one scope. postToMain and postToMainAfter run
 * callbacks on the main thread unless their context object has gone. An object from
 * makeSharedQObject is deleted only once the event loop turns, and the main-thread assertion
 * aborts when called off that thread.
 */
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/MainThreadAssert.h"
#include "platform/StandardOutput.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <QObject>
#include <QPointer>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <QString>
#include <QStringList>

#include <atomic>
#include <cassert>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

using namespace lorvane;

TEST(Log, MessagesKeepTextLevelAndCategory) {
    test::LogCapture capture;
    // The category is the first name and the second joined by a dot; an empty second name leaves
    // the first alone, as the second record shows.
    Logger logger("com.orrelin.lorvane.lspClient", "SourceKitLSPClient");
    Logger plain("com.orrelin.lorvane.main", "");
    logger.notice("[SourceKit-LSP stdout] Reached end of input");
    plain.error("Invalid file exclusion regex: x");
    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].category, "com.orrelin.lorvane.lspClient.SourceKitLSPClient");
    // notice is recorded at LogLevel::Default.
    EXPECT_EQ(records[0].level, LogLevel::Default);
    EXPECT_EQ(records[0].message, "[SourceKit-LSP stdout] Reached end of input");
    EXPECT_EQ(records[1].category, "com.orrelin.lorvane.main");
    EXPECT_TRUE(capture.contains("Invalid file exclusion regex: x", "com.orrelin.lorvane.main"));
}

// A capture destroyed while another thread is inside its sink must not be
// called afterwards: removing a sink waits for the call under way.
TEST(Log, RemovingASinkWaitsForItsCallOnAnotherThread) {
    std::atomic<bool> entered = false, release = false, removed = false;
    std::atomic<int> callsAfterRemoval = 0;
    const int token = addLogSink([&](const LogRecord&) {
        // Counts any call that begins after removeLogSink returned, such as the logger call made
        // after both joins.
        if (removed)
            ++callsAfterRemoval;
        entered = true;
        // Holds the logging thread inside the sink, so the removal starts while a call is under
        // way.
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    Logger logger("com.orrelin.lorvane.main", "LogTest");
    std::thread logging([&] { logger.notice("from another thread"); });
    while (!entered)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::atomic<pid_t> removerId = 0;
    std::thread removing([&] {
        // The kernel thread id lets test::threadState read this thread's scheduler state.
        removerId = pid_t(::syscall(SYS_gettid));
        removeLogSink(token);
        removed = true;
    });
    // The removing thread does nothing but remove: once it sleeps, it waits
    // for the sink, unless the removal returned at once.
    ASSERT_TRUE(test::waitUntil([&] { return removed || (removerId != 0 && test::threadState(removerId) == 'S'); }));
    EXPECT_FALSE(removed) << "removal returned while the sink was still running";
    release = true;
    logging.join();
    removing.join();
    EXPECT_TRUE(removed);
    // The lambda's captures are still alive here, so a call reaching the removed sink would show
    // up in callsAfterRemoval.
    logger.notice("after the removal");
    EXPECT_EQ(callsAfterRemoval, 0);
}

TEST(Log, DebugIsOffUntilARuleTurnsItOn) {
    const Logger logger("com.orrelin.lorvane.test", "Rules");
    // With no rules set, debug is off for this category while info and warning stay on.
    EXPECT_FALSE(logger.category().isDebugEnabled());
    EXPECT_TRUE(logger.category().isInfoEnabled());
    EXPECT_TRUE(logger.category().isWarningEnabled());

    QLoggingCategory::setFilterRules("com.orrelin.lorvane.test.Rules.debug=true");
    EXPECT_TRUE(logger.category().isDebugEnabled());
    // Clearing the rules restores the defaults, so later tests see debug off again.
    QLoggingCategory::setFilterRules({});
    EXPECT_FALSE(logger.category().isDebugEnabled());
}

TEST(StandardOutput, CanBeRedirected) {
    std::ostringstream out;
    {
        ScopedStandardOutput scoped(out);
        // Inside the scope standardOutput refers to out; afterwards it is std::cout again.
        standardOutput() << "line\n";
    }
    EXPECT_EQ(out.str(), "line\n");
    EXPECT_EQ(&standardOutput(), &std::cout);
}

TEST(MainThread, PostsRunInOrderOnTheMainThreadAndDieWithTheirContext) {
    auto context = std::make_unique<QObject>();
    std::vector<int> order;
    std::vector<bool> onMain;
    // All five posts come from one worker, so the check on order holds only if they run in posting
    // order.
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i)
            postToMain(context.get(), [&, i] { order.push_back(i); onMain.push_back(isMainThread()); });
    });
    worker.join();
    ASSERT_TRUE(test::waitUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (bool b : onMain)
        EXPECT_TRUE(b);

    bool ran = false;
    postToMain(context.get(), [&] { ran = true; });
    postToMainAfter(context.get(), std::chrono::milliseconds(1), [&] { ran = true; });
    // The context is destroyed before either post can run, which must drop both the immediate and
    // the delayed one; the 20 ms spin gives them time to run if they were not dropped.
    context.reset();
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(ran);
}

TEST(MainThread, DelayedPostsFromAnyThreadAndScaledDelays) {
    QObject context;
    bool ran = false;
    // The delayed post is made from a worker thread and must still run on the main thread.
    std::thread worker([&] { postToMainAfter(&context, std::chrono::milliseconds(5), [&] { ran = isMainThread(); }); });
    worker.join();
    EXPECT_TRUE(test::waitUntil([&] { return ran; }, std::chrono::seconds(2)));

    // At the default scale of 1, one second becomes 1000 ticks of the result; a scale of 0.1 turns
    // it into 100.
    EXPECT_EQ(scaledDelay(std::chrono::duration<double>(1.0)).count(), 1000);
    setDelayScale(0.1);
    EXPECT_EQ(scaledDelay(std::chrono::duration<double>(1.0)).count(), 100);
    // Restoring the scale keeps later tests at full delays.
    setDelayScale(1.0);
}

// A service released inside the emission of its own signal outlives the
// emission, and goes once the event loop turns.
TEST(MainThread, ASharedQObjectReleasedInItsOwnSignalGoesAfterTheSignal) {
    auto service = makeSharedQObject<QObject>();
    const std::weak_ptr<QObject> weak = service;
    const QPointer<QObject> pointer(service.get());
    bool aliveAfterRelease = false;
    // Both slots run in one emission. The first drops the only shared owner, and the second checks
    // through the QPointer that the object still exists.
    QObject::connect(service.get(), &QObject::objectNameChanged, service.get(), [&] { service.reset(); });
    QObject::connect(service.get(), &QObject::objectNameChanged, service.get(), [&] {
        aliveAfterRelease = pointer != nullptr;
    });
    service->setObjectName("changed");
    EXPECT_TRUE(aliveAfterRelease);
    // The shared pointer has expired, yet the QObject is deleted only once the event loop turns.
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(test::waitUntil([&] { return pointer.isNull(); }));
}

// LORVANE_ASSERTIONS=ON in the environment of a run (CI sets it) asks for a
// tree whose assertions are compiled in, optimised or not: Qt's (the
// main-thread checks among them) and the C library's (which the JSON
// library's are). Each macro evaluates its condition only when it is
// compiled in.
TEST(MainThreadDeathTest, TheAssertionsAreCompiledInWhereARunAsksForThem) {
    // The threadsafe style re-executes the test binary for the death check, which suits a process
    // that already has threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString asked = qEnvironmentVariable("LORVANE_ASSERTIONS").toUpper();
    const bool required = QStringList{"ON", "1", "TRUE", "YES", "Y"}.contains(asked);
    bool qt = false, c = false;
    // The double parentheses make the assignment the condition, so each flag turns true only if
    // its macro evaluates it, that is, only if the macro is compiled in.
    Q_ASSERT((qt = true));
    assert((c = true));
    const struct {
        const char* name;
        bool compiledIn;
    } kinds[] = {{"Q_ASSERT", qt}, {"assert", c}};
    bool all = true;
    for (const auto& kind : kinds) {
        all = all && kind.compiledIn;
        if (required) {
            EXPECT_TRUE(kind.compiledIn) << kind.name << " is compiled out of this tree, and LORVANE_ASSERTIONS=ON asks for it";
        }
    }
    // With either macro compiled out the assertion could not abort, so the death check is skipped;
    // a run that required them has already failed above.
    if (!all) {
        if (!required)
            GTEST_SKIP() << "this tree is built without its assertions";
        return;
    }
    // A fresh std::thread is never the main thread, so the assertion must abort with this message.
    EXPECT_DEATH(std::thread([] { LORVANE_ASSERT_MAIN_THREAD(); }).join(), "called off the main thread");
}
