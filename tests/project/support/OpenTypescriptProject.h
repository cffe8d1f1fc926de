#pragma once

#include "lsp/LanguageServerManager.h"
#include "lsp/SymbolInformation.h"
#include "lsp/support/FakeServer.h"
#include "lsp/support/StandIn.h"
#include "platform/FileUrl.h"
#include "project/LoadAllSymbolsAction.h"
#include "project/ModelData.h"
#include "project/ProjectRegistry.h"
#include "project/ProjectWindowStore.h"
#include "project/support/OpenProject.h"
#include "project/support/TypescriptProjectGenerator.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace lorvane::test {

// How long the tests against typescript-language-server wait for it.
inline constexpr auto kTypescriptPatience = std::chrono::seconds(120);

// A generated project served by typescript-language-server from tools/peers,
// open as the open-project routine leaves it: registered, the model naming
// it; startServer starts its server and waits until it is ready. The project
// folder's name holds characters that the server escapes in its URIs and we
// do not.
class OpenTypescriptProject {
public:
    explicit OpenTypescriptProject(int fileCount) : generator(fileCount) {
        generator.write(dir);
        configure();
    }
    // A copy of the fixture folder tests/fixtures/<fixture> instead.
    explicit OpenTypescriptProject(const std::string& fixture) : generator(0) {
        std::filesystem::create_directories(dir);
        std::filesystem::copy(fixturesDir() / fixture, dir, std::filesystem::copy_options::recursive);
        configure();
    }
    ~OpenTypescriptProject() { ProjectRegistry::shared().reset(); }
    OpenTypescriptProject(const OpenTypescriptProject&) = delete;
    OpenTypescriptProject& operator=(const OpenTypescriptProject&) = delete;

    // Points the configuration at the pinned server and registers the project.
    void configure() {
        const std::string server = peersBinDir() + "/typescript-language-server";
        EXPECT_TRUE(std::filesystem::exists(server)) << server << " is missing: run tools/setup";
        config = serverConfig(ProjectConfig::LanguageServer::typescript, server, {"--stdio"},
                              std::map<std::string, std::string>{{"PATH", nodeFolder() + ":/usr/bin:/bin"}},
                              dir.string());
        config.exclusionPatterns = {"node_modules\\/"};
        projectID = fileurl::fileUrlFromPath(dir.string(), true);
        manager = std::make_shared<LanguageServerManager>(config);
        registerOpenProject(projectID, config, model, manager);
    }

    void startServer() {
        ManagerWatch watch(*manager);
        manager->startServer();
        ASSERT_TRUE(waitUntil([&] { return manager->serverFinishedInitialIndexing() || !watch.errors.empty(); },
                              kTypescriptPatience));
        ASSERT_TRUE(watch.errors.empty()) << watch.errors[0].message();
    }

    // Loads every file's items into the model, as the project window's
    // reload does.
    void loadAllSymbols() {
        LoadAllSymbolsAction action;
        bool stored = false;
        std::optional<std::string> selection;
        action.start(projectID, [&](const ResponseWorkspaceSymbol& response) {
            storeLoadedSymbols(model, projectID, response, selection, action.unreadableFilesCount());
            stored = true;
        });
        ASSERT_TRUE(waitUntil([&] { return stored && action.stage() == LoadAllSymbolsAction::Stage::idle; },
                              kTypescriptPatience));
    }

    std::string url(const std::string& file) const { return fileurl::fileUrlFromPath((dir / file).string()); }

    // The model's item of that name in that file (relative to the project).
    std::shared_ptr<SymbolInformation> find(const std::string& name, const std::string& file) const {
        for (const auto& symbol : model.workspaceSymbols())
            if (symbol->name == name && symbol->location.uri == url(file))
                return symbol;
        return nullptr;
    }

    TempDir temporary;
    std::filesystem::path dir = temporary.path() / "app (peer)+@1";
    TypescriptProjectGenerator generator;
    ProjectConfig config;
    std::string projectID;
    ModelData model;
    std::shared_ptr<LanguageServerManager> manager;
};

}  // namespace lorvane::test
