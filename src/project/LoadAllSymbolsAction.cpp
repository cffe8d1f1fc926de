#include "project/LoadAllSymbolsAction.h"

#include "lsp/LSPClient.h"
#include "lsp/LanguageServerManager.h"
#include "lsp/LanguageServerProtocol.h"
#include "lsp/PreparedDocument.h"
#include "lsp/LanguageServerStatusIndicator.h"
#include "lsp/SymbolInformation.h"
#include "platform/BackgroundPool.h"
#include "platform/FileUrl.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/StandardOutput.h"
#include "platform/Text.h"
#include "platform/MainThreadAssert.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"
#include "project/ProjectRegistry.h"

#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <filesystem>
#include <ostream>
#include <system_error>
#include <unordered_map>

namespace lorvane {

namespace fs = std::filesystem;

namespace {

const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.main", "LoadAllSymbolsAction");
    return instance;
}

// The entries of one folder, sorted by name.
std::vector<fs::directory_entry> sortedEntries(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    // A folder that cannot be listed is passed over, as the rest of the walk.
    for (; !error && it != fs::directory_iterator(); it.increment(error))
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    return entries;
}

}  // namespace

// The state of one load, shared by its closures.
struct LoadAllSymbolsAction::Load {
    std::string projectID;
    std::shared_ptr<LSPClient> client;
    Completion completion;
    std::vector<std::string> files;
    std::unordered_map<std::uint64_t, RequestAwaitingResponse> requestIDsToResultsTracker;
    bool allRequestsSent = false;
    // The items of each answer handled, in that order; an answer's entry is
    // filled when its items are made.
    std::vector<std::vector<std::shared_ptr<SymbolInformation>>> answerItems;
    // The stopwatch of each answer handled, in the same order; filled when
    // the answer's items are in place.
    std::vector<std::optional<Stopwatch>> answerStopwatches;
    // How many answers' items are being made on the background pool.
    std::size_t flattening = 0;
    // Completed while answers were still being flattened: handed over when
    // the last of them is in.
    bool handOverWhenFlattened = false;
    // The first paths of the files the server could not read.
    std::vector<std::string> unreadableFiles;
    // The id of the last answer counted.
    std::uint64_t lastResponseID = 0;
    bool finished = false;
    // Ended by cancel: nothing more of it is handed on.
    bool cancelled = false;
    std::vector<QMetaObject::Connection> serverWatch;
};

LoadAllSymbolsAction::LoadAllSymbolsAction(QObject* parent) : QObject(parent) {}

LoadAllSymbolsAction::~LoadAllSymbolsAction() = default;

std::shared_ptr<void> LoadAllSymbolsAction::holdQueuedStart(const std::string& projectID) {
    LORVANE_ASSERT_MAIN_THREAD();
    ++m_queuedStarts[projectID];
    Q_EMIT queuedStartsChanged();
    // Let go where the waiting work is dropped: on the main thread.
    return std::shared_ptr<void>(nullptr, [self = QPointer<LoadAllSymbolsAction>(this), projectID](void*) {
        if (!self)
            return;
        const auto it = self->m_queuedStarts.find(projectID);
        if (it == self->m_queuedStarts.end())
            return;
        if (--it->second == 0)
            self->m_queuedStarts.erase(it);
        Q_EMIT self->queuedStartsChanged();
    });
}

bool LoadAllSymbolsAction::hasQueuedStart(const std::string& projectID) const {
    return m_queuedStarts.find(projectID) != m_queuedStarts.end();
}

void LoadAllSymbolsAction::setStage(Stage stage) {
    if (m_stage == stage)
        return;
    m_stage = stage;
    Q_EMIT stageChanged(stage);
}

void LoadAllSymbolsAction::setProgress(double progress) {
    m_progress = progress;
    Q_EMIT progressChanged(progress);
}

bool LoadAllSymbolsAction::start(const std::string& projectID, Completion completion) {
    LORVANE_ASSERT_MAIN_THREAD();
    if (m_stage != Stage::idle)
        return false;
    const ProjectTools* tools = ProjectRegistry::shared().find(projectID);
    if (!tools || !tools->projectManager)
        return false;
    const ProjectConfig& config = tools->projectManager->config();
    const std::shared_ptr<LanguageServerManager> manager = tools->languageServerManager;
    std::shared_ptr<LSPClient> client = manager ? manager->lspClient() : nullptr;
    if (!client) {
        logger().error("Not loading the symbols of " + projectID + ": its language server is not connected");
        return false;
    }

    std::error_code error;
    const std::string folder = fs::absolute(fs::path(config.directory), error).lexically_normal().string();
    std::vector<std::string> extensions = config.language.fileExtensions();
    std::vector<Regex> exclusions = tools->projectManager->exclusionRegexes();

    m_totalFilesCount = 0;
    m_responsesReceivedCount = 0;
    m_tooLargeFilesCount = 0;
    m_unreadableFilesCount = 0;

    auto load = std::make_shared<Load>();
    load->projectID = projectID;
    load->client = std::move(client);
    load->completion = std::move(completion);
    m_load = load;
    watchLanguageServer(load, manager.get());
    setStage(Stage::findingFiles);

    QPointer<LoadAllSymbolsAction> self(this);
    // The walk touches nothing but its own copies; the action is looked at
    // only back on the main thread.
    backgroundPool().start([self, load, folder, extensions = std::move(extensions),
                            exclusions = std::move(exclusions)]() mutable {
        std::vector<std::string> files = findFiles(folder, extensions, exclusions);
        // Handed over whole, so that the load (and the client it holds) is
        // let go on the main thread, never here.
        postToMain(applicationContext(),
                   [self = std::move(self), load = std::move(load), files = std::move(files)]() mutable {
                       if (self)
                           self->filesFound(load, std::move(files));
                   });
    });
    return true;
}

void LoadAllSymbolsAction::watchLanguageServer(const std::shared_ptr<Load>& load, LanguageServerManager* manager) {
    if (!manager)
        return;
    std::weak_ptr<Load> weak = load;
    QPointer<LanguageServerManager> guarded(manager);
    load->serverWatch.push_back(connect(manager, &LanguageServerManager::lspClientChanged, this, [this, weak, guarded] {
        const auto load = weak.lock();
        if (load && guarded && guarded->lspClient() != load->client)
            languageServerWentAway(load);
    }));
    load->serverWatch.push_back(connect(manager, &QObject::destroyed, this, [this, weak] {
        if (const auto load = weak.lock())
            languageServerWentAway(load);
    }));
}

void LoadAllSymbolsAction::languageServerWentAway(const std::shared_ptr<Load>& load) {
    if (load->finished)
        return;
    // What arrived is only part of the project: the list it would replace
    // stays, and the answers still on their way are of no use.
    logger().notice("The language server of " + load->projectID + " went away during the load: ending it after " +
                    std::to_string(m_responsesReceivedCount) + " of " + std::to_string(m_totalFilesCount) +
                    " files, without a result");
    const std::string projectID = load->projectID;
    drop(load);
    Q_EMIT loadLostItsServer(QString::fromStdString(projectID));
}

std::vector<std::string> LoadAllSymbolsAction::findFiles(const std::string& folderPath,
                                                         const std::vector<std::string>& extensions,
                                                         const std::vector<Regex>& exclusions) {
    std::vector<std::string> files;
    // Depth-first, each folder's entries in order: a stack of folders being
    // walked, each with the position of its next entry.
    struct Folder {
        std::vector<fs::directory_entry> entries;
        std::size_t next = 0;
    };
    std::vector<Folder> stack;
    stack.push_back(Folder{sortedEntries(fs::path(folderPath)), 0});
    while (!stack.empty()) {
        Folder& top = stack.back();
        if (top.next == top.entries.size()) {
            stack.pop_back();
            continue;
        }
        const fs::directory_entry entry = top.entries[top.next++];
        const fs::path& path = entry.path();
        const std::string name = path.filename().string();
        std::error_code error;
        const fs::file_status status = entry.symlink_status(error);
        if (error) {
            logger().error("Error enumering file " + fileurl::fileUrlFromPath(path.string()) + ": " + error.message());
            continue;
        }
        if (fs::is_directory(status)) {
            if (isWalkedFolderName(name))
                stack.push_back(Folder{sortedEntries(path), 0});  // invalidates top
            continue;
        }
        if (!fs::is_regular_file(status) || !isIndexedFileName(name, extensions))
            continue;
        const std::string absolutePath = path.string();
        if (!ProjectConfig::isExcludedPath(exclusions, absolutePath))
            files.push_back(fileurl::fileUrlFromPath(absolutePath));
    }
    return files;
}

bool LoadAllSymbolsAction::isPackageFolderName(std::string_view name) {
    static constexpr std::array<std::string_view, 6> suffixes{".app",       ".xcodeproj", ".xcworkspace",
                                                              ".framework", ".bundle",    ".playground"};
    return std::any_of(suffixes.begin(), suffixes.end(),
                       [&](std::string_view suffix) { return name.size() > suffix.size() && name.ends_with(suffix); });
}

bool LoadAllSymbolsAction::isWalkedFolderName(std::string_view name) {
    return !name.starts_with('.') && !isPackageFolderName(name);
}

bool LoadAllSymbolsAction::isIndexedFileName(std::string_view name, const std::vector<std::string>& extensions) {
    return !name.starts_with('.') &&
           std::find(extensions.begin(), extensions.end(), fileNameExtension(name)) != extensions.end();
}

void LoadAllSymbolsAction::filesFound(const std::shared_ptr<Load>& load, std::vector<std::string> files) {
    if (load->finished)
        return;
    load->files = std::move(files);
    m_totalFilesCount = std::int64_t(load->files.size());
    setStage(Stage::requestingSymbols);
    if (load->files.empty()) {
        load->allRequestsSent = true;
        complete(load);
        return;
    }
    QPointer<LoadAllSymbolsAction> self(this);
    postToMain(this, [self, load] {
        if (self)
            self->sendDocumentSymbolRequest(load, 0);
    });
}

void LoadAllSymbolsAction::sendDocumentSymbolRequest(const std::shared_ptr<Load>& load, std::size_t index) {
    if (load->finished)
        return;
    // The file is read and hashed on the pool; the main thread only sends.
    QPointer<LoadAllSymbolsAction> self(this);
    backgroundPool().start([self, load, index, fileURL = load->files[index]]() mutable {
        auto document = std::make_shared<const PreparedDocument>(PreparedDocument::read(std::move(fileURL), false));
        // The load is handed over whole, so that it is let go on the main thread.
        postToMain(applicationContext(), [self = std::move(self), load = std::move(load), index, document] {
            if (self)
                self->sendPreparedDocument(load, index, *document);
        });
    });
}

void LoadAllSymbolsAction::sendPreparedDocument(const std::shared_ptr<Load>& load, std::size_t index,
                                                const PreparedDocument& document) {
    if (load->finished)
        return;
    const std::string& fileURL = load->files[index];
    const bool last = index + 1 == load->files.size();
    if (document.tooLargeSize) {
        // Not sent: the file counts as answered with no items.
        logger().error(document.tooLargeMessage());
        m_tooLargeFilesCount += 1;
        countUnreadableFile(load, document.path);
        load->allRequestsSent = last;
        countAnswer();
        completeWhenAllAnswered(load);
        if (last)
            return;
    } else {
        LSPClient& client = *load->client;
        if (document.text)
            client.sendPreparedDocument(document);
        else
            logger().error("Could not read the document " + document.path + ": " + document.error);
        QPointer<LoadAllSymbolsAction> self(this);
        const std::uint64_t id = client.sendRequest(
            "textDocument/documentSymbol", LanguageServerProtocol::documentSymbolParams(fileURL),
            handlerFor<ResponseDocumentSymbol>([self, load](const std::shared_ptr<const ResponseDocumentSymbol>& response) {
                if (self)
                    self->handleDocumentSymbolResponse(load, response);
            }));
        Stopwatch stopwatch(document.path);
        stopwatch.start();
        load->requestIDsToResultsTracker.insert_or_assign(id, RequestAwaitingResponse{fileURL, std::move(stopwatch)});
        if (last) {
            load->allRequestsSent = true;
            return;
        }
    }
    QPointer<LoadAllSymbolsAction> self(this);
    postToMainAfter(this, scaledDelay(requestSpacing), [self, load, index] {
        if (self)
            self->sendDocumentSymbolRequest(load, index + 1);
    });
}

void LoadAllSymbolsAction::countAnswer() {
    m_responsesReceivedCount += 1;
    if (m_responsesReceivedCount % progressInterval == 0 ||
        m_totalFilesCount - m_responsesReceivedCount <= progressInterval)
        setProgress(double(m_responsesReceivedCount) / double(m_totalFilesCount));
}

void LoadAllSymbolsAction::completeWhenAllAnswered(const std::shared_ptr<Load>& load) {
    if (load->allRequestsSent && load->requestIDsToResultsTracker.empty())
        complete(load);
    else if (m_responsesReceivedCount == m_totalFilesCount)
        logStalledCompletion(*load);
}

void LoadAllSymbolsAction::logStalledCompletion(const Load& load) {
    std::string tracker = "[";
    for (const auto& [id, awaiting] : load.requestIDsToResultsTracker)
        tracker += (tracker.size() > 1 ? ", " : "") + std::to_string(id) + ": " + awaiting.fileURL;
    tracker += "]";
    logger().notice(std::string("Progress at 1.0 but completion not called. allRequestsSent: ") +
                    (load.allRequestsSent ? "1" : "0") + ", requestIDsToResultsTracker: " + tracker);
}

void LoadAllSymbolsAction::handleDocumentSymbolResponse(const std::shared_ptr<Load>& load,
                                                        std::shared_ptr<const ResponseDocumentSymbol> response) {
    if (load->finished)
        return;
    const std::uint64_t responseID = response->id;
    const auto entry = load->requestIDsToResultsTracker.find(responseID);
    if (entry == load->requestIDsToResultsTracker.end()) {
        logger().notice("Got unexpected response with ID " + std::to_string(responseID));
        return;
    }
    RequestAwaitingResponse request = std::move(entry->second);
    load->requestIDsToResultsTracker.erase(entry);
    request.stopwatch.mark("gotResponse");

    // A file whose answer brings no symbols still counts as answered, so
    // that the load can finish.
    const std::size_t slot = load->answerItems.size();
    load->answerItems.emplace_back();
    load->answerStopwatches.emplace_back();
    load->lastResponseID = responseID;
    if (response->failed()) {
        const std::string path = fileurl::decodedPath(request.fileURL);
        // The first few are logged here, the count when the load ends.
        if (load->unreadableFiles.size() < loggedUnreadableFiles)
            logger().error("No symbols for " + path + ": " + describeFailure(*response));
        countUnreadableFile(load, path);
        request.stopwatch.mark("flattened (0)");
        finishAnswer(*load, slot, {}, std::move(request.stopwatch));
    } else {
        // The items are made on the pool: a whole project's worth of them
        // is never the main thread's to allocate (nor, later, to free).
        load->flattening += 1;
        QPointer<LoadAllSymbolsAction> self(this);
        backgroundPool().start([self, load, response = std::move(response),
                                request = std::move(request), slot]() mutable {
            std::vector<std::shared_ptr<SymbolInformation>> symbols =
                flattenDocumentSymbols(response->result, request.fileURL);
            request.stopwatch.mark("flattened (" + std::to_string(symbols.size()) + ")");
            response.reset();
            // The load is let go on the main thread, never here.
            postToMain(applicationContext(), [self = std::move(self), load = std::move(load), slot,
                                              symbols = std::move(symbols),
                                              stopwatch = std::move(request.stopwatch)]() mutable {
                if (self)
                    self->answerFlattened(load, slot, std::move(symbols), std::move(stopwatch));
            });
        });
    }
    completeWhenAllAnswered(load);
}

void LoadAllSymbolsAction::answerFlattened(const std::shared_ptr<Load>& load, std::size_t slot,
                                           std::vector<std::shared_ptr<SymbolInformation>> symbols,
                                           Stopwatch stopwatch) {
    load->flattening -= 1;
    if (load->cancelled)
        return;
    finishAnswer(*load, slot, std::move(symbols), std::move(stopwatch));
    if (load->flattening == 0 && load->handOverWhenFlattened)
        handOver(load);
    else if (!load->finished && m_responsesReceivedCount == m_totalFilesCount)
        logStalledCompletion(*load);
}

void LoadAllSymbolsAction::finishAnswer(Load& load, std::size_t slot,
                                        std::vector<std::shared_ptr<SymbolInformation>> symbols, Stopwatch stopwatch) {
    load.answerItems[slot] = std::move(symbols);
    stopwatch.mark("symbols.append");
    countAnswer();
    stopwatch.mark("updateProgress");
    stopwatch.stop();
    if (logger().category().isDebugEnabled())
        logger().debug(std::to_string(m_responsesReceivedCount) + " of " + std::to_string(m_totalFilesCount) + ": " +
                       stopwatch.summary(true, true, true));
    load.answerStopwatches[slot] = std::move(stopwatch);
}

void LoadAllSymbolsAction::countUnreadableFile(const std::shared_ptr<Load>& load, const std::string& path) {
    m_unreadableFilesCount += 1;
    if (load->unreadableFiles.size() < loggedUnreadableFiles)
        load->unreadableFiles.push_back(path);
}

void LoadAllSymbolsAction::finish(Load& load) {
    load.finished = true;
    for (const auto& connection : load.serverWatch)
        disconnect(connection);
    load.serverWatch.clear();
    // The client keeps the handlers of requests still out, and they keep the
    // load: let go of what is no longer needed.
    load.client.reset();
    load.requestIDsToResultsTracker.clear();
}

void LoadAllSymbolsAction::complete(const std::shared_ptr<Load>& load) {
    finish(*load);

    if (m_unreadableFilesCount > 0) {
        std::string paths;
        for (const auto& path : load->unreadableFiles)
            paths += (paths.empty() ? "" : ", ") + path;
        if (m_unreadableFilesCount > std::int64_t(load->unreadableFiles.size()))
            paths += ", \u2026";
        logger().error(LanguageServerStatusIndicator::unreadableFilesText(m_unreadableFilesCount) + ": " + paths);
    }

    if (load->flattening > 0) {
        load->handOverWhenFlattened = true;
        return;
    }
    handOver(load);
}

void LoadAllSymbolsAction::handOver(const std::shared_ptr<Load>& load) {
    // Gathering the answers' items, giving every item its project and
    // writing the table of a file's stopwatch each take tens of milliseconds
    // for a large project: the pool does them, and the completion follows
    // from there in a later turn.
    auto response = std::make_shared<ResponseWorkspaceSymbol>();
    response->id = load->lastResponseID;
    backgroundPool().start([self = QPointer<LoadAllSymbolsAction>(this), load, response,
                            projectID = load->projectID, answers = std::move(load->answerItems),
                            answerStopwatches = std::move(load->answerStopwatches),
                            completion = std::move(load->completion)]() mutable {
        std::size_t count = 0;
        for (const auto& items : answers)
            count += items.size();
        response->result.reserve(count);
        for (auto& items : answers) {
            for (auto& symbol : items) {
                symbol->projectID = projectID;
                response->result.push_back(std::move(symbol));
            }
        }
        answers.clear();
        // One row per answer, in the order the answers were handled.
        std::vector<Stopwatch> stopwatches;
        stopwatches.reserve(answerStopwatches.size());
        for (auto& stopwatch : answerStopwatches) {
            if (stopwatch)
                stopwatches.push_back(std::move(*stopwatch));
        }
        if (!stopwatches.empty())
            logger().info("Stopwatch summary:\n" + Stopwatch::summaryTable(stopwatches));
        // Through the application object, as the action may go meanwhile;
        // the completion then runs in a turn of its own, as the action's.
        // The load is only looked at, and let go, on the main thread.
        postToMain(applicationContext(), [self = std::move(self), load = std::move(load),
                                          response = std::move(response), completion = std::move(completion)] {
            postToMain(self, [self, load, response, completion] {
                if (load->cancelled)
                    return;
                if (completion)
                    completion(*response);
                if (self && self->m_load == load) {
                    self->m_load.reset();
                    self->setStage(Stage::idle);
                }
            });
        });
    });
    load->answerItems.clear();
    load->answerStopwatches.clear();
}

void LoadAllSymbolsAction::cancel() {
    LORVANE_ASSERT_MAIN_THREAD();
    if (!m_load)
        return;
    logger().info("Cancelling the load of " + m_load->projectID);
    drop(m_load);
}

void LoadAllSymbolsAction::drop(std::shared_ptr<Load> load) {
    const bool current = m_load == load;
    if (current)
        m_load.reset();
    load->cancelled = true;
    finish(*load);
    load->answerItems.clear();
    load->answerStopwatches.clear();
    load->completion = nullptr;
    if (current)
        setStage(Stage::idle);
}

bool compareSymbolsByNameThenPath(const SymbolInformation& a, const SymbolInformation& b) {
    const int byName = text::compareCaseInsensitive(a.name, b.name);
    if (byName != 0)
        return byName < 0;
    return text::compareCaseInsensitive(fileurl::decodedPath(a.location.uri), fileurl::decodedPath(b.location.uri)) <
           0;
}

std::vector<std::size_t> orderByNameThenPath(const std::vector<std::shared_ptr<SymbolInformation>>& symbols) {
    // Every key in one buffer: an item's name key, then its path key.
    std::string keys;
    std::size_t expectedSize = 0;
    for (const auto& symbol : symbols)
        expectedSize += symbol->name.size() + symbol->location.uri.size();
    keys.reserve(expectedSize);
    std::vector<std::size_t> ends;
    ends.reserve(symbols.size() * 2);
    for (const auto& symbol : symbols) {
        text::appendCaseFoldKey(keys, symbol->name);
        ends.push_back(keys.size());
        text::appendCaseFoldKey(keys, fileurl::decodedPath(symbol->location.uri));
        ends.push_back(keys.size());
    }
    struct Entry {
        std::string_view name;
        std::string_view path;
        std::size_t position;
    };
    std::vector<Entry> entries;
    entries.reserve(symbols.size());
    const std::string_view all(keys);
    for (std::size_t i = 0, start = 0; i < symbols.size(); ++i) {
        const std::size_t nameEnd = ends[2 * i], pathEnd = ends[2 * i + 1];
        entries.push_back({all.substr(start, nameEnd - start), all.substr(nameEnd, pathEnd - nameEnd), i});
        start = pathEnd;
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        const int byName = a.name.compare(b.name);
        return byName != 0 ? byName < 0 : a.path < b.path;
    });

    std::vector<std::size_t> order;
    order.reserve(entries.size());
    for (const Entry& entry : entries)
        order.push_back(entry.position);
    return order;
}

void sortSymbolsByNameThenPath(std::vector<std::shared_ptr<SymbolInformation>>& symbols) {
    const std::vector<std::size_t> order = orderByNameThenPath(symbols);
    std::vector<std::shared_ptr<SymbolInformation>> sorted;
    sorted.reserve(symbols.size());
    for (const std::size_t position : order)
        sorted.push_back(std::move(symbols[position]));
    symbols = std::move(sorted);
}

}  // namespace lorvane
