#pragma once

#include "lsp/JSON.h"
#include "lsp/Position.h"
#include "lsp/SymbolKind.h"

#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// One item of the call hierarchy as the server gives it. The server's opaque
// "data" is kept as it came and written back unchanged.
struct CallHierarchyItem {
    std::string name;
    SymbolKind kind = SymbolKind::File;
    std::optional<std::string> detail;
    std::string uri;
    LSPRange range;
    LSPRange selectionRange;
    std::optional<JSON> data;

    static CallHierarchyItem decode(const nlohmann::json& value, const CodingPath& path = {});
    // Every member, "data" included; absent optional members are left out.
    nlohmann::json encode() const;
    // The item as a literal parameter map: name, kind, detail (empty text when
    // absent), uri, range and selection range, and no "data".
    nlohmann::json encodeWithoutData() const;

    const std::string& id() const { return name; }
    // True when the uri lies in a framework or a package checkout.
    bool isFromDependency() const;

    bool operator==(const CallHierarchyItem&) const = default;
    std::size_t hash() const;
};

// A caller of the item asked about, and the ranges of its calls.
struct CallHierarchyIncomingCall {
    CallHierarchyItem from;
    std::vector<LSPRange> fromRanges;

    static CallHierarchyIncomingCall decode(const nlohmann::json& value, const CodingPath& path = {});
    nlohmann::json encode() const;
    const std::string& id() const { return from.name; }
    bool operator==(const CallHierarchyIncomingCall&) const = default;
    std::size_t hash() const;
};

// A callee of the item asked about, and the ranges of the calls to it.
struct CallHierarchyOutgoingCall {
    CallHierarchyItem to;
    std::vector<LSPRange> fromRanges;

    static CallHierarchyOutgoingCall decode(const nlohmann::json& value, const CodingPath& path = {});
    nlohmann::json encode() const;
    const std::string& id() const { return to.name; }
    bool operator==(const CallHierarchyOutgoingCall&) const = default;
    std::size_t hash() const;
};

// The typed params of "callHierarchy/incomingCalls": {"item": the item}.
struct CallHierarchyIncomingCallsParams {
    CallHierarchyItem item;

    static CallHierarchyIncomingCallsParams decode(const nlohmann::json& value, const CodingPath& path = {});
    nlohmann::json encode() const { return {{"item", item.encode()}}; }
    bool operator==(const CallHierarchyIncomingCallsParams&) const = default;
    std::size_t hash() const { return item.hash(); }
};

// The typed params of "callHierarchy/outgoingCalls": {"item": the item}.
struct CallHierarchyOutgoingCallsParams {
    CallHierarchyItem item;

    static CallHierarchyOutgoingCallsParams decode(const nlohmann::json& value, const CodingPath& path = {});
    nlohmann::json encode() const { return {{"item", item.encode()}}; }
    bool operator==(const CallHierarchyOutgoingCallsParams&) const = default;
    std::size_t hash() const { return item.hash(); }
};

}  // namespace lorvane
