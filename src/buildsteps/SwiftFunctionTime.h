#pragma once

#include "activitylog/IDEActivityLog.h"
#include "buildsteps/SharedList.h"
#include "buildsteps/SharedText.h"

#include <cstdint>
#include <string>

namespace lorvane::buildsteps {

// The compile time of one function body, read from the Swift compiler's
// -debug-time-function-bodies output.
struct SwiftFunctionTime {
    SharedText file;  // "file://" and the path as printed
    double durationMS = 0;
    std::int64_t startingLine = 0;
    std::int64_t startingColumn = 0;
    SharedText signature;
    std::int64_t occurrences = 0;  // identical compile outputs this line came from

    // Throws activitylog::EncodingError for a non-finite duration.
    void encode(activitylog::Json& container) const;
};

// The type-check time of one expression (-debug-time-expression-type-checking).
struct SwiftTypeCheck {
    SharedText file;
    double durationMS = 0;
    std::int64_t startingLine = 0;
    std::int64_t startingColumn = 0;
    std::int64_t occurrences = 0;

    void encode(activitylog::Json& container) const;
};

}  // namespace lorvane::buildsteps
