// The project window through a whole-project load of a scripted server: what
// the empty item table says before, during and after it.

#include "browser/DynamicWorkspaceSymbolsList.h"
#include "browser/ItemsContentView.h"
#include "browser/ItemsSplitView.h"
#include "browser/ProgressCircle.h"
#include "lsp/support/FakeServer.h"
#include "lsp/support/StandIn.h"
#include "platform/FileUrl.h"
#include "project/LoadAllSymbolsAction.h"
#include "project/ModelData.h"
#include "project/ProjectRegistry.h"
#include "project/support/OpenProject.h"
#include "support/TestUtil.h"

#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>

using namespace lorvane;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(ProjectWindowLoad, TheEmptyTableNeverAsksForAReloadWhileOneRunsOrAfterOneFoundNothing) {
    // Held for the whole test, so the 0.01 delay scale lasts until the scope ends.
    test::ScopedDelayScale fast(0.01);
    test::TempDir gates;
    // The gate file does not exist yet. The documentSymbol reply waits for it, which keeps the
    // load in its requesting stage long enough to inspect the window.
    const fs::path gate = gates / "answer";
    // The one file's symbols wait for the gate, and are none.
    const json script = {{"on",
                          {{"initialize", json::array({{{"reply", {{"capabilities", json::object()}}}}})},
                           {"textDocument/documentSymbol",
                            json::array({{{"waitForFile", gate.string()}}, {{"reply", json::array()}}})}}}};
    test::FakeServer server(script);
    // One source file gives the load a document to ask symbols for. Its contents do not matter,
    // because the scripted reply is always an empty array.
    test::writeFile(fs::path(server.projectDirectory()) / "a.swift", "struct S {}\n");
    const ProjectConfig config =
        test::projectConfig(server.config(LanguageServer::sourceKitLSP), server.projectDirectory());
    auto manager = std::make_shared<LanguageServerManager>(config.languageServerConfig, config.directory);
    const std::string projectID = fileurl::fileUrlFromPath(config.directory, true);
    ModelData model;
    LoadAllSymbolsAction loader;
    test::registerOpenProject(projectID, config, model, manager);
    manager->startServer();
    // Waits for initial indexing, so the click below starts a load directly. The test fails if
    // indexing never finishes.
    ASSERT_TRUE(test::waitUntil([&] { return manager->serverFinishedInitialIndexing(); }));

    ItemsSplitView window(projectID, model, loader);
    window.resize(1200, 700);
    window.show();
    DynamicWorkspaceSymbolsList* table = window.itemsContentView()->table();
    EXPECT_EQ(table->placeholderText(), QStringLiteral("No items loaded yet. Press Reload to index the project."));

    window.reloadButton()->click();
    // Reaching requestingSymbols means the request has gone out and is now blocked on the gate.
    ASSERT_TRUE(test::waitUntil([&] { return loader.stage() == LoadAllSymbolsAction::Stage::requestingSymbols; }));
    // While the load runs, the reload button is hidden and the progress circle is shown.
    EXPECT_FALSE(window.reloadButton()->isVisible());
    EXPECT_TRUE(window.progressCircle()->isVisible());
    EXPECT_EQ(table->placeholderText(), QStringLiteral("Loading the project's items…"));

    // The spy is made before the gate opens, so the loadedSymbolsStored emission cannot be missed.
    QSignalSpy stored(&window, &ItemsSplitView::loadedSymbolsStored);
    test::writeFile(gate, "");
    ASSERT_TRUE(stored.wait(60000));
    EXPECT_TRUE(window.reloadButton()->isVisible());
    // An empty result still ends the load. The button comes back, and the placeholder says nothing
    // was found instead of asking for a reload.
    EXPECT_TRUE(model.workspaceSymbols().empty());
    EXPECT_EQ(table->placeholderText(), QStringLiteral("The language server found no items in this project."));

    // Shuts the server down and clears the shared registry, so later tests do not see this
    // project.
    manager->shutdownServer();
    ProjectRegistry::shared().reset();
}
