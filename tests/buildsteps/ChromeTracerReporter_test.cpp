/*
 * Tests the Chrome trace output for a build tree. Each target becomes its own thread with a name
 * event, a begin span and an end span, followed by one complete event for each of its direct
 * detail steps. Times in seconds are scaled to microseconds by default. The tests parse the
 * written bytes, check every event's keys in order, and also call createTrackEvents directly with
 * a different scale.
 */
#include "buildsteps/ChromeTracerReporter.h"

#include "support/ReportTesting.h"
#include "support/StepTrees.h"

#include <gtest/gtest.h>

using namespace lorvane::buildsteps;
using namespace lorvane::buildsteps::test;
using nlohmann::ordered_json;

namespace {

// Duration is set to end minus start, in seconds like the timestamps.
BuildStep timed(BuildStepType type, std::string title, double start, double end, std::vector<BuildStep> subSteps = {}) {
    BuildStep step = makeStep(type, std::move(title), std::move(subSteps));
    step.startTimestamp = start;
    step.endTimestamp = end;
    step.duration = end - start;
    return step;
}

// Targets: A with no steps; B with a compile (which has a sub-step of its
// own) and a link; a second B.
BuildStep tracedBuild() {
    using enum BuildStepType;
    // The inner step shows that only a target's direct detail steps get events: eleven in all,
    // none of them for inner.
    BuildStep compile = timed(detail, "Compile a.c", 1.5, 2.25, {timed(detail, "inner", 1.5, 2)});
    compile.signature = "CompileC /src/a.c";
    compile.detailStepType = DetailStepType::cCompilation;
    BuildStep link = timed(detail, "Link", 3, 4);
    link.signature = "Ld /b/App";
    link.detailStepType = DetailStepType::linker;
    return timed(main, "M", 0, 10,
                 {timed(target, "A", 0.5, 1), timed(target, "B", 1, 5, {std::move(compile), std::move(link)}),
                  timed(target, "B", 6, 7)});
}

TEST(ChromeTracerReporter, OneThreadPerTargetWithBeginEndAndOneEventPerStep) {
    RecordingOutput output;
    ChromeTracerReporter().report(tracedBuild(), output, "");
    const auto events = ordered_json::parse(output.onlyBytes());
    ASSERT_TRUE(events.is_array());
    // Three events for A, five for the first B (name, begin, end, compile, link), and three for
    // the second B.
    ASSERT_EQ(events.size(), 3u + 5u + 3u);

    const std::vector<std::string> thread = {"name", "ph", "pid", "tid", "args"};
    const std::vector<std::string> span = {"name", "ph", "pid", "tid", "cat", "ts", "id"};
    const std::vector<std::string> step = {"name", "ph", "pid", "tid", "args", "cat", "ts", "id", "dur"};
    struct Expected {
        std::vector<std::string> keys;
        const char* name;
        const char* ph;
        std::int64_t tid;
        double ts;
    };
    // Thread ids follow target position (0, 1, 2), so the two targets named B stay apart.
    // Timestamps are seconds times a million, so A's 0.5 becomes 500000, and each target's end
    // span comes before its detail events.
    const Expected expected[] = {
        {thread, "thread_name", "M", 0, 0},  {span, "A", "B", 0, 500000},    {span, "A", "E", 0, 1000000},
        {thread, "thread_name", "M", 1, 0},  {span, "B", "B", 1, 1000000},   {span, "B", "E", 1, 5000000},
        {step, "Compile a.c", "X", 1, 1500000}, {step, "Link", "X", 1, 3000000}, {thread, "thread_name", "M", 2, 0},
        {span, "B", "B", 2, 6000000},        {span, "B", "E", 2, 7000000},
    };
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& event = events[i];
        EXPECT_EQ(keysOf(event), expected[i].keys);
        EXPECT_EQ(event["name"], expected[i].name);
        EXPECT_EQ(event["ph"], expected[i].ph);
        EXPECT_EQ(event["pid"], 1);
        EXPECT_EQ(event["tid"], expected[i].tid);
        // Name events carry the target title in args and have no timestamp, so they skip the span
        // checks.
        if (event["ph"] == "M") {
            EXPECT_EQ(event["args"], (ordered_json{{"name", i == 0 ? "A" : "B"}}));
            continue;
        }
        EXPECT_EQ(event["ts"].get<double>(), expected[i].ts);
        EXPECT_EQ(event["id"], expected[i].tid);
        EXPECT_EQ(event["cat"], i < 3 ? "A" : "B");
    }
    // The compile runs 2.25 − 1.5 = 0.75 s, which is 750000 µs. Its args hold the signature and
    // the raw name of its detail kind.
    EXPECT_EQ(events[6]["dur"].get<double>(), 750000);
    EXPECT_EQ(events[6]["args"], (ordered_json{{"signature", "CompileC /src/a.c"}, {"type", "cCompilation"}}));
    EXPECT_EQ(events[7]["args"]["type"], "linker");
}

TEST(ChromeTracerReporter, AMainStepWithoutTargetsGivesAnEmptyArray) {
    RecordingOutput output;
    ChromeTracerReporter().report(makeStep(BuildStepType::main, "M"), output, "");
    EXPECT_EQ(output.onlyBytes(), "[]");
}

// A factor of 1000 turns 1.5 s into 1500 and 0.75 s into 750.
TEST(ChromeTracerReporter, ScalesTimesByItsFactorAndMakesEventsAlone) {
    const auto events = ChromeTracerReporter(1000.0).createTrackEvents(tracedBuild());
    ASSERT_EQ(events.size(), 11u);
    EXPECT_EQ(events[6].ts, 1500);
    EXPECT_EQ(events[6].dur, 750);
    EXPECT_EQ(ChromeTracerReporter().microSecondsPerSecond(), 1'000'000);
}

TEST(TrackPhase, RawValuesReadBackExactly) {
    for (const TrackPhase phase :
         {TrackPhase::thread, TrackPhase::durationStart, TrackPhase::durationEnd, TrackPhase::complete})
        EXPECT_EQ(trackPhaseFromRawValue(rawValue(phase)), phase);
    // Only the exact phase texts read back; lowercase, empty, longer or spelled-out texts give
    // nullopt.
    for (const char* text : {"m", "", "XX", "thread"})
        EXPECT_EQ(trackPhaseFromRawValue(text), std::nullopt) << text;
}

}  // namespace
