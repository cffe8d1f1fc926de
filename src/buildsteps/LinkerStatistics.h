#pragma once

#include "activitylog/IDEActivityLog.h"

#include <cstdint>

namespace lorvane::buildsteps {

// What ld printed under -print_statistics for one link. Fixed once made;
// steps share it. Times in milliseconds, percentages of the total link time.
struct LinkerStatistics {
    double totalMS = 0;
    double optionParsingMS = 0;
    double optionParsingPercent = 0;
    double objectFileProcessingMS = 0;
    double objectFileProcessingPercent = 0;
    double resolveSymbolsMS = 0;
    double resolveSymbolsPercent = 0;
    double buildAtomListMS = 0;
    double buildAtomListPercent = 0;
    double runPassesMS = 0;
    double runPassesPercent = 0;
    double writeOutputMS = 0;
    double writeOutputPercent = 0;
    std::int64_t pageins = 0;
    std::int64_t pageouts = 0;
    std::int64_t faults = 0;
    std::int64_t objectFiles = 0;
    std::int64_t objectFilesBytes = 0;
    std::int64_t archiveFiles = 0;
    std::int64_t archiveFilesBytes = 0;
    std::int64_t dylibFiles = 0;
    std::int64_t wroteOutputFileBytes = 0;

    // All 22 members, always, in declaration order.
    void encode(activitylog::Json& container) const;
};

}  // namespace lorvane::buildsteps
