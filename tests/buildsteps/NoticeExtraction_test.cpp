/*
 * Tests how build-log sections become notices and checks the helpers that extraction uses. The
 * message and section builders assemble small activity-log objects, and
 * Notice::parseFromLogSection turns them into notices that expectNotices compares by type, title
 * and detail. Further tests cover analyzer event steps, truncation of large sections, and the
 * splitting of compiler output into diagnostic blocks keyed by position. The last tests cover
 * deprecation detection and the warning-flag pattern.
 */
#include "buildsteps/NoticeExtraction.h"

#include <gtest/gtest.h>

using namespace lorvane::buildsteps;
using namespace lorvane::activitylog;

namespace {

using MessagePtr = std::shared_ptr<IDEActivityLogMessage>;

// A location is made only for a non-empty URL. It is then a text location carrying the given line
// and column, so messages built without a URL have a null location.
MessagePtr message(std::string_view title, std::string_view category, std::string_view url = "",
                   std::uint64_t line = 0, std::uint64_t column = 0) {
    std::shared_ptr<DVTDocumentLocation> location;
    if (!url.empty())
        location = std::make_shared<DVTTextDocumentLocation>(
            DVTDocumentLocation::Fields{.documentURLString = url},
            DVTTextDocumentLocation::Fields{.startingLineNumber = line, .startingColumnNumber = column});
    return std::make_shared<IDEActivityLogMessage>(
        IDEActivityLogMessage::Fields{.title = title, .location = location, .categoryIdent = category});
}

// Every section gets a location object, even one whose URL is empty.
std::shared_ptr<IDEActivityLogSection> section(std::vector<MessagePtr> messages, std::string_view text = "",
                                               std::string_view url = "", std::string_view signature = "") {
    return std::make_shared<IDEActivityLogSection>(IDEActivityLogSection::Fields{
        .signature = signature, .text = text, .messages = std::move(messages),
        .location = std::make_shared<DVTDocumentLocation>(DVTDocumentLocation::Fields{.documentURLString = url})});
}

// A plain copy of a notice's type, title and detail, where detail is nullopt when the notice has
// none.
struct Seen {
    NoticeType type;
    std::string title;
    std::optional<std::string> detail;
};

std::vector<Seen> seen(const NoticeList& notices) {
    std::vector<Seen> result;
    for (const NoticePtr& n : notices)
        result.push_back({n->type(), std::string(n->title()), n->detail() ? std::optional(n->detail()->str()) : std::nullopt});
    return result;
}

// The size ASSERT returns only from this helper, so a mismatch in one case still lets the caller's
// loop check the remaining cases.
void expectNotices(const NoticeList& notices, const std::vector<Seen>& expected, const std::string& name) {
    const auto actual = seen(notices);
    ASSERT_EQ(actual.size(), expected.size()) << name;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].type, expected[i].type) << name << " #" << i;
        EXPECT_EQ(actual[i].title, expected[i].title) << name << " #" << i;
        EXPECT_EQ(actual[i].detail, expected[i].detail) << name << " #" << i;
    }
}

}  // namespace

TEST(NoticeExtractionTest, SectionsGiveTheirNotices) {
    // Lone carriage returns split the blocks; the CRLF inside the error block does not.
    const std::string swiftText = "/p/A.swift:3:5: error: bad\r  code\r\n  more\r/p/A.swift:9:1: warning: meh";
    const struct {
        std::string name;
        std::shared_ptr<IDEActivityLogSection> section;
        DetailStepType kind;
        std::vector<Seen> expected;
    } cases[] = {
        {"empty category takes the text's kind", section({message("t", "")}, "nothing to see"), DetailStepType::other,
         {{NoticeType::note, "t", "nothing to see"}}},
        {"script phase", section({message("t", "Command PhaseScriptExecution failed")}, "out", "", "PhaseScriptExecution Run"),
         DetailStepType::scriptExecution, {{NoticeType::scriptPhaseError, "t", "out PhaseScriptExecution Run"}}},
        {"linker error", section({message("t", "Apple Mach-O Linker Error")}), DetailStepType::linker,
         {{NoticeType::linkerError, "t", ""}}},
        {"error elsewhere", section({message("t", "Apple Mach-O Linker Error")}), DetailStepType::other,
         {{NoticeType::error, "t", ""}}},
        {"swift notices take their block", section({message("bad", "Swift Compiler Error", "file:///p/A.swift", 2, 4),
                                                    message("meh", "Swift Compiler Warning", "file:///p/A.swift", 8, 0),
                                                    message("none", "Swift Compiler Warning", "file:///p/A.swift", 1, 1)},
                                                   swiftText),
         DetailStepType::swiftCompilation,
         {{NoticeType::swiftError, "bad", "/p/A.swift:3:5: error: bad\n  code\r\n  more"},
          {NoticeType::swiftWarning, "meh", "/p/A.swift:9:1: warning: meh"},
          {NoticeType::swiftWarning, "none", std::nullopt}}},
        {"swift notice of another file is dropped",
         section({message("x", "Swift Compiler Warning", "file:///p/B.swift")}, "", "file:///p/A.swift"),
         DetailStepType::swiftCompilation, {}},
        {"an error: output keeps every swift notice whole",
         section({message("x", "Swift Compiler Warning", "file:///p/B.swift")}, "error: fatal", "file:///p/A.swift"),
         DetailStepType::swiftCompilation, {{NoticeType::swiftWarning, "x", "error: fatal"}}},
        {"deprecation by title", section({message("'f()' was deprecated in iOS 13", "Swift Compiler Warning")}),
         DetailStepType::swiftCompilation, {{NoticeType::deprecatedWarning, "'f()' was deprecated in iOS 13", std::nullopt}}},
        {"three flags, five messages",
         section({message("a", "Semantic Issue"), message("b", "x"), message("c", "x"), message("d", "Warning"),
                  message("a", "Warning")},
                 "[-Wunused] x [-Wshadow,-Werror]] y [-Wformat]"),
         DetailStepType::cCompilation,
         {{NoticeType::clangWarning, "a", std::nullopt}, {NoticeType::clangError, "b", std::nullopt},
          {NoticeType::clangWarning, "c", std::nullopt}, {NoticeType::projectWarning, "d", "[-Wunused] x [-Wshadow,-Werror]] y [-Wformat]"}}},
        {"deprecated flag on the section's file",
         section({message("old", "x", "file:///a.m")}, "[-Wdeprecated-declarations]", "file:///a.m"),
         DetailStepType::cCompilation, {{NoticeType::deprecatedWarning, "old", std::nullopt}}},
        // The pair gives no notice; the message is then classified by its category.
        {"deprecated flag on another file", section({message("old", "x", "file:///b.m")}, "[-Wdeprecated]", "file:///a.m"),
         DetailStepType::cCompilation, {{NoticeType::note, "old", "[-Wdeprecated]"}}},
        {"no messages", section({}, "[-Wunused]"), DetailStepType::cCompilation, {}},
    };
    // The final false asks for no truncation.
    for (const auto& c : cases)
        expectNotices(Notice::parseFromLogSection(c.section, c.kind, false), c.expected, c.name);
}

// An analyzer result yields one analyzerWarning for each event-step sub-message, titled by that
// step's description. The plain sub-message adds nothing, and a result with no sub-messages yields
// no notices.
TEST(NoticeExtractionTest, AnalyzerResultsGiveTheirEventSteps) {
    auto step = std::make_shared<IDEActivityLogAnalyzerEventStepMessage>(IDEActivityLogMessage::Fields{.title = "s"},
                                                                         IDEActivityLogAnalyzerEventStepMessage::Fields{.description = "Null here"});
    auto result = std::make_shared<IDEActivityLogAnalyzerResultMessage>(
        IDEActivityLogMessage::Fields{.title = "r", .subMessages = {step, message("plain", "x")}},
        IDEActivityLogAnalyzerResultMessage::Fields{});
    expectNotices(Notice::parseFromLogSection(section({result}), DetailStepType::other, false),
                  {{NoticeType::analyzerWarning, "Null here", std::nullopt}}, "analyzer");
    auto empty = std::make_shared<IDEActivityLogAnalyzerResultMessage>(IDEActivityLogMessage::Fields{.title = "r"},
                                                                       IDEActivityLogAnalyzerResultMessage::Fields{});
    EXPECT_TRUE(Notice::parseFromLogSection(section({empty}), DetailStepType::other, false).empty());
}

// The three counts cover exactly the limit, one over it, and far over it.
TEST(NoticeExtractionTest, LargeSectionsAreTruncatedWhenAsked) {
    for (std::size_t count : {100u, 101u, 200000u}) {
        std::vector<MessagePtr> messages;
        for (std::size_t i = 0; i < count; ++i)
            messages.push_back(message("m" + std::to_string(i), "Notice"));
        const auto big = section(messages, "shared output");
        const NoticeList all = Notice::parseFromLogSection(big, DetailStepType::other, false);
        EXPECT_EQ(all.size(), count);
        // Every notice shares the section's text.
        EXPECT_EQ(all.back()->detail()->view().data(), big->text().data());
        const NoticeList truncated = Notice::parseFromLogSection(big, DetailStepType::other, true);
        // At exactly 100 messages nothing is dropped, so no summary notice is added.
        if (count == 100) {
            EXPECT_EQ(truncated.size(), 100u);
            continue;
        }
        ASSERT_EQ(truncated.size(), 100u);
        const Notice& last = *truncated.back();
        EXPECT_EQ(last.title(), "Warning: " + std::to_string(count - 99) + " issues were truncated");
        EXPECT_EQ(last.type(), NoticeType::projectWarning);
        EXPECT_EQ(last.detail()->view(), "shared output");
        EXPECT_EQ(last.startingLineNumber(), 0u);
        EXPECT_EQ(big->messages().size(), count);  // the section itself is unchanged
    }
}

// Output is split at lone carriage returns, and a block starts at a piece holding a
// "path:line:column: warning:" or "error:" marker. Its key is the text up to the colon before the
// marker. Markerless pieces such as "context\r\n line" join the open block after "\n", and empty
// pieces between two CRs vanish. The preamble has no marker, so it starts no block. A line feed
// does not split, so "x: warning: y" and the "/b.swift" line form one block. Its key runs to the
// colon before " error:", since an error marker is preferred.
TEST(NoticeExtractionTest, DiagnosticBlocksSplitAtLoneCarriageReturns) {
    const extraction::DiagnosticBlocks blocks(
        "preamble\r/a.swift:1:2: warning: w\r\rcontext\r\n line\r/a.swift:1:2: error: e\rx: warning: y\n/b.swift:3:4: error: z");
    ASSERT_TRUE(blocks.find("/a.swift:1:2:"));
    EXPECT_EQ(blocks.find("/a.swift:1:2:")->view(), "/a.swift:1:2: error: e");  // the later block replaces
    ASSERT_TRUE(blocks.find("x: warning: y\n/b.swift:3:4:"));
    EXPECT_EQ(blocks.find("x: warning: y\n/b.swift:3:4:")->view(), "x: warning: y\n/b.swift:3:4: error: z");
    // Keys match exactly, so a key without the trailing colon finds nothing.
    EXPECT_FALSE(blocks.find("/a.swift:1:2"));
    EXPECT_TRUE(extraction::DiagnosticBlocks("").empty());

    // In the third case the first lone CR splits, the piece "\r\nz" keeps its CRLF, and the
    // trailing CR adds only an empty piece. The last case shows a non-ASCII path keyed and
    // continued like any other.
    const struct {
        std::string text, key, block;
    } cases[] = {
        // An error marker wins over an earlier warning marker.
        {"/a:1:1: warning: w: error: e", "/a:1:1: warning: w:", "/a:1:1: warning: w: error: e"},
        // Empty lines drop out; a carriage return before a line feed splits nothing.
        {"/a:1:1: error: e\r\r\rx\r\ny\r\r", "/a:1:1:", "/a:1:1: error: e\nx\r\ny"},
        {"/a:1:1: error: e\r\r\nz\r", "/a:1:1:", "/a:1:1: error: e\n\r\nz"},
        {"/a:1:1: error: e\n/b:2:2: warning: w", "/a:1:1:", "/a:1:1: error: e\n/b:2:2: warning: w"},
        {"x\r/ü:9:9: warning: ü\r  ü", "/ü:9:9:", "/ü:9:9: warning: ü\n  ü"},
    };
    for (const auto& c : cases) {
        const extraction::DiagnosticBlocks one(c.text);
        const SharedText* block = one.find(c.key);
        ASSERT_TRUE(block) << c.text;
        EXPECT_EQ(block->view(), c.block) << c.text;
    }
}

TEST(NoticeExtractionTest, ManyDiagnosticBlocksAreFoundByKey) {
    // Blocks for lines 0..39 of two files, each line's block twice: the
    // later one, with its "again" line, counts.
    std::string text;
    for (int round = 0; round < 2; ++round)
        for (int line = 39; line >= 0; --line)
            for (const char* file : {"/b.swift", "/a.swift"})
                text += std::string(file) + ":" + std::to_string(line) + ":1: warning: w" + (round ? "\ragain\r" : "\r");
    const extraction::DiagnosticBlocks blocks(text);
    for (int line = 0; line < 40; ++line)
        for (const std::string file : {"/a.swift", "/b.swift"}) {
            const std::string key = file + ":" + std::to_string(line) + ":1:";
            const SharedText* block = blocks.find(key);
            ASSERT_TRUE(block) << key;
            EXPECT_EQ(block->view(), key + " warning: w\nagain");
        }
    EXPECT_FALSE(blocks.find("/a.swift:40:1:"));
    EXPECT_FALSE(blocks.find("/a.swift:0:1"));
    EXPECT_FALSE(blocks.find(""));
}

// The clang message in a swift-compilation step is still extracted, and notices follow message
// order: clang first, then swift.
TEST(NoticeExtractionTest, TitlesAndFilesOfNoticesViewTheirMessagesTexts) {
    const MessagePtr swift = message("unused", "Swift Compiler Warning", "file:///p/A.swift", 2, 0);
    const MessagePtr clang = message("shadowed", "Semantic Issue", "file:///p/b.c", 4, 1);
    NoticeList notices = Notice::parseFromLogSection(
        section({clang, swift}, "/p/b.c:5:2: warning: shadowed [-Wshadow]\r/p/A.swift:3:1: warning: unused"),
        DetailStepType::swiftCompilation, false);
    ASSERT_EQ(notices.size(), 2u);
    // Neither title nor file is copied: both view the messages' own texts.
    EXPECT_EQ(notices[0]->title().data(), clang->title().data());
    EXPECT_EQ(notices[0]->documentURL().data(), clang->location()->documentURLString().data());
    EXPECT_EQ(notices[1]->title().data(), swift->title().data());
    EXPECT_EQ(notices[1]->documentURL().data(), swift->location()->documentURLString().data());
}

// The title cases show that spacing matters: run-together forms such as "isdeprecated" or
// "wasdeprecated" are rejected, and so are the phrases without their expected continuation. The
// notice type also matters, since a plain error with a deprecation phrase is not deprecated. A
// clangError counts through the -Wdeprecated-declarations flag alone, while an unrelated flag does
// not.
TEST(NoticeExtractionTest, DeprecationsByTitleTypeAndFlag) {
    const struct {
        NoticeType type;
        std::string title;
        std::optional<std::string> flag;
        bool deprecated;
    } cases[] = {
        {NoticeType::swiftWarning, "'f()' is deprecated: use g()", std::nullopt, true},
        {NoticeType::swiftWarning, "'f()' isdeprecated: use g()", std::nullopt, false},
        {NoticeType::swiftWarning, "'f()' is deprecated", std::nullopt, false},
        {NoticeType::note, "'f()' was deprecated in macOS 12", std::nullopt, true},
        {NoticeType::note, "'f()' was deprecated", std::nullopt, false},
        {NoticeType::note, "'f()' wasdeprecated in macOS 12", std::nullopt, false},
        {NoticeType::clangWarning, "API has been deprecated", std::nullopt, true},
        {NoticeType::clangWarning, "API has beendeprecated", std::nullopt, false},
        // A later occurrence counts when an earlier one does not.
        {NoticeType::projectWarning, "deprecated deprecatedX, deprecated: yes", std::nullopt, true},
        {NoticeType::swiftError, "x has been deprecated:", std::nullopt, true},
        {NoticeType::swiftWarning, "", std::nullopt, false},
        {NoticeType::error, "'f()' is deprecated: use g()", std::nullopt, false},
        {NoticeType::clangError, "anything", "[-Wdeprecated-declarations]", true},
        {NoticeType::clangWarning, "anything", "[-Wunused]", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extraction::isDeprecatedWarning(c.type, c.title, c.flag), c.deprecated) << c.title;
}

// Accepted flags have only letters, digits, "_", "-" and "," after "[-W", with "[-W]" allowed.
// Every closing bracket that follows is kept, as in "[-Wshadow,-Werror]]]". A dot, a space, a
// lower-case "-w" or a missing "]" rejects a candidate, and "[-Wfoo[-Wbar]" yields only "[-Wbar]".
TEST(NoticeExtractionTest, FlagsOfAsciiOutputAreWhatThePatternFinds) {
    const struct {
        std::string text;
        std::vector<std::string> flags;
    } cases[] = {
        {"a.c:1:2: warning: unused [-Wunused-variable]", {"[-Wunused-variable]"}},
        {"[-Wshadow,-Werror]]] x [-W] y [-W_9-,]", {"[-Wshadow,-Werror]]]", "[-W]", "[-W_9-,]"}},
        {"[-Wfoo[-Wbar] [[-Wbaz]", {"[-Wbar]", "[-Wbaz]"}},
        {"[-Wa.b] [-Wa b] [-w] [-W", {}},
        {"[-Wa]\r[-Wb]]\n[-Wc", {"[-Wa]", "[-Wb]]"}},
        {"no flags", {}},
    };
    for (const auto& c : cases) {
        // The result is optional; for every case here it must be present.
        const auto flags = extraction::compilerFlags(c.text, nullptr);
        ASSERT_TRUE(flags) << c.text;
        EXPECT_EQ(*flags, c.flags) << c.text;
        // With a character outside ASCII in front, the pattern itself runs.
        EXPECT_EQ(extraction::compilerFlags("é " + c.text, nullptr), flags) << c.text;
    }
}
