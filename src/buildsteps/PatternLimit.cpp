/*
 * Runs each regex search under the stored work limit and returns its result as is, so a search
 * that ran past the limit yields whatever the regex gave back. Each time a search runs past the
 * limit, it is recorded for later queries.
 */
#include "buildsteps/PatternLimit.h"

#include <algorithm>

namespace lorvane::buildsteps {

std::optional<RegexMatch> PatternLimit::firstMatch(const Regex& pattern, std::u16string_view text) {
    bool timedOut = false;
    auto match = pattern.firstMatch(text, m_timeLimit, timedOut);
    if (timedOut)
        note(pattern);
    return match;
}

std::vector<RegexMatch> PatternLimit::allMatches(const Regex& pattern, std::u16string_view text) {
    bool timedOut = false;
    auto matches = pattern.allMatches(text, m_timeLimit, timedOut);
    if (timedOut)
        note(pattern);
    return matches;
}

void PatternLimit::note(const Regex& pattern) {
    // Comparing the pattern's text keeps each pattern once, in the order first noted.
    m_hitLimit = true;
    if (std::find(m_patterns.begin(), m_patterns.end(), pattern.pattern()) == m_patterns.end())
        m_patterns.push_back(pattern.pattern());
}

std::optional<Regex> compilePattern(std::string_view pattern) { return Regex::compile(pattern); }

}  // namespace lorvane::buildsteps
