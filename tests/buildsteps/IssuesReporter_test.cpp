/*
 * Tests that IssuesReporter walks a build-step tree and writes its warnings and errors as one JSON
 * object, and that Issues::readJson reads such a document back strictly. reportedIssues sends the
 * report to a RecordingOutput and uses order-keeping ordered_json to check that "warnings" comes
 * before "errors". It then decodes the same bytes with Issues::readJson, so the tests can compare
 * notice titles. Further tests cover the exact text for empty steps, file output for a fixture
 * log, and documents the reader must refuse.
 */
#include "buildsteps/IssuesReporter.h"

#include "platform/StrictJson.h"
#include "support/ReportTesting.h"
#include "support/StepTrees.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

using namespace lorvane;
using namespace lorvane::buildsteps;
using namespace lorvane::buildsteps::test;
using nlohmann::ordered_json;

namespace {

// Reduces notices to their titles, in order, so whole lists compare as plain string vectors.
std::vector<std::string> titlesOf(const NoticeList& notices) {
    std::vector<std::string> titles;
    for (const NoticePtr& notice : notices)
        titles.emplace_back(notice->title());
    return titles;
}

// ordered_json keeps keys in document order, so begin() and its successor show the order the
// reporter wrote them in.
Issues reportedIssues(const BuildStep& main) {
    RecordingOutput output;
    IssuesReporter().report(main, output, "");
    const std::string bytes = output.onlyBytes();
    const auto document = ordered_json::parse(bytes);
    EXPECT_EQ(document.begin().key(), "warnings");
    EXPECT_EQ(std::next(document.begin()).key(), "errors");
    return Issues::readJson(bytes);
}

// The tree is M(w0) over T(w1) over D(w2, shared, e2, n2), with U(w3, shared, e3, n3) after T. A
// pre-order visit of M, T, D, U gives w0 w1 w2 shared w3 shared, so the notice held by two steps
// is reported twice, not merged. Notes never reach either array.
TEST(IssuesReporter, GathersWarningsAndErrorsInPreOrderWithoutNotes) {
    using enum BuildStepType;
    const NoticePtr shared = makeNotice("shared");
    BuildStep d = makeStep(detail, "D");
    d.warnings = NoticeList{makeNotice("w2"), shared};
    d.errors = NoticeList{makeNotice("e2", NoticeType::clangError)};
    d.notes = NoticeList{makeNotice("n2", NoticeType::note)};
    BuildStep t = makeStep(target, "T", {std::move(d)});
    t.warnings = NoticeList{makeNotice("w1")};
    BuildStep u = makeStep(target, "U");
    u.warnings = NoticeList{makeNotice("w3"), shared};
    u.errors = NoticeList{makeNotice("e3", NoticeType::error)};
    u.notes = NoticeList{makeNotice("n3", NoticeType::note)};
    BuildStep m = makeStep(main, "M", {std::move(t), std::move(u)});
    m.warnings = NoticeList{makeNotice("w0")};

    const Issues issues = reportedIssues(m);
    EXPECT_EQ(titlesOf(issues.warnings), (std::vector<std::string>{"w0", "w1", "w2", "shared", "w3", "shared"}));
    EXPECT_EQ(titlesOf(issues.errors), (std::vector<std::string>{"e2", "e3"}));
    // The decoded error must equal D's own error in every field, not only in its title.
    EXPECT_EQ(*issues.errors[0], *m.subSteps[0].subSteps[0].errors->at(0));

    // collectNotices takes a member pointer, so the same walk gathers notes, here from the
    // sub-steps only.
    EXPECT_EQ(titlesOf(IssuesReporter::collectNotices(m.subSteps, &BuildStep::notes)),
              (std::vector<std::string>{"n2", "n3"}));
}

// Steps without notices still produce both keys, as empty arrays, with two-space indentation and
// no trailing line break.
TEST(IssuesReporter, AlwaysWritesBothArrays) {
    RecordingOutput output;
    IssuesReporter().report(makeStep(BuildStepType::main, "M", {makeStep(BuildStepType::target, "T")}), output, "");
    EXPECT_EQ(output.onlyBytes(), "{\n  \"warnings\": [],\n  \"errors\": []\n}");
}

// Standard output is captured while FileOutput writes the report for the fixture log to a file in
// a temporary directory.
TEST(IssuesReporter, ReportsTheNoticesOfARealLogToAFile) {
    const BuildStep main = stepsOfFixtureLog();
    lorvane::test::TempDir dir;
    CapturedStandardOutput out;
    FileOutput output((dir / "issues.json").string());
    IssuesReporter().report(main, output, "");
    const Issues issues = Issues::readJson(lorvane::test::readFile(dir / "issues.json"));
    EXPECT_EQ(titlesOf(issues.warnings), std::vector<std::string>{"Unused variable 'x'"});
    EXPECT_EQ(titlesOf(issues.errors), std::vector<std::string>{"Use of undeclared identifier 'y'"});
    EXPECT_EQ(issues.warnings[0]->documentURL(), "file:///src/a.c");
}

// One valid error notice with a starting line of 18446744073709551615, the largest 64-bit unsigned
// value, must decode without loss. Each text in the loop must raise DecodeError. They cover a
// missing array, an object or null in place of an array, an incomplete notice, a notice given a
// second "type" key of "fatal", a top-level array, and trailing text after the object.
TEST(Issues, ReadingNeedsBothArraysOfWellFormedNotices) {
    const std::string notice = R"({"type": "error", "title": "t", "documentURL": "", "severity": 2,
        "startingLineNumber": 18446744073709551615, "endingLineNumber": 1, "startingColumnNumber": 1,
        "endingColumnNumber": 1, "characterRangeEnd": 0, "characterRangeStart": 0})";
    const Issues read = Issues::readJson(R"({"errors": [)" + notice + R"(], "warnings": []})");
    ASSERT_EQ(read.errors.size(), 1u);
    EXPECT_EQ(read.errors[0]->startingLineNumber(), 18446744073709551615u);

    for (const std::string& text : {
             std::string(R"({"warnings": []})"),
             std::string(R"({"errors": []})"),
             std::string(R"({"warnings": {}, "errors": []})"),
             std::string(R"({"warnings": [], "errors": null})"),
             std::string(R"({"warnings": [{"type": "error"}], "errors": []})"),
             std::string(R"({"warnings": [], "errors": [)" + notice.substr(0, notice.size() - 1) +
                         R"(, "type": "fatal"}]})"),
             std::string(R"([])"),
             std::string(R"({"warnings": [], "errors": []} x)"),
         }) {
        EXPECT_THROW(Issues::readJson(text), strictjson::DecodeError) << text;
    }
}

}  // namespace
