// Hostile and odd logs: the analysis returns a tree, never crashes or hangs,
// and a report of an unwritable value fails with the encoder's error.
#include "buildsteps/ParserBuildSteps.h"

#include "support/LogCapture.h"
#include "support/LogFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace lorvane::buildsteps;
using namespace lorvane::buildsteps::test;
using lorvane::activitylog::EncodingError;
using lorvane::activitylog::IDEActivityLog;
using lorvane::activitylog::IDEActivityLogSection;

namespace {

// One compile command sits two sections below the main one (Build → Build target T → command) and
// carries the given recording times.
SectionData withTimes(double start, double stop) {
    SectionData command{.title = "CompileC a.o a.c normal arm64 objective-c", .signature = "CompileC a.o a.c",
                        .timeStartedRecording = start, .timeStoppedRecording = stop};
    return {.title = "Build", .subSections = {{.title = "Build target T", .subSections = {command}}}};
}

}  // namespace

TEST(BadInputTest, OddTimesFailOnlyTheEncoding) {
    const double inf = std::numeric_limits<double>::infinity();
    // encodes says whether the step tree should encode. NaN and infinite times fail encoding,
    // while huge finite times encode.
    const struct {
        double start, stop;
        bool encodes;
    } cases[] = {
        {std::nan(""), 1, false},
        {0, inf, false},
        {-inf, 0, false},
        {0, 1e300, true},
        {-1e300, 1e300, true},
        {0, 63113904000.0, true},
    };
    for (const auto& c : cases) {
        // A fresh parser for each case keeps state from carrying between cases.
        ParserBuildSteps parser({.machineName = "m"});
        const BuildStep main = parser.parse(*parsedLog(withTimes(c.start, c.stop)));
        // Parsing builds the tree even from non-finite times; only encoding is expected to fail.
        ASSERT_EQ(main.subSteps.size(), 1u);
        const BuildStep& command = main.subSteps[0].subSteps[0];
        // Four of the six cases reach this check (the infinite stop and the three large finite
        // ones), and each expects a duration of 0.
        if (c.stop >= 63113904000.0) {
            EXPECT_EQ(command.duration, 0);
        }
        lorvane::activitylog::Json json;
        if (c.encodes) {
            EXPECT_NO_THROW(main.encode(json)) << c.start << " " << c.stop;
        } else {
            EXPECT_THROW(main.encode(json), EncodingError) << c.start << " " << c.stop;
        }
    }
}

TEST(BadInputTest, EveryTextEmpty) {
    // Every title, signature and text is left empty. There are two sub-sections, and the second
    // holds one nested empty section with one empty message.
    SectionData empty{};
    empty.subSections = {SectionData{}, SectionData{.subSections = {SectionData{}}}};
    empty.subSections[1].subSections[0].messages = {MessageData{}};
    ParserBuildSteps parser({.machineName = "", .truncLargeIssues = true});
    const BuildStep main = parser.parse(*parsedLog(empty));
    // With an empty machine name the main step's identifier is "__1".
    EXPECT_EQ(main.identifier, "__1");
    EXPECT_EQ(main.subSteps.size(), 2u);
    const BuildStep& detail = main.subSteps[1].subSteps[0];
    // An empty message still becomes one note with an empty detail, under a detail step of type
    // other.
    EXPECT_EQ(detail.detailStepType, DetailStepType::other);
    ASSERT_EQ(detail.notes->size(), 1u);
    EXPECT_EQ(detail.notes->front()->detail()->view(), "");
    lorvane::activitylog::Json json;
    EXPECT_NO_THROW(main.encode(json));
}

TEST(BadInputTest, LargeSectionThroughTheParser) {
    SectionData command{.signature = "CompileC x", .text = "out"};
    for (int i = 0; i < 200000; ++i)
        command.messages.push_back(diagnostic("w" + std::to_string(i), "Warning"));
    const auto log = parsedLog({.subSections = {{.subSections = {command}}}});
    for (bool truncate : {false, true}) {
        ParserBuildSteps parser({.machineName = "m", .truncLargeIssues = truncate});
        const BuildStep main = parser.parse(*log);
        const BuildStep& step = main.subSteps[0].subSteps[0];
        // With truncLargeIssues the count is capped at 100; without it all 200000 count. In both
        // cases the main step's count equals the command's.
        EXPECT_EQ(step.warningCount, truncate ? 100 : 200000);
        EXPECT_EQ(main.warningCount, step.warningCount);
    }
}

// One long line without a carriage return, built so that every log pattern
// keeps trying, searched under a short limit: the fields read 0 or none, and
// the parse says once per pattern that it gave up.
TEST(BadInputTest, LongLineWithoutCarriageReturnStopsAtTheLimit) {
    const std::string unit = "ld total time: 1 option parsing time: 1 resolve symbols: 1 build atom list: 1 "
                             "passess: 1 write output: 1 pageins=1, pageouts=1, faults=1 processed 1 object files, "
                             "totaling 1 bytes Time trace json-file dumped to x [-W1] scheme BUILD TARGET a ";
    std::string line;
    // Reserving 50 MiB (50u << 20 bytes) first avoids reallocations while the unit is appended
    // until the line reaches that size.
    line.reserve(50u << 20);
    while (line.size() < (50u << 20))
        line += unit;
    // Each section gets the long line as its text, one message, and a command description. As the
    // checks below show, these lead the parser to read linker statistics from the first and a
    // time-trace file from the second.
    const auto section = [&](std::string_view signature, std::string_view command) {
        return std::make_shared<IDEActivityLogSection>(IDEActivityLogSection::Fields{
            .signature = signature, .text = line,
            .messages = {std::make_shared<lorvane::activitylog::IDEActivityLogMessage>(
                lorvane::activitylog::IDEActivityLogMessage::Fields{.title = "m"})},
            .commandDetailDesc = command});
    };
    auto target = std::make_shared<IDEActivityLogSection>(IDEActivityLogSection::Fields{
        .subSections = {section("Ld /a", "ld -print_statistics"), section("CompileC a.o", "clang -ftime-trace")}});
    IDEActivityLog log({.mainSection = std::make_shared<IDEActivityLogSection>(
                            IDEActivityLogSection::Fields{.subSections = {target}})});

    lorvane::test::LogCapture capture;
    // A patternTimeLimit of 1 makes every pattern search on the long text give up early.
    ParserBuildSteps parser({.machineName = "m", .patternTimeLimit = 1});
    const BuildStep main = parser.parse(log);
    const BuildStep& link = main.subSteps[0].subSteps[0];
    const BuildStep& compile = main.subSteps[0].subSteps[1];
    ASSERT_TRUE(link.linkerStatistics);
    lorvane::activitylog::Json json;
    link.linkerStatistics->encode(json);
    // Every linker-statistics field encodes as 0, since no search found a value.
    for (const auto& [key, value] : json.items())
        EXPECT_EQ(value, 0) << key;
    EXPECT_EQ(compile.clangTimeTraceFile, "file://");
    // The section's message still reaches at least one notice list despite the failed searches.
    EXPECT_FALSE(compile.errors->empty() && compile.warnings->empty() && compile.notes->empty());
    EXPECT_TRUE(parser.patternLimit().hitLimit());
    // At least eight patterns are recorded past the limit, yet the ld pattern is logged exactly
    // once.
    EXPECT_GE(parser.patternLimit().patternsPastLimit().size(), 8u);
    EXPECT_EQ(capture.count("The pattern \"ld total time:\\s*(.*?) milliseconds \\(\\s*(.*?)%\\)\\r\" ran past its "
                            "time limit on a text of the log and found nothing there"),
              1u)
        << capture.dump();
}
