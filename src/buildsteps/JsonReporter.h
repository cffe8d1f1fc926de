#pragma once

#include "buildsteps/LogReporter.h"

namespace lorvane::buildsteps {

// The whole value as one JSON document, nested as it is held: the log
// manifest's entries as an array in their order, or the activity log's whole
// object tree.
class JsonReporter : public LogReporter {
public:
    void report(const BuildValue& value, ReporterOutput& output, const std::string& rootOutput) const override;
};

}  // namespace lorvane::buildsteps
