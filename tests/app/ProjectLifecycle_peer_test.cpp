// A project's life with typescript-language-server from tools/peers: a
// server that dies is started again by Reload, leaving a project ends its
// server, quitting ends every server, and a project folder that goes away
// and comes back.

#include "app/ProjectPage.h"
#include "app/support/AppTest.h"
#include "app/support/Folders.h"
#include "browser/ItemsSplitView.h"
#include "lsp/LanguageServerManager.h"
#include "lsp/support/FakeServer.h"
#include "lsp/support/StandIn.h"
#include "platform/FileEventWatcher.h"
#include "project/LoadAllSymbolsAction.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"
#include "project/support/TypescriptProjectGenerator.h"

#include <QAction>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>

using namespace lorvane;
using namespace lorvane::test;
namespace fs = std::filesystem;

namespace {

// Shared bound for waiting on a full symbol load or on the real server's initial indexing.
constexpr auto kLoadGuard = std::chrono::seconds(120);

// A generated TypeScript project opened in a test application.
class ProjectLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        generator.write(folder);
        // An assertion in SetUp ends the test before `open()` when the peer binary cannot be
        // approved.
        ASSERT_TRUE(approveTypescriptPeerConfig(folder)) << "typescript-language-server is missing: run tools/setup";
    }

    void open() {
        ASSERT_NE(t.welcome(), nullptr);
        t.welcome()->openProject(folderURL(folder));
        drainEvents();
        // Later calls such as `window()->reloadButton()` dereference the split view, so its
        // absence stops the test here.
        ASSERT_NE(window(), nullptr);
    }

    ItemsSplitView* window() {
        // Yields null when there is no main window or its content is not a ProjectPage, for
        // example after returning to the welcome content.
        auto* page = t.mainWindow() ? qobject_cast<ProjectPage*>(t.mainWindow()->content()) : nullptr;
        return page ? page->splitView() : nullptr;
    }

    const ProjectTools* tools() { return ProjectRegistry::shared().find(folderURL(folder)); }

    std::int64_t serverPid() {
        const ProjectTools* entry = tools();
        const auto server = entry ? entry->languageServerManager->lspServer() : nullptr;
        // Zero stands for no server in every case: no registry entry, no running server, or a
        // server without a pid. Tests assert a value above zero before using it.
        return server ? server->pid().value_or(0) : 0;
    }

    // Presses Reload and waits until the whole project is loaded.
    void reloadAndWait() {
        ModelData& model = t.app.modelData();
        // Clearing the symbols first means the count check below is met only by symbols from this
        // reload, not by ones left over from an earlier load.
        model.setWorkspaceSymbols({});
        QTest::mouseClick(window()->reloadButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return model.workspaceSymbols().size() == generator.items().size(); },
                              kLoadGuard))
            << model.workspaceSymbols().size();
        // Waiting for the idle stage keeps the next step from overlapping a load action that is
        // still finishing.
        ASSERT_TRUE(waitUntil([&] { return t.app.loadAllSymbolsAction().stage() == LoadAllSymbolsAction::Stage::idle; }));
    }

    void waitUntilIndexed() {
        ASSERT_TRUE(waitUntil(
            [&] { return tools() && tools()->languageServerManager->serverFinishedInitialIndexing(); }, kLoadGuard));
    }

    static void dismiss(QMessageBox* alert) {
        ASSERT_NE(alert, nullptr);
        // QPointer becomes null when the box is deleted, so the wait sees the dismissal without
        // touching a dangling pointer.
        QPointer<QMessageBox> guard(alert);
        alert->buttons().front()->click();
        ASSERT_TRUE(waitUntil([&] { return guard.isNull(); }));
    }

    ScopedUserSettings settings;
    TempDir dir;
    fs::path folder = dir / "generated";
    // Six items; `reloadAndWait` treats the load as complete once the symbol count equals
    // `generator.items().size()`.
    TypescriptProjectGenerator generator{6};
    // Declared last, so it is built after the settings and the folder and destroyed before them.
    TestApp t;
};

}  // namespace

TEST_F(ProjectLifecycle, AServerThatDiedIsStartedAgainByReloadWhichThenLoads) {
    open();
    reloadAndWait();
    // The pid is taken after a full load, so it belongs to a server that has answered requests.
    const std::int64_t pid = serverPid();
    ASSERT_GT(pid, 0);

    ::kill(pid_t(pid), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return window()->serverErrorAlert() != nullptr; }, std::chrono::seconds(60)));
    EXPECT_TRUE(window()->serverErrorAlert()->informativeText().endsWith(
        QStringLiteral("\nPress Reload to start the language server again.")))
        << window()->serverErrorAlert()->informativeText().toStdString();
    dismiss(window()->serverErrorAlert());

    reloadAndWait();
    // A different, live pid and a gone old process show that Reload started a new server and did
    // not reuse the dead one.
    EXPECT_NE(serverPid(), pid);
    EXPECT_GT(serverPid(), 0);
    EXPECT_TRUE(processIsGone(pid));
}

TEST_F(ProjectLifecycle, LeavingEndsTheServerAndTheWatcherAndReopeningStartsAfresh) {
    // Each way of leaving runs in turn on the same application. The window-closing way reopens the
    // main window so that the next `open()` finds the welcome content.
    const std::pair<const char*, std::function<void(TestApp&)>> ways[] = {
        {"Open Another Project…",
         [](TestApp& app) {
             // Every action with this exact text under the main window is triggered, not only the
             // first.
             for (QAction* action : app.mainWindow()->findChildren<QAction*>())
                 if (action->text() == QStringLiteral("Open Another Project…"))
                     action->trigger();
         }},
        {"closing the window",
         [](TestApp& app) {
             app.mainWindow()->close();
             drainEvents();
             app.app.openWindow(QStringLiteral("main"));
         }},
    };
    for (const auto& [way, leave] : ways) {
        SCOPED_TRACE(way);
        open();
        waitUntilIndexed();
        // The copy keeps the managers reachable after the registry drops its entry, so the test
        // can check that they were stopped.
        const ProjectTools left = *tools();
        const std::int64_t pid = serverPid();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(left.projectManager->isFSEventStreamRunning());

        leave(t);
        EXPECT_EQ(t.app.openProjectID(), std::nullopt);
        EXPECT_EQ(tools(), nullptr);
        EXPECT_FALSE(left.projectManager->isFSEventStreamRunning());
        EXPECT_EQ(left.languageServerManager->lspServer(), nullptr);
        EXPECT_TRUE(waitUntil([&] { return processIsGone(pid); }, std::chrono::seconds(30)));
        drainEvents();

        open();
        ASSERT_NE(tools(), nullptr);
        // A different manager pointer shows that reopening builds fresh tools instead of reusing
        // the ones that were left.
        EXPECT_NE(tools()->languageServerManager, left.languageServerManager);
        EXPECT_NE(serverPid(), pid);
        reloadAndWait();
        // Returning to the welcome content lets the next iteration open the project again from a
        // clean state.
        t.app.returnToWelcome();
        drainEvents();
    }
}

TEST_F(ProjectLifecycle, QuittingEndsEveryServer) {
    open();
    waitUntilIndexed();
    const std::int64_t pid = serverPid();
    ASSERT_GT(pid, 0);

    // Quit is queued with zero delay so that it runs inside `exec()`, which then returns once the
    // application has handled quitting.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    EXPECT_TRUE(ProjectRegistry::shared().openProjects.empty());
    EXPECT_TRUE(waitUntil([&] { return processIsGone(pid); }, std::chrono::seconds(30)));
}

TEST_F(ProjectLifecycle, AProjectFolderThatGoesIsAlertedAndReloadWatchesItAgainOnceBack) {
    open();
    reloadAndWait();
    ModelData& model = t.app.modelData();
    const QString alertText =
        QStringLiteral("The project folder was moved or deleted: ") + QString::fromStdString(folder.string());

    // Renaming within the temporary directory makes the watched folder disappear without deleting
    // its files, so it can be brought back later.
    fs::rename(folder, dir / "moved");
    ASSERT_TRUE(waitUntil([&] { return window()->projectFolderAlert() != nullptr; }, std::chrono::seconds(30)));
    EXPECT_EQ(window()->projectFolderAlert()->text(), alertText);
    EXPECT_FALSE(tools()->projectManager->isFSEventStreamRunning());
    dismiss(window()->projectFolderAlert());

    // Still missing: the alert again, and the list stays as it is.
    QTest::mouseClick(window()->reloadButton(), Qt::LeftButton);
    ASSERT_NE(window()->projectFolderAlert(), nullptr);
    EXPECT_EQ(window()->projectFolderAlert()->text(), alertText);
    // An idle stage and an unchanged symbol count show that Reload reported the missing folder
    // instead of starting a load.
    EXPECT_EQ(t.app.loadAllSymbolsAction().stage(), LoadAllSymbolsAction::Stage::idle);
    EXPECT_EQ(model.workspaceSymbols().size(), generator.items().size());
    dismiss(window()->projectFolderAlert());

    // Back: the reload watches it again and loads; edits are picked up.
    fs::rename(dir / "moved", folder);
    reloadAndWait();
    EXPECT_EQ(window()->projectFolderAlert(), nullptr);
    EXPECT_TRUE(tools()->projectManager->isFSEventStreamRunning());
    // The stream must be ready before the edit, or the change could happen before the watcher is
    // listening and never be reported.
    ASSERT_TRUE(tools()->projectManager->fseventStream()->waitUntilReady());

    // Renames the symbol of item 2 in its file. The wait below passes only when the watcher
    // reports the change and the symbols are loaded again.
    replaceInFile(folder / generator.file(2), "measure" + generator.number(2), "renamedAfterReturn");
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto& item : model.workspaceSymbols())
                if (item->name == "renamedAfterReturn")
                    return true;
            return false;
        },
        std::chrono::seconds(60)));
}
