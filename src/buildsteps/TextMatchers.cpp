/*
 * Each matcher lowercases its pattern once when built; matches lowercases the subject on every
 * call, while matchesLowercased skips that step so a caller testing one subject against many
 * patterns lowercases it once.
 */
#include "buildsteps/TextMatchers.h"

#include "platform/Text.h"

namespace lorvane::buildsteps {

Contains::Contains(std::string_view pattern) : m_str(text::lowercased(pattern)) {}
bool Contains::matches(std::string_view subject) const { return matchesLowercased(text::lowercased(subject)); }
bool Contains::matchesLowercased(std::string_view lowered) const {
    // An empty pattern matches every subject, as find, starts_with and ends_with all accept the
    // empty string.
    return lowered.find(m_str) != std::string_view::npos;
}

Prefix::Prefix(std::string_view pattern) : m_prefix(text::lowercased(pattern)) {}
bool Prefix::matches(std::string_view subject) const { return matchesLowercased(text::lowercased(subject)); }
bool Prefix::matchesLowercased(std::string_view lowered) const { return lowered.starts_with(m_prefix); }

Suffix::Suffix(std::string_view pattern) : m_suffix(text::lowercased(pattern)) {}
bool Suffix::matches(std::string_view subject) const { return matchesLowercased(text::lowercased(subject)); }
bool Suffix::matchesLowercased(std::string_view lowered) const { return lowered.ends_with(m_suffix); }

}  // namespace lorvane::buildsteps
