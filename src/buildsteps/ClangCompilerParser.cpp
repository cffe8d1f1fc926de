/*
 * Extracts clang's -ftime-trace output path and ld's -print_statistics figures from an
 * activity-log section. Regular expressions are compiled the first time patterns() is called and
 * kept in Patterns. Every search runs through the PatternLimit passed to the constructor, or
 * through the parser's own limit when none is given. The time-trace path comes from a byte scan
 * when the text is ASCII; otherwise a pattern runs over a UTF-16 copy. Linker statistics convert
 * the text to UTF-16 once, run each pattern over that copy and default any value that doesn't
 * match or read to 0.
 */
#include "buildsteps/ClangCompilerParser.h"

#include "buildsteps/NumberReading.h"
#include "platform/Text.h"

#include <array>

namespace lorvane::buildsteps {

using activitylog::IDEActivityLogSection;

namespace {

// A time line of ld: "<label>  <ms> milliseconds ( <percent>%)" and a carriage return.
std::string timePattern(std::string_view label) {
    // The label is inserted into the pattern unescaped; group 1 captures the milliseconds and
    // group 2 the percent.
    return std::string(label) + R"(\s*(.*?) milliseconds \(\s*(.*?)%\)\r)";
}

// The same words that begin the timeTrace pattern, so both search paths look for one line.
constexpr std::string_view kTimeTraceLine = "Time trace json-file dumped to ";

// The time-trace pattern over an ASCII text, as bytes: the text after the
// first occurrence of the line's words that reaches a carriage return before
// any other line end ("." takes none of \n, \v, \f, \r). Every occurrence
// before a line end meets the same end, so the search goes on after it: one
// pass over the text.
std::optional<std::string_view> asciiTimeTraceFile(std::string_view text) {
    for (std::size_t at = text.find(kTimeTraceLine); at != std::string_view::npos;) {
        const std::size_t start = at + kTimeTraceLine.size();
        // Only a carriage return ends a match; \n, \v or \f reached first means this occurrence
        // fails.
        const std::size_t end = text.find_first_of("\n\v\f\r", start);
        if (end == std::string_view::npos)
            return std::nullopt;
        if (text[end] == '\r')
            return text.substr(start, end - start);
        // The search resumes after that line end, since any occurrence before it would reach the
        // same end and fail too.
        at = text.find(kTimeTraceLine, end);
    }
    return std::nullopt;
}

}  // namespace

struct ClangCompilerParser::Patterns {
    // Each pattern is held in an optional, and every caller checks for an empty one before
    // searching and skips it.
    std::optional<Regex> timeTrace = compilePattern(R"(Time trace json-file dumped to (.*?)\r)");
    // ld total time, option parsing, resolve symbols, build atom list, passes, write output.
    std::array<std::optional<Regex>, 6> times = {
        compilePattern(timePattern("ld total time:")),     compilePattern(timePattern("option parsing time:")),
        compilePattern(timePattern("resolve symbols:")),   compilePattern(timePattern("build atom list:")),
        compilePattern(timePattern("passess:")),           compilePattern(timePattern("write output:")),
    };
    std::optional<Regex> pages = compilePattern("pageins=(\\d+), pageouts=(\\d+), faults=(\\d+)\r");
    // The block spans four carriage-return-ended lines; its six groups alternate between a file
    // count and a byte total.
    std::optional<Regex> files = compilePattern(
        R"(processed\s*(\d+) object files,\s*totaling\s*(.*?) bytes\rprocessed\s*(\d+) archive files,\s*totaling\s*(.*?) bytes\rprocessed\s*(\d+) dylib files\rwrote output file\s* totaling\s*(.*) bytes\r)");
};

// A null limit falls back to m_ownLimit, which is declared before m_limit. m_limit may therefore
// point into this object, and copying is deleted.
ClangCompilerParser::ClangCompilerParser(PatternLimit* limit) : m_limit(limit ? limit : &m_ownLimit) {}
ClangCompilerParser::~ClangCompilerParser() = default;

const ClangCompilerParser::Patterns& ClangCompilerParser::patterns() {
    // Built on the first call and reused by every later search of this parser.
    if (!m_patterns)
        m_patterns = std::make_unique<Patterns>();
    return *m_patterns;
}

std::optional<std::string> ClangCompilerParser::parseTimeTraceFile(const IDEActivityLogSection& section) {
    const auto& pattern = patterns().timeTrace;
    // The flag is checked on the command line first, so sections without it never have their text
    // scanned.
    if (!pattern || section.commandDetailDesc().find("-ftime-trace") == std::string_view::npos)
        return std::nullopt;
    // The search needs the line; a text without it cannot match.
    if (section.text().find(kTimeTraceLine) == std::string_view::npos)
        return std::nullopt;
    // The ASCII path skips both the UTF-16 copy and the regular expression engine.
    if (text::isAscii(section.text())) {
        const auto file = asciiTimeTraceFile(section.text());
        return file ? std::optional<std::string>(*file) : std::nullopt;
    }
    const std::u16string text = text::toUtf16(section.text());
    const auto match = m_limit->firstMatch(*pattern, text);
    if (!match)
        return std::nullopt;
    // Group 1 is mapped from the UTF-16 copy back to a UTF-8 string.
    return substringUtf16(text, match->group(1));
}

std::tuple<std::int64_t, std::int64_t, std::int64_t> ClangCompilerParser::parsePageStatistics(std::u16string_view text) {
    const auto& pattern = patterns().pages;
    if (!pattern)
        return {0, 0, 0};
    const auto match = m_limit->firstMatch(*pattern, text);
    if (!match)
        return {0, 0, 0};
    // A group that fails to read as an integer counts as 0.
    const auto count = [&](int group) {
        return numbers::readInteger(substringUtf16(text, match->group(group))).value_or(0);
    };
    return {count(1), count(2), count(3)};
}

std::shared_ptr<const LinkerStatistics> ClangCompilerParser::parseLinkerStatistics(const IDEActivityLogSection& section) {
    if (section.commandDetailDesc().find("-print_statistics") == std::string_view::npos)
        return nullptr;
    const Patterns& all = patterns();
    const std::u16string text = text::toUtf16(section.text());

    // Each pair holds milliseconds and percent; a pair stays 0,0 when its pattern is empty or
    // finds nothing.
    std::array<std::pair<double, double>, 6> times{};
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (!all.times[i])
            continue;
        // Index i follows the order of Patterns::times: 0 is the total, then option parsing,
        // symbols, atom list, passes and write output.
        if (const auto match = m_limit->firstMatch(*all.times[i], text))
            times[i] = {numbers::readFiniteDouble(substringUtf16(text, match->group(1))),
                        numbers::readFiniteDouble(substringUtf16(text, match->group(2)))};
    }

    // Page counts are read from the same UTF-16 copy, so the section text is converted only once.
    const auto [pageins, pageouts, faults] = parsePageStatistics(text);

    std::array<std::int64_t, 6> files{};
    if (all.files)
        if (const auto match = m_limit->firstMatch(*all.files, text)) {
            for (int group = 1; group <= 6; ++group) {
                const std::string value = substringUtf16(text, match->group(group));
                // Odd groups (1, 3, 5) are counts read as plain integers; even groups (2, 4, 6)
                // are byte totals read with readGroupedInteger.
                files[std::size_t(group - 1)] = group % 2 == 1 ? numbers::readInteger(value).value_or(0)
                                                               : numbers::readGroupedInteger(value).value_or(0);
            }
        }

    // Once the flag is present a result is always returned, with every field 0 if nothing matched.
    auto statistics = std::make_shared<LinkerStatistics>();
    // The total keeps only its milliseconds; its percent, times[0].second, is dropped.
    statistics->totalMS = times[0].first;
    statistics->optionParsingMS = times[1].first;
    statistics->optionParsingPercent = times[1].second;
    statistics->resolveSymbolsMS = times[2].first;
    statistics->resolveSymbolsPercent = times[2].second;
    statistics->buildAtomListMS = times[3].first;
    statistics->buildAtomListPercent = times[3].second;
    statistics->runPassesMS = times[4].first;
    statistics->runPassesPercent = times[4].second;
    statistics->writeOutputMS = times[5].first;
    statistics->writeOutputPercent = times[5].second;
    statistics->pageins = pageins;
    statistics->pageouts = pageouts;
    statistics->faults = faults;
    statistics->objectFiles = files[0];
    statistics->objectFilesBytes = files[1];
    statistics->archiveFiles = files[2];
    statistics->archiveFilesBytes = files[3];
    statistics->dylibFiles = files[4];
    statistics->wroteOutputFileBytes = files[5];
    return statistics;
}

}  // namespace lorvane::buildsteps
