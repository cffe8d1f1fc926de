#pragma once

#include "buildsteps/LogReporter.h"

namespace lorvane::buildsteps {

// The whole value as one JSON document, nested as it is held: a build step
// with its whole tree in "subSteps", the log manifest's entries as an array in
// their order, or the activity log's whole object tree.
class JsonReporter : public LogReporter {
public:
    void report(const BuildValue& value, ReporterOutput& output, const std::string& rootOutput) const override;
};

// Every step of a build-step tree in one array (BuildStep::flatten): the main
// step, each target, each step below a target and the steps below those,
// depth first; only that last level keeps its own sub-steps.
class FlatJsonReporter : public LogReporter {
public:
    void report(const BuildValue& value, ReporterOutput& output, const std::string& rootOutput) const override;
};

// The main step alone, with an empty "subSteps" and everything else (counts,
// its own notices) as it is.
class SummaryJsonReporter : public LogReporter {
public:
    void report(const BuildValue& value, ReporterOutput& output, const std::string& rootOutput) const override;
};

}  // namespace lorvane::buildsteps
