#include "buildsteps/JsonReporter.h"

#include "buildsteps/ReportEncoding.h"

namespace lorvane::buildsteps {

using Json = nlohmann::ordered_json;

void JsonReporter::report(const BuildValue& value, ReporterOutput& output, const std::string&) const {
    Json document;
    if (const auto* entries = std::get_if<std::vector<activitylog::LogManifestEntry>>(&value)) {
        document = Json::array();
        for (const auto& entry : *entries)
            document.push_back(entry);
    } else if (const auto* log = std::get_if<std::shared_ptr<const activitylog::IDEActivityLog>>(&value);
               log && *log) {
        document = activitylog::encodedJson(**log);
    } else {
        throw typeNotSupported(value);
    }
    writeReport(document, output);
}

}  // namespace lorvane::buildsteps
