#pragma once

#include "buildsteps/LogReporter.h"

namespace lorvane::buildsteps {

// The HTML report folder. Not available in this build yet: a build step is
// refused with errorCreatingReport, and nothing is written.
class HtmlReporter : public LogReporter {
public:
    void report(const BuildValue& value, ReporterOutput& output, const std::string& rootOutput) const override;
};

}  // namespace lorvane::buildsteps
