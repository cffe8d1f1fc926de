#include "activitylog/ActivityParser.h"
#include "activitylog/Lexer.h"
#include "activitylog/LogErrors.h"
#include "platform/StandardOutput.h"
#include "support/MemoryLimit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

using namespace lorvane;
using namespace lorvane::activitylog;

namespace {

struct Outcome {
    TokenList tokens;  // keeps the texts alive
    std::optional<BrennickError> error;
    std::string printed;
};

Outcome lex(const std::string& text, bool redacted = false, bool withoutBuildSpecificInformation = false) {
    std::ostringstream out;
    ScopedStandardOutput scoped(out);
    Outcome outcome;
    Lexer lexer("/logs/build.xcactivitylog");
    try {
        outcome.tokens = lexer.tokenize(text, redacted, withoutBuildSpecificInformation);
    } catch (const BrennickError& error) {
        outcome.error = error;
    }
    outcome.printed = out.str();
    return outcome;
}

Token i(std::uint64_t value) { return Token::makeInt(value); }
Token s(std::string_view value) { return Token::makeString(value); }
Token null() { return Token::makeNull(); }

std::string describe(const std::vector<Token>& tokens) {
    std::string text = "[";
    for (std::size_t n = 0; n < tokens.size(); ++n)
        text += (n ? ", " : "") + tokens[n].debugDescription();
    return text + "]";
}

struct TokenCase {
    std::string text;
    std::vector<Token> expected;
    std::string printed = "";
};

}  // namespace

TEST(Lexer, CutsTokens) {
    const TokenCase cases[] = {
        {"SLF", {}},
        {" \n\tSLF \r\n\v\f ", {}},
        {"slf10#", {i(10)}},
        {"SLF12##", {i(12), i(12)}},
        {"SLF--", {null(), null()}},
        {"SLF2(--", {Token::makeList(2), null(), null()}},
        {"SLF1 2#", {i(12)}},
        {"SLF \n1\t2 \n #", {i(12)}},
        {"SLF5\"#abcd", {s("#abcd")}},
        {"SLF0\"-", {s(""), null()}},
        {"SLF1\"\"", {s("\"")}},
        {"SLF3#\"abc", {i(3), s("abc")}},
        {"SLF5\"a\nb c", {s("a\nb c")}},
        {"SLF000000000000f03f^", {Token::makeDouble(1.0)}},
        {"SLFf03f^", {Token::makeDouble(1.0)}},
        {"SLF00000000000000000000f03f^", {Token::makeDouble(1.0)}},
        {"SLF21%IDEActivityLogSection1@",
         {Token::makeClassName("IDEActivityLogSection"), Token::makeClassNameRef("IDEActivityLogSection")}},
        {"SLF1%A1%B2@1@", {Token::makeClassName("A"), Token::makeClassName("B"), Token::makeClassNameRef("B"),
                           Token::makeClassNameRef("A")}},
        {"SLF18446744073709551615#", {i(std::numeric_limits<std::uint64_t>::max())}},
        {"SLF9223372036854775807(", {Token::makeList(std::numeric_limits<std::int64_t>::max())}},
        {"SLFab#-", {null()}, "error parsing int\n"},
        // Bytes above 127 count as bytes; invalid UTF-8 is replaced.
        {"SLF6\"h\xc3\xa9llo", {s("h\xc3\xa9llo")}},
        {"SLF3\"a\xff" "b", {s("a\xef\xbf\xbd" "b")}},
        // Unicode whitespace between tokens is skipped like ASCII whitespace.
        {"SLF1#\xc2\xa0" "2#\xe3\x80\x80", {i(1), i(2)}},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.text);
        const Outcome outcome = lex(c.text);
        ASSERT_FALSE(outcome.error) << outcome.error->description();
        EXPECT_EQ(describe(outcome.tokens.tokens()), describe(c.expected));
        EXPECT_EQ(outcome.tokens.tokens(), c.expected);
        EXPECT_EQ(outcome.printed, c.printed);
    }
}

TEST(Lexer, StopsWithTheTokensSoFarAndASample) {
    struct Case {
        std::string text;
        std::string sample;
        std::string printed;
    };
    const Case cases[] = {
        {"SLF12# #", "", "error parsing int\n[[type: int, value: 12]]\n"},
        {"SLF1F^", "F^", "[]\n"},
        {"SLF1 F^", " F^", "[]\n"},
        {"SLFab#", "", "error parsing int\n[]\n"},
        {"SLF1#x", "x", "[[type: int, value: 1]]\n"},
        {"SLF1#2", "", "[[type: int, value: 1]]\n"},
        // A failed string or class name prints its line twice.
        {"SLFab\"", "", "error parsing string\nerror parsing string\n[]\n"},
        {"SLFab%", "", "error parsing string\nerror parsing string\n[]\n"},
        // Outside the format: lengths past the end and references outside the table.
        {"SLF10\"abc", "abc", "error parsing string\nerror parsing string\n[]\n"},
        {"SLF0@", "", "error parsing classNameRef\n[]\n"},
        {"SLF3%abc2@", "", "error parsing classNameRef\n[[type: className, name: \"abc\"]]\n"},
        {"SLF18446744073709551616#", "", "error parsing int\n[]\n"},
        {"SLF10000000000000000^", "", "error parsing double\n[]\n"},
        {"SLF9223372036854775808(", "", "error parsing list\n[]\n"},
        {"SLF#", "", "error parsing int\n[]\n"},
        {"SLF^", "", "error parsing double\n[]\n"},
        {"SLF(", "", "error parsing list\n[]\n"},
        {"SLF@", "", "error parsing classNameRef\n[]\n"},
        // Exactly 21 characters when more remain, all of them otherwise.
        {"SLF1#" + std::string(30, 'X'), std::string(21, 'X'), "[[type: int, value: 1]]\n"},
        {"SLF1#" + std::string(21, 'X'), std::string(21, 'X'), "[[type: int, value: 1]]\n"},
        // Characters beyond ASCII count as one each and are never cut; a byte
        // that is not UTF-8 counts as one character.
        {"SLF1#" + std::string(20, 'X') + "\xc3\xa9" "abc", std::string(20, 'X') + "\xc3\xa9",
         "[[type: int, value: 1]]\n"},
        {"SLF1#\xff" + std::string(19, 'X') + "\xf0\x9f\x98\x80" "abc",
         "\xef\xbf\xbd" + std::string(19, 'X') + "\xf0\x9f\x98\x80", "[[type: int, value: 1]]\n"},
        {"SLF-XYZ", "XYZ", "[[type: nil]]\n"},
        // Control characters show escaped, and the error stays on one line.
        {std::string("SLF1#\0\x1b[31m\tX\r\n\x7f", 16), "\\0\\u{1B}[31m\\tX\\r\\n\\u{7F}", "[[type: int, value: 1]]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Outcome outcome = lex(c.text);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(*outcome.error, BrennickError::invalidLine(c.sample));
        EXPECT_EQ(outcome.printed, c.printed);
        EXPECT_TRUE(outcome.tokens.empty());
    }
}

TEST(Lexer, RefusesATextWithoutTheHeader) {
    for (const std::string text : {"", "  ", "SL", "XSLF1#", "1#SLF", "\xef\xbb\xbfSLF"}) {
        const Outcome outcome = lex(text);
        ASSERT_TRUE(outcome.error) << text;
        EXPECT_EQ(*outcome.error, BrennickError::invalidLogHeader("/logs/build.xcactivitylog"));
        EXPECT_EQ(outcome.printed, "");
    }
}

// A start is refused only where the whole text would stop at the same place
// with the same error and lines, whatever follows it; a start that some rest
// could carry on is not.
TEST(Lexer, JudgesAStartByWhereItsTokensStop) {
    const std::string zeros(100, '\0');
    const auto emoji = [](int count) {
        std::string text;
        for (int n = 0; n < count; ++n)
            text += "\xf0\x9f\x98\x80";
        return text;
    };
    const std::string junk(100, 'Z');
    const std::string buildStart =
        "SLF010#21%IDEActivityLogSection1@0#39\"Xcode.IDEActivityLogDomainType.BuildLog12\"Build BigApp";
    std::string manyTokens = "SLF";
    while (manyTokens.size() < 3000)
        manyTokens += "0# 1\"a ";
    struct Case {
        std::string name;
        std::string start;
        std::optional<bool> verdict;
        std::string rest = "";  // for a start not refused: a rest after which the whole text reads
    };
    const Case cases[] = {
        {"zeros right after the header", "SLF" + zeros, false},
        {"zeros after a build log's start", buildStart + zeros, false},
        {"a character that is no token", "SLF1#2#" + junk, false},
        {"a capital letter in a number", "SLF1F^" + junk, false},
        {"an int with no digits", "SLF12# #" + junk, false},
        {"a reference to no class", "SLF3@" + junk, false},
        {"a string longer than any text", "SLF99999999999999999999\"" + junk, false},
        {"no header", "<html>", false},
        {"blanks", " \n ", std::nullopt, "SLF"},
        {"the header alone", "SLF", std::nullopt, "1#"},
        {"digits cut off", "SLF1#12", std::nullopt, "#"},
        {"a run cut off", "SLF12#", std::nullopt, "#-"},
        {"a string cut off", "SLF1#500\"" + junk, std::nullopt, std::string(400, 'y')},
        {"a class name cut off", "SLF1#500%" + junk, std::nullopt, std::string(400, 'y') + "1@"},
        {"a blank cut off", "SLF1#" + std::string(100, ' ') + "\xe3\x80", std::nullopt, "\x80" "2#"},
        {"many tokens", manyTokens, std::nullopt, "-"},
        {"the header after blanks, many tokens", std::string(5000, '\n') + manyTokens, std::nullopt,
         "-"},
        // Zeros too few for the 21 characters that the error quotes, and
        // characters beyond ASCII that are more than 21 bytes but fewer.
        {"a few zeros", "SLF" + zeros.substr(0, 10), std::nullopt, ""},
        {"a few characters beyond ASCII", "SLF1#2#" + emoji(10), std::nullopt, ""},
        {"characters beyond ASCII", "SLF1#2#" + emoji(21), false},
    };
    const std::string rests[] = {"", "1#", junk, "5\"abcde", " \n", zeros, std::string(500, 'y')};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Lexer::judgeTokens(c.start), c.verdict);
        if (c.verdict == false && c.start.starts_with("SLF")) {
            const Outcome alone = lex(c.start);
            ASSERT_TRUE(alone.error);
            for (const std::string& rest : rests) {
                const Outcome whole = lex(c.start + rest);
                EXPECT_EQ(whole.error, alone.error);
                EXPECT_EQ(whole.printed, alone.printed);
            }
        } else if (!c.rest.empty()) {
            const Outcome whole = lex(c.start + c.rest);
            EXPECT_FALSE(whole.error) << whole.error->description();
        }
    }
}

// A judge fed a text piece by piece, in pieces small and large, refuses it
// exactly when the whole text stops, as soon as the text so far shows where
// it stops however far into the text that is, and never a text that reads: a
// run cut off between two pieces (its prefix, its delimiters, its blanks, one
// of its strings) is read on from where it was cut once the rest of it has
// come: the judge's work, the bytes it looks at, stays within a few times
// the text's and the pieces' number. (Read again from their starts, the long
// runs here would take hours in one-byte pieces.)
TEST(Lexer, JudgesATextPieceByPieceToItsEnd) {
    std::string tokens = "SLF";
    while (tokens.size() < 200000)
        tokens += "0# 12\"hello, world 3( 21%IDEActivityLogSection 1@ f03f^ - 7\"a\"b#c-d";
    const std::string junk(60000, 'Z');
    std::string beyondAscii;  // characters of two, three and four bytes
    while (beyondAscii.size() < 60000)
        beyondAscii += "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    const std::size_t n = 100000;
    // One run of class names, each a character read after the run.
    const std::string classNames = "SLF01" + std::string(n, '%') + std::string(n, 'x');
    // A number that every delimiter of a long run reads.
    const std::string longNumber = "SLF" + std::string(n, '0') + "1" + std::string(n, '#');
    std::string splitNumber = "SLF";
    while (splitNumber.size() < 200000)
        splitNumber += "0 \n";
    splitNumber += "7" + std::string(n, '(');
    struct Case {
        std::string name;
        std::string text;
        std::size_t stop;  // where the tokens stop; npos: they never do
    };
    const Case cases[] = {
        {"tokens", tokens, std::string::npos},
        {"tokens, then junk", tokens + junk, tokens.size()},
        {"tokens, then junk beyond ASCII", tokens + beyondAscii, tokens.size()},
        {"tokens, then a reference to no class", tokens + "9999@" + junk, tokens.size() + 5},
        {"a long string", "SLF300000\"" + std::string(300000, '#') + "1#", std::string::npos},
        {"a long string, then junk", "SLF300000\"" + std::string(300000, '#') + junk, 300010},
        {"a long run of blanks inside a number", "SLF1" + std::string(300000, ' ') + "2#", std::string::npos},
        {"a long run of blanks, then junk", "SLF1" + std::string(300000, ' ') + junk, 300004},
        {"a long run of class names", classNames, std::string::npos},
        {"a long run of class names, then junk", classNames + junk, classNames.size()},
        {"a long run of class names, then a reference to no class", classNames + std::to_string(n + 1) + "@" + junk,
         classNames.size() + 7},
        {"a long run of nulls", "SLF" + std::string(300000, '-') + "1#", std::string::npos},
        {"a long run of nulls, then junk", "SLF" + std::string(300000, '-') + junk, 300003},
        {"a long run that makes no token, then junk", "SLF" + std::string(300000, '#') + junk, 300003},
        {"a long number before a long run", longNumber + "1#", std::string::npos},
        {"a long number before a long run, then junk", longNumber + junk, longNumber.size()},
        {"a number split by many blanks before a long run", splitNumber + "-", std::string::npos},
        {"a number split by many blanks before a long run, then junk", splitNumber + junk, splitNumber.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome whole = lex(c.text);
        EXPECT_EQ(bool(whole.error), c.stop != std::string::npos);
        for (const std::size_t piece : {std::size_t(1), std::size_t(97), std::size_t(4096), std::size_t(65536)}) {
            SCOPED_TRACE(piece);
            Lexer::TokenJudge judge;
            std::size_t refusedAt = std::string::npos;
            std::size_t calls = 0;
            for (std::size_t size = std::min(piece, c.text.size());; size = std::min(size + piece, c.text.size())) {
                // Large pieces in a new place each, as a growing buffer may move.
                const std::string moved = piece >= 4096 ? c.text.substr(0, size) : std::string();
                const std::optional<bool> verdict =
                    judge.judge(piece >= 4096 ? std::string_view(moved) : std::string_view(c.text).substr(0, size));
                ++calls;
                // A few looks at each byte, a few more at each cut: never the
                // text so far again for each piece.
                ASSERT_LE(judge.bytesExamined(), 6 * size + 4 * calls) << "at " << size;
                EXPECT_NE(verdict, true);
                if (verdict == false) {
                    refusedAt = size;
                    break;
                }
                if (size == c.text.size())
                    break;
            }
            if (c.stop == std::string::npos) {
                EXPECT_EQ(refusedAt, std::string::npos);
                continue;
            }
            ASSERT_NE(refusedAt, std::string::npos);
            EXPECT_GT(refusedAt, c.stop);
            // The 21 characters that the error quotes are at most 84 bytes.
            EXPECT_LT(refusedAt, c.stop + 84 + piece);
            const Outcome part = lex(c.text.substr(0, refusedAt));
            EXPECT_EQ(part.error, whole.error);
            EXPECT_EQ(part.printed, whole.printed);
        }
    }
}

// A run of delimiters longer than the part that is made at a time reads as
// one run: every delimiter takes the prefix, a run stops only when none of
// its delimiters made a token, whichever of its parts made them, and judging
// it agrees.
TEST(Lexer, ReadsALongRunOfDelimitersAsOneRun) {
    const std::string hashes(10000, '#');
    struct Case {
        std::string text;
        std::size_t tokens;  // npos: the run stops
        std::size_t failureLines;
    };
    const Case cases[] = {
        {"SLF5" + hashes + "-", 10001, 0},
        // Tokens from the last part only, and from the first part only.
        {"SLF" + hashes + "-", 1, 10000},
        {"SLF" + std::string(4096, '-') + std::string(5000, '#') + "1\"x", 4097, 5000},
        {"SLF" + hashes + " Z" + std::string(100, 'Z'), std::string::npos, 10000},
        {"SLF3" + std::string(5000, '-') + "#" + std::string(5000, '-') + "1\"x", 10002, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 8));
        const Outcome whole = lex(c.text);
        std::size_t lines = 0;
        for (std::size_t at = whole.printed.find("error parsing int"); at != std::string::npos;
             at = whole.printed.find("error parsing int", at + 1))
            ++lines;
        EXPECT_EQ(lines, c.failureLines);
        if (c.tokens == std::string::npos) {
            ASSERT_TRUE(whole.error);
            EXPECT_EQ(*whole.error, BrennickError::invalidLine(" " + std::string(20, 'Z')));
            EXPECT_EQ(Lexer::judgeTokens(c.text), false);
        } else {
            EXPECT_FALSE(whole.error);
            EXPECT_EQ(whole.tokens.size(), c.tokens);
            EXPECT_EQ(Lexer::judgeTokens(c.text), std::nullopt);
        }
    }
}

// A long run of delimiters makes its tokens a part at a time wherever it is
// read as it comes: the judge of a text as it inflates and the parser hold a
// few thousand of its tokens at once, not one for each delimiter (16 million
// would take half a gigabyte).
TEST(LexerDeathTest, ALongRunOfDelimitersIsReadInLittleMemory) {
    const std::string text = "SLF" + std::string(std::size_t(16) << 20, '-') + " 0#";
    const auto judge = [&] {
        Lexer::TokenJudge judge;
        for (std::size_t size = 65536; size < text.size() + 65536; size += 65536)
            if (judge.judge(std::string_view(text).substr(0, std::min(size, text.size()))) == false)
                std::_Exit(2);
    };
    const auto parse = [&] {
        std::ostringstream out;
        ScopedStandardOutput scoped(out);
        try {
            ActivityParser().parseLogText(text, "/l.xcactivitylog", false, false);
        } catch (const BrennickError&) {
            // The log's first token is no number; the rest of the run is read all the same.
        }
    };
    const std::pair<const char*, std::function<void()>> readers[] = {{"the judge", judge}, {"the parser", parse}};
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.first);
        const auto readUnderALimit = [&] {
            lorvane::test::limitAddressSpace(std::size_t(96) << 20);
            try {
                reader.second();
            } catch (const std::bad_alloc&) {
                std::_Exit(1);
            }
            std::_Exit(0);
        };
        EXPECT_EXIT(readUnderALimit(), ::testing::ExitedWithCode(0), "");
    }
}

TEST(Lexer, KeepsItsClassNameTableAcrossCalls) {
    Lexer lexer("x");
    const TokenList first = lexer.tokenize("SLF1%A", false, false);
    const TokenList second = lexer.tokenize("SLF1%B1@2@", false, false);
    EXPECT_EQ(second.tokens(), (std::vector<Token>{Token::makeClassName("B"), Token::makeClassNameRef("A"),
                                                   Token::makeClassNameRef("B")}));
    EXPECT_EQ(lexer.classNames(), (std::vector<std::string_view>{"A", "B"}));
    EXPECT_EQ(first[0].text(), "A");  // still valid
}

TEST(Lexer, RewritesStringsAndClassNamesButNotNumbersWhenAsked) {
    const std::string text =
        "SLF26\"/Users/jane/Library/x 0x1F" "34%/Users/jane/DerivedData-Class 0xAB1@" "255#" "6\"0x12ab";
    const Outcome plain = lex(text);
    ASSERT_FALSE(plain.error);
    EXPECT_EQ(plain.tokens[0].text(), "/Users/jane/Library/x 0x1F");

    const Outcome redacted = lex(text, true, false);
    ASSERT_FALSE(redacted.error);
    EXPECT_EQ(redacted.tokens[0].text(), "/Users/<redacted>/Library/x 0x1F");
    EXPECT_EQ(redacted.tokens[1].text(), "/Users/<redacted>/DerivedData-Class 0xAB");
    EXPECT_EQ(redacted.tokens[2].text(), redacted.tokens[1].text());  // the table holds the redacted name

    const Outcome both = lex(text, true, true);
    ASSERT_FALSE(both.error);
    EXPECT_EQ(both.tokens[0].text(), "/Users/<redacted>/Library/x <hexadecimal_number>");
    EXPECT_EQ(both.tokens[1].text(), "/Users/<redacted>/DerivedData-Class <hexadecimal_number>");
    EXPECT_EQ(both.tokens[3], i(255));
    EXPECT_EQ(both.tokens[4].text(), "<hexadecimal_number>");

    // The sample of a stop is the text as it stands.
    const Outcome stopped = lex("SLF1#/Users/jane/0x1", true, true);
    ASSERT_TRUE(stopped.error);
    EXPECT_EQ(*stopped.error, BrennickError::invalidLine("/Users/jane/0x1"));
}

TEST(Token, DebugDescriptions) {
    const std::pair<Token, std::string> cases[] = {
        {i(18446744073709551615ull), "[type: int, value: 18446744073709551615]"},
        {Token::makeClassName("IDEActivityLogSection"), "[type: className, name: \"IDEActivityLogSection\"]"},
        {Token::makeClassNameRef("DVTDocumentLocation"), "[type: classNameRef, className: \"DVTDocumentLocation\"]"},
        {s("a b"), "[type: string, value: \"a b\"]"},
        {Token::makeDouble(1.0), "[type: double, value: 1.0]"},
        {null(), "[type: nil]"},
        {Token::makeList(-3), "[type: list, count: -3]"},
    };
    for (const auto& [token, text] : cases)
        EXPECT_EQ(token.debugDescription(), text);
}

TEST(Token, DoublesPrintInTheirShortestExactForm) {
    const std::pair<double, std::string> cases[] = {
        {1.0, "1.0"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {-0.0, "-0.0"},
        {123456.0, "123456.0"},
        {694224000.25, "694224000.25"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1e16, "1e+16"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(describeDouble(value), text);
        if (std::isfinite(value)) {
            EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        }
    }
}

TEST(Token, EqualityComparesPayloadsAndDoublesAsNumbers) {
    EXPECT_EQ(Token::makeDouble(0.0), Token::makeDouble(-0.0));
    EXPECT_NE(Token::makeDouble(std::nan("")), Token::makeDouble(std::nan("")));
    EXPECT_NE(i(1), Token::makeList(1));
    EXPECT_NE(s("a"), Token::makeClassName("a"));
    EXPECT_EQ(null(), null());
}

TEST(TokenType, RawValuesInCaseOrder) {
    EXPECT_EQ(tokenTypeDelimiterCharacters, "#%@\"^-(");
    std::string joined;
    for (TokenType type : allTokenTypes) {
        joined += rawValue(type);
        EXPECT_EQ(tokenTypeFromRawValue(std::string(1, rawValue(type))), type);
    }
    EXPECT_EQ(joined, tokenTypeDelimiterCharacters);
    EXPECT_FALSE(tokenTypeFromRawValue("x"));
    EXPECT_FALSE(tokenTypeFromRawValue("##"));
    EXPECT_FALSE(tokenTypeFromRawValue(""));
}

TEST(TokenList, HandMadeListsOwnTheirTexts) {
    std::string name = "IDEActivityLogSection";
    TokenList list{Token::makeClassName(name), Token::makeString(std::string("temporary"))};
    name.assign(name.size(), 'x');
    EXPECT_EQ(list[0].text(), "IDEActivityLogSection");
    EXPECT_EQ(list[1].text(), "temporary");
}
