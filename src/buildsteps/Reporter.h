#pragma once

#include "buildsteps/LogReporter.h"

#include <array>
#include <memory>
#include <optional>
#include <string_view>

namespace lorvane::buildsteps {

// The kinds of report a build can be written as. The raw value of each is the
// case's own name.
enum class Reporter { json, flatJson, summaryJson, chromeTracer, html, issues };

inline constexpr std::array<Reporter, 6> allReporters = {Reporter::json,         Reporter::flatJson,
                                                         Reporter::summaryJson,  Reporter::chromeTracer,
                                                         Reporter::html,         Reporter::issues};

std::string_view rawValue(Reporter reporter);
// The case whose raw value is exactly text (case-sensitive), or none.
std::optional<Reporter> reporterFromRawValue(std::string_view text);

// A new report writer for the kind; the trace report counts 1,000,000
// microseconds to the second.
std::unique_ptr<LogReporter> makeLogReporter(Reporter reporter);

}  // namespace lorvane::buildsteps
