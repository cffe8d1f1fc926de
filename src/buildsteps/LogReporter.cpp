/*
 * Names the kind of value a BuildValue holds and builds the error that reporters raise when they
 * are given a kind they do not take.
 */
#include "buildsteps/LogReporter.h"

namespace lorvane::buildsteps {

std::string typeName(const BuildValue& value) {
    if (std::holds_alternative<BuildStep>(value))
        return "BuildStep";
    if (std::holds_alternative<std::vector<activitylog::LogManifestEntry>>(value))
        return "LogManifestEntry list";
    if (std::holds_alternative<std::shared_ptr<const activitylog::IDEActivityLog>>(value))
        return "IDEActivityLog";
    // With the first three alternatives ruled out, OtherValue is the only one left for a valued
    // variant.
    return std::get<OtherValue>(value).typeName;
}

activitylog::BrennickError typeNotSupported(const BuildValue& value) {
    return activitylog::BrennickError::errorCreatingReport("Type not supported " + typeName(value));
}

const BuildStep& requireBuildStep(const BuildValue& value) {
    if (const auto* step = std::get_if<BuildStep>(&value))
        return *step;
    throw typeNotSupported(value);
}

}  // namespace lorvane::buildsteps
