#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lorvane::test {

// How many levels of modules nestedSymbolsAnswer nests for a depth of JSON:
// each takes two (the module and its children), the answer's object and
// result list two more, and the deepest module's range two.
inline std::size_t nestedModuleLevels(std::size_t depth) { return (depth - 3) / 2; }

// The body of an answer to "textDocument/documentSymbol" nested exactly depth
// levels deep (at least 5): modules inside each other (which a load descends
// into), named "m0", "m1", and so on, the deepest one with an unread member
// that makes up the last levels. idText is written as the id, after all the
// rest ("$id" for a scripted server).
inline std::string nestedSymbolsAnswer(std::size_t depth, std::string_view idText) {
    const std::size_t levels = nestedModuleLevels(depth);
    const std::size_t unread = depth - 2 * levels - 1;  // 2 or 3
    const std::string range =
        R"("range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}},)"
        R"("selectionRange":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}})";
    std::string body = R"({"jsonrpc":"2.0","result":[)";
    for (std::size_t level = 0; level < levels; ++level) {
        body += R"({"name":"m)" + std::to_string(level) + R"(","kind":2,)" + range;
        body += level + 1 < levels ? R"(,"children":[)" : R"(,"unread":)" + std::string(unread, '[') +
                                                              std::string(unread, ']');
    }
    for (std::size_t level = 0; level < levels; ++level)
        body += level == 0 ? "}" : "]}";
    body += R"(],"id":)";
    body += idText;
    body += "}";
    return body;
}

}  // namespace lorvane::test
