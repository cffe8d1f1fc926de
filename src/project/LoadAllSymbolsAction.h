#pragma once

#include "lsp/LSPResponse.h"
#include "platform/Regex.h"
#include "project/Stopwatch.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

class LanguageServerManager;
class LSPClient;
class SymbolInformation;
struct PreparedDocument;

// Loads the items of a whole project: lists its source files off the main
// thread, sends "textDocument/didOpen" and "textDocument/documentSymbol" for
// each file, one file every requestSpacing without waiting for answers,
// flattens every answer into items (on the background pool, so that the items are
// never the main thread's to allocate) and hands them all to a completion
// once every file has answered. One object serves every project in turn and runs
// one load at a time; the project window shows stage and progress.
//
// A file whose answer is an error or does not decode counts as answered
// with no items and as a file the server could not read
// (unreadableFilesCount; logged, and the load logs the first few such paths
// at its end). Each file is read and hashed on the background pool, and only
// sent from the main thread; a file larger than
// maximumSourceFileSize is not sent at all and counts as answered with no
// items and as a file the server could not read ("<path> is too large to
// index (<size> bytes)", logged). When the project's language server goes
// away during a load (its process ends, or its manager drops or replaces the
// client, or the manager itself goes), the load ends at once without a
// result: its completion is not called, so the list it would have replaced
// stays, and loadLostItsServer is sent.
//
// Main thread only. Logs under "com.orrelin.lorvane.main.LoadAllSymbolsAction".
class LoadAllSymbolsAction : public QObject {
    Q_OBJECT

public:
    enum class Stage { idle, findingFiles, requestingSymbols };
    Q_ENUM(Stage)

    // Receives the load's result: every item of the project with its
    // projectID set, in the order answers were handled; id is the request id
    // of the last answer handled (0 when there was none). Called at most once
    // per load, on the main thread; it may take the items out of the response.
    using Completion = std::function<void(ResponseWorkspaceSymbol& response)>;

    // One request sent and not yet answered.
    struct RequestAwaitingResponse {
        std::string fileURL;
        Stopwatch stopwatch;
    };

    // The time between two files' requests.
    static constexpr std::chrono::duration<double> requestSpacing{0.001};
    // progress is published every this many answers, and for each of the
    // last this many.
    static constexpr std::int64_t progressInterval = 50;

    explicit LoadAllSymbolsAction(QObject* parent = nullptr);
    ~LoadAllSymbolsAction() override;

    Stage stage() const { return m_stage; }
    // The share of files answered, 0 to 1. Not reset when a load starts: it
    // keeps the previous load's value until the new load first updates it.
    double progress() const { return m_progress; }
    std::int64_t totalFilesCount() const { return m_totalFilesCount; }
    std::int64_t responsesReceivedCount() const { return m_responsesReceivedCount; }
    // The files of the current (or last) load that were too large to index;
    // they count among the answered files.
    std::int64_t tooLargeFilesCount() const { return m_tooLargeFilesCount; }
    // The files of the current (or last) load that the language server could
    // not read; kept until the next load starts.
    std::int64_t unreadableFilesCount() const { return m_unreadableFilesCount; }
    // How many of those paths the load's end names in the log; also how many
    // failed answers of one load are logged one by one ("No symbols for ...").
    static constexpr std::size_t loggedUnreadableFiles = 5;

    // Starts loading the project registered under projectID (its folder URL
    // text). Does nothing when no project is registered under it, when a
    // load is running, or (logged) when its language server has no client.
    // Returns at once: whether a load began.
    bool start(const std::string& projectID, Completion completion);

    // Ends the running load, if any: the stage returns to idle at once, the
    // load's later answers are ignored and its completion is not called.
    void cancel();

    // A start of projectID put off until its language server is ready (the
    // work that waits for the initial indexing holds it): the project counts
    // as having a queued start for as long as any such token lives, so a
    // start that has run, or that was dropped unrun, stops counting by
    // itself. Every window on the project tells the same about it.
    std::shared_ptr<void> holdQueuedStart(const std::string& projectID);
    bool hasQueuedStart(const std::string& projectID) const;

    // The source files of the folder at folderPath, as file URL texts, in a
    // depth-first walk with each folder's entries in name order: regular files
    // (links are not followed) whose extension is one of extensions (exact
    // text, without the dot) and whose absolute path no exclusion expression
    // is found in. Hidden files are left out, hidden folders and package
    // folders (names ending in ".app", ".xcodeproj", ".xcworkspace",
    // ".framework", ".bundle" or ".playground") are not entered. Entries that
    // cannot be read are logged and skipped. Runs on any thread.
    static std::vector<std::string> findFiles(const std::string& folderPath,
                                              const std::vector<std::string>& extensions,
                                              const std::vector<Regex>& exclusions);

    // Whether a folder of this name is a package, which the walk does not enter.
    static bool isPackageFolderName(std::string_view name);
    // Whether the walk enters a folder of this name: not hidden (a name
    // that starts with a dot) and not a package.
    static bool isWalkedFolderName(std::string_view name);
    // Whether the walk takes a file of this name: not hidden, and its
    // extension is exactly one of extensions.
    static bool isIndexedFileName(std::string_view name, const std::vector<std::string>& extensions);

Q_SIGNALS:
    void stageChanged(LoadAllSymbolsAction::Stage stage);
    void progressChanged(double progress);
    // A queued start of some project was held or let go (hasQueuedStart).
    void queuedStartsChanged();
    // The load of projectID ended without a result because its language
    // server went away; the stage is idle again.
    void loadLostItsServer(const QString& projectID);

private:
    struct Load;

    void setStage(Stage stage);
    void setProgress(double progress);
    void watchLanguageServer(const std::shared_ptr<Load>& load, LanguageServerManager* manager);
    void filesFound(const std::shared_ptr<Load>& load, std::vector<std::string> files);
    // Reads the file at index off the main thread, then sends it and asks
    // for its symbols (sendPreparedDocument).
    void sendDocumentSymbolRequest(const std::shared_ptr<Load>& load, std::size_t index);
    void sendPreparedDocument(const std::shared_ptr<Load>& load, std::size_t index, const PreparedDocument& document);
    // Counts one more file as answered and publishes the progress.
    void countAnswer();
    void completeWhenAllAnswered(const std::shared_ptr<Load>& load);
    // "Progress at 1.0 but completion not called ...".
    void logStalledCompletion(const Load& load);
    // Takes the answer's request off the tracker and has its items made on
    // the background pool (answerFlattened takes them back).
    void handleDocumentSymbolResponse(const std::shared_ptr<Load>& load,
                                      std::shared_ptr<const ResponseDocumentSymbol> response);
    // Takes back the items made from the answer handled slot-th; hands the
    // load over when it was completed meanwhile.
    void answerFlattened(const std::shared_ptr<Load>& load, std::size_t slot,
                         std::vector<std::shared_ptr<SymbolInformation>> symbols, Stopwatch stopwatch);
    // Puts an answer's items in its place, counts the answer, publishes the
    // progress, and ends and keeps the answer's stopwatch (its row of the
    // load's summary stays in the answer's place).
    void finishAnswer(Load& load, std::size_t slot, std::vector<std::shared_ptr<SymbolInformation>> symbols,
                      Stopwatch stopwatch);
    // Marks the load finished (later answers are ignored) and lets go of its
    // client and of the server watch.
    void finish(Load& load);
    // Hands what arrived to the completion, in a later turn, and returns to
    // idle; later answers of the load are ignored. Answers still being
    // flattened are waited for.
    void complete(const std::shared_ptr<Load>& load);
    // The hand-over itself: the items gathered on the background pool, then the
    // completion.
    void handOver(const std::shared_ptr<Load>& load);
    // Ends the load without a result and says so.
    void languageServerWentAway(const std::shared_ptr<Load>& load);
    // Ends the load at once: nothing more of it is handed on, its completion
    // is not called, and the stage returns to idle.
    void drop(std::shared_ptr<Load> load);
    // Counts a file of the load that the language server could not read.
    void countUnreadableFile(const std::shared_ptr<Load>& load, const std::string& path);

    Stage m_stage = Stage::idle;
    double m_progress = 0;
    std::int64_t m_totalFilesCount = 0;
    std::int64_t m_responsesReceivedCount = 0;
    std::int64_t m_tooLargeFilesCount = 0;
    std::int64_t m_unreadableFilesCount = 0;
    // The load that start began, until it is over or cancelled.
    std::shared_ptr<Load> m_load;
    // The live tokens of holdQueuedStart, per project.
    std::map<std::string, std::size_t, std::less<>> m_queuedStarts;
};

// The order of the loaded items: by name, then by decoded file path, both
// compared without regard to case; true when a sorts before b.
bool compareSymbolsByNameThenPath(const SymbolInformation& a, const SymbolInformation& b);

// The positions of symbols in the order of compareSymbolsByNameThenPath,
// items that compare equal in their given order (a stable sort). Each item's
// name and path are decoded and case-folded once, not at every comparison.
// No item may be null.
std::vector<std::size_t> orderByNameThenPath(const std::vector<std::shared_ptr<SymbolInformation>>& symbols);

// symbols rearranged in the order of orderByNameThenPath.
void sortSymbolsByNameThenPath(std::vector<std::shared_ptr<SymbolInformation>>& symbols);

}  // namespace lorvane
