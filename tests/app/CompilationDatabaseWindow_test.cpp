// The "create-swift-compilation-database" window with the open Swift
// project's wizard store.

#include "app/support/AppTest.h"
#include "compiledb/CreateSwiftCompilationDatabaseStore.h"
#include "compiledb/window/CreateSwiftCompilationDatabase.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace lorvane;
using namespace lorvane::test;
using Feature = compiledb::CreateSwiftCompilationDatabaseFeature;

// The open Swift project uses SourceKit-LSP, and its store runs effects synchronously, which lets
// the test read the state right after opening the window and after each send.
TEST(CompilationDatabaseWindow, ShowsTheWizardAndItsCloseReturnsToTheWelcome) {
    ScopedUserSettings settings;
    TempDir dir;
    TestApp t;
    ProjectConfig config;
    config.directory = dir.path().string();
    config.language = ProjectConfig::CodeLanguage::swift;
    config.languageServerConfig.serverType = ProjectConfig::LanguageServer::sourceKitLSP;
    Feature feature;
    feature.projectConfig = config;
    auto store = compiledb::makeCreateSwiftCompilationDatabaseStore(feature, compiledb::EffectRunner::synchronous);
    const std::string id = folderURL(dir.path());
    // The store is registered under the folder URL that then becomes the open project's id.
    compiledb::setCreateSwiftCompilationDatabaseStore(ProjectRegistry::shared().openProjects[id], store);
    t.app.setOpenProjectID(id);

    QPointer<QWidget> window = t.app.openWindow(QStringLiteral("create-swift-compilation-database"));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->size(), QSize(680, 500));
    auto* wizard = window->findChild<compiledb::CreateSwiftCompilationDatabase*>();
    ASSERT_NE(wizard, nullptr);
    // Appearing started the search, which found no project file in the empty folder.
    EXPECT_TRUE(store->state().findXcodeprojStatus.hasFailed());

    // Moving to the write step and marking it done is what puts a close button on screen.
    store->send(Feature::SelectStep{Feature::Step::writeCompilationDatabase});
    store->send(Feature::SetWriteCompilationDatabaseStatus{
        compiledb::WriteCompilationDatabaseStatus::done(id + "compile_commands.json")});
    QPushButton* close = nullptr;
    // Only a visible button with this label counts; the loop skips hidden ones.
    for (QPushButton* button : wizard->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Close current project") && button->isVisibleTo(wizard))
            close = button;
    ASSERT_NE(close, nullptr);
    close->click();
    EXPECT_EQ(t.app.openProjectID(), std::nullopt);
    // The QPointer turns null once the window is deleted, which waitUntil polls for.
    EXPECT_TRUE(waitUntil([&] { return window.isNull(); }));
}

// The window follows the open project: the wizard of the Swift project open
// now, or the text that none is, whenever the open project changes.
TEST(CompilationDatabaseWindow, FollowsTheOpenProject) {
    ScopedUserSettings settings;
    TestApp t;
    // Stand-in content naming the store it was made for.
    t.app.setCompilationDatabaseViewFactory([](const std::shared_ptr<void>& store, LorvaneApp&) -> QWidget* {
        auto* content = new QLabel(QStringLiteral("wizard"));
        content->setObjectName(QStringLiteral("wizardStandIn"));
        content->setProperty("store", QVariant::fromValue(quintptr(store.get())));
        return content;
    });
    const auto storeA = std::make_shared<int>(1);
    const auto storeB = std::make_shared<int>(2);
    auto& projects = ProjectRegistry::shared().openProjects;
    projects["file:///a/"].createSwiftCompilationDatabaseStore = storeA;
    projects["file:///b/"].createSwiftCompilationDatabaseStore = storeB;
    // operator[] creates the entry with no store.
    projects["file:///ts/"];  // a project of another language has no store

    t.app.setOpenProjectID(std::string("file:///a/"));
    QPointer<QWidget> window = t.app.openWindow(QStringLiteral("create-swift-compilation-database"));
    ASSERT_NE(window, nullptr);
    // What the window shows: the store of its wizard, or its text.
    const auto shownStore = [&]() -> const void* {
        for (QLabel* label : window->findChildren<QLabel*>(QStringLiteral("wizardStandIn")))
            if (!label->isHidden())
                return reinterpret_cast<const void*>(label->property("store").value<quintptr>());
        return nullptr;
    };
    const auto showsNoProject = [&] {
        QLabel* label = labelWithText(window, QStringLiteral("No Swift project is currently open."));
        return label && label->isVisibleTo(window) && shownStore() == nullptr;
    };
    EXPECT_EQ(shownStore(), storeA.get());
    EXPECT_EQ(window->size(), QSize(680, 500));

    t.app.returnToWelcome();
    EXPECT_TRUE(waitUntil(showsNoProject));
    t.app.setOpenProjectID(std::string("file:///b/"));
    EXPECT_TRUE(waitUntil([&] { return shownStore() == storeB.get(); }));
    EXPECT_EQ(window->size(), QSize(680, 500));
    t.app.setOpenProjectID(std::string("file:///ts/"));
    EXPECT_TRUE(waitUntil(showsNoProject));
    // Opening the window again returns the same one, not a second window.
    EXPECT_EQ(t.app.openWindow(QStringLiteral("create-swift-compilation-database")), window.data());
}
