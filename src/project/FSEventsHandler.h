#pragma once

#include "platform/FileSystemEvent.h"
#include "platform/Regex.h"
#include "project/ProjectManager.h"

#include <QPointer>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

class LSPClient;
class LSPResponse;
class ModelData;
struct ProjectConfig;
struct ProjectTools;

// Keeps the model of the open project current while its files change on
// disk. A created or modified source file loses its cached lines and is
// indexed again (its text sent to the language server, its document symbols
// asked for and merged into the model); the items of a deleted source file
// are flagged removed. Only events flagged as concerning a file count; events
// that only rename a file or say the project folder itself changed leave the
// model as it is.
//
// One per open project, registered in its ProjectTools. Events are handled
// one at a time, in the order the stream delivered them, none batched. Events
// and answers that arrive when the project is no longer the model's open one,
// or no longer registered with this handler, are dropped.
//
// Main thread only. Logs under "com.orrelin.lorvane.main.FSEventsHandler".
class FSEventsHandler : public std::enable_shared_from_this<FSEventsHandler> {
public:
    // projectID: the project folder's file URL text, its registry key.
    FSEventsHandler(std::string projectID, ModelData* modelData);
    virtual ~FSEventsHandler();
    FSEventsHandler(const FSEventsHandler&) = delete;
    FSEventsHandler& operator=(const FSEventsHandler&) = delete;

    const std::string& projectID() const { return m_projectID; }

    // Handles one event: re-indexes a created or modified source file
    // (created wins over removed in one event), or flags the items of a
    // removed one.
    virtual void handle(const FileSystemEvent& event);
    // Whether the event concerns a file, is a source file of the project and
    // is flagged created, removed, renamed, modified or root changed.
    virtual bool shouldHandle(const FileSystemEvent& event);
    // Reads the file and, unless that fails (logged; the file's items stay
    // as they are), sends its text through the client's document tracking
    // (opened with the client's language identifier, or changed with a
    // higher version when it is open) and asks for its document symbols.
    virtual void reindexFile(const std::string& path);

    // Merges the answer to the document-symbol request of path into the
    // model and loads again the calls of the items it kept. An error answer
    // or one that did not decode is logged and changes nothing.
    void handleDocumentSymbolResponse(const LSPResponse& response, const std::string& path,
                                      const std::shared_ptr<LSPClient>& client);

private:
    // The project's registry entry while it is the model's open project and
    // this handler is its handler; otherwise nullptr (logged, what dropped).
    const ProjectTools* openProject(std::string_view what) const;

    std::string m_projectID;
    QPointer<ModelData> m_modelData;
};

// Whether path is a source file of the project configured by config: no
// exclusion pattern is found anywhere in it, it lies inside the project
// folder (by whole path components, "." and ".." resolved) but not inside
// the folder ".orrelin" there, and its extension (the text after the last
// dot of its last component, unless that dot is the first character) is
// exactly one of the language's.
bool isProjectSourceFile(std::string_view path, const ProjectConfig& config);

// isProjectSourceFile for one configuration, with its exclusion patterns and
// folder worked out once, for testing many paths.
class ProjectSourceFileTest {
public:
    explicit ProjectSourceFileTest(const ProjectConfig& config);
    bool operator()(std::string_view path) const;

private:
    std::vector<Regex> m_exclusions;
    std::vector<std::string> m_projectComponents;
    std::vector<std::string> m_extensions;
};

// The event callback that opening a project installs in its manager: each
// event, delivered on the stream's thread, is posted to the main thread and
// handed to handler's handle there, in delivery order. Nothing happens for
// events that arrive after handler is gone.
ProjectManager::FSEventHandler forwardFSEvent(std::weak_ptr<FSEventsHandler> handler);

}  // namespace lorvane
