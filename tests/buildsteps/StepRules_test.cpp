/*
 * Checks the rules ParserBuildSteps applies to single sections and steps. It covers dates,
 * timestamps and durations from recording times; schemes, target titles and architectures read
 * from titles and signatures; and compilation end times of target and main steps. It also covers
 * how Swift timings from its compiler parser are attached to the tree, and how
 * HostMachineNameReader reads a pretty hostname or falls back to the host name. Each test builds
 * its inputs in place and compares them with table rows.
 */
#include "buildsteps/MachineNameReader.h"
#include "buildsteps/ParserBuildSteps.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

using namespace lorvane::buildsteps;
using lorvane::activitylog::IDEActivityLogSection;

namespace {

// Builds a section that carries only its recording start and stop, the two inputs stepTimes reads
// here.
IDEActivityLogSection timed(double start, double stop) {
    return IDEActivityLogSection({.timeStartedRecording = start, .timeStoppedRecording = stop});
}

}  // namespace

// Recording times count seconds from 2001-01-01 UTC, and a timestamp adds 978307200 to reach Unix
// time, so -978307200 lands on 1970-01-01. Dates keep whole milliseconds rounded toward the
// earlier time: -0.5004 gives 59.499 and 0.1234567 gives .123. Duration is 0 when stop is not
// after start, and also for an end of exactly 4001-01-01, while one second earlier keeps the full
// difference.
TEST(StepRulesTest, DatesTimestampsAndDurations) {
    ParserBuildSteps parser({.machineName = "m"});
    const struct {
        double start, stop;
        const char* startDate;
        const char* endDate;
        double duration;
    } cases[] = {
        {0, 1.5, "2001-01-01T00:00:00.000000Z", "2001-01-01T00:00:01.500000Z", 1.5},
        {0.1234567, 0.1234567, "2001-01-01T00:00:00.123000Z", "2001-01-01T00:00:00.123000Z", 0},
        {5, 3, "2001-01-01T00:00:05.000000Z", "2001-01-01T00:00:03.000000Z", 0},
        {0, 63113904000.0, "2001-01-01T00:00:00.000000Z", "4001-01-01T00:00:00.000000Z", 0},
        {0, 63113903999.0, "2001-01-01T00:00:00.000000Z", "4000-12-31T23:59:59.000000Z", 63113903999.0},
        {-978307200, 0, "1970-01-01T00:00:00.000000Z", "2001-01-01T00:00:00.000000Z", 978307200},
        {-0.5, 0.999, "2000-12-31T23:59:59.500000Z", "2001-01-01T00:00:00.999000Z", 1.499},
        {-0.5004, 0.0004, "2000-12-31T23:59:59.499000Z", "2001-01-01T00:00:00.000000Z", 0.0004 - -0.5004},
        // Within a minute and across minutes, hours and days, in turn.
        {59.25, 61.5, "2001-01-01T00:00:59.250000Z", "2001-01-01T00:01:01.500000Z", 61.5 - 59.25},
        {3599.999, 3600.001, "2001-01-01T00:59:59.999000Z", "2001-01-01T01:00:00.001000Z", 3600.001 - 3599.999},
        {86399.5, 86459.75, "2001-01-01T23:59:59.500000Z", "2001-01-02T00:00:59.750000Z", 60.25},
        {61.5, 59.25, "2001-01-01T00:01:01.500000Z", "2001-01-01T00:00:59.250000Z", 0},
        {17.017, 42.042, "2001-01-01T00:00:17.017000Z", "2001-01-01T00:00:42.042000Z", 42.042 - 17.017},
    };
    // Timestamps are compared exactly as doubles; the streamed values name the failing row.
    for (const auto& c : cases) {
        const auto times = parser.stepTimes(timed(c.start, c.stop));
        EXPECT_EQ(times.startDate, c.startDate) << c.start;
        EXPECT_EQ(times.endDate, c.endDate) << c.stop;
        EXPECT_EQ(times.startTimestamp, c.start + 978307200) << c.start;
        EXPECT_EQ(times.endTimestamp, c.stop + 978307200) << c.stop;
        EXPECT_EQ(times.duration, c.duration) << c.start << " " << c.stop;
    }
    // A time that is not finite gives no date; its timestamp keeps the value.
    const auto odd = parser.stepTimes(timed(std::nan(""), INFINITY));
    EXPECT_EQ(odd.startDate, "");
    EXPECT_TRUE(std::isnan(odd.startTimestamp));
    EXPECT_TRUE(std::isinf(odd.endTimestamp));
}

// The scheme rows show the words Build and scheme dropped wherever they stand, so "Clean Build Foo
// Build " keeps "Clean Foo ". Target titles are rewritten only in the upper-case BUILD TARGET or
// BUILD AGGREGATE TARGET form, taking the name before OF PROJECT. A lower-case title comes back
// unchanged, and an empty name still gives "Target ".
TEST(StepRulesTest, SchemeTargetTitleAndArchitecture) {
    ParserBuildSteps parser({.machineName = "m"});
    const struct {
        const char* title;
        const char* scheme;
    } schemes[] = {
        {"Build Foo", "Foo"},
        {"Build scheme Foo Bar", "Foo Bar"},
        {"Clean Build Foo Build ", "Clean Foo "},
        {"", ""},
    };
    for (const auto& s : schemes)
        EXPECT_EQ(parser.scheme(s.title), s.scheme) << s.title;

    const struct {
        const char* title;
        const char* target;
    } targets[] = {
        {"=== BUILD TARGET App OF PROJECT Shop WITH CONFIGURATION Debug ===", "Target App"},
        {"BUILD AGGREGATE TARGET All OF PROJECT Shop", "Target All"},
        {"Build target App of project Shop", "Build target App of project Shop"},
        {"BUILD TARGET  OF PROJECT x", "Target "},
    };
    for (const auto& t : targets)
        EXPECT_EQ(parser.targetTitle(t.title), t.target) << t.title;

    // The same Swift signature gives arm64 under swiftCompilation but nothing under kind other. A
    // leading blank also gives nothing, and a C compilation yields x86_64 for objective-c but not
    // for plain c.
    const struct {
        const char* signature;
        DetailStepType kind;
        const char* architecture;
    } architectures[] = {
        {"CompileSwift normal arm64 /src/A.swift", DetailStepType::swiftCompilation, "arm64"},
        {" CompileSwift normal arm64 /src/A.swift", DetailStepType::swiftCompilation, ""},
        {"CompileC a.o a.m normal x86_64 objective-c com.apple", DetailStepType::cCompilation, "x86_64"},
        {"CompileC a.o a.c normal x86_64 c com.apple", DetailStepType::cCompilation, ""},
        {"CompileSwift normal arm64 /src/A.swift", DetailStepType::other, ""},
        {"CompileC a.o a.m normal x86_64 objective-c", DetailStepType::none, ""},
    };
    for (const auto& a : architectures)
        EXPECT_EQ(parser.parseArchitecture(IDEActivityLogSection({.signature = a.signature}), a.kind), a.architecture)
            << a.signature;
}

// Among direct sub-steps, the C step (150) and the asset catalog (180) count. The linker, the
// cached Swift step at 400 and the compilation under a script at 500 do not, so the end is 180 and
// 180 minus start 100 gives 80.
TEST(StepRulesTest, TargetAndMainCompilationTimes) {
    const auto detail = [](DetailStepType kind, double end, bool cached = false) {
        return BuildStep{.detailStepType = kind, .fetchedFromCache = cached, .compilationEndTimestamp = end};
    };
    BuildStep target{.startTimestamp = 100,
                     .subSteps = {detail(DetailStepType::cCompilation, 150), detail(DetailStepType::linker, 300),
                                  detail(DetailStepType::swiftCompilation, 400, true),
                                  detail(DetailStepType::compileAssetsCatalog, 180),
                                  BuildStep{.detailStepType = DetailStepType::scriptExecution,
                                            .subSteps = {detail(DetailStepType::cCompilation, 500)}}}};
    const BuildStep finished = ParserBuildSteps::finishTargetStep(target);
    EXPECT_EQ(finished.compilationEndTimestamp, 180);
    EXPECT_EQ(finished.compilationDuration, 80);

    // With no counted sub-step the end falls back to the target's own start, giving duration 0.
    BuildStep scriptsOnly{.startTimestamp = 100, .subSteps = {detail(DetailStepType::linker, 300)}};
    const BuildStep none = ParserBuildSteps::finishTargetStep(scriptsOnly);
    EXPECT_EQ(none.compilationEndTimestamp, 100);
    EXPECT_EQ(none.compilationDuration, 0);

    // A compilation that ended before its target started gives a negative duration, as read.
    BuildStep early{.startTimestamp = 100, .subSteps = {detail(DetailStepType::cCompilation, 90)}};
    EXPECT_EQ(ParserBuildSteps::finishTargetStep(early).compilationDuration, -10);

    // finishMainStep passes over the sub-step ending at 900 with zero compilation duration and the
    // cached one at 800, so the end is 250 and 250 minus start 50 gives 200. Once the 250 step is
    // popped, nothing counts and the end returns to the start, 50.
    BuildStep main{.startTimestamp = 50,
                   .subSteps = {BuildStep{.compilationEndTimestamp = 900, .compilationDuration = 0},
                                BuildStep{.fetchedFromCache = true, .compilationEndTimestamp = 800, .compilationDuration = 5},
                                BuildStep{.compilationEndTimestamp = 250, .compilationDuration = 1}}};
    const BuildStep finishedMain = ParserBuildSteps::finishMainStep(main);
    EXPECT_EQ(finishedMain.compilationEndTimestamp, 250);
    EXPECT_EQ(finishedMain.compilationDuration, 200);
    main.subSteps.pop_back();
    EXPECT_EQ(ParserBuildSteps::finishMainStep(main).compilationEndTimestamp, 50);
}

// The section holds one timing line for /p/A.swift, and its command carries the function-bodies
// flag. attachSwiftTimes then gives matching compilations, found by documentURL, function times
// while it walks into aggregates and compilations but not scripts; the main and target steps get
// nothing.
TEST(StepRulesTest, SwiftTimesReachOnlyCompilationsBelowAggregatesAndCompilations) {
    ParserBuildSteps parser({.machineName = "m"});
    // Made through the parser's own collection: one timed command for /p/A.swift.
    auto section = std::make_shared<IDEActivityLogSection>(IDEActivityLogSection::Fields{
        .text = "1ms\t/p/A.swift:1:1\tf()", .commandDetailDesc = "-debug-time-function-bodies"});
    parser.swiftCompilerParser().addCompilerCommand(section);
    const auto compile = [](std::vector<BuildStep> sub = {}, bool cached = false) {
        return BuildStep{.detailStepType = DetailStepType::swiftCompilation, .subSteps = std::move(sub),
                         .documentURL = "file:///p/A.swift", .fetchedFromCache = cached};
    };
    BuildStep main{.subSteps = {BuildStep{
                       .subSteps = {compile({}, true),
                                    BuildStep{.detailStepType = DetailStepType::swiftAggregatedCompilation,
                                              .subSteps = {compile({compile()})}},
                                    BuildStep{.detailStepType = DetailStepType::scriptExecution, .subSteps = {compile()}}}}}};
    const BuildStep result = parser.attachSwiftTimes(main);
    const auto& steps = result.subSteps[0].subSteps;
    EXPECT_TRUE(steps[0].swiftFunctionTimes);                           // cached, still receives
    EXPECT_FALSE(steps[0].swiftTypeCheckTimes);                          // no type checks at all: left absent
    EXPECT_TRUE(steps[1].subSteps[0].swiftFunctionTimes);                // below an aggregate
    EXPECT_TRUE(steps[1].subSteps[0].subSteps[0].swiftFunctionTimes);    // below a compilation
    EXPECT_FALSE(steps[2].subSteps[0].swiftFunctionTimes);               // below a script: not visited
    EXPECT_FALSE(result.swiftFunctionTimes);
    EXPECT_FALSE(result.subSteps[0].swiftFunctionTimes);
}

// A PRETTY_HOSTNAME line is read in double or single quotes or with backslash escapes, in any
// position. An empty value, a line behind # or an empty text gives no name.
TEST(MachineNameReaderTest, PrettyHostnameElseHostName) {
    const struct {
        const char* info;
        std::optional<std::string> name;
    } cases[] = {
        {"PRETTY_HOSTNAME=\"Dev's Mac\"\nCHASSIS=laptop\n", "Dev's Mac"},
        {"CHASSIS=laptop\nPRETTY_HOSTNAME=Build\\ Box", "Build Box"},
        {"PRETTY_HOSTNAME='a \"b\"'", "a \"b\""},
        {"PRETTY_HOSTNAME=", std::nullopt},
        {"# PRETTY_HOSTNAME=x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostMachineNameReader::prettyHostname(c.info), c.name) << c.info;

    // A readable file gives its pretty name; a missing one falls back to the host, which must come
    // back absent or non-empty.
    lorvane::test::TempDir dir;
    lorvane::test::writeFile(dir / "machine-info", "PRETTY_HOSTNAME=\"Lab Machine\"\n");
    EXPECT_EQ(HostMachineNameReader((dir / "machine-info").string()).machineName(), "Lab Machine");
    // The real host: a text or none, never a failure.
    const auto host = HostMachineNameReader((dir / "missing").string()).machineName();
    EXPECT_TRUE(!host || !host->empty());
    EXPECT_NO_THROW(HostMachineNameReader().machineName());
}
