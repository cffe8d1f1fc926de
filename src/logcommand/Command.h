#pragma once

#include "activitylog/LogOptions.h"
#include "buildsteps/Reporter.h"

#include <optional>
#include <string>

namespace lorvane::logcommand {

// How an action writes its result.
struct ActionOptions {
    buildsteps::Reporter reporter = buildsteps::Reporter::json;
    std::string outputPath{};  // empty: standard output
    bool redacted = false;     // user folders in the log's texts replaced
    bool withoutBuildSpecificInformation = false;
    std::optional<std::string> machineName{};  // none: the build steps find it themselves
    std::string rootOutput{};                  // folder handed to the report
    bool omitWarningsDetails = false;
    bool omitNotesDetails = false;
    bool truncLargeIssues = false;
};

// What to do with the log: dump its object tree, list the log manifest, or
// parse it into build steps.
struct Action {
    enum class Kind { dump, manifest, parse };

    static Action dump(ActionOptions options) { return {Kind::dump, std::move(options)}; }
    static Action manifest(ActionOptions options) { return {Kind::manifest, std::move(options)}; }
    static Action parse(ActionOptions options) { return {Kind::parse, std::move(options)}; }

    Kind kind;
    ActionOptions options;
};

// One request to the activity-log reader.
struct Command {
    activitylog::LogOptions logOptions;
    Action action;
};

}  // namespace lorvane::logcommand
