/*
 * Tests LexRedactor's hiding of a user folder and removeBuildSpecificInformation. The redactor
 * remembers the first /Users/ prefix it meets, up to the next slash or the end, and replaces its
 * name in that and later values unless another folder is set. The removal drops the hyphen
 * suffixes that a DerivedData path match finds and marks hexadecimal numbers; it is checked on
 * fixed cases, against a literal rewrite with the platform regular expressions on random values,
 * and on long values.
 */
#include "activitylog/LogRedactor.h"
#include "activitylog/TextArena.h"
#include "platform/Regex.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <random>

using namespace lorvane;
using namespace lorvane::activitylog;

TEST(LexRedactor, RemembersTheFirstUserFolderOnly) {
    struct Step {
        std::string value;
        std::string redacted;
        std::optional<std::string> remembered;
    };
    // Traced cases: a folder remembered without its slash still matches by prefix, so
    // /Users/janet/a becomes /Users/<redacted>/t/a and /Users/jane/a gains a doubled slash; the
    // remembered text runs to the next slash, spaces included, and keeps a newline.
    const std::vector<std::vector<Step>> sequences = {
        {{"no user folder here", "no user folder here", std::nullopt},
         {"/Users/jane/Library/x", "/Users/<redacted>/Library/x", "/Users/jane/"},
         {"/Users/bob/y", "/Users/bob/y", "/Users/jane/"},
         {"cd /Users/jane/z && /Users/jane/w", "cd /Users/<redacted>/z && /Users/<redacted>/w", "/Users/jane/"}},
        {{"ends in /Users/jane", "ends in /Users/<redacted>/", "/Users/jane"},
         {"/Users/jane/a", "/Users/<redacted>//a", "/Users/jane"},
         {"/Users/janet/a", "/Users/<redacted>/t/a", "/Users/jane"}},
        {{"see /Users/jane and /tmp", "see /Users/<redacted>/tmp", "/Users/jane and /"}},
        {{"/Users//Users/x/", "/Users//Users/<redacted>/", "/Users/x/"}},
        {{"/Users/j\nk/", "/Users/<redacted>/", "/Users/j\nk/"}},
    };
    for (const auto& sequence : sequences) {
        // A fresh redactor per sequence, so a folder remembered in one sequence does not carry
        // into the next.
        LexRedactor redactor;
        for (const Step& step : sequence) {
            SCOPED_TRACE(step.value);
            EXPECT_EQ(redactor.redactUserDir(step.value), step.redacted);
            EXPECT_EQ(redactor.userDirToRedact(), step.remembered);
        }
    }
}

TEST(LexRedactor, UsesAFolderSetFromOutsideAndIgnoresAnEmptyOne) {
    LexRedactor redactor;
    redactor.setUserDirToRedact("/Users/ci/");
    // Only the folder that was set is redacted; jane's is left.
    EXPECT_EQ(redactor.redactUserDir("/Users/jane/a /Users/ci/b"), "/Users/jane/a /Users/<redacted>/b");
    // After an empty folder is set, nothing is redacted, not even the folder set before.
    redactor.setUserDirToRedact("");
    EXPECT_EQ(redactor.redactUserDir("/Users/ci/b"), "/Users/ci/b");
}

TEST(BuildSpecificInformation, RemovesDerivedDataSuffixesAndHexadecimalNumbers) {
    // The DerivedData match is greedy within a line: on one line the two paths form a single match
    // whose second group is y, so only -y goes, while a newline splits them into two matches. An
    // empty group removes every hyphen. Each hexadecimal match replaces all its occurrences, so
    // 0x1 also eats the front of 0x12, leaving 2.
    const std::pair<std::string, std::string> cases[] = {
        {"/x/DerivedData/My-App-abcdefgh/Build/Intermediates", "/x/DerivedData/My-App/Build/Intermediates"},
        {"/DerivedData/App-abc/Build/ and again -abc.", "/DerivedData/App/Build/ and again ."},
        {"/DerivedData/App-/Build/ a-b-c", "/DerivedData/App/Build/ abc"},
        {"/DerivedData/App-x/Build/ /DerivedData/App-y/Build/", "/DerivedData/App-x/Build/ /DerivedData/App/Build/"},
        {"/DerivedData/App-x/Build/\n/DerivedData/App-y/Build/", "/DerivedData/App/Build/\n/DerivedData/App/Build/"},
        {"/DerivedData/App-x\n/Build/", "/DerivedData/App-x\n/Build/"},
        {"/DerivedData/AppNoHyphen/Build/", "/DerivedData/AppNoHyphen/Build/"},
        {"0x1F and 0X1f", "<hexadecimal_number> and <hexadecimal_number>"},
        {"0x1Fdef", "<hexadecimal_number>"},
        {"0x1 0x12", "<hexadecimal_number> <hexadecimal_number>2"},
        {"0x 0xg 00x1", "0x 0xg 0<hexadecimal_number>"},
        {"no numbers", "no numbers"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(removeBuildSpecificInformation(value), expected) << value;
}

namespace {

// The rewrite done literally: every match of the platform's regular
// expression in turn, each replacing all occurrences in the result so far.
std::string referenceRemoval(const std::string& value) {
    // Match positions come from a UTF-16 copy of the text, but each replacement covers every
    // occurrence in the whole result so far; the copy is rebuilt before the hexadecimal pass.
    std::string result = value;
    const auto derivedData = Regex::compile("/DerivedData/(.*)-(.*)/Build/");
    std::u16string utf16 = text::toUtf16(value);
    for (const RegexMatch& match : derivedData->allMatches(utf16))
        result = replacingOccurrences(result, "-" + substringUtf16(utf16, match.group(2)), "");
    const auto hexadecimal = Regex::compile("0[xX][0-9a-fA-F]+");
    utf16 = text::toUtf16(result);
    for (const RegexMatch& match : hexadecimal->allMatches(utf16))
        result = replacingOccurrences(result, substringUtf16(utf16, match.whole()), "<hexadecimal_number>");
    return result;
}

}  // namespace

TEST(BuildSpecificInformation, AgreesWithTheRegularExpressionsOnRandomValues) {
    // The pieces mix separators, line breaks, hyphen runs, partial numbers and a multi-byte
    // sequence, so UTF-16 offsets differ from byte offsets.
    const std::vector<std::string> pieces = {"/DerivedData/", "/Build/", "-", "-a", "ab", "x", "0x", "0X", "1",
                                             "f",             "F",       "g", "\n", "\r", "/", " ", "\xe2\x80\xa8",
                                             "0x1",           "0xa1",    "00"};
    // A fixed seed makes all rounds repeatable; each value joins up to 13 pieces.
    std::mt19937 random(20240611);
    for (int round = 0; round < 20000; ++round) {
        std::string value;
        const int count = int(random() % 14);
        for (int n = 0; n < count; ++n)
            value += pieces[random() % pieces.size()];
        ASSERT_EQ(removeBuildSpecificInformation(value), referenceRemoval(value)) << value;
    }
}

TEST(BuildSpecificInformation, RewritesLongHostileValues) {
    // The regular expressions backtrack quadratically on these and the
    // literal replacement is quadratic in the number of distinct numbers
    // (bench/log_redactor.cpp times them beside a plain pass).
    const std::string hyphens = "/DerivedData/" + std::string(200000, '-');
    std::string numbers;
    for (int n = 0; n < 100000; ++n)
        numbers += "0x" + std::to_string(n) + " ";
    // With no /Build/ after the hyphens there is no match, so the value comes back unchanged.
    EXPECT_EQ(removeBuildSpecificInformation(hyphens), hyphens);
    const std::string replaced = removeBuildSpecificInformation(numbers);
    EXPECT_EQ(replaced.find("0x"), std::string::npos);
    // Each number became one marker, whatever digits of a longer one the
    // shorter ones took along.
    std::size_t markers = 0;
    // Searching from one past each hit counts the markers without counting any twice.
    for (auto at = replaced.find("<hexadecimal_number>"); at != std::string::npos;
         at = replaced.find("<hexadecimal_number>", at + 1))
        ++markers;
    EXPECT_EQ(markers, 100000u);
}
