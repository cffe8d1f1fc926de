// The wizard's window over a store whose state the tests set with the
// store's own actions: what each pane shows for each status, the step list's
// look, the redraw, hostile names, the copy indicator and the window's lifetime.

#include "compiledb/window/CreateSwiftCompilationDatabase.h"

#include "compiledb/BuildCommand.h"
#include "compiledb/CompilationDatabase.h"
#include "compiledb/support/WizardFixtures.h"
#include "compiledb/window/FileListModel.h"
#include "compiledb/window/WizardBlocks.h"
#include "compiledb/window/support/WindowProbe.h"
#include "platform/FileUrl.h"
#include "platform/Text.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QListView>
#include <QPropertyAnimation>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace lorvane;
using namespace lorvane::compiledb;
using namespace lorvane::compiledb::test;

namespace {

using Step = Feature::Step;

const URL kProjectFile = "file:///home/dev/My%20App/App.xcodeproj/";
// The log's parent folder is kLogFolder, which the log row shows and Show in Folder opens. The
// "-42" in the derived-data folder matches the build ID "42" that buildWithCommand sets.
const URL kLog = "file:///home/dev/My%20App/.orrelin/xcodebuild/derived-data-42/Logs/Build/F00D.xcactivitylog";
// A written database is shown by its file name "compile_commands.json" and its folder kFolder, not
// by the whole URL.
const URL kDatabase = "file:///home/dev/My%20App/compile_commands.json";
// Two rows, so that "Select all" gives a size of 2 and selecting one of them can be told apart
// from selecting both. Cases refer to each row by index.
const std::vector<FileItem> kFiles{
    {"file:///home/dev/My%20App/", "file:///home/dev/My%20App/Sources/A.swift", "swiftc A.swift"},
    {"file:///home/dev/My%20App/", "file:///home/dev/My%20App/Sources/B.swift", "swiftc A.swift"},
};

// Each test gets a fresh store, fake clipboard and fake delay, plus empty records of opened URLs
// and of finish/dismiss events.
class WizardWindow : public ::testing::Test {
protected:
    // The tests read store state right after send() and show(), so they rely on effects finishing
    // inside those calls, which the synchronous runner is chosen for.
    std::shared_ptr<CreateSwiftCompilationDatabaseStore> makeStore() {
        Feature feature;
        feature.projectConfig = swiftConfig("/home/dev/My App");
        return makeCreateSwiftCompilationDatabaseStore(std::move(feature), EffectRunner::synchronous);
    }

    // The fakes and recorders are shared with the window through the environment, so the tests can
    // inspect clipboard texts, pending delayed calls, opened URLs and events afterwards.
    std::unique_ptr<CreateSwiftCompilationDatabase> makeWindow(bool withFinish = true) {
        CreateSwiftCompilationDatabase::Environment environment;
        environment.clipboard = clipboard;
        environment.delayedCall = calls;
        environment.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        // A short fade keeps the waitUntil polls on the copy indicator's opacity brief.
        environment.fadeDuration = std::chrono::milliseconds(20);
        // Left empty when withFinish is false. The written pane then offers no "Close current
        // project" button and says "You can now close this window." instead.
        std::function<void()> finish;
        if (withFinish)
            finish = [this] { events.push_back("finish"); };
        // The window is built around whatever `store` holds at this moment. A test that needs
        // another store must assign it before calling makeWindow.
        return std::make_unique<CreateSwiftCompilationDatabase>([this] { events.push_back("dismiss"); }, store, finish,
                                                                environment);
    }

    // Actions are applied in the given order, and the order matters: a Binding before a step
    // change leaves the scheme chosen when the build pane is drawn.
    void send(const std::vector<Action>& actions) {
        for (const Action& action : actions)
            store->send(action);
    }

    // Built once per test by the default member initializer. The pane-case loop and the
    // fresh-project test replace it, because state from earlier actions would otherwise carry
    // over.
    std::shared_ptr<CreateSwiftCompilationDatabaseStore> store = makeStore();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeDelay> calls = std::make_shared<FakeDelay>();
    std::vector<QUrl> opened;
    std::vector<std::string> events;
};

Action found() {
    return Feature::SetFindXcodeProjectStatus{FindXcodeprojStatus::found(kProjectFile)};
}
Action schemes() {
    return Feature::SetLoadXcodeSchemesStatus{LoadXcodeSchemesStatus::loaded({{"App"}, {"App Tests"}})};
}
Action logFound() {
    return Feature::SetFindXcodeActivityLogStatus{FindXcodeActivityLogStatus::found(kLog)};
}
Action filesLoaded() {
    return Feature::SetLoadCompiledFilesStatus{LoadCompiledFilesStatus::loaded(kFiles)};
}
// The `true` flag asks for the given items to be selected rather than deselected.
Action select(std::vector<FileItem> items) {
    return Feature::ToggleSelectFileItems{std::move(items), true};
}
Action step(Step step) {
    return Feature::SelectStep{step};
}

// The raw text keeps its backticks. The label renders them as a code span, which
// FixedTextsShowBacktickSpansInTheMonospacedFace checks.
const std::string kFoundText = "Found an `.xcodeproj` file in the opened project directory:";
const std::string kLogIntro =
    "Orrelin finds files that were compiled by looking at an Xcode build log to generate a "
    "compilation database.";
const std::string kBuild1 = "Building your project updates SourceKit's index of your source files.";
const std::string kBuild2 = "Open a terminal and run the following command:";
const std::string kBuild4 =
    "Go to the next step once the build finishes successfully (your terminal output should "
    "say `** BUILD SUCCEEDED **` at the bottom).";
const std::string kFolder = "/home/dev/My App";
// The folder of kLog with its percent-escape decoded and the file name removed.
const std::string kLogFolder = "/home/dev/My App/.orrelin/xcodebuild/derived-data-42/Logs/Build";

// `actions` are sent in order to a fresh store; `texts` and `buttons` are everything the current
// pane is expected to show, in order; `withFinish` controls whether the window gets a finish
// callback.
struct PaneCase {
    const char* name;
    std::vector<Action> actions;
    std::vector<std::string> texts;
    std::vector<ShownButton> buttons;
    bool withFinish = true;
};

// One entry per status of each of the four panes, grouped by step in the order of the step list.
std::vector<PaneCase> paneCases() {
    // Every scheme-step case after the project file is found starts with these three texts: the
    // intro, the file name, and its folder.
    const std::vector<std::string> foundRow{kFoundText, "App.xcodeproj", kFolder};
    // Appends `tail` to `head`. Both are taken by value, so the shared row vectors are never
    // changed.
    auto with = [](std::vector<std::string> head, std::vector<std::string> tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<std::string> logRow{kLogIntro, "F00D.xcactivitylog", kLogFolder};
    // The expected command for scheme "App Tests" and build ID "42". Spaces are escaped with
    // backslashes, each argument ends with " \" and a line break, and both the result bundle path
    // and the derived-data folder carry the build ID.
    const std::string command =
        "cd /home/dev/My\\ App && \\\nxcodebuild \\\n-scheme App\\ Tests \\\n"
        "-project App.xcodeproj \\\n-resultBundlePath /tmp/xcodescratch-42 \\\n"
        "-derivedDataPath /home/dev/My\\ App/.orrelin/xcodebuild/derived-data-42 \\\n"
        "clean build";
    const std::string writtenText = "Compilation database written to `compile_commands.json`.";
    // In the button lists, the second field is false where a button must be disabled, and the
    // third is true where a radio must be checked. An unlisted bound scheme ("Gone") checks no
    // radio yet still enables "Next step". "Copied!" is listed even before any copy, because the
    // indicator keeps its place. After Reset the error pane shows no JSON preview, because no
    // files remain.
    return {
        // Find Scheme
        {"schemeNotStarted",
         {},
         {"The next few steps will run a clean build of your Xcode project to update sourcekit's index on disk. Then "
          "it'll write a compilation database (a JSON file) to your project's root directory, which sourcekit will "
          "use to determine which files to fully process.",
          "First, we'll start by finding your `.xcodeproj` file and selecting a schema to build."},
         {{"Start"}}},
        {"schemeFinding",
         {Feature::SetFindXcodeProjectStatus{FindXcodeprojStatus::finding()}},
         {"Looking for an `.xcodeproj` file in the opened project directory."},
         {}},
        {"schemeNotFound",
         {Feature::SetFindXcodeProjectStatus{FindXcodeprojStatus::notFound("No `.xcodeproj` in /p")}},
         {"No `.xcodeproj` in /p"},
         {{"Try again"}}},
        {"schemesNotStarted",
         {found()},
         with(foundRow, {"Finding Xcode project schemes has not started (you should not see this)."}),
         {}},
        {"schemesLoading",
         {found(), Feature::SetLoadXcodeSchemesStatus{LoadXcodeSchemesStatus::loading()}},
         with(foundRow, {"Looking for Xcode project schemes in `App.xcodeproj`."}),
         {}},
        {"schemesLoadedNoneChosen",
         {found(), schemes()},
         with(foundRow, {"Select a scheme:",
                         "Orrelin will build your project using the selected scheme to update its SourceKit index "
                         "database."}),
         {{"App"}, {"App Tests"}, {"Next step", false}}},
        {"schemesLoadedOneChosen",
         {found(), schemes(), Feature::Binding{"App Tests"}},
         with(foundRow, {"Select a scheme:",
                         "Orrelin will build your project using the selected scheme to update its SourceKit index "
                         "database."}),
         {{"App"}, {"App Tests", true, true}, {"Next step"}}},
        {"schemesLoadedUnlistedChosen",
         {found(), schemes(), Feature::Binding{"Gone"}},
         with(foundRow, {"Select a scheme:",
                         "Orrelin will build your project using the selected scheme to update its SourceKit index "
                         "database."}),
         {{"App"}, {"App Tests"}, {"Next step"}}},
        {"schemesError",
         {found(), Feature::SetLoadXcodeSchemesStatus{LoadXcodeSchemesStatus::error("**boom**")}},
         with(foundRow, {"There was an error loading Xcode project schemes:", "**boom**",
                         "This came from running the following command in the project's root directory:",
                         "xcodebuild -list -project App.xcodeproj -json"}),
         {}},
        // Build Project
        {"buildWithoutScheme",
         {step(Step::buildProject)},
         {kBuild1, kBuild2, std::string(CreateSwiftCompilationDatabaseControls::kNoProjectFileText), kBuild4,
          "Copied!"},
         {{"Copy command", false}, {"Next step"}}},
        {"buildWithCommand",
         {found(), schemes(), Feature::Binding{"App Tests"}, Feature::SetBuildID{"42"}, step(Step::buildProject)},
         {kBuild1, kBuild2, command, kBuild4, "Copied!"},
         {{"Copy command"}, {"Next step"}}},
        {"buildWithUnquotableScheme",
         {found(), Feature::Binding{"A\nB"}, step(Step::buildProject)},
         {kBuild1, kBuild2, std::string(kUnquotableCommandMessage), kBuild4, "Copied!"},
         {{"Copy command", false}, {"Next step"}}},
        // Find Build Log
        {"logNotStarted",
         {step(Step::findBuildLog)},
         {kLogIntro, "Finding Xcode activity log has not started (you should not see this)."},
         {}},
        {"logFinding",
         {step(Step::findBuildLog), Feature::SetFindXcodeActivityLogStatus{FindXcodeActivityLogStatus::finding()}},
         {kLogIntro, "Looking for Xcode activity log from the most-recent build…"},
         {}},
        {"logNotFound",
         {step(Step::findBuildLog),
          Feature::SetFindXcodeActivityLogStatus{FindXcodeActivityLogStatus::notFound("no manifest")}},
         {kLogIntro, "No Xcode activity log file could be found:", "no manifest"},
         {{"Try again"}}},
        {"filesNotStarted",
         {step(Step::findBuildLog), logFound()},
         with(logRow, {"Loading compiled files has not started (you should not see this)."}),
         {}},
        {"filesLoading",
         {step(Step::findBuildLog), logFound(),
          Feature::SetLoadCompiledFilesStatus{LoadCompiledFilesStatus::loading()}},
         with(logRow, {"Parsing the build log to determine files that were compiled…"}),
         {}},
        {"filesError",
         {step(Step::findBuildLog), logFound(),
          Feature::SetLoadCompiledFilesStatus{LoadCompiledFilesStatus::error("bad gzip")}},
         with(logRow, {"There was an error parsing the build log to determine files that were compiled:", "bad gzip"}),
         {}},
        {"filesLoadedNoneSelected",
         {step(Step::findBuildLog), logFound(), filesLoaded()},
         with(logRow, {"The files listed below were compiled according to the build log. Select the files you want "
                       "added to the compilation database so that Orrelin can fully parse them."}),
         {{"Select all"}, {"Select none"}, {"Next step", false}}},
        {"filesLoadedOneSelected",
         {step(Step::findBuildLog), logFound(), filesLoaded(), select({kFiles[1]})},
         with(logRow, {"The files listed below were compiled according to the build log. Select the files you want "
                       "added to the compilation database so that Orrelin can fully parse them."}),
         {{"Select all"}, {"Select none"}, {"Next step"}}},
        // Write Output
        {"writeNotStarted",
         {step(Step::writeCompilationDatabase)},
         {"Writing compilation database has not started (you should not see this)."},
         {}},
        {"writing",
         {step(Step::writeCompilationDatabase),
          Feature::SetWriteCompilationDatabaseStatus{WriteCompilationDatabaseStatus::writing()}},
         {"Writing compilation database to disk…"},
         {}},
        {"writtenWithFinish",
         {step(Step::writeCompilationDatabase),
          Feature::SetWriteCompilationDatabaseStatus{WriteCompilationDatabaseStatus::done(kDatabase)}},
         {writtenText, "compile_commands.json", kFolder,
          "Close and re-open the current project to start using your compilation database:"},
         {{"Close current project"}}},
        {"writtenWithoutFinish",
         {step(Step::writeCompilationDatabase),
          Feature::SetWriteCompilationDatabaseStatus{WriteCompilationDatabaseStatus::done(kDatabase)}},
         {writtenText, "compile_commands.json", kFolder, "You can now close this window."},
         {},
         false},
        {"writeError",
         {filesLoaded(), select({kFiles[0]}), step(Step::writeCompilationDatabase),
          Feature::SetWriteCompilationDatabaseStatus{WriteCompilationDatabaseStatus::error("disk full")}},
         {"An error occurred while writing a compilation database to disk:", "disk full",
          "The output below is what would've been written to disk. Inspect the output, and if it looks good, you can "
          "manually write it to a `compile_commands.json` file in your project's root directory.",
          compilationDatabaseJSON(kFiles, {kFiles[0].url})},
         {}},
        {"writeErrorAfterStartOver",
         {Feature::Reset{}, step(Step::writeCompilationDatabase),
          Feature::SetWriteCompilationDatabaseStatus{WriteCompilationDatabaseStatus::error("disk full")}},
         {"An error occurred while writing a compilation database to disk:", "disk full",
          "The output below is what would've been written to disk. Inspect the output, and if it looks good, you can "
          "manually write it to a `compile_commands.json` file in your project's root directory."},
         {}},
    };
}

}  // namespace

// SCOPED_TRACE tags each failure with the case name, so one loop can stand in for many tests.
TEST_F(WizardWindow, EachStatusOfEachPaneShowsItsTextsAndButtons) {
    for (const PaneCase& c : paneCases()) {
        SCOPED_TRACE(c.name);
        // A new store and window per case, so that no state from the previous case's actions leaks
        // in.
        store = makeStore();
        auto window = makeWindow(c.withFinish);
        send(c.actions);
        // currentPane returns the pane the stacked widget currently shows. The helpers list only
        // what that pane displays.
        QWidget* pane = currentPane(*window);
        EXPECT_EQ(shownTexts(pane), c.texts);
        EXPECT_EQ(shownButtons(pane), c.buttons);
    }
}

TEST_F(WizardWindow, FixedTextsShowBacktickSpansInTheMonospacedFace) {
    auto window = makeWindow();
    send({found()});
    QLabel* label = nullptr;
    // Matches on the label's raw text, which still contains the backticks of kFoundText.
    for (QLabel* candidate : currentPane(*window)->findChildren<QLabel*>())
        if (text::fromQString(candidate->text()) == kFoundText)
            label = candidate;
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::MarkdownText);
    QTextDocument document;
    // Re-parses the same Markdown into a QTextDocument, so that the character format of each
    // fragment can be read.
    document.setMarkdown(label->text());
    // Once rendered, the backticks are gone and only the code span's text remains.
    EXPECT_EQ(text::fromQString(document.toPlainText()), "Found an .xcodeproj file in the opened project directory:");
    // codeIsFixed starts false, so a missing ".xcodeproj" fragment fails the test. proseIsFixed
    // stays true only if every other fragment is fixed, so the final check needs at least one
    // proportional prose fragment.
    bool codeIsFixed = false, proseIsFixed = true;
    // Walks the fragments of the first block only. The found text is a single paragraph.
    for (auto fragment = document.begin().begin(); !fragment.atEnd(); ++fragment) {
        // A fragment counts as fixed if it has either the fixed-pitch flag or the "monospace"
        // family.
        const bool fixed =
            fragment.fragment().charFormat().fontFixedPitch() ||
            fragment.fragment().charFormat().fontFamilies().toStringList().contains(QStringLiteral("monospace"));
        if (fragment.fragment().text() == QStringLiteral(".xcodeproj"))
            codeIsFixed = fixed;
        else
            proseIsFixed = proseIsFixed && fixed;
    }
    EXPECT_TRUE(codeIsFixed);
    EXPECT_FALSE(proseIsFixed);
}

TEST_F(WizardWindow, StepButtonsTakeTheirModeFromTheSelectedAndHoveredSteps) {
    // `step` is the button being drawn; `selected` and `hovered` are the store's selected and
    // hovered steps.
    struct Case {
        Step step, selected;
        std::optional<Step> hovered;
        StepStyleMode mode;
    } cases[] = {
        {Step::buildProject, Step::buildProject, std::nullopt, StepStyleMode::selected},
        {Step::buildProject, Step::buildProject, Step::buildProject, StepStyleMode::selected},
        {Step::findBuildLog, Step::buildProject, Step::findBuildLog, StepStyleMode::hovered},
        {Step::findBuildLog, Step::buildProject, Step::writeCompilationDatabase, StepStyleMode::unselected},
        {Step::projectFileAndScheme, Step::buildProject, std::nullopt, StepStyleMode::unselected},
    };
    // Traced from the table: the selected step stays selected even while hovered; another step is
    // hovered only when the pointer is over that step; hovering a third step leaves it unselected.
    for (const Case& c : cases)
        EXPECT_EQ(StepStyle::modeFor(c.step, c.selected, c.hovered), c.mode) << int(c.step) << " " << int(c.selected);

    // Run with both dark and light text colours. The fill reuses the text colour's RGB and changes
    // only its alpha: 0 when unselected, about 0.05 when hovered, about 0.10 when selected.
    for (const QColor text : {QColor(Qt::black), QColor(Qt::white)}) {
        QPalette palette;
        palette.setColor(QPalette::WindowText, text);
        EXPECT_EQ(StepStyle{StepStyleMode::unselected}.fill(palette).alpha(), 0);
        const QColor hovered = StepStyle{StepStyleMode::hovered}.fill(palette);
        const QColor selected = StepStyle{StepStyleMode::selected}.fill(palette);
        EXPECT_EQ(hovered.rgb(), text.rgb());
        EXPECT_EQ(selected.rgb(), text.rgb());
        EXPECT_NEAR(hovered.alphaF(), 0.05, 0.01);
        EXPECT_NEAR(selected.alphaF(), 0.10, 0.01);
    }

    // The window: the pointer entering and leaving a button, and a click.
    auto window = makeWindow();
    // Step buttons are named "step1" to "step4" in list order, so "step2" is Build Project and
    // "step3" is Find Build Log.
    auto* build = window->findChild<StepButton*>(QStringLiteral("step2"));
    auto* log = window->findChild<StepButton*>(QStringLiteral("step3"));
    // The enter event is sent directly, so hover can be exercised without a real pointer or a
    // shown window.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(log, &enter);
    // Hover flows through the store and back into the button's style. Leaving clears hoveredStep
    // to nullopt.
    EXPECT_EQ(store->state().hoveredStep, Step::findBuildLog);
    EXPECT_EQ(log->stepStyle().style, StepStyleMode::hovered);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(log, &leave);
    EXPECT_EQ(store->state().hoveredStep, std::nullopt);
    EXPECT_EQ(log->stepStyle().style, StepStyleMode::unselected);

    build->click();
    EXPECT_EQ(store->state().selectedStep, Step::buildProject);
    EXPECT_EQ(build->stepStyle().style, StepStyleMode::selected);
    EXPECT_EQ(window->findChild<StepButton*>(QStringLiteral("step1"))->stepStyle().style, StepStyleMode::unselected);
    // The stacked widget's indices are zero-based, so the second step's pane is index 1.
    EXPECT_EQ(window->findChild<QStackedWidget*>(QStringLiteral("stepPane"))->currentIndex(), 1);
    // Choosing the log step starts no search.
    log->click();
    // Selecting the log step only changes the pane. The activity-log status stays not started.
    EXPECT_TRUE(store->state().findXcodeActivityLogStatus.isNotStarted());
    EXPECT_EQ(shownTexts(currentPane(*window)).back(),
              "Finding Xcode activity log has not started (you should not see this).");
}

TEST_F(WizardWindow, RedrawsOnlyThePartsWhoseInputChanged) {
    auto window = makeWindow();
    send({found(), schemes(), step(Step::findBuildLog), logFound(), filesLoaded()});
    // buildCounts counts how many times each pane has been rebuilt. Only differences between the
    // two snapshots matter.
    const auto before = window->buildCounts();
    auto* list = window->findChild<QListView*>(QStringLiteral("fileList"));
    ASSERT_NE(list, nullptr);
    // The spy checks that selection changes update check states in place instead of resetting the
    // list model.
    QSignalSpy resets(list->model(), &QAbstractItemModel::modelReset);

    // A hover, a scheme choice and a file selection. Only the scheme makes the build command
    // appear, so only the build pane is expected to rebuild.
    send({Feature::HoverStep{Step::buildProject}, Feature::Binding{"App"}, select({kFiles[0]})});
    const auto after = window->buildCounts();
    EXPECT_EQ(after.findScheme, before.findScheme);          // the radio buttons stay; their checks change
    EXPECT_EQ(after.buildProject, before.buildProject + 1);  // the command appeared
    EXPECT_EQ(after.findBuildLog, before.findBuildLog);
    EXPECT_EQ(resets.count(), 0);
    // Row 0 (A.swift) was selected and row 1 was not; the check-state role reflects the store's
    // selection.
    EXPECT_EQ(list->model()->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(list->model()->index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // One selected file is enough to enable "Next step" on the log step.
    EXPECT_TRUE(shownButton(currentPane(*window), QStringLiteral("Next step"))->isEnabled());
}

TEST_F(WizardWindow, EveryControlSendsItsActions) {
    auto window = makeWindow();
    send({found(), schemes()});
    QWidget* pane = currentPane(*window);
    // Clicking a scheme's radio button sends the binding, so the store's selectedScheme follows.
    shownButton(pane, QStringLiteral("App Tests"))->click();
    EXPECT_EQ(store->state().selectedScheme, "App Tests");
    // Clicking the option that is on leaves it on.
    shownButton(pane, QStringLiteral("App Tests"))->click();
    EXPECT_TRUE(shownButton(pane, QStringLiteral("App Tests"))->isChecked());
    EXPECT_FALSE(shownButton(pane, QStringLiteral("App"))->isChecked());
    // "Next step" on the scheme step both creates a build ID and moves to the build step.
    shownButton(pane, QStringLiteral("Next step"))->click();
    EXPECT_FALSE(store->state().buildID.empty());
    EXPECT_EQ(store->state().selectedStep, Step::buildProject);

    send({step(Step::findBuildLog), logFound(), filesLoaded()});
    pane = currentPane(*window);
    shownButton(pane, QStringLiteral("Select all"))->click();
    EXPECT_EQ(store->state().selectedFiles.size(), 2u);
    // Selecting none empties the selection, which disables "Next step" again.
    shownButton(pane, QStringLiteral("Select none"))->click();
    EXPECT_TRUE(store->state().selectedFiles.empty());
    EXPECT_FALSE(shownButton(pane, QStringLiteral("Next step"))->isEnabled());

    // Show in Folder opens the folder that holds the log.
    auto* show = pane->findChild<QAbstractButton*>(QStringLiteral("showInFolder"));
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(show->toolTip(), QStringLiteral("Show in Folder"));
    show->click();
    ASSERT_EQ(opened.size(), 1u);
    // The opened URL is the local-file URL of the decoded log folder, not the log file itself.
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(kLogFolder)));

    // The status is set before the step change, so the pane appears directly in its written state.
    send({Feature::SetWriteCompilationDatabaseStatus{WriteCompilationDatabaseStatus::done(kDatabase)},
          step(Step::writeCompilationDatabase)});
    shownButton(currentPane(*window), QStringLiteral("Close current project"))->click();
    // The close button calls finish first and dismiss second.
    EXPECT_EQ(events, (std::vector<std::string>{"finish", "dismiss"}));
}

TEST_F(WizardWindow, StartOverOnTheLastStepShowsTheFirstStepNotStarted) {
    auto window = makeWindow();
    // Fills every step with done or loaded state before jumping to the last step, so that
    // start-over has something to clear.
    send({found(), schemes(), Feature::Binding{"App"}, logFound(), filesLoaded(), select(kFiles),
          Feature::SetWriteCompilationDatabaseStatus{WriteCompilationDatabaseStatus::done(kDatabase)},
          step(Step::writeCompilationDatabase)});
    window->findChild<QAbstractButton*>(QStringLiteral("startOver"))->click();
    EXPECT_EQ(window->findChild<QStackedWidget*>(QStringLiteral("stepPane"))->currentIndex(), 0);
    // The two intro texts of the not-started scheme pane, with "Start" as its only button.
    EXPECT_EQ(shownTexts(currentPane(*window)).size(), 2u);
    EXPECT_EQ(shownButtons(currentPane(*window)), (std::vector<ShownButton>{{"Start"}}));
    // Nothing searches until "Start".
    EXPECT_TRUE(store->state().findXcodeprojStatus.isNotStarted());
}

TEST_F(WizardWindow, CopiedShowsAfterACopyAndEachCopyHidesItOnce) {
    auto window = makeWindow();
    window->show();  // the fade runs on a shown window
    send({found(), schemes(), Feature::Binding{"App"}, Feature::SetBuildID{"7"}, step(Step::buildProject)});
    // The indicator fades by animating its opacity effect between 0 and 1, and starts hidden at 0.
    auto* indicator = window->findChild<QWidget*>(QStringLiteral("copiedIndicator"));
    auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(indicator->graphicsEffect());
    ASSERT_NE(opacity, nullptr);
    EXPECT_EQ(opacity->opacity(), 0);
    QWidget* pane = currentPane(*window);

    shownButton(pane, QStringLiteral("Copy command"))->click();
    // The clipboard receives exactly the text that buildCommandText derives from state, and the
    // command block's label shows that same text.
    EXPECT_EQ(clipboard->texts, std::vector<std::string>{*buildCommandText(store->state())});
    EXPECT_EQ(text::toQString(clipboard->texts[0]),
              pane->findChild<QWidget*>(QStringLiteral("commandBlock"))->findChild<QLabel*>()->text());
    EXPECT_TRUE(lorvane::test::waitUntil([&] { return opacity->opacity() == 1; }));

    // Each copy schedules its own delayed hide through FakeDelay; the fake only records the calls
    // and never runs them by itself.
    shownButton(pane, QStringLiteral("Copy command"))->click();
    ASSERT_EQ(calls->calls.size(), 2u);
    // The hide is due 2500 ms after the copy.
    EXPECT_EQ(calls->calls[0].first, std::chrono::milliseconds(2500));
    // The first hide, due 2.5 s after the first copy, hides it; nothing cancels it.
    calls->calls[0].second();
    // Running the first copy's hide clears the flag even though a later copy followed. Earlier
    // hides are not cancelled.
    EXPECT_FALSE(store->state().showBuildCommandCopied);
    EXPECT_TRUE(lorvane::test::waitUntil([&] { return opacity->opacity() == 0; }));
    EXPECT_TRUE(indicator->isVisible());  // it keeps its place in the row
    // The second hide runs on an already cleared flag and leaves it cleared.
    calls->calls[1].second();
    EXPECT_FALSE(store->state().showBuildCommandCopied);
}

TEST_F(WizardWindow, HostileNamesStayPlainAndOnOneLine) {
    const std::string hostile = "<b>x <i>y `tick` [x](y) **b** &amp; A & B";  // no "/": it names files
    // A path far wider than the window: 40 'd's in its head and 60 'f's in its tail, so eliding at
    // the head must keep the 'f' run.
    const std::string folder =
        "/home/dev/" + std::string(40, 'd') + "/deep/er/and/deeper/still/" + std::string(60, 'f');
    // A 500-character file name that cannot fit in any row.
    const std::string longName = std::string(500, 'n') + ".swift";
    // A line feed, a tab and right-to-left text, which must all end up on one line.
    const std::string lineBreaks = "two\nlines\tand שלום.swift";
    const URL projectFile = fileurl::fileUrlFromPath("/home/dev/" + hostile + ".xcodeproj", true);
    const std::vector<FileItem> files{
        {"file:///home/dev/", fileurl::fileUrlFromPath(folder + "/" + longName), "swiftc"},
        {"file:///home/dev/", fileurl::fileUrlFromPath("/home/dev/" + hostile + ".swift"), "swiftc"},
        {"file:///home/dev/", fileurl::fileUrlFromPath("/home/dev/" + lineBreaks), "swiftc"},
        {"file:///home/dev/", fileurl::fileUrlFromPath(folder + "/Short.swift"), "swiftc"},
    };
    auto window = makeWindow();
    // A known width, so the elision bounds below (480 for the name label, over 400 for the list)
    // mean something.
    window->resize(680, 500);
    window->show();

    // The name inside a fixed Markdown text: shown as it is, in code style.
    send({Feature::SetFindXcodeProjectStatus{FindXcodeprojStatus::found(projectFile)},
          Feature::SetLoadXcodeSchemesStatus{LoadXcodeSchemesStatus::loading()}});
    const std::vector<std::string> texts = shownTexts(currentPane(*window));
    // The last text is the loading message with the hostile name inside a code span. Rendered, it
    // reads exactly as the name, so none of its markup characters take effect.
    EXPECT_EQ(renderedMarkdown(text::toQString(texts.back())),
              "Looking for Xcode project schemes in " + hostile + ".xcodeproj.");
    // Edge cases for markdownCodeSpan: backtick runs, a lone backtick, surrounding spaces, and a
    // line break followed by a heading mark. Each one renders as oneLine(name), with no heading
    // and no lost spaces.
    for (const std::string& name : {std::string("``a``"), std::string("`"), std::string(" x "), std::string("a\n# b")})
        EXPECT_EQ(renderedMarkdown(QStringLiteral("in ") + markdownCodeSpan(name) + QStringLiteral(".")),
                  "in " + text::fromQString(oneLine(name)) + ".")
            << name;

    // Scheme names on radio buttons: "&" is no shortcut mark, a line break no second line.
    send({Feature::SetLoadXcodeSchemesStatus{LoadXcodeSchemesStatus::loaded({{hostile}, {"two\nlines"}})}});
    const auto radios = currentPane(*window)->findChildren<QRadioButton*>();
    ASSERT_EQ(radios.size(), 2);
    // plainButtonText turns "&" into text rather than a shortcut mark.
    EXPECT_EQ(radios[0]->text(), plainButtonText(text::toQString(hostile)));
    // The line break becomes a space on the button, while the tooltip keeps both lines.
    EXPECT_EQ(radios[1]->text(), QStringLiteral("two lines"));
    EXPECT_EQ(renderedHtml(radios[1]->toolTip()), "two\nlines");

    // Messages are plain text.
    send({Feature::SetLoadXcodeSchemesStatus{LoadXcodeSchemesStatus::error(hostile + " <a href=\"x\">y</a>")}});
    int messages = 0;
    // The raw text still contains "<a href", and PlainText format means it is shown literally
    // rather than as a link. Exactly one visible label holds the message.
    for (QLabel* label : currentPane(*window)->findChildren<QLabel*>()) {
        if (label->isVisibleTo(window.get()) && label->text().contains(QStringLiteral("<a href"))) {
            ++messages;
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    EXPECT_EQ(messages, 1);

    // The file row: names elided in the middle, the full texts as tooltips.
    send({step(Step::findBuildLog),
          Feature::SetFindXcodeActivityLogStatus{FindXcodeActivityLogStatus::found(files[0].url)},
          Feature::SetLoadCompiledFilesStatus{LoadCompiledFilesStatus::loaded(files)}});
    // Lets layout settle so that the labels have their real widths before elision is measured.
    QApplication::processEvents();
    auto* name = currentPane(*window)->findChild<ElidedLabel*>(QStringLiteral("fileName"));
    ASSERT_NE(name, nullptr);
    // Elided in the middle: an ellipsis appears, while the ".swift" tail survives.
    EXPECT_TRUE(name->elidedText().contains(QStringLiteral("…")));
    EXPECT_TRUE(name->elidedText().endsWith(QStringLiteral(".swift")));
    EXPECT_LE(name->width(), 480);
    EXPECT_EQ(renderedHtml(name->toolTip()), longName);

    // The list: one line per file, the folder elided at its head, plain tooltips.
    auto* list = currentPane(*window)->findChild<QListView*>(QStringLiteral("fileList"));
    ASSERT_NE(list, nullptr);
    // Waits for the list's viewport to be laid out wide enough. Otherwise the row layouts below
    // would be computed for a zero-width rect.
    ASSERT_TRUE(lorvane::test::waitUntil([&] { return list->viewport()->width() > 400; })) << list->viewport()->width();
    auto* delegate = qobject_cast<FileRowDelegate*>(list->itemDelegate());
    // Builds the style option the view itself would pass for row 0, including the check indicator,
    // so that the delegate's layout can be queried directly.
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.rect = list->visualRect(list->model()->index(0, 0));
    option.widget = list;
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    // The long name keeps its width before the folder gets any.
    const auto longRow = delegate->layout(option, list->model()->index(0, 0));
    EXPECT_TRUE(longRow.elidedName.contains(QStringLiteral("…")));
    EXPECT_TRUE(longRow.elidedName.endsWith(QStringLiteral(".swift")));
    EXPECT_LE(longRow.folder.right(), option.rect.right());
    option.rect = list->visualRect(list->model()->index(3, 0));
    // A short name stays whole, and the 100-plus-character folder loses its head, keeping the
    // 60-'f' tail after a leading ellipsis.
    const auto deepRow = delegate->layout(option, list->model()->index(3, 0));
    EXPECT_EQ(deepRow.elidedName, QStringLiteral("Short.swift"));
    EXPECT_TRUE(deepRow.elidedFolder.startsWith(QStringLiteral("…")));
    EXPECT_TRUE(deepRow.elidedFolder.endsWith(QString::fromStdString(std::string(60, 'f'))));
    EXPECT_LE(deepRow.folder.right(), option.rect.right());
    // The full, unelided folder and name stay available through their own model roles.
    EXPECT_EQ(list->model()->index(3, 0).data(FileListModel::fullFolderRole).toString(), text::toQString(folder));
    // The display text replaces the line feed and the tab with spaces and leaves the Hebrew
    // untouched.
    EXPECT_EQ(list->model()->index(2, 0).data().toString(), QStringLiteral("two lines and שלום.swift"));
    EXPECT_EQ(list->model()->index(1, 0).data(FileListModel::fullNameRole).toString(),
              text::toQString(hostile + ".swift"));
    EXPECT_EQ(renderedHtml(plainToolTip(text::toQString(hostile))), hostile);
    // The name with line breaks gets the same row height as a plain one.
    EXPECT_EQ(list->sizeHintForRow(2), list->sizeHintForRow(0));
}

TEST_F(WizardWindow, LongMessagesScrollAndTheWindowKeepsItsSize) {
    auto window = makeWindow();
    window->setFixedSize(680, 500);
    window->show();
    std::string message;
    // Appends a 62-character line until the message reaches 100 KiB.
    while (message.size() < 100 * 1024)
        message += "error: something went wrong in a very long line of the build ";
    send({Feature::SetFindXcodeProjectStatus{FindXcodeprojStatus::notFound(message)}});
    QApplication::processEvents();
    // The fixed size holds, and the overflow goes into the pane's own scroll area instead.
    EXPECT_EQ(window->size(), QSize(680, 500));
    auto* scroll = qobject_cast<QScrollArea*>(currentPane(*window));
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(lorvane::test::waitUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; }));

    // Files are selected so that the error pane has output to preview. A long error must still
    // leave that preview in its own scroll area.
    send({filesLoaded(), select(kFiles), step(Step::writeCompilationDatabase),
          Feature::SetWriteCompilationDatabaseStatus{WriteCompilationDatabaseStatus::error(message)}});
    QApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(680, 500));
    EXPECT_NE(currentPane(*window)->findChild<QScrollArea*>(QStringLiteral("preview")), nullptr);
}

TEST_F(WizardWindow, ALongSchemeNameIsCutAndNextStepStaysInSight) {
    auto window = makeWindow();
    window->setFixedSize(680, 500);
    window->show();
    // A scheme name of over 3000 characters, far wider than the 680-pixel window.
    const std::string name = "Scheme " + std::string(3000, 's');
    send({found(), Feature::SetLoadXcodeSchemesStatus{LoadXcodeSchemesStatus::loaded({{name}, {"App"}})}});
    QApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(680, 500));
    auto* scroll = qobject_cast<QScrollArea*>(currentPane(*window));
    ASSERT_NE(scroll, nullptr);
    QAbstractButton* next = shownButton(currentPane(*window), QStringLiteral("Next step"));
    ASSERT_NE(next, nullptr);
    // Maps the button's rectangle into the scroll viewport, so that "in sight" means between the
    // viewport's left and right edges.
    const QRect shown(next->mapTo(scroll->viewport(), QPoint(0, 0)), next->size());
    EXPECT_GE(shown.left(), 0);
    EXPECT_LE(shown.right(), scroll->viewport()->rect().right()) << "beyond the pane's right edge";
    auto* radio = qobject_cast<ElidedRadioButton*>(shownButton(currentPane(*window), QString::fromStdString(name)));
    ASSERT_NE(radio, nullptr);
    // The radio is cut at the end with an ellipsis, and its tooltip keeps the full name.
    EXPECT_TRUE(radio->shownText().endsWith(QStringLiteral("…")));
    EXPECT_EQ(renderedHtml(radio->toolTip()), name);
}

TEST_F(WizardWindow, TheStoreOutlivesTheWindowAndAReopenedWindowShowsTheSameStep) {
    auto window = makeWindow();
    send({found(), schemes(), Feature::Binding{"App Tests"}, step(Step::findBuildLog),
          Feature::SetFindXcodeActivityLogStatus{FindXcodeActivityLogStatus::notFound("no manifest")}});
    const auto shown = shownTexts(currentPane(*window));
    // Destroys only the window; the fixture still holds the store.
    window.reset();
    // State changes after the window closed reach nobody.
    send(
        {Feature::HoverStep{Step::buildProject}, Feature::ShowBuildCommandCopied{}, Feature::HideBuildCommandCopied{}});

    window = makeWindow();
    window->show();
    // Index 2 is the log step, which was selected before the first window closed.
    EXPECT_EQ(window->findChild<QStackedWidget*>(QStringLiteral("stepPane"))->currentIndex(), 2);
    EXPECT_EQ(shownTexts(currentPane(*window)), shown);
    // Appearing again does not search for the project file again after it was found.
    EXPECT_TRUE(store->state().findXcodeprojStatus.value());
    EXPECT_EQ(store->state().selectedScheme, "App Tests");
}

TEST_F(WizardWindow, AppearingOnAFreshProjectStartsTheSearch) {
    lorvane::test::TempDir dir;
    Feature feature;
    // swiftConfig points at a freshly created empty folder, so the project search can only fail.
    feature.projectConfig = swiftConfig(dir.path());  // an empty folder: no project file
    store = makeCreateSwiftCompilationDatabaseStore(std::move(feature), EffectRunner::synchronous);
    auto window = makeWindow();
    window->show();
    // Showing the window started the search, and it already failed by the time show() returned,
    // leaving "Try again" as the only button.
    EXPECT_TRUE(store->state().findXcodeprojStatus.hasFailed());
    EXPECT_EQ(shownButtons(currentPane(*window)), (std::vector<ShownButton>{{"Try again"}}));
}
