// Reads arbitrary bytes as "config.json". Whatever reads must write back and
// read again to the same record.
#include "project/ProjectConfig.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto config = lorvane::ProjectConfig::fromJsonText(text);
    if (!config)
        return 0;
    const auto again = lorvane::ProjectConfig::fromJsonText(config->toJsonText());
    if (!again || !(*again == *config) || again->hash() != config->hash())
        std::abort();
    return 0;
}
