// The welcome content, the main windows and the windows opened by id.

#include "app/RecentProjectsList.h"
#include "app/support/AppTest.h"
#include "app/support/Folders.h"
#include "browser/TypescriptServerConfigView.h"
#include "lsp/SystemInfo.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"
#include "project/support/UnknownMembers.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

using namespace lorvane;
using namespace lorvane::test;
namespace fs = std::filesystem;

namespace {

// Opens, from window's welcome content, a TypeScript folder in dir whose
// approved server only sleeps.
void openSleepingProject(MainWindow& window, const fs::path& dir) {
    // The project goes into the subfolder "p" so that the server script written at dir/"server"
    // stays outside the project folder.
    const fs::path folder = dir / "p";
    makeTypescriptFolder(folder);
    // The server script runs "exec sleep 60", so the server process starts and stays alive; the
    // callers only need the project to count as open.
    const ProjectConfig config = typescriptConfig(folder, writeScript(dir / "server", "exec sleep 60"));
    writeProjectConfig(folder, config);
    // Approving first means the open does not go through TestApp's trust prompt, which answers
    // false by default.
    approveServerConfig(config);
    window.welcome()->openProject(folderURL(folder));
    // Runs the queued events so the open's posted work has finished before the caller inspects the
    // windows.
    drainEvents();
}

class Welcome : public ::testing::Test {
protected:
    ScopedUserSettings settings;
    TempDir dir;
};

}  // namespace

// At launch there is one main window, and the welcomeShown hook has fired once for its welcome
// content.
TEST_F(Welcome, AtLaunchTheWelcomeShowsNameVersionAndNoRecents) {
    TestApp t;
    ASSERT_NE(t.welcome(), nullptr);
    EXPECT_EQ(t.mainWindow()->windowTitle(), QStringLiteral("Orrelin"));
    EXPECT_EQ(t.welcomeShownCount, 1);
    EXPECT_NE(labelWithText(t.welcome(), QStringLiteral("Orrelin")), nullptr);
    EXPECT_NE(labelWithText(t.welcome(), QString::fromStdString("Version " + appVersion())), nullptr);
    // Each title is looked for among every button under the welcome content; the streamed title
    // names the one that is missing.
    for (const char* title : {"Open project", "See features", "View changelog", "Email me"}) {
        bool found = false;
        for (QPushButton* button : t.welcome()->findChildren<QPushButton*>())
            found = found || button->text() == QLatin1String(title);
        EXPECT_TRUE(found) << title;
    }
    RecentProjectsList* recents = t.welcome()->recentProjectsList();
    EXPECT_EQ(recents->width(), 250);
    // With no recents the list creates no QListView at all and shows a label instead, so a null
    // listView() is the empty state.
    EXPECT_EQ(recents->listView(), nullptr);
    EXPECT_NE(labelWithText(recents, QStringLiteral("No recent projects")), nullptr);
}

// TestApp's openUrl hook records URLs instead of opening them, so each button's click must add
// exactly its own URL.
TEST_F(Welcome, TheLinksOpenTheirFixedAddresses) {
    TestApp t;
    const std::pair<QString, QUrl> links[] = {
        {QStringLiteral("See features"), WelcomeView::featuresUrl()},
        {QStringLiteral("View changelog"), WelcomeView::changelogUrl()},
        {QStringLiteral("Email me"), WelcomeView::emailUrl()},
    };
    for (const auto& [title, url] : links) {
        // Cleared for every link, so each expectation sees only the URL from this click.
        t.openedUrls.clear();
        for (QPushButton* button : t.welcome()->findChildren<QPushButton*>())
            if (button->text() == title)
                button->click();
        EXPECT_EQ(t.openedUrls, std::vector<QUrl>{url}) << title.toStdString();
    }
    EXPECT_EQ(WelcomeView::emailUrl().scheme(), QStringLiteral("mailto"));
}

// Return on the focused welcome content runs the folder chooser. chooserAnswers is empty, so
// takeAnswer returns an empty optional, which counts as cancelled.
TEST_F(Welcome, ReturnRunsTheChooserAndCancellingChangesNothing) {
    TestApp t;
    t.mainWindow()->show();
    QApplication::setActiveWindow(t.mainWindow());
    ASSERT_TRUE(QTest::qWaitForWindowActive(t.mainWindow()));
    t.welcome()->setFocus();
    QTest::keyClick(t.welcome(), Qt::Key_Return);
    drainEvents();
    EXPECT_EQ(t.chooserCalls, 1);
    EXPECT_EQ(t.alert(), nullptr);
    // Cancelling leaves the application without an open project id and the registry without open
    // projects.
    EXPECT_FALSE(t.app.openProjectID());
    EXPECT_TRUE(ProjectRegistry::shared().openProjects.empty());
}

TEST_F(Welcome, AChosenFolderIsOpened) {
    TestApp t;
    // The chosen path is never created, so the open ends in a "Project folder not found" alert;
    // that alert shows the chooser's answer reached the open routine.
    t.chooserAnswers.push_back(QString::fromStdString((dir / "deleted before opening").string()));
    t.welcome()->openButton()->click();
    drainEvents();
    ASSERT_NE(t.alert(), nullptr);
    EXPECT_EQ(t.alert()->text(), QStringLiteral("Project folder not found"));
}

TEST_F(Welcome, TheRecentsListShowsTheStoredProjectsAndOpensTheChosenRow) {
    // The recents are stored before TestApp is built, so the welcome content reads them at launch.
    storeRecentProjects({{"Alpha", folderURL(dir / "alpha")}, {"Beta", folderURL(dir / "beta")}});
    TestApp t;
    RecentProjectsList* recents = t.welcome()->recentProjectsList();
    QListView* list = recents->listView();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), QStringLiteral("Alpha"));
    // PathRole gives the filesystem path, so Beta's stored folder URL comes back as the plain text
    // of dir/"beta".
    EXPECT_EQ(list->model()->index(1, 0).data(RecentProjectsModel::PathRole).toString(),
              QString::fromStdString((dir / "beta").string()));
    EXPECT_EQ(list->sizeHintForRow(0), 40);

    // No selection: the primary action does nothing.
    recents->activateSelection();
    // activateSelection with no current row must neither open anything nor alert.
    EXPECT_EQ(t.alert(), nullptr);

    // Return in the list opens the selected row, not the chooser. The
    // folder is gone, so the open says so.
    t.mainWindow()->show();
    list->setFocus();
    // Row 1 is Beta, whose folder was never created, so its open alerts with Beta's path in the
    // informative text.
    list->setCurrentIndex(list->model()->index(1, 0));
    QTest::keyClick(list, Qt::Key_Return);
    drainEvents();
    // The chooser is not called, so Return inside the list goes to the list's open action and not
    // to the welcome's Open project action.
    EXPECT_EQ(t.chooserCalls, 0);
    ASSERT_NE(t.alert(), nullptr);
    EXPECT_TRUE(t.alert()->informativeText().contains(QString::fromStdString((dir / "beta").string())));
}

TEST_F(Welcome, EveryMainWindowFollowsTheOpenProject) {
    TestApp t;
    t.app.openWindow(QStringLiteral("main"));
    ASSERT_NE(t.mainWindow(1), nullptr);
    // The second main window shows its own welcome content, which brings the hook count to 2.
    EXPECT_EQ(t.welcomeShownCount, 2);

    ScopedDelayScale fast(0.01);
    openSleepingProject(*t.mainWindow(1), dir.path());

    // Opening a project from window 1 removes the welcome content from both windows, not just the
    // one that opened it.
    EXPECT_EQ(t.mainWindow(0)->welcome(), nullptr);
    EXPECT_EQ(t.mainWindow(1)->welcome(), nullptr);

    t.app.modelData().setWorkspaceSymbols({});
    t.app.returnToWelcome();
    drainEvents();
    EXPECT_NE(t.mainWindow(0)->welcome(), nullptr);
    EXPECT_NE(t.mainWindow(1)->welcome(), nullptr);
    // Four is the two launch showings plus one fresh welcome for each window after the return.
    EXPECT_EQ(t.welcomeShownCount, 4);
    EXPECT_FALSE(t.app.modelData().projectID());
    // The recents are read again by the fresh welcome content.
    EXPECT_NE(t.welcome()->recentProjectsList()->listView(), nullptr);
}

TEST_F(Welcome, TheNoUpdatesAlertIsShownOnceAndClearsItsFlag) {
    TestApp t;
    t.app.openWindow(QStringLiteral("main"));
    t.app.setShowNoNewVersionAlert(true);
    drainEvents();
    ASSERT_NE(t.alert(), nullptr);
    // The second main window gets no alert, so the alert is shown once and not once per window.
    EXPECT_EQ(shownAlert(t.mainWindow(1)), nullptr);
    EXPECT_EQ(t.alert()->text(), QStringLiteral("No updates available."));
    EXPECT_EQ(t.alert()->informativeText(), QStringLiteral("You're running the latest available version."));
    ASSERT_TRUE(t.clickAlertButton(QStringLiteral("OK")));
    EXPECT_FALSE(t.app.showNoNewVersionAlert());
}

// A window opened with a value is reused for an equal value, and a different value gets another
// window. A window without a value opens once per id, and an unknown id gives nullptr.
TEST_F(Welcome, ValueWindowsOpenOncePerValueAndSingleWindowsOnce) {
    TestApp t;
    ProjectConfig a = typescriptConfig(dir / "a", "/x/server");
    ProjectConfig b = typescriptConfig(dir / "b", "/x/server");
    const QString id = QStringLiteral("typescript-server-config");
    QWidget* first = t.app.openWindow(id, QVariant::fromValue(a));
    EXPECT_EQ(t.app.openWindow(id, QVariant::fromValue(a)), first);
    EXPECT_NE(t.app.openWindow(id, QVariant::fromValue(b)), first);
    // The router lists two config windows, one for a and one for b.
    EXPECT_EQ(t.app.router().openWindows(id).size(), 2u);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Typescript Config"));

    const QString single = QStringLiteral("create-swift-compilation-database");
    QWidget* database = t.app.openWindow(single);
    EXPECT_EQ(t.app.openWindow(single), database);
    // No project is open here, so the database window shows its empty-state label.
    EXPECT_NE(labelWithText(database, QStringLiteral("No Swift project is currently open.")), nullptr);
    EXPECT_EQ(t.app.openWindow(QStringLiteral("no-such-window")), nullptr);
}

TEST_F(Welcome, TheSettingsWindowSavesItsConfigurationWithTheNewValues) {
    TestApp t;
    const fs::path folder = dir / "p";
    fs::create_directories(folder / "ProjectConfig.orrelinlorvproj");
    ProjectConfig presented = typescriptConfig(folder, "/old/server");
    // withUnknownMembers writes members that ProjectConfig does not model; holdsUnknownMembers
    // checks later that the save kept them.
    writeFile(folder / "ProjectConfig.orrelinlorvproj/config.json", withUnknownMembers(presented));
    QWidget* window = t.app.openWindow(QStringLiteral("typescript-server-config"), QVariant::fromValue(presented));
    auto* form = window->findChild<TypescriptServerConfigView*>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->typescriptServerPath(), QStringLiteral("/old/server"));
    EXPECT_EQ(form->envPathPath(), QStringLiteral("/usr/bin:/bin"));

    // An emptied server path is saved as an empty string; it is not dropped or replaced by a
    // default.
    form->serverPathField()->setText(QString());
    form->envPathField()->setText(QStringLiteral("/opt/node/bin"));
    form->saveButton()->click();

    const auto written = ProjectConfig::fromJsonText(readFile(folder / "ProjectConfig.orrelinlorvproj/config.json"));
    ASSERT_TRUE(written);
    ProjectConfig expected = presented;
    // Only the two edited fields differ, so every other member of the written config must equal
    // presented.
    expected.languageServerConfig.executablePath = "";
    (*expected.languageServerConfig.environment)["PATH"] = "/opt/node/bin";
    EXPECT_EQ(*written, expected);
    EXPECT_TRUE(holdsUnknownMembers(readFile(folder / "ProjectConfig.orrelinlorvproj/config.json")));
    // Neither approved by this save (it started from unapproved settings)
    // nor shown anything.
    EXPECT_FALSE(ServerTrust::isApproved(expected));
    EXPECT_EQ(shownAlert(window), nullptr);

    // A folder whose settings folder is missing: the save warns.
    ProjectConfig nowhere = typescriptConfig(dir / "missing", "/old/server");
    QWidget* other = t.app.openWindow(QStringLiteral("typescript-server-config"), QVariant::fromValue(nowhere));
    other->findChild<TypescriptServerConfigView*>()->saveButton()->click();
    drainEvents();
    ASSERT_NE(shownAlert(other), nullptr);
    EXPECT_TRUE(shownAlert(other)->informativeText().contains(
        QString::fromStdString(configFilePath((dir / "missing").string()))));
}

TEST_F(Welcome, ASettingsWindowWithoutValueShowsTheDefaultsAndSavesNothing) {
    TestApp t;
    // Without a value the form falls back to defaultTypescriptServerSettings, and saving it shows
    // no alert.
    QWidget* window = t.app.openWindow(QStringLiteral("typescript-server-config"));
    auto* form = window->findChild<TypescriptServerConfigView*>();
    ASSERT_NE(form, nullptr);
    const ServerSettingsChange defaults = defaultTypescriptServerSettings();
    EXPECT_EQ(form->typescriptServerPath().toStdString(), defaults.newExecutablePath);
    EXPECT_EQ(form->envPathPath().toStdString(), defaults.newPathPath);
    form->saveButton()->click();
    drainEvents();
    EXPECT_EQ(shownAlert(window), nullptr);
}

// Calls the standard environment's trustPrompt rather than TestApp's recording hook, so the real
// dialog is checked. Markup placed in the program path and environment must show as text.
TEST_F(Welcome, TheTrustPromptShowsWhatWouldRunAsPlainTextAndDefaultsToDontRun) {
    TestApp t;
    ProjectConfig config = typescriptConfig(dir / "p", "/x/<b>server</b>");
    (*config.languageServerConfig.environment)["NODE_OPTIONS"] = "--require <i>evil</i>.js";
    std::vector<bool> answers;
    AppEnvironment::standard().trustPrompt(t.mainWindow(),
                                           TrustRequest{(dir / "p").string(), config, "/x/<b>server</b>"},
                                           [&](bool run) { answers.push_back(run); });
    drainEvents();
    QMessageBox* box = t.alert();
    ASSERT_NE(box, nullptr);
    const QString message = box->informativeText();
    for (const char* part : {"/x/<b>server</b>", "--stdio", "NODE_OPTIONS=--require <i>evil</i>.js",
                             "PATH=/usr/bin:/bin"})
        EXPECT_TRUE(message.contains(QString::fromUtf8(part))) << part;
    EXPECT_TRUE(message.contains(QString::fromStdString((dir / "p").string())));
    // Every label uses Qt::PlainText, so "<b>" and "<i>" are shown literally and not parsed as
    // rich text.
    for (QLabel* label : box->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    ASSERT_NE(box->defaultButton(), nullptr);
    // "Don't Run" is the default button, so pressing Return without a choice does not start the
    // server.
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Don't Run"));
    ASSERT_TRUE(t.clickAlertButton(QStringLiteral("Run Server")));
    // Clicking "Run Server" calls the answer exactly once, with true.
    EXPECT_EQ(answers, std::vector<bool>{true});
}

TEST(AppEnvironment, AnEditorLinkNoApplicationOfTheDesktopOpensIsReported) {
    // The desktop's registry of scheme handlers knows none for vscode://.
    TempDir dir;
    // This xdg-mime is placed first on PATH; it exits 0 and prints nothing, so no application is
    // found for the vscode scheme and openAppLink must call its report callback.
    writeFile(dir / "xdg-mime", "#!/bin/sh\nexit 0\n");
    // owner_all gives the owner execute permission, so the script can run.
    fs::permissions(dir / "xdg-mime", fs::perms::owner_all);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(dir.path().string()) + ':' + path);
    bool reported = false;
    AppEnvironment::standard().openAppLink(QUrl(QStringLiteral("vscode://file//p/a.ts:1:1")),
                                           [&] { reported = true; });
    EXPECT_TRUE(waitUntil([&] { return reported; }, std::chrono::seconds(30)));
    // EXPECT_TRUE does not return on failure, so PATH is restored even when the wait times out.
    qputenv("PATH", path);
}

TEST_F(Welcome, ALongRecentsListShowsItsFrontAtOnceAndTheRestSoonAfter) {
    RecentProjects many;
    for (int i = 0; i < 250; ++i)
        many.push_back({"P" + std::to_string(i), "file:///p/" + std::to_string(i) + "/"});
    storeRecentProjects(many);
    {
        TestApp t;
        QListView* list = t.welcome()->recentProjectsList()->listView();
        ASSERT_NE(list, nullptr);
        // Right after launch at least one row is shown, and waitUntil then waits for all 250.
        EXPECT_GE(list->model()->rowCount(), 1);
        ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount() == 250; }));
        // The list's projects equal what was stored, order included.
        EXPECT_EQ(t.welcome()->recentProjectsList()->projects(), many);
    }

    // Unusable data past the front: the whole list reads as empty.
    QByteArray cut = encodeRecentProjects(many);
    // Dropping the last byte breaks the encoding past the rows that can be shown first, and the
    // whole list must then read as empty.
    cut.chop(1);
    // The bytes are written straight into QSettings under the key the app reads, because
    // storeRecentProjects would encode a valid list.
    QSettings(QStringLiteral("Orrelin"), QStringLiteral("Lorvane")).setValue(kRecentProjectsKey, cut);
    TestApp t;
    RecentProjectsList* recents = t.welcome()->recentProjectsList();
    // The check waits because the front rows may appear first and the list turns empty only once
    // the rest fails to decode.
    ASSERT_TRUE(waitUntil([&] { return recents->listView() == nullptr; }));
    EXPECT_NE(labelWithText(recents, QStringLiteral("No recent projects")), nullptr);
}

// The trust prompt is modal to its window: Return is the prompt's while it
// is open, also when the window keeps the focus on the welcome content (a
// shortcut is matched before the blocked key would be dropped).
TEST_F(Welcome, WhileTheTrustPromptIsOpenReturnDoesNotReachTheWelcome) {
    TestApp t;
    t.mainWindow()->show();
    QApplication::setActiveWindow(t.mainWindow());
    ASSERT_TRUE(QTest::qWaitForWindowActive(t.mainWindow()));
    std::vector<bool> answers;
    // The prompt's parent is the welcome content, so it is modal to the main window that holds the
    // focus.
    AppEnvironment::standard().trustPrompt(t.welcome(),
                                           TrustRequest{(dir / "p").string(), typescriptConfig(dir / "p", "/x/server"),
                                                        "/x/server"},
                                           [&](bool run) { answers.push_back(run); });
    drainEvents();
    ASSERT_NE(t.alert(), nullptr);
    // Each press reactivates the main window and focuses the Open project button. It then sends
    // Return to the window handle, so the key goes through the application's event routing where
    // the modal prompt can take it.
    const auto pressReturnOnTheWelcome = [&] {
        QApplication::setActiveWindow(t.mainWindow());
        t.welcome()->openButton()->setFocus();
        QTest::keyClick(t.mainWindow()->windowHandle(), Qt::Key_Return);
        drainEvents();
    };
    pressReturnOnTheWelcome();
    EXPECT_EQ(t.chooserCalls, 0);
    // The prompt is still open, so Return did not answer it either.
    EXPECT_NE(t.alert(), nullptr);

    ASSERT_TRUE(t.clickAlertButton(QStringLiteral("Don't Run")));
    // "Don't Run" calls the answer once with false.
    EXPECT_EQ(answers, std::vector<bool>{false});
    pressReturnOnTheWelcome();
    // With the prompt gone, the same press now reaches the welcome and runs the chooser once.
    EXPECT_EQ(t.chooserCalls, 1);
}

// A prompt whose welcome content went (another window opened another
// project meanwhile) goes with it, running nothing.
TEST_F(Welcome, ATrustPromptLeftByAnotherProjectsOpeningCloses) {
    TestApp t;
    t.app.openWindow(QStringLiteral("main"));
    ASSERT_NE(t.mainWindow(1), nullptr);
    std::vector<bool> answers;
    // The prompt hangs on window 0's welcome content, which is removed once window 1 opens a
    // project.
    AppEnvironment::standard().trustPrompt(t.mainWindow(0)->welcome(),
                                           TrustRequest{(dir / "q").string(), typescriptConfig(dir / "q", "/x/server"),
                                                        "/x/server"},
                                           [&](bool run) { answers.push_back(run); });
    drainEvents();
    ASSERT_NE(shownAlert(t.mainWindow(0)), nullptr);

    ScopedDelayScale fast(0.01);
    openSleepingProject(*t.mainWindow(1), dir.path());
    ASSERT_EQ(t.mainWindow(0)->welcome(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return shownAlert(t.mainWindow(0)) == nullptr; }));
    // The prompt closes with its welcome content, and its answer callback is never called.
    EXPECT_TRUE(answers.empty());
    t.app.returnToWelcome();
    drainEvents();
}
