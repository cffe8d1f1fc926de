/*
 * Checks how the wizard finds the Swift files of a build in an Xcode activity log and pairs each
 * with a compile command and the project folder. A top-level driver section, matched by title
 * prefix and signature, supplies the command. Its compile leaves, repeats removed, are kept only
 * if they are Swift sources of the project, then sorted by canonical path and then URL. The tests
 * build logs by hand and compare the one-pass projectCompiledFiles, including a large build and a
 * handed-over log, with collecting, filtering and sorting done step by step.
 */
#include "compiledb/CompiledFiles.h"

#include "activitylog/IDEActivityLog.h"
#include "platform/FileUrl.h"
#include "support/LogCapture.h"
#include "compiledb/support/WizardFixtures.h"

#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace lorvane;
using namespace lorvane::compiledb;
using namespace lorvane::compiledb::test;
using activitylog::DVTDocumentLocation;
using activitylog::IDEActivityLogSection;

namespace {

// Every section gets a location object, even when the URL is empty.
std::shared_ptr<IDEActivityLogSection> section(std::string title, std::string signature, std::string location = "",
                                               Sections children = {}, std::string command = "") {
    // Objects made by hand copy their texts.
    return std::make_shared<IDEActivityLogSection>(IDEActivityLogSection::Fields{
        .title = title,
        .signature = signature,
        .subSections = std::move(children),
        .location = std::make_shared<DVTDocumentLocation>(DVTDocumentLocation::Fields{location}),
        .commandDetailDesc = command,
    });
}

// A driver section has a signature of kSwiftDriverSignaturePrefix followed by App, with no
// location and no children.
std::shared_ptr<IDEActivityLogSection> driver(std::string title, std::string command) {
    return section(std::move(title), std::string(kSwiftDriverSignaturePrefix) + "App", "", {}, std::move(command));
}

// A leaf compile step whose location is the file URL.
std::shared_ptr<IDEActivityLogSection> compile(std::string url) {
    return section("Compile", "SwiftCompile normal", std::move(url));
}

// The decoded paths of the items; every URL used with this helper must decode.
std::vector<std::string> paths(const std::vector<FileItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items)
        out.push_back(*filePath(item.url));
    return out;
}

}  // namespace

// Traced from the cases, the line is trimmed of tabs and Zs blanks before it is split, and the
// text after its last " -- " is then taken as is. So "a --  -- " trims to "a --  --", whose only "
// -- " is the first one, leaving " --". A line without " -- " is kept whole.
TEST(CompiledFiles, CommandOfTheDriver) {
    const struct {
        std::string desc;
        std::string expected;
    } cases[] = {
        {"cd /p\r    builtin-SwiftDriver -- /usr/bin/swiftc -module-name App a.swift\r",
         "/usr/bin/swiftc -module-name App a.swift"},
        {"cd /p\r\t swiftc -module-name App \t", "swiftc -module-name App"},
        {"only line", "only line"},
        {"", ""},
        {"\r\r", ""},
        {"a -- b -- c", "c"},
        {"a --  -- ", " --"},
        // A CR followed by a line feed does not end a line.
        {"first\rsecond\r\nthird", "second\r\nthird"},
        // Blanks of category Zs are trimmed, line breaks are not.
        {"x\r\u00a0\u3000cmd\u2003", "cmd"},
        {"x\r cmd\n", "cmd\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compileCommandOfDriver(c.desc), c.expected) << c.desc;
}

// Both files get "real", including B.swift, which comes before the real driver, so every item
// takes the last matching driver's command. "Compile AppExtras" still starts with App's prefix. In
// the batch, A.swift is kept once, the empty URL gives nothing, the https URL and the bad escape
// are logged, and the CompileC leaf and the batch's own location give no item.
TEST(CompiledFiles, CollectsTheLeavesWithTheLastDriversCommand) {
    lorvane::test::LogCapture log;
    const Sections sections = {
        driver("Compile App", "cd /p\r x -- decoy"),
        compile("file:///p/B.swift"),
        driver("Compile AppExtras (in target 'AppExtras')", "cd /p\r x -- real"),
        section("Compile", "SwiftCompile batch", "file:///p/Batch.swift",
                {compile("file:///p/A.swift"), compile("file:///p/A.swift"), compile(""),
                 compile("https://example.com/C.swift"), compile("file:///p/bad%zz.swift"),
                 section("Other", "CompileC x", "file:///p/c.c")}),
    };
    FileItemSet items;
    collectCompiledFiles(sections, driverTitlePrefix("App"), "file:///p/", items);
    std::vector<FileItem> list(items.begin(), items.end());
    sortFileItemsByPath(list);
    EXPECT_EQ(paths(list), (std::vector<std::string>{"/p/A.swift", "/p/B.swift"}));
    for (const auto& item : list) {
        EXPECT_EQ(item.compileCommand.str(), "real");
        EXPECT_EQ(item.workingDirectory, "file:///p/");
    }
    EXPECT_TRUE(log.containsPart("https://example.com/C.swift"));
    EXPECT_TRUE(log.containsPart("file:///p/bad%zz.swift"));
}

// A driver counts only if its title starts with the prefix with exact case, it sits at the top
// level, and its signature has the driver prefix. Without one, no compile step gives an item.
TEST(CompiledFiles, NothingWithoutADriver) {
    const struct {
        std::string name;
        Sections sections;
        std::string prefix;
    } cases[] = {
        {"other project", {driver("Compile Other", "x"), compile("file:///p/A.swift")}, driverTitlePrefix("App")},
        {"driver only below the top", {section("T", "S", "", {driver("Compile App", "x")}), compile("file:///p/A.swift")},
         driverTitlePrefix("App")},
        {"wrong signature", {section("Compile App", "SwiftDriver Compilation", "", {}, "x"), compile("file:///p/A.swift")},
         driverTitlePrefix("App")},
        {"title prefix is case-sensitive", {driver("compile App", "x"), compile("file:///p/A.swift")},
         driverTitlePrefix("App")},
    };
    for (const auto& c : cases) {
        FileItemSet items;
        collectCompiledFiles(c.sections, c.prefix, "file:///p/", items);
        EXPECT_TRUE(items.empty()) << c.name;
    }
    // An empty project name takes any "Compile " driver.
    FileItemSet items;
    collectCompiledFiles({driver("Compile Whatever", "x"), compile("file:///p/A.swift")}, driverTitlePrefix(""),
                         "file:///p/", items);
    EXPECT_EQ(items.size(), 1u);
}

// Items differ by their whole value, so one URL with two commands stays twice, while the exact
// repeat collapses.
TEST(CompiledFiles, OneFileWithTwoCommandsStaysTwice) {
    FileItemSet items = {{"file:///p/", "file:///p/A.swift", "one"}, {"file:///p/", "file:///p/A.swift", "two"},
                         {"file:///p/", "file:///p/A.swift", "one"}};
    EXPECT_EQ(items.size(), 2u);
}

// Dropped: the .orrelin folder, a file outside the project, a .m file, the excluded Generated
// folder, and "My AppX", whose path only begins with the folder's text, so the check goes by
// folder, not by string prefix.
TEST(CompiledFiles, ProjectSourceFilesOnly) {
    auto config = swiftConfig("/Users/me/My App");
    config.exclusionPatterns = {"Generated"};
    FileItemSet items;
    for (const char* path : {"/Users/me/My App/Sources/A.swift", "/Users/me/My App/Sources/Ü.swift",
                             "/Users/me/My App/.orrelin/x.swift", "/Users/me/Other/B.swift",
                             "/Users/me/My App/Sources/c.m", "/Users/me/My App/Generated/G.swift",
                             "/Users/me/My AppX/D.swift"})
        items.insert({folderURL(config.directory), fileurl::fileUrlFromPath(path), "cmd"});
    std::vector<FileItem> kept;
    for (const auto& item : projectSourceFileItems(items, config))
        kept.push_back(item);
    sortFileItemsByPath(kept);
    EXPECT_EQ(paths(kept), (std::vector<std::string>{"/Users/me/My App/Sources/A.swift", "/Users/me/My App/Sources/Ü.swift"}));
    // An empty set gives an empty result.
    EXPECT_TRUE(projectSourceFileItems({}, config).empty());
}

// The order is by code points after composition: uppercase before lowercase, and '-' (0x2D) before
// '/' (0x2F), so A-B.swift comes before A/B.swift. U plus the diaeresis composes to U+00DC, above
// all ASCII, and ties keep their input order, so "first" stays before "second", as do the two
// alpha entries.
TEST(CompiledFiles, SortByCanonicalCodePointsStably) {
    const std::string decomposed = "/p/U\u0308.swift";  // U and a combining diaeresis
    const std::string composed = "/p/\u00dc.swift";
    std::vector<FileItem> items;
    for (const auto& [path, command] : std::vector<std::pair<std::string, std::string>>{
             {"/p/alpha.swift", "1"}, {"/p/Zeta.swift", "1"}, {"/p/Sources/A/B.swift", "1"},
             {"/p/Sources/A-B.swift", "1"}, {decomposed, "first"}, {"/p/V.swift", "1"}, {composed, "second"},
             {"/p/alpha.swift", "2"}})
        items.push_back({"file:///p", fileurl::fileUrlFromPath(path), command});
    sortFileItemsByPath(items);
    std::vector<std::string> order;
    for (const auto& item : items)
        order.push_back(*filePath(item.url) + " " + item.compileCommand.str());
    EXPECT_EQ(order, (std::vector<std::string>{
                         "/p/Sources/A-B.swift 1", "/p/Sources/A/B.swift 1", "/p/V.swift 1", "/p/Zeta.swift 1",
                         "/p/alpha.swift 1", "/p/alpha.swift 2", decomposed + " first", composed + " second"}));
}

// For each URL, filePathView, given a buffer that already holds text, must succeed exactly when
// filePath does and return the same path.
TEST(CompiledFiles, PathViewsReadUrlsAsFilePathDoes) {
    for (const std::string url : {"file:///p/A.swift", "file:///p/My%20App/", "file:///p//", "file:///", "file://",
                                  "file://p/A.swift", "https://x/A.swift", "file:///p/\xff.swift", "file:///p/%zz",
                                  "file:///p/%C3%9C.swift", "file:///p/%ff.swift"}) {
        SCOPED_TRACE(url);
        std::string buffer = "left over";
        const auto view = filePathView(url, buffer);
        ASSERT_EQ(view.has_value(), filePath(url).has_value());
        if (view) {
            EXPECT_EQ(std::string(*view), *filePath(url));
        }
    }
}

// The wizard's one pass gives what collecting, keeping the project's files
// and sorting give step by step; a file listed by its batch step and by a
// step of its own is listed once.
TEST(CompiledFiles, TheProjectsFilesInOnePassAreThoseOfTheRoadStepByStep) {
    lorvane::test::LogCapture log;
    // These two spellings of Ü are one path after composition, and %41 decodes to A, so each pair
    // shares a path but has different URLs.
    const std::string decomposed = "file:///p/Sources/U%CC%88.swift";
    const std::string composed = "file:///p/Sources/%C3%9C.swift";
    const Sections sections = {
        driver("Compile App", "cd /p\r x -- real"),
        compile("file:///p/Sources/B%20C.swift"),
        compile("file:///p/Sources/A.swift"),
        section("Compile", "SwiftCompile batch", "file:///p/Sources/Batch.swift",
                {compile("file:///p/Sources/A.swift"), compile(composed), compile("file:///p/Sources/A.swift"),
                 compile(decomposed), compile("file:///p/Sources/%41.swift"), compile("file:///p/.orrelin/G.swift"),
                 compile("file:///elsewhere/X.swift"), compile("file:///p/Sources/c.m"),
                 compile("https://example.com/R.swift"), compile("file:///p/bad%zz.swift"), compile("")}),
        compile("file:///p/Sources/B%20C.swift"),
    };
    const ProjectConfig config = swiftConfig("/p");
    std::vector<std::string> skipped;
    // The callback gets the URLs that cannot be read as file paths. Files outside the project or
    // not written in Swift, and the empty URL, are dropped without reaching it.
    const std::vector<FileItem> files = projectCompiledFiles(
        sections, driverTitlePrefix("App"), config, [&](std::string_view url) { skipped.emplace_back(url); });

    // Equal paths come in the order of their urls.
    std::vector<std::string> urls;
    for (const auto& file : files) {
        urls.push_back(file.url);
        EXPECT_EQ(file.compileCommand.str(), "real");
        EXPECT_EQ(file.workingDirectory.str(), folderURL(config.directory));
    }
    // %41.swift comes before A.swift because '%' (0x25) sorts below 'A'. Repeats appear once. The
    // composed URL comes before the decomposed one because "%C3" sorts below "U".
    EXPECT_EQ(urls, (std::vector<std::string>{"file:///p/Sources/%41.swift", "file:///p/Sources/A.swift",
                                              "file:///p/Sources/B%20C.swift", composed, decomposed}));
    EXPECT_EQ(skipped, (std::vector<std::string>{"https://example.com/R.swift", "file:///p/bad%zz.swift"}));

    FileItemSet items;
    collectCompiledFiles(sections, driverTitlePrefix("App"), folderURL(config.directory), items);
    std::vector<FileItem> stepByStep;
    for (const auto& item : projectSourceFileItems(items, config))
        stepByStep.push_back(item);
    sortFileItemsByPath(stepByStep);
    // These are compared as sets, so only membership is checked here; the order is checked above.
    EXPECT_EQ(FileItemSet(files.begin(), files.end()), FileItemSet(stepByStep.begin(), stepByStep.end()));

    // A prefix that no driver matches gives no files.
    EXPECT_TRUE(projectCompiledFiles(sections, driverTitlePrefix("Other"), config).empty());
}

// A large build is walked, sorted and tested in pieces on several threads:
// the list is still every project source file once, by canonical path, then
// by url, whatever the pieces a file's steps fall in.
TEST(CompiledFiles, ALargeBuildGivesEachProjectFileOnceInOrder) {
    lorvane::test::LogCapture log;
    std::vector<std::string> urls;
    // There are 1700 project Swift files over three module folders, and per i an outside file, a
    // .m file and a name with encoded spaces; only the /p/ Swift files may be listed.
    for (int i = 0; i < 1700; ++i)
        urls.push_back("file:///p/Sources/M" + std::to_string(i % 3) + "/F" + std::to_string(i) + ".swift");
    for (int i = 0; i < 300; ++i) {
        urls.push_back("file:///elsewhere/E" + std::to_string(i) + ".swift");
        urls.push_back("file:///p/Sources/C" + std::to_string(i) + ".m");
        urls.push_back("file:///p/Sources/My%20File%20" + std::to_string(i) + ".swift");
    }
    urls.push_back("file:///p/Sources/U%CC%88.swift");
    urls.push_back("file:///p/Sources/%C3%9C.swift");
    // Three targets: the second has the first's files in reverse, the third
    // every fifth file again, so repeats lie in different runs and parts.
    Sections first, second, third;
    for (const auto& url : urls)
        first.push_back(compile(url));
    // The second target has the same files in reverse, and the third every fifth file again.
    for (auto url = urls.rbegin(); url != urls.rend(); ++url)
        second.push_back(compile(*url));
    for (std::size_t i = 0; i < urls.size(); i += 5)
        third.push_back(compile(urls[i]));
    // The target sections are titled Target, which App's prefix does not match, so only the first
    // section supplies the command, while the compile steps of all three are still walked.
    const Sections sections = {
        driver("Compile App", "cd /p\r x -- real"),
        section("Target", "SwiftDriver\\ Compilation A", "", std::move(first)),
        compile("file:///p/Sources/Top.swift"),
        section("Target", "SwiftDriver\\ Compilation B", "", std::move(second)),
        section("Target", "SwiftDriver\\ Compilation C", "", std::move(third)),
    };
    const std::vector<FileItem> files = projectCompiledFiles(sections, driverTitlePrefix("App"), swiftConfig("/p"));

    std::set<std::string> unique(urls.begin(), urls.end());
    unique.insert("file:///p/Sources/Top.swift");
    std::vector<std::pair<std::string, std::string>> expected;
    // The expected list is the unique URLs whose path is a /p/ Swift file, as pairs sorted by NFC
    // path and then URL.
    for (const auto& url : unique) {
        const std::string path = *filePath(url);
        if (path.starts_with("/p/") && path.ends_with(".swift"))
            expected.emplace_back(text::nfc(path), url);
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> expectedUrls, listed;
    for (const auto& [path, url] : expected)
        expectedUrls.push_back(url);
    for (const auto& file : files)
        listed.push_back(file.url);
    EXPECT_EQ(listed, expectedUrls);
    ASSERT_FALSE(files.empty());
    // The decomposed Ü is last: its path ties with the composed one, whose URL is lower, and Ü
    // sorts after every ASCII name.
    EXPECT_EQ(files.back().url, "file:///p/Sources/U%CC%88.swift");
    for (const auto& file : files) {
        EXPECT_EQ(file.compileCommand, SharedText("real"));
        // Besides equal text, each item's command and folder must have the same identity as the
        // first item's.
        EXPECT_EQ(file.compileCommand.identity(), files.front().compileCommand.identity());
        EXPECT_EQ(file.workingDirectory.identity(), files.front().workingDirectory.identity());
    }
}

// A log handed over for its files gives the list of its sections; its
// sections that nothing else holds may go meanwhile (the files' texts stay),
// and one held elsewhere stays whole for its holder.
TEST(CompiledFiles, ALogHandedOverGivesTheListOfItsSectionsAndKeepsWhatOthersHold) {
    // Each call builds new sections with 6000 steps, even i under target A and odd i under B,
    // where every seventh i is a .m file. That leaves 5143 Swift files, above the 4000 asserted.
    const auto targets = [] {
        Sections a, b;
        for (int i = 0; i < 6000; ++i)
            (i % 2 ? b : a).push_back(compile("file:///p/Sources/T" + std::to_string(i % 2) + "/F" + std::to_string(i) +
                                              (i % 7 ? ".swift" : ".m")));
        return Sections{
            driver("Compile App", "cd /p\r x -- real"),
            section("Target", "SwiftDriver\\ Compilation A", "", std::move(a)),
            section("Target", "SwiftDriver\\ Compilation B", "", std::move(b)),
        };
    };
    // The expected list comes from separate sections, so nothing the log gives up can change it.
    const std::vector<FileItem> expected = projectCompiledFiles(targets(), driverTitlePrefix("App"), swiftConfig("/p"));
    ASSERT_GT(expected.size(), 4000u);

    activitylog::IDEActivityLog log({.mainSection = section("Build", "", "", targets())});
    // The last target, which goes first, is held here as well.
    const auto held = log.mainSection()->subSections().back();
    // The files from the log must equal those from the separate sections, in the same order.
    const std::vector<FileItem> files = projectCompiledFiles(log, driverTitlePrefix("App"), swiftConfig("/p"));
    EXPECT_EQ(paths(files), paths(expected));
    EXPECT_EQ(files, expected);
    // Target B, held above, keeps all 3000 of its odd-numbered steps, each located under T1.
    ASSERT_EQ(held->subSections().size(), 3000u);
    for (const auto& step : held->subSections())
        ASSERT_TRUE(step && step->location() && step->location()->documentURLString().starts_with("file:///p/Sources/T1/"));

    // A log without a main section has no files.
    activitylog::IDEActivityLog empty({});
    EXPECT_TRUE(projectCompiledFiles(empty, driverTitlePrefix("App"), swiftConfig("/p")).empty());
}
