/*
 * Writes each timing record as a JSON object whose keys follow its fields, copying the shared
 * texts into strings; encoding replaces whatever the container held before.
 */
#include "buildsteps/SwiftFunctionTime.h"

namespace lorvane::buildsteps {

using activitylog::finiteNumber;

void SwiftFunctionTime::encode(activitylog::Json& container) const {
    container = activitylog::Json::object();
    container["file"] = file.str();
    // The key name goes along to finiteNumber for its error on a non-finite duration.
    container["durationMS"] = finiteNumber(durationMS, "durationMS");
    container["startingLine"] = startingLine;
    container["startingColumn"] = startingColumn;
    container["signature"] = signature.str();
    container["occurrences"] = occurrences;
}

void SwiftTypeCheck::encode(activitylog::Json& container) const {
    container = activitylog::Json::object();
    container["file"] = file.str();
    container["durationMS"] = finiteNumber(durationMS, "durationMS");
    container["startingLine"] = startingLine;
    container["startingColumn"] = startingColumn;
    container["occurrences"] = occurrences;
}

}  // namespace lorvane::buildsteps
