#pragma once

#include <string>
#include <string_view>

// Patterns of the classification rules: each holds its text lowercased (the
// Unicode default mapping, independent of locale) and tests subjects without
// regard to letter case. Neither side is trimmed.
namespace lorvane::buildsteps {

class Contains {
public:
    explicit Contains(std::string_view pattern);
    bool matches(std::string_view subject) const;
    // For a subject that the caller has lowercased already.
    bool matchesLowercased(std::string_view lowered) const;
    const std::string& str() const { return m_str; }

private:
    std::string m_str;
};

class Prefix {
public:
    explicit Prefix(std::string_view pattern);
    bool matches(std::string_view subject) const;
    bool matchesLowercased(std::string_view lowered) const;
    const std::string& prefix() const { return m_prefix; }

private:
    std::string m_prefix;
};

class Suffix {
public:
    explicit Suffix(std::string_view pattern);
    bool matches(std::string_view subject) const;
    bool matchesLowercased(std::string_view lowered) const;
    const std::string& suffix() const { return m_suffix; }

private:
    std::string m_suffix;
};

}  // namespace lorvane::buildsteps
