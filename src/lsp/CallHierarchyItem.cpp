/*
 * Reads and writes the call-hierarchy types of the language protocol as nlohmann::json, and hashes
 * them. Each decode takes a CodingPath, and each member is decoded with path.member or
 * path.element, so that a decoding failure names where in the JSON it happened. Incoming and
 * outgoing calls share the helpers decodeRanges, encodeRanges and hashCall; the two params types
 * share decodeItemMember. CallHierarchyItem::hash mixes in whether detail and data are present
 * before their values. This way, an absent detail and an empty one hash differently.
 */
#include "lsp/CallHierarchyItem.h"

#include "lsp/Hashing.h"

namespace lorvane {

namespace {

// "fromRanges" must be present and an array; each element is decoded with a path carrying its
// index, so a bad third range is reported at element 2.
std::vector<LSPRange> decodeRanges(const nlohmann::json::object_t& members, const CodingPath& path) {
    const CodingPath rangesPath = path.member("fromRanges");
    const auto& elements = decoding::array(decoding::required(members, "fromRanges", path), rangesPath);
    std::vector<LSPRange> ranges;
    ranges.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i)
        ranges.push_back(LSPRange::decode(elements[i], rangesPath.element(i)));
    return ranges;
}

nlohmann::json encodeRanges(const std::vector<LSPRange>& ranges) {
    // Starting from an array makes an empty list encode as [] rather than null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& range : ranges)
        list.push_back(range.encode());
    return list;
}

std::size_t hashCall(const CallHierarchyItem& item, const std::vector<LSPRange>& ranges) {
    // Starting from the item's hash and mixing in the count before the ranges means a call hashes
    // differently from its item alone.
    std::size_t seed = item.hash();
    hashCombine(seed, ranges.size());
    for (const auto& range : ranges)
        range.hashInto(seed);
    return seed;
}

// Used by both params types: the value must be an object with a required "item".
CallHierarchyItem decodeItemMember(const nlohmann::json& value, const CodingPath& path) {
    const auto& members = decoding::object(value, path);
    return CallHierarchyItem::decode(decoding::required(members, "item", path), path.member("item"));
}

}  // namespace

// name, kind, uri, range and selectionRange are required; detail and data are read only when
// present, so an absent detail stays empty rather than "".
CallHierarchyItem CallHierarchyItem::decode(const nlohmann::json& value, const CodingPath& path) {
    const auto& members = decoding::object(value, path);
    CallHierarchyItem item;
    item.name = decoding::string(decoding::required(members, "name", path), path.member("name"));
    item.kind = decodeSymbolKind(decoding::required(members, "kind", path), path.member("kind"));
    if (const auto* detail = decoding::optional(members, "detail"))
        item.detail = decoding::string(*detail, path.member("detail"));
    item.uri = decoding::string(decoding::required(members, "uri", path), path.member("uri"));
    item.range = LSPRange::decode(decoding::required(members, "range", path), path.member("range"));
    item.selectionRange =
        LSPRange::decode(decoding::required(members, "selectionRange", path), path.member("selectionRange"));
    // data is kept as a JSON value so encode can write it back unchanged.
    if (const auto* data = decoding::optional(members, "data"))
        item.data = JSON::decode(*data, path.member("data"));
    return item;
}

nlohmann::json CallHierarchyItem::encode() const {
    nlohmann::json out = {{"name", name},
                          {"kind", rawValue(kind)},
                          {"uri", uri},
                          {"range", range.encode()},
                          {"selectionRange", selectionRange.encode()}};
    // Optional members are added only when set, so decode then encode gives back the members that
    // came.
    if (detail)
        out["detail"] = *detail;
    if (data)
        out["data"] = data->encode();
    return out;
}

nlohmann::json CallHierarchyItem::encodeWithoutData() const {
    return {{"name", name},
            {"kind", rawValue(kind)},
            {"detail", detail.value_or("")},
            {"uri", uri},
            {"range", range.encode()},
            {"selectionRange", selectionRange.encode()}};
}

bool CallHierarchyItem::isFromDependency() const {
    // A substring match anywhere in the uri, case-sensitive: a uri containing
    // "SourcePackages/checkouts" counts, one with "sourcepackages" does not.
    return uri.find(".framework") != std::string::npos || uri.find("SourcePackages") != std::string::npos;
}

std::size_t CallHierarchyItem::hash() const {
    std::size_t seed = 0;
    hashCombine(seed, std::string_view(name));
    hashCombine(seed, std::size_t(rawValue(kind)));
    // The presence flag goes in before the value: an absent detail adds 0 and nothing more, while
    // "" adds 1 and then the empty text.
    hashCombine(seed, std::size_t(detail.has_value()));
    if (detail)
        hashCombine(seed, std::string_view(*detail));
    hashCombine(seed, std::string_view(uri));
    range.hashInto(seed);
    selectionRange.hashInto(seed);
    hashCombine(seed, std::size_t(data.has_value()));
    if (data)
        hashCombine(seed, data->hash());
    return seed;
}

CallHierarchyIncomingCall CallHierarchyIncomingCall::decode(const nlohmann::json& value, const CodingPath& path) {
    const auto& members = decoding::object(value, path);
    CallHierarchyIncomingCall call;
    call.from = CallHierarchyItem::decode(decoding::required(members, "from", path), path.member("from"));
    call.fromRanges = decodeRanges(members, path);
    return call;
}

nlohmann::json CallHierarchyIncomingCall::encode() const {
    return {{"from", from.encode()}, {"fromRanges", encodeRanges(fromRanges)}};
}

// Hashes the same way as an outgoing call with the same item and ranges; nothing here marks the
// direction.
std::size_t CallHierarchyIncomingCall::hash() const { return hashCall(from, fromRanges); }

CallHierarchyOutgoingCall CallHierarchyOutgoingCall::decode(const nlohmann::json& value, const CodingPath& path) {
    const auto& members = decoding::object(value, path);
    CallHierarchyOutgoingCall call;
    call.to = CallHierarchyItem::decode(decoding::required(members, "to", path), path.member("to"));
    call.fromRanges = decodeRanges(members, path);
    return call;
}

nlohmann::json CallHierarchyOutgoingCall::encode() const {
    return {{"to", to.encode()}, {"fromRanges", encodeRanges(fromRanges)}};
}

std::size_t CallHierarchyOutgoingCall::hash() const { return hashCall(to, fromRanges); }

CallHierarchyIncomingCallsParams CallHierarchyIncomingCallsParams::decode(const nlohmann::json& value,
                                                                          const CodingPath& path) {
    // Decodes {"item": ...}; any other members are not read.
    return {decodeItemMember(value, path)};
}

CallHierarchyOutgoingCallsParams CallHierarchyOutgoingCallsParams::decode(const nlohmann::json& value,
                                                                          const CodingPath& path) {
    return {decodeItemMember(value, path)};
}

}  // namespace lorvane
