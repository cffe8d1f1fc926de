// The whole wizard against a stand-in xcodebuild: a real store with its
// thread pool, the controls, and the build command run by real shells.
#include "compiledb/CreateSwiftCompilationDatabaseControls.h"

#include "compiledb/BuildCommand.h"
#include "platform/FileUrl.h"
#include "compiledb/support/WizardFixtures.h"

#include <QProcess>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace lorvane;
using namespace lorvane::compiledb;
using namespace lorvane::compiledb::test;
namespace fs = std::filesystem;

namespace {

// Keeps only the last copied text, which the test later runs as a shell command.
struct RecordingClipboard : Clipboard {
    std::string text;
    void setText(const std::string& copied) override { text = copied; }
};

// Runs each delayed call as a queued call on context instead of waiting, so a timed reset fires on
// the next event processing.
struct NoDelay : DelayedCall {
    void after(std::chrono::milliseconds, QObject* context, std::function<void()> fn) override {
        QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
    }
};

}  // namespace

// Parameterised by shell, so the copied command must work under both bash and zsh.
class Wizard : public ::testing::TestWithParam<const char*> {};

TEST_P(Wizard, FromTheProjectFileToCompileCommands) {
    const char* shell = GetParam();
    FakeXcodebuild xcodebuild;
    lorvane::test::TempDir dir;
    // A space and an apostrophe in the folder name mean the copied command only works if it quotes
    // the path for the shell.
    ProjectFolder project(dir / "My App's");
    xcodebuild.setListing(listingJson("App", {"App", "App Tests"}));
    // The manifest entry's id matches the log file name the script copies, and the log lists this
    // project's sources.
    xcodebuild.setBuildOutput(manifestXml({{.id = "F00D", .start = 100, .stop = 200}}), buildLog(project.folder));

    auto store = makeCreateSwiftCompilationDatabaseStore(project.config);
    auto clipboard = std::make_shared<RecordingClipboard>();
    CreateSwiftCompilationDatabaseControls controls(store, clipboard, std::make_shared<NoDelay>());
    const auto& state = store->state();

    controls.windowAppeared();
    // Loading schemes completes asynchronously, so the test waits until the status holds a value.
    ASSERT_TRUE(lorvane::test::waitUntil([&] { return state.loadXcodeSchemesStatus.value() != nullptr; }))
        << state.loadXcodeSchemesStatus.debugText();
    EXPECT_EQ(*state.loadXcodeSchemesStatus.value(), (std::vector<XcodeProjectScheme>{{"App"}, {"App Tests"}}));
    EXPECT_EQ(state.projectName, "App");

    controls.selectScheme("App Tests");
    // Leaving the scheme step sets a build ID, which later names the derived-data folder.
    controls.schemeStepNext();
    EXPECT_FALSE(state.buildID.empty());
    controls.copyBuildCommand();
    EXPECT_TRUE(state.showBuildCommandCopied);
    // With NoDelay the copied flag is reset by a queued call, so it clears as soon as events are
    // processed.
    ASSERT_TRUE(lorvane::test::waitUntil([&] { return !state.showBuildCommandCopied; }));

    // The user pastes the command into a terminal.
    QProcess terminal;
    terminal.setWorkingDirectory(QString::fromStdString(project.folder.string()));
    // Runs the copied text from the project folder; xcodebuild resolves to the script placed first
    // on PATH.
    terminal.start(shell, {"-c", QString::fromStdString(clipboard->text)});
    ASSERT_TRUE(terminal.waitForFinished(60000));
    ASSERT_EQ(terminal.exitCode(), 0) << terminal.readAllStandardError().toStdString();
    // The last recorded run is the build; its second argument must be the chosen scheme and it
    // must run in the project folder.
    const auto build = xcodebuild.runs().back();
    EXPECT_EQ(build.arguments[1], "App Tests");
    EXPECT_EQ(build.workingDirectory, project.folder.string());

    controls.buildStepNext();
    ASSERT_TRUE(lorvane::test::waitUntil([&] { return state.loadCompiledFilesStatus.value() != nullptr; }))
        << state.findXcodeActivityLogStatus.debugText() << " " << state.loadCompiledFilesStatus.debugText();
    // The log path comes from the manifest the build put in the derived-data folder named by the
    // build ID.
    EXPECT_EQ(*state.findXcodeActivityLogStatus.value(),
              fileurl::fileUrlFromPath(derivedDataFolderPath(project.projectFileURL(), state.buildID) +
                                       "/Logs/Build/F00D.xcactivitylog"));

    controls.selectAllFiles();
    controls.fileStepNext();
    ASSERT_TRUE(lorvane::test::waitUntil([&] { return state.writeCompilationDatabaseStatus.value() != nullptr; }))
        << state.writeCompilationDatabaseStatus.debugText();
    const auto database = nlohmann::json::parse(lorvane::test::readFile(project.folder / "compile_commands.json"));
    std::vector<std::string> files;
    for (const auto& entry : database) {
        files.push_back(entry["file"]);
        EXPECT_EQ(entry["directory"], project.folder.string());
        EXPECT_EQ(entry["command"], kRealCommand);
    }
    // Only the three in-project Sources files are kept, in sorted order.
    EXPECT_EQ(files, expectedCompiledPaths(project.folder));

    // Starting over returns to the first step and resets the project-file search but keeps the
    // loaded project name.
    controls.startOver();
    EXPECT_EQ(state.selectedStep, Feature::Step::projectFileAndScheme);
    EXPECT_TRUE(state.findXcodeprojStatus.isNotStarted());
    EXPECT_EQ(state.projectName, "App");
}

INSTANTIATE_TEST_SUITE_P(Shells, Wizard, ::testing::Values("bash", "zsh"));
