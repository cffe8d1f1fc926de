#pragma once

// Header-only so that the load benchmark can use it too.

#include "lsp/LanguageServerManager.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"
#include "project/ProjectRegistry.h"
#include "project/SourceCache.h"

#include <memory>
#include <string>

namespace lorvane::test {

// A project in directory whose language follows the server.
inline ProjectConfig projectConfig(LanguageServerConfig server, std::string directory) {
    ProjectConfig config;
    config.directory = std::move(directory);
    config.language = server.serverType == LanguageServer::sourceKitLSP ? ProjectConfig::CodeLanguage::swift
                      : server.serverType == LanguageServer::typescript ? ProjectConfig::CodeLanguage::typescript
                                                                        : ProjectConfig::CodeLanguage::ruby;
    config.languageServerConfig = std::move(server);
    return config;
}

// Registers a project's manager, language-server manager and an empty source
// cache under projectID, as opening the project does, and makes it the
// model's project.
inline void registerOpenProject(const std::string& projectID, const ProjectConfig& config, ModelData& model,
                                std::shared_ptr<LanguageServerManager> manager) {
    ProjectTools tools;
    tools.projectManager = std::make_shared<ProjectManager>(config, &model);
    tools.languageServerManager = std::move(manager);
    tools.sourceCache = std::make_shared<SourceCache>();
    ProjectRegistry::shared().registerProject(projectID, std::move(tools));
    model.setProjectID(projectID);
}

}  // namespace lorvane::test
