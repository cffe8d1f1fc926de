/*
 * Drives each wizard effect of the Swift compilation database feature against real temporary
 * folders and a fake xcodebuild, and checks the exact actions it sends back. Each test builds a
 * project with the shared fixtures, runs one effect through a Recorder and compares the collected
 * actions. These start with an in-progress status, end with a final status and, for the find
 * steps, add the action that starts the next step. The effects are checked in wizard order:
 * finding the project file, listing schemes, picking the activity log, reading compiled files and
 * writing compile_commands.json. Failure paths are read through failureMessage, which looks only
 * at the last action.
 */
#include "compiledb/CreateSwiftCompilationDatabaseEffects.h"

#include "activitylog/LogErrors.h"
#include "activitylog/LogFinder.h"
#include "compiledb/BuildCommand.h"
#include "platform/FileUrl.h"
#include "support/LogCapture.h"
#include "compiledb/support/WizardFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

using namespace lorvane;
using namespace lorvane::compiledb;
using namespace lorvane::compiledb::test;
using activitylog::LogError;
namespace fs = std::filesystem;

namespace {

// Runs the effect to its end on a fresh Recorder and returns the actions it sent, so no call sees
// actions left over from another run.
std::vector<Action> run(const Feature::Effect& effect) {
    Recorder recorder;
    return recorder.run(effect);
}

// Wraps a status in the Set action that carries it, so expected action lists stay short; the next
// four helpers do the same for the other steps.
Action projectStatus(FindXcodeprojStatus status) { return Feature::SetFindXcodeProjectStatus{std::move(status)}; }
Action schemesStatus(LoadXcodeSchemesStatus status) { return Feature::SetLoadXcodeSchemesStatus{std::move(status)}; }
Action logStatus(FindXcodeActivityLogStatus status) { return Feature::SetFindXcodeActivityLogStatus{std::move(status)}; }
Action filesStatus(LoadCompiledFilesStatus status) { return Feature::SetLoadCompiledFilesStatus{std::move(status)}; }
Action writeStatus(WriteCompilationDatabaseStatus status) {
    return Feature::SetWriteCompilationDatabaseStatus{std::move(status)};
}

// The message of the failure status that an effect's last action carries.
template <class SetStatus>
std::string failureMessage(const std::vector<Action>& actions) {
    // Null when the effect sent nothing, or when its last action is another action type, such as
    // the follow-up action after a found status.
    const auto* last = actions.empty() ? nullptr : std::get_if<SetStatus>(&actions.back());
    // The sentinel "(no failure)" stands for both a missing status and a status without a message,
    // so EXPECT_NE against it checks that a failure was reported.
    return last && last->status.message() ? *last->status.message() : "(no failure)";
}

}  // namespace

TEST(ProjectFileEffect, FindsTheFirstVisibleXcodeproj) {
    lorvane::test::TempDir dir;
    ProjectFolder project(dir.path());
    // A hidden folder ending in .xcodeproj sits beside the fixture's project file, and the effect
    // must report the visible one; the list ends with the action that starts loading schemes.
    fs::create_directories(dir / ".Hidden.xcodeproj");
    EXPECT_EQ(run(findXcodeprojFileEffect(project.config)),
              (std::vector<Action>{projectStatus(FindXcodeprojStatus::finding()),
                                   projectStatus(FindXcodeprojStatus::found(project.projectFileURL())),
                                   Feature::LoadXcodeSchemesAndProjectName{}}));
}

TEST(ProjectFileEffect, ReportsWhyThereIsNone) {
    lorvane::test::TempDir dir;
    const fs::path folder = dir / "My App";
    // None of these three counts as a project file: a hidden folder, an extension in upper case,
    // and a plain file named only "xcodeproj" with no dot.
    fs::create_directories(folder / ".Hidden.xcodeproj");
    fs::create_directories(folder / "Upper.XCODEPROJ");
    lorvane::test::writeFile(folder / "xcodeproj", "");
    // The trailing slash on the folder is not repeated in the message, and the next step is
    // requested even when nothing was found.
    EXPECT_EQ(run(findXcodeprojFileEffect(swiftConfig(folder.string() + "/"))),
              (std::vector<Action>{projectStatus(FindXcodeprojStatus::finding()),
                                   projectStatus(FindXcodeprojStatus::notFound("No `.xcodeproj` file found in " +
                                                                               folder.string())),
                                   Feature::LoadXcodeSchemesAndProjectName{}}));

    // A folder that cannot be listed ends the effect through its error handler.
    const auto actions = run(findXcodeprojFileEffect(swiftConfig((dir / "deleted").string())));
    // Only two actions: a listing failure sends its status and no follow-up, unlike the not-found
    // case above.
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0], projectStatus(FindXcodeprojStatus::finding()));
    // Matching only part of the system error text keeps the test independent of the rest of its
    // wording.
    EXPECT_NE(failureMessage<Feature::SetFindXcodeProjectStatus>(actions).find("No such file"), std::string::npos);
}

TEST(SchemeEffect, RunsTheListingWithAnArgumentList) {
    FakeXcodebuild xcodebuild;
    xcodebuild.setListing(listingJson("My App", {"My App", "Tests"}));
    lorvane::test::TempDir dir;
    // The folder name holds shell command syntax; if xcodebuild were started through a shell, a
    // file named PWNED would appear in the project folder or its parent.
    ProjectFolder project(dir / "x$(touch PWNED)", "My App.xcodeproj");
    // The project name is set before the loaded scheme list arrives, and the schemes keep the
    // listing's order.
    EXPECT_EQ(run(loadXcodeSchemesAndProjectNameEffect(project.config, project.projectFileURL(), std::chrono::minutes(1))),
              (std::vector<Action>{schemesStatus(LoadXcodeSchemesStatus::loading()), Feature::SetProjectName{"My App"},
                                   schemesStatus(LoadXcodeSchemesStatus::loaded({{"My App"}, {"Tests"}}))}));
    const auto runs = xcodebuild.runs();
    ASSERT_EQ(runs.size(), 1u);
    // The project is passed as its file name relative to the working directory, which is the
    // project folder, and stays one argument despite its space.
    EXPECT_EQ(runs[0].arguments, (std::vector<std::string>{"-list", "-project", "My App.xcodeproj", "-json"}));
    EXPECT_EQ(runs[0].workingDirectory, project.folder.string());
    EXPECT_FALSE(fs::exists(project.folder / "PWNED"));
    EXPECT_FALSE(fs::exists(dir / "PWNED"));
}

TEST(SchemeEffect, OutputThatIsNoListingIsAnError) {
    FakeXcodebuild xcodebuild;
    lorvane::test::TempDir dir;
    ProjectFolder project(dir.path());
    // A messagePart of "" matches at position zero of any message, so those cases check only that
    // some failure came back; the huge case is one byte over kMaxListingOutput and its message
    // names the limit in MiB.
    const struct {
        std::string name;
        std::string output;
        std::string messagePart;
    } cases[] = {
        {"empty", "", ""},
        {"tool error", "xcodebuild: error: 'App.xcodeproj' does not exist.\n", ""},
        {"not UTF-8", "{\"project\": {\"name\": \"\xff\"}}", ""},
        {"member missing", R"({"project": {"name": "App", "schemes": [], "targets": []}})", "configurations"},
        {"huge", std::string(kMaxListingOutput + 1, ' '), "MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reuses the same fake and project; setListing replaces the output before every
        // run.
        xcodebuild.setListing(c.output);
        const auto actions = run(loadXcodeSchemesAndProjectNameEffect(project.config, project.projectFileURL(),
                                                                      std::chrono::minutes(1)));
        // A failure sends exactly the loading status and the error status, with no project name in
        // between.
        ASSERT_EQ(actions.size(), 2u);
        EXPECT_EQ(actions[0], schemesStatus(LoadXcodeSchemesStatus::loading()));
        const std::string message = failureMessage<Feature::SetLoadXcodeSchemesStatus>(actions);
        EXPECT_NE(message, "(no failure)");
        EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
    }
}

TEST(SchemeEffect, AHungListingIsStoppedAtTheTimeLimit) {
    FakeXcodebuild xcodebuild;
    // setHang makes the fake never finish, so only the time limit can end the run.
    xcodebuild.setHang();
    lorvane::test::TempDir dir;
    ProjectFolder project(dir.path());
    // With 300 milliseconds the message reads "0.3 seconds", so the limit is printed in seconds
    // with a fraction.
    const auto actions = run(loadXcodeSchemesAndProjectNameEffect(project.config, project.projectFileURL(),
                                                                  std::chrono::milliseconds(300)));
    EXPECT_EQ(failureMessage<Feature::SetLoadXcodeSchemesStatus>(actions),
              "xcodebuild did not finish listing the schemes within 0.3 seconds and was stopped.");
    // The feature itself uses two minutes; the short limit above only keeps the test fast.
    EXPECT_EQ(CreateSwiftCompilationDatabaseFeature::kSchemeListingTimeLimit, std::chrono::minutes(2));
}

TEST(SchemeEffect, NoXcodebuildAtAll) {
    lorvane::test::TempDir dir;
    ProjectFolder project(dir.path());
    const QByteArray path = qgetenv("PATH");
    // PATH points at a folder that was never created, and no FakeXcodebuild is set up here.
    qputenv("PATH", QByteArray::fromStdString((dir / "empty").string()));
    const auto actions = run(loadXcodeSchemesAndProjectNameEffect(project.config, project.projectFileURL(),
                                                                  std::chrono::minutes(1)));
    // PATH is restored right after the run, before any expectation, so later tests see the real
    // value.
    qputenv("PATH", path);
    // The message names both places searched: the fixed path and the PATH.
    EXPECT_EQ(failureMessage<Feature::SetLoadXcodeSchemesStatus>(actions),
              "xcodebuild could not be found: it is neither at /usr/bin/xcodebuild nor on the PATH.");
}

namespace {

// A project whose build "17" left a manifest with entries.
struct BuiltProject {
    // Each BuiltProject owns its own temporary folder, so every case starts with no manifest from
    // another case.
    lorvane::test::TempDir dir;
    ProjectFolder project{dir.path()};
    // The derived data folder for build ID "17" under the project's .orrelin/xcodebuild folder,
    // where the finder looks for the manifest and logs.
    fs::path logs = project.folder / ".orrelin/xcodebuild/derived-data-17/Logs/Build";

    std::vector<Action> locate(const std::vector<ManifestEntry>& entries) {
        // Writes the manifest before the effect runs, since the effect reads it then; calling
        // locate again overwrites it.
        lorvane::test::writeFile(logs / "LogStoreManifest.plist", manifestXml(entries));
        return run(findXcodeActivityLogEffect(project.projectFileURL(), "17"));
    }
    // As the finder names it, with the separator doubled before "Logs".
    std::string manifestPath() const {
        // The doubled slash is part of the path text the finder puts in its messages, so expected
        // messages must match it exactly.
        return (project.folder / ".orrelin/xcodebuild/derived-data-17").string() + "//Logs/Build/LogStoreManifest.plist";
    }
    Action found(const std::string& fileName) const {
        // Turns a log file name into the found status for that file in the Logs/Build folder, as a
        // file URL.
        return logStatus(FindXcodeActivityLogStatus::found(fileurl::fileUrlFromPath((logs / fileName).string())));
    }
};

}  // namespace

TEST(LogEffect, PicksTheBuildThatEndedLast) {
    const auto finding = logStatus(FindXcodeActivityLogStatus::finding());
    // First case: C ends later but is a cleaning entry, so A wins. Second: both stop at 50 and
    // Late started at 20, after Early's 10. Third: LongRun stops at 90, after Quick's 30, though
    // Quick started later.
    const struct {
        std::string name;
        std::vector<ManifestEntry> entries;
        std::string chosen;
    } cases[] = {
        {"cleaning does not count",
         {{.id = "A", .start = 10, .stop = 20}, {.id = "C", .title = "Cleaning project App", .start = 30, .stop = 40}},
         "A.xcactivitylog"},
        {"a tie goes to the later start",
         {{.id = "Early", .start = 10, .stop = 50}, {.id = "Late", .start = 20, .stop = 50}},
         "Late.xcactivitylog"},
        {"the later end wins",
         {{.id = "LongRun", .start = 10, .stop = 90}, {.id = "Quick", .start = 20, .stop = 30}},
         "LongRun.xcactivitylog"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh BuiltProject per case keeps one case's manifest from leaking into the next.
        BuiltProject built;
        // A found log is followed by the action that starts finding compiled files.
        EXPECT_EQ(built.locate(c.entries),
                  (std::vector<Action>{finding, built.found(c.chosen), Feature::FindCompiledFiles{}}));
    }
}

TEST(LogEffect, NoBuildEntry) {
    // Captures log output so the diagnostic written beside the status can be checked.
    lorvane::test::LogCapture log;
    BuiltProject built;
    // The only entry is a cleaning entry, which is not a build, so nothing is chosen.
    const auto actions = built.locate({{.id = "C", .title = "Cleaning project App"}});
    const std::string manifest = built.manifestPath();
    // Unlike a manifest failure, finding no build entry still requests the next step.
    EXPECT_EQ(actions, (std::vector<Action>{logStatus(FindXcodeActivityLogStatus::finding()),
                                            logStatus(FindXcodeActivityLogStatus::notFound(
                                                "No build entry found in activity log manifest file: " + manifest)),
                                            Feature::FindCompiledFiles{}}));
    // The log line carries the project URL and the manifest URL, and the next check shows it also
    // holds the skipped entries as JSON.
    EXPECT_TRUE(log.containsPart("No build entry found in Xcode activity log manifest: xcodeprojPath: " +
                                 built.project.projectFileURL() + ", log manifest URL: file://"));
    EXPECT_TRUE(log.containsPart("\"title\":\"Cleaning project App\""));

    // An empty entry list gives the same not-found status as the second action.
    EXPECT_EQ(built.locate({})[1], logStatus(FindXcodeActivityLogStatus::notFound(
                                       "No build entry found in activity log manifest file: " + manifest)));
}

TEST(LogEffect, ManifestFailuresAndFileNamesOutsideTheLogsFolder) {
    {
        // No build has run: the finder names the manifest it looked for,
        // found from the project file's plain path.
        BuiltProject built;
        // The expected message is computed by the finder itself with the options the effect should
        // use, so the test follows the finder's own path resolution instead of repeating it.
        const activitylog::LogOptions options("", "", built.project.projectFile.string(),
                                              derivedDataFolderPath(built.project.projectFileURL(), "17"),
                                              activitylog::LogOptions::ActivityLog{""}, false);
        // No manifest was written, so the effect ends with a failure right after the finding
        // status.
        const auto actions = run(findXcodeActivityLogEffect(built.project.projectFileURL(), "17"));
        ASSERT_EQ(actions.size(), 2u);
        EXPECT_EQ(failureMessage<Feature::SetFindXcodeActivityLogStatus>(actions),
                  LogError::noLogManifestFound(activitylog::LogFinder().resolveLogManifestURL(options)).description());
    }
    // An empty file, a plist with no usable entries, and bytes that are not a plist each count as
    // an invalid manifest.
    for (const std::string& manifest : {std::string(), std::string("<plist><array/></plist>"), std::string("\xff\x00")}) {
        BuiltProject built;
        lorvane::test::writeFile(built.logs / "LogStoreManifest.plist", manifest);
        const auto actions = run(findXcodeActivityLogEffect(built.project.projectFileURL(), "17"));
        ASSERT_EQ(actions.size(), 2u);
        EXPECT_EQ(failureMessage<Feature::SetFindXcodeActivityLogStatus>(actions),
                  LogError::invalidLogManifest(built.manifestPath()).description());
    }
    // A log name that leaves the Logs/Build folder, names a folder, is empty or reaches into a
    // subfolder makes the whole manifest invalid rather than being skipped.
    for (const std::string fileName : {"../../../../etc/passwd", "..", ".", "", "sub/log.xcactivitylog"}) {
        SCOPED_TRACE(fileName);
        BuiltProject built;
        const auto actions = built.locate({{.id = "A", .fileName = fileName}});
        ASSERT_EQ(actions.size(), 2u);
        EXPECT_EQ(failureMessage<Feature::SetFindXcodeActivityLogStatus>(actions),
                  LogError::invalidLogManifest(built.manifestPath()).description());
    }
}

TEST(CompiledFilesEffect, ParsesCollectsFiltersAndSorts) {
    lorvane::test::TempDir dir;
    // The non-ASCII letter in the folder name checks that paths survive the round trip through
    // file URLs.
    ProjectFolder project(dir / "My Äpp");
    const fs::path logPath = dir / "F00D.xcactivitylog";
    lorvane::test::writeFile(logPath, buildLog(project.folder));
    // The name "App" chooses which entries of the log count, as the feature test with "Other"
    // shows.
    const auto actions = run(findCompiledFilesEffect(project.config, fileurl::fileUrlFromPath(logPath.string()), "App"));
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0], filesStatus(LoadCompiledFilesStatus::loading()));
    // A loaded status exposes its list through value(), which is null for any other status, hence
    // the ASSERT.
    const auto* files = std::get<Feature::SetLoadCompiledFilesStatus>(actions[1]).status.value();
    ASSERT_TRUE(files);
    std::vector<std::string> paths;
    for (const auto& file : *files) {
        paths.push_back(*filePath(file.url));
        EXPECT_EQ(file.compileCommand.str(), kRealCommand);
        // Each file keeps the fixture's compile command and the project folder as its working
        // directory.
        EXPECT_EQ(file.workingDirectory, folderURL(project.config.directory));
    }
    // The expected paths come from the fixture, in the order the effect must produce them.
    EXPECT_EQ(paths, expectedCompiledPaths(project.folder));
}

TEST(CompiledFilesEffect, LogsThatCannotBeReadAreErrors) {
    lorvane::test::TempDir dir;
    ProjectFolder project(dir.path());
    // Plain text rather than gzip data.
    lorvane::test::writeFile(dir / "not-gzip.xcactivitylog", "SLF0 plain");
    // A named pipe is not a regular file; it must be reported as an error like the others.
    ASSERT_EQ(::mkfifo((dir / "fifo.xcactivitylog").c_str(), 0600), 0);
    // Also a file that does not exist, and "Sources", which is a folder in the fixture project.
    for (const std::string name : {"missing.xcactivitylog", "not-gzip.xcactivitylog", "fifo.xcactivitylog", "Sources"}) {
        SCOPED_TRACE(name);
        const auto actions =
            run(findCompiledFilesEffect(project.config, fileurl::fileUrlFromPath((dir / name).string()), "App"));
        ASSERT_EQ(actions.size(), 2u);
        EXPECT_NE(failureMessage<Feature::SetLoadCompiledFilesStatus>(actions), "(no failure)");
    }
}

TEST(WriteEffect, WritesTheSelectionAtomically) {
    lorvane::test::TempDir dir;
    const ProjectFolder project(dir / "My App");
    const std::vector<FileItem> files = {
        {folderURL(project.config.directory), fileurl::fileUrlFromPath((project.folder / "Sources/A.swift").string()), "swiftc"},
        {folderURL(project.config.directory), fileurl::fileUrlFromPath((project.folder / "Sources/B.swift").string()), "swiftc"}};
    const fs::path target = project.folder / "compile_commands.json";
    // The old content must be replaced, not kept or appended to.
    lorvane::test::writeFile(target, "old");
    // The space in "My App" appears as %20 in the done URL.
    const std::string doneURL = "file://" + (dir / "My%20App/compile_commands.json").string();
    EXPECT_EQ(run(writeCompilationDatabaseToDiskEffect(project.config, files, {files[1].url})),
              (std::vector<Action>{writeStatus(WriteCompilationDatabaseStatus::writing()),
                                   writeStatus(WriteCompilationDatabaseStatus::done(doneURL))}));
    const auto written = nlohmann::json::parse(lorvane::test::readFile(target));
    // Only B, the one selected URL, is written, with its plain path and the project folder as
    // directory.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]["file"], (project.folder / "Sources/B.swift").string());
    EXPECT_EQ(written[0]["directory"], project.folder.string());

    // An empty selection still writes the file: an empty JSON array replaces the previous entry.
    run(writeCompilationDatabaseToDiskEffect(project.config, files, {}));
    EXPECT_EQ(nlohmann::json::parse(lorvane::test::readFile(target)), nlohmann::json::array());
}

TEST(WriteEffect, ReplacesALinkInsteadOfWritingThroughIt) {
    lorvane::test::TempDir dir;
    const ProjectFolder project(dir / "cloned");
    lorvane::test::writeFile(dir / "precious", "keep me");
    // The database path starts out as a link to a file outside the project.
    fs::create_symlink(dir / "precious", project.folder / "compile_commands.json");
    const auto actions = run(writeCompilationDatabaseToDiskEffect(project.config, {}, {}));
    ASSERT_EQ(actions.size(), 2u);
    // value() is non-null for the done status, so the write succeeded.
    EXPECT_TRUE(std::get<Feature::SetWriteCompilationDatabaseStatus>(actions[1]).status.value());
    // The link's target keeps its content, while the link itself is replaced by a regular file
    // holding an empty array.
    EXPECT_EQ(lorvane::test::readFile(dir / "precious"), "keep me");
    EXPECT_FALSE(fs::is_symlink(project.folder / "compile_commands.json"));
    EXPECT_EQ(nlohmann::json::parse(lorvane::test::readFile(project.folder / "compile_commands.json")),
              nlohmann::json::array());
}

TEST(WriteEffect, FailuresLeaveNothingHalfWritten) {
    lorvane::test::TempDir dir;
    const ProjectFolder blocked(dir / "blocked");
    // A folder where the file should go makes the final write fail.
    fs::create_directories(blocked.folder / "compile_commands.json");
    const ProjectFolder readOnly(dir / "readonly");
    // Without write permission the folder cannot take a new file.
    fs::permissions(readOnly.folder, fs::perms::owner_read | fs::perms::owner_exec);
    const std::vector<FileItem> files = {{"file:///p", "file:///p/A.swift", "swiftc"}};
    auto broken = files;
    // A compile command with a byte that is not valid UTF-8 cannot be turned into JSON text; this
    // case also runs in the blocked folder.
    broken[0].compileCommand = std::string("\xff");
    const struct {
        std::string name;
        const ProjectFolder& project;
        std::vector<FileItem> files;
    } cases[] = {{"a folder in the way", blocked, files},
                 {"a read-only folder", readOnly, files},
                 {"a text that is not UTF-8", blocked, broken}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name == "a read-only folder" && ::geteuid() == 0)
            continue;  // root writes anywhere
        const auto actions = run(writeCompilationDatabaseToDiskEffect(c.project.config, c.files, {"file:///p/A.swift"}));
        ASSERT_EQ(actions.size(), 2u);
        EXPECT_NE(failureMessage<Feature::SetWriteCompilationDatabaseStatus>(actions), "(no failure)");
    }
    // After all cases the blocking folder is still a folder and the read-only folder got no file.
    EXPECT_TRUE(fs::is_directory(blocked.folder / "compile_commands.json"));
    EXPECT_FALSE(fs::exists(readOnly.folder / "compile_commands.json"));
    // Counting entries shows no temporary file was left beside the blocked path after its two
    // failed writes.
    std::vector<fs::path> leftovers;
    for (const auto& entry : fs::directory_iterator(blocked.folder))
        leftovers.push_back(entry.path().filename());
    EXPECT_EQ(leftovers.size(), 3u);  // App.xcodeproj, Sources, compile_commands.json
    // Write access is given back so the temporary folder can be removed.
    fs::permissions(readOnly.folder, fs::perms::owner_all);
}
