// Reads arbitrary bytes as the item-type file. Whatever reads must write back
// and read again to the same item types, with nothing skipped.
#include "project/CustomItemTypesFile.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

bool same(const lorvane::CustomItemType& a, const lorvane::CustomItemType& b) {
    return a.id() == b.id() && a.name() == b.name() && a.predicate() == b.predicate() &&
           a.isCaseSensitive() == b.isCaseSensitive() && a.fieldMatches() == b.fieldMatches();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Status = lorvane::CustomItemTypesReadResult::Status;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = lorvane::customItemTypesFromJsonText(text);
    if (read.status != Status::read)
        return 0;
    const auto again = lorvane::customItemTypesFromJsonText(lorvane::customItemTypesToJsonText(read.itemTypes));
    if (again.status != Status::read || !again.skipped.empty() || again.itemTypes.size() != read.itemTypes.size())
        std::abort();
    for (std::size_t i = 0; i < read.itemTypes.size(); ++i) {
        if (!same(*read.itemTypes[i], *again.itemTypes[i]))
            std::abort();
    }
    return 0;
}
