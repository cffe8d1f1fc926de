/*
 * Writes one link's linker statistics as a single JSON object, with the times checked through
 * finiteNumber and the counts written as they are.
 */
#include "buildsteps/LinkerStatistics.h"

namespace lorvane::buildsteps {

void LinkerStatistics::encode(activitylog::Json& container) const {
    using activitylog::finiteNumber;
    // Assigning a fresh object drops any members already in container, so the output holds exactly
    // these keys.
    container = activitylog::Json::object();
    // Every double passes through finiteNumber along with its key, so a non-finite value is dealt
    // with under that member's name rather than written raw.
    const auto time = [&](const char* key, double value) { container[key] = finiteNumber(value, key); };
    time("totalMS", totalMS);
    time("optionParsingMS", optionParsingMS);
    time("optionParsingPercent", optionParsingPercent);
    time("objectFileProcessingMS", objectFileProcessingMS);
    time("objectFileProcessingPercent", objectFileProcessingPercent);
    time("resolveSymbolsMS", resolveSymbolsMS);
    time("resolveSymbolsPercent", resolveSymbolsPercent);
    time("buildAtomListMS", buildAtomListMS);
    time("buildAtomListPercent", buildAtomListPercent);
    time("runPassesMS", runPassesMS);
    time("runPassesPercent", runPassesPercent);
    time("writeOutputMS", writeOutputMS);
    time("writeOutputPercent", writeOutputPercent);
    // The counts are integers, so they skip the finite check.
    container["pageins"] = pageins;
    container["pageouts"] = pageouts;
    container["faults"] = faults;
    container["objectFiles"] = objectFiles;
    container["objectFilesBytes"] = objectFilesBytes;
    container["archiveFiles"] = archiveFiles;
    container["archiveFilesBytes"] = archiveFilesBytes;
    container["dylibFiles"] = dylibFiles;
    container["wroteOutputFileBytes"] = wroteOutputFileBytes;
}

}  // namespace lorvane::buildsteps
