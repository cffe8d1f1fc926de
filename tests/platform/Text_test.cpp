#include "platform/Text.h"

#include <gtest/gtest.h>

#include <utility>

using namespace lorvane::text;

TEST(Text, FullLowerCasingIsLocaleIndependent) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"GetValue", "getvalue"},
        {"", ""},
        {"Main.SWIFT", "main.swift"},
        {"\xC3\x84PFEL", "\xC3\xA4pfel"},                  // ÄPFEL -> äpfel
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},          // İ -> i + combining dot (full mapping)
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ -> σας (final sigma)
    };
    for (const auto& c : cases)
        EXPECT_EQ(lowercased(c.in), c.out) << c.in;
}

TEST(Text, NfcComposesAndGraphemesCountUserCharacters) {
    EXPECT_EQ(nfc("e\xCC\x81"), "\xC3\xA9");  // e + combining acute -> é
    EXPECT_EQ(nfc("plain"), "plain");
    EXPECT_EQ(graphemeCount(""), 0u);
    EXPECT_EQ(graphemeCount("abc"), 3u);
    EXPECT_EQ(graphemeCount("e\xCC\x81"), 1u);                                   // decomposed é
    EXPECT_EQ(graphemeCount("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"), 1u);  // ZWJ sequence
    EXPECT_EQ(graphemeCount("\r\n"), 1u);
}

TEST(Text, GraphemePrefixCutsBetweenUserCharacters) {
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // one ZWJ sequence
    struct Case {
        std::string text;
        std::size_t count;
        std::optional<std::string> prefix;  // none: nothing is cut off
    };
    const Case cases[] = {
        {"", 0, std::nullopt},
        {"abc", 3, std::nullopt},
        {"abcd", 3, "abc"},
        {"ab", 0, ""},
        {family + family + "x", 2, family + family},
        {"e\xCC\x81" "f", 1, "e\xCC\x81"},
        {"a\r\nb", 2, "a\r\n"},
        {"a\xFF" "bc", 2, "a\xFF"},  // an invalid byte is a character of its own
    };
    for (const auto& c : cases) {
        const auto prefix = graphemePrefix(c.text, c.count);
        EXPECT_EQ(prefix ? std::optional<std::string>(std::string(*prefix)) : std::nullopt, c.prefix)
            << c.text << " " << c.count;
    }
}

TEST(Text, Utf8ValidityAndRepair) {
    EXPECT_TRUE(isValidUtf8("caf\xC3\xA9"));
    EXPECT_FALSE(isValidUtf8("caf\xC3"));
    EXPECT_FALSE(isValidUtf8("\xFF"));
    EXPECT_EQ(sanitizeUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(toUtf8(toUtf16("caf\xC3\xA9 \xF0\x9F\x98\x80")), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(toUtf16("\xF0\x9F\x98\x80").size(), 2u);  // one astral character, two UTF-16 units

    // ASCII is passed over a word at a time: what is not ASCII counts
    // wherever it lies.
    const std::pair<std::string, bool> insets[] = {
        {"\xC3\xA9", true}, {"\xE2\x82\xAC", true}, {"\xF0\x9F\x98\x80", true},
        {"\xC3", false},     {"\xFF", false},           {"\x80", false},
    };
    for (const auto& [inset, valid] : insets) {
        for (std::size_t at = 0; at <= 24; ++at) {
            std::string text(24, 'a');
            text.insert(at, inset);
            EXPECT_EQ(isValidUtf8(text), valid) << at;
            EXPECT_EQ(isValidUtf8(text + text), valid) << at;
        }
    }
}

TEST(Text, FindIsStringFind) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},       {"abc", ""},    {"", "a"},        {"ab", "abc"},          {"abc", "abc"},
        {"xabc", "bc"}, {"abcabc", "ca"}, {"aab", "ab"}, {"no such part", "such!"}, {"xyz", "q"},
    };
    for (const auto& [whole, part] : cases)
        EXPECT_EQ(lorvane::text::find(whole, part), whole.find(part)) << whole << " / " << part;
}

// Texts over 2 GiB are checked and repaired in pieces; the cuts must not
// change the answer. Shown here with small pieces.
TEST(Text, Utf8PiecesJudgeAndRepairAsTheWhole) {
    const std::string cases[] = {
        "plain ascii text",
        "caf\xC3\xA9 \xF0\x9F\x98\x80\xE2\x82\xAC\xF0\x9F\x98\x80",  // two-, four- and three-byte characters
        "a\xE2\x82" "b\xF0\x9F\x98" "c",                               // cut-off sequences
        "\xE2\x80\x80\x80\x80\x80\x80\x80xyz",                            // a character, then stray continuations
        "\x80\x80\x80\x80\x80\x80\xFF\xC3\xA9",
    };
    for (const std::string& text : cases) {
        for (std::size_t maxPiece = 4; maxPiece <= 9; ++maxPiece) {
            const auto pieces = detail::utf8Pieces(text, maxPiece);
            std::string joined, repaired;
            bool allValid = true;
            for (const auto piece : pieces) {
                EXPECT_LE(piece.size(), maxPiece);
                EXPECT_FALSE(piece.empty());
                joined += piece;
                repaired += sanitizeUtf8(piece);
                allValid = allValid && isValidUtf8(piece);
            }
            EXPECT_EQ(joined, text) << maxPiece;
            EXPECT_EQ(allValid, isValidUtf8(text)) << text << " " << maxPiece;
            EXPECT_EQ(repaired, sanitizeUtf8(text)) << text << " " << maxPiece;
        }
    }
}

TEST(Text, CaseInsensitiveOrdering) {
    EXPECT_EQ(compareCaseInsensitive("abc", "ABC"), 0);
    EXPECT_LT(compareCaseInsensitive("apple", "Banana"), 0);
    EXPECT_GT(compareCaseInsensitive("b", "A"), 0);
    EXPECT_EQ(compareCaseInsensitive("Stra\xC3\x9F" "e", "STRASSE"), 0);
}
