// Opening the TypeScript fixture through the welcome content, served by
// typescript-language-server from tools/peers.

#include "app/ProjectPage.h"
#include "app/RecentProjects.h"
#include "app/support/AppTest.h"
#include "app/support/Folders.h"
#include "lsp/LanguageServerManager.h"
#include "lsp/support/FakeServer.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace lorvane;
using namespace lorvane::test;
namespace fs = std::filesystem;

// Copies the TypeScript fixture into a temporary folder whose name has a space, writes a project
// config pointing at a stale directory, and approves the same config with the real folder as its
// directory. It then opens the folder from the welcome content. The test expects no alert or trust
// request, a config on disk equal to the approved one with the directory included, the project at
// the head of the recent list and a single `src/` top-level scope. Within 120 seconds the status
// must end in Ready, with initial indexing finished and no server error.
TEST(OpenTypescriptProject, TheFixtureOpensWithThePinnedServerAndBecomesReady) {
    ScopedUserSettings settings;
    TempDir dir;
    const fs::path folder = dir / "typescript project";
    fs::copy(fixturesDir() / "typescript-project", folder, fs::copy_options::recursive);
    const std::string server = peersBinDir() + "/typescript-language-server";
    // Stops early with a setup hint, so a missing peer binary does not show up later as an open
    // failure.
    ASSERT_TRUE(fs::exists(server)) << server << " is missing: run tools/setup";
    ProjectConfig config = serverConfig(ProjectConfig::LanguageServer::typescript, server, {"--stdio"},
                                        std::map<std::string, std::string>{{"PATH", nodeFolder() + ":/usr/bin:/bin"}},
                                        "/stale/directory");
    writeProjectConfig(folder, config);
    // Approval is given for the real folder, not the stale directory on disk, so opening without a
    // trust request needs the opened config to carry the folder as its directory.
    config.directory = folder.string();
    approveServerConfig(config);
    TestApp t;

    t.welcome()->openProject(folderURL(folder));
    drainEvents();

    EXPECT_EQ(t.alert(), nullptr);
    EXPECT_TRUE(t.trustRequests.empty());
    ASSERT_EQ(t.app.openProjectID(), folderURL(folder));
    const ProjectTools* tools = ProjectRegistry::shared().find(folderURL(folder));
    ASSERT_NE(tools, nullptr);
    const auto written = ProjectConfig::fromJsonText(readFile(folder / "ProjectConfig.orrelinlorvproj/config.json"));
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, config);
    const RecentProjects recents = readRecentProjects();
    ASSERT_FALSE(recents.empty());
    EXPECT_EQ(recents.front(), (RecentProject{"Typescript Project", folderURL(folder)}));
    ASSERT_EQ(t.app.modelData().topLevelScopes().size(), 1u);
    EXPECT_EQ(t.app.modelData().topLevelScopes()[0].name, "src/");

    auto* page = qobject_cast<ProjectPage*>(t.mainWindow()->content());
    ASSERT_NE(page, nullptr);
    // Only the end of the status text is matched, so any prefix before "Ready" passes; on timeout
    // the last status text is printed.
    EXPECT_TRUE(waitUntil([&] { return page->statusText().endsWith(QStringLiteral("Ready")); },
                          std::chrono::seconds(120)))
        << page->statusText().toStdString();
    EXPECT_TRUE(tools->languageServerManager->serverFinishedInitialIndexing());
    EXPECT_FALSE(t.app.modelData().showServerError());
}
