#pragma once

#include "lsp/DecodingError.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace lorvane {

// The first reading of every received message: an id without a method is an
// answer, a method without an id a notification, both a request from the
// server. A text "id" does not decode.
struct MessageMultiplexer {
    std::optional<std::uint64_t> id;
    std::optional<std::string> method;

    static MessageMultiplexer decode(const nlohmann::json& body, const CodingPath& path = {});
};

}  // namespace lorvane
