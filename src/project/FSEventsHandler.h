#pragma once

#include "platform/FileSystemEvent.h"
#include "platform/Regex.h"
#include "platform/SerialQueue.h"
#include "project/ProjectManager.h"

#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lorvane {

class LSPClient;
class ResponseDocumentSymbol;
struct PreparedDocument;
class ModelData;
struct ProjectConfig;
struct ProjectTools;

// Keeps the model of the open project current while its files change on
// disk. A created or modified source file loses its cached lines and is
// indexed again (its text sent to the language server, its document symbols
// asked for and merged into the model); the items of a source file that
// leaves its path (deleted, or moved or renamed away) are flagged removed,
// and so are those of every file below a folder that leaves; the server
// closes the files that leave when it has them open, so that no calls
// resolve into their last text any more. A file or
// folder that arrives by a move is reported as created, with the files in
// such a folder; they are indexed as any created file. Events that say the
// project folder itself changed leave the model as it is.
//
// One per open project, registered in its ProjectTools. Events are handled
// one at a time, in the order the stream delivered them. When an exclusion
// pattern needs the expression engine, which may search a path until its
// limits, whether an event's file is a source file of the project is found
// on a worker thread: the main thread acts on that event, and on each event
// after it, once its test is done, in the same order. A file's text is
// read and hashed on the background pool; the main thread only sends it. Events
// for a file whose re-index is under way (being read, or its answer awaited)
// are coalesced: once that re-index is done, the file is read again, and sent
// only when its text is not the one just indexed. A file larger than
// maximumSourceFileSize is not sent; as in a load, it is answered with no
// items ("<path> is too large to index (<size> bytes)", logged). Events and
// answers that arrive when the project is no longer the model's open one, or
// no longer registered with this handler, are dropped.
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
    // removed one, or of one renamed away whose path is free when the event
    // is handled, and closes it on the server. A folder event inside the
    // project folder that says the folder left flags the items of every file
    // below it and closes those files.
    virtual void handle(const FileSystemEvent& event);
    // Whether the event concerns a file, is a source file of the project and
    // is flagged created, removed, renamed, modified or root changed.
    virtual bool shouldHandle(const FileSystemEvent& event);
    // Reads the file and, unless that fails or the language server is not
    // connected and initialized (logged; the file's items stay as they
    // are), sends its text through the client's document tracking
    // (opened with the client's language identifier, or changed with a
    // higher version when it is open) and asks for its document symbols.
    // Returns at once; while a re-index of the file is under way, the call
    // is coalesced into it.
    virtual void reindexFile(const std::string& path);

    // The files whose re-index is under way.
    std::size_t reindexesUnderWay() const { return m_pending.size(); }

    // Merges the answer to the document-symbol request of path into the
    // model and loads again the calls of the items it kept. An error answer
    // or one that did not decode is logged and changes nothing.
    void handleDocumentSymbolResponse(const ResponseDocumentSymbol& response, const std::string& path,
                                      const std::shared_ptr<LSPClient>& client);

private:
    // A re-index under way for one file.
    struct PendingReindex {
        // Events for the file so far, and how many there were when it was
        // last read: more now means read it again.
        std::uint64_t events = 0;
        std::uint64_t eventsWhenRead = 0;
        bool awaitingAnswer = false;
        // Where the last text went, and which text it was.
        std::weak_ptr<LSPClient> client;
        std::optional<std::size_t> sentHash;
        std::size_t sentSize = 0;
    };

    // handle, once the file's test is done: sourceFileEvent is shouldHandle's
    // answer found on the worker, none to find it here.
    void act(const FileSystemEvent& event, const ProjectTools& tools, std::optional<bool> sourceFileEvent);
    void handleFolderEvent(const FileSystemEvent& event, const ProjectTools& tools);
    void readFile(const std::string& path);
    void sendFile(const std::string& path, const PreparedDocument& document);
    // Ends the file's re-index, or starts it over when events came meanwhile.
    void reindexDone(const std::string& path);

    // The project's registry entry while it is the model's open project and
    // this handler is its handler; otherwise nullptr (logged, what dropped).
    const ProjectTools* openProject(std::string_view what) const;

    std::string m_projectID;
    QPointer<ModelData> m_modelData;
    std::unordered_map<std::string, PendingReindex> m_pending;
    // The events whose files are being tested on m_eventTesting: the events
    // after them wait their turn there too.
    std::size_t m_eventsBeingTested = 0;
    // Where events' files are tested against exclusions that need the
    // expression engine, one after another in delivery order.
    SerialQueue m_eventTesting;
};

// Whether path is a source file of the project configured by config, by the
// rules of a load's walk, so that a load and a series of file events give
// the same items: no exclusion pattern is found anywhere in it, it lies
// inside the project folder (by whole path components, "." and ".."
// resolved), no folder below the project folder on the way to it is hidden
// (a name that starts with a dot, as ".orrelin") or a package
// (LoadAllSymbolsAction::isWalkedFolderName), its own name is not hidden and
// its extension (the text after the last dot of its last component, unless
// that dot is the first character) is exactly one of the language's, and
// neither it nor a folder below the project folder on the way to it is a
// symbolic link, nor is it anything but a regular file (what does not exist,
// such as a removed file, is not held against it).
bool isProjectSourceFile(std::string_view path, const ProjectConfig& config);
// The same with the configuration's exclusions compiled already.
bool isProjectSourceFile(std::string_view path, const ProjectConfig& config, const std::vector<Regex>& exclusions);

// isProjectSourceFile for many paths in a row: the project folder is split
// once, and each folder on the way to the paths is looked up on disk once.
// The files themselves are looked at one by one, until many of one folder
// have been asked for: that folder is then read once, and its listing
// answers for the rest of its files. Holds config and exclusions by
// reference.
class ProjectSourceFileTest {
public:
    ProjectSourceFileTest(const ProjectConfig& config, const std::vector<Regex>& exclusions);

    bool operator()(std::string_view path);

private:
    enum class Folder { missing, link, other };
    Folder folder(const std::string& path);
    // The first folder below the project folder on the way to the current
    // path's file that is missing or a link, or else other.
    Folder way(std::size_t fixed);
    // Whether the file name in the last file's folder is a regular file or
    // does not exist.
    bool regularOrMissing(std::string_view name);

    // What is known of the files of a folder: how many were asked for, and
    // once it is listed, its entries that are not regular files (true for
    // those whose type the listing did not tell).
    struct FolderFiles {
        enum class Listing { notYet, listed, failed };
        std::size_t asked = 0;
        Listing listing = Listing::notYet;
        std::map<std::string, bool, std::less<>> notRegular;
    };

    const ProjectConfig& m_config;
    const std::vector<Regex>& m_exclusions;
    std::vector<std::string> m_projectComponents;
    std::unordered_map<std::string, Folder> m_folders;
    std::unordered_map<std::string, FolderFiles> m_folderFiles;
    // Reused from path to path; m_parts holds the components of the last path
    // that was split, whose folder the next paths may share.
    std::vector<std::string_view> m_parts;
    std::vector<std::string> m_ownedParts;
    std::string m_buffer;
    std::string m_prefix;
    // The folder of the last file (resolved), whether it is the text before
    // the last file's name, whether files in it can belong to the project,
    // and its way once asked for.
    std::string m_lastFolder;
    bool m_folderKnown = false;
    bool m_inProject = false;
    std::optional<Folder> m_lastWay;
    FolderFiles* m_lastFolderFiles = nullptr;
};

// The event callback that opening a project installs in its manager: each
// event, delivered on the stream's thread, is posted to the main thread and
// handed to handler's handle there, in delivery order. Nothing happens for
// events that arrive after handler is gone.
ProjectManager::FSEventHandler forwardFSEvent(std::weak_ptr<FSEventsHandler> handler);

}  // namespace lorvane
