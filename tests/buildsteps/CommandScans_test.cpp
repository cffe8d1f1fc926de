/*
 * Checks the hand-written command scans against regular expressions run on the same texts. The
 * scans decide whether a command compiles one Swift file, list its .swift arguments, and read the
 * architecture from CompileSwift and CompileC lines. Every text goes through all four, and each
 * result must equal what the matching pattern yields.
 */
#include "buildsteps/CommandScans.h"
#include "platform/Regex.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace lorvane;
using namespace lorvane::buildsteps;

namespace {

// The texts each scan is checked on: blanks of every kind, line ends inside
// and at the end, arguments at the start and at the end, near misses.
const std::vector<std::string> kTexts = {
    "",
    "CompileSwift",
    "CompileSwift normal arm64 /p/a.swift ",
    "CompileSwift normal arm64 /p/a.swift",
    "CompileSwift normal arm64 .swift ",
    "CompileSwift normal arm64 x.swift ",
    "CompileSwift normal arm64 x.swift\t",
    "CompileSwift normal arm64 x\n.swift ",
    "CompileSwift normal arm64 x.swift\ny.swift ",
    "CompileSwift normal arm64 x\r.swift ",
    "CompileSwift normal arm64 \x0bx.swift ",
    "CompileSwift\tnormal\x0c" "arm64\rx.swift\x0b",
    "CompileSwift  normal arm64 x.swift ",
    "CompileSwift normal  arm64 x.swift ",
    "CompileSwift normal-x arm64 x.swift ",
    "CompileSwift normal arm64_v8 /p/a.swiftmodule /p/b.swift /p/c.swift\n",
    "CompileSwift normal  (in target 'App')",
    "CompileSwift normal  /p/a.swift ",
    "CompileSwift normal x86_64 (in target 'App' from project 'App')",
    "CompileSwift normal arm64-e x.swift ",
    "CompileSwiftSources normal arm64 com.apple.xcode.tools.swift.compiler",
    "a.swift b.swift",
    " a.swift",
    " .swift a..swift  b.swift.swift\x1f c.swift",
    "\t/p/a.swift\r\n/p/b.swift\x0b/p/c.swift\x0c",
    "swiftc -emit-module-path /d/module.swiftmodule /d/x.swift -o /d/x.o",
    "-c /p/a.swift\\ b.swift -j8",
    "CompileC /p/a.o /p/a.m normal arm64 objective-c com.apple.compilers.llvm.clang.1_0.compiler",
    "CompileC normal normal arm64 objective-c",
    "CompileC normal  objective-c",
    "CompileC normal x86_64  objective-c",
    "CompileC normal arm64 objective-c++ x",
    "CompileC normal arm64 objective-cnormal x86_64 objective-c",
    "CompileC normalnormal arm64 objective-c",
    "CompileC normal arm64e\tobjective-c normal x86_64 objective-c",
};

// The regex runs on UTF-16, so the first group's range is cut from the UTF-16 text; with no match
// the result is nullopt.
std::optional<std::string> firstGroup(const std::string& pattern, const std::string& text) {
    const auto regex = Regex::compile(pattern);
    const std::u16string utf16 = text::toUtf16(text);
    const auto match = regex->firstMatch(utf16);
    if (!match)
        return std::nullopt;
    return substringUtf16(utf16, match->group(1));
}

// Copies a found view into a string so it compares directly with firstGroup's result.
std::optional<std::string> owned(std::optional<std::string_view> view) {
    return view ? std::optional<std::string>(std::string(*view)) : std::nullopt;
}

TEST(CommandScansTest, FindWhatThePatternsFind) {
    // \s here covers space, tab, LF, CR, vertical tab and form feed, which is why the texts mix
    // them, while \x1f counts as no blank.
    const auto singleFile = Regex::compile(R"(^CompileSwift\s\w+\s\w+\s.+\.swift\s)");
    const auto files = Regex::compile(R"(\s([^\s]+\.swift)(?=\s|$))");
    for (const std::string& text : kTexts) {
        SCOPED_TRACE(testing::PrintToString(text));
        // With ASCII texts, the byte scans and the UTF-16 regexes see the same characters.
        ASSERT_TRUE(text::isAscii(text));
        const std::u16string utf16 = text::toUtf16(text);
        EXPECT_EQ(scans::compilesOneSwiftFile(text), singleFile->search(utf16));

        std::vector<std::string> expected;
        for (const RegexMatch& match : files->allMatches(utf16))
            expected.push_back(substringUtf16(utf16, match.group(1)));
        // The found arguments are views into text, compared by value with the regex groups.
        const std::vector<std::string_view> found = scans::swiftFileArguments(text);
        EXPECT_EQ(std::vector<std::string>(found.begin(), found.end()), expected);

        EXPECT_EQ(owned(scans::swiftArchitecture(text)), firstGroup(R"(^CompileSwift normal (\w*) )", text));
        EXPECT_EQ(owned(scans::clangArchitecture(text)), firstGroup(R"(normal (\w+) objective-c)", text));
    }
}

}  // namespace
