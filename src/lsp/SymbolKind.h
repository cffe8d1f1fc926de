#pragma once

#include "lsp/DecodingError.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lorvane {

// The protocol's symbol kinds; the raw value is the number on the wire.
enum class SymbolKind : int {
    File = 1,
    Module,
    Namespace,
    Package,
    Class,
    Method,
    Property,
    Field,
    Constructor,
    Enum,
    Interface,
    Function,
    Variable,
    Constant,
    String,
    Number,
    Boolean,
    Array,
    Object,
    Key,
    Null,
    EnumMember,
    Struct,
    Event,
    Operator,
    TypeParameter,
};

inline int rawValue(SymbolKind kind) { return int(kind); }

// "File" to "TypeParameter".
std::string_view displayName(SymbolKind kind);

// The 26 kinds in protocol order.
const std::array<SymbolKind, 26>& allSymbolKinds();

// None outside 1 to 26.
std::optional<SymbolKind> symbolKindFromRawValue(std::int64_t raw);

// Reads the protocol's integer; any other number or type fails.
SymbolKind decodeSymbolKind(const nlohmann::json& value, const CodingPath& path);

}  // namespace lorvane
