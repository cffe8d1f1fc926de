// The whole wizard through its window, offscreen: the real store and
// effects, the stand-in xcodebuild first on PATH, the real clipboard, and the
// copied command run by bash.

#include "compiledb/window/CreateSwiftCompilationDatabase.h"

#include "compiledb/support/WizardFixtures.h"
#include "compiledb/window/FileListModel.h"
#include "compiledb/window/support/WindowProbe.h"
#include "platform/Text.h"

#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QProcess>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>

#include <gtest/gtest.h>

using namespace lorvane;
using namespace lorvane::compiledb;
using namespace lorvane::compiledb::test;
namespace fs = std::filesystem;

namespace {

// The copy indicator's 2.5 seconds, shortened.
struct ShortDelay : DelayedCall {
    // Ignores the requested delay and runs fn on context after 200 ms, so the indicator's hide
    // happens well within the test's waits; tying the timer to context means fn is dropped if
    // context is destroyed first.
    void after(std::chrono::milliseconds, QObject* context, std::function<void()> fn) override {
        QTimer::singleShot(std::chrono::milliseconds(200), context, std::move(fn));
    }
};

// Polls condition for up to 60 seconds and returns whether it came true, so callers can attach the
// store's statuses to a failure message.
bool waitFor(const std::function<bool()>& condition) {
    return lorvane::test::waitUntil(condition, std::chrono::seconds(60));
}

}  // namespace

// One run through all three steps in order; each step relies on what the previous one left in the
// store and the project folder.
TEST(WizardRun, FromTheProjectFileToCompileCommandsThroughTheWindow) {
    FakeXcodebuild xcodebuild;
    lorvane::test::TempDir dir;
    ProjectFolder project(dir / "My App");
    xcodebuild.setListing(listingJson("App", {"App", "App Tests"}));
    xcodebuild.setBuildOutput(manifestXml({{.id = "F00D", .start = 100, .stop = 200}}), buildLog(project.folder));
    auto store = makeCreateSwiftCompilationDatabaseStore(project.config);
    const auto& state = store->state();

    std::vector<std::string> events;
    CreateSwiftCompilationDatabase::Environment environment;
    environment.delayedCall = std::make_shared<ShortDelay>();
    // Both callbacks append to events, so the final assertion checks the order in which they fire,
    // not just that they fired.
    auto window = std::make_unique<CreateSwiftCompilationDatabase>([&] { events.push_back("dismiss"); }, store,
                                                                   [&] { events.push_back("finish"); }, environment);
    window->setFixedSize(680, 500);
    window->show();
    // Looked up again on each call, because the stacked widget's current page changes as steps
    // advance and a captured pointer would stay on the old step.
    auto pane = [&] { return currentPane(*window); };

    // The window appears, finds the project file, and the schemes load.
    ASSERT_TRUE(waitFor([&] { return shownButton(pane(), QStringLiteral("App Tests")) != nullptr; }))
        << state.findXcodeprojStatus.debugText() << " " << state.loadXcodeSchemesStatus.debugText();
    // Index 1 relies on shownTexts keeping findChildren order, in which the project file's name is
    // the second shown text.
    EXPECT_EQ(shownTexts(pane())[1], "App.xcodeproj");
    EXPECT_FALSE(shownButton(pane(), QStringLiteral("Next step"))->isEnabled());
    QAbstractButton* scheme = shownButton(pane(), QStringLiteral("App Tests"));
    // Clicks 10 pixels in from the left at mid-height to pick the scheme; Next step must become
    // enabled only after this.
    QTest::mouseClick(scheme, Qt::LeftButton, {}, QPoint(10, scheme->height() / 2));
    ASSERT_TRUE(shownButton(pane(), QStringLiteral("Next step"))->isEnabled());
    QTest::mouseClick(shownButton(pane(), QStringLiteral("Next step")), Qt::LeftButton);

    // Copy the command: exactly the shown text on the clipboard; "Copied!" shows, then hides.
    const QString shownCommand =
        pane()->findChild<QWidget*>(QStringLiteral("commandBlock"))->findChild<QLabel*>()->text();
    // The space in the scheme name is backslash-escaped, which bash later turns back into one
    // argument, App Tests.
    EXPECT_TRUE(shownCommand.contains(QStringLiteral("-scheme App\\ Tests")));
    // Cleared first, so the equality below shows the copy put the text there and it is not left
    // over from an earlier run.
    QGuiApplication::clipboard()->clear();
    auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(
        window->findChild<QWidget*>(QStringLiteral("copiedIndicator"))->graphicsEffect());
    // Every opacity the indicator took: a loaded machine may skip any
    // single frame of the fades, but not the showing itself.
    qreal mostShown = 0;
    // Only the highest opacity seen is kept; the connection is tied to the window so it ends with
    // it.
    QObject::connect(opacity, &QGraphicsOpacityEffect::opacityChanged, window.get(),
                     [&mostShown](qreal value) { mostShown = std::max(mostShown, value); });
    QTest::mouseClick(shownButton(pane(), QStringLiteral("Copy command")), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), shownCommand);
    EXPECT_TRUE(state.showBuildCommandCopied);
    EXPECT_TRUE(waitFor([&] { return mostShown > 0; }));
    // The flag and the opacity both return to zero after ShortDelay's 200 ms and the fade out.
    EXPECT_TRUE(waitFor([&] { return !state.showBuildCommandCopied && opacity->opacity() == 0; }));

    // The user runs the copied text in a terminal.
    QProcess terminal;
    // Runs in the temp folder that holds the project folder, passing the clipboard text unchanged
    // to bash -c; the error stream is printed if bash exits non-zero.
    terminal.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    terminal.start(QStringLiteral("bash"), {QStringLiteral("-c"), QGuiApplication::clipboard()->text()});
    ASSERT_TRUE(terminal.waitForFinished(60000));
    ASSERT_EQ(terminal.exitCode(), 0) << terminal.readAllStandardError().toStdString();

    // The files are listed.
    QTest::mouseClick(shownButton(pane(), QStringLiteral("Next step")), Qt::LeftButton);
    // Index 2 is the third step, the file list.
    EXPECT_EQ(window->findChild<QStackedWidget*>(QStringLiteral("stepPane"))->currentIndex(), 2);
    QListView* list = nullptr;
    // list is assigned inside the lambda, so after the wait it points at the view that was found;
    // a timeout prints the log and file statuses.
    ASSERT_TRUE(waitFor([&] {
        list = pane()->findChild<QListView*>(QStringLiteral("fileList"));
        return list && list->isVisibleTo(window.get());
    })) << state.findXcodeActivityLogStatus.debugText()
        << " " << state.loadCompiledFilesStatus.debugText();
    const auto expected = expectedCompiledPaths(project.folder);
    ASSERT_EQ(list->model()->rowCount(), int(expected.size()));
    // Compares only row 0, which assumes the model lists files in the same order as
    // expectedCompiledPaths.
    EXPECT_EQ(list->model()->index(0, 0).data(FileListModel::fullFolderRole).toString().toStdString(),
              fs::path(expected[0]).parent_path().string());

    // Counts rows whose CheckStateRole is Qt::Checked by adding each comparison's bool as 0 or 1.
    auto checked = [&] {
        int count = 0;
        for (int row = 0; row < list->model()->rowCount(); ++row)
            count += list->model()->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
        return count;
    };
    QAbstractButton* next = shownButton(pane(), QStringLiteral("Next step"));
    QTest::mouseClick(shownButton(pane(), QStringLiteral("Select all")), Qt::LeftButton);
    EXPECT_EQ(checked(), int(expected.size()));
    EXPECT_TRUE(next->isEnabled());
    QTest::mouseClick(shownButton(pane(), QStringLiteral("Select none")), Qt::LeftButton);
    EXPECT_EQ(checked(), 0);
    EXPECT_FALSE(next->isEnabled());

    // One checkbox, clicked where it is drawn.
    auto* delegate = qobject_cast<FileRowDelegate*>(list->itemDelegate());
    // Builds the same style option the view would give the delegate for row 1, so layout returns
    // that row's checkbox rect in viewport coordinates, where the click is sent.
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.widget = list;
    option.rect = list->visualRect(list->model()->index(1, 0));
    const QRect box = delegate->layout(option, list->model()->index(1, 0)).check;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
    // Only row 1 was toggled, so exactly one row is checked and Next step becomes enabled again.
    EXPECT_EQ(checked(), 1);
    EXPECT_EQ(list->model()->index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    ASSERT_TRUE(next->isEnabled());

    // Write.
    QTest::mouseClick(next, Qt::LeftButton);
    // The Close current project button appears only after the write has finished; a timeout prints
    // the write status.
    ASSERT_TRUE(waitFor([&] { return shownButton(pane(), QStringLiteral("Close current project")) != nullptr; }))
        << state.writeCompilationDatabaseStatus.debugText();
    const auto database = nlohmann::json::parse(lorvane::test::readFile(project.folder / "compile_commands.json"));
    // Only the one checked file is written: a single entry whose file is expected[1], the row
    // clicked above.
    ASSERT_EQ(database.size(), 1u);
    EXPECT_EQ(database[0]["file"], expected[1]);

    QTest::mouseClick(shownButton(pane(), QStringLiteral("Close current project")), Qt::LeftButton);
    // Closing fires finish before dismiss, as recorded through the window's two callbacks.
    EXPECT_EQ(events, (std::vector<std::string>{"finish", "dismiss"}));
}
