#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// Which language server a project runs.
class LanguageServer {
public:
    enum Value { solargraph, sourceKitLSP, typescript };

    constexpr LanguageServer(Value value = solargraph) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    // The text stored in a project's settings ("solargraph", ...).
    std::string_view rawValue() const;
    static std::optional<LanguageServer> fromRawValue(std::string_view text);

private:
    Value m_value;
};

// How a project's language server is started: which server, its program,
// arguments and environment. The launchers take it with the project folder.
struct LanguageServerConfig {
    LanguageServer serverType;
    std::vector<std::string> launchArguments;
    // The server's environment; when absent the server inherits the
    // application's own.
    std::optional<std::map<std::string, std::string>> environment;
    std::string executablePath;

    bool operator==(const LanguageServerConfig&) const = default;
    std::size_t hash() const;
};

}  // namespace lorvane

template <>
struct std::hash<lorvane::LanguageServerConfig> {
    std::size_t operator()(const lorvane::LanguageServerConfig& config) const noexcept { return config.hash(); }
};
