/*
 * Checks HtmlReporter: how it picks and stamps the report folder, how it turns identifiers into
 * file names, which pages, scripts and vendor files it writes and what their data holds, and how
 * it refuses taken, linked or foreign places and leaves nothing behind when writing fails. Helpers
 * build a main step "M" over targets over detail steps, write a report while capturing standard
 * output, and parse the JSON that a script assigns to a constant. Failures are staged by
 * interposing flock, by lowering the file size limit, or by holds at named moments of the write.
 * InFolder moves the process's current folder, so the relative default base lands in a temporary
 * folder.
 */
#include "buildsteps/HtmlReporter.h"

#include "buildsteps/HtmlReporterResources.h"
#include "buildsteps/Reporter.h"
#include "platform/NewFile.h"
#include "platform/RemovedOnInterrupt.h"
#include "support/ReportTesting.h"
#include "support/StepTrees.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dlfcn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

// While set, the file system has no locks: every flock fails with ENOLCK.
bool g_noLocks = false;

}  // namespace

// Stands in for the C library's flock in this test program. While g_noLocks is set, every call
// fails with ENOLCK, as on a file system without locks, so code that locks sees that error.
// Otherwise the call goes on to the next flock in the dynamic linker's lookup order.
extern "C" int flock(int fd, int operation) {
    using Flock = int (*)(int, int);
    // Looked up once, on the first call, through RTLD_NEXT, so that it names the flock this
    // definition hides and not this function itself.
    static const auto next = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
    // Checked before forwarding, so no real lock is taken while the flag is set.
    if (g_noLocks) {
        errno = ENOLCK;
        return -1;
    }
    return next(fd, operation);
}

using namespace lorvane;
using namespace lorvane::buildsteps;
using namespace lorvane::buildsteps::test;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

using enum BuildStepType;

// 30 December 2019, 15:04:05 in Berlin.
constexpr double kLateDecember2019 = 1577714645;

// The current folder changed for the scope.
class InFolder {
public:
    // The member initializer runs before the body, so the saved path is the folder from before the
    // change. If the change throws, the object never finishes constructing, and the folder is
    // unchanged.
    explicit InFolder(const fs::path& folder) : m_previous(fs::current_path()) { fs::current_path(folder); }
    // Restores the saved folder when the scope ends, so later tests start where they expect even
    // when a fatal assertion returns early.
    ~InFolder() { fs::current_path(m_previous); }

private:
    fs::path m_previous;
};

// A detail step under parent with the given detail type. Tests pass the target as parent for
// direct steps and the batch's identifier for a batch's own files. compilationDuration is what the
// top lists sort by.
BuildStep detailStep(std::string identifier, std::string parent, DetailStepType kind, double compilationDuration = 0) {
    BuildStep step = makeStep(detail, std::move(identifier));
    step.parentIdentifier = std::move(parent);
    step.detailStepType = kind;
    step.compilationDuration = compilationDuration;
    return step;
}

// A target under "M", the main step's identifier, with its details as sub-steps. identifier is
// copied into makeStep rather than moved, because the title still reads it afterwards.
BuildStep targetStep(std::string identifier, std::vector<BuildStep> details) {
    BuildStep target = makeStep(BuildStepType::target, identifier, std::move(details));
    target.parentIdentifier = "M";
    target.title = "Build target " + identifier;
    return target;
}

// The main step "M" over the targets. Its fixed start makes the folder stamp predictable, for
// example 20201230150405 in Berlin.
BuildStep mainStep(std::vector<BuildStep> targets) {
    BuildStep main = makeStep(BuildStepType::main, "M", std::move(targets));
    main.startTimestamp = kLateDecember2019;
    return main;
}

// Writes the report into folder; returns what it printed.
std::string writeReport(const BuildStep& main, const fs::path& folder) {
    // Captures what the reporter prints, in these tests the one "Report written to" line.
    // RecordingOutput lets the test check that nothing is sent through the ReporterOutput
    // interface, since the pages go to files.
    CapturedStandardOutput printed;
    RecordingOutput output;
    // The folder is passed as the root output, so the report goes exactly there and no stamp is
    // added.
    HtmlReporter().report(main, output, folder.string());
    EXPECT_TRUE(output.values.empty()) << "nothing goes through the output";
    return printed.text();
}

// The JSON that a data script assigns to name.
ordered_json assigned(const std::string& script, const std::string& name) {
    // Finds "const name = " and takes the text up to the next ";\n". For a script's last
    // assignment, which ends in ";" with no newline, it stops one character before the end. For
    // example, in "const a = 1;\n\nconst b = [];" the name b yields "[]".
    const std::string start = "const " + name + " = ";
    const std::size_t at = script.find(start);
    EXPECT_NE(at, std::string::npos) << name;
    const std::size_t end = script.find(";\n", at);
    const std::size_t from = at + start.size();
    std::string json = script.substr(from, (end == std::string::npos ? script.size() - 1 : end) - from);
    return ordered_json::parse(json);
}

// The identifier of each step in array order, so one vector comparison checks both which steps are
// present and their order.
std::vector<std::string> identifiersIn(const ordered_json& steps) {
    std::vector<std::string> identifiers;
    for (const auto& step : steps)
        identifiers.push_back(step["identifier"]);
    return identifiers;
}

// Each value that is not a BuildStep is refused with "Type not supported" plus its type name. The
// check comes before any folder is made, so dir/r never appears.
TEST(HtmlReporter, RefusesEveryValueButABuildStepBeforeMakingAFolder) {
    lorvane::test::TempDir dir;
    const std::pair<BuildValue, std::string> cases[] = {
        {BuildValue(std::shared_ptr<const activitylog::IDEActivityLog>()), "IDEActivityLog"},
        {BuildValue(std::vector<activitylog::LogManifestEntry>{}), "LogManifestEntry list"},
        {BuildValue(OtherValue{"Int"}), "Int"},
    };
    for (const auto& entry : cases) {
        // Plain names: not every compiler lets a lambda capture a structured binding.
        const auto& value = entry.first;
        const auto& name = entry.second;
        RecordingOutput output;
        EXPECT_EQ(reportError([&] { HtmlReporter().report(value, output, (dir / "r").string()); }),
                  "Type not supported " + name);
        EXPECT_FALSE(fs::exists(dir / "r"));
    }
}

// With a root output, the folder is that path made absolute against the current folder and
// lexically normalized: "a/../b/./c//" becomes here/b/c, and "/abs/../x" becomes "/x". Without a
// root output, the stamp goes below the output's base: a FileOutput's own path, or the relative
// default build/brennick/reports for standard output.
TEST(HtmlReporter, ChoosesTheFolderFromTheRootOutputOrTheOutputAndTheStamp) {
    lorvane::test::TempDir dir;
    const InFolder cwd(dir.path());
    // Berlin puts the fixed start at 15:04:05 local time, which gives the stamp's last six digits.
    const HtmlReporter reporter({.timeZone = "Europe/Berlin", .locale = "en_US"});
    const BuildStep main = mainStep({});
    const std::string here = fs::current_path().string();
    StandardOutput standard;
    FileOutput file("/r");
    const struct {
        ReporterOutput* output;
        std::string rootOutput;
        std::string folder;
    } cases[] = {
        {&standard, "out", here + "/out"},
        {&file, "a/../b/./c//", here + "/b/c"},
        {&file, "/abs/../x", "/x"},
        {&standard, "", "build/brennick/reports/20201230150405"},
        {&file, "", "/r/20201230150405"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rootOutput);
        EXPECT_EQ(reporter.reportFolder(main, *c.output, c.rootOutput), c.folder);
    }

    // Without a root output and a file, the pages go below the current folder.
    CapturedStandardOutput printed;
    reporter.report(main, standard, "");
    EXPECT_TRUE(fs::exists(dir / "build/brennick/reports/20201230150405/index.html"));
    // The printed path stays relative, just as reportFolder gave it for standard output.
    EXPECT_EQ(printed.text(), "Report written to build/brennick/reports/20201230150405/index.html\n");
}

// The stamp is year, month, day, hour, minute and second, with the week-based year as its year. 30
// December 2019 falls in the first week of 2020, which gives 2020 with month 12. Calendar and
// digits stay Gregorian and Latin whatever the locale asks for. Only the zone moves the clock, so
// New York gives 09 for the hour.
TEST(HtmlReporter, FolderStampHasTheWeekYearInGregorianWithLatinDigitsInEveryLocale) {
    const struct {
        double timestamp;
        std::string zone;
        std::string locale;
        std::string stamp;
    } cases[] = {
        {kLateDecember2019, "Europe/Berlin", "en_US", "20201230150405"},
        {kLateDecember2019, "Europe/Berlin", "de_DE", "20201230150405"},
        {kLateDecember2019, "America/New_York", "en_US", "20201230090405"},
        {kLateDecember2019, "Europe/Berlin", "th_TH", "20201230150405"},                    // Buddhist calendar
        {kLateDecember2019, "Europe/Berlin", "ar_EG", "20201230150405"},                    // Arabic digits
        {kLateDecember2019, "Europe/Berlin", "fa_IR", "20201230150405"},                    // Persian calendar and digits
        {kLateDecember2019, "Europe/Berlin", "ja_JP@calendar=japanese", "20201230150405"},  // era years
        {kLateDecember2019, "Europe/Berlin", "hi_IN@numbers=deva", "20201230150405"},
        {1591000200, "UTC", "en_US", "20200601083000"},
        {1590971400, "UTC", "en_US", "20200601003000"},  // midnight is 00
    };
    // 1591000200 is 08:30:00 UTC on 1 June 2020, and 1590971400 is eight hours earlier, 00:30:00.
    // The hour field therefore runs from 00 to 23.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale + " " + c.zone);
        EXPECT_EQ(HtmlReporter::folderStamp(c.timestamp, {.timeZone = c.zone, .locale = c.locale}), c.stamp);
    }
}

// Keeps ASCII letters, digits, '.', '-' and '_', and turns every other code point into one '_', so
// a multi-byte character costs one underscore. A whole name of "." or ".." has its dots replaced
// too, so no name can point at the folder itself or the one above, while dots inside a longer name
// stay. The empty identifier still gets a name.
TEST(HtmlReporter, SafeNamesKeepOnlyPortableCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"Dev Mac_B1_3", "Dev_Mac_B1_3"},
        {"a/../b", "a_.._b"},
        {"..", "__"},
        {".", "_"},
        {"", "_"},
        {"say \"hi\" 'x'", "say__hi___x_"},
        {"Caf\xC3\xA9", "Caf_"},            // é is one code point
        {"\xF0\x9F\x98\x80x", "_x"},        // so is an emoji outside the basic plane
        {"a\xFF" "b", "a_b"},               // a byte that is not UTF-8 reads as U+FFFD
        {"keep.-_AZaz09", "keep.-_AZaz09"},
        {"<script>", "_script_"},
    };
    for (const auto& [identifier, name] : cases) {
        SCOPED_TRACE(identifier);
        EXPECT_EQ(HtmlReporter::safeName(identifier), name);
    }
}

// A target with a C step and a target fetched from cache each get the full set of per-target
// files: name.html, step_name.html, and in js name.js, name_app.js and errors_warnings_name.js.
// The shared index.html, step.html, css folder and js scripts appear once. Being cached changes
// nothing about the files written.
TEST(HtmlReporter, WritesEveryPageScriptAndLibraryOfTheFolder) {
    lorvane::test::TempDir dir;
    const fs::path folder = dir / "report";
    BuildStep app = targetStep("Dev Mac_B1_1", {detailStep("Dev Mac_B1_2", "Dev Mac_B1_1", DetailStepType::cCompilation)});
    BuildStep cached = targetStep("Kit", {});
    cached.fetchedFromCache = true;
    const BuildStep main = mainStep({app, cached});

    EXPECT_EQ(writeReport(main, folder), "Report written to " + folder.string() + "/index.html\n");

    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"Dev_Mac_B1_1.html", "Kit.html", "css", "index.html", "js",
                                                        "step.html", "step_Dev_Mac_B1_1.html", "step_Kit.html"}));
    const std::set<std::string> scripts{"Dev_Mac_B1_1.js", "Dev_Mac_B1_1_app.js", "Kit.js", "Kit_app.js", "app.js",
                                        "errors_warnings_Dev_Mac_B1_1.js", "errors_warnings_Kit.js",
                                        "file_counts.js", "step.js", "targets.js", "top_files.js", "vendor"};
    EXPECT_EQ(namesIn(folder / "js"), scripts);
    // Each vendor file lands at its own relative path with exactly the bytes the resources hold.
    // Each listed library has its LICENSE file in js/vendor.
    for (const auto& file : HtmlReporterResources::vendorFiles())
        EXPECT_EQ(lorvane::test::readFile(folder / file.path), file.bytes) << file.path;
    for (const char* library : {"jquery", "popper.js", "bootstrap", "handlebars", "moment", "apexcharts", "datatables.net"})
        EXPECT_TRUE(fs::exists(folder / "js/vendor" / (std::string("LICENSE-") + library + ".txt"))) << library;

    // The overview: the main step and the targets without their steps.
    const std::string targets = lorvane::test::readFile(folder / "js/targets.js");
    // targets.js lists the main step first and then the targets in build order. Their sub-steps
    // are left to each target's own script.
    EXPECT_EQ(identifiersIn(assigned(targets, "buildData")), (std::vector<std::string>{"M", "Dev Mac_B1_1", "Kit"}));
    EXPECT_FALSE(assigned(targets, "buildData")[1].contains("subSteps"));
    // No newline follows the last "];", and assigned() relies on that when it reads the final
    // assignment.
    EXPECT_TRUE(targets.ends_with("];"));
    const std::string overviewScript = lorvane::test::readFile(folder / "js/app.js");
    // app.js is one template filled per page, here with the overview's target name and page names.
    // The Handlebars blocks the pages use are left untouched.
    EXPECT_NE(overviewScript.find("const targetName = \"main\";"), std::string::npos);
    EXPECT_NE(overviewScript.find("const fileName = 'index.html';"), std::string::npos);
    EXPECT_NE(overviewScript.find("const stepsName = 'step.html';"), std::string::npos);
    EXPECT_NE(overviewScript.find("{{#each details}}"), std::string::npos) << "the pages' own templates stay";
    const std::string overview = lorvane::test::readFile(folder / "index.html");
    EXPECT_NE(overview.find("<script src=\"js/targets.js\"></script>"), std::string::npos);
    EXPECT_NE(overview.find("<script src=\"js/app.js\"></script>"), std::string::npos);
    EXPECT_NE(overview.find(HtmlReporterResources::generatorMarker), std::string::npos);
    EXPECT_EQ(overview.find("errors_warnings"), std::string::npos) << "the overview loads no target's issues";

    // A target's pages: the file names lose the blank, the script keeps it.
    const std::string targetScript = lorvane::test::readFile(folder / "js/Dev_Mac_B1_1_app.js");
    // The target name is written as a double-quoted string holding the identifier as it is. Both
    // page names use the safe name in single quotes.
    EXPECT_NE(targetScript.find("const targetName = \"Dev Mac_B1_1\";"), std::string::npos);
    EXPECT_NE(targetScript.find("const fileName = 'Dev_Mac_B1_1.html';"), std::string::npos);
    EXPECT_NE(targetScript.find("const stepsName = 'step_Dev_Mac_B1_1.html';"), std::string::npos);
    // The target's data starts with the target itself, followed by its steps.
    EXPECT_EQ(identifiersIn(assigned(lorvane::test::readFile(folder / "js/Dev_Mac_B1_1.js"), "buildData")),
              (std::vector<std::string>{"Dev Mac_B1_1", "Dev Mac_B1_2"}));
    const std::string page = lorvane::test::readFile(folder / "Dev_Mac_B1_1.html");
    EXPECT_NE(page.find("<script src=\"js/Dev_Mac_B1_1.js\"></script>"), std::string::npos);
    EXPECT_NE(page.find("<script src=\"js/Dev_Mac_B1_1_app.js\"></script>"), std::string::npos);
    // Both of the target's pages load its issue script, and its step page also loads the target's
    // data script.
    for (const char* file : {"Dev_Mac_B1_1.html", "step_Dev_Mac_B1_1.html"})
        EXPECT_NE(lorvane::test::readFile(folder / file).find("<script src=\"js/errors_warnings_Dev_Mac_B1_1.js\">"),
                  std::string::npos) << file;
    EXPECT_NE(lorvane::test::readFile(folder / "step_Dev_Mac_B1_1.html").find("<script src=\"js/Dev_Mac_B1_1.js\">"),
              std::string::npos);

    // The static files as they are; step.html keeps its data placeholder and loads no issues.
    EXPECT_EQ(lorvane::test::readFile(folder / "css/styles.css"), HtmlReporterResources::css());
    EXPECT_EQ(lorvane::test::readFile(folder / "js/step.js"), HtmlReporterResources::stepJS());
    const std::string step = lorvane::test::readFile(folder / "step.html");
    // The shared step.html keeps the js/{{data_file}} placeholder of the resource, while no
    // {{issues_script}} is left in it.
    EXPECT_NE(step.find("js/{{data_file}}"), std::string::npos);
    EXPECT_EQ(step.find("{{issues_script}}"), std::string::npos);
    EXPECT_NE(HtmlReporterResources::stepHTML().find("js/{{data_file}}"), std::string::npos);
    // targets.js and the per-target scripts assign buildData in this same form.
    EXPECT_EQ(HtmlReporterResources::buildJS(), "const buildData = {{build}};");
}

// Covers absent, empty and one-item notice lists on a main step with no targets. Only the shared
// scripts are written, the top lists are empty arrays and the counts are zero. The main step's own
// errors and warnings go into its single targets.js entry.
TEST(HtmlReporter, ABuildWithoutTargetsListsTheMainStepOnlyWithNoticesOfItsOwn) {
    const struct {
        std::optional<NoticeList> errors;
        std::optional<NoticeList> warnings;
        std::size_t listedErrors, listedWarnings;
    } cases[] = {
        {std::nullopt, std::nullopt, 0, 0},
        {NoticeList{}, NoticeList{}, 0, 0},
        {NoticeList{makeNotice("e", NoticeType::clangError)}, std::nullopt, 1, 0},
        {std::nullopt, NoticeList{makeNotice("w")}, 0, 1},
    };
    for (const auto& c : cases) {
        lorvane::test::TempDir dir;
        BuildStep main = mainStep({});
        main.errors = c.errors;
        main.warnings = c.warnings;
        writeReport(main, dir / "r");
        const ordered_json steps = assigned(lorvane::test::readFile(dir / "r/js/targets.js"), "buildData");
        ASSERT_EQ(steps.size(), 1u);
        // The exact text fixes the constant names, their order, and the blank line between
        // assignments.
        EXPECT_EQ(lorvane::test::readFile(dir / "r/js/top_files.js"),
                  "const cSlowestFiles = [];\n\nconst swiftSlowestFiles = [];\n\nconst topSwiftFunctions = [];\n\n"
                  "const topSwifTypeChecks = [];");
        EXPECT_EQ(lorvane::test::readFile(dir / "r/js/file_counts.js"),
                  "const cFilesCount = 0;\n\nconst swiftFilesCount = 0;");
        // The build's own notices are in the overview's data.
        EXPECT_EQ(steps[0].value("errors", ordered_json::array()).size(), c.listedErrors);
        EXPECT_EQ(steps[0].value("warnings", ordered_json::array()).size(), c.listedWarnings);
        EXPECT_EQ(namesIn(dir / "r/js"), (std::set<std::string>{"app.js", "file_counts.js", "step.js", "targets.js",
                                                                  "top_files.js", "vendor"}));
    }
}

// Expected Swift list: batch1 and single both take 7 and keep collection order, the batch coming
// before single, then batchCached with 5. Three steps are left out: cachedSwift and cachedC,
// cached steps directly under the target, and batchC, the C step inside the Swift batch, even
// though its 70 would top the C list. The batch A itself never appears.
TEST(HtmlReporter, TopListsTakeUncachedCompilationsSortedStablyAndCut) {
    lorvane::test::TempDir dir;
    std::vector<BuildStep> details;
    BuildStep cachedSwift = detailStep("cachedSwift", "T", DetailStepType::swiftCompilation, 99);
    cachedSwift.fetchedFromCache = true;
    details.push_back(cachedSwift);
    BuildStep cachedFile = detailStep("batchCached", "A", DetailStepType::swiftCompilation, 5);
    cachedFile.fetchedFromCache = true;
    BuildStep batch = detailStep("A", "T", DetailStepType::swiftAggregatedCompilation, 50);
    batch.subSteps = {detailStep("batch1", "A", DetailStepType::swiftCompilation, 7), cachedFile,
                      detailStep("batchC", "A", DetailStepType::cCompilation, 70)};
    details.push_back(batch);
    details.push_back(detailStep("single", "T", DetailStepType::swiftCompilation, 7));
    for (int i = 0; i < 25; ++i)
        details.push_back(detailStep("c" + std::to_string(i), "T", DetailStepType::cCompilation, i % 5));
    BuildStep cachedC = detailStep("cachedC", "T", DetailStepType::cCompilation, 100);
    cachedC.fetchedFromCache = true;
    details.push_back(cachedC);
    writeReport(mainStep({targetStep("T", details)}), dir / "r");

    const std::string top = lorvane::test::readFile(dir / "r/js/top_files.js");
    const ordered_json swift = assigned(top, "swiftSlowestFiles");
    EXPECT_EQ(identifiersIn(swift), (std::vector<std::string>{"batch1", "single", "batchCached"}));
    EXPECT_EQ(swift[0]["parentIdentifier"], "T") << "a batch's file names the target";
    // Expected C list: durations are i % 5, so descending order takes duration 4 first (c4, c9,
    // c14, c19, c24), then 3, 2 and 1, each group in collection order. The 25 files are cut to 20,
    // which drops the five with duration 0.
    std::vector<std::string> c;
    for (int key = 4; key >= 0; --key)
        for (int i = key; i < 25; i += 5)
            c.push_back("c" + std::to_string(i));
    c.resize(20);
    EXPECT_EQ(identifiersIn(assigned(top, "cSlowestFiles")), c);
    // 25 C files, and three Swift files: batch1, batchCached and single.
    EXPECT_EQ(lorvane::test::readFile(dir / "r/js/file_counts.js"),
              "const cFilesCount = 25;\n\nconst swiftFilesCount = 3;");

    // In the target's own data the batch's files keep the batch as parent.
    for (const auto& step : assigned(lorvane::test::readFile(dir / "r/js/T.js"), "buildData"))
        if (step["identifier"] == "batch1") {
            EXPECT_EQ(step["parentIdentifier"], "A");
        }
}

// B is a Swift compilation split into per-file steps B1 and B2, and A is an aggregated batch of A1
// and A2. Only the per-file steps count, which gives 4 for T, 1 for U and 5 in all. The top list
// orders them by duration 5, 4, 3, 2, 1, without B (9) or A (8).
TEST(HtmlReporter, EverySwiftFileCountsOnceOnEveryPageAsItsPerFileStepWhereABatchWasSplit) {
    lorvane::test::TempDir dir;
    BuildStep batch = detailStep("B", "T", DetailStepType::swiftCompilation, 9);
    batch.subSteps = {detailStep("B1", "T", DetailStepType::swiftCompilation, 4),
                      detailStep("B2", "T", DetailStepType::swiftCompilation, 3)};
    BuildStep aggregate = detailStep("A", "T", DetailStepType::swiftAggregatedCompilation, 8);
    aggregate.subSteps = {detailStep("A1", "A", DetailStepType::swiftCompilation, 2),
                          detailStep("A2", "A", DetailStepType::swiftCompilation, 1)};
    BuildStep other = targetStep("U", {detailStep("S", "U", DetailStepType::swiftCompilation, 5)});
    writeReport(mainStep({targetStep("T", {batch, aggregate}), other}), dir / "r");

    EXPECT_EQ(lorvane::test::readFile(dir / "r/js/file_counts.js"),
              "const cFilesCount = 0;\n\nconst swiftFilesCount = 5;");
    EXPECT_EQ(identifiersIn(assigned(lorvane::test::readFile(dir / "r/js/top_files.js"), "swiftSlowestFiles")),
              (std::vector<std::string>{"S", "B1", "B2", "A1", "A2"}));
    const std::string target = lorvane::test::readFile(dir / "r/js/T.js");
    // The target's data walks its tree depth first, each parent before its children.
    EXPECT_EQ(identifiersIn(assigned(target, "buildData")), (std::vector<std::string>{"T", "B", "B1", "B2", "A", "A1", "A2"}));
    EXPECT_EQ(assigned(target, "targetSwiftFilesCount"), 4);
    EXPECT_EQ(assigned(lorvane::test::readFile(dir / "r/js/U.js"), "targetSwiftFilesCount"), 1);
}

TEST(HtmlReporter, OfEqualFunctionTimesTheFirstThousandInCollectionOrderRemain) {
    lorvane::test::TempDir dir;
    BuildStep file = detailStep("f", "T", DetailStepType::swiftCompilation);
    file.swiftFunctionTimes.emplace();
    file.swiftTypeCheckTimes.emplace();
    for (int i = 0; i < 1500; ++i) {
        file.swiftFunctionTimes->push_back({.file = "file:///a.swift", .durationMS = 2, .startingLine = i, .signature = {}});
        file.swiftTypeCheckTimes->push_back({.file = "file:///a.swift", .durationMS = i == 1499 ? 3.0 : 1.0, .startingLine = i});
    }
    writeReport(mainStep({targetStep("T", {file})}), dir / "r");
    const std::string top = lorvane::test::readFile(dir / "r/js/top_files.js");
    const ordered_json functions = assigned(top, "topSwiftFunctions");
    ASSERT_EQ(functions.size(), 1000u);
    EXPECT_EQ(functions[0]["startingLine"], 0);
    EXPECT_EQ(functions[999]["startingLine"], 999);
    const ordered_json checks = assigned(top, "topSwifTypeChecks");
    ASSERT_EQ(checks.size(), 1000u);
    EXPECT_EQ(checks[0]["startingLine"], 1499);
    EXPECT_EQ(checks[1]["startingLine"], 0);
}

// Error lists take a1 inside the batch and c, which carry a list, but neither the batch A nor the
// target T, despite their counts. w has a warning count but no list, so it is left out. Each
// target writes its own issue script, so U's error appears only in errors_warnings_U.js.
TEST(HtmlReporter, IssueListsTakeTheTargetsDetailStepsAndTheFilesOfBatchesButNotBatches) {
    lorvane::test::TempDir dir;
    auto withErrors = [](BuildStep step, std::int64_t count) {
        step.errorCount = count;
        step.errors = NoticeList{makeNotice("e", NoticeType::clangError)};
        return step;
    };
    BuildStep batch = withErrors(detailStep("A", "T", DetailStepType::swiftAggregatedCompilation), 2);
    batch.subSteps = {withErrors(detailStep("a1", "A", DetailStepType::swiftCompilation), 1),
                      detailStep("a2", "A", DetailStepType::swiftCompilation)};
    BuildStep warned = detailStep("w", "T", DetailStepType::cCompilation);
    warned.warningCount = 1;  // its list is absent: nothing to show
    BuildStep listed = detailStep("l", "T", DetailStepType::cCompilation);
    listed.warningCount = 1;
    listed.warnings = NoticeList{makeNotice("w")};
    BuildStep target = targetStep("T", {batch, withErrors(detailStep("c", "T", DetailStepType::cCompilation), 1),
                                        warned, listed});
    target = withErrors(std::move(target), 3);
    writeReport(mainStep({target, targetStep("U", {withErrors(detailStep("u", "U", DetailStepType::cCompilation), 1)})}),
                dir / "r");
    const std::string issues = lorvane::test::readFile(dir / "r/js/errors_warnings_T.js");
    EXPECT_EQ(identifiersIn(assigned(issues, "stepsWithErrors")), (std::vector<std::string>{"a1", "c"}));
    EXPECT_EQ(identifiersIn(assigned(issues, "stepsWithWarnings")), (std::vector<std::string>{"l"}));
    // Unlike top_files.js, the issue script has no blank line between its assignments.
    EXPECT_EQ(issues.find("\n\n"), std::string::npos);
    EXPECT_TRUE(issues.ends_with("];"));
    EXPECT_EQ(identifiersIn(assigned(lorvane::test::readFile(dir / "r/js/errors_warnings_U.js"), "stepsWithErrors")),
              (std::vector<std::string>{"u"}));
}

// A Swift file carries every kind of notice plus machine, domain and start fields. None of these,
// nor any sub-steps, reach the listed data scripts.
TEST(HtmlReporter, DataScriptsHoldOnlyWhatThePagesShow) {
    lorvane::test::TempDir dir;
    BuildStep file = detailStep("f", "T", DetailStepType::swiftCompilation, 3);
    file.machineName = "Mac";
    file.domain = "com.apple.dt";
    file.startDate = "2020-01-01";
    file.errorCount = 1;
    file.errors = NoticeList{makeNotice("e", NoticeType::clangError)};
    file.warningCount = 1;
    file.warnings = NoticeList{makeNotice("w")};
    file.notes = NoticeList{makeNotice("n", NoticeType::note)};
    file.swiftFunctionTimes = std::vector<SwiftFunctionTime>{{.file = "file:///a.swift", .durationMS = 2, .signature = {}}};
    BuildStep target = targetStep("T", {file});
    target.errors = file.errors;
    writeReport(mainStep({target}), dir / "r");

    const std::pair<const char*, const char*> data[] = {
        {"js/targets.js", "buildData"}, {"js/T.js", "buildData"}, {"js/top_files.js", "swiftSlowestFiles"}};
    for (const auto& [script, name] : data)
        for (const auto& step : assigned(lorvane::test::readFile(dir / "r" / script), name))
            for (const char* member : {"errors", "warnings", "notes", "machineName", "domain", "startDate", "subSteps"})
                EXPECT_FALSE(step.contains(member)) << script << " " << step["identifier"] << " " << member;
    // The top list drops the function times as well, while the target's own data keeps its one
    // entry.
    EXPECT_FALSE(assigned(lorvane::test::readFile(dir / "r/js/top_files.js"), "swiftSlowestFiles")[0].contains(
        "swiftFunctionTimes"));
    EXPECT_EQ(assigned(lorvane::test::readFile(dir / "r/js/T.js"), "buildData")[1]["swiftFunctionTimes"].size(), 1u)
        << "the target page's table";

    // The issue lists: per step what the list shows, per notice what a line shows.
    const std::string issues = lorvane::test::readFile(dir / "r/js/errors_warnings_T.js");
    // Each issue entry has exactly identifier, signature, the count and the notice list, in that
    // order. Each notice keeps only members from the shown set, and title is always among them.
    for (const auto& [list, count, notices] : {std::tuple{"stepsWithErrors", "errorCount", "errors"},
                                               std::tuple{"stepsWithWarnings", "warningCount", "warnings"}}) {
        const ordered_json steps = assigned(issues, list);
        ASSERT_EQ(steps.size(), 1u) << list;
        std::vector<std::string> members;
        for (const auto& [key, value] : steps[0].items())
            members.push_back(key);
        EXPECT_EQ(members, (std::vector<std::string>{"identifier", "signature", count, notices}));
        for (const auto& [key, value] : steps[0][notices][0].items()) {
            const std::set<std::string> shown{"title", "clangFlag", "documentURL", "startingLineNumber",
                                              "startingColumnNumber"};
            EXPECT_TRUE(shown.contains(key)) << key;
        }
        EXPECT_TRUE(steps[0][notices][0].contains("title"));
    }
}

// Names up to 236 bytes stay whole. A longer one keeps its first 219 characters, then '-' and 16
// hex digits of a hash of the whole identifier: 219 + 1 + 16 = 236. The 10000 characters of the
// third case become underscores before the cut. The longest file derived from a name,
// errors_warnings_ plus 236 plus .js, comes to 255 bytes.
TEST(HtmlReporter, NamesTooLongForTheFileSystemAreCutWithAHashOfTheWholeIdentifier) {
    const std::pair<std::string, std::string> cases[] = {
        {std::string(236, 'a'), std::string(236, 'a')},
        {std::string(237, 'a'), std::string(219, 'a') + "-03f43f7850492825"},
        {[] {
             std::string text;
             for (int i = 0; i < 10000; ++i)
                 text += "\xC3\xA9";
             return text;
         }(),
         std::string(219, '_') + "-3877d08990923f37"},
        {std::string(300, 'x') + "\xE2\x80\xAE", std::string(219, 'x') + "-69a1da7dd377275c"},
    };
    for (const auto& [identifier, name] : cases) {
        SCOPED_TRACE(identifier.size());
        EXPECT_EQ(HtmlReporter::safeName(identifier), name);
    }

    // Every page of a target named by 10 kB is written.
    lorvane::test::TempDir dir;
    const std::string identifier = std::string(10000, 'T');
    writeReport(mainStep({targetStep(identifier, {}), targetStep(identifier + "2", {})}), dir / "r");
    const std::string name = HtmlReporter::safeName(identifier);
    for (const std::string& file : {name + ".html", "step_" + name + ".html", "js/" + name + ".js",
                                    "js/" + name + "_app.js", "js/errors_warnings_" + name + ".js"})
        EXPECT_TRUE(fs::exists(dir / "r" / file)) << file;
    // Identifiers that agree in their first 219 characters still get different names, because the
    // hash covers the whole identifier.
    EXPECT_NE(HtmlReporter::safeName(identifier + "2"), name);
}

TEST(HtmlReporter, AStampedFolderAppearsOnlyWhenComplete) {
    lorvane::test::TempDir dir;
    // UTC fixes the stamp. The base out does not exist beforehand, so both it and the stamped
    // folder are the report's to make.
    const HtmlReporter reporter({.timeZone = "UTC", .locale = "en_US"});
    FileOutput output((dir / "out").string());
    // A number that JSON cannot hold fails the report part way.
    BuildStep broken = targetStep("Broken", {});
    broken.duration = std::numeric_limits<double>::quiet_NaN();
    {
        CapturedStandardOutput printed;
        EXPECT_THROW(reporter.report(mainStep({targetStep("Fine", {}), broken}), output, ""), std::exception);
        EXPECT_EQ(printed.text(), "");
    }
    EXPECT_FALSE(fs::exists(dir / "out")) << "a failed report leaves nothing, not even the folder it made for it";

    CapturedStandardOutput printed;
    reporter.report(mainStep({targetStep("Fine", {})}), output, "");
    // The stamp is recomputed with the same options rather than written out.
    const std::string stamp = HtmlReporter::folderStamp(kLateDecember2019, {.timeZone = "UTC", .locale = "en_US"});
    EXPECT_EQ(namesIn(dir / "out"), std::set<std::string>{stamp});
    EXPECT_TRUE(fs::exists(dir / "out" / stamp / "Fine.html"));
    EXPECT_EQ(printed.text(), "Report written to " + (dir / "out" / stamp).string() + "/index.html\n");
}

// The stamped folder is a name of the run's own in the base: a symbolic link
// there (to an empty folder, or to another report) is refused, as taken,
// before anything is written, below a base named by the output and below the
// default one; nothing changes anywhere. A folder that the user names (the
// base, or --root-output) may be a link: it is followed.
TEST(HtmlReporter, ALinkAtTheStampedFolderIsRefusedAndAFolderTheUserNamesIsFollowed) {
    const HtmlReporter reporter({.timeZone = "UTC", .locale = "en_US"});
    const std::string stamp = HtmlReporter::folderStamp(kLateDecember2019, {.timeZone = "UTC", .locale = "en_US"});
    const BuildStep main = mainStep({targetStep("New", {})});
    for (const bool defaultBase : {false, true}) {
        for (const char* elsewhere : {"empty", "other-report"}) {
            SCOPED_TRACE(std::string(elsewhere) + (defaultBase ? " below the default base" : ""));
            lorvane::test::TempDir dir;
            const InFolder cwd(dir.path());
            fs::create_directories(dir / "empty");
            writeReport(mainStep({targetStep("Other", {})}), dir / "other-report");
            const fs::path base = defaultBase ? dir / "build/brennick/reports" : dir / "base";
            fs::create_directories(base);
            // The link has exactly the name the stamp gives, and it points either at an empty
            // folder or at a complete earlier report.
            fs::create_directory_symlink(dir / elsewhere, base / stamp);
            const auto before = lorvane::test::folderDigest(dir.path());
            StandardOutput standard;
            FileOutput file(base.string());
            // Standard output writes below the relative default base, which InFolder places in
            // dir, while the file output names base directly.
            ReporterOutput& output = defaultBase ? static_cast<ReporterOutput&>(standard) : file;
            // The message names the place as the reporter shows it: relative for the default base,
            // absolute for a named base.
            const std::string shown = defaultBase ? "build/brennick/reports/" + stamp : (base / stamp).string();
            CapturedStandardOutput printed;
            EXPECT_EQ(reportError([&] { reporter.report(main, output, ""); }),
                      "a symbolic link already exists at " + shown + ".");
            EXPECT_EQ(printed.text(), "");
            // An equal digest means nothing under dir changed, including whatever the link points
            // at.
            EXPECT_EQ(lorvane::test::folderDigest(dir.path()), before);
        }
    }

    lorvane::test::TempDir dir;
    fs::create_directories(dir / "reports");
    // base and root are both links to reports, so a report through either one lands inside
    // reports.
    fs::create_directory_symlink(dir / "reports", dir / "base");
    fs::create_directory_symlink(dir / "reports", dir / "root");
    FileOutput output((dir / "base").string());
    {
        CapturedStandardOutput printed;
        reporter.report(main, output, "");
        reporter.report(main, output, (dir / "root/r").string());
    }
    EXPECT_TRUE(fs::exists(dir / "reports" / stamp / "New.html"));
    EXPECT_TRUE(fs::exists(dir / "reports/r/New.html"));
}

// The default base's brennick and reports folders are names that the run
// gives, not the user: a symbolic link at either (to a folder, or dangling)
// is refused as taken, by the place's check and by the report itself, and
// nothing is written through it. The build folder is the user's project's:
// a link there is followed.
TEST(HtmlReporter, ALinkAtTheDefaultBasesOwnFoldersIsRefusedAndOneAtTheBuildFolderIsFollowed) {
    const HtmlReporter reporter({.timeZone = "UTC", .locale = "en_US"});
    const BuildStep main = mainStep({targetStep("New", {})});
    StandardOutput standard;
    for (const std::string link : {"build/brennick", "build/brennick/reports"}) {
        for (const char* target : {"elsewhere", "gone"}) {
            SCOPED_TRACE(link + " to " + target);
            lorvane::test::TempDir dir;
            const InFolder cwd(dir.path());
            fs::create_directories(dir / "elsewhere");
            // Only the link's parent is made, so the link is the last part of the path.
            fs::create_directories((dir / link).parent_path());
            // With "gone" the link dangles, since only elsewhere was created.
            fs::create_directory_symlink(dir / target, dir / link);
            const auto before = lorvane::test::folderDigest(dir.path());
            const std::string refusal = "a symbolic link already exists at " + link + ".";
            // checkPlace takes no build, yet it refuses with the same sentence as the full report.
            EXPECT_EQ(reportError([&] { reporter.checkPlace(standard, ""); }), refusal);
            CapturedStandardOutput printed;
            EXPECT_EQ(reportError([&] { reporter.report(main, standard, ""); }), refusal);
            EXPECT_EQ(printed.text(), "");
            EXPECT_EQ(lorvane::test::folderDigest(dir.path()), before);
        }
    }

    lorvane::test::TempDir dir;
    const InFolder cwd(dir.path());
    fs::create_directories(dir / "scratch");
    // A link at build, the project's own folder, is followed, so the report lands in scratch.
    fs::create_directory_symlink(dir / "scratch", dir / "build");
    EXPECT_EQ(reportError([&] { reporter.checkPlace(standard, ""); }), std::nullopt);
    CapturedStandardOutput printed;
    reporter.report(main, standard, "");
    const std::string stamp = HtmlReporter::folderStamp(kLateDecember2019, {.timeZone = "UTC", .locale = "en_US"});
    EXPECT_TRUE(fs::exists(dir / "scratch/brennick/reports" / stamp / "New.html"));
}

// Once the build's start is known, before the rest of the build, its stamped
// folder is checked where something is there, below the output's base and
// the default one: as taken unless it is a folder (a link there is not
// followed), and then as a folder named with --root-output is. With
// --root-output there is no stamped folder to check, and the start is not
// asked for (its reading is spared), nor by the other writers; a start that
// can't be known that early refuses nothing.
TEST(HtmlReporter, TheStampedFolderOfTheBuildsStartIsCheckedBeforeTheBuildIsKnown) {
    const HtmlReporter reporter({.timeZone = "UTC", .locale = "en_US"});
    // start supplies the build's start. startNotAskedFor fails the test if called, which proves
    // that a check never asks for it.
    const auto start = [] { return std::optional<double>(kLateDecember2019); };
    const auto startNotAskedFor = []() -> std::optional<double> {
        ADD_FAILURE() << "the build's start asked for";
        return kLateDecember2019;
    };
    const std::string stamp = HtmlReporter::folderStamp(kLateDecember2019, {.timeZone = "UTC", .locale = "en_US"});
    for (const bool defaultBase : {false, true}) {
        lorvane::test::TempDir dir;
        const InFolder cwd(dir.path());
        const fs::path base = defaultBase ? dir / "build/brennick/reports" : dir / "base";
        const std::string shown = defaultBase ? "build/brennick/reports/" + stamp : (base / stamp).string();
        StandardOutput standard;
        FileOutput file(base.string());
        ReporterOutput& output = defaultBase ? static_cast<ReporterOutput&>(standard) : file;
        const auto refusal = [&] {
            return reportError([&] { reporter.checkPlaceOfBuild(start, output, ""); });
        };
        SCOPED_TRACE(shown);
        // Neither a missing base nor an existing empty one refuses anything.
        EXPECT_EQ(refusal(), std::nullopt) << "nothing there";
        fs::create_directories(base);
        EXPECT_EQ(refusal(), std::nullopt);
        fs::create_directories(dir / "empty");
        fs::create_directory_symlink(dir / "empty", base / stamp);
        EXPECT_EQ(refusal(), "a symbolic link already exists at " + shown + ".");
        // With a root output named, no stamp is needed, so the start is never asked for.
        EXPECT_EQ(reportError([&] { reporter.checkPlaceOfBuild(startNotAskedFor, output, "root"); }), std::nullopt);
        // A start that is unknown, nullopt, refuses nothing.
        EXPECT_EQ(reportError([&] { reporter.checkPlaceOfBuild([] { return std::nullopt; }, output, ""); }),
                  std::nullopt);
        // Every other reporter's check must leave the start alone and refuse nothing here.
        for (const Reporter other : allReporters) {
            const auto writer = makeLogReporter(other);
            if (other != Reporter::html) {
                EXPECT_EQ(reportError([&] { writer->checkPlaceOfBuild(startNotAskedFor, output, ""); }), std::nullopt);
            }
        }
        fs::remove(base / stamp);
        lorvane::test::writeFile(base / stamp, "mine");
        // A file at the stamp, and then a folder holding a file of the user's, are each refused
        // with their own sentence.
        EXPECT_EQ(refusal(), "a file already exists at " + shown + ".");
        fs::remove(base / stamp);
        lorvane::test::writeFile(base / stamp / "notes.txt", "mine");
        EXPECT_EQ(refusal(), shown + " is a folder that holds other files than an earlier report.");
        fs::remove_all(base / stamp);
        {
            CapturedStandardOutput printed;
            // A complete report of the same second makes the stamp an earlier report of this
            // reporter, and that is accepted.
            reporter.report(mainStep({targetStep("Earlier", {})}), output, "");
        }
        EXPECT_EQ(refusal(), std::nullopt) << "an earlier report of the same second";
    }
}

// A folder put at the stamped folder's name while the report is written (by
// another run of the same second, say) is not replaced when the report moves
// into place: the report is refused as taken and leaves nothing.
TEST(HtmlReporter, AStampedFolderMadeMeanwhileIsNotReplaced) {
    lorvane::test::TempDir dir;
    const HtmlReporter reporter({.timeZone = "UTC", .locale = "en_US"});
    // The hold's lambda captures nothing, so the path it needs lives in this static.
    static fs::path stamped;
    stamped = dir / "out" / HtmlReporter::folderStamp(kLateDecember2019, {.timeZone = "UTC", .locale = "en_US"});
    // At the moment named publish, the stamped folder appears just as another run of the same
    // second would make it.
    interruptTesting::setHold([](const char* moment) {
        if (std::string_view(moment) == "publish")
            fs::create_directory(stamped);
    });
    FileOutput output((dir / "out").string());
    CapturedStandardOutput printed;
    const auto error = reportError([&] { reporter.report(mainStep({targetStep("T", {})}), output, ""); });
    // Cleared before the checks, so no later report in this program meets the hold.
    interruptTesting::setHold(nullptr);
    EXPECT_EQ(error, "a folder already exists at " + stamped.string() + ".");
    EXPECT_EQ(printed.text(), "");
    // Only the base and the empty folder the hold made remain, so none of the report's own work is
    // left.
    EXPECT_EQ(lorvane::test::folderSnapshot(dir.path()),
              (std::map<std::string, std::string>{{"out", "folder"}, {stamped.lexically_relative(dir.path()), "folder"}}));
}

TEST(HtmlReporter, IdentifiersThatReadLikePlaceholdersOrHoldQuotesStayAsTheyAre) {
    lorvane::test::TempDir dir;
    // The identifier reads like a template placeholder and holds quotes and a closing script tag.
    // The script carries it as a string with escaped quotes and nothing substituted into it, while
    // the file names use its safe name.
    const std::string identifier = "{{file_name}} \"q\" </script>";
    writeReport(mainStep({targetStep(identifier, {})}), dir / "r");
    const std::string name = HtmlReporter::safeName(identifier);
    const std::string script = lorvane::test::readFile(dir / "r/js" / (name + "_app.js"));
    EXPECT_NE(script.find(R"(const targetName = "{{file_name}} \"q\" </script>";)"), std::string::npos);
    EXPECT_NE(script.find("const fileName = '" + name + ".html';"), std::string::npos);
}

TEST(HtmlReporter, ShareTheNameAndTheLaterTargetsFilesWin) {
    lorvane::test::TempDir dir;
    // "My App" and "My_App" share the safe name My_App, so their files collide, and the later
    // target's are the ones left.
    writeReport(mainStep({targetStep("My App", {}), targetStep("My_App", {})}), dir / "r");
    EXPECT_NE(lorvane::test::readFile(dir / "r/js/My_App_app.js").find("const targetName = \"My_App\";"),
              std::string::npos);
}

TEST(HtmlReporter, WritesOnlyIntoANewEmptyOrOwnFolder) {
    lorvane::test::TempDir dir;
    const BuildStep main = mainStep({targetStep("T", {})});
    // Returns the refusal message if writing the report into folder fails, or nullopt if it
    // succeeds.
    const auto refusal = [&](const fs::path& folder) {
        return reportError([&] { writeReport(main, folder); });
    };

    lorvane::test::writeFile(dir / "site/index.html", "<html>my site</html>");
    lorvane::test::writeFile(dir / "notes/todo.txt", "keep");
    lorvane::test::writeFile(dir / "file", "keep");
    // A folder holding files from elsewhere is refused with one sentence, and a plain file with
    // another. Both are left as they were, and an empty folder is then accepted.
    for (const char* taken : {"site", "notes"}) {
        SCOPED_TRACE(taken);
        EXPECT_EQ(refusal(dir / taken), (dir / taken).string() + " is a folder that holds other files than an earlier report.");
    }
    EXPECT_EQ(refusal(dir / "file"), "a file already exists at " + (dir / "file").string() + ".");
    EXPECT_EQ(namesIn(dir / "site"), (std::set<std::string>{"index.html"}));
    EXPECT_EQ(lorvane::test::readFile(dir / "site/index.html"), "<html>my site</html>");
    EXPECT_EQ(namesIn(dir / "notes"), (std::set<std::string>{"todo.txt"}));

    fs::create_directories(dir / "empty");
    EXPECT_EQ(refusal(dir / "empty"), std::nullopt);

    // An earlier report of ours: its files are replaced, pages of targets gone stay.
    lorvane::test::writeFile(dir / "empty/T.html", "old");
    lorvane::test::writeFile(dir / "empty/Gone.html", "old");
    EXPECT_EQ(refusal(dir / "empty"), std::nullopt);
    EXPECT_NE(lorvane::test::readFile(dir / "empty/T.html"), "old");
    EXPECT_EQ(lorvane::test::readFile(dir / "empty/Gone.html"), "old");
}

// On a file system without locks, a folder where a run of another machine
// left its hidden folder, which can't be told from a live run's there, is
// refused, saying so, and nothing of it changes.
TEST(HtmlReporter, WithoutLocksAFolderWhereAnotherMachinesRunStagesIsRefusedSayingWhy) {
    lorvane::test::TempDir dir;
    const BuildStep main = mainStep({targetStep("T", {})});
    writeReport(main, dir / "r");
    // A hidden folder holding a run file and a staged page is planted inside the earlier report r.
    const fs::path hidden = dir / "r/.lorvane-0123456789abcdef.tmp";
    lorvane::test::writeFile(hidden / ("run." + std::string(32, 'a') + "." + std::string(32, 'b') + ".1.1.1"), "");
    lorvane::test::writeFile(hidden / "files/T.html", "another machine's");
    const auto before = lorvane::test::folderSnapshot(dir.path());
    // Set only around the one report and cleared right after it, so the snapshots are taken with
    // real locks.
    g_noLocks = true;
    EXPECT_EQ(reportError([&] { writeReport(main, dir / "r"); }),
              "another run may be writing a report into " + (dir / "r").string() + ": " + hidden.string() +
                  " is the hidden folder of a run on another machine (or in another PID namespace), and on a file "
                  "system without locks this one can't tell whether that run has ended; the next run there settles "
                  "it.");
    g_noLocks = false;
    EXPECT_EQ(lorvane::test::folderSnapshot(dir.path()), before);
}

// A hidden file at the name that holds a page or a stylesheet while it
// moves, which the run can't have (a folder, no run's file; on a file system
// without locks, a file that a killed run left, which can't be told from a
// live run's), is refused naming it, in an empty folder (but for the
// stylesheet's folder that a killed run made for it) as over an earlier
// report, and it stays.
TEST(HtmlReporter, AHeldNameThatCantBeHadIsRefusedNamingIt) {
    lorvane::test::TempDir dir;
    const BuildStep main = mainStep({targetStep("T", {})});
    writeReport(main, dir / "earlier");
    fs::create_directories(dir / "empty");
    for (const bool noLocks : {false, true}) {
        for (const auto& [folder, file] : {std::pair{"empty", "index.html"}, {"earlier", "index.html"},
                                           {"empty", "css/styles.css"}, {"earlier", "css/styles.css"}}) {
            SCOPED_TRACE(std::string(folder) + ", " + file + (noLocks ? ", without locks" : ", a folder"));
            const fs::path path = dir / folder / file;
            // heldNameOf gives the hidden name beside the page or stylesheet. Its parent, css, may
            // not exist yet in the empty folder, so it is made here.
            const fs::path held = path.parent_path() / heldNameOf(path.filename().string());
            fs::create_directories(held.parent_path());
            // Without locks, the held name is a plain file that flock cannot lock. With locks, it
            // is a folder with a file inside, which no run can take.
            if (noLocks)
                lorvane::test::writeFile(held, "");
            else
                lorvane::test::writeFile(held / "inside", "");
            const auto before = lorvane::test::folderSnapshot(dir.path());
            g_noLocks = noLocks;
            std::string said;
            try {
                writeReport(main, dir / folder);
            } catch (const std::exception& error) {
                said = error.what();
            }
            g_noLocks = false;
            // The no-locks message is the held path followed by the text strerror gives for
            // ENOLCK. The folder case uses the report's own refusal.
            EXPECT_EQ(said, noLocks ? held.string() + ": No locks available"
                                    : "Can't create the report: a folder already exists at " + held.string() + ".");
            EXPECT_EQ(lorvane::test::folderSnapshot(dir.path()), before);
            fs::remove_all(held);
            // Removes the css folder only when this case made it and it is now empty, so the empty
            // folder is back to its start for the next case.
            if (held.parent_path() != dir / folder && fs::is_empty(held.parent_path()))
                fs::remove(held.parent_path());
        }
    }
}

// Writes fail with "File too large" past size bytes while it lives (the
// signal that the limit would send ignored), as on a full disk.
class FileSizeLimit {
public:
    // Saves the old limit and handler first so that the destructor can put both back. Only the
    // soft limit drops, and the hard limit stays.
    explicit FileSizeLimit(rlim_t size) {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{size, m_previous.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the limit before the handler, so no write under the lowered limit can raise SIGXFSZ
    // with the default action in place.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_previous{};
    void (*m_handler)(int) = nullptr;
};

// A report that fails part way, on a write (a library larger than the files
// may be, after every page is written) or on its data (a number that JSON
// cannot hold, in the second target's steps), leaves nothing that it made, in
// every place a report goes: the folders it made above, the files and
// folders it made in a folder that was there, and what was there before
// stays.
TEST(HtmlReporter, AFailedReportLeavesNothingItMade) {
    const HtmlReporter reporter({.timeZone = "UTC", .locale = "en_US"});
    BuildStep broken = targetStep("Broken", {detailStep("D", "Broken", DetailStepType::other)});
    broken.subSteps[0].duration = std::numeric_limits<double>::quiet_NaN();
    const BuildStep fine = mainStep({targetStep("Fine", {}), targetStep("Also", {})});
    const BuildStep failing = mainStep({targetStep("Fine", {}), broken});
    const BuildStep earlier = mainStep({targetStep("Old", {})});

    // The places: a new root output, an existing empty one, one holding an earlier report, a new
    // base below a FileOutput, the default base, and a base that already holds a report of the
    // same second.
    enum class Place { newRootOutput, emptyRootOutput, earlierRootOutput, newBelowOutput, defaultBase, sameSecond };
    for (const Place place : {Place::newRootOutput, Place::emptyRootOutput, Place::earlierRootOutput,
                              Place::newBelowOutput, Place::defaultBase, Place::sameSecond}) {
        for (const bool onWrite : {true, false}) {
            SCOPED_TRACE(std::to_string(int(place)) + (onWrite ? " write" : " data"));
            lorvane::test::TempDir dir;
            const InFolder cwd(dir.path());
            StandardOutput standard;
            FileOutput below((dir / "out/a").string());
            ReporterOutput* output = &standard;
            std::string rootOutput;
            if (place == Place::newRootOutput || place == Place::emptyRootOutput || place == Place::earlierRootOutput)
                rootOutput = (dir / "out/a/report").string();
            if (place == Place::emptyRootOutput)
                fs::create_directories(rootOutput);
            if (place == Place::newBelowOutput || place == Place::sameSecond)
                output = &below;
            // An earlier report plus a user's notes.txt is put in place first and becomes part of
            // the digest that must survive.
            if (place == Place::earlierRootOutput || place == Place::sameSecond) {
                CapturedStandardOutput quiet;
                reporter.report(earlier, *output, rootOutput);
                lorvane::test::writeFile(reporter.reportFolder(earlier, *output, rootOutput) + "/notes.txt", "mine");
            }
            const auto before = lorvane::test::folderDigest(dir.path());

            CapturedStandardOutput printed;
            if (onWrite) {
                // With files capped at 64 KiB, the write fails on a large library after the pages
                // are written.
                const FileSizeLimit limit(64 * 1024);
                try {
                    reporter.report(fine, *output, rootOutput);
                    ADD_FAILURE() << "written";
                } catch (const std::system_error& error) {
                    // The report's own path, never the hidden one that is gone.
                    const std::string folder = reporter.reportFolder(fine, *output, rootOutput);
                    // rfind at position 0 checks that the message starts with the report folder
                    // followed by a slash.
                    EXPECT_EQ(std::string(error.what()).rfind(folder + "/", 0), 0u) << error.what();
                    EXPECT_EQ(std::string(error.what()).find(".lorvane-"), std::string::npos) << error.what();
                }
            } else {
                // On the data path, the NaN in the second target's step fails the report after the
                // first target's files exist.
                EXPECT_THROW(reporter.report(failing, *output, rootOutput), std::exception);
            }
            EXPECT_EQ(printed.text(), "");
            EXPECT_EQ(lorvane::test::folderDigest(dir.path()), before);
        }
    }
}

// Over an earlier report, the new files move into place once all are
// written, and all of them or none: a move that fails part-way (here at a
// folder that someone put in a page's place meanwhile) puts back the files
// already moved, so the earlier report stays whole, and what someone else
// put there stays.
TEST(HtmlReporter, AMoveIntoPlaceThatFailsPartWayPutsTheEarlierReportBack) {
    lorvane::test::TempDir dir;
    const fs::path folder = dir / "r";
    writeReport(mainStep({targetStep("Old", {})}), folder);
    lorvane::test::writeFile(folder / "notes.txt", "mine");
    const auto before = lorvane::test::folderDigest(dir.path());

    static fs::path inTheWay;
    inTheWay = folder / "New.html";
    // At the moment named renames, a folder holding someone else's file takes New.html's place, so
    // moving New.html fails after some of the earlier report's files may have moved.
    interruptTesting::setHold([](const char* moment) {
        if (std::string_view(moment) == "renames")
            lorvane::test::writeFile(inTheWay / "mine.txt", "mine");
    });
    const auto error =
        reportError([&] { writeReport(mainStep({targetStep("Old", {}), targetStep("New", {})}), folder); });
    interruptTesting::setHold(nullptr);

    EXPECT_EQ(error, "a folder already exists at " + inTheWay.string() + ".");
    // Expected: the earlier report and notes.txt as before, plus the folder someone put in
    // New.html's place.
    auto expected = before;
    expected["r/New.html"] = "folder";
    expected["r/New.html/mine.txt"] = lorvane::test::digestOf("mine");
    EXPECT_EQ(lorvane::test::folderDigest(dir.path()), expected);
}

// An earlier report with a symbolic link among its entries (a folder the
// pages go into, a page, a script) is refused in one sentence: writing or
// removing through the link would reach the user's files. Nothing changes.
TEST(HtmlReporter, RefusesAnEarlierReportWithALinkAmongItsEntries) {
    for (const std::string entry : {"js", "css/vendor", "index.html", "js/app.js", "Old.html"}) {
        SCOPED_TRACE(entry);
        lorvane::test::TempDir dir;
        const fs::path folder = dir / "r";
        writeReport(mainStep({targetStep("Old", {})}), folder);
        lorvane::test::writeFile(dir / "victim/app.js", "mine");
        // A folder entry is replaced by a directory link to victim, and a file entry by a link to
        // victim/app.js, so writing or removing through either would reach victim.
        const bool isFolder = fs::is_directory(folder / entry);
        fs::remove_all(folder / entry);
        if (isFolder)
            fs::create_directory_symlink(dir / "victim", folder / entry);
        else
            fs::create_symlink(dir / "victim/app.js", folder / entry);
        const auto before = lorvane::test::folderDigest(dir.path());

        EXPECT_EQ(reportError([&] { writeReport(mainStep({targetStep("New", {})}), folder); }),
                  folder.string() + " holds an earlier report with a symbolic link at " + (folder / entry).string() +
                      ".");
        EXPECT_EQ(lorvane::test::folderDigest(dir.path()), before);
    }
}

// A folder that the run made, swapped for a link to a folder of the user's
// while the report is written (between two pieces of a large file), is
// neither written into nor removed through when the report then fails: the
// user's folder stays as it was, and the run leaves nothing.
TEST(HtmlReporter, AFolderOfTheRunSwappedForALinkIsNeitherWrittenIntoNorRemovedThrough) {
    std::vector<BuildStep> steps;
    // 6000 steps make Big's data large enough to be written in several pieces, which gives the
    // piece hold a moment between them.
    for (int i = 0; i < 6000; ++i)
        steps.push_back(detailStep("D" + std::to_string(i), "Big", DetailStepType::cCompilation, 1));
    BuildStep broken = targetStep("Broken", {detailStep("D", "Broken", DetailStepType::other)});
    broken.subSteps[0].duration = std::numeric_limits<double>::quiet_NaN();
    const BuildStep failing = mainStep({targetStep("Big", std::move(steps)), broken});

    // Statics, because the hold's lambda captures nothing. swapped makes the swap happen only
    // once.
    static fs::path below;
    static bool swapped;
    const HtmlReporter reporter({.timeZone = "UTC", .locale = "en_US"});
    for (const bool rootOutput : {true, false}) {
        SCOPED_TRACE(rootOutput);
        lorvane::test::TempDir dir;
        for (const char* file : {"app.js", "step.js", "targets.js"})
            lorvane::test::writeFile(dir / "victim" / file, "mine");
        const auto before = lorvane::test::folderDigest(dir.path());
        below = dir / "out";
        swapped = false;
        // The run's js folder, wherever it writes, is replaced by a link.
        interruptTesting::setHold([](const char* moment) {
            // Acts only at the first piece moment and ignores every later one.
            if (swapped || std::string_view(moment) != "piece")
                return;
            // Finds the run's own js folder wherever it is under out, skipping links, and replaces
            // it with a link to victim.
            for (const auto& entry : fs::recursive_directory_iterator(below)) {
                if (entry.is_directory() && !entry.is_symlink() && entry.path().filename() == "js") {
                    const fs::path js = entry.path();
                    fs::remove_all(js);
                    fs::create_directory_symlink(below.parent_path() / "victim", js);
                    swapped = true;
                    return;
                }
            }
        });
        FileOutput output(below.string());
        {
            CapturedStandardOutput printed;
            // Broken's NaN makes the report fail after the swap has happened.
            EXPECT_THROW(reporter.report(failing, output, rootOutput ? (below / "report").string() : ""),
                         std::exception);
        }
        interruptTesting::setHold(nullptr);
        // Confirms that the swap happened, so the digest check below really tested something.
        EXPECT_TRUE(swapped);
        EXPECT_EQ(lorvane::test::folderDigest(dir.path()), before);
    }
}

// 2000 targets give 2001 overview entries once the main step is counted, and the first and last
// targets are checked for their pages.
TEST(HtmlReporter, TwoThousandTargetsGetTheirPages) {
    lorvane::test::TempDir dir;
    std::vector<BuildStep> targets;
    for (int i = 0; i < 2000; ++i)
        targets.push_back(targetStep("T" + std::to_string(i), {}));
    writeReport(mainStep(std::move(targets)), dir / "r");
    EXPECT_EQ(assigned(lorvane::test::readFile(dir / "r/js/targets.js"), "buildData").size(), 2001u);
    for (const char* file : {"T0.html", "step_T1999.html", "js/T1999_app.js", "js/errors_warnings_T1999.js"})
        EXPECT_TRUE(fs::exists(dir / "r" / file)) << file;
}

}  // namespace
