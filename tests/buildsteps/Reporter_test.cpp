/*
 * Checks the Reporter enumeration against its writers. For each case it checks the raw value, the
 * parse back from that text, its position in allReporters, and the dynamic type makeLogReporter
 * builds. It then checks that parsing accepts only exact raw values and that the chrome tracer
 * counts a million units per second.
 */
#include "buildsteps/Reporter.h"

#include "buildsteps/ChromeTracerReporter.h"
#include "buildsteps/HtmlReporter.h"
#include "buildsteps/IssuesReporter.h"
#include "buildsteps/JsonReporter.h"

#include "support/ReportTesting.h"
#include "support/StepTrees.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <typeindex>
#include <typeinfo>

using namespace lorvane;
using namespace lorvane::buildsteps;
using namespace lorvane::buildsteps::test;

namespace {

TEST(Reporter, RawValuesNameTheCasesAndPickTheirWriters) {
    struct Case {
        Reporter reporter;
        const char* raw;
        std::type_index writer;
    };
    const Case cases[] = {
        {Reporter::json, "json", typeid(JsonReporter)},
        {Reporter::flatJson, "flatJson", typeid(FlatJsonReporter)},
        {Reporter::summaryJson, "summaryJson", typeid(SummaryJsonReporter)},
        {Reporter::chromeTracer, "chromeTracer", typeid(ChromeTracerReporter)},
        {Reporter::html, "html", typeid(HtmlReporter)},
        {Reporter::issues, "issues", typeid(IssuesReporter)},
    };
    // The table must cover every reporter. Because entry i is compared with allReporters[i], the
    // table must also list them in declaration order.
    ASSERT_EQ(std::size(cases), allReporters.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(allReporters[i], c.reporter);  // declaration order
        EXPECT_EQ(rawValue(c.reporter), c.raw);
        EXPECT_EQ(reporterFromRawValue(c.raw), c.reporter);
        const auto writer = makeLogReporter(c.reporter);
        EXPECT_EQ(std::type_index(lorvane::test::dynamicType(*writer)), c.writer);
    }
}

// Matching is exact and case-sensitive. Spaces are not trimmed, prefixes and longer texts fail,
// and empty text gives nullopt.
TEST(Reporter, OnlyTheExactRawValueGivesACase) {
    for (const char* text : {"FlatJson", "flatjson", "FLATJSON", "flatJSON", "", "f", "flat", "flatJso", "flatJson ",
                             " json", "html5"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(reporterFromRawValue(text), std::nullopt);
    }
}

TEST(Reporter, TraceWriterCountsMicroseconds) {
    const auto tracer = makeLogReporter(Reporter::chromeTracer);
    EXPECT_EQ(dynamic_cast<const ChromeTracerReporter&>(*tracer).microSecondsPerSecond(), 1'000'000.0);
}

}  // namespace
