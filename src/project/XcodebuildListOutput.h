#pragma once

#include "platform/StrictJson.h"

#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// The JSON that "xcodebuild -list -project <name> -json" prints.
struct XcodebuildListOutput {
    struct Project {
        std::vector<std::string> configurations;
        std::string name;
        std::vector<std::string> schemes;
        std::vector<std::string> targets;

        bool operator==(const Project&) const = default;
    };

    Project project;

    bool operator==(const XcodebuildListOutput&) const = default;

    using DecodeError = strictjson::DecodeError;

    // Reads the listing; every member is required and other members are
    // ignored. Anything else (an error message printed instead of JSON, a
    // missing member, a member of the wrong type) throws DecodeError and
    // gives no partial record.
    static XcodebuildListOutput decode(std::string_view jsonText);
};

}  // namespace lorvane
