#pragma once

#include "lsp/Position.h"
#include "lsp/SymbolKind.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// One node of the symbol tree of a file, as "textDocument/documentSymbol"
// answers it. Shared, and not changed after it is read.
class DocumentSymbol {
public:
    std::string name;
    std::optional<std::string> detail;
    SymbolKind kind = SymbolKind::File;
    LSPRange range;
    LSPRange selectionRange;
    std::optional<std::vector<std::shared_ptr<DocumentSymbol>>> children;

    static std::shared_ptr<DocumentSymbol> decode(const nlohmann::json& value, const CodingPath& path = {});
    nlohmann::json encode() const;

    const std::string& id() const { return name; }

    // Equal names and ranges; detail, kind, selection range and children take no part.
    bool operator==(const DocumentSymbol& other) const { return name == other.name && range == other.range; }
    std::size_t hash() const;
};

}  // namespace lorvane
