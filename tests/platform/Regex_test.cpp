/*
 * Exercises Regex end to end: compile refuses bad patterns and names them in its error, search
 * finds a match anywhere in the string, firstMatch and allMatches give UTF-16 offsets and group
 * spans by number or name, and expressions compiled with LimitTimeAndStack give up on runaway
 * backtracking and report that once.
 */
#include "platform/Regex.h"

#include "platform/Text.h"

#include <gtest/gtest.h>

using lorvane::Regex;

TEST(Regex, CompileErrorsAreReported) {
    for (const char* bad : {"(", "[a-", "a{2,1}", "(?<x>a)(?<x>b)", "*"}) {
        std::string error;
        EXPECT_FALSE(Regex::compile(bad, &error)) << bad;
        // Each refusal's message must quote the pattern itself, so the failing expression can be
        // found from the error alone.
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
    EXPECT_TRUE(Regex::compile(R"(.+\.d\.ts$)"));
    EXPECT_TRUE(Regex::compile(R"(node_modules\/)"));
}

TEST(Regex, SearchIsUnanchored) {
    auto dts = *Regex::compile(R"(.+\.d\.ts$)");
    auto modules = *Regex::compile(R"(node_modules\/)");
    struct Case { const char* path; bool dts; bool modules; };
    const Case cases[] = {
        {"/p/src/types/index.d.ts", true, false},
        {"/p/src/index.ts", false, false},
        {"/p/node_modules/x/index.js", false, true},
        {"/p/src/node_modules.ts", false, false},
    };
    for (const auto& c : cases) {
        // The last path has node_modules without the slash, so even an unanchored search misses
        // it; index.ts misses because the dot before d is literal.
        EXPECT_EQ(dts.search(std::string_view(c.path)), c.dts) << c.path;
        EXPECT_EQ(modules.search(std::string_view(c.path)), c.modules) << c.path;
    }
}

TEST(Regex, MatchesReportUtf16OffsetsAndNamedGroups) {
    auto re = *Regex::compile(R"(PORT=(?<port>\d+) PID=(?<pid>\d+))");
    EXPECT_EQ(re.groupCount(), 2);
    EXPECT_EQ(re.groupNumber("port"), 1);
    EXPECT_EQ(re.groupNumber("pid"), 2);
    EXPECT_EQ(re.groupNumber("nope"), -1);

    // "é" and an astral character before the match shift UTF-16 offsets by 1 and 2.
    const std::u16string text = lorvane::text::toUtf16("\xC3\xA9\xF0\x9F\x98\x80 PORT=7658 PID=42");
    auto m = re.firstMatch(text);
    ASSERT_TRUE(m);
    // PORT begins after 1 + 2 UTF-16 units and the space, at 4; counted in UTF-8 bytes it would be
    // 7.
    EXPECT_EQ(m->whole().start, 4);
    EXPECT_EQ(lorvane::substringUtf16(text, m->group(re.groupNumber("port"))), "7658");
    EXPECT_EQ(lorvane::substringUtf16(text, m->group(2)), "42");
    EXPECT_FALSE(m->group(3).found());
}

TEST(Regex, AllMatchesAndOptionalGroups) {
    auto re = *Regex::compile(R"(let (?<value>\w+)(:)?)");
    const QString text = QStringLiteral("let a: let b let c:");
    auto all = re.allMatches(text);
    ASSERT_EQ(all.size(), 3u);
    // In "let a: let b let c:" the second match's b sits at offset 11, and with no colon after it
    // the optional group 2 is absent.
    EXPECT_EQ(all[1].group(1).start, 11);
    EXPECT_FALSE(all[1].group(2).found());
    EXPECT_TRUE(all[2].group(2).found());

    auto empty = *Regex::compile("x*");
    // Empty matches at 0, 1 and 2 make three; each moves on one unit, so the loop over "ab" ends.
    EXPECT_EQ(empty.allMatches(QStringLiteral("ab")).size(), 3u);  // empty matches advance

    auto ci = *Regex::compile("abc", nullptr, Regex::CaseInsensitive);
    EXPECT_TRUE(ci.search(std::string_view("xxABCxx")));
}

// An expression from a file may backtrack for ever: with the limits it stops
// and counts as not matching, in every kind of search, and the limit is
// reported once. Expressions that finish match as ever.
TEST(Regex, LimitedExpressionsStopAndCountAsNotMatching) {
    const auto limited = *Regex::compile("(a|aa)+b", nullptr, Regex::LimitTimeAndStack);
    const std::string runaway = "/p/" + std::string(60, 'a') + ".ts";
    EXPECT_FALSE(limited.takeLimitReport());
    EXPECT_FALSE(limited.search(runaway));
    EXPECT_FALSE(limited.firstMatch(QString::fromStdString(runaway)));
    EXPECT_TRUE(limited.allMatches(QString::fromStdString(runaway)).empty());
    const Regex copy = limited;
    // The report is shared between copies and taken once: whichever takes it clears it for both.
    EXPECT_TRUE(copy.takeLimitReport());
    EXPECT_FALSE(limited.takeLimitReport());

    EXPECT_TRUE(limited.search("/p/aaab.ts"));
    EXPECT_EQ(limited.allMatches(QStringLiteral("ab aab")).size(), 2u);
    const auto deep = *Regex::compile("(a|b)*c", nullptr, Regex::LimitTimeAndStack);
    // 4 << 20 is about four million a's, deep enough for (a|b)* to pass the stack limit.
    EXPECT_FALSE(deep.search(std::string(4 << 20, 'a')));  // past the stack limit
    EXPECT_TRUE(deep.takeLimitReport());
    EXPECT_FALSE(Regex::compile("(a|aa)+b")->takeLimitReport());
}
