#include "project/ProjectRegistry.h"

#include "lsp/LanguageServerManager.h"
#include "lsp/SymbolInformation.h"
#include "project/SymbolTexts.h"

namespace lorvane {

ProjectRegistry& ProjectRegistry::shared() {
    // Never destroyed: the services it holds are QObjects that must not outlive
    // the application object. The application resets the registry at quit.
    static ProjectRegistry* registry = new ProjectRegistry;
    return *registry;
}

const ProjectTools* ProjectRegistry::find(std::string_view projectID) const {
    const auto it = openProjects.find(projectID);
    return it == openProjects.end() ? nullptr : &it->second;
}

ProjectTools ProjectRegistry::remove(std::string_view projectID) {
    const auto it = openProjects.find(projectID);
    if (it == openProjects.end())
        return {};
    ProjectTools tools = std::move(it->second);
    openProjects.erase(it);
    return tools;
}

void ProjectRegistry::registerProject(const std::string& projectID, ProjectTools tools) {
    // The TypeScript client asks at an item's name, found on its line, split
    // as the project's source cache splits lines.
    if (tools.languageServerManager)
        tools.languageServerManager->setSourceLineProvider(
            [](const SymbolInformation& item, const std::string& text) { return symboltexts::declarationLine(item, text); });
    openProjects.insert_or_assign(projectID, std::move(tools));
}

}  // namespace lorvane
