#pragma once

#include "lsp/LSPClient.h"
#include "lsp/LSPServer.h"
#include "lsp/ServerError.h"
#include "lsp/TypescriptLSPClient.h"
#include "lsp/LanguageServerConfig.h"

#include <QObject>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

class LSPNotification;
class NotificationProgress;

// Owns the language server of one open project: starts the configured server,
// connects the matching client once the server can be talked to, sends
// "initialize" with the project's root, follows the "Mapping workspace"
// progress to 100 and then runs the work that waited for the initial indexing.
// Publishes the stages as flags, each with its change signal (and changed()
// after any of them).
//
// When the server ends (its process exits, or a launcher reports that it
// ended before it was ready), refuses "initialize" or leaves it unanswered for
// initializeTimeout, so that no request may reach it, the manager drops the
// launcher and the client, returns its flags to where they were before the
// start and reports a server error; startServer can then start the server
// again. A start that fails before a server runs counts as ended too.
//
// Told to (shutdownServer), a manager ends its server the protocol's way
// (ServerShutdown); destroyed, it only lets go of the launcher, which ends the
// process. Main thread only.
class LanguageServerManager : public QObject {
    Q_OBJECT

public:
    using ServerErrorCallback = std::function<void(const ServerError& error)>;
    using Action = std::function<void()>;
    // Makes the client of a server that listens on host and port; returns
    // null when no connection can be made.
    using SocketClientFactory =
        std::function<std::shared_ptr<LSPClient>(const std::string& host, std::int64_t port)>;

    // How long after the initial indexing the waiting work runs.
    static constexpr std::chrono::duration<double> initialIndexingQueueDelay{0.1};
    // How long after its "initialize" answer a Ruby server may take to begin
    // its "Mapping workspace" progress; one that has not begun by then counts
    // as done indexing (its later progress is still followed and shown).
    static constexpr std::chrono::duration<double> rubyIndexingProgressTimeout{30.0};
    // How long a server may take to answer "initialize"; one that has not
    // answered by then is ended and reported.
    static constexpr std::chrono::duration<double> initializeTimeout{60.0};

    // Starts the server that config names in the project folder directory.
    LanguageServerManager(LanguageServerConfig config, std::string directory, QObject* parent = nullptr);
    ~LanguageServerManager() override;

    // The server settings and the project folder the server is started with.
    const LanguageServerConfig& config() const { return m_config; }
    const std::string& directory() const { return m_directory; }
    // How every start runs the server, found once, when the manager is made
    // (LSPServer::launch): the program and interpreters that the user
    // approved stay those that run, whatever appears on a PATH or in the
    // folder later. A launch that cannot run (its program or an interpreter
    // not found, or not one that the system runs) is a server error of every
    // start, and nothing runs, until it is found anew (findLaunchAnew); a
    // TypeScript program that is not there is thrown, as its launcher's
    // missing file.
    const ServerLaunch& launch() const { return m_launch; }
    // Finds the launch anew, as when the manager was made: for a start after
    // the server ended or its launch could not run, since what ran or
    // refused it may have changed. Nothing while a server runs.
    void findLaunchAnew();
    const std::string& program() const { return m_launch.program; }

    bool serverProcessStarted() const { return m_serverProcessStarted; }
    bool serverAcceptingConnections() const { return m_serverAcceptingConnections; }
    bool serverInitializing() const { return m_serverInitializing; }
    bool serverInitialized() const { return m_serverInitialized; }
    bool serverIndexing() const { return m_serverIndexing; }
    bool serverFinishedInitialIndexing() const { return m_serverFinishedInitialIndexing; }
    std::uint64_t indexingProgressPercent() const { return m_indexingProgressPercent; }
    // The progress token being followed.
    const std::optional<std::string>& indexingProgressToken() const { return m_indexingProgressToken; }

    // Shown by the status line; recorded when the server starts (for a Ruby
    // project when its client is created).
    const std::string& serverName() const { return m_serverName; }
    const std::string& serverVersion() const { return m_serverVersion; }

    // The connected client and the started launcher; null before.
    const std::shared_ptr<LSPClient>& lspClient() const { return m_lspClient; }
    const std::shared_ptr<LSPServer>& lspServer() const { return m_lspServer; }

    // Where server errors go; set by whoever opens the project, before
    // startServer (an empty callback stops them).
    void setDoUponServerErrorThunk(ServerErrorCallback callback) { m_doUponServerErrorThunk = std::move(callback); }

    // Work waiting for the initial indexing: appended at the end, run newest
    // first initialIndexingQueueDelay after the indexing reached 100.
    void appendToDoUponInitialIndexingQueue(Action action) { m_doUponInitialIndexingQueue.push_back(std::move(action)); }
    // Puts work at the front of that queue: work put there runs in the order
    // it was put there, after the work appended.
    void prependToDoUponInitialIndexingQueue(Action action) {
        m_doUponInitialIndexingQueue.insert(m_doUponInitialIndexingQueue.begin(), std::move(action));
    }

    // Where the TypeScript client finds an item's source line; the project
    // gives it from its source cache when it registers the manager.
    void setSourceLineProvider(TypescriptLSPClient::SourceLineProvider provider) {
        m_sourceLineProvider = std::move(provider);
    }

    // Makes the Ruby server's client (a connection to the port it announced):
    // a SolargraphClient unless replaced.
    void setSocketClientFactory(SocketClientFactory factory) { m_makeSocketClient = std::move(factory); }

    // Starts the configured server unless a launcher exists. Throws
    // ServerStartError when the TypeScript server cannot be launched; a
    // launch failure of the other launchers, a launch that cannot run (its
    // error), and a TypeScript server without a tsserver of its own install,
    // are server errors (and nothing is started), handed on once startServer
    // has returned. Either way the server counts as ended.
    void startServer();

    // Whether the server ended (or refused "initialize", or did not answer it
    // in time) since it was last started, or its last start failed before a
    // server ran: restartServerIfEnded starts it again.
    bool serverEnded() const { return m_serverEnded; }
    // Starts the server again when it ended; a start that fails is reported
    // as a server error and gives false. Work waiting for the initial
    // indexing then waits for the new server's.
    bool restartServerIfEnded();

    // Ends the server the protocol's way ("shutdown", "exit", then the
    // process) without waiting for it, and returns the flags to where they
    // were before the start; nothing is reported. startServer may start a
    // server again afterwards.
    void shutdownServer();

    // Sends "initialize" through the client unless it was sent already.
    void initialize();
    // {"processId": null, "rootUri": the project folder's file URL,
    //  "capabilities": the client's capabilities}; for a TypeScript server
    // also "initializationOptions": {"tsserver": {"path": tsserverPath}}.
    nlohmann::json initializeParams() const;
    // The tsserver.js the TypeScript server is told to run (found when it
    // starts: TypescriptLSPServer::findTsserver); none before, and for the
    // other servers.
    const std::optional<std::string>& tsserverPath() const { return m_tsserverPath; }
    // Follows the indexing progress of the "begin" titled "Mapping workspace".
    void handleProgress(const NotificationProgress& progress);
    void handleNotification(const std::shared_ptr<const LSPNotification>& notification);

    // The launchers' readiness callbacks: connect the client (once) and
    // initialize.
    void connectSourceKitClient(LSPServerStdio& server);
    void connectTypescriptClient(LSPServerStdio& server);
    void connectSolargraphClient(LSPServerSocket& server);
    // The launchers' error callback: hands the error to doUponServerErrorThunk.
    void forwardServerError(const ServerError& error);

Q_SIGNALS:
    void serverProcessStartedChanged(bool value);
    void serverAcceptingConnectionsChanged(bool value);
    void serverInitializingChanged(bool value);
    void serverInitializedChanged(bool value);
    void serverIndexingChanged(bool value);
    void serverFinishedInitialIndexingChanged(bool value);
    void indexingProgressPercentChanged(quint64 value);
    // The client was connected or dropped.
    void lspClientChanged();
    // Once after each step of the start-up that changed published values
    // (or the server's name), when they are consistent again: a step that
    // sets several flags signals once, after the last.
    void changed();

protected:
    // Publish one value: set it and signal when it changed (changed() at the
    // end of the step).
    void setServerProcessStarted(bool value);
    void setServerAcceptingConnections(bool value);
    void setServerInitializing(bool value);
    void setServerInitialized(bool value);
    void setServerIndexing(bool value);
    void setServerFinishedInitialIndexing(bool value);
    void setIndexingProgressPercent(std::uint64_t value);
    void setServerInfo(std::string name, std::string version);
    // At 100: the initial indexing is over; the waiting work runs shortly after.
    void handleIndexingProgressPercent(std::uint64_t value);

private:
    // Holds back changed() until the outermost batch ends.
    class ChangeBatch {
    public:
        explicit ChangeBatch(LanguageServerManager& manager);
        ~ChangeBatch();
        ChangeBatch(const ChangeBatch&) = delete;
        ChangeBatch& operator=(const ChangeBatch&) = delete;

    private:
        LanguageServerManager& m_manager;
    };
    void noteChanged();

    // Whether server is the launcher this manager started last.
    bool isCurrent(const LSPServer& server) const {
        return m_lspServer.get() == &server || m_startingServer == &server;
    }
    void connectClient(LSPServer& server, const std::function<std::shared_ptr<LSPClient>()>& makeClient);
    void didInitialize(const std::shared_ptr<const LSPResponse>& response);
    void rubyIndexingProgressTimedOut();
    void initializeTimedOut();
    void runDoUponInitialIndexingQueue();
    void handleServerEnd(const LSPClient& client, const ServerError& error);
    // A launcher's error: when its process has ended the launcher is dropped.
    void handleLauncherError(const LSPServer& server, const ServerError& error);
    // forwardServerError in a later turn: for errors found inside startServer.
    void forwardServerErrorLater(const ServerError& error);
    // Hands the launcher's readiness to connect and, when it reports errors,
    // its errors to handleLauncherError.
    template <class Launcher, class Ready>
    std::shared_ptr<LSPServer> wire(std::shared_ptr<Launcher> launcher, void (LanguageServerManager::*connect)(Ready&));
    // Lets go of the launcher and the client and returns the flags to their
    // initial values; the two objects are destroyed in a later turn, or ended
    // the protocol's way when shutDown is set.
    void dropServer(bool shutDown = false);

    LanguageServerConfig m_config;
    std::string m_directory;
    ServerLaunch m_launch;
    ServerErrorCallback m_doUponServerErrorThunk;
    std::vector<Action> m_doUponInitialIndexingQueue;
    SocketClientFactory m_makeSocketClient;
    TypescriptLSPClient::SourceLineProvider m_sourceLineProvider;
    bool m_serverProcessStarted = false;
    bool m_serverAcceptingConnections = false;
    bool m_serverInitializing = false;
    bool m_serverInitialized = false;
    bool m_serverIndexing = false;
    bool m_serverFinishedInitialIndexing = false;
    bool m_serverEnded = false;
    std::shared_ptr<LSPClient> m_lspClient;
    std::shared_ptr<LSPServer> m_lspServer;
    // The launcher inside its start, before it is stored.
    const LSPServer* m_startingServer = nullptr;
    // That launcher reported, from inside its start, that it cannot go on.
    bool m_startingServerEnded = false;
    std::string m_serverName;
    std::string m_serverVersion;
    std::optional<std::string> m_tsserverPath;
    std::optional<std::string> m_indexingProgressToken;
    // Set while the percentage is watched for the end of the initial indexing.
    bool m_initialIndexingProgressSink = false;
    std::uint64_t m_indexingProgressPercent = 0;
    int m_batchDepth = 0;
    bool m_changedPending = false;
};

}  // namespace lorvane
