/*
 * Three reporters that each turn a BuildValue into one JSON document and hand it to writeReport.
 * JsonReporter dispatches on the variant's alternative; the flat and summary reporters accept only
 * a build step, through requireBuildStep.
 */
#include "buildsteps/JsonReporter.h"

#include "buildsteps/ReportEncoding.h"
#include "platform/MemoryLimit.h"

namespace lorvane::buildsteps {

using Json = nlohmann::ordered_json;

void JsonReporter::report(const BuildValue& value, ReporterOutput& output, const std::string&) const {
    Json document;
    // The alternatives are tried in turn; any kind that none of them takes ends in
    // typeNotSupported.
    if (const auto* step = std::get_if<BuildStep>(&value)) {
        step->encode(document);
    } else if (const auto* entries = std::get_if<std::vector<activitylog::LogManifestEntry>>(&value)) {
        document = Json::array();
        for (const auto& entry : *entries) {
            memory::checkHeap();
            document.push_back(entry);
        }
    } else if (const auto* log = std::get_if<std::shared_ptr<const activitylog::IDEActivityLog>>(&value);
               log && *log) {
        // Reached only for a non-empty pointer; an empty shared_ptr falls through to the refusal
        // below.
        document = activitylog::encodedJson(**log);
    } else {
        throw typeNotSupported(value);
    }
    writeReport(std::move(document), output);
}

void FlatJsonReporter::report(const BuildValue& value, ReporterOutput& output, const std::string&) const {
    const BuildStep& main = requireBuildStep(value);
    Json document = Json::array();
    // Each flattened step is encoded by its own encode, so the array holds one object per step
    // that flatten returns.
    for (const BuildStep& step : main.flatten()) {
        Json object;
        step.encode(object);
        document.push_back(std::move(object));
    }
    writeReport(std::move(document), output);
}

void SummaryJsonReporter::report(const BuildValue& value, ReporterOutput& output, const std::string&) const {
    Json document;
    // Called on a const step, so the main step held in value keeps its sub-steps; only the encoded
    // copy loses them.
    requireBuildStep(value).withoutSubSteps().encode(document);
    writeReport(std::move(document), output);
}

}  // namespace lorvane::buildsteps
