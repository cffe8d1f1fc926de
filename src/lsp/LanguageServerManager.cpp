/*
 * Runs one language server and its client for a project folder on the main thread. startServer
 * builds the launcher for the configured kind and wires its callbacks through wire. When the
 * launcher reports that it is listening, connectClient makes the client and initialize sends
 * "initialize" with a timeout. After a good answer, progress notifications carry the indexing
 * percent until it reaches 100, which runs the queued actions. Any failure goes through
 * dropServer, which resets every status flag, and the error reaches m_doUponServerErrorThunk.
 * Status setters emit their own signals, and ChangeBatch merges all changes into a single
 * changed().
 */
#include "lsp/LanguageServerManager.h"

#include "lsp/LSPNotification.h"
#include "lsp/ServerShutdown.h"
#include "lsp/SolargraphClient.h"
#include "lsp/SolargraphServer.h"
#include "lsp/SourceKitLSPClient.h"
#include "lsp/SourceKitLSPServer.h"
#include "lsp/TypescriptLSPClient.h"
#include "lsp/TypescriptLSPServer.h"
#include "platform/FileUrl.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/MainThreadAssert.h"

#include <QPointer>

#include <filesystem>
#include <system_error>

namespace lorvane {

namespace {

// The function-local static builds the logger on first use.
const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.lspServer", "LanguageServerManager");
    return instance;
}

constexpr const char* kSolargraphHost = "127.0.0.1";
constexpr const char* kSolargraphName = "Solargraph";
constexpr const char* kSolargraphVersion = "0.47.2";

}  // namespace

// The launch (program plus interpreters) is resolved once, here, and reused by every later start
// until findLaunchAnew replaces it. By default the socket-client factory connects a Solargraph
// client to the host and port given.
LanguageServerManager::LanguageServerManager(LanguageServerConfig config, std::string directory, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_directory(std::move(directory)),
      m_launch(LSPServer::launch(m_config, m_directory)) {
    m_makeSocketClient = [](const std::string& host, std::int64_t port) -> std::shared_ptr<LSPClient> {
        return SolargraphClient::connect(host, port);
    };
}

LanguageServerManager::~LanguageServerManager() {
    // Clearing both handlers means the client, if something else still holds it, calls nothing on
    // this manager after it is gone.
    if (m_lspClient) {
        m_lspClient->setNotificationHandler({});
        m_lspClient->setServerEndHandler({});
    }
}

void LanguageServerManager::startServer() {
    LORVANE_ASSERT_MAIN_THREAD();
    using Server = LanguageServer;
    const Server type = m_config.serverType;
    // A second call while a launcher is held does nothing.
    if (m_lspServer)
        return;

    // Every status change below, including ones made by a start that fails at once, emits a single
    // changed() when this function returns.
    ChangeBatch batch(*this);
    std::shared_ptr<LSPServer> server;
    // An interpreter that was not found when the project opened is not
    // looked for again: one that appears since has not been approved.
    const auto refuseLaunch = [&] {
        // A launch error stored at construction marks the server ended and is posted rather than
        // forwarded at once, so the caller sees the error only after startServer has returned.
        if (!m_launch.error)
            return false;
        m_serverEnded = true;
        forwardServerErrorLater(*m_launch.error);
        return true;
    };
    // Each case sets up the status-line name where it is known, checks the stored launch, and
    // wires the kind's launcher to its own connect method.
    switch (type) {
    case Server::sourceKitLSP:
        setServerInfo("SourceKit-LSP", "2023-02-08");
        if (refuseLaunch())
            return;
        server = wire(std::make_shared<SourceKitLSPServer>(m_config, m_directory, m_launch),
                      &LanguageServerManager::connectSourceKitClient);
        break;
    case Server::typescript: {
        setServerInfo("Typescript Language Server", "3.3.1");
        // Its launcher throws a program that is not there as a missing file,
        // which the opener names with the install hint.
        if (!m_launch.programMissing && refuseLaunch())
            return;
        // Left to itself the server prefers a TypeScript of the project
        // folder, which would run the folder's code unasked: it is given the
        // one of its own install instead, or it does not start. A program
        // that is not there is the launcher's to report.
        std::string reason;
        // An empty result comes back with reason filled in. The error is raised only when the
        // program exists; a missing program is instead thrown by the launcher's start as a
        // missing-file ServerStartError.
        m_tsserverPath = TypescriptLSPServer::findTsserver(program(), m_directory, &reason);
        std::error_code ignored;
        // The error_code overload does not throw, and a failed check counts as the program not
        // existing.
        if (!m_tsserverPath && std::filesystem::exists(program(), ignored)) {
            m_serverEnded = true;
            forwardServerErrorLater(ServerError::couldNotStart(program(), reason));
            return;
        }
        server = wire(std::make_shared<TypescriptLSPServer>(m_config, m_directory, m_launch),
                      &LanguageServerManager::connectTypescriptClient);
        break;
    }
    case Server::solargraph:
        // Named once its client exists.
        if (refuseLaunch())
            return;
        server = wire(std::make_shared<SolargraphServer>(m_config, m_directory, m_launch),
                      &LanguageServerManager::connectSolargraphClient);
        break;
    }

    // The Swift launcher reports readiness from inside start.
    m_startingServer = server.get();
    // While start runs, handleLauncherError recognises errors from this launcher through
    // m_startingServer and records an ending in m_startingServerEnded instead of treating it as a
    // later crash.
    m_startingServerEnded = false;
    try {
        server->start();
    } catch (...) {
        // A throwing start leaves the server marked ended, so restartServerIfEnded will try again.
        // The exception, such as the TypeScript launcher's ServerStartError, goes on to the
        // caller.
        m_startingServer = nullptr;
        m_serverEnded = true;
        throw;
    }
    m_startingServer = nullptr;
    // Set by handleLauncherError when the launcher ended during start, so it must not be kept as
    // the running server.
    if (m_startingServerEnded) {
        // It failed inside start, and the error has gone out: let it go once
        // its call has returned.
        postToMain(applicationContext(), [server = std::move(server)] {});
        return;
    }
    // Only a start that neither threw nor ended keeps the launcher and shows the process as
    // started.
    m_lspServer = std::move(server);
    m_serverEnded = false;
    setServerProcessStarted(true);
}

template <class Launcher, class Ready>
std::shared_ptr<LSPServer> LanguageServerManager::wire(std::shared_ptr<Launcher> launcher,
                                                       void (LanguageServerManager::*connect)(Ready&)) {
    // The QPointer goes null when the manager is destroyed, so callbacks that fire later do
    // nothing.
    QPointer<LanguageServerManager> self(this);
    launcher->doUponListeningThunk = [self, connect](Ready& ready) {
        if (self)
            (self.data()->*connect)(ready);
    };
    // Only launchers that declare doUponErrorThunk get an error callback. The raw pointer is
    // captured because a shared pointer stored in the launcher's own member would keep the
    // launcher alive.
    if constexpr (requires { launcher->doUponErrorThunk; }) {
        const LSPServer* raw = launcher.get();
        launcher->doUponErrorThunk = [self, raw](const ServerError& error) {
            if (self)
                self->handleLauncherError(*raw, error);
        };
    }
    return launcher;
}

void LanguageServerManager::connectSourceKitClient(LSPServerStdio& server) {
    connectClient(server, [&]() -> std::shared_ptr<LSPClient> {
        return std::make_shared<SourceKitLSPClient>(server.stdinPipe(), server.stdoutPipe());
    });
}

void LanguageServerManager::connectTypescriptClient(LSPServerStdio& server) {
    connectClient(server, [&]() -> std::shared_ptr<LSPClient> {
        // The TypeScript client also receives m_sourceLineProvider; the SourceKit client gets only
        // the two pipes.
        return std::make_shared<TypescriptLSPClient>(server.stdinPipe(), server.stdoutPipe(), m_sourceLineProvider);
    });
}

void LanguageServerManager::connectSolargraphClient(LSPServerSocket& server) {
    connectClient(server, [&]() -> std::shared_ptr<LSPClient> {
        const std::optional<std::int64_t> port = server.port();
        // No port means no client, and the fault is only logged; no server error is forwarded.
        if (!port) {
            logger().fault("The Ruby server reported readiness without a port");
            return nullptr;
        }
        const std::string address = std::string(kSolargraphHost) + ":" + std::to_string(*port);
        std::shared_ptr<LSPClient> client = m_makeSocketClient ? m_makeSocketClient(kSolargraphHost, *port) : nullptr;
        if (!client) {
            forwardServerError(
                ServerError::connectionFailed("Could not connect to the language server at " + address + "."));
            return nullptr;
        }
        // Solargraph is named only once a client exists; a Solargraph error before that is named
        // in forwardServerError.
        setServerInfo(kSolargraphName, kSolargraphVersion);
        return client;
    });
}

void LanguageServerManager::connectClient(LSPServer& server,
                                          const std::function<std::shared_ptr<LSPClient>()>& makeClient) {
    // Readiness from a launcher that is no longer the current one is ignored.
    if (!isCurrent(server))
        return;  // a launcher that was dropped
    ChangeBatch batch(*this);
    // Connections count as accepted even when making the client below fails.
    setServerAcceptingConnections(true);
    // A client is made once per server. A later listening callback, such as a repeated port
    // announcement, reuses it and only calls initialize, which returns at once while initializing
    // or initialized.
    if (!m_lspClient) {
        std::shared_ptr<LSPClient> client = makeClient();
        if (!client)
            return;
        QPointer<LanguageServerManager> self(this);
        const LSPClient* raw = client.get();
        client->setNotificationHandler([self, raw](std::shared_ptr<const LSPNotification> notification) {
            // Comparing the raw pointer drops notifications from a client that has since been
            // replaced.
            if (self && self->m_lspClient.get() == raw)
                self->handleNotification(notification);
        });
        client->setServerEndHandler([self, raw](const ServerError& error) {
            if (self)
                self->handleServerEnd(*raw, error);
        });
        // The client becomes current before it starts listening, so handlers that fire straight
        // away pass the identity checks.
        m_lspClient = client;
        client->startListening();
        Q_EMIT lspClientChanged();
        noteChanged();
    }
    initialize();
}

void LanguageServerManager::initialize() {
    LORVANE_ASSERT_MAIN_THREAD();
    // Sends "initialize" at most once per client: an absent client or one already initializing or
    // initialized is skipped.
    if (!m_lspClient || m_serverInitialized || m_serverInitializing)
        return;
    setServerInitializing(true);
    QPointer<LanguageServerManager> self(this);
    const LSPClient* raw = m_lspClient.get();
    m_lspClient->initialize(initializeParams(), [self, raw](std::shared_ptr<const LSPResponse> response) {
        if (self && self->m_lspClient.get() == raw)
            self->didInitialize(response);
    });
    // From here on, each percent set through setIndexingProgressPercent is also checked for
    // completion.
    m_initialIndexingProgressSink = true;
    // Void once this client is dropped.
    postToMainAfter(this, scaledTimeout(initializeTimeout), [self, client = std::weak_ptr<LSPClient>(m_lspClient)] {
        const auto waiting = client.lock();
        // The timeout acts only if the same client is still current and still waiting on its
        // answer.
        if (self && waiting && waiting == self->m_lspClient && self->m_serverInitializing)
            self->initializeTimedOut();
    });
    // Rechecks the stored percent, which dropServer resets to 0, so a stale 100 cannot end
    // indexing at once.
    handleIndexingProgressPercent(m_indexingProgressPercent);
}

void LanguageServerManager::initializeTimedOut() {
    // A server that does not answer "initialize" answers nothing else: it
    // ends as a server that ended would.
    dropServer();
    forwardServerError(ServerError::startFailed("The language server did not answer \"initialize\" within " +
                                                std::to_string(int(initializeTimeout.count())) + " seconds."));
}

void LanguageServerManager::didInitialize(const std::shared_ptr<const LSPResponse>& response) {
    // A null response is treated the same as a failed one.
    if (!response || response->failed()) {
        // The server refused, or its answer could not be read: it is not
        // initialized, whatever comes next, so it ends as a server that ended
        // would: nothing may be sent to it.
        std::string reason;
        if (response && response->error) {
            const ResponseError& error = *response->error;
            // For example, code -32603 with message "boom" gives "The language server refused to
            // initialize: boom (code -32603)."
            reason = "The language server refused to initialize: " + error.message + " (code " +
                     std::to_string(error.code) + ").";
        } else {
            reason = "The language server could not be initialized: " +
                     (response ? describeFailure(*response) : std::string("no answer"));
            // describeFailure text may lack a final period, so one is added only when missing.
            if (!reason.ends_with('.'))
                reason += '.';
        }
        dropServer();
        forwardServerError(ServerError::connectionFailed(reason));
        return;
    }
    ChangeBatch batch(*this);
    setServerInitializing(false);
    setServerInitialized(true);
    setServerIndexing(true);
    // Solargraph gets a deadline, and if no indexing progress has started by then its indexing
    // counts as done.
    if (m_config.serverType == LanguageServer::solargraph) {
        // Void once this client is dropped.
        QPointer<LanguageServerManager> self(this);
        postToMainAfter(this, scaledDelay(rubyIndexingProgressTimeout),
                        [self, client = std::weak_ptr<LSPClient>(m_lspClient)] {
                            const auto initialized = client.lock();
                            if (self && initialized && initialized == self->m_lspClient)
                                self->rubyIndexingProgressTimedOut();
                        });
    }
}

void LanguageServerManager::rubyIndexingProgressTimedOut() {
    // Nothing happens if indexing already finished or a progress token was seen, since real
    // progress will then report its own end.
    if (m_serverFinishedInitialIndexing || m_indexingProgressToken)
        return;
    logger().notice("The Ruby language server sent no indexing progress within " +
                    std::to_string(int(rubyIndexingProgressTimeout.count())) +
                    " seconds of initializing: counting its indexing as done");
    handleIndexingProgressPercent(100);
}

nlohmann::json LanguageServerManager::initializeParams() const {
    // The capabilities come from the client when one exists, and otherwise from the shared set.
    nlohmann::json params = {
        {"processId", nullptr},
        {"rootUri", fileurl::fileUrlFromPath(m_directory)},
        {"capabilities", m_lspClient ? m_lspClient->clientCapabilities() : sharedClientCapabilities()},
    };
    // Only TypeScript receives the tsserver path found in startServer, as
    // initializationOptions.tsserver.path.
    if (m_config.serverType == LanguageServer::typescript && m_tsserverPath)
        params["initializationOptions"] = {{"tsserver", {{"path", *m_tsserverPath}}}};
    return params;
}

void LanguageServerManager::handleNotification(const std::shared_ptr<const LSPNotification>& notification) {
    LORVANE_ASSERT_MAIN_THREAD();
    if (const auto* progress = dynamic_cast<const NotificationProgress*>(notification.get()))
        handleProgress(*progress);
}

void LanguageServerManager::handleProgress(const NotificationProgress& progress) {
    const NotificationProgress::Value& value = progress.params.value;
    // Only a "begin" titled "Mapping workspace" counts as indexing, and its token is kept to match
    // later reports.
    if (value.kind == "begin" && value.title == "Mapping workspace") {
        m_indexingProgressToken = progress.params.token;
        return;
    }
    // Only "report" carries a percent; "end" and other kinds are ignored.
    if (value.kind != "report")
        return;
    if (!m_indexingProgressToken || *m_indexingProgressToken != progress.params.token)
        return;
    // A report without a percentage counts as 0.
    const std::uint64_t percent = value.percentage.value_or(0);
    // Void once the client that reported it is dropped.
    QPointer<LanguageServerManager> self(this);
    // The percent is applied on a later turn of the main loop and is dropped if its client is no
    // longer current by then.
    postToMain(this, [self, client = std::weak_ptr<LSPClient>(m_lspClient), percent] {
        const auto reporter = client.lock();
        if (self && reporter && reporter == self->m_lspClient)
            self->setIndexingProgressPercent(percent);
    });
}

void LanguageServerManager::handleIndexingProgressPercent(std::uint64_t value) {
    // Only 100 or more ends indexing; for example 99 is ignored, while 100 finishes and turns the
    // percent sink off so that later reports do nothing more.
    if (value < 100)
        return;
    ChangeBatch batch(*this);
    setServerIndexing(false);
    setServerFinishedInitialIndexing(true);
    m_initialIndexingProgressSink = false;
    // The queue runs after a delay instead of in this call.
    postToMainAfter(this, scaledDelay(initialIndexingQueueDelay), [this] { runDoUponInitialIndexingQueue(); });
}

void LanguageServerManager::runDoUponInitialIndexingQueue() {
    while (!m_doUponInitialIndexingQueue.empty()) {
        // Taking from the back runs the most recently queued action first. The loop rechecks for
        // emptiness, so actions queued by an action also run.
        Action action = std::move(m_doUponInitialIndexingQueue.back());
        m_doUponInitialIndexingQueue.pop_back();
        if (action)
            action();
    }
}

void LanguageServerManager::forwardServerError(const ServerError& error) {
    logger().error("Language server error: " + error.message());
    // The status line names the server whose error it shows, also a Ruby
    // server's that failed before its client was made.
    if (m_config.serverType == LanguageServer::solargraph)
        setServerInfo(kSolargraphName, kSolargraphVersion);
    // The callback is copied first, so the call goes ahead even if the callback reassigns the
    // member.
    if (auto callback = m_doUponServerErrorThunk)
        callback(error);
}

void LanguageServerManager::handleLauncherError(const LSPServer& server, const ServerError& error) {
    if (!isCurrent(server))
        return;
    // The server counts as ended when it exited, failed to start, or, for a stdio server, its
    // output has reached its end.
    bool ended = error.kind() == ServerError::Case::processExited || error.kind() == ServerError::Case::startFailed;
    if (const auto* stdio = dynamic_cast<const LSPServerStdio*>(&server)) {
        const auto output = stdio->stdoutPipe();
        ended = ended || (output && output->atEnd());
    }
    // Errors from inside start are posted, so they arrive after startServer has returned.
    const bool starting = &server == m_startingServer;
    if (ended) {
        if (starting)
            m_startingServerEnded = true;
        dropServer();
    }
    if (starting)
        forwardServerErrorLater(error);
    else
        forwardServerError(error);
}

void LanguageServerManager::forwardServerErrorLater(const ServerError& error) {
    // Whoever opens the project takes a server error as its project's only
    // once startServer has returned and the project is the open one.
    postToMain(this, [this, error] { forwardServerError(error); });
}

void LanguageServerManager::handleServerEnd(const LSPClient& client, const ServerError& error) {
    // End reports from a client that is no longer current are ignored.
    if (m_lspClient.get() != &client)
        return;
    dropServer();
    forwardServerError(error);
}

void LanguageServerManager::findLaunchAnew() {
    LORVANE_ASSERT_MAIN_THREAD();
    // While a server is held the current launch is kept, so it matches what is running.
    if (!m_lspServer)
        m_launch = LSPServer::launch(m_config, m_directory);
}

bool LanguageServerManager::restartServerIfEnded() {
    LORVANE_ASSERT_MAIN_THREAD();
    // Returns true when there is nothing to do: the server did not end, or one is running.
    if (!m_serverEnded || m_lspServer)
        return true;
    logger().notice("Starting the language server of " + m_directory + " again");
    try {
        startServer();
    } catch (const ServerStartError& error) {
        // The throw is turned into a connectionFailed server error and reported as failure.
        forwardServerError(ServerError::connectionFailed(error.what()));
        return false;
    }
    // A start that failed before a server ran has reported (or is about to
    // report) its own error.
    return !m_serverEnded;
}

void LanguageServerManager::shutdownServer() {
    LORVANE_ASSERT_MAIN_THREAD();
    // dropServer(true) hands the server and client to ServerShutdown and does not mark them as
    // ended.
    if (m_lspServer || m_lspClient)
        dropServer(true);
}

void LanguageServerManager::dropServer(bool shutDown) {
    LORVANE_ASSERT_MAIN_THREAD();
    ChangeBatch batch(*this);
    // Moving out empties both members before anything else runs, so checks against the current
    // server or client fail from here on.
    std::shared_ptr<LSPServer> server = std::move(m_lspServer);
    std::shared_ptr<LSPClient> client = std::move(m_lspClient);
    const bool hadClient = client != nullptr;
    if (client) {
        client->setNotificationHandler({});
        client->setServerEndHandler({});
    }
    // Only a server that went by itself has ended; one that was ended here
    // was meant to go.
    m_serverEnded = !shutDown;
    if (shutDown)
        ServerShutdown::begin(std::move(server), std::move(client));
    // They may be in the middle of the call that brought us here: let them
    // go once it has returned.
    if (server || client)
        postToMain(applicationContext(), [server = std::move(server), client = std::move(client)] {});

    // All status goes back to its initial value; lspClientChanged fires only if a client was
    // actually dropped.
    m_indexingProgressToken.reset();
    m_initialIndexingProgressSink = false;
    setServerProcessStarted(false);
    setServerAcceptingConnections(false);
    setServerInitializing(false);
    setServerInitialized(false);
    setServerIndexing(false);
    setServerFinishedInitialIndexing(false);
    setIndexingProgressPercent(0);
    if (hadClient) {
        Q_EMIT lspClientChanged();
        noteChanged();
    }
}

// Returns from the enclosing setter when the value is unchanged, so neither the signal nor
// changed() fires.
#define LORVANE_PUBLISH(member, signal, value) \
    do {                                       \
        if (member == value)                   \
            return;                            \
        member = value;                        \
        Q_EMIT signal(value);                  \
        noteChanged();                         \
    } while (false)

void LanguageServerManager::setServerProcessStarted(bool value) {
    LORVANE_PUBLISH(m_serverProcessStarted, serverProcessStartedChanged, value);
}
void LanguageServerManager::setServerAcceptingConnections(bool value) {
    LORVANE_PUBLISH(m_serverAcceptingConnections, serverAcceptingConnectionsChanged, value);
}
void LanguageServerManager::setServerInitializing(bool value) {
    LORVANE_PUBLISH(m_serverInitializing, serverInitializingChanged, value);
}
void LanguageServerManager::setServerInitialized(bool value) {
    LORVANE_PUBLISH(m_serverInitialized, serverInitializedChanged, value);
}
void LanguageServerManager::setServerIndexing(bool value) {
    LORVANE_PUBLISH(m_serverIndexing, serverIndexingChanged, value);
}
void LanguageServerManager::setServerFinishedInitialIndexing(bool value) {
    LORVANE_PUBLISH(m_serverFinishedInitialIndexing, serverFinishedInitialIndexingChanged, value);
}

#undef LORVANE_PUBLISH

void LanguageServerManager::setIndexingProgressPercent(std::uint64_t value) {
    ChangeBatch batch(*this);
    // Emits only when the value changes, but an unchanged value still reaches the completion check
    // while the sink is on.
    if (m_indexingProgressPercent != value) {
        m_indexingProgressPercent = value;
        Q_EMIT indexingProgressPercentChanged(quint64(value));
        noteChanged();
    }
    if (m_initialIndexingProgressSink)
        handleIndexingProgressPercent(value);
}

// Only changed() reports a new name or version; they have no signal of their own.
void LanguageServerManager::setServerInfo(std::string name, std::string version) {
    if (m_serverName == name && m_serverVersion == version)
        return;
    m_serverName = std::move(name);
    m_serverVersion = std::move(version);
    noteChanged();
}

LanguageServerManager::ChangeBatch::ChangeBatch(LanguageServerManager& manager) : m_manager(manager) {
    // Batches nest: startServer's batch around connectClient's, for example, reaches depth 2, and
    // changed() fires once when the depth returns to 0.
    ++m_manager.m_batchDepth;
}

LanguageServerManager::ChangeBatch::~ChangeBatch() {
    // Only the outermost batch emits, and only if something changed inside it.
    if (--m_manager.m_batchDepth == 0 && m_manager.m_changedPending) {
        m_manager.m_changedPending = false;
        Q_EMIT m_manager.changed();
    }
}

void LanguageServerManager::noteChanged() {
    LORVANE_ASSERT_MAIN_THREAD();
    // Inside a batch the change is only noted; outside one, changed() fires at once.
    if (m_batchDepth > 0)
        m_changedPending = true;
    else
        Q_EMIT changed();
}

}  // namespace lorvane
