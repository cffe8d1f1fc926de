#pragma once

#include "platform/Regex.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lorvane::buildsteps {

// Runs the log patterns over texts from the log under ICU's work limit, and
// remembers whether any search ran past it. Some patterns take time quadratic
// in a long line without a carriage return; such a search counts as no match.
class PatternLimit {
public:
    // The default limit of one search, in ICU's time-limit units.
    static constexpr std::int32_t kDefaultTimeLimit = 2000;

    explicit PatternLimit(std::int32_t timeLimit = kDefaultTimeLimit) : m_timeLimit(timeLimit) {}

    std::optional<RegexMatch> firstMatch(const Regex& pattern, std::u16string_view text);
    std::vector<RegexMatch> allMatches(const Regex& pattern, std::u16string_view text);

    std::int32_t timeLimit() const { return m_timeLimit; }
    bool hitLimit() const { return m_hitLimit; }
    // The patterns that ran past the limit, once each.
    const std::vector<std::string>& patternsPastLimit() const { return m_patterns; }

private:
    void note(const Regex& pattern);

    std::int32_t m_timeLimit;
    bool m_hitLimit = false;
    std::vector<std::string> m_patterns;
};

// The pattern compiled with no options, or none when it does not compile.
std::optional<Regex> compilePattern(std::string_view pattern);

}  // namespace lorvane::buildsteps
