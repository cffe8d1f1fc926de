#pragma once

#include "lsp/Position.h"

#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// Where an item lies: the document's "file://" URI, the whole declaration, and
// the part that names it. JSON carries only "uri" and "range"; the selection
// range is filled when a location is made from a document symbol or a
// call-hierarchy item.
struct Location {
    std::string uri;
    LSPRange range;
    std::optional<LSPRange> selectionRange;

    static Location decode(const nlohmann::json& value, const CodingPath& path = {});
    nlohmann::json encode() const;

    // The decoded path of the document with the project directory's path
    // removed when it is a prefix ("/work/app" and "/work/app/src/a.txt" give
    // "/src/a.txt"); otherwise the whole decoded path.
    std::string relativePath(std::string_view projectDirectory) const;
    // The relative path, ":", the one-based line, ":", the one-based column.
    std::string displayString(std::string_view projectDirectory) const;

    bool operator==(const Location&) const = default;
    std::size_t hash() const;
};

}  // namespace lorvane
