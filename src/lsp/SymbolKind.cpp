/*
 * Converts the protocol's symbol-kind numbers 1 to 26 to display names, enum values and decoded
 * JSON. Every function checks that range first, and the name table is indexed by the raw value
 * minus one.
 */
#include "lsp/SymbolKind.h"

#include <string>

namespace lorvane {

namespace {

// Ordered to match the enum: index 0 is File (raw value 1) and index 25 is TypeParameter (raw
// value 26).
constexpr std::array<std::string_view, 26> displayNames = {
    "File",     "Module",   "Namespace", "Package", "Class",      "Method",        "Property",
    "Field",    "Constructor", "Enum",   "Interface", "Function", "Variable",      "Constant",
    "String",   "Number",   "Boolean",   "Array",   "Object",     "Key",           "Null",
    "EnumMember", "Struct", "Event",     "Operator", "TypeParameter",
};

}  // namespace

std::string_view displayName(SymbolKind kind) {
    const int raw = rawValue(kind);
    // A kind cast from a number outside 1 to 26 gets an empty name.
    if (raw < 1 || raw > 26)
        return {};
    return displayNames[std::size_t(raw - 1)];
}

const std::array<SymbolKind, 26>& allSymbolKinds() {
    static const std::array<SymbolKind, 26> kinds = [] {
        std::array<SymbolKind, 26> all{};
        for (int i = 0; i < 26; ++i)
            all[std::size_t(i)] = SymbolKind(i + 1);
        return all;
    }();
    return kinds;
}

// 0 and 27, for example, give none.
std::optional<SymbolKind> symbolKindFromRawValue(std::int64_t raw) {
    if (raw < 1 || raw > 26)
        return std::nullopt;
    return SymbolKind(int(raw));
}

// A valid integer outside the range, such as 27, throws DataCorrupted with that number in the
// message.
SymbolKind decodeSymbolKind(const nlohmann::json& value, const CodingPath& path) {
    const std::int64_t raw = decoding::integer(value, path);
    if (auto kind = symbolKindFromRawValue(raw))
        return *kind;
    throw DecodingError(DecodingError::Kind::DataCorrupted, path,
                        "Cannot initialize SymbolKind from invalid Int value " + std::to_string(raw));
}

}  // namespace lorvane
