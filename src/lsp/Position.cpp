/*
 * Decodes LSP positions and ranges from JSON objects, encodes them back, and hashes them. A range
 * decodes each end through Position::decode, with the coding path extended by each member's name.
 * Hashes fold the numbers into a seed that starts at zero: line before character, and start before
 * end.
 */
#include "lsp/Position.h"

#include "lsp/Hashing.h"

namespace lorvane {

Position Position::decode(const nlohmann::json& value, const CodingPath& path) {
    const auto& members = decoding::object(value, path);
    Position position;
    position.line = decoding::unsignedInteger(decoding::required(members, "line", path), path.member("line"));
    position.character =
        decoding::unsignedInteger(decoding::required(members, "character", path), path.member("character"));
    return position;
}

nlohmann::json Position::encode() const { return {{"line", line}, {"character", character}}; }

std::size_t Position::hash() const {
    std::size_t seed = 0;
    hashCombine(seed, std::size_t(line));
    hashCombine(seed, std::size_t(character));
    return seed;
}

LSPRange LSPRange::decode(const nlohmann::json& value, const CodingPath& path) {
    const auto& members = decoding::object(value, path);
    LSPRange range;
    range.start = Position::decode(decoding::required(members, "start", path), path.member("start"));
    range.end = Position::decode(decoding::required(members, "end", path), path.member("end"));
    return range;
}

nlohmann::json LSPRange::encode() const { return {{"start", start.encode()}, {"end", end.encode()}}; }

// Takes the caller's seed so that a range can join other fields in one hash; hash() is this over a
// seed of zero.
void LSPRange::hashInto(std::size_t& seed) const {
    hashCombine(seed, std::size_t(start.line));
    hashCombine(seed, std::size_t(start.character));
    hashCombine(seed, std::size_t(end.line));
    hashCombine(seed, std::size_t(end.character));
}

std::size_t LSPRange::hash() const {
    std::size_t seed = 0;
    hashInto(seed);
    return seed;
}

}  // namespace lorvane
