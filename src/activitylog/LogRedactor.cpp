#include "activitylog/LogRedactor.h"

#include "activitylog/TextArena.h"
#include "platform/Text.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lorvane::activitylog {

namespace {

constexpr std::string_view kRedactedUserDir = "/Users/<redacted>/";

// The end of the line that holds pos: the first line terminator at or after
// it ("." of the platform's regular expressions stops there), or the end.
std::size_t lineEnd(std::string_view text, std::size_t pos) {
    for (std::size_t i = pos; i < text.size(); ++i)
        if (newlineLengthAt(text, i) != 0)
            return i;
    return text.size();
}

// The second groups of every match of "/DerivedData/(.*)-(.*)/Build/" in the
// value, in order, found without backtracking. A match lies on one line; the
// greedy first group ends at the last hyphen that still has a "/Build/" after
// it, and the greedy second group runs to the last "/Build/" of the line. If a
// start fails, every later start on its line fails too.
std::vector<std::string_view> derivedDataSuffixes(std::string_view value) {
    constexpr std::string_view start = "/DerivedData/";
    constexpr std::string_view build = "/Build/";
    std::vector<std::string_view> suffixes;
    std::size_t from = 0;
    while ((from = value.find(start, from)) != std::string_view::npos) {
        const std::size_t first = from + start.size();
        const std::size_t end = lineEnd(value, first);
        const std::string_view line = value.substr(0, end);
        const std::size_t lastBuild = end >= first + 1 + build.size() ? line.rfind(build) : std::string_view::npos;
        std::size_t hyphen = std::string_view::npos;
        if (lastBuild != std::string_view::npos && lastBuild > first)
            hyphen = line.substr(0, lastBuild).rfind('-');
        if (hyphen == std::string_view::npos || hyphen < first) {
            from = end;  // nothing on the rest of this line can match
            continue;
        }
        suffixes.push_back(value.substr(hyphen + 1, lastBuild - hyphen - 1));
        from = lastBuild + build.size();
    }
    return suffixes;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Where "0x" or "0X" followed by at least one hexadecimal digit starts at pos,
// the length of that digit run; else 0.
std::size_t hexRunAt(std::string_view text, std::size_t pos) {
    if (pos + 2 >= text.size() || text[pos] != '0' || (text[pos + 1] != 'x' && text[pos + 1] != 'X'))
        return 0;
    std::size_t end = pos + 2;
    while (end < text.size() && isHexDigit(text[end]))
        ++end;
    return end - pos - 2;
}

// For each match of "0[xX][0-9a-fA-F]+" in order, every occurrence of its text
// in the result so far becomes "<hexadecimal_number>". The replacement holds no
// "0" and starts with "<", so no occurrence can ever straddle it: the
// occurrences replaced for a match are exactly its occurrences in the original
// text that overlap nothing replaced before. Each occurrence starts where "0x"
// starts and is a prefix of the digit run there, so sorting those runs finds
// every match's candidates at once, in O(n log n) overall.
std::string replacingHexadecimalNumbers(const std::string& value) {
    if (value.find("0x") == std::string::npos && value.find("0X") == std::string::npos)
        return value;
    const std::string_view text(value);

    std::vector<std::string_view> matches;
    struct Start { std::size_t pos; std::string_view key; };  // key: "x" or "X" and the digit run
    std::vector<Start> starts;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t run = hexRunAt(text, pos);
        if (run == 0) {
            ++pos;
            continue;
        }
        matches.push_back(text.substr(pos, run + 2));
        pos += run + 2;
    }
    for (std::size_t pos = 0; pos + 2 < text.size(); ++pos)
        if (const std::size_t run = hexRunAt(text, pos))
            starts.push_back({pos, text.substr(pos + 1, run + 1)});
    std::sort(starts.begin(), starts.end(), [](const Start& a, const Start& b) { return a.key < b.key; });

    std::map<std::size_t, std::size_t> replaced;  // start -> end, disjoint
    const auto overlapsReplaced = [&](std::size_t begin, std::size_t end) {
        auto next = replaced.lower_bound(begin);
        if (next != replaced.end() && next->first < end)
            return true;
        return next != replaced.begin() && std::prev(next)->second > begin;
    };
    std::unordered_set<std::string_view> done;
    std::vector<std::size_t> candidates;
    for (std::string_view match : matches) {
        if (!done.insert(match).second)
            continue;  // its occurrences are gone already
        const std::string_view key = match.substr(1);
        auto first = std::lower_bound(starts.begin(), starts.end(), key,
                                      [](const Start& s, std::string_view k) { return s.key < k; });
        candidates.clear();
        for (auto it = first; it != starts.end() && it->key.substr(0, key.size()) == key; ++it)
            candidates.push_back(it->pos);
        std::sort(candidates.begin(), candidates.end());
        for (std::size_t pos : candidates)
            if (!overlapsReplaced(pos, pos + match.size()))
                replaced.emplace(pos, pos + match.size());
    }

    std::string result;
    std::size_t from = 0;
    for (const auto& [begin, end] : replaced) {
        result.append(text.substr(from, begin - from));
        result.append("<hexadecimal_number>");
        from = end;
    }
    result.append(text.substr(from));
    return result;
}

}  // namespace

const std::optional<Regex>& LexRedactor::userDirRegex() {
    if (!m_userDirRegexMade) {
        m_userDirRegexMade = true;
        m_userDirRegex = Regex::compile("/Users/([^/]+)/?");
    }
    return m_userDirRegex;
}

std::string LexRedactor::redactUserDir(std::string_view text) {
    const std::optional<Regex>& regex = userDirRegex();
    if (!regex)
        return std::string(text);
    if (!m_userDirToRedact) {
        // The pattern cannot match without its literal start; most values lack it.
        if (text.find("/Users/") == std::string_view::npos)
            return std::string(text);
        const std::u16string utf16 = text::toUtf16(text);
        const std::optional<RegexMatch> match = regex->firstMatch(utf16);
        if (!match)
            return std::string(text);
        m_userDirToRedact = substringUtf16(utf16, match->whole());
    }
    return replacingOccurrences(text, *m_userDirToRedact, kRedactedUserDir);
}

std::string removeBuildSpecificInformation(std::string_view value) {
    std::string result(value);

    // Derived-data suffix: each match's second group, preceded by a hyphen, is
    // removed from the result in turn. A removal can join text into a new
    // occurrence, so passes repeat as written; only a pass that is known to
    // change nothing (the same text on an unchanged result) is skipped.
    std::unordered_map<std::string, std::size_t> unchangedAt;
    std::size_t version = 0;
    for (std::string_view suffix : derivedDataSuffixes(value)) {
        std::string hyphenated(1, '-');
        hyphenated.append(suffix);
        if (const auto known = unchangedAt.find(hyphenated); known != unchangedAt.end() && known->second == version)
            continue;
        std::string next = replacingOccurrences(result, hyphenated, "");
        if (next.size() == result.size()) {
            unchangedAt[std::move(hyphenated)] = version;
        } else {
            result = std::move(next);
            ++version;
        }
    }

    return replacingHexadecimalNumbers(result);
}

}  // namespace lorvane::activitylog
