// The "create-swift-compilation-database" window with the open Swift
// project's wizard store.

#include "app/support/AppTest.h"
#include "compiledb/CreateSwiftCompilationDatabaseStore.h"
#include "compiledb/window/CreateSwiftCompilationDatabase.h"

#include <QPushButton>

#include <gtest/gtest.h>

using namespace lorvane;
using namespace lorvane::test;
using Feature = compiledb::CreateSwiftCompilationDatabaseFeature;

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
    compiledb::setCreateSwiftCompilationDatabaseStore(ProjectRegistry::shared().openProjects[id], store);
    t.app.setOpenProjectID(id);

    QPointer<QWidget> window = t.app.openWindow(QStringLiteral("create-swift-compilation-database"));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->size(), QSize(680, 500));
    auto* wizard = window->findChild<compiledb::CreateSwiftCompilationDatabase*>();
    ASSERT_NE(wizard, nullptr);
    // Appearing started the search, which found no project file in the empty folder.
    EXPECT_TRUE(store->state().findXcodeprojStatus.hasFailed());

    store->send(Feature::SelectStep{Feature::Step::writeCompilationDatabase});
    store->send(Feature::SetWriteCompilationDatabaseStatus{
        compiledb::WriteCompilationDatabaseStatus::done(id + "compile_commands.json")});
    QPushButton* close = nullptr;
    for (QPushButton* button : wizard->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Close current project") && button->isVisibleTo(wizard))
            close = button;
    ASSERT_NE(close, nullptr);
    close->click();
    EXPECT_EQ(t.app.openProjectID(), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return window.isNull(); }));
}
