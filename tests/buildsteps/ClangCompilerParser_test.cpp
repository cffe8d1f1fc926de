/*
 * Tests reading clang build output from log sections: the time-trace file path and the linker
 * statistics, plus the number readers they rely on. The number readers are checked under a German
 * locale to show they ignore it. Each case builds a section from a command line and its text, and
 * parsing happens only when the command holds the matching flag.
 */
#include "buildsteps/ClangCompilerParser.h"
#include "buildsteps/NumberReading.h"
#include "buildsteps/SwiftCompilerParser.h"

#include <cmath>

#include <gtest/gtest.h>

#include <clocale>
#include <limits>

using namespace lorvane::buildsteps;
using lorvane::activitylog::IDEActivityLogSection;

namespace {

// Sets only the command description, which decides whether parsing happens, and the text that is
// parsed.
std::shared_ptr<IDEActivityLogSection> section(std::string_view command, std::string_view text) {
    return std::make_shared<IDEActivityLogSection>(
        IDEActivityLogSection::Fields{.text = text, .commandDetailDesc = command});
}

// Linker statistics with lines ended by CR only. The archive byte count uses a space instead of a
// comma, the output size exceeds 64 bits, and the last line has no CR.
const std::string kStatistics = "ld total time:  123.4 milliseconds ( 100.0%)\r"
                                "option parsing time:   1.5 milliseconds (  1.2%)\r"
                                "pageins=10, pageouts=2, faults=300\r"
                                "processed  12 object files,  totaling    1,234,567 bytes\r"
                                "processed   3 archive files,  totaling  12 34 bytes\r"
                                "processed  40 dylib files\r"
                                "wrote output file   totaling  99,999,999,999,999,999,999 bytes\r"
                                "end";

}  // namespace

// The path runs from the prefix to the next CR and is kept as is, trailing spaces included, and it
// may be empty; the first complete match wins. The prefix is case-sensitive, and the command must
// contain -ftime-trace, which the granularity flag also contains. LF, form feed or U+2028 inside
// the name spoils that match, though a later match can still count; a tab or é is kept.
TEST(ClangCompilerParserTest, TimeTraceFile) {
    const struct {
        const char* command;
        const char* text;
        std::optional<std::string> path;
    } cases[] = {
        {"clang -c a.c", "Time trace json-file dumped to /t/a.json\rx", std::nullopt},
        {"clang -ftime-trace-granularity=1", "Time trace json-file dumped to /t/a.json\rx", "/t/a.json"},
        {"clang -ftime-trace", "Time trace json-file dumped to /t/a.json", std::nullopt},  // no CR after it
        {"clang -ftime-trace", "Time trace json-file dumped to /t/my a.json  \rTime trace json-file dumped to /t/b\r",
         "/t/my a.json  "},
        {"clang -ftime-trace", "Time trace json-file dumped to \rx", ""},
        {"clang -ftime-trace", "time trace json-file dumped to /t/a.json\rx", std::nullopt},
        // A line end other than a carriage return ends the name: the next line counts.
        {"clang -ftime-trace", "Time trace json-file dumped to /t/a\n.json\rTime trace json-file dumped to /t/c\r",
         "/t/c"},
        {"clang -ftime-trace", "Time trace json-file dumped to /t/a\f\r", std::nullopt},
        {"clang -ftime-trace", "Time trace json-file dumped to /t/a\tb\r", "/t/a\tb"},
        {"clang -ftime-trace", "Time trace json-file dumped to /t/\u00e9\u2028x\r", std::nullopt},
        {"clang -ftime-trace", "Time trace json-file dumped to /t/\u00e9.json\r", "/t/\u00e9.json"},
    };
    ClangCompilerParser parser;
    for (const auto& c : cases)
        EXPECT_EQ(parser.parseTimeTraceFile(*section(c.command, c.text)), c.path) << c.text;
}

TEST(ClangCompilerParserTest, LinkerStatisticsEdges) {
    ClangCompilerParser parser;
    // Without -print_statistics in the command nothing is read, even from full text. With the flag
    // but no matching text, a record comes back with every member zero.
    EXPECT_FALSE(parser.parseLinkerStatistics(*section("ld -o a", kStatistics)));
    const auto none = parser.parseLinkerStatistics(*section("ld -print_statistics", "nothing"));
    ASSERT_TRUE(none);
    lorvane::activitylog::Json json;
    none->encode(json);
    for (const auto& [key, value] : json.items())
        EXPECT_EQ(value, 0) << key;

    const auto read = parser.parseLinkerStatistics(*section("ld -print_statistics", kStatistics));
    EXPECT_EQ(read->totalMS, 123.4);
    EXPECT_EQ(read->optionParsingPercent, 1.2);
    EXPECT_EQ(read->faults, 300);
    EXPECT_EQ(read->objectFiles, 12);
    EXPECT_EQ(read->objectFilesBytes, 1234567);
    EXPECT_EQ(read->archiveFilesBytes, 0);      // "12 34" does not read whole
    EXPECT_EQ(read->wroteOutputFileBytes, 0);   // outside the 64-bit range
    EXPECT_EQ(read->dylibFiles, 40);

    // A missing archive line zeroes the whole file block; a last line without CR is not matched.
    std::string withoutArchive = kStatistics;
    // Erases the archive line and its CR, from its start up to the start of the dylib line.
    withoutArchive.erase(withoutArchive.find("processed   3"), withoutArchive.find("processed  40") - withoutArchive.find("processed   3"));
    // Object, archive and dylib counts are read as one block, so losing the archive line zeroes
    // the object and dylib counts too. pageins and totalMS, on their own lines, are still read.
    const auto partial = parser.parseLinkerStatistics(*section("ld -print_statistics", withoutArchive));
    EXPECT_EQ(partial->objectFiles, 0);
    EXPECT_EQ(partial->dylibFiles, 0);
    EXPECT_EQ(partial->pageins, 10);
    EXPECT_EQ(partial->totalMS, 123.4);
    const auto lastLine = parser.parseLinkerStatistics(
        *section("ld -print_statistics", "write output:  30.0 milliseconds ( 24.3%)"));
    EXPECT_EQ(lastLine->writeOutputMS, 0);
}

// Switches to a locale whose decimal mark is a comma, so a locale-dependent parse of "0.20" would
// fail. The previous name is copied first because setlocale may overwrite the string it returned,
// and it is restored at the end.
TEST(NumberReadingTest, SameInEveryLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    EXPECT_TRUE(german) << "tools/setup makes the de_DE.UTF-8 locale";

    // readDouble takes the whole text or nothing. Hex and exponents are accepted; blanks on either
    // side, empty text and a comma decimal are not.
    const struct {
        const char* text;
        std::optional<double> value;
    } doubles[] = {
        {"0.20", 0.2}, {"1e3", 1000}, {"0x10", 16}, {"-2.5", -2.5}, {"0,20", std::nullopt}, {" 1", std::nullopt},
        {"", std::nullopt}, {"1 ", std::nullopt},
    };
    for (const auto& d : doubles)
        EXPECT_EQ(numbers::readDouble(d.text), d.value) << d.text;
    const auto nan = numbers::readDouble("nan");
    EXPECT_TRUE(nan && std::isnan(*nan));
    // readFiniteDouble gives 0 for infinity, NaN and text with a trailing NUL.
    EXPECT_EQ(numbers::readFiniteDouble("inf"), 0);
    EXPECT_EQ(numbers::readFiniteDouble("nan"), 0);
    EXPECT_EQ(numbers::readFiniteDouble(std::string("1\0", 2)), 0);

    // readInteger allows one optional sign and digits only, up to the int64 maximum; one more
    // gives nullopt.
    const struct {
        const char* text;
        std::optional<std::int64_t> value;
    } integers[] = {
        {"42", 42}, {"+7", 7}, {"-7", -7}, {"+-7", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt},
        {"1.0", std::nullopt}, {" 1", std::nullopt}, {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", std::nullopt},
    };
    for (const auto& i : integers)
        EXPECT_EQ(numbers::readInteger(i.text), i.value) << i.text;

    // readGroupedInteger skips commas and reads "2.75" as 2. A space gap, text without digits or a
    // value past the int64 maximum gives nullopt.
    const struct {
        const char* text;
        std::optional<std::int64_t> value;
    } grouped[] = {
        {"1,234,567", 1234567}, {"12 34", std::nullopt}, {"2.75", 2}, {"", std::nullopt}, {"abc", std::nullopt},
        {"9,223,372,036,854,775,807", std::numeric_limits<std::int64_t>::max()},
        {"99,999,999,999,999,999,999", std::nullopt},
    };
    for (const auto& g : grouped)
        EXPECT_EQ(numbers::readGroupedInteger(g.text), g.value) << g.text;

    // The Swift function-time parser still reads "0.20ms" as 0.2 under this locale.
    const auto times = SwiftCompilerFunctionTimeOptionParser().parseOutput("0.20ms\t/p/A.swift:1:1\tf()", 1);
    ASSERT_EQ(times.size(), 1u);
    EXPECT_EQ(times[0].durationMS, 0.2);

    std::setlocale(LC_ALL, saved.c_str());
}
