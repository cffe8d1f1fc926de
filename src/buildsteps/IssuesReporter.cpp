/*
 * Builds and reads the issues report. report walks the main step's tree twice, once for warnings
 * and once for errors, and encodes both lists into one JSON object that writeReport emits.
 * appendNotices takes a pointer to the optional NoticeList member to gather, so one recursion
 * serves both kinds and collectNotices. Decoding goes through strictjson, which throws DecodeError
 * on a missing member or a wrong type.
 */
#include "buildsteps/IssuesReporter.h"

#include "buildsteps/ReportEncoding.h"
#include "platform/MemoryLimit.h"
#include "platform/StrictJson.h"

namespace lorvane::buildsteps {

using Json = nlohmann::ordered_json;

namespace {

Json encodedNotices(const NoticeList& notices) {
    Json array = Json::array();
    for (const NoticePtr& notice : notices) {
        // Runs once per notice, so the heap check keeps pace with the array as it grows.
        memory::checkHeap();
        Json object;
        notice->encode(object);
        array.push_back(std::move(object));
    }
    return array;
}

NoticeList decodedNotices(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json& array = strictjson::requireMember(object, key, "");
    // An issues document whose "warnings" is, say, an object is refused here, before any element
    // is read.
    if (!array.is_array())
        throw strictjson::DecodeError("\"" + strictjson::memberPath("", key) + "\" is not an array");
    NoticeList notices;
    // One allocation for the whole list, since each array element yields exactly one notice or a
    // throw.
    notices.reserve(array.size());
    for (const nlohmann::json& element : array)
        notices.push_back(Notice::decode(element));
    return notices;
}

// The step's own notices, then those of its sub-steps, depth first.
void appendNotices(const BuildStep& step, IssuesReporter::NoticeSelector selector, NoticeList& into) {
    // A step whose selected member is nullopt adds nothing itself, but its sub-steps are still
    // visited.
    if (const auto& own = step.*selector)
        into.insert(into.end(), own->begin(), own->end());
    for (const BuildStep& sub : step.subSteps)
        appendNotices(sub, selector, into);
}

}  // namespace

void Issues::encode(Json& container) const {
    // Assigning a fresh object drops anything container held, so the output has exactly the two
    // keys.
    container = Json::object();
    container["warnings"] = encodedNotices(warnings);
    container["errors"] = encodedNotices(errors);
}

Issues Issues::decode(const nlohmann::json& value) {
    const nlohmann::json& object = strictjson::requireObject(value, "issues");
    return Issues{decodedNotices(object, "warnings"), decodedNotices(object, "errors")};
}

Issues Issues::readJson(std::string_view jsonText) { return decode(strictjson::parse(jsonText)); }

NoticeList IssuesReporter::collectNotices(const std::vector<BuildStep>& steps, NoticeSelector selector) {
    NoticeList notices;
    for (const BuildStep& step : steps)
        appendNotices(step, selector, notices);
    return notices;
}

void IssuesReporter::report(const BuildValue& value, ReporterOutput& output, const std::string&) const {
    const BuildStep& main = requireBuildStep(value);
    Issues issues;
    // Warnings are gathered before errors, each list in pre-order, so a step's notices come before
    // those of its sub-steps.
    appendNotices(main, &BuildStep::warnings, issues.warnings);
    appendNotices(main, &BuildStep::errors, issues.errors);
    Json document;
    issues.encode(document);
    writeReport(std::move(document), output);
}

}  // namespace lorvane::buildsteps
