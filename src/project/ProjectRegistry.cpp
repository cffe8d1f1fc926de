#include "project/ProjectRegistry.h"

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

void ProjectRegistry::registerProject(const std::string& projectID, ProjectTools tools) {
    openProjects.insert_or_assign(projectID, std::move(tools));
}

}  // namespace lorvane
