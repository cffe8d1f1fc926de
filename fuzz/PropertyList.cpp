// Feeds arbitrary bytes to the property-list reader, and what it reads to the
// log manifest's reader.
#include "activitylog/LogErrors.h"
#include "activitylog/LogManifest.h"
#include "platform/PropertyList.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// Visits the tree; shared nodes may make it far larger than the input, so the
// walk stops after a fixed number of values.
void walk(const lorvane::PropertyListValue& value, std::size_t& budget) {
    if (budget == 0)
        return;
    --budget;
    if (const auto* items = value.asArray()) {
        for (const auto& item : *items)
            walk(item, budget);
    } else if (const auto* members = value.asDictionary()) {
        for (const auto& [key, member] : *members)
            walk(member, budget);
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
        walk(value, budget);
        try {
            (void)lorvane::activitylog::LogManifest().parseManifestDictionary(value, "/fuzz/LogStoreManifest.plist");
        } catch (const lorvane::activitylog::LogError&) {
        }
    } catch (const lorvane::PropertyListError&) {
    }
    return 0;
}
