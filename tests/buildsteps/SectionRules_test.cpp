/*
 * Tests the rules that reshape build-log sections into steps. targetName reads a command's target
 * from its detail text, and groupedByTarget regroups a main section's subsections under one
 * section per target. splitSwiftBatch turns a batch compile into one step per Swift file,
 * distributeBatchNotices hands the batch's notices to those steps, and withMessages copies a
 * section with new messages. The helpers at the top build sections with only the fields the rules
 * read, so each case states its times, cache flags and details.
 */
#include "buildsteps/SectionRules.h"

#include <gtest/gtest.h>

using namespace lorvane::buildsteps;
using namespace lorvane::buildsteps::sections;
using lorvane::activitylog::IDEActivityLogMessage;

namespace {

SectionPtr section(std::string_view detail, double start = 0, double stop = 0, bool cached = false,
                   std::string_view title = "") {
    return std::make_shared<IDEActivityLogSection>(IDEActivityLogSection::Fields{
        .title = title, .timeStartedRecording = start, .timeStoppedRecording = stop,
        .wasFetchedFromCache = cached, .commandDetailDesc = detail});
}

// A main section holding only subsections. groupedByTarget rewrites its list, which the tests read
// back from the same pointer.
SectionPtr mainOf(std::vector<SectionPtr> subSections) {
    return std::make_shared<IDEActivityLogSection>(IDEActivityLogSection::Fields{.subSections = std::move(subSections)});
}

// Wraps a name in the markers targetName looks for: in("App") gives "x (in target 'App' from
// project 'Shop')".
std::string in(std::string_view target) { return "x (in target '" + std::string(target) + "' from project 'Shop')"; }

std::vector<std::string> titlesOf(const std::vector<SectionPtr>& sections) {
    std::vector<std::string> titles;
    for (const SectionPtr& s : sections)
        titles.emplace_back(s->title());
    return titles;
}

NoticePtr warning(std::string title, std::string url) {
    return std::make_shared<const Notice>(
        Notice::Fields{.type = NoticeType::swiftWarning, .title = std::move(title), .documentURL = std::move(url)});
}

std::vector<std::string> titlesOf(const std::optional<NoticeList>& list) {
    std::vector<std::string> titles;
    for (const NoticePtr& n : list.value_or(NoticeList{}))
        titles.emplace_back(n->title());
    return titles;
}

}  // namespace

// The name is the text between the target marker and a following project marker. Both must appear,
// in that order and without overlapping, or the result is nullopt; an empty name between them is
// kept as "".
TEST(SectionRulesTest, TargetNameFromMarkers) {
    const struct {
        std::string detail;
        std::optional<std::string> name;
    } cases[] = {
        {in("App"), "App"},
        {in(""), ""},
        {"x in target 'App'", std::nullopt},
        {"x ' from project 'Shop'", std::nullopt},
        {"' from project 'in target 'A", std::nullopt},          // project marker first
        {"in target ' from project 'Shop'", std::nullopt},       // the markers overlap
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const SectionPtr command = section(c.detail);
        const auto name = targetName(*command);
        EXPECT_EQ(name ? std::optional<std::string>(*name) : std::nullopt, c.name) << c.detail;
    }
}

TEST(SectionRulesTest, GroupingByTarget) {
    // Interleaved targets, a command naming none, one naming $MainTarget, a
    // later stop before an earlier one, and a target cached only in part.
    auto app1 = section(in("App"), 10, 20, true);
    auto lib1 = section(in("Lib"), 5, 12, true);
    auto loose = section("builtin-mkdir", 5, 6);
    auto app2 = section(in("App"), 21, 15, false);
    auto lib2 = section(in("Lib"), 13, 14, true);
    auto named = section(in("$MainTarget"), 30, 31);
    auto main = mainOf({app1, lib1, loose, app2, lib2, named});
    // Groups sort by start time. loose starts at 5 like lib1, and a command naming no target comes
    // first at an equal start, so it leads, then Lib (5), then App (10). named stays an ungrouped
    // command at the end.
    groupedByTarget(main);
    const auto& top = main->subSections();
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(top[0], loose);  // equal start: commands naming none come first
    EXPECT_EQ(titlesOf(top), (std::vector<std::string>{"", "Build target Lib", "Build target App", ""}));
    EXPECT_EQ(top[3], named);
    const auto& lib = *top[1];
    EXPECT_EQ(lib.signature(), "Lib");
    EXPECT_EQ(lib.sectionType(), 2);
    EXPECT_EQ(lib.subSections(), (std::vector<SectionPtr>{lib1, lib2}));
    // A group counts as cached only when every command in it is: both Lib commands are, but App's
    // second is not.
    EXPECT_TRUE(lib.wasFetchedFromCache());
    EXPECT_EQ(lib.timeStoppedRecording(), 14);
    const auto& app = *top[2];
    EXPECT_FALSE(app.wasFetchedFromCache());
    EXPECT_EQ(app.timeStartedRecording(), 10);
    // A group starts at its first command's start and stops at its last command's stop, even when
    // an earlier command stops later. App gives 10 and 15, though app1 stops at 20.
    EXPECT_EQ(app.timeStoppedRecording(), 15);
    ASSERT_TRUE(app.location());
    EXPECT_EQ(app.location()->documentURLString(), "");

    // Twice is once.
    const std::vector<SectionPtr> once = main->subSections();
    // Grouping the already grouped list again must leave it unchanged.
    groupedByTarget(main);
    EXPECT_EQ(main->subSections(), once);

    // An empty name, and targets of equal start in order of first appearance.
    auto empty = mainOf({section(in(""), 1, 2), section(in("B"), 1, 2), section(in("A"), 1, 2)});
    // Targets with an equal start keep their order of first appearance, B before A. An empty name
    // still forms a group, titled "Build target ".
    groupedByTarget(empty);
    EXPECT_EQ(titlesOf(empty->subSections()),
              (std::vector<std::string>{"Build target ", "Build target B", "Build target A"}));
    EXPECT_EQ(empty->subSections()[0]->signature(), "");
}

// Only the first 15 subsections are probed for target markers. With the only named command at
// position 16 nothing is grouped; naming position 15 instead gives 14 plain commands plus one App
// group holding both App commands, 15 in all.
TEST(SectionRulesTest, ProbeLooksAtTheFirstFifteen) {
    std::vector<SectionPtr> many;
    for (int i = 0; i < 15; ++i)
        many.push_back(section("plain", i, i));
    many.push_back(section(in("App"), 20, 21));
    auto late = mainOf(many);
    groupedByTarget(late);
    EXPECT_EQ(late->subSections(), many);

    many[14] = section(in("App"), 14, 14);
    auto early = mainOf(many);
    groupedByTarget(early);
    EXPECT_EQ(early->subSections().size(), 15u);

    // An empty main comes back as the same pointer, still without subsections.
    auto none = mainOf({});
    EXPECT_EQ(groupedByTarget(none), none);
    EXPECT_TRUE(none->subSections().empty());
}

// Files come from whole arguments ending in .swift, taken from the command when it names any,
// otherwise from the fallback text. An expected nullopt means no split happens; an empty list
// means the split returns no steps.
TEST(SectionRulesTest, SwiftBatchSplit) {
    const BuildStep batch{.buildIdentifier = "m_U", .identifier = "m_U_4", .signature = "CompileSwift normal arm64",
                          .warningCount = 9};
    const struct {
        const char* detail;
        const char* fallback;
        std::optional<std::vector<std::string>> titles;
    } cases[] = {
        {"CompileSwift normal arm64 /src/A.swift (in target 'App' from project 'Shop')", "", std::nullopt},
        {"swiftc", " /src/A.swift /src/B.swift", std::vector<std::string>{"Compile /src/A.swift", "Compile /src/B.swift"}},
        {"swiftc -c /a/X.swift /a/com.apple.xcode.tools.swift.swift /a/Y.swift", " /src/A.swift",
         std::vector<std::string>{"Compile /a/X.swift", "Compile /a/Y.swift"}},
        // Only whole arguments name files: not the start of "module.swiftmodule".
        {"swift-frontend -c -primary-file /s/A.swift -emit-module-path /d/module.swiftmodule -o /d/A.o", "",
         std::vector<std::string>{"Compile /s/A.swift"}},
        {"swiftc -emit-module-path /d/module.swiftmodule", " /s/B.swift", std::vector<std::string>{"Compile /s/B.swift"}},
        // Paths outside ASCII, in the command and in the fallback.
        {"swiftc -c /ü/Ä.swift /a/B.swift", "", std::vector<std::string>{"Compile /ü/Ä.swift", "Compile /a/B.swift"}},
        {"CompileSwift normal arm64", " /é/C.swift", std::vector<std::string>{"Compile /é/C.swift"}},
        // Whole arguments only, in texts outside ASCII too.
        {"swift-frontend -c -primary-file /ü/A.swift -emit-module-path /d/module.swiftmodule -o /d/A.o", "",
         std::vector<std::string>{"Compile /ü/A.swift"}},
        {"swiftc -emit-module-path /ü/module.swiftmodule", " /s/B.swift", std::vector<std::string>{"Compile /s/B.swift"}},
        {"swiftc -emit-module-path /d/module.swiftmodule", " /é/module.swiftmodule /é/C.swift",
         std::vector<std::string>{"Compile /é/C.swift"}},
        {"swiftc", "none here", std::vector<std::string>{}},
        {"", "", std::vector<std::string>{}},
    };
    for (const auto& c : cases) {
        // The counter starts at the batch's own number 4, so new identifiers continue from m_U_5
        // and the counter rises by one per step: two steps give m_U_5, m_U_6 and a counter of 6.
        std::int64_t counter = 4;
        const auto steps = splitSwiftBatch(*section(c.detail), batch, c.fallback, counter);
        ASSERT_EQ(steps.has_value(), c.titles.has_value()) << c.detail;
        if (!steps)
            continue;
        std::vector<std::string> titles;
        for (const BuildStep& s : *steps)
            titles.push_back(s.title.str());
        EXPECT_EQ(titles, *c.titles) << c.detail;
        EXPECT_EQ(counter, 4 + std::int64_t(steps->size())) << c.detail;
        for (std::size_t i = 0; i < steps->size(); ++i) {
            const std::string path = titles[i].substr(std::string("Compile ").size());
            EXPECT_EQ((*steps)[i].identifier, "m_U_" + std::to_string(5 + i));
            EXPECT_EQ((*steps)[i].documentURL, "file://" + path);
            EXPECT_EQ((*steps)[i].signature, "CompileSwift normal arm64 " + path);
            EXPECT_EQ((*steps)[i].warningCount, 0);
        }
    }
}

TEST(SectionRulesTest, BatchNoticesGoToTheirFiles) {
    const NoticePtr onB = warning("b", "file:///src/B.swift");
    BuildStep batch{.warnings = NoticeList{warning("x", ""), onB, warning("y", "file:///other"), warning("x", ""),
                                           warning("b2", "file:///src/B.swift"), warning("b2", "file:///src/B.swift")},
                    .errors = NoticeList{}};
    std::vector<BuildStep> files = {BuildStep{.documentURL = "file:///src/A.swift"},
                                    BuildStep{.documentURL = "file:///src/B.swift"},
                                    BuildStep{.documentURL = "file:///src/C.swift"}};
    // Notices go to the step whose documentURL they carry. Those matching no step, whether empty
    // or pointing elsewhere, go to the first step, where equal ones such as the two "x" collapse.
    // Step B keeps both equal "b2" copies.
    const auto result = distributeBatchNotices(batch, files);
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(titlesOf(result[0].warnings), (std::vector<std::string>{"x", "y"}));  // equal notices collapse
    EXPECT_EQ(result[0].warningCount, 2);
    EXPECT_EQ(titlesOf(result[1].warnings), (std::vector<std::string>{"b", "b2", "b2"}));
    EXPECT_EQ(result[1].warningCount, 3);
    EXPECT_TRUE(result[2].warnings && result[2].warnings->empty());
    // Absent lists stay absent but on the first step, which gets empty ones.
    EXPECT_TRUE(result[0].notes && result[0].notes->empty());
    EXPECT_FALSE(result[1].notes);
    EXPECT_TRUE(result[1].errors && result[1].errors->empty());
    // With no file steps there is nothing to hand notices to, and the result is empty.
    EXPECT_TRUE(distributeBatchNotices(batch, {}).empty());
}

TEST(SectionRulesTest, LongBatchListsKeepOneOfEachEqualNoticeInOrder) {
    // Enough unclaimed notices that the first step's list outgrows a short
    // scan; each comes twice, the copies as separate but equal notices.
    NoticeList list;
    std::vector<std::string> expected;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 40; ++i) {
            // The second round runs the numbers backwards, so each title's copy comes in reverse
            // order relative to the first.
            const int number = round == 0 ? i : 39 - i;
            const std::string title = "w" + std::to_string(number);
            // Every third number, starting at 0, carries a URL matching no step; the rest have
            // none. Either way the notice goes to the first step.
            list.push_back(warning(title, number % 3 ? "" : "file:///elsewhere"));
            if (round == 0)
                expected.push_back(title);
            if (i % 5 == 0)
                list.push_back(warning("b", "file:///src/B.swift"));
        }
    // The first step must keep w0 to w39 once each, in the order of first appearance. Step B
    // receives every "b" notice, one at each multiple of 5 per round, 8 per round and 16 in all,
    // duplicates kept.
    const auto result = distributeBatchNotices(BuildStep{.warnings = list},
                                               {BuildStep{.documentURL = "file:///src/A.swift"},
                                                BuildStep{.documentURL = "file:///src/B.swift"}});
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(titlesOf(result[0].warnings), expected);
    EXPECT_EQ(result[1].warningCount, 16);
}

// withMessages returns a new section with the given messages and the rest shared: the same
// subsection and location pointers and the same text buffer. The copy alone keeps the original's
// texts valid once the original is released.
TEST(SectionRulesTest, CopyWithOtherMessagesSharesTheRest) {
    auto child = section("child");
    auto original = std::make_shared<IDEActivityLogSection>(IDEActivityLogSection::Fields{
        .title = "T", .subSections = {child}, .text = "output",
        .messages = {std::make_shared<IDEActivityLogMessage>(IDEActivityLogMessage::Fields{.title = "m"})},
        .location = std::make_shared<lorvane::activitylog::DVTDocumentLocation>(
            lorvane::activitylog::DVTDocumentLocation::Fields{.documentURLString = "file:///a"}),
        .commandDetailDesc = "cmd", .unknown = 7});
    auto copy = withMessages(original, {});
    EXPECT_NE(copy, original);
    EXPECT_EQ(copy->subSections()[0], child);
    EXPECT_EQ(copy->location(), original->location());
    EXPECT_TRUE(copy->messages().empty());
    EXPECT_EQ(copy->text().data(), original->text().data());  // shared, not copied
    EXPECT_EQ(copy->commandDetailDesc(), "cmd");
    EXPECT_EQ(copy->unknown(), 7);
    original.reset();
    EXPECT_EQ(copy->title(), "T");  // the copy keeps the original's texts alive
}
