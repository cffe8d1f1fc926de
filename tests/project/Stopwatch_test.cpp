/*
 * Tests Stopwatch against a scripted clock, so every reading is known and summary, intervalText
 * and summaryTable can be checked as exact strings. Start, mark and stop each take one reading.
 * Intervals run between consecutive readings from Start through the marks to End, followed by a
 * Start → End total, all printed in microseconds with two decimals. Other cases cover the
 * unfinished states, marks taken before start or after stop, a repeated stop, restarting, and the
 * wall clock used when no clock is given.
 */
#include "project/Stopwatch.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

using lorvane::Stopwatch;
using namespace std::chrono_literals;

namespace {

// A clock that answers the given offsets (in microseconds) one by one.
Stopwatch::Clock scripted(std::initializer_list<long long> microseconds) {
    // The deque is shared, so every copy of the returned clock advances the same script.
    auto times = std::make_shared<std::deque<long long>>(microseconds);
    return [times] {
        const long long us = times->front();
        // The last offset is never popped, so once the script runs out every further reading
        // repeats it; with {0, 10} the third and later calls still answer 10.
        if (times->size() > 1)
            times->pop_front();
        // Offsets sit on a fixed base so each reading is a full timestamp; only differences
        // between readings reach the summaries.
        return Stopwatch::Timestamp(std::chrono::seconds(1'700'000'000)) + std::chrono::microseconds(us);
    };
}

// Starts at 0, marks each label at the next offset, stops at the last one.
Stopwatch timed(std::string name, std::vector<std::string> labels, std::initializer_list<long long> times) {
    // Takes one reading for start, one per label and one for stop, so times needs labels.size() +
    // 2 offsets; {0, 100, 350} with label a gives 100µs, 250µs and a 350µs total.
    Stopwatch stopwatch(std::move(name), scripted(times));
    stopwatch.start();
    for (auto& label : labels)
        stopwatch.mark(label);
    stopwatch.stop();
    return stopwatch;
}

}  // namespace

TEST(Stopwatch, UnfinishedStopwatchesSayWhy) {
    Stopwatch stopwatch("n", scripted({0, 10}));
    EXPECT_EQ(stopwatch.summary(true, true, true), "Not started");
    stopwatch.mark("early");  // marks do not need a start
    EXPECT_EQ(stopwatch.marks.size(), 1u);
    stopwatch.start();
    // start discards any marks taken before it.
    EXPECT_TRUE(stopwatch.marks.empty());
    // Started but never stopped gives this text whatever the three switches are.
    EXPECT_EQ(stopwatch.summary(false, false, false), "Not ended");
}

TEST(Stopwatch, IntervalTextByTheTwoSwitches) {
    struct Case { bool labels; bool durations; double seconds; const char* expected; };
    const Case cases[] = {
        {true, true, 0.00025, "a \u2192 b: 250.00\u00B5s"},
        {true, false, 0.00025, "a \u2192 b"},
        {false, true, 0.00025, "250.00\u00B5s"},
        {false, false, 0.00025, ""},
        {false, true, 1.5, "1500000.00\u00B5s"},
        {false, true, 0.000000005, "0.01\u00B5s"},
        {false, true, -0.000002, "-2.00\u00B5s"},
    };
    // The duration is the seconds times a million with two decimals: 1.5 becomes 1500000.00,
    // 0.000000005 rounds to 0.01, a negative keeps its sign, and with both switches off the text
    // is empty.
    for (const auto& c : cases)
        EXPECT_EQ(Stopwatch::intervalText(c.labels, c.durations, "a \u2192 b", c.seconds), c.expected);
}

TEST(Stopwatch, SummaryLines) {
    struct Case {
        const char* what;
        Stopwatch stopwatch;
        bool name, labels, durations;
        const char* expected;
    };
    // A summary is the name (only when asked and there is at least one mark), then each interval
    // from Start through the marks to End, then the Start → End total, joined by commas; commas
    // and line feeds in the name or labels are not escaped.
    const Case cases[] = {
        {"no marks: one interval and never the name", timed("N", {}, {0, 250}), true, true, true,
         "Start \u2192 End: 250.00\u00B5s"},
        {"one mark, everything on", timed("N", {"a"}, {0, 100, 350}), true, true, true,
         "N,Start \u2192 a: 100.00\u00B5s,a \u2192 End: 250.00\u00B5s,Start \u2192 End: 350.00\u00B5s"},
        {"two marks, labels only", timed("N", {"a", "b"}, {0, 1, 2, 3}), false, true, false,
         "Start \u2192 a,a \u2192 b,b \u2192 End,Start \u2192 End"},
        {"durations with name", timed("N", {"a", "b"}, {0, 10, 30, 60}), true, false, true,
         "N,10.00\u00B5s,20.00\u00B5s,30.00\u00B5s,60.00\u00B5s"},
        {"both switches off: only commas after the name", timed("N", {"a"}, {0, 1, 2}), true, false, false, "N,,,"},
        {"commas and line feeds are written unchanged", timed("x,y\nz", {"p,q"}, {0, 1, 2}), true, true, false,
         "x,y\nz,Start \u2192 p,q,p,q \u2192 End,Start \u2192 End"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.stopwatch.summary(c.name, c.labels, c.durations), c.expected) << c.what;
}

TEST(Stopwatch, MarksAfterStopAreIgnoredAndStopOverwrites) {
    // Readings: start 0, mark a 5, stop 10; the late mark takes no reading, so the second stop
    // reads 20 and moves End there, giving 5, 15 and a 20 total.
    Stopwatch stopwatch("N", scripted({0, 5, 10, 20, 40}));
    stopwatch.start();
    stopwatch.mark("a");
    stopwatch.stop();
    stopwatch.mark("late");
    ASSERT_EQ(stopwatch.marks.size(), 1u);
    stopwatch.stop();
    EXPECT_EQ(stopwatch.summary(false, false, true), "5.00\u00B5s,15.00\u00B5s,20.00\u00B5s");

    // Starting again forgets the marks and the stop.
    stopwatch.start();
    // This start reads 40, drops the marks and clears the end time.
    EXPECT_TRUE(stopwatch.marks.empty());
    EXPECT_EQ(stopwatch.summary(true, true, true), "Not ended");
}

TEST(Stopwatch, SummaryTable) {
    EXPECT_EQ(Stopwatch::summaryTable({}), "");
    const std::vector<Stopwatch> stopwatches{
        timed("one", {"a", "b"}, {0, 1, 3, 6}),
        timed("two", {"a", "b"}, {0, 10, 30, 60}),
        timed("plain", {}, {0, 7}),
        Stopwatch("never"),
    };
    // Rows are joined by line feeds with none after the last. The header is Name followed by each
    // interval label of the marked rows. Each row is that stopwatch's summary with name and
    // durations but no labels, so the unmarked stopwatch loses its name and the unstarted one says
    // Not started.
    EXPECT_EQ(Stopwatch::summaryTable(stopwatches),
              "Name,Start \u2192 a,a \u2192 b,b \u2192 End,Start \u2192 End\n"
              "one,1.00\u00B5s,2.00\u00B5s,3.00\u00B5s,6.00\u00B5s\n"
              "two,10.00\u00B5s,20.00\u00B5s,30.00\u00B5s,60.00\u00B5s\n"
              "7.00\u00B5s\n"
              "Not started");
}

TEST(Stopwatch, DefaultClockIsTheWallClock) {
    const auto before = std::chrono::system_clock::now();
    Stopwatch stopwatch("real");
    stopwatch.start();
    stopwatch.stop();
    // start and stop fill the optional startAt and endAt.
    ASSERT_TRUE(stopwatch.startAt && stopwatch.endAt);
    // Only the order of the readings is checked, not their values.
    EXPECT_GE(*stopwatch.startAt, before);
    EXPECT_GE(*stopwatch.endAt, *stopwatch.startAt);
}
