/*
 * Compiles patterns with ICU and runs searches over UTF-16 text, giving matches as group ranges in
 * UTF-16 units. A compiled Regex shares one Impl, holding the ICU pattern and limit flags, among
 * its copies; each search builds a fresh matcher over a read-only alias of the caller's text, so
 * the text must stay alive for the call. Patterns compiled with LimitTimeAndStack get time and
 * stack limits on every matcher; a search stopped by a limit finds nothing, and the stop is
 * recorded in Impl for takeLimitReport. The overloads taking a time limit report a stop through
 * their timedOut argument instead.
 */
#include "platform/Regex.h"

#include "platform/Text.h"

#include <unicode/regex.h>
#include <unicode/utypes.h>

#include <atomic>

namespace lorvane {

// State shared by all copies of one compiled Regex; the flags are atomic and mutable because
// searches are const and copies may search from several threads.
struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
    bool limited = false;
    // Set by any search through findNext that stopped at a limit; never cleared.
    mutable std::atomic<bool> limitHit{false};
    // Makes takeLimitReport answer true once after the first hit.
    mutable std::atomic<bool> limitReported{false};
};

namespace {

// Null when ICU cannot build a matcher; both limit calls share one status, so a single check
// covers both.
std::unique_ptr<icu::RegexMatcher> makeMatcher(const Regex::Impl& impl, const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(impl.pattern->matcher(text, status));
    if (U_FAILURE(status))
        return nullptr;
    if (impl.limited) {
        matcher->setTimeLimit(Regex::timeLimit, status);
        matcher->setStackLimit(Regex::stackLimit, status);
        if (U_FAILURE(status))
            return nullptr;
    }
    return matcher;
}

// The next match; false at the end, and when the search stops at a limit
// (then stopped is set, and the limit noted in impl).
bool findNext(const Regex::Impl& impl, icu::RegexMatcher& matcher, bool* stopped = nullptr) {
    UErrorCode status = U_ZERO_ERROR;
    const bool found = matcher.find(status);
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW) {
        impl.limitHit.store(true);
        if (stopped)
            *stopped = true;
    }
    // A stop at a limit counts as no match even when find returned true.
    return found && U_SUCCESS(status);
}

// Group 0 is the whole match; a group that took no part, with start -1, gets an empty Range, so
// for (a)|(b) on "b" group 1 is empty and group 2 is {0, 1}.
RegexMatch matchOf(icu::RegexMatcher& matcher) {
    RegexMatch match;
    const int32_t count = matcher.groupCount();
    match.groups.reserve(size_t(count) + 1);
    for (int32_t g = 0; g <= count; ++g) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t start = matcher.start(g, status);
        const int32_t end = matcher.end(g, status);
        if (U_FAILURE(status) || start < 0)
            match.groups.push_back({});
        else
            match.groups.push_back({start, end - start});
    }
    return match;
}

// A read-only alias of the caller's UTF-16 text, valid while the text lives.
icu::UnicodeString alias(std::u16string_view text) {
    // Size is cast to int32_t, ICU's length type.
    return icu::UnicodeString(false, text.data(), int32_t(text.size()));
}

// Points into the QString's own UTF-16 buffer, valid while that string is neither changed nor
// destroyed.
std::u16string_view viewOf(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())};
}

}  // namespace

// Numbers outside the recorded groups give an empty Range instead of failing.
RegexMatch::Range RegexMatch::group(int number) const {
    if (number < 0 || size_t(number) >= groups.size())
        return {};
    return groups[size_t(number)];
}

Regex::Regex(std::shared_ptr<const Impl> impl, std::string pattern)
    : m_impl(std::move(impl)), m_pattern(std::move(pattern)) {}

// Option bits map one to one onto ICU flags; the UTF-8 pattern is converted to UTF-16 before
// compiling.
std::optional<Regex> Regex::compile(std::string_view pattern, std::string* error, unsigned options) {
    uint32_t flags = 0;
    if (options & CaseInsensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (options & AllowCommentsAndWhitespace)
        flags |= UREGEX_COMMENTS;
    if (options & DotMatchesLineSeparators)
        flags |= UREGEX_DOTALL;
    if (options & AnchorsMatchLines)
        flags |= UREGEX_MULTILINE;

    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(pattern.data(), int32_t(pattern.size())));
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(source, flags, parseError, status));
    if (U_FAILURE(status) || !compiled) {
        // The message quotes the pattern, names the ICU error and adds the offset when ICU reports
        // one.
        if (error) {
            *error = "The value \xE2\x80\x9C" + std::string(pattern) + "\xE2\x80\x9D is invalid. (" +
                     u_errorName(status);
            if (parseError.offset >= 0)
                *error += " at offset " + std::to_string(parseError.offset);
            *error += ")";
        }
        return std::nullopt;
    }
    auto impl = std::make_shared<Impl>();
    impl->pattern = std::move(compiled);
    // The limit setting is fixed here and applied by makeMatcher to every later search.
    impl->limited = (options & LimitTimeAndStack) != 0;
    return Regex(std::move(impl), std::string(pattern));
}

int Regex::groupCount() const {
    // A matcher over empty text is enough to ask the pattern for its group count; 0 when it cannot
    // be built.
    auto matcher = makeMatcher(*m_impl, icu::UnicodeString());
    return matcher ? matcher->groupCount() : 0;
}

int Regex::groupNumber(std::string_view name) const {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t number = m_impl->pattern->groupNumberFromName(
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), int32_t(name.size()))), status);
    // -1 when the name is not a group of the pattern.
    return U_FAILURE(status) ? -1 : number;
}

bool Regex::search(std::u16string_view utf16) const {
    auto matcher = makeMatcher(*m_impl, alias(utf16));
    return matcher && findNext(*m_impl, *matcher);
}

// The converted text is a temporary that lives until the call returns, which covers the matcher's
// whole life.
bool Regex::search(std::string_view utf8) const { return search(text::toUtf16(utf8)); }

std::optional<RegexMatch> Regex::firstMatch(std::u16string_view utf16) const {
    auto matcher = makeMatcher(*m_impl, alias(utf16));
    if (!matcher || !findNext(*m_impl, *matcher))
        return std::nullopt;
    return matchOf(*matcher);
}

std::optional<RegexMatch> Regex::firstMatch(const QString& text) const { return firstMatch(viewOf(text)); }

std::vector<RegexMatch> Regex::allMatches(std::u16string_view utf16) const {
    std::vector<RegexMatch> matches;
    auto matcher = makeMatcher(*m_impl, alias(utf16));
    if (!matcher)
        return matches;
    bool stopped = false;
    // Each find starts where the last match ended.
    while (findNext(*m_impl, *matcher, &stopped))  // ICU advances past empty matches itself
        matches.push_back(matchOf(*matcher));
    if (stopped)
        matches.clear();  // stopped at a limit: no match counts
    return matches;
}

std::vector<RegexMatch> Regex::allMatches(const QString& text) const { return allMatches(viewOf(text)); }

// Answers true for the first call after any limit hit, false for every other; exchange makes that
// single true hold across threads.
bool Regex::takeLimitReport() const {
    return m_impl->limitHit.load() && !m_impl->limitReported.exchange(true);
}

namespace {

// A matcher over text whose work counter runs from here on for every find.
std::unique_ptr<icu::RegexMatcher> limitedMatcher(const Regex::Impl& impl, const icu::UnicodeString& text,
                                                  std::int32_t timeLimit) {
    // A positive timeLimit replaces the time limit that makeMatcher set for limited patterns; the
    // stack limit stays as it was.
    auto matcher = makeMatcher(impl, text);
    if (matcher && timeLimit > 0) {
        UErrorCode status = U_ZERO_ERROR;
        matcher->setTimeLimit(timeLimit, status);
    }
    return matcher;
}

}  // namespace

std::optional<RegexMatch> Regex::firstMatch(std::u16string_view utf16, std::int32_t timeLimit,
                                            bool& timedOut) const {
    auto matcher = limitedMatcher(*m_impl, alias(utf16), timeLimit);
    if (!matcher)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // timedOut is only ever set to true here, so the caller must start it false.
    if (!matcher->find(status)) {
        if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW)
            timedOut = true;
        return std::nullopt;
    }
    return matchOf(*matcher);
}

std::vector<RegexMatch> Regex::allMatches(std::u16string_view utf16, std::int32_t timeLimit,
                                          bool& timedOut) const {
    std::vector<RegexMatch> matches;
    auto matcher = limitedMatcher(*m_impl, alias(utf16), timeLimit);
    if (!matcher)
        return matches;
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find(status))
        matches.push_back(matchOf(*matcher));
    // A stop at a limit discards the matches found before it, as the unlimited allMatches does,
    // but leaves limitHit untouched.
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW) {
        timedOut = true;
        matches.clear();
    }
    return matches;
}

// Range offsets are UTF-16 units; a group that did not match, or one reaching past the text, gives
// an empty string.
std::string substringUtf16(std::u16string_view utf16, const RegexMatch::Range& range) {
    if (!range.found() || size_t(range.end()) > utf16.size())
        return {};
    return text::toUtf8(utf16.substr(size_t(range.start), size_t(range.length)));
}

}  // namespace lorvane
