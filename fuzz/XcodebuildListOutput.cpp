// Reads arbitrary bytes as the output of the scheme listing.
#include "project/XcodebuildListOutput.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        lorvane::XcodebuildListOutput::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const lorvane::XcodebuildListOutput::DecodeError&) {
    }
    return 0;
}
