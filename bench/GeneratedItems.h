#pragma once

// The items of a generated project, for the benchmarks over many items.

#include "lsp/SymbolInformation.h"
#include "platform/FileUrl.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane::bench {

// Names and files of a mixed project: about one name in five begins with
// "get" in some case, one name in seven is not ASCII, many names repeat in
// other files, file paths hold a space (escaped in the URL), and one file in
// three is not a Swift file or ends in ".SWIFT". Items without a project, so
// the identifier texts need no source files.
inline std::vector<std::shared_ptr<SymbolInformation>> generatedItems(std::size_t count) {
    static const char* const prefixes[] = {"get", "Get", "set", "perform", "make", "update", "GET", "handle",
                                           "load", "visit"};
    static const char* const stems[] = {"Value", "Configuration", "Item", "Größe", "Request", "View", "State"};
    static const char* const endings[] = {".swift", ".swift", ".SWIFT", ".ts", ".swift", ".m"};
    static const SymbolKind kinds[] = {SymbolKind::Method, SymbolKind::Property, SymbolKind::Class,
                                       SymbolKind::Struct, SymbolKind::Function};
    std::vector<std::shared_ptr<SymbolInformation>> items;
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t file = i / 200;
        std::string name = std::string(prefixes[(i * 7) % 10]) + stems[i % 7] + std::to_string(i % 97);
        std::string path = "/Users/dev/Projects/Shop App/Sources/Module" + std::to_string(file % 40) + "/File" +
                           std::to_string(file) + endings[file % 6];
        const std::uint64_t line = i % 200;
        Location location{fileurl::fileUrlFromPath(path), LSPRange{{line, 4}, {line + 3, 5}}, std::nullopt};
        std::optional<std::string> container;
        if (i % 3)
            container = "Type" + std::to_string(file);
        items.push_back(std::make_shared<SymbolInformation>(std::nullopt, SymbolInformation::Provenance::thisProject(),
                                                            std::move(name), kinds[i % 5], std::nullopt,
                                                            std::move(location), std::move(container)));
    }
    return items;
}

}  // namespace lorvane::bench
