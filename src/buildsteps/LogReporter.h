#pragma once

#include "activitylog/IDEActivityLog.h"
#include "activitylog/LogManifest.h"
#include "buildsteps/BuildStep.h"
#include "buildsteps/ReporterOutput.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lorvane::buildsteps {

// What a command hands to a report writer: the main step of a build-step
// tree, the list of a log manifest's entries, a parsed activity log, or a
// value of another kind (refused).
using BuildValue = std::variant<BuildStep, std::vector<activitylog::LogManifestEntry>,
                                std::shared_ptr<const activitylog::IDEActivityLog>, OtherValue>;

// The name that refusals give the kind of value: "BuildStep",
// "LogManifestEntry list", "IDEActivityLog", or the name an OtherValue carries.
std::string typeName(const BuildValue& value);

// The error of a report writer given a value it does not take.
activitylog::BrennickError typeNotSupported(const BuildValue& value);

// The main step that value holds; typeNotSupported for any other kind.
const BuildStep& requireBuildStep(const BuildValue& value);

// A report writer. report writes the whole report through output, in one
// write for the JSON reports, or throws (activitylog::BrennickError, an
// encoding error, or the output's error) with nothing written. rootOutput is a
// folder under which a writer may put its report; the JSON reports ignore it.
class LogReporter {
public:
    virtual ~LogReporter() = default;
    virtual void report(const BuildValue& value, ReporterOutput& output, const std::string& rootOutput) const = 0;
    // Refuses, before the build is known, a place where report could not put
    // its report (the output's own check, unless the writer places its
    // report itself); report checks again, for a place taken meanwhile.
    virtual void checkPlace(const ReporterOutput& output, const std::string& /*rootOutput*/) const {
        output.checkPlace();
    }
    // Refuses, before the rest of the build is known, a place that depends
    // on the build's start (seconds since 1970, as its main step will have
    // it), which buildStart gives when it can be known that early (none when
    // not: nothing is refused then); report checks again, for a build whose
    // start turns out otherwise or a place taken meanwhile. Only a writer
    // whose place depends on the start calls buildStart, which reads it.
    virtual void checkPlaceOfBuild(const std::function<std::optional<double>()>& /*buildStart*/,
                                   const ReporterOutput& /*output*/, const std::string& /*rootOutput*/) const {}
};

}  // namespace lorvane::buildsteps
