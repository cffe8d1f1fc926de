/*
 * Maps each LanguageServer value to the text stored in settings and back through one shared table,
 * and hashes a LanguageServerConfig consistently with its defaulted equality.
 */
#include "lsp/LanguageServerConfig.h"

#include "lsp/Hashing.h"

#include <array>
#include <utility>

namespace lorvane {

namespace {

// Each value appears once, so rawValue and fromRawValue are inverses for the listed entries.
constexpr std::array<std::pair<LanguageServer::Value, std::string_view>, 3> kServers{{
    {LanguageServer::solargraph, "solargraph"},
    {LanguageServer::sourceKitLSP, "sourceKitLSP"},
    {LanguageServer::typescript, "typescript"},
}};

}  // namespace

std::string_view LanguageServer::rawValue() const {
    for (const auto& [value, raw] : kServers) {
        if (value == m_value)
            return raw;
    }
    // A value outside the table falls back to the first entry's text.
    return kServers.front().second;
}

std::optional<LanguageServer> LanguageServer::fromRawValue(std::string_view text) {
    for (const auto& [value, raw] : kServers) {
        if (raw == text)
            return LanguageServer(value);
    }
    // Text matches exactly and is case-sensitive, so "Solargraph" gives no value.
    return std::nullopt;
}

std::size_t LanguageServerConfig::hash() const {
    std::size_t seed = std::size_t(LanguageServer::Value(serverType));
    // Mixing in the count first keeps lists with different argument counts from lining up as the
    // same sequence of combines.
    hashCombine(seed, launchArguments.size());
    for (const auto& argument : launchArguments)
        hashCombine(seed, std::string_view(argument));
    // Separates an absent environment from an empty map: both add no pairs, but the flag combines
    // 0 for one and 1 for the other, just as == tells them apart.
    hashCombine(seed, std::size_t(environment.has_value()));
    if (environment) {
        // std::map iterates in key order, so equal maps always hash the same.
        for (const auto& [key, value] : *environment) {
            hashCombine(seed, std::string_view(key));
            hashCombine(seed, std::string_view(value));
        }
    }
    hashCombine(seed, std::string_view(executablePath));
    return seed;
}

}  // namespace lorvane
