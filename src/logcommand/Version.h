#pragma once

#include <string_view>

namespace lorvane::logcommand {

// The version of the activity-log reader.
struct Version {
    Version() = delete;
    static constexpr std::string_view current = "0.2.36";
};

}  // namespace lorvane::logcommand
