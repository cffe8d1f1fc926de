// Feeds arbitrary bytes to the property-list reader, and what it reads to the
// log manifest's reader. Checks what the readers promise: each dictionary
// holds each key at most once, no nesting is deeper than the reader's limit,
// manifest entries come newest first and each one's duration is its end
// minus its start.
#include "activitylog/LogErrors.h"
#include "activitylog/LogManifest.h"
#include "platform/PropertyList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace {

// Visits the tree; shared nodes may make it far larger than the input, so the
// walk stops after a fixed number of values. depth counts the arrays and
// dictionaries that hold value.
void walk(const lorvane::PropertyListValue& value, std::size_t& budget, int depth) {
    if (budget == 0)
        return;
    --budget;
    const bool container = value.asArray() || value.asDictionary();
    if (container && depth >= lorvane::PropertyList::maximumDepth)
        std::abort();
    if (const auto* items = value.asArray()) {
        for (const auto& item : *items)
            walk(item, budget, depth + 1);
    } else if (const auto* members = value.asDictionary()) {
        std::set<std::string_view> keys;
        for (const auto& [key, member] : *members)
            if (!keys.insert(key).second)
                std::abort();
        for (const auto& [key, member] : *members)
            walk(member, budget, depth + 1);
    } else {
        (void)value.asNumber();
        (void)value.asString();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto value =
            lorvane::PropertyList::parse(std::string_view(reinterpret_cast<const char*>(data), size));
        std::size_t budget = 100000;
        walk(value, budget, 0);
        try {
            const auto entries =
                lorvane::activitylog::LogManifest().parseManifestDictionary(value, "/fuzz/LogStoreManifest.plist");
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].duration != entries[i].timestampEnd - entries[i].timestampStart)
                    std::abort();
                if (i > 0 && entries[i - 1].timestampStart < entries[i].timestampStart)
                    std::abort();
            }
        } catch (const lorvane::activitylog::LogError&) {
        }
    } catch (const lorvane::PropertyListError&) {
    }
    return 0;
}
