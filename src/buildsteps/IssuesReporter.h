#pragma once

#include "buildsteps/LogReporter.h"
#include "buildsteps/Notice.h"

#include <optional>
#include <string_view>
#include <vector>

namespace lorvane::buildsteps {

// The warnings and errors of a build, as the issues report writes them.
struct Issues {
    NoticeList warnings;
    NoticeList errors;

    // {"warnings": [...], "errors": [...]}, both always present.
    void encode(nlohmann::ordered_json& container) const;
    // Reads an issues document strictly: both members are required, each an
    // array of notices. Throws strictjson::DecodeError.
    static Issues decode(const nlohmann::json& value);
    static Issues readJson(std::string_view jsonText);
};

// Every warning and every error held anywhere in a build-step tree, copied as
// stored (never merged), in pre-order: a step's own, then those below it.
// Notes are left out.
class IssuesReporter : public LogReporter {
public:
    using NoticeSelector = std::optional<NoticeList> BuildStep::*;

    void report(const BuildValue& value, ReporterOutput& output, const std::string& rootOutput) const override;

    // The selected notices of steps and of everything below them, in pre-order.
    static NoticeList collectNotices(const std::vector<BuildStep>& steps, NoticeSelector selector);
};

}  // namespace lorvane::buildsteps
