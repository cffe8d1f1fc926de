#pragma once

#include "lsp/DecodingError.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>

namespace lorvane {

// A point in a text document: zero-based line and character.
struct Position {
    std::uint64_t line = 0;
    std::uint64_t character = 0;

    static Position decode(const nlohmann::json& value, const CodingPath& path = {});
    nlohmann::json encode() const;

    bool operator==(const Position&) const = default;
    std::size_t hash() const;
};

// A span between two positions; the end is exclusive.
struct LSPRange {
    Position start;
    Position end;

    static LSPRange decode(const nlohmann::json& value, const CodingPath& path = {});
    nlohmann::json encode() const;

    bool operator==(const LSPRange&) const = default;
    std::size_t hash() const;
    // Feeds the four numbers in field order.
    void hashInto(std::size_t& seed) const;
};

}  // namespace lorvane
