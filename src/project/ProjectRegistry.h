#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace lorvane {

class ProjectManager;
class LanguageServerManager;
class FSEventsHandler;
class SourceCache;

// One open project's services. Copies share the same services.
struct ProjectTools {
    std::shared_ptr<ProjectManager> projectManager;
    std::shared_ptr<LanguageServerManager> languageServerManager;
    std::shared_ptr<FSEventsHandler> fsEventsHandler;
    std::shared_ptr<SourceCache> sourceCache;
    // The compilation-database wizard's store; only Swift projects (server type
    // "sourceKitLSP") have one. The registry only holds it.
    std::shared_ptr<void> createSwiftCompilationDatabaseStore;
};

// The process-wide directory of open projects, keyed by the project folder's
// file URL text exactly as the open-project routine received it (for example
// "file:///p/My%20Project/"). Main thread only. Opening a folder again
// replaces its entry; leaving a project removes it.
class ProjectRegistry {
public:
    static ProjectRegistry& shared();

    std::map<std::string, ProjectTools, std::less<>> openProjects;

    // The entry registered under projectID, or nullptr.
    const ProjectTools* find(std::string_view projectID) const;
    // Stores tools under projectID, replacing an entry under the same text,
    // and gives the language-server manager the project's source lines.
    void registerProject(const std::string& projectID, ProjectTools tools);

    // Removes the entry registered under projectID and returns it (empty
    // tools when there was none), so that the caller ends its services.
    ProjectTools remove(std::string_view projectID);

    // Forgets every entry. For tests.
    void reset() { openProjects.clear(); }
};

}  // namespace lorvane
