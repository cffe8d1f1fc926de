// Reads arbitrary bytes as the update manifest. A manifest either decodes or
// fails with a reason; a decoded one has its entries whole.
#include "app/VersionDefinition.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto entries = lorvane::decodeVersionDefinitions(text, &error);
    if (!entries && error.empty())
        std::abort();
    if (entries && entries->size() > size)
        std::abort();
    if (entries && !entries->empty())
        (void)lorvane::versionTextLess(entries->front().identifier, "1.0");
    return 0;
}
