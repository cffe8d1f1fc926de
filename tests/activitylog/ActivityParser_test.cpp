#include "activitylog/ActivityParser.h"
#include "activitylog/Lexer.h"
#include "activitylog/LogErrors.h"
#include "activitylog/LogInflater.h"
#include "platform/StandardOutput.h"
#include "support/HeapCount.h"
#include "support/MemoryLimit.h"
#include "support/SlfWriter.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <tuple>

using namespace lorvane;
using namespace lorvane::activitylog;
using namespace lorvane::activitylog::test;
using lorvane::test::TempDir;

namespace {

std::string fixture(const std::string& name) {
    return lorvane::test::readFile(lorvane::test::fixturesDir() / "activitylog" / name);
}

struct Parsed {
    std::shared_ptr<IDEActivityLog> log;
    std::optional<std::string> error;
    std::string printed;
    bool isCommandLineLog = false;
};

std::string dump(const std::shared_ptr<IDEActivityLog>& log) { return log ? encodedJson(*log).dump() : "none"; }

// Parses the text as the file reader does (tokens consumed as they are cut)
// and as tokenize followed by parseLogTokens, and checks that the two agree on
// the tree, the error, what was printed and the command-line flag.
Parsed parseBothWays(const std::string& text, bool initialFlag = false) {
    Parsed streamed;
    {
        std::ostringstream out;
        ScopedStandardOutput scoped(out);
        ActivityParser parser;
        parser.setIsCommandLineLog(initialFlag);
        try {
            streamed.log = parser.parseLogText(text, "/l.xcactivitylog", false, false);
        } catch (const BrennickError& error) {
            streamed.error = error.description();
        }
        streamed.printed = out.str();
        streamed.isCommandLineLog = parser.isCommandLineLog();
    }
    Parsed listed;
    {
        std::ostringstream out;
        ScopedStandardOutput scoped(out);
        ActivityParser parser;
        parser.setIsCommandLineLog(initialFlag);
        try {
            Lexer lexer("/l.xcactivitylog");
            const TokenList tokens = lexer.tokenize(text, false, false);
            listed.log = parser.parseLogTokens(tokens);
        } catch (const BrennickError& error) {
            listed.error = error.description();
        }
        listed.printed = out.str();
        listed.isCommandLineLog = parser.isCommandLineLog();
    }
    EXPECT_EQ(streamed.error, listed.error);
    EXPECT_EQ(streamed.printed, listed.printed);
    EXPECT_EQ(streamed.isCommandLineLog, listed.isCommandLineLog);
    EXPECT_EQ(dump(streamed.log), dump(listed.log));
    return streamed;
}

// Pieces of SLF text for small logs: a plain section is
// head + sectionStart + (sub-sections) + sectionEnd.
const std::string head = "SLF 10# 21%IDEActivityLogSection1@ ";
const std::string sectionStart = "0# 0\" 0\" 0\" 0^ 0^ ";
const std::string sectionMiddle = "0\" ";  // text
const std::string sectionTail = "0# 0# 0# 0\" - 0\" 0\" 0\" 0\" ";
const std::string noMessages = "- ";
const std::string smallest = head + sectionStart + "- " + sectionMiddle + noMessages + sectionTail;
// A message's fields, then the rest of the section.
const std::string messageFields = "0\" 0\" 0# 0# 0# - 0# 0\" - 0\" - 0\" ";
std::string withMessage(const std::string& message) {
    return head + sectionStart + "- " + sectionMiddle + "1( " + message + sectionTail;
}

// The text of a bomb whose start reads: the header and one string of size
// zero bytes, which only ends far past the part of a log judged as it inflates.
std::string stringOfZeros(std::size_t size) { return "SLF" + std::to_string(size) + "\"" + std::string(size, '\0'); }

template <class T>
const T* as(const std::shared_ptr<DVTDocumentLocation>& location) {
    return dynamic_cast<const T*>(location.get());
}

}  // namespace

TEST(ActivityParser, ReadsGzipAndZlibFilesAlike) {
    TempDir dir;
    for (const std::string name : {"minimal", "messages", "nested", "commandline"}) {
        const std::string text = fixture(name + ".slf");
        const std::string expected = dump(parseBothWays(text).log);
        ASSERT_NE(expected, "none") << name;
        for (const auto& [wrapper, level] : {std::pair{Wrapper::gzip, 6}, std::pair{Wrapper::zlib, 6},
                                             std::pair{Wrapper::gzip, 0}, std::pair{Wrapper::zlib, 9}}) {
            const std::string path = (dir / (name + ".xcactivitylog")).string();
            lorvane::test::writeFile(path, compressed(text, wrapper, level));
            ActivityParser parser;
            EXPECT_EQ(dump(parser.parseLog(path, false, false)), expected) << name;
        }
    }
}

TEST(ActivityParser, SmallestCompleteLog) {
    const std::string text = fixture("minimal.slf");
    Lexer lexer("m");
    EXPECT_EQ(lexer.tokenize(text, false, false).size(), 21u);

    const auto log = parseBothWays(text).log;
    ASSERT_TRUE(log);
    EXPECT_EQ(log->version(), 10);
    const auto& main = *log->mainSection();
    EXPECT_EQ(typeid(main), typeid(IDEActivityLogSection));
    EXPECT_EQ(main.sectionType(), 0);
    EXPECT_EQ(main.domainType(), "Xcode.IDEActivityLogDomainType.BuildLog");
    EXPECT_EQ(main.title(), "Build MyApp");
    EXPECT_EQ(main.signature(), "Build MyApp");
    EXPECT_EQ(main.timeStartedRecording(), 694224000.25);
    EXPECT_EQ(main.timeStoppedRecording(), 694224012.5);
    EXPECT_TRUE(main.subSections().empty());
    EXPECT_TRUE(main.messages().empty());
    EXPECT_EQ(main.subtitle(), "Build succeeded");
    ASSERT_TRUE(main.location());
    EXPECT_EQ(lorvane::test::dynamicType(*main.location()), typeid(DVTDocumentLocation));
    EXPECT_EQ(main.location()->documentURLString(), "");
    EXPECT_EQ(main.location()->timestamp(), 0);
    EXPECT_EQ(main.uniqueIdentifier(), "5D9B1C2A-2D4B-4C49-9E4E-0F1B2C3D4E5F");
    EXPECT_EQ(main.localizedResultString(), "Build succeeded");
    EXPECT_EQ(main.unknown(), 0);
}

TEST(ActivityParser, SectionsWithMessages) {
    const auto log = parseBothWays(fixture("messages.slf")).log;
    ASSERT_TRUE(log);
    ASSERT_EQ(log->mainSection()->subSections().size(), 1u);
    const auto& step = *log->mainSection()->subSections()[0];
    EXPECT_EQ(step.sectionType(), 2);
    EXPECT_EQ(step.title(), "Compile A.swift (in target 'MyApp' from project 'MyApp')");  // trimmed
    EXPECT_EQ(step.signature(), "SwiftCompile normal arm64 /Users/jane/MyApp/A.swift");
    EXPECT_EQ(step.commandDetailDesc(), "/usr/bin/swiftc -c /Users/jane/MyApp/A.swift\r-module-name MyApp");
    EXPECT_FALSE(step.wasCancelled());
    EXPECT_TRUE(step.isQuiet());
    EXPECT_EQ(step.location()->documentURLString(), "file:///Users/jane/MyApp/A.swift");

    ASSERT_EQ(step.messages().size(), 2u);
    const auto& warning = *step.messages()[0];
    EXPECT_EQ(typeid(warning), typeid(IDEActivityLogMessage));
    EXPECT_EQ(warning.title(), "Variable 'x' was never used");
    EXPECT_EQ(warning.timeEmitted(), 694224001.0);
    EXPECT_EQ(warning.rangeEndInSectionText(), 120u);
    EXPECT_EQ(warning.rangeStartInSectionText(), 100u);
    EXPECT_EQ(warning.severity(), 1);
    EXPECT_EQ(warning.type(), "com.apple.dt.IDE.diagnostic");
    EXPECT_EQ(warning.additionalDescription(), "unused variable");
    ASSERT_EQ(warning.subMessages().size(), 1u);
    EXPECT_EQ(warning.subMessages()[0]->title(), "Remove it");

    const auto* text = as<DVTTextDocumentLocation>(warning.location());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->documentURLString(), "file:///Users/jane/MyApp/A.swift");
    EXPECT_EQ(text->startingLineNumber(), 2u);
    EXPECT_EQ(text->startingColumnNumber(), 4u);
    EXPECT_EQ(text->endingLineNumber(), 2u);
    EXPECT_EQ(text->endingColumnNumber(), 5u);
    EXPECT_EQ(text->characterRangeEnd(), 18446744073709551615u);
    EXPECT_EQ(text->characterRangeStart(), 100u);
    EXPECT_EQ(text->locationEncoding(), 1u);

    ASSERT_EQ(warning.secondaryLocations().size(), 2u);
    EXPECT_EQ(lorvane::test::dynamicType(*warning.secondaryLocations()[0]), typeid(DVTDocumentLocation));
    EXPECT_EQ(warning.secondaryLocations()[0]->documentURLString(), "");
    EXPECT_EQ(lorvane::test::dynamicType(*warning.secondaryLocations()[1]), typeid(DVTDocumentLocation));
    EXPECT_EQ(warning.secondaryLocations()[1]->timestamp(), 1.5);

    EXPECT_EQ(step.messages()[1]->title(), "Deprecated API");
    EXPECT_EQ(lorvane::test::dynamicType(*step.messages()[1]->location()), typeid(DVTDocumentLocation));
}

TEST(ActivityParser, EveryClassEncodesItsFieldsInOrder) {
    const auto log = parseBothWays(fixture("nested.slf")).log;
    ASSERT_TRUE(log);
    const std::string expected = fixture("nested.json");
    EXPECT_EQ(encodedJson(*log).dump(2) + "\n", expected);

    const auto& target = *log->mainSection()->subSections()[0];
    const auto& step = *target.subSections()[0];
    const auto* flow = dynamic_cast<const IDEActivityLogAnalyzerControlFlowStepMessage*>(step.messages()[1].get());
    ASSERT_TRUE(flow);
    ASSERT_EQ(flow->edges().size(), 2u);
    const auto* member = as<DVTMemberDocumentLocation>(flow->edges()[0]->endLocation());
    ASSERT_TRUE(member);
    EXPECT_EQ(member->member(), "other");
    const auto* console = dynamic_cast<const DBGConsoleLog*>(log->mainSection()->subSections()[2].get());
    ASSERT_TRUE(console);
    ASSERT_EQ(console->logConsoleItems().size(), 2u);  // the null element gives no item
    EXPECT_EQ(console->logConsoleItems()[1]->content(), "world");
}

TEST(ActivityParser, CommandLineLogsReadTheTrailingNumber) {
    const Parsed parsed = parseBothWays(fixture("commandline.slf"));
    ASSERT_TRUE(parsed.log);
    EXPECT_TRUE(parsed.isCommandLineLog);
    const auto& main = *parsed.log->mainSection();
    EXPECT_EQ(typeid(main), typeid(IDEActivityLogSection));
    EXPECT_EQ(main.unknown(), 8);
    const auto& subs = main.subSections();
    ASSERT_EQ(subs.size(), 3u);
    EXPECT_EQ(subs[0]->unknown(), 0);  // finished before the mark
    EXPECT_EQ(subs[1]->unknown(), 6);
    EXPECT_EQ(subs[1]->subSections()[0]->unknown(), 5);
    EXPECT_EQ(subs[2]->unknown(), 7);

    // The flag lasts: a parser that met a mark reads the number in every later log too.
    ActivityParser parser;
    Lexer lexer("c");
    parser.parseLogTokens(lexer.tokenize(fixture("commandline.slf"), false, false));
    EXPECT_TRUE(parser.isCommandLineLog());
    EXPECT_THROW(parser.parseLogTokens(Lexer("m").tokenize(smallest, false, false)), BrennickError);
    EXPECT_EQ(parser.parseLogTokens(Lexer("m").tokenize(smallest + "4#", false, false))->mainSection()->unknown(), 4);
}

TEST(ActivityParser, RefusesFilesThatAreNotCompressedLogs) {
    TempDir dir;
    const std::string log = fixture("minimal.slf");
    const std::string gzip = compressed(log, Wrapper::gzip);
    struct Case {
        std::string name;
        std::optional<std::string> content;  // none: no file
    };
    const Case invalid[] = {
        {"missing", std::nullopt},
        {"plain", log},
        {"truncated", gzip.substr(0, gzip.size() / 2)},
        {"header only", gzip.substr(0, 10)},
        {"corrupt", gzip.substr(0, 12) + std::string(40, '\xff') + gzip.substr(52)},
        {"zlib truncated", compressed(log, Wrapper::zlib).substr(0, 20)},
    };
    for (const Case& c : invalid) {
        const std::string path = (dir / c.name).string();
        if (c.content)
            lorvane::test::writeFile(path, *c.content);
        ActivityParser parser;
        try {
            parser.parseLog(path, false, false);
            ADD_FAILURE() << c.name << " parsed";
        } catch (const LogError& error) {
            EXPECT_EQ(error, LogError::invalidFile(path)) << c.name;
        }
    }
    ActivityParser parser;
    try {
        parser.parseLog(dir.path().string(), false, false);
        ADD_FAILURE() << "a folder parsed";
    } catch (const LogError& error) {
        EXPECT_EQ(error, LogError::invalidFile(dir.path().string()));
    }

    // Files that inflate but hold no SLF text reach the lexer's error, which
    // quotes what stands in the header's place.
    for (const auto& [name, content, quote] :
         {std::tuple<std::string, std::string, std::string>{"empty", "", ""},
          {"not slf", compressed("hello", Wrapper::gzip), " (it begins with \"hello\")"}}) {
        const std::string path = (dir / name).string();
        lorvane::test::writeFile(path, content);
        try {
            ActivityParser().parseLog(path, false, false);
            ADD_FAILURE() << name << " parsed";
        } catch (const BrennickError& error) {
            EXPECT_EQ(error, BrennickError::invalidLogHeader(path + quote));
        }
    }
}

// A low limit stands in for the 4 GiB one: a log that inflates to exactly
// the limit reads, a byte more is too large, with an error that names the
// limit. Under a memory limit, the memory limit bounds the text instead.
TEST(ActivityParser, RefusesLogsThatInflatePastTheLimit) {
    TempDir dir;
    const std::string log = fixture("minimal.slf");
    const std::string path = (dir / "log").string();
    const std::string bomb = (dir / "bomb").string();
    lorvane::test::writeFile(path, compressed(log, Wrapper::gzip));
    lorvane::test::writeFile(bomb, compressed(stringOfZeros(std::size_t(64) << 20), Wrapper::zlib));
    struct Case {
        std::string path;
        std::size_t limit;
        bool reads;
    };
    const Case cases[] = {{path, log.size(), true}, {path, log.size() - 1, false}, {bomb, 1 << 20, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit));
        ActivityParser parser;
        EXPECT_EQ(parser.inflateLimit(), maximumInflatedLogSize);
        parser.setInflateLimit(c.limit);
        try {
            EXPECT_NE(parser.parseLog(c.path, false, false), nullptr);
            EXPECT_TRUE(c.reads);
        } catch (const TooLargeToRead& error) {
            EXPECT_FALSE(c.reads);
            EXPECT_EQ(error.what(), c.path + " is too large: it inflates to more than " + memory::sizeText(c.limit));
        }
        const memory::Limit held(memory::smallestLimit);
        if (c.path == bomb)
            EXPECT_THROW(parser.parseLog(c.path, false, false), memory::LimitExceeded);
        else
            EXPECT_NE(parser.parseLog(c.path, false, false), nullptr);
    }
    EXPECT_EQ(maximumInflatedLogSize, std::size_t(4) << 30);
}

// The text of a log of a main section with count sub-sections.
std::string logOfSections(int count) {
    SectionData main{.title = "Build"};
    for (int n = 0; n < count; ++n)
        main.subSections.push_back(SectionData{.title = "Step " + std::to_string(n), .signature = "s"});
    return writeLog(10, main);
}

// A text whose tokens stop is refused where they stop, wherever that is, with
// the error and the lines of reading the whole text, at the cost of the text
// up to there: the inflate limit, far below the text's size, shows that the
// rest was never inflated, and the heap grows with the part that reads, not
// with what follows it. Logs that read go on to their end as before.
TEST(ActivityParser, RefusesATextWhereItsTokensStopWithoutInflatingTheRest) {
    TempDir dir;
    const std::string zeros(std::size_t(24) << 20, '\0');
    const std::string buildStart =
        "SLF010#21%IDEActivityLogSection1@0#39\"Xcode.IDEActivityLogDomainType.BuildLog12\"Build BigApp";
    std::string tokensThenJunk = "SLF";
    while (tokensThenJunk.size() < 300000)
        tokensThenJunk += "12345# 3\"abc" + std::string(985, ' ');
    tokensThenJunk += "Z";
    // The main section's text, one string across many pieces of the text.
    const std::string longText = writeLog(10, SectionData{.title = "Build", .text = std::string(2000000, 'x')});
    const std::string small = logOfSections(2000);
    const std::string large = logOfSections(20000);
    ASSERT_GT(small.size(), std::size_t(100000));

    struct Case {
        std::string name;
        std::string text;
        std::size_t readingPart;  // of a text refused: the size of the part that reads
        bool redacted = false;
    };
    const Case cases[] = {
        {"zeros right after the header", "SLF" + zeros, 3},
        {"zeros after a build log's start", buildStart + zeros, buildStart.size()},
        {"junk after many tokens", tokensThenJunk + zeros, tokensThenJunk.size()},
        {"a user's folder, then junk", "SLF18\"/Users/jane/Build\"" + zeros, 25, true},
        {"zeros after a whole log", small + zeros, small.size()},
        {"zeros after a whole log ten times as large", large + zeros, large.size()},
        {"a long string", longText, 0},
        {"many sections", large, 0},
    };
    const std::size_t limit = std::size_t(8) << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool reads = c.readingPart == 0;
        const std::string path = (dir / "log").string();
        lorvane::test::writeFile(path, compressed(c.text, Wrapper::gzip));
        std::size_t used = 0;
        const auto read = [&](auto parse) {
            Parsed parsed;
            std::ostringstream out;
            ScopedStandardOutput scoped(out);
            const lorvane::test::HeapGrowth heap;
            ActivityParser parser;
            parser.setInflateLimit(reads ? maximumInflatedLogSize : limit);
            try {
                parsed.log = parse(parser);
            } catch (const std::exception& error) {
                parsed.error = error.what();
            }
            parsed.printed = out.str();
            used = heap.most();
            return parsed;
        };
        const Parsed inflated = read([&](ActivityParser& parser) { return parser.parseLog(path, c.redacted, false); });
        const std::size_t usedInflating = used;
        const Parsed whole = read([&](ActivityParser& parser) {
            return parser.parseLogText(c.text, path, c.redacted, false);
        });
        EXPECT_EQ(inflated.error, whole.error);
        EXPECT_EQ(inflated.printed, whole.printed);
        EXPECT_EQ(dump(inflated.log), dump(whole.log));
        EXPECT_EQ(bool(inflated.log), reads);
        if (!reads) {
            EXPECT_GE(usedInflating, c.readingPart);
            // A tiny section takes about 1.7 KB of objects.
            EXPECT_LE(usedInflating, 32 * c.readingPart + (std::size_t(1) << 20));
        }
    }
}

// Reading a log is held to a memory limit by the heap it really takes: a log
// that needs more stops with LimitExceeded as soon as its heap passes the
// limit's checkpoint, whatever takes it (its objects, its text while it
// inflates, the class-name table, values that reading rewrote: repaired to
// UTF-8 or redacted), and the heap never passes the ceiling. The same make of
// log, a tenth as large, reads under the same limit.
TEST(ActivityParser, StopsWhereItsHeapPassesAMemoryLimit) {
    ASSERT_TRUE(memory::heapIsCounted());
    TempDir dir;
    const std::string path = (dir / "log").string();
    const std::size_t limit = std::size_t(64) << 20;
    const std::size_t ceiling = memory::heapCeiling(limit);
    ASSERT_EQ(ceiling, std::size_t(16) << 20);

    // count strings of the value, each in a section of its own.
    const auto logOfTexts = [](int count, const std::string& value) {
        SectionData main{.title = "Build"};
        for (int n = 0; n < count; ++n)
            main.subSections.push_back(SectionData{.title = value});
        return writeLog(10, main);
    };
    const auto classNames = [](int count) {
        std::string text = "SLF0";
        for (int n = 0; n < count; ++n)
            text += "1%x";
        return text;
    };
    const std::string invalid(2000, '\xff');
    std::string folders;
    while (folders.size() < 2000)
        folders += "/Users/a/";
    struct Case {
        std::string name;
        // The text of a log that needs more than the limit (a tenth of it: less).
        std::function<std::string(int tenths)> text;
        bool redacted = false;
    };
    const Case cases[] = {
        {"many sections", [&](int tenths) { return logOfSections(10000 * tenths); }},
        {"a long text",
         [&](int tenths) {
             return writeLog(10, SectionData{.text = std::string(std::size_t(tenths) * (std::size_t(32) << 20) / 10, 'x')});
         }},
        {"a long class-name table", [&](int tenths) { return classNames(200000 * tenths); }},
        {"values repaired to UTF-8", [&](int tenths) { return logOfTexts(300 * tenths, invalid); }},
        {"values redacted", [&](int tenths) { return logOfTexts(300 * tenths, folders); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const int tenths : {1, 10}) {
            lorvane::test::writeFile(path, compressed(c.text(tenths), Wrapper::gzip));
            std::ostringstream out;
            ScopedStandardOutput scoped(out);
            const std::size_t before = memory::heapInUse();
            ASSERT_LT(before, ceiling / 4);
            bool stopped = false;
            {
                const memory::Limit held(limit);
                memory::resetHeapPeak();
                try {
                    ActivityParser().parseLog(path, c.redacted, false);
                } catch (const memory::LimitExceeded& error) {
                    stopped = true;
                    EXPECT_EQ(error.limit(), limit);
                    EXPECT_STREQ(error.what(), "needs more than the memory limit of 64 MiB");
                } catch (const std::exception&) {
                    // the class names are no log: read whole, they fail to parse
                }
                EXPECT_LE(memory::heapPeak(), memory::limitRefusesAllocations ? ceiling : 2 * ceiling);
            }
            EXPECT_EQ(stopped, tenths == 10);
            EXPECT_LE(memory::heapInUse(), before + (std::size_t(1) << 20));
        }
    }
    // What stops the rewritten values is what reading made of them: the same
    // log with values that need no rewriting reads.
    lorvane::test::writeFile(path, compressed(logOfTexts(3000, std::string(2000, 'x')), Wrapper::gzip));
    const memory::Limit held(limit);
    EXPECT_NO_THROW(ActivityParser().parseLog(path, true, false));
}

// An allocation that the limit refuses inside zlib (its state, its window)
// stops the inflating at the limit as any other does: zlib says it as an
// error of its own, which is no sign of an invalid log. Held just past the
// checkpoint by a block, the heap leaves each small room in turn below the
// ceiling, so that whichever allocation comes first past it is the refused
// one; a text that takes more than one step to inflate needs zlib's window.
TEST(LogInflater, AnAllocationThatTheLimitRefusesInsideZlibStopsTheInflatingAtTheLimit) {
    if (!memory::limitRefusesAllocations)
        GTEST_SKIP() << "no allocation is refused under AddressSanitizer";
    const std::string log = compressed(logOfSections(10000), Wrapper::gzip);
    const InflatedTextCheck undecided = [](std::string_view) { return std::optional<bool>(); };
    const std::size_t ceiling = memory::heapCeiling(memory::smallestLimit);
    for (std::size_t room = 0; room <= std::size_t(160) << 10; room += std::size_t(4) << 10) {
        SCOPED_TRACE(room);
        const memory::Limit held(memory::smallestLimit);
        std::unique_ptr<char[]> block(new char[ceiling - memory::heapInUse() - room]);
        asm volatile("" : : "r"(block.get()) : "memory");
        InflateFailure failure = InflateFailure::refused;
        try {
            const bool inflated = inflateLog(log, maximumInflatedLogSize, &failure, undecided).has_value();
            ADD_FAILURE() << (inflated ? "inflated" : "failed as " + std::to_string(int(failure)));
        } catch (const memory::LimitExceeded&) {
        }
    }
}

// Memory that runs out while a log is read is the log's error, which says
// what ran out and names the log: no bare std::bad_alloc reaches the caller.
TEST(ActivityParserDeathTest, RunningOutOfMemoryIsTheLogsError) {
    TempDir dir;
    const std::string bomb = (dir / "bomb").string();
    lorvane::test::writeFile(bomb, compressed(stringOfZeros(std::size_t(128) << 20), Wrapper::gzip));
    const auto readUnderALimit = [&] {
        lorvane::test::limitAddressSpace(std::size_t(32) << 20);
        int code = 1;
        try {
            ActivityParser().parseLog(bomb, false, false);
        } catch (const memory::OutOfMemory& error) {
            code = std::string(error.what()) == "The system ran out of memory while reading " + bomb ? 0 : 2;
        } catch (...) {
            code = 3;
        }
        std::_Exit(code);
    };
    EXPECT_EXIT(readUnderALimit(), ::testing::ExitedWithCode(0), "");
}

TEST(ActivityParser, FailsWithTheInnermostReadersMessage) {
    const std::string locationHead = head + sectionStart + "- " + sectionMiddle + noMessages + "0# 0# 0# 0\" ";
    const std::string withMessageLocation = head + sectionStart + "- " + sectionMiddle + "1( 21%IDEActivityLogMessage2@ "
                                            "0\" 0\" 0# 0# 0# - 0# 0\" ";
    const std::string flowStep = head + sectionStart + "- " + sectionMiddle +
                                 "1( 44%IDEActivityLogAnalyzerControlFlowStepMessage2@ " + messageFields + "0# - ";
    const std::string consoleHead = head + sectionStart + "1( 13%DBGConsoleLog2@ " + sectionStart + "- " +
                                    sectionMiddle + noMessages + sectionTail;
    const std::pair<std::string, std::string> cases[] = {
        {"SLF", "Unexpected EOF parsing Int"},
        {"SLF 1\"x", "Unexpected token parsing Int: [type: string, value: \"x\"]"},
        {"SLF 128#", "Unexpected value parsing Int8: 128"},
        {"SLF 10#", "Unexpected EOF parsing ClassRef"},
        {"SLF 10# 1%A", "Unexpected EOF parsing ClassRef"},
        {"SLF 10# 1%A 5#", "Unexpected EOF parsing ClassRef: [type: int, value: 5]"},
        {"SLF 10# 1%A 1%B", "Unexpected EOF parsing ClassRef: [type: className, name: \"B\"]"},
        {"SLF 10# -", "Unexpected token found parsing IDEActivityLogSection [type: nil]"},
        {"SLF 10# 1# 1# 1%A1@", "Unexpected token found parsing IDEActivityLogSection [type: int, value: 1]"},
        {"SLF 10# 3%Foo1@", "Unexpected className found parsing IDEActivityLogSection Foo"},
        {head + "1\"x", "Unexpected token parsing Int: [type: string, value: \"x\"]"},
        {head + "0# 1#", "Unexpected token parsing String: [type: int, value: 1]"},
        {head + "0#", "Unexpected EOF parsing String"},
        {head + "0# 0\" 0\" 0\" 5#", "Unexpected token parsing Double: [type: int, value: 5]"},
        {head + "0# 0\" 0\" 0\"", "Unexpected EOF parsing Double"},
        {head + sectionStart, "Unexpected EOF parsing array of IDEActivityLogSection"},
        {head + sectionStart + "0\"", "Unexpected token parsing array of IDEActivityLogSection: [type: string, value: \"\"]"},
        {head + sectionStart + "1( 3%Foo2@", "Unexpected className found parsing IDEActivityLogSection Foo"},
        {head + sectionStart + "- " + sectionMiddle, "Parsing [IDEActivityLogMessage]"},
        {head + sectionStart + "- " + sectionMiddle + "0#",
         "Unexpected token parsing array of IDEActivityLogMessage [type: int, value: 0]"},
        {withMessage("-"), "Unexpected token found parsing IDEActivityLogMessage [type: nil]"},
        {withMessage("3%Foo2@"), "Unexpected className found parsing IDEActivityLogMessage Foo"},
        {head + sectionStart + "- " + sectionMiddle + noMessages + "2#", "Unexpected value parsing Bool: 2"},
        {head + sectionStart + "- " + sectionMiddle + noMessages + "-", "Unexpected token parsing Bool: [type: nil]"},
        {head + sectionStart + "- " + sectionMiddle + noMessages + "0# 0#", "Unexpected EOF parsing Bool"},
        {locationHead + "0#", "Unexpected token found parsing DocumentLocation [type: int, value: 0]"},
        {locationHead + "3%Foo2@", "Unexpected className found parsing DocumentLocation Foo"},
        {locationHead, "Unexpected EOF parsing ClassRef"},
        {withMessageLocation + "24%IBDocumentMemberLocation3@ 0\" 0^ -",
         "Unexpected token found parsing IBMemberID [type: nil]"},
        {withMessageLocation + "24%IBDocumentMemberLocation3@ 0\" 0^ 3%Foo4@",
         "Unexpected className found parsing IBMemberID Foo"},
        {withMessageLocation + "24%IBDocumentMemberLocation3@ 0\" 0^ 10%IBMemberID4@ 0\" 0#",
         "Unexpected Token parsing IBAttributeSearchLocation: [type: int, value: 0]"},
        {withMessageLocation + "24%IBDocumentMemberLocation3@ 0\" 0^ 10%IBMemberID4@ 0\"",
         "Unexpected EOF parsing IBAttributeSearchLocation"},
        {withMessageLocation + "- 0\"", "Unexpected EOF parsing [DocumentLocation]"},
        {withMessageLocation + "- 0\" 0\"",
         "Unexpected token parsing array of DocumentLocation [type: string, value: \"\"]"},
        {withMessageLocation + "- 0\" 1( 3%Foo3@", "Unexpected className found parsing DocumentLocation Foo"},
        {withMessage("21%IDEActivityLogMessage2@ 0\" 0\" 0# 0# 0# - 9223372036854775808#"),
         "Unexpected value parsing Int: 9223372036854775808"},
        {withMessage("21%IDEActivityLogMessage2@ 0\" 0\" f03f^"),
         "Unexpected token parsing Int: [type: double, value: 1.0]"},
        {flowStep, "Unexpected EOF parsing array of IDEActivityLogAnalyzerControlFlowStepEdge"},
        {flowStep + "0\"",
         "Unexpected token parsing array of IDEActivityLogAnalyzerControlFlowStepEdge: [type: string, value: \"\"]"},
        {flowStep + "1( -", "Unexpected token found parsing IDEActivityLogAnalyzerControlFlowStepEdge [type: nil]"},
        {flowStep + "1( 3%Foo3@", "Unexpected className found parsing IDEActivityLogAnalyzerControlFlowStepEdge Foo"},
        {consoleHead, "Unexpected EOF parsing array of IDEConsoleItem"},
        {consoleHead + "0#", "Unexpected token parsing array of IDEConsoleItem: [type: int, value: 0]"},
        {consoleHead + "1( 0#", "Unexpected token found parsing IDEConsoleItem [type: int, value: 0]"},
        {consoleHead + "1( 3%Foo3@", "Unexpected className found parsing IDEConsoleItem Foo"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        const Parsed parsed = parseBothWays(text);
        EXPECT_EQ(parsed.error, "Error parsing the log: " + message);
        EXPECT_EQ(parsed.printed, "");
    }
}

TEST(ActivityParser, RefusesCountsAndValuesThatDoNotFit) {
    // A negative count cannot be written in SLF, but a token list can hold one.
    const TokenList lexed = Lexer("x").tokenize(head + sectionStart, false, false);
    std::vector<Token> tokens = lexed.tokens();
    tokens.push_back(Token::makeList(-1));
    try {
        ActivityParser().parseLogTokens(TokenList(tokens));
        ADD_FAILURE() << "parsed";
    } catch (const BrennickError& error) {
        EXPECT_EQ(error, BrennickError::parseError(
                             "Unexpected token parsing array of IDEActivityLogSection: [type: list, count: -1]"));
    }
    // A huge count is read element by element and ends at the end of the tokens.
    EXPECT_EQ(parseBothWays(head + sectionStart + "9223372036854775807(").error,
              "Error parsing the log: Unexpected EOF parsing ClassRef");

    EXPECT_TRUE(parseBothWays("SLF 127# 21%IDEActivityLogSection1@ 127#" + smallest.substr(head.size() + 3)).log);
    EXPECT_EQ(parseBothWays(head + "128#").error, "Error parsing the log: Unexpected value parsing Int8: 128");

    // timeEmitted is an int stored as the nearest double.
    const auto log = parseBothWays(withMessage("21%IDEActivityLogMessage2@ 0\" 0\" 9007199254740993# 0# 0# - 0# 0\" - "
                                               "0\" - 0\" "))
                         .log;
    ASSERT_TRUE(log);
    EXPECT_EQ(log->mainSection()->messages()[0]->timeEmitted(), 9007199254740992.0);
}

TEST(ActivityParser, ReadsAlternativeSpellingsAlike) {
    const std::string sub = sectionStart + "- " + sectionMiddle + noMessages + sectionTail;
    // A class named again, and referred to alone.
    const Parsed named = parseBothWays(head + sectionStart + "1( 21%IDEActivityLogSection2@ " + sub + sectionMiddle +
                                       noMessages + sectionTail);
    const Parsed referred = parseBothWays(head + sectionStart + "1( 1@ " + sub + sectionMiddle + noMessages +
                                          sectionTail);
    ASSERT_TRUE(named.log);
    EXPECT_EQ(dump(named.log), dump(referred.log));

    // Empty arrays as null or as a zero count; texts as null or trimmed.
    const std::string zeroCounts = head + "0# - - - 0^ 0^ 0( - 0( 0# 0# 0# - - - - - -";
    const Parsed counted = parseBothWays(zeroCounts);
    ASSERT_TRUE(counted.log);
    EXPECT_EQ(dump(counted.log), dump(parseBothWays(smallest).log));
    const Parsed trimmed = parseBothWays(head + "0# 3\" \n  7\"  a b\n\t 0\" " + smallest.substr(head.size() + 12));
    ASSERT_TRUE(trimmed.log);
    EXPECT_EQ(trimmed.log->mainSection()->title(), "a b");

    // Anything after the main section is ignored, but it must still lex.
    EXPECT_EQ(dump(parseBothWays(smallest + "1# 5\"extra 3%Foo1@").log), dump(parseBothWays(smallest).log));
}

TEST(ActivityParser, LexerFailuresWinOverParseFailures) {
    struct Case {
        std::string text;
        std::string error;
        bool flagAfter;
    };
    std::string manyInts;
    for (int i = 0; i < 6000; ++i)
        manyInts += "1# ";
    const Case cases[] = {
        // The parse would fail first, but lexing the whole text fails too.
        {"SLF 10# - 1#x", "The line x doesn't seem like a valid SLF line", false},
        // The same, where the lexer fails only after the tokens the parser
        // was given first: the rest is lexed after the parse failed.
        {"SLF 10# - " + manyInts + "!", "The line  ! doesn't seem like a valid SLF line", false},
        // A complete log followed by text that does not lex.
        {smallest + "1#!", "The line ! doesn't seem like a valid SLF line", false},
        // A command-line mark seen before the lexer fails leaves the flag as it was.
        {"SLF 10# 1# 1%A1@ ???", "The line  ??? doesn't seem like a valid SLF line", false},
        {"SLF 10# 1# 1%A1@ 5#", "Error parsing the log: Unexpected className found parsing IDEActivityLogSection A",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Parsed parsed = parseBothWays(c.text);
        EXPECT_EQ(parsed.error, c.error);
        EXPECT_EQ(parsed.isCommandLineLog, c.flagAfter);
    }
    EXPECT_TRUE(parseBothWays("SLF 10# 1#x", true).isCommandLineLog);
    // The tokens read before the stop are printed in both ways of reading.
    EXPECT_EQ(parseBothWays("SLF 10# ab#- 3\"abc !").printed,
              "error parsing int\n[[type: int, value: 10], [type: nil], [type: string, value: \"abc\"]]\n");
}

TEST(ActivityParser, RefusesNestingDeeperThanTheLimit) {
    const auto nested = [](int depth, bool messages) {
        SectionData main;
        if (messages) {
            MessageData* message = &main.messages.emplace_back();
            for (int level = 1; level < depth; ++level)
                message = &message->subMessages.emplace_back();
        } else {
            SectionData* section = &main;
            for (int level = 1; level < depth; ++level)
                section = &section->subSections.emplace_back();
        }
        return writeLog(10, main);
    };
    EXPECT_TRUE(parseBothWays(nested(ActivityParser::maxNestingDepth, false)).log);
    EXPECT_EQ(parseBothWays(nested(ActivityParser::maxNestingDepth + 1, false)).error,
              "Error parsing the log: Nesting too deep parsing IDEActivityLogSection");
    EXPECT_TRUE(parseBothWays(nested(ActivityParser::maxNestingDepth - 1, true)).log);
    EXPECT_EQ(parseBothWays(nested(ActivityParser::maxNestingDepth, true)).error,
              "Error parsing the log: Nesting too deep parsing IDEActivityLogMessage");
}

TEST(ActivityParser, LargeLogsReadTheSameBothWays) {
    SectionData main{.title = "Build"};
    for (int target = 0; target < 30; ++target) {
        SectionData& group = main.subSections.emplace_back(SectionData{
            .className = "IDEActivityLogMajorGroupSection", .title = "Build target T" + std::to_string(target)});
        for (int step = 0; step < 40; ++step) {
            SectionData& compile = group.subSections.emplace_back(SectionData{
                .className = "IDEActivityLogCommandInvocationSection",
                .title = "Compile F" + std::to_string(step) + ".swift",
                .signature = "SwiftCompile normal arm64 /p/F" + std::to_string(step) + ".swift",
                .timeStartedRecording = step + 0.25,
                .timeStoppedRecording = step + 0.75,
                .location = {.className = "DVTDocumentLocation", .documentURLString = "file:///p/F.swift"},
                .commandDetailDesc = "swiftc -c /p/F" + std::to_string(step) + ".swift"});
            for (int m = 0; m < step % 4; ++m)
                compile.messages.push_back(MessageData{
                    .title = "warning " + std::to_string(m),
                    .location = {.documentURLString = "file:///p/F.swift", .textNumbers = {1, 2, 3, 4, 5, 6, 7}}});
        }
    }
    const std::string text = writeLog(10, main);
    const auto log = parseBothWays(text).log;
    ASSERT_TRUE(log);
    ASSERT_EQ(log->mainSection()->subSections().size(), 30u);
    const auto& step = *log->mainSection()->subSections()[29]->subSections()[39];
    EXPECT_EQ(step.title(), "Compile F39.swift");
    EXPECT_EQ(step.timeStoppedRecording(), 39.75);
    ASSERT_EQ(step.messages().size(), 3u);
    EXPECT_EQ(dynamic_cast<const DVTTextDocumentLocation&>(*step.messages()[2]->location()).locationEncoding(), 7u);
}

// Letters that hardly compress, the same in every run.
std::string randomLetters(std::size_t size) {
    std::mt19937 generator(67);
    std::string letters;
    while (letters.size() < size)
        letters += char('a' + generator() % 26);
    return letters;
}

// The start of the main section (what comes before its sub-sections) is read
// from the first bytes of the file alone, as the whole log gives it, for
// plain and command-line logs (a number may mark the main section itself,
// before its class), gzip and zlib; a log cut short after those
// bytes, which reading it whole refuses, gives it too. Files whose first
// bytes don't hold it (cut, garbled or not deflate data, a header longer
// than they are, tokens that stop or overflow, a bomb, which is inflated no
// further than they need) give none, printing nothing and leaving the
// parser's state as it was.
TEST(ActivityParser, ReadsTheMainSectionsStartFromTheFirstBytesAlone) {
    TempDir dir;
    const auto start = [](const IDEActivityLogSection& section) {
        return std::tuple(section.sectionType(), std::string(section.domainType()), std::string(section.title()),
                          std::string(section.signature()), section.timeStartedRecording(),
                          section.timeStoppedRecording());
    };
    SectionData large{.title = "Build", .timeStartedRecording = 700000000.25, .text = randomLetters(300 << 10)};
    const std::string largeText = writeLog(10, large);
    const SectionData marked{.className = "IDECommandLineBuildLog",
                             .commandLineMark = true,
                             .title = "Build",
                             .timeStartedRecording = 700000000.5,
                             .timeStoppedRecording = 700000001.5,
                             .unknown = 0};
    ASSERT_GT(compressed(largeText, Wrapper::zlib).size(), std::size_t(64) << 10) << "more than the first bytes read";
    const std::pair<std::string, std::string> logs[] = {
        {"minimal", fixture("minimal.slf")},       {"messages", fixture("messages.slf")},
        {"nested", fixture("nested.slf")},         {"commandline", fixture("commandline.slf")},
        {"large", largeText},
        {"command-line mark", writeLog(10, marked)},
    };
    for (const auto& [name, text] : logs) {
        for (const Wrapper wrapper : {Wrapper::gzip, Wrapper::zlib}) {
            SCOPED_TRACE(name);
            const std::string path = (dir / name).string();
            lorvane::test::writeFile(path, compressed(text, wrapper));
            const auto whole = ActivityParser().parseLog(path, false, false);
            lorvane::test::writeFile(path, compressed(text.substr(0, text.size() * 9 / 10), wrapper));
            std::ostringstream printed;
            ScopedStandardOutput scoped(printed);
            ActivityParser parser;
            const auto head = parser.readMainSectionStart(path);
            ASSERT_TRUE(head);
            EXPECT_EQ(start(*head), start(*whole->mainSection()));
            EXPECT_TRUE(head->subSections().empty());
            EXPECT_FALSE(parser.isCommandLineLog());
            EXPECT_EQ(printed.str(), "");
        }
    }
    EXPECT_THROW(ActivityParser().parseLog((dir / "large").string(), false, false), BrennickError);

    SectionData longTitle = large;
    longTitle.title = randomLetters(300 << 10);
    longTitle.text.clear();
    const std::string smallestLog = compressed(smallest, Wrapper::gzip);
    std::string fileName(100 << 10, 'n');
    gz_header longName{};
    longName.name = reinterpret_cast<Bytef*>(fileName.data());
    const std::pair<std::string, std::optional<std::string>> none[] = {
        {"missing", std::nullopt},
        {"plain", smallest},
        {"empty", ""},
        {"not slf", compressed("hello", Wrapper::gzip)},
        {"cut before the start", compressed(smallest.substr(0, head.size() + 8), Wrapper::gzip)},
        {"cut compressed", smallestLog.substr(0, 12)},
        {"title past the first bytes", compressed(writeLog(10, longTitle), Wrapper::zlib)},
        {"gzip header alone", smallestLog.substr(0, 10)},
        {"garbled", smallestLog.substr(0, 10) + std::string(64, '\xff') + smallestLog.substr(10)},
        {"header past the first bytes",
         compressed(smallest, Wrapper::gzip, Z_DEFAULT_COMPRESSION,
                    [&](z_stream& stream) { return deflateSetHeader(&stream, &longName); })},
        {"preset dictionary", compressed(smallest, Wrapper::zlib, Z_DEFAULT_COMPRESSION, [](z_stream& stream) {
             return deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>("SLF"), 3);
         })},
        {"version past 64 bits", compressed("SLF 99999999999999999999# " + smallest.substr(8), Wrapper::gzip)},
        {"version past 8 bits", compressed("SLF 128# " + smallest.substr(8), Wrapper::gzip)},
        {"undefined class", compressed("SLF 10# 1@ " + sectionStart, Wrapper::gzip)},
        {"string past the text", compressed(head + "0# 9223372036854775807\" 0\" ", Wrapper::gzip)},
        {"string of 2^64", compressed(head + "0# 18446744073709551616\" 0\" ", Wrapper::gzip)},
        {"no class", compressed("SLF 10# " + sectionStart, Wrapper::gzip)},
        {"bomb", compressed(stringOfZeros(std::size_t(128) << 20), Wrapper::gzip)},
        {"run of delimiters", compressed(head + "0" + std::string(std::size_t(1) << 20, '#'), Wrapper::gzip)},
    };
    for (const auto& [name, content] : none) {
        SCOPED_TRACE(name);
        const std::string path = (dir / name).string();
        if (content)
            lorvane::test::writeFile(path, *content);
        std::ostringstream printed;
        ScopedStandardOutput scoped(printed);
        // A bomb inflates no further than the first bytes need.
        const memory::Limit held(memory::smallestLimit);
        EXPECT_EQ(ActivityParser().readMainSectionStart(path), nullptr);
        EXPECT_EQ(printed.str(), "");
    }
    // Neither a folder nor a pipe, whose opening would wait for a writer.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(ActivityParser().readMainSectionStart((dir / "pipe").string()), nullptr);
    EXPECT_EQ(ActivityParser().readMainSectionStart(dir.path().string()), nullptr);
}

TEST(ActivityParser, TheTreeOutlivesTheParserAndTheText) {
    TempDir dir;
    const std::string path = (dir / "a.xcactivitylog").string();
    lorvane::test::writeFile(path, compressed(fixture("messages.slf"), Wrapper::gzip));
    std::shared_ptr<IDEActivityLogMessage> message;
    {
        auto log = ActivityParser().parseLog(path, false, false);
        message = log->mainSection()->subSections()[0]->messages()[0];
    }
    EXPECT_EQ(message->title(), "Variable 'x' was never used");
    EXPECT_EQ(message->location()->documentURLString(), "file:///Users/jane/MyApp/A.swift");
}

TEST(ActivityParser, PassesTheRedactionFlagsToTheLexer) {
    TempDir dir;
    const std::string path = (dir / "a.xcactivitylog").string();
    lorvane::test::writeFile(path, compressed(fixture("messages.slf"), Wrapper::zlib));
    const auto log = ActivityParser().parseLog(path, true, false);
    const auto& step = *log->mainSection()->subSections()[0];
    EXPECT_EQ(step.signature(), "SwiftCompile normal arm64 /Users/<redacted>/MyApp/A.swift");
    EXPECT_EQ(step.messages()[0]->location()->documentURLString(), "file:///Users/<redacted>/MyApp/A.swift");
    EXPECT_EQ(ActivityParser().parseLog(path, false, false)->mainSection()->subSections()[0]->signature(),
              "SwiftCompile normal arm64 /Users/jane/MyApp/A.swift");
}
