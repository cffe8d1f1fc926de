#include "buildsteps/ReportEncoding.h"

#include "activitylog/IDEActivityLog.h"
#include "buildsteps/ReporterOutput.h"
#include "platform/MemoryLimit.h"

namespace lorvane::buildsteps {

namespace {

// Refuses what JSON cannot hold before anything is written: the library
// would write a non-finite number as null.
void requireFiniteNumbers(const nlohmann::ordered_json& value, std::string_view key) {
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::number_float:
        activitylog::finiteNumber(value.get_ref<const nlohmann::ordered_json::number_float_t&>(), key);
        break;
    case nlohmann::ordered_json::value_t::object:
        for (const auto& [member, element] : value.items())
            requireFiniteNumbers(element, member);
        break;
    case nlohmann::ordered_json::value_t::array:
        for (const auto& element : value)
            requireFiniteNumbers(element, key);
        break;
    default:
        break;
    }
}

}  // namespace

std::string encodeReport(const nlohmann::ordered_json& document) {
    requireFiniteNumbers(document, "");
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string encodeReport(nlohmann::ordered_json&& document) {
    std::string text = encodeReport(document);
    // Freeing a JSON value allocates, and its destructor cannot take a refusal.
    memory::freeUnrefused(document);
    return text;
}

void writeReport(nlohmann::ordered_json&& document, ReporterOutput& output) {
    output.write(ReportValue(encodeReport(std::move(document))));
}

}  // namespace lorvane::buildsteps
