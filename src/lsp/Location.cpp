/*
 * Decodes and encodes an item's location from "uri" and "range" only, and formats it relative to a
 * project directory. selectionRange never comes from JSON, but hash includes it, as does the
 * defaulted ==.
 */
#include "lsp/Location.h"

#include "lsp/Hashing.h"
#include "platform/FileUrl.h"

namespace lorvane {

Location Location::decode(const nlohmann::json& value, const CodingPath& path) {
    const auto& members = decoding::object(value, path);
    Location location;
    location.uri = decoding::string(decoding::required(members, "uri", path), path.member("uri"));
    location.range = LSPRange::decode(decoding::required(members, "range", path), path.member("range"));
    return location;
}

nlohmann::json Location::encode() const { return {{"uri", uri}, {"range", range.encode()}}; }

std::string Location::relativePath(std::string_view projectDirectory) const {
    // A malformed escape leaves the path undecoded rather than failing.
    std::string path = fileurl::decodedPath(uri);
    // This is a plain string-prefix test on the decoded path.
    if (path.starts_with(projectDirectory))
        path.erase(0, projectDirectory.size());
    return path;
}

std::string Location::displayString(std::string_view projectDirectory) const {
    return relativePath(projectDirectory) + ":" + std::to_string(range.start.line + 1) + ":" +
           std::to_string(range.start.character + 1);
}

std::size_t Location::hash() const {
    std::size_t seed = 0;
    hashCombine(seed, std::string_view(uri));
    range.hashInto(seed);
    // Hashing the presence flag separates a location with no selection range from one that has a
    // range.
    hashCombine(seed, std::size_t(selectionRange.has_value()));
    if (selectionRange)
        selectionRange->hashInto(seed);
    return seed;
}

}  // namespace lorvane
