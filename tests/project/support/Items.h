#pragma once

#include "lsp/SymbolInformation.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane::test {

// An item of no open project (so its declaration text, and the middle of its
// identifier text, is empty).
inline std::shared_ptr<SymbolInformation> item(std::string name, SymbolKind kind, std::string uri,
                                               std::optional<std::string> container = std::nullopt, int line = 0) {
    const auto position = std::uint64_t(line);
    return std::make_shared<SymbolInformation>(std::nullopt, SymbolInformation::Provenance::thisProject(),
                                               std::move(name), kind, std::nullopt,
                                               Location{std::move(uri), LSPRange{{position, 0}, {position, 10}}, {}},
                                               std::move(container));
}

inline std::vector<std::string> names(const std::vector<std::shared_ptr<SymbolInformation>>& items) {
    std::vector<std::string> out;
    for (const auto& symbol : items)
        out.push_back(symbol ? symbol->name : "<null>");
    return out;
}

}  // namespace lorvane::test
