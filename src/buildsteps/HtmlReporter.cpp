#include "buildsteps/HtmlReporter.h"

namespace lorvane::buildsteps {

void HtmlReporter::report(const BuildValue& value, ReporterOutput&, const std::string&) const {
    requireBuildStep(value);
    throw activitylog::BrennickError::errorCreatingReport("The HTML report is not available in this version.");
}

}  // namespace lorvane::buildsteps
