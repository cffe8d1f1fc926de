// The developer menu's test parse of a build log, on gzip logs written here,
// and its menu entry.

#include "app/TestParseActivityLog.h"
#include "app/support/AppTest.h"
#include "platform/FileUrl.h"
#include "support/TestUtil.h"

#include "compiledb/support/CompileSteps.h"

#include <QMenuBar>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>

using namespace lorvane;
using namespace lorvane::test;
using namespace lorvane::activitylog::test;
using lorvane::compiledb::test::compileStep;
using lorvane::compiledb::test::driverSection;
namespace fs = std::filesystem;

namespace {

// Turns a path into a file URL, the form in which the log's compile steps carry their locations.
std::string fileURL(const fs::path& path) { return fileurl::fileUrlFromPath(path.string()); }

// A driver section of the project "Lorvane" (or another signature).
SectionData driver(const std::string& title, const std::string& signature = "SwiftDriver\\ Compilation Lorvane normal") {
    // The command passes the module name with -module-name, while the title and signature vary
    // from call to call.
    return driverSection(title, "cd /p\r\n    builtin-SwiftDriver -- /usr/bin/swiftc -module-name Lorvane\r", signature);
}

// Each test writes a gzip log into a temp dir and parses it against a project folder whose name
// contains a space and double quotes. This makes the printed paths show how quotes are escaped.
class TestParse : public ::testing::Test {
protected:
    void SetUp() override {
        // Both folders exist on disk. Files under the dot folder appear in the log but are
        // expected to be left out of the result.
        fs::create_directories(project / "Sources");
        fs::create_directories(project / ".orrelin");
    }

    fs::path writeLog(const SectionData& main) {
        const fs::path log = dir / "build.xcactivitylog";
        // The log is gzip-compressed before writing, which is the wrapper the parser is expected
        // to unpack.
        writeFile(log, compressed(lorvane::activitylog::test::writeLog(10, main), Wrapper::gzip));
        return log;
    }

    std::vector<std::string> run(const fs::path& log) {
        // Clears both streams, so each run's output is checked on its own.
        out.str({});
        err.str({});
        return testParseActivityLog(log.string(), project.string(), out, err);
    }

    std::string errLines() const {
        const std::string text = err.str();
        // Counts newline characters and returns the count as text, so a run's error output can be
        // compared against "1" or "2".
        return std::to_string(std::count(text.begin(), text.end(), '\n'));
    }

    TempDir dir;
    // Built from dir and declared after it, so dir is initialized first.
    fs::path project = dir / "My \"Lorvane\"";
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(TestParse, PrintsTheProjectsCompiledSwiftFilesSorted) {
    const fs::path sources = project / "Sources";
    SectionData main;
    main.title = "Build Lorvane";
    // A decoy: not a driver by its signature.
    main.subSections.push_back(driver("Compile Lorvane", "SwiftCompile normal arm64"));
    // This step comes before the real driver section yet is still expected in the output, so its
    // position relative to the driver does not matter.
    main.subSections.push_back(compileStep(fileURL(sources / "Z.swift")));
    main.subSections.push_back(driver("Compile Lorvane (in target 'Lorvane')"));
    // Nested sections, and a compile step with steps below it, which is not
    // itself a file.
    SectionData target;
    target.title = "Build target Lorvane";
    SectionData batch = compileStep(fileURL(sources / "Batch.swift"));
    // Batch's steps are B and A out of order, A twice, an empty location, a non-Swift file, a file
    // under the dot folder and one outside the project. Only A and B survive, with A listed once.
    for (const std::string& location :
         {fileURL(sources / "B.swift"), fileURL(sources / "A.swift"), fileURL(sources / "A.swift"), std::string(),
          fileURL(sources / "Notes.txt"), fileURL(project / ".orrelin" / "Generated.swift"),
          fileURL("/elsewhere/X.swift")})
        batch.subSections.push_back(compileStep(location));
    SectionData group;
    group.title = "Group";
    group.subSections.push_back(batch);
    target.subSections.push_back(group);
    // The non-ASCII name is expected after Z.swift, the order its UTF-8 bytes give.
    target.subSections.push_back(compileStep(fileURL(sources / "Ünïcode.swift")));
    main.subSections.push_back(target);

    const auto paths = run(writeLog(main));
    const std::vector<std::string> expected{(sources / "A.swift").string(), (sources / "B.swift").string(),
                                            (sources / "Z.swift").string(), (sources / "Ünïcode.swift").string()};
    EXPECT_EQ(paths, expected);
    // Each double quote in the folder name appears backslash-escaped inside the printed, quoted
    // path.
    const std::string quotedProject = (dir.path() / "My \\\"Lorvane\\\"").string();
    // A non-empty result starts with a "▿ N elements" header, followed by one indented, quoted
    // path per line.
    EXPECT_EQ(out.str(), "▿ 4 elements\n"
                         "  - \"" + quotedProject + "/Sources/A.swift\"\n"
                         "  - \"" + quotedProject + "/Sources/B.swift\"\n"
                         "  - \"" + quotedProject + "/Sources/Z.swift\"\n"
                         "  - \"" + quotedProject + "/Sources/Ünïcode.swift\"\n");
    EXPECT_EQ(err.str(), "");
}

TEST_F(TestParse, NoDriverSectionCollectsNothing) {
    SectionData main;
    // The first section has the right signature but a title naming another project; the second has
    // a title that is not a compile. Neither counts as the driver, so the compile step is ignored.
    main.subSections.push_back(driver("Compile Orrelin"));  // another project's driver
    main.subSections.push_back(driver("Build Lorvane"));
    main.subSections.push_back(compileStep(fileURL(project / "Sources" / "A.swift")));
    EXPECT_TRUE(run(writeLog(main)).empty());
    // An empty result prints "- 0 elements" with no element lines.
    EXPECT_EQ(out.str(), "- 0 elements\n");
    EXPECT_EQ(err.str(), "");
}

TEST_F(TestParse, ALocationThatIsNotAFileURLIsOneLineOnStandardError) {
    SectionData main;
    main.subSections.push_back(driver("Compile Lorvane"));
    // A non-file scheme and a bad percent escape each give one line on standard error. The valid
    // file after them is still collected.
    main.subSections.push_back(compileStep("https://example.com/Remote.swift"));
    main.subSections.push_back(compileStep("file:///p/%ZZ.swift"));
    main.subSections.push_back(compileStep(fileURL(project / "Sources" / "A.swift")));
    EXPECT_EQ(run(writeLog(main)), std::vector<std::string>{(project / "Sources" / "A.swift").string()});
    EXPECT_EQ(errLines(), "2") << err.str();
    EXPECT_NE(err.str().find("https://example.com/Remote.swift"), std::string::npos);
    // With one path the header uses the singular "element".
    EXPECT_EQ(out.str().substr(0, out.str().find('\n')), "▿ 1 element");
}

TEST_F(TestParse, AnUnreadableLogIsOneLineOnStandardError) {
    const struct {
        const char* name;
        std::optional<std::string> contents;  // none: no file
    } cases[] = {
        {"missing", std::nullopt},
        {"not gzip", std::string("SLF010#")},
        {"gzip of no log", compressed("not a log at all", Wrapper::gzip)},
        {"cut log", compressed(lorvane::activitylog::test::writeLog(10, driver("Compile Lorvane")).substr(0, 40),
                               Wrapper::gzip)},
    };
    // The four cases are a missing file, bytes that are not gzip, gzip around text that is not a
    // log, and a log cut after 40 bytes. Each yields nothing on standard output and exactly one
    // error line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path log = dir / "broken.xcactivitylog";
        // Removes the previous case's file, so that the missing case really has no file.
        fs::remove(log);
        if (c.contents)
            writeFile(log, *c.contents);
        EXPECT_TRUE(run(log).empty());
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(errLines(), "1") << err.str();
    }
}

TEST(DumpedTexts, QuotesAndEscapesEachText) {
    EXPECT_EQ(dumpedTexts({}), "- 0 elements\n");
    EXPECT_EQ(dumpedTexts({"a\"b\\c\td\ne'f\x01"}), "▿ 1 element\n  - \"a\\\"b\\\\c\\td\\ne\\'f\\u{1}\"\n");
}

TEST(TestParseMenu, AsksForTheLogThenTheFolderAndPrints) {
    ScopedUserSettings settings;
    TempDir dir;
    const fs::path project = dir / "project";
    fs::create_directories(project / "Sources");
    SectionData main;
    main.subSections.push_back(driver("Compile Lorvane"));
    main.subSections.push_back(compileStep(fileURL(project / "Sources" / "A.swift")));
    writeFile(dir / "build.xcactivitylog", compressed(lorvane::activitylog::test::writeLog(10, main), Wrapper::gzip));

    TestApp t;
    QAction* action = nullptr;
    // Searches the Devutils menu for the entry by its text; if several match, the last one wins.
    for (QAction* menu : t.mainWindow()->menuBar()->actions())
        if (menu->menu() && menu->menu()->title() == QStringLiteral("Devutils"))
            for (QAction* candidate : menu->menu()->actions())
                if (candidate->text() == QStringLiteral("Test parse activity log"))
                    action = candidate;
    ASSERT_NE(action, nullptr);

    std::ostringstream captured;
    // Redirects std::cout to capture what the action prints. It is restored before the assertions,
    // so failure output goes to the real stream.
    std::streambuf* original = std::cout.rdbuf(captured.rdbuf());
    // Cancelled at the log: the folder is not asked for.
    action->trigger();
    EXPECT_EQ(t.chooserCalls, 0);
    // Queues one log path and one folder. chooserCalls counts folder prompts only, so it goes from
    // 0 to 1.
    t.activityLogAnswers = {QString::fromStdString((dir / "build.xcactivitylog").string())};
    t.chooserAnswers = {QString::fromStdString(project.string())};
    action->trigger();
    std::cout.rdbuf(original);
    EXPECT_EQ(t.chooserCalls, 1);
    EXPECT_EQ(captured.str(), "▿ 1 element\n  - \"" + (project / "Sources" / "A.swift").string() + "\"\n");
}

}  // namespace
