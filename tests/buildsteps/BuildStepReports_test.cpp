/*
 * These tests check the JSON, flat, summary, Chrome tracer and issues reporters on step trees:
 * which members a step object holds and in what order, how the flat report lists the upper levels,
 * what the summary keeps, which values each reporter refuses, and that a non-finite time leaves no
 * file and no output. reportedDocument runs a reporter into a RecordingOutput and parses the bytes
 * written. expectStepMembers walks a parsed object and the step tree side by side.
 */
#include "buildsteps/ChromeTracerReporter.h"
#include "buildsteps/IssuesReporter.h"
#include "buildsteps/JsonReporter.h"

#include "support/ReportTesting.h"
#include "support/StepTrees.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace lorvane;
using namespace lorvane::buildsteps;
using namespace lorvane::buildsteps::test;
using nlohmann::ordered_json;

namespace {

// Only these keys may be left out of a step object; every other key of buildStepCodingKeys must
// appear.
const std::vector<std::string> kOptionalMembers = {"warnings",           "errors",           "notes",
                                                   "swiftFunctionTimes", "swiftTypeCheckTimes", "clangTimeTraceFile",
                                                   "linkerStatistics"};

// The object has every required member of a step, and the optional ones
// that the step holds, in declaration order; so has every step inside it.
void expectStepMembers(const ordered_json& object, const BuildStep& step) {
    // The trace names the step, so a failure deep in the recursion shows which one.
    SCOPED_TRACE(step.identifier);
    std::vector<std::string> expected;
    // The expected order follows buildStepCodingKeys, keeping required keys always and optional
    // keys only when present. Comparing with keysOf on an ordered_json then checks both presence
    // and order.
    for (const std::string_view key : buildStepCodingKeys())
        if (std::find(kOptionalMembers.begin(), kOptionalMembers.end(), key) == kOptionalMembers.end() ||
            object.contains(key))
            expected.emplace_back(key);
    EXPECT_EQ(keysOf(object), expected);
    EXPECT_EQ(object["identifier"], step.identifier.str());
    // The presence of optional members is checked against the step itself, so a member can be
    // neither missing nor extra.
    EXPECT_EQ(object.contains("warnings"), step.warnings.has_value());
    EXPECT_EQ(object.contains("linkerStatistics"), step.linkerStatistics != nullptr);
    // ASSERT stops before indexing subSteps when the counts differ.
    ASSERT_EQ(object["subSteps"].size(), step.subSteps.size());
    for (std::size_t i = 0; i < step.subSteps.size(); ++i)
        expectStepMembers(object["subSteps"][i], step.subSteps[i]);
}

ordered_json reportedDocument(const LogReporter& reporter, const BuildValue& value) {
    RecordingOutput output;
    reporter.report(value, output, "");
    return ordered_json::parse(output.onlyBytes());
}

// main → T1 → D1 → S1 → X, with S2 beside S1; D2 after D1; T2 after T1.
BuildStep threeLevelTree() {
    using enum BuildStepType;
    BuildStep s1 = makeStep(detail, "S1", {makeStep(detail, "X")});
    BuildStep d1 = makeStep(detail, "D1", {std::move(s1), makeStep(detail, "S2")});
    BuildStep t1 = makeStep(target, "T1", {std::move(d1), makeStep(detail, "D2")});
    return makeStep(main, "M", {std::move(t1), makeStep(target, "T2")});
}

TEST(BuildStepReports, NestedReportOfARealLogHoldsTheWholeTree) {
    const BuildStep main = stepsOfFixtureLog();
    ASSERT_EQ(main.subSteps.size(), 2u);
    lorvane::test::TempDir dir;
    CapturedStandardOutput out;
    FileOutput output((dir / "build.json").string());
    JsonReporter().report(main, output, "");
    const std::string bytes = lorvane::test::readFile(dir / "build.json");
    // The file ends at the closing brace, with no trailing newline.
    EXPECT_EQ(bytes.back(), '}');
    const auto document = ordered_json::parse(bytes);
    expectStepMembers(document, main);
    ordered_json expected;
    main.encode(expected);
    // The file equals the step's own encoding.
    EXPECT_EQ(document, expected);
    // When writing to a file, the only standard output is the confirmation line with the path.
    EXPECT_EQ(out.text(), "File written to " + output.path() + "\n");
}

TEST(BuildStepReports, StepObjectsHave24MembersBare31Full) {
    BuildStep bare = makeStep(BuildStepType::main, "M");
    BuildStep full = bare;
    // The full step sets all seven optional members, and empty lists still count as present, so 24
    // + 7 = 31.
    full.warnings = NoticeList{makeNotice("w")};
    full.errors = NoticeList{};
    full.notes = NoticeList{};
    full.swiftFunctionTimes = std::vector<SwiftFunctionTime>{{.file = "file:///a.swift", .durationMS = 1.5, .signature = "f()"}};
    full.swiftTypeCheckTimes = std::vector<SwiftTypeCheck>{};
    full.clangTimeTraceFile = "file:///t.json";
    full.linkerStatistics = std::make_shared<const LinkerStatistics>();
    for (const auto& [step, count] : {std::pair{bare, 24u}, std::pair{full, 31u}}) {
        const std::shared_ptr<LogReporter> reporters[] = {std::make_shared<JsonReporter>(),
                                                          std::make_shared<SummaryJsonReporter>(),
                                                          std::make_shared<FlatJsonReporter>()};
        for (const auto& reporter : reporters) {
            auto document = reportedDocument(*reporter, step);
            // The flat reporter returns an array, even for a single step.
            if (document.is_array()) {
                ASSERT_EQ(document.size(), 1u);  // a main step alone flattens to itself
                document = document[0];
            }
            EXPECT_EQ(document.size(), count);
            expectStepMembers(document, step);
        }
    }
}

TEST(BuildStepReports, FlatReportListsThreeLevelsAndKeepsTheFourthNested) {
    const auto document = reportedDocument(FlatJsonReporter(), threeLevelTree());
    std::vector<std::string> identifiers;
    for (const auto& object : document)
        identifiers.push_back(object["identifier"]);
    EXPECT_EQ(identifiers, (std::vector<std::string>{"M", "T1", "D1", "S1", "S2", "D2", "T2"}));
    for (const auto& object : document) {
        SCOPED_TRACE(object["identifier"].get<std::string>());
        // The list holds M and three levels below it in depth-first order, so S1 alone keeps a
        // nested child, X, in its subSteps.
        const std::size_t nested = object["identifier"] == "S1" ? 1 : 0;
        ASSERT_EQ(object["subSteps"].size(), nested);
    }
    EXPECT_EQ(document[3]["subSteps"][0]["identifier"], "X");

    const BuildStep real = stepsOfFixtureLog();
    const auto flat = reportedDocument(FlatJsonReporter(), real);
    // For a real log the flat list matches BuildStep::flatten in both length and order.
    EXPECT_EQ(flat.size(), real.flatten().size());
    for (std::size_t i = 0; i < flat.size(); ++i)
        expectStepMembers(flat[i], real.flatten()[i]);
}

TEST(BuildStepReports, SummaryKeepsTheMainStepsCountsAndNoticesAlone) {
    BuildStep main = threeLevelTree();
    main.warningCount = 3;
    main.errorCount = 1;
    main.warnings = NoticeList{makeNotice("w0")};
    main.errors = NoticeList{makeNotice("e0", NoticeType::error)};
    const auto document = reportedDocument(SummaryJsonReporter(), main);
    // The summary empties subSteps but keeps the main step's counts and notices.
    EXPECT_EQ(document["subSteps"], ordered_json::array());
    EXPECT_EQ(document["warningCount"], 3);
    EXPECT_EQ(document["errorCount"], 1);
    EXPECT_EQ(document["warnings"][0]["title"], "w0");
    EXPECT_EQ(document["errors"][0]["title"], "e0");

    const BuildStep lone = makeStep(BuildStepType::main, "M");
    // For a step with no sub-steps, the summary and the full JSON report are identical.
    EXPECT_EQ(reportedDocument(SummaryJsonReporter(), lone), reportedDocument(JsonReporter(), lone));
}

TEST(BuildStepReports, EveryWriterRefusesWhatItDoesNotTake) {
    const auto log = std::make_shared<const activitylog::IDEActivityLog>(activitylog::IDEActivityLog::Fields{});
    struct Case {
        const char* name;
        std::shared_ptr<LogReporter> reporter;
        bool takesLogsAndManifests;
    };
    const Case reporters[] = {
        {"json", std::make_shared<JsonReporter>(), true},
        {"flatJson", std::make_shared<FlatJsonReporter>(), false},
        {"summaryJson", std::make_shared<SummaryJsonReporter>(), false},
        {"chromeTracer", std::make_shared<ChromeTracerReporter>(), false},
        {"issues", std::make_shared<IssuesReporter>(), false},
    };
    const std::pair<BuildValue, std::string> values[] = {
        {BuildValue(std::vector<activitylog::LogManifestEntry>{}), "LogManifestEntry list"},
        {BuildValue(log), "IDEActivityLog"},
        {BuildValue(OtherValue{"Date"}), "Date"},
    };
    for (const auto& c : reporters) {
        for (const auto& entry : values) {
            // Plain names: not every compiler lets a lambda capture a structured binding.
            const auto& value = entry.first;
            const auto& name = entry.second;
            SCOPED_TRACE(std::string(c.name) + " given " + name);
            RecordingOutput output;
            const auto error = reportError([&] { c.reporter->report(value, output, ""); });
            // Only the JSON reporter takes manifests and activity logs, and no reporter takes an
            // OtherValue. On refusal the error names the type and nothing is written.
            if (c.takesLogsAndManifests && name != "Date") {
                EXPECT_EQ(error, std::nullopt);
                EXPECT_EQ(output.values.size(), 1u);
            } else {
                EXPECT_EQ(error, "Type not supported " + name);
                EXPECT_TRUE(output.values.empty());
            }
        }
    }
}

TEST(BuildStepReports, ANonFiniteTimeWritesNoFileAndPrintsNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::shared_ptr<LogReporter> reporter;
        // A member pointer lets each case pick which time field is set to a non-finite value.
        double BuildStep::*field;
        double value;
        bool onMain;  // the summary sees only the main step
    };
    const Case cases[] = {
        {"json", std::make_shared<JsonReporter>(), &BuildStep::duration, nan, false},
        {"flatJson", std::make_shared<FlatJsonReporter>(), &BuildStep::compilationDuration, infinity, false},
        {"summaryJson", std::make_shared<SummaryJsonReporter>(), &BuildStep::startTimestamp, -infinity, true},
        {"chromeTracer", std::make_shared<ChromeTracerReporter>(), &BuildStep::duration, nan, false},
        {"chromeTracer, target end", std::make_shared<ChromeTracerReporter>(), &BuildStep::endTimestamp, infinity,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuildStep main = threeLevelTree();
        // The summary case corrupts main; the end-timestamp case corrupts target T1; the others
        // corrupt D2, which is main.subSteps[0].subSteps[1].
        if (c.onMain)
            main.*c.field = c.value;
        else if (c.field == &BuildStep::endTimestamp)
            main.subSteps[0].*c.field = c.value;
        else
            main.subSteps[0].subSteps[1].*c.field = c.value;
        lorvane::test::TempDir dir;
        CapturedStandardOutput out;
        FileOutput output((dir / "r.json").string());
        EXPECT_THROW(c.reporter->report(main, output, ""), activitylog::EncodingError);
        // Encoding fails before any file is created, so the directory stays empty and nothing is
        // printed.
        EXPECT_TRUE(namesIn(dir.path()).empty());
        EXPECT_EQ(out.text(), "");
    }
}

}  // namespace
