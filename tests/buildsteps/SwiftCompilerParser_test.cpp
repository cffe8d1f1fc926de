/*
 * Checks how Swift compiler timing output is read. Function-time lines need three tab-separated
 * fields and type-check lines two, and files are found by percent-decoded UTF-8 file URLs.
 * Identical outputs of flagged commands are counted in order of first appearance, and counting
 * stops with LimitExceeded under a tight memory limit. SwiftCompilerParser collects output through
 * addCompilerCommand and answers lookups after parse.
 */
#include "buildsteps/SwiftCompilerParser.h"

#include "platform/MemoryLimit.h"
#include "support/HeapCount.h"

#include <gtest/gtest.h>

using namespace lorvane;
using namespace lorvane::buildsteps;

// Lines split at carriage returns, and five of these twelve keep a file:line:column location. A
// missing column, a drive-letter path, an empty or non-numeric line and <invalid loc> drop their
// line. A duration that is blank-led, unreadable or infinite becomes 0, +4 reads as 4, and the
// count passed in becomes each record's occurrences.
TEST(SwiftCompilerParserTest, TimingLinesByFieldCount) {
    const std::string output = "0.20ms\t/p/A.swift:10:5\tget {}\r"
                               "1.5ms\t/p/A.swift:3:7\r"
                               "0.1ms\t<invalid loc>\tinit()\r"
                               "\r"
                               "2ms\t/p/A.swift:10\tf()\r"
                               "2ms\tC:/p/A.swift:1:2\tf()\r"
                               "2ms\t/p/A.swift::2\tf()\r"
                               "2ms\t/p/A.swift:x:2\tf()\r"
                               " 3ms\t/p/A.swift:4:1\tg() \r"
                               "fast\t/p/B.swift:+4:-1\th()\r"
                               "infms\t/p/B.swift:5:1\ti()\r"
                               "1e999ms\t/p/B.swift:6:1\tj()";
    const auto functions = SwiftCompilerFunctionTimeOptionParser().parseOutput(output, 3);
    ASSERT_EQ(functions.size(), 5u);
    EXPECT_EQ(functions[0].file, "file:///p/A.swift");
    EXPECT_EQ(functions[0].durationMS, 0.2);
    EXPECT_EQ(functions[0].startingLine, 10);
    EXPECT_EQ(functions[0].startingColumn, 5);
    EXPECT_EQ(functions[0].signature, "get {}");
    EXPECT_EQ(functions[0].occurrences, 3);
    EXPECT_EQ(functions[1].durationMS, 0);  // a leading blank does not read
    EXPECT_EQ(functions[1].signature, "g() ");
    EXPECT_EQ(functions[2].durationMS, 0);
    EXPECT_EQ(functions[2].startingLine, 4);
    EXPECT_EQ(functions[2].startingColumn, -1);
    // Each record names its own file, whether it follows a line of the same file or not.
    EXPECT_EQ(functions[1].file, "file:///p/A.swift");
    EXPECT_EQ(functions[2].file, "file:///p/B.swift");
    EXPECT_EQ(functions[4].file, "file:///p/B.swift");
    EXPECT_EQ(functions[3].durationMS, 0);  // infinity counts as 0
    EXPECT_EQ(functions[4].durationMS, 0);

    // Only the two-field line for A.swift:3:7 is a type check.
    const auto checks = SwiftCompilerTypeCheckOptionParser().parseOutput(output, 1);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].durationMS, 1.5);
    EXPECT_EQ(checks[0].startingLine, 3);
}

// A path whose bytes are not valid UTF-8 is never found, raw or percent-escaped, while é is found
// both as raw bytes and as %C3%A9.
TEST(SwiftCompilerParserTest, FindsAFileOnlyByAPathThatDecodesToUtf8) {
    SwiftCompilerParser parser;
    const std::string flag = "swiftc -debug-time-function-bodies";
    parser.addCompilerCommand("1ms\t/p/\xff.swift:1:1\tf()", flag);
    parser.addCompilerCommand("1ms\t/p/\xc3\xa9.swift:1:1\tg()", flag);
    parser.parse();
    EXPECT_FALSE(parser.findFunctionTimes("file:///p/\xff.swift"));
    EXPECT_FALSE(parser.findFunctionTimes("file:///p/%FF.swift"));
    EXPECT_TRUE(parser.findFunctionTimes("file:///p/\xc3\xa9.swift"));
    EXPECT_TRUE(parser.findFunctionTimes("file:///p/%C3%A9.swift"));
}

TEST(SwiftCompilerParserTest, CountsIdenticalTimedOutputsInOrderOfFirstAppearance) {
    SwiftCompilerParser parser;
    EXPECT_FALSE(parser.findFunctionTimes("file:///p/A.swift"));  // before the parse
    const std::string both = "swiftc -debug-time-function-bodies -debug-time-expression-type-checking";
    parser.addCompilerCommand("1ms\t/p/My File.swift:1:1\tf()", both);
    parser.addCompilerCommand("2ms\t/p/B.swift:2:2", "swiftc -debug-time-expression-type-checking");
    parser.addCompilerCommand("1ms\t/p/My File.swift:1:1\tf()", "swiftc -debug-time-function-bodies");
    parser.addCompilerCommand("9ms\t/p/C.swift:1:1\tf()", "swiftc");  // no flag
    parser.addCompilerCommand("", both);                             // no output
    for (int i = 0; i < 600; ++i)  // enough commands to spread the check over threads
        parser.addCompilerCommand("3ms\t/p/D.swift:" + std::to_string(i % 7 + 1) + ":1\tf()", both);
    const TimingOutputs outputs = parser.countTimingOutputs();
    ASSERT_EQ(outputs.size(), 9u);
    EXPECT_EQ(outputs[0].first, "1ms\t/p/My File.swift:1:1\tf()");
    EXPECT_EQ(outputs[0].second, 2);
    EXPECT_EQ(outputs[1].second, 1);
    EXPECT_EQ(outputs[2].first, "3ms\t/p/D.swift:1:1\tf()");
    EXPECT_EQ(outputs[2].second, 86);

    parser.parse();
    EXPECT_TRUE(parser.hasFunctionTimes());
    EXPECT_TRUE(parser.hasTypeCheckTimes());
    // The %20 decodes to the blank in the path, and the merged output is one record with
    // occurrences 2.
    const auto* mine = parser.findFunctionTimes("file:///p/My%20File.swift");
    ASSERT_TRUE(mine);
    ASSERT_EQ(mine->size(), 1u);
    EXPECT_EQ((*mine)[0].occurrences, 2);
    EXPECT_FALSE(parser.findFunctionTimes("file:///p/My File%2.swift"));  // a bad escape finds nothing
    EXPECT_FALSE(parser.findFunctionTimes("file:///p/C.swift"));
    // Paths are compared case-sensitively.
    EXPECT_FALSE(parser.findFunctionTimes("file:///P/B.swift"));
    ASSERT_TRUE(parser.findTypeCheckTimes("file:///p/B.swift"));
    // Lists of one file follow the order of the outputs.
    const auto* d = parser.findFunctionTimes("file:///p/D.swift");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size(), 7u);
    for (std::size_t i = 0; i < d->size(); ++i)
        EXPECT_EQ((*d)[i].startingLine, std::int64_t(i + 1));
}

// A parse with nothing added still creates both maps, empty, so lookups answer none.
TEST(SwiftCompilerParserTest, WithoutCommandsBothMapsAreEmpty) {
    SwiftCompilerParser parser;
    parser.parse();
    ASSERT_TRUE(parser.functionsPerFile());
    ASSERT_TRUE(parser.typeChecksPerFile());
    EXPECT_FALSE(parser.hasFunctionTimes());
    EXPECT_FALSE(parser.hasTypeCheckTimes());
    EXPECT_FALSE(parser.findTypeCheckTimes("file:///a.swift"));
}

// Near a memory limit's ceiling, counting the outputs of many commands (on
// several threads) stops at the limit, whichever allocation reaches it.
TEST(SwiftCompilerParserTest, CountingNearAMemoryLimitsCeilingStopsAtTheLimit) {
    // Each room value leaves that many bytes free below the ceiling, and whichever allocation in
    // the count crosses it must raise LimitExceeded.
    if (!memory::limitRefusesAllocations)
        GTEST_SKIP() << "under AddressSanitizer only the checks hold a limit";
    SwiftCompilerParser parser;
    for (int i = 0; i < 600; ++i)
        parser.addCompilerCommand("3ms\t/p/D.swift:" + std::to_string(i % 7 + 1) + ":1\tf()",
                                  "swiftc -debug-time-function-bodies");
    const std::size_t limit = std::size_t(64) << 20;
    for (const std::size_t room : {0, 2000, 5000, 6000, 7000, 8000, 16000, 64000}) {
        SCOPED_TRACE(room);
        const memory::Limit held(limit);
        const lorvane::test::HeapFilled full(memory::heapCeiling(limit), room);
        EXPECT_THROW(parser.countTimingOutputs(), memory::LimitExceeded);
    }
}
