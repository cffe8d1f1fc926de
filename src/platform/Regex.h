#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace lorvane {

// One match of a Regex. Offsets and lengths count UTF-16 code units of the
// searched text. Group 0 is the whole match; a group that took no part in the
// match has start -1.
struct RegexMatch {
    struct Range {
        std::int32_t start = -1;
        std::int32_t length = 0;
        bool found() const { return start >= 0; }
        std::int32_t end() const { return start + length; }
    };
    std::vector<Range> groups;

    const Range& whole() const { return groups.front(); }
    // The range of a group, or a not-found range for a number out of range.
    Range group(int number) const;
};

// A compiled ICU regular expression (the Perl-style syntax of the platform's
// regular expressions). Immutable and cheap to copy; usable from any thread.
class Regex {
public:
    enum Option : unsigned {
        None = 0,
        CaseInsensitive = 1u << 0,
        AllowCommentsAndWhitespace = 1u << 1,
        DotMatchesLineSeparators = 1u << 2,
        AnchorsMatchLines = 1u << 3,
        // For expressions that come from files: a search stops at timeLimit
        // and stackLimit and then counts as not matching (no match found).
        LimitTimeAndStack = 1u << 4,
    };

    // ICU's match-time limit, in steps of the engine of roughly a millisecond.
    static constexpr std::int32_t timeLimit = 10;
    // ICU's limit of the backtracking stack, in bytes.
    static constexpr std::int32_t stackLimit = 1 << 20;

    // Compiles pattern. On failure returns none and, when error is given,
    // stores a readable description of what is wrong and where.
    static std::optional<Regex> compile(std::string_view pattern, std::string* error = nullptr,
                                        unsigned options = None);

    const std::string& pattern() const { return m_pattern; }
    int groupCount() const;
    // The number of a named group, or -1 when the pattern has no such name.
    int groupNumber(std::string_view name) const;

    // Whether the expression matches anywhere in the text (an unanchored search).
    bool search(std::string_view utf8) const;
    bool search(std::u16string_view utf16) const;

    std::optional<RegexMatch> firstMatch(std::u16string_view utf16) const;
    std::optional<RegexMatch> firstMatch(const QString& text) const;
    std::vector<RegexMatch> allMatches(std::u16string_view utf16) const;
    std::vector<RegexMatch> allMatches(const QString& text) const;

    // The same searches under ICU's work limit, for texts from outside:
    // timeLimit counts ICU's time-limit units (steps of the match engine, on
    // the order of a millisecond each) for the whole call; 0 sets none. A
    // search that runs past the limit finds nothing at all and sets timedOut.
    std::optional<RegexMatch> firstMatch(std::u16string_view utf16, std::int32_t timeLimit, bool& timedOut) const;
    std::vector<RegexMatch> allMatches(std::u16string_view utf16, std::int32_t timeLimit, bool& timedOut) const;

    // Whether a search of this compiled expression (or of a copy) stopped at
    // a limit. True once only, at the first call after that happened: for
    // logging the pattern once.
    bool takeLimitReport() const;

    // The compiled expression, opaque outside Regex.cpp.
    struct Impl;

private:
    explicit Regex(std::shared_ptr<const Impl> impl, std::string pattern);
    std::shared_ptr<const Impl> m_impl;
    std::string m_pattern;
};

// Cuts a UTF-16 range out of a UTF-8 text that was searched as UTF-16.
std::string substringUtf16(std::u16string_view utf16, const RegexMatch::Range& range);

}  // namespace lorvane
