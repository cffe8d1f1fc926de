/*
 * Reads and writes one node of a document symbol tree as JSON, and hashes it. decode reads the
 * required members and then the optional ones, and calls itself once for each child. Each member
 * and child element is read with a coding path that names where it sits, so a failure deep in the
 * tree points at that place. encode writes detail and children only when they are present. hash
 * uses the same members as operator==.
 */
#include "lsp/DocumentSymbol.h"

#include "lsp/Hashing.h"

namespace lorvane {

std::shared_ptr<DocumentSymbol> DocumentSymbol::decode(const nlohmann::json& value, const CodingPath& path) {
    const auto& members = decoding::object(value, path);
    auto symbol = std::make_shared<DocumentSymbol>();
    symbol->name = decoding::string(decoding::required(members, "name", path), path.member("name"));
    if (const auto* detail = decoding::optional(members, "detail"))
        symbol->detail = decoding::string(*detail, path.member("detail"));
    // kind is read through decodeSymbolKind, and encode writes it back as rawValue(kind), so the
    // JSON holds the raw value rather than a name.
    symbol->kind = decodeSymbolKind(decoding::required(members, "kind", path), path.member("kind"));
    symbol->range = LSPRange::decode(decoding::required(members, "range", path), path.member("range"));
    symbol->selectionRange =
        LSPRange::decode(decoding::required(members, "selectionRange", path), path.member("selectionRange"));
    // A missing "children" leaves the member empty, while an empty array gives an empty vector;
    // encode keeps that difference, writing "children": [] only in the second case.
    if (const auto* children = decoding::optional(members, "children")) {
        const CodingPath childrenPath = path.member("children");
        const auto& elements = decoding::array(*children, childrenPath);
        std::vector<std::shared_ptr<DocumentSymbol>> decoded;
        decoded.reserve(elements.size());
        for (std::size_t i = 0; i < elements.size(); ++i)
            decoded.push_back(decode(elements[i], childrenPath.element(i)));
        symbol->children = std::move(decoded);
    }
    return symbol;
}

nlohmann::json DocumentSymbol::encode() const {
    nlohmann::json out = {{"name", name},
                          {"kind", rawValue(kind)},
                          {"range", range.encode()},
                          {"selectionRange", selectionRange.encode()}};
    if (detail)
        out["detail"] = *detail;
    if (children) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& child : *children)
            list.push_back(child->encode());
        out["children"] = std::move(list);
    }
    return out;
}

// Only name and range are mixed in, matching operator==, so equal symbols hash equally; symbols
// that differ only in kind, detail or children share a hash.
std::size_t DocumentSymbol::hash() const {
    std::size_t seed = 0;
    hashCombine(seed, std::string_view(name));
    range.hashInto(seed);
    return seed;
}

}  // namespace lorvane
