/*
 * Reads Xcode's log manifest property list into entries sorted by start time, newest first.
 * entries() finds the file through LogFinder, reads it as a property list and passes the root
 * dictionary to parseManifestDictionary. That function turns each dictionary under "logs" into a
 * LogManifestEntry through entryFromLog. Any missing or ill-typed field makes the whole manifest
 * invalid rather than skipping one entry. Memory is watched while entries are built, and running
 * out is reported as such instead of as an invalid manifest.
 */
#include "activitylog/LogManifest.h"

#include "activitylog/LogErrors.h"
#include "activitylog/LogFinder.h"
#include "platform/MemoryLimit.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace lorvane::activitylog {

std::string_view textValue(LogManifestEntryType type) {
    return type == LogManifestEntryType::xcode ? "xcode" : "xcodebuild";
}

std::optional<LogManifestEntryType> logManifestEntryTypeFromText(std::string_view text) {
    if (text == "xcode")
        return LogManifestEntryType::xcode;
    if (text == "xcodebuild")
        return LogManifestEntryType::xcodebuild;
    return std::nullopt;
}

// Any other class name gives none, which entryFromLog turns into an invalid manifest.
std::optional<LogManifestEntryType> fromClassName(std::string_view className) {
    if (className == "IDEActivityLogSection")
        return LogManifestEntryType::xcode;
    if (className == "IDECommandLineBuildLog")
        return LogManifestEntryType::xcodebuild;
    return std::nullopt;
}

// ordered_json keeps keys in the order they are set here, so the JSON output has a fixed field
// order.
void to_json(nlohmann::ordered_json& json, const LogManifestEntry& entry) {
    json = nlohmann::ordered_json::object();
    json["uniqueIdentifier"] = entry.uniqueIdentifier;
    json["title"] = entry.title;
    json["scheme"] = entry.scheme;
    json["fileName"] = entry.fileName;
    json["timestampStart"] = entry.timestampStart;
    json["timestampEnd"] = entry.timestampEnd;
    json["duration"] = entry.duration;
    json["type"] = std::string(textValue(entry.type));
}

namespace {

// Seconds from 1970-01-01 to 2001-01-01, where the manifest's times start.
constexpr double referenceDateOffset = 978307200;

// None when the key is missing or its value is not text; the pointer refers into log.
const std::string* textMember(const PropertyListValue& log, std::string_view key) {
    const PropertyListValue* value = log.find(key);
    return value ? value->asString() : nullptr;
}

// A manifest time as seconds since 1970, rounded half away from zero; none
// when it is missing, not a number, or does not fit 64 bits.
std::optional<std::int64_t> timeMember(const PropertyListValue& log, std::string_view key) {
    const PropertyListValue* value = log.find(key);
    const std::optional<double> seconds = value ? value->asNumber() : std::nullopt;
    if (!seconds)
        return std::nullopt;
    // Example: 700000000.4 becomes round(1678307200.4) = 1678307200.
    const double rounded = std::round(*seconds + referenceDateOffset);
    // The open upper bound is 2^63; the lower bound -2^63 is exact.
    if (!std::isfinite(rounded) || rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0)
        return std::nullopt;
    return std::int64_t(rounded);
}

LogManifestEntry entryFromLog(const PropertyListValue& log, const std::string& path) {
    const std::string* fileName = textMember(log, "fileName");
    const std::string* title = textMember(log, "title");
    const std::string* uniqueIdentifier = textMember(log, "uniqueIdentifier");
    const std::string* scheme = textMember(log, "schemeIdentifier-schemeName");
    const std::optional<std::int64_t> start = timeMember(log, "timeStartedRecording");
    const std::optional<std::int64_t> end = timeMember(log, "timeStoppedRecording");
    const std::string* className = textMember(log, "className");
    // All seven members are required. The error names only the manifest's path, not the missing
    // member.
    if (!fileName || !title || !uniqueIdentifier || !scheme || !start || !end || !className)
        throw LogError::invalidLogManifest(path);
    const std::optional<LogManifestEntryType> type = fromClassName(*className);
    std::int64_t duration = 0;
    // Duration is end minus start, so a negative duration is kept. A difference that overflows 64
    // bits makes the manifest invalid, as an unknown class name does.
    if (!type || __builtin_sub_overflow(*end, *start, &duration))
        throw LogError::invalidLogManifest(path);
    return {*uniqueIdentifier, *title, *scheme, *fileName, *start, *end, duration, *type};
}

}  // namespace

std::vector<LogManifestEntry> LogManifest::entries(const LogOptions& options) const {
    // Runs before the try, so a manifest that does not exist throws LogError::noLogManifestFound
    // directly.
    const std::string path = LogFinder().logManifestURL(options);
    try {
        std::optional<PropertyListValue> manifest;
        try {
            manifest = PropertyList::readFile(path);
        } catch (const PropertyListError&) {
            // Any property-list reading failure counts as an invalid manifest.
            throw LogError::invalidLogManifest(path);
        }
        // The root must be a dictionary for "logs" to be looked up.
        if (!manifest->asDictionary())
            throw LogError::invalidLogManifest(path);
        return parseManifestDictionary(*manifest, path);
    } catch (const std::bad_alloc&) {
        // Memory that ran out says so: the manifest may well be valid.
        memory::ranOutWhile("reading the log manifest " + path);
    }
}

std::vector<LogManifestEntry> LogManifest::parseManifestDictionary(const PropertyListValue& dictionary,
                                                                   const std::string& path) const {
    const PropertyListValue* logs = dictionary.find("logs");
    if (!logs || !logs->asDictionary())
        throw LogError::invalidLogManifest(path);
    std::vector<LogManifestEntry> result;
    // One entry per log, so reserving avoids regrowth.
    result.reserve(logs->asDictionary()->size());
    std::size_t textSize = 0;
    // Entries are built in the dictionary's order; the final sort decides the order returned.
    for (const auto& [key, log] : *logs->asDictionary()) {
        if (!log.asDictionary())
            throw LogError::invalidLogManifest(path);
        result.push_back(entryFromLog(log, path));
        // Entries copy the strings that the file may share among them all:
        // their texts are held to the memory limit, or where none is held,
        // to a bound of their own.
        memory::checkHeap();
        const LogManifestEntry& entry = result.back();
        textSize += entry.uniqueIdentifier.size() + entry.title.size() + entry.scheme.size() + entry.fileName.size();
        // The text bound applies only when heldLimit() is 0, that is when no memory limit is held;
        // under a limit, checkHeap above governs instead.
        if (textSize > maximumEntriesTextSize && memory::heldLimit() == 0)
            throw TooLargeToRead(path, "its entries hold more than " + memory::sizeText(maximumEntriesTextSize) +
                                           " of text");
    }
    // Entries with equal start times keep the dictionary's order.
    std::stable_sort(result.begin(), result.end(), [](const LogManifestEntry& a, const LogManifestEntry& b) {
        return a.timestampStart > b.timestampStart;
    });
    return result;
}

}  // namespace lorvane::activitylog
