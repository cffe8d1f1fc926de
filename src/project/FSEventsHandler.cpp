#include "project/FSEventsHandler.h"

#include "lsp/LSPClient.h"
#include "lsp/LSPResponse.h"
#include "lsp/LanguageServerManager.h"
#include "lsp/LanguageServerProtocol.h"
#include "platform/BackgroundPool.h"
#include "platform/FileUrl.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "lsp/PreparedDocument.h"
#include "platform/MainThreadAssert.h"
#include "project/LoadAllSymbolsAction.h"
#include "project/ModelData.h"
#include "project/ProjectConfig.h"
#include "project/ProjectRegistry.h"
#include "project/SourceCache.h"
#include "project/SourceKitLSPSymbolUpsert.h"

#include <QThreadPool>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace lorvane {

namespace fs = std::filesystem;

namespace {

const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.main", "FSEventsHandler");
    return instance;
}

// The client of the project's language server, when it has one.
std::shared_ptr<LSPClient> serverClient(const ProjectTools& tools) {
    return tools.languageServerManager ? tools.languageServerManager->lspClient() : nullptr;
}

bool hasFlag(const FileSystemEvent& event, std::uint32_t flag) { return event.flags && (*event.flags & flag); }

// Whether the event says the item left its path: removed, or moved away (a
// move that brought an item here also says created). A rename whose path is
// taken again by the time it is handled (moved back, or replaced) is not a
// leaving: the events of what took the path follow.
bool leftItsPath(const FileSystemEvent& event) {
    if (hasFlag(event, fsevent::kItemRemoved))
        return true;
    if (!hasFlag(event, fsevent::kItemRenamed) || hasFlag(event, fsevent::kItemCreated))
        return false;
    struct stat info;
    return ::lstat(event.path.c_str(), &info) != 0 && errno == ENOENT;
}

// Puts the entries of folder that are not regular files into notRegular, by
// name, with true where the listing did not tell the type. False when the
// folder could not be read whole (notRegular is then empty). A link in the
// folder's place is not followed.
bool listNotRegular(const std::string& folder, std::map<std::string, bool, std::less<>>& notRegular) {
    notRegular.clear();
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    DIR* listing = ::fdopendir(descriptor);
    if (!listing) {
        ::close(descriptor);
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry)
            break;
        const std::string_view name = entry->d_name;
        if (entry->d_type != DT_REG && name != "." && name != "..")
            notRegular.emplace(name, entry->d_type == DT_UNKNOWN);
    }
    const bool whole = errno == 0;
    ::closedir(listing);
    if (!whole)
        notRegular.clear();
    return whole;
}

// shouldHandle with the configuration at hand; on any thread.
bool isSourceFileEvent(const FileSystemEvent& event, const ProjectConfig& config,
                       const std::vector<Regex>& exclusions) {
    return hasFlag(event, fsevent::kItemIsFile) && isProjectSourceFile(event.path, config, exclusions) &&
           hasFlag(event, fsevent::kItemCreated | fsevent::kItemRemoved | fsevent::kItemRenamed |
                              fsevent::kItemModified | fsevent::kRootChanged);
}

// The components of an absolute path with nothing to resolve, as views into
// it (the first is "/"); false for any other path.
bool plainComponents(std::string_view text, std::vector<std::string_view>& out) {
    out.clear();
    if (text.empty() || text.front() != '/')
        return false;
    out.emplace_back("/");
    for (std::size_t start = 1; start <= text.size();) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        const std::string_view part = text.substr(start, end - start);
        if (part == "." || part == ".." || (part.empty() && end != text.size()))
            return false;
        if (!part.empty())
            out.push_back(part);
        start = end + 1;
    }
    return true;
}

// The components of a path made absolute, "." and ".." resolved, without the
// empty one a trailing "/" leaves.
std::vector<std::string> components(std::string_view text) {
    // An absolute path with nothing to resolve splits as it stands.
    std::vector<std::string_view> plain;
    if (plainComponents(text, plain))
        return {plain.begin(), plain.end()};
    std::error_code error;
    fs::path path = fs::absolute(fs::path(text), error);
    if (error)
        path = fs::path(text);
    std::vector<std::string> out;
    for (const auto& component : path.lexically_normal())
        out.push_back(component.string());
    while (!out.empty() && out.back().empty())
        out.pop_back();
    return out;
}

bool beginsWith(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

void appendComponent(std::string& path, std::string_view component) {
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += component;
}

std::string joined(const std::vector<std::string>& components, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i)
        appendComponent(path, components[i]);
    return path;
}

}  // namespace

FSEventsHandler::FSEventsHandler(std::string projectID, ModelData* modelData)
    : m_projectID(std::move(projectID)), m_modelData(modelData) {}

FSEventsHandler::~FSEventsHandler() = default;

const ProjectTools* FSEventsHandler::openProject(std::string_view what) const {
    const ProjectTools* tools = ProjectRegistry::shared().find(m_projectID);
    const bool open = m_modelData && m_modelData->projectID() == m_projectID && tools &&
                      tools->fsEventsHandler.get() == this && tools->projectManager;
    if (!open) {
        logger().debug("Dropping " + std::string(what) + ": " + m_projectID + " is not the open project");
        return nullptr;
    }
    return tools;
}

void FSEventsHandler::handle(const FileSystemEvent& event) {
    LORVANE_ASSERT_MAIN_THREAD();
    const ProjectTools* tools = openProject("the file event for " + event.path);
    if (!tools)
        return;
    const std::vector<Regex>& exclusions = tools->projectManager->exclusionRegexes();
    if (m_eventsBeingTested == 0 && ProjectConfig::areAllPlainText(exclusions)) {
        act(event, *tools, std::nullopt);
        return;
    }
    // A pattern may search each path until its limits: the file is tested on
    // the worker, and this event and the ones after it wait their turn.
    ++m_eventsBeingTested;
    std::weak_ptr<FSEventsHandler> weakSelf = weak_from_this();
    m_eventTesting.post([weakSelf, event, config = tools->projectManager->config(), exclusions] {
        const bool sourceFileEvent = isSourceFileEvent(event, config, exclusions);
        postToMain(applicationContext(), [weakSelf, event, sourceFileEvent] {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            self->m_eventsBeingTested -= 1;
            // The user may have turned to another project meanwhile.
            if (const ProjectTools* tools = self->openProject("the file event for " + event.path))
                self->act(event, *tools, sourceFileEvent);
        });
    });
}

void FSEventsHandler::act(const FileSystemEvent& event, const ProjectTools& tools,
                          std::optional<bool> sourceFileEvent) {
    if (hasFlag(event, fsevent::kMustScanSubDirs)) {
        // The watcher has logged the overflow and watches on; the changes
        // themselves are unknown.
        logger().notice("File events under " + event.path +
                        " were lost: the items of changed files stay as they were until the project is loaded again");
        return;
    }
    if (hasFlag(event, fsevent::kItemIsDir)) {
        handleFolderEvent(event, tools);
        return;
    }
    // Not value_or: its argument, a search of every exclusion, would run here
    // even when the worker has answered.
    if (!(sourceFileEvent ? *sourceFileEvent : shouldHandle(event)))
        return;
    if (hasFlag(event, fsevent::kItemCreated) || hasFlag(event, fsevent::kItemModified)) {
        if (tools.sourceCache)
            tools.sourceCache->removeEntry(fileurl::fileUrlFromPath(event.path));
        reindexFile(event.path);
    } else if (leftItsPath(event)) {
        m_modelData->markSymbolsRemoved(event.path);
        // The server would go on answering from the text it was given last.
        if (const auto client = serverClient(tools))
            client->didClose(fileurl::fileUrlFromPath(event.path));
    }
}

void FSEventsHandler::handleFolderEvent(const FileSystemEvent& event, const ProjectTools& tools) {
    // A folder that arrives needs nothing here: the watcher reports what it
    // holds as created items, each taken or left by the load's rules. One
    // that leaves takes the items of every file below it along.
    if (hasFlag(event, fsevent::kItemCreated) || !leftItsPath(event))
        return;
    const std::vector<std::string> folder = components(event.path);
    const std::vector<std::string> project = components(tools.projectManager->config().directory);
    if (folder.size() <= project.size() || !beginsWith(folder, project))
        return;
    const std::string path = joined(folder, folder.size());
    m_modelData->markSymbolsRemovedInFolder(path);
    if (const auto client = serverClient(tools))
        client->didCloseDocumentsBelow(fileurl::fileUrlFromPath(path));
}

bool FSEventsHandler::shouldHandle(const FileSystemEvent& event) {
    if (!hasFlag(event, fsevent::kItemIsFile))
        return false;
    const ProjectTools* tools = ProjectRegistry::shared().find(m_projectID);
    if (!tools || !tools->projectManager)
        return false;
    return isSourceFileEvent(event, tools->projectManager->config(), tools->projectManager->exclusionRegexes());
}

void FSEventsHandler::reindexFile(const std::string& path) {
    const auto [entry, added] = m_pending.try_emplace(path);
    PendingReindex& pending = entry->second;
    pending.events += 1;
    // While the file is read, or its answer awaited, the event only makes
    // that re-index read the file again once it is done. An answer from a
    // client that is gone never comes: then the event starts afresh.
    const bool awaitingLostClient = pending.awaitingAnswer && pending.client.expired();
    if (!added && !awaitingLostClient)
        return;
    readFile(path);
}

void FSEventsHandler::readFile(const std::string& path) {
    PendingReindex& pending = m_pending[path];
    pending.awaitingAnswer = false;
    pending.eventsWhenRead = pending.events;
    // Reading and hashing happen on the pool; the main thread only sends.
    std::weak_ptr<FSEventsHandler> weakSelf = weak_from_this();
    backgroundPool().start([weakSelf, path] {
        auto document = std::make_shared<const PreparedDocument>(
            PreparedDocument::read(fileurl::fileUrlFromPath(path), true));
        postToMain(applicationContext(), [weakSelf, path, document] {
            if (const auto self = weakSelf.lock())
                self->sendFile(path, *document);
        });
    });
}

void FSEventsHandler::sendFile(const std::string& path, const PreparedDocument& document) {
    const auto entry = m_pending.find(path);
    if (entry == m_pending.end())
        return;
    PendingReindex& pending = entry->second;
    const ProjectTools* tools = openProject("the re-index of " + path);
    if (!tools) {
        m_pending.erase(entry);
        return;
    }
    if (document.tooLargeSize) {
        // As in a load, the file is answered with no items.
        logger().error(document.tooLargeMessage());
        SourceKitLSPSymbolUpsert::upsert(*m_modelData, {}, document.fileUrl, m_projectID);
        reindexDone(path);
        return;
    }
    if (!document.text) {
        logger().error("Error trying to read created or modified file: " + path + ": " + document.error);
        reindexDone(path);
        return;
    }
    const std::shared_ptr<LSPClient> client = serverClient(*tools);
    if (!client) {
        logger().notice("Not re-indexing " + path + ": the language server is not connected");
        m_pending.erase(entry);
        return;
    }
    // Until it has answered "initialize", a server may get no request.
    if (!tools->languageServerManager->serverInitialized()) {
        logger().notice("Not re-indexing " + path + ": the language server is not initialized");
        m_pending.erase(entry);
        return;
    }
    // Read again after events that came during the last re-index: when the
    // text is the one whose items just arrived, there is nothing to do.
    if (pending.sentHash == document.textHash && pending.sentSize == document.text->size() &&
        pending.client.lock() == client) {
        m_pending.erase(entry);
        return;
    }
    pending.awaitingAnswer = true;
    pending.client = client;
    pending.sentHash = document.textHash;
    pending.sentSize = document.text->size();

    // Opens the document with the client's language identifier, or sends the
    // new text as a change when the server has the document open already.
    client->sendPreparedDocument(document);
    std::weak_ptr<FSEventsHandler> weakSelf = weak_from_this();
    std::weak_ptr<LSPClient> weakClient = client;
    client->sendRequest("textDocument/documentSymbol", LanguageServerProtocol::documentSymbolParams(document.fileUrl),
                        handlerFor<ResponseDocumentSymbol>(
                            [weakSelf, weakClient, path](const std::shared_ptr<const ResponseDocumentSymbol>& response) {
                                const auto self = weakSelf.lock();
                                if (!self)
                                    return;
                                self->handleDocumentSymbolResponse(*response, path, weakClient.lock());
                                self->reindexDone(path);
                            }));
}

void FSEventsHandler::reindexDone(const std::string& path) {
    const auto entry = m_pending.find(path);
    if (entry == m_pending.end())
        return;
    if (entry->second.events == entry->second.eventsWhenRead)
        m_pending.erase(entry);
    else
        readFile(path);  // the file changed since it was read
}

void FSEventsHandler::handleDocumentSymbolResponse(const ResponseDocumentSymbol& response, const std::string& path,
                                                   const std::shared_ptr<LSPClient>& client) {
    const ResponseDocumentSymbol* documentSymbols = &response;
    if (documentSymbols->failed()) {
        logger().error("Could not re-index " + path + ", its items stay as they were: " +
                       describeFailure(*documentSymbols));
        return;
    }
    // The user may have turned to another project while the server answered.
    if (!openProject("the symbols of " + path))
        return;
    const auto result =
        SourceKitLSPSymbolUpsert::upsert(*m_modelData, documentSymbols->result, fileurl::fileUrlFromPath(path),
                                         m_projectID);
    SourceKitLSPSymbolUpsert::reloadReferences(result.revived, *m_modelData, client);
}

bool isProjectSourceFile(std::string_view path, const ProjectConfig& config) {
    return isProjectSourceFile(path, config, config.exclusionRegexes());
}

bool isProjectSourceFile(std::string_view path, const ProjectConfig& config, const std::vector<Regex>& exclusions) {
    return ProjectSourceFileTest(config, exclusions)(path);
}

ProjectSourceFileTest::ProjectSourceFileTest(const ProjectConfig& config, const std::vector<Regex>& exclusions)
    : m_config(config), m_exclusions(exclusions), m_projectComponents(components(config.directory)) {}

bool ProjectSourceFileTest::operator()(std::string_view path) {
    if (!m_exclusions.empty()) {
        m_buffer.assign(path);
        if (ProjectConfig::isExcludedPath(m_exclusions, m_buffer))
            return false;
    }

    // Paths often come folder by folder: what was found for the folder of the
    // last path holds for a path in the same folder whose name needs nothing
    // resolved.
    const std::size_t fixed = m_projectComponents.size();
    const std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (!m_folderKnown || slash == std::string_view::npos || path.substr(0, slash) != m_lastFolder ||
        name.empty() || name == "." || name == "..") {
        if (!plainComponents(path, m_parts)) {
            m_ownedParts = components(path);
            m_parts.assign(m_ownedParts.begin(), m_ownedParts.end());
        }
        name = m_parts.empty() ? std::string_view() : m_parts.back();
        m_lastFolder.clear();
        for (std::size_t i = 0; i + 1 < m_parts.size(); ++i)
            appendComponent(m_lastFolder, m_parts[i]);
        m_folderKnown = slash != std::string_view::npos && path.substr(0, slash) == m_lastFolder;
        m_lastWay.reset();
        m_lastFolderFiles = nullptr;
        // Below the project folder, the names a load walks through: neither
        // hidden folders (".orrelin" among them) nor packages.
        m_inProject = m_parts.size() > fixed &&
                      std::equal(m_projectComponents.begin(), m_projectComponents.end(), m_parts.begin());
        for (std::size_t i = fixed; m_inProject && i + 1 < m_parts.size(); ++i)
            m_inProject = LoadAllSymbolsAction::isWalkedFolderName(m_parts[i]);
    }
    // The names a load takes: no hidden file.
    if (!m_inProject || !LoadAllSymbolsAction::isIndexedFileName(name, m_config.language.fileExtensions()))
        return false;

    // No link on the way below the project folder, and the file is a regular
    // one: a load follows no link. What no longer exists (a removed file) is
    // not held against it.
    if (!m_lastWay)
        m_lastWay = way(fixed);
    switch (*m_lastWay) {
    case Folder::missing: return true;
    case Folder::link: return false;
    case Folder::other: break;
    }
    return regularOrMissing(name);
}

bool ProjectSourceFileTest::regularOrMissing(std::string_view name) {
    // Past this many files of one folder, reading the folder once costs less
    // than looking at each of the rest.
    constexpr std::size_t kLooksBeforeListing = 16;
    if (!m_lastFolderFiles)
        m_lastFolderFiles = &m_folderFiles[m_lastFolder];
    FolderFiles& files = *m_lastFolderFiles;
    if (files.listing == FolderFiles::Listing::notYet && ++files.asked > kLooksBeforeListing)
        files.listing = listNotRegular(m_lastFolder, files.notRegular) ? FolderFiles::Listing::listed
                                                                       : FolderFiles::Listing::failed;
    if (files.listing == FolderFiles::Listing::listed) {
        const auto entry = files.notRegular.find(name);
        if (entry == files.notRegular.end())
            return true;
        if (!entry->second)
            return false;
    }
    m_buffer = m_lastFolder;
    appendComponent(m_buffer, name);
    struct stat info;
    return ::lstat(m_buffer.c_str(), &info) != 0 || S_ISREG(info.st_mode);
}

ProjectSourceFileTest::Folder ProjectSourceFileTest::way(std::size_t fixed) {
    m_prefix.clear();
    for (std::size_t i = 0; i < fixed; ++i)
        appendComponent(m_prefix, m_parts[i]);
    for (std::size_t i = fixed; i + 1 < m_parts.size(); ++i) {
        appendComponent(m_prefix, m_parts[i]);
        if (const Folder found = folder(m_prefix); found != Folder::other)
            return found;
    }
    return Folder::other;
}

ProjectSourceFileTest::Folder ProjectSourceFileTest::folder(const std::string& path) {
    if (const auto known = m_folders.find(path); known != m_folders.end())
        return known->second;
    struct stat info;
    const Folder found = ::lstat(path.c_str(), &info) != 0 ? Folder::missing
                         : S_ISLNK(info.st_mode)          ? Folder::link
                                                          : Folder::other;
    m_folders.emplace(path, found);
    return found;
}

ProjectManager::FSEventHandler forwardFSEvent(std::weak_ptr<FSEventsHandler> handler) {
    return [handler = std::move(handler)](const FileSystemEvent& event) {
        // Posts from one thread run in the order posted.
        postToMain(applicationContext(), [handler, event] {
            if (const auto target = handler.lock())
                target->handle(event);
        });
    };
}

}  // namespace lorvane
