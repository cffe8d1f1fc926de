/*
 * Maps each Reporter value to its text name and back, and makes the LogReporter object for a
 * value. Parsing goes through allReporters and compares each value's name, so only the names
 * listed in rawValue are accepted.
 */
#include "buildsteps/Reporter.h"

#include "buildsteps/ChromeTracerReporter.h"
#include "buildsteps/HtmlReporter.h"
#include "buildsteps/IssuesReporter.h"
#include "buildsteps/JsonReporter.h"

namespace lorvane::buildsteps {

std::string_view rawValue(Reporter reporter) {
    switch (reporter) {
    case Reporter::json: return "json";
    case Reporter::flatJson: return "flatJson";
    case Reporter::summaryJson: return "summaryJson";
    case Reporter::chromeTracer: return "chromeTracer";
    case Reporter::html: return "html";
    case Reporter::issues: return "issues";
    }
    // Reached only for a value outside the enumerators.
    return {};
}

// The comparison is exact and case-sensitive: "flatJson" gives Reporter::flatJson, while
// "flatjson" gives none.
std::optional<Reporter> reporterFromRawValue(std::string_view text) {
    for (Reporter reporter : allReporters)
        if (rawValue(reporter) == text)
            return reporter;
    return std::nullopt;
}

std::unique_ptr<LogReporter> makeLogReporter(Reporter reporter) {
    switch (reporter) {
    case Reporter::json: return std::make_unique<JsonReporter>();
    case Reporter::flatJson: return std::make_unique<FlatJsonReporter>();
    case Reporter::summaryJson: return std::make_unique<SummaryJsonReporter>();
    case Reporter::chromeTracer: return std::make_unique<ChromeTracerReporter>(1'000'000.0);
    case Reporter::html: return std::make_unique<HtmlReporter>();
    case Reporter::issues: return std::make_unique<IssuesReporter>();
    }
    // Reached only for a value outside the enumerators, which then gets the plain JSON reporter.
    return std::make_unique<JsonReporter>();
}

}  // namespace lorvane::buildsteps
