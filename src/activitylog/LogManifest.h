#pragma once

#include "activitylog/LogOptions.h"
#include "platform/PropertyList.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane::activitylog {

// Who ran the build that a manifest entry records.
enum class LogManifestEntryType {
    xcode,       // "xcode": a build in the Xcode application ("IDEActivityLogSection")
    xcodebuild,  // "xcodebuild": a build by the xcodebuild tool ("IDECommandLineBuildLog")
};

// "xcode" or "xcodebuild".
std::string_view textValue(LogManifestEntryType type);
// The case whose text value is text, or none.
std::optional<LogManifestEntryType> logManifestEntryTypeFromText(std::string_view text);
// The case for a manifest class name, or none for any other name.
std::optional<LogManifestEntryType> fromClassName(std::string_view className);

// One stored log of a log manifest. Times are seconds since 1970-01-01 UTC.
struct LogManifestEntry {
    std::string uniqueIdentifier;
    std::string title;
    std::string scheme;
    std::string fileName;  // the log file, relative to the manifest's folder
    std::int64_t timestampStart = 0;
    std::int64_t timestampEnd = 0;
    std::int64_t duration = 0;  // timestampEnd - timestampStart; negative when it stopped before it started
    LogManifestEntryType type = LogManifestEntryType::xcode;
};

// Writes the members in the order uniqueIdentifier, title, scheme, fileName,
// timestampStart, timestampEnd, duration, type (as its text value).
void to_json(nlohmann::ordered_json& json, const LogManifestEntry& entry);

// Reader of Xcode's "LogStoreManifest.plist", the index of a logs folder.
class LogManifest {
public:
    // The most bytes of text that a manifest's entries may hold together
    // where no memory limit is held. A binary property list can name one
    // string from every entry, so a small file could otherwise expand to any
    // size; under a memory limit, the limit bounds the entries.
    static constexpr std::size_t maximumEntriesTextSize = std::size_t(64) << 20;

    // The entries of the manifest that the log finder locates for options,
    // newest first. Throws LogError (or what the finder throws); memory that
    // runs out while reading is memory::OutOfMemory, which names the
    // manifest, and a memory limit's refusal passes as it is.
    std::vector<LogManifestEntry> entries(const LogOptions& options) const;

    // The entries of a manifest's top-level dictionary, newest first. path
    // only names the manifest in errors. Throws LogError::invalidLogManifest,
    // and TooLargeToRead when the entries' texts exceed maximumEntriesTextSize
    // where no memory limit is held. Each entry is a point where the work
    // grows (memory::checkHeap).
    std::vector<LogManifestEntry> parseManifestDictionary(const PropertyListValue& dictionary,
                                                          const std::string& path) const;
};

}  // namespace lorvane::activitylog
