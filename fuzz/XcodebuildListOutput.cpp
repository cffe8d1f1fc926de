// Reads arbitrary bytes as the output of the scheme listing. What it reads
// must read the same once written back as JSON.
#include "project/XcodebuildListOutput.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lorvane::XcodebuildListOutput listing;
    try {
        listing = lorvane::XcodebuildListOutput::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const lorvane::XcodebuildListOutput::DecodeError&) {
        return 0;
    }
    const auto& project = listing.project;
    const nlohmann::json rebuilt = {{"project",
                                     {{"configurations", project.configurations},
                                      {"name", project.name},
                                      {"schemes", project.schemes},
                                      {"targets", project.targets}}}};
    if (lorvane::XcodebuildListOutput::decode(rebuilt.dump()) != listing)
        std::abort();
    return 0;
}
