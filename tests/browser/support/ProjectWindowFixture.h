#pragma once

// Header-only so that the item-table benchmark can use it too.

#include "browser/ItemsSplitView.h"
#include "lsp/LanguageServerManager.h"
#include "project/LoadAllSymbolsAction.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"
#include "project/ProjectRegistry.h"

#include "lsp/support/FlagsManager.h"
#include "project/support/Items.h"
#include "project/support/OpenProject.h"

#include <memory>
#include <string>

namespace lorvane::test {

// A model, a loader and a project registered under projectID with the given
// server type and a manager whose flags the test sets, as opening a project
// leaves them.
struct ProjectWindowFixture {
    explicit ProjectWindowFixture(LanguageServer serverType = LanguageServer::typescript,
                                  std::string directory = "/p", std::string id = "file:///p/")
        : projectID(std::move(id)) {
        ProjectRegistry::shared().reset();
        LanguageServerConfig server;
        server.serverType = serverType;
        languageServerManager = std::make_shared<FlagsManager>();
        registerOpenProject(projectID, projectConfig(server, std::move(directory)), model, languageServerManager);
    }
    ~ProjectWindowFixture() { ProjectRegistry::shared().reset(); }

    ProjectManager& projectManager() const { return *ProjectRegistry::shared().find(projectID)->projectManager; }

    std::unique_ptr<ItemsSplitView> makeWindow(ItemsSplitView::Actions actions = {}) {
        auto window = std::make_unique<ItemsSplitView>(projectID, model, loader, std::move(actions));
        window->resize(1600, 1000);
        return window;
    }

    std::string projectID;
    ModelData model;
    LoadAllSymbolsAction loader;
    std::shared_ptr<FlagsManager> languageServerManager;
};

}  // namespace lorvane::test
