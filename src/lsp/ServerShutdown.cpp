#include "lsp/ServerShutdown.h"

#include "lsp/ChildProcess.h"
#include "lsp/LSPClient.h"
#include "lsp/LSPResponse.h"
#include "lsp/LSPServer.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/MainThreadAssert.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>

namespace lorvane {

namespace {

const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.lspServer", "ServerShutdown");
    return instance;
}

// Main thread only.
std::size_t g_underWay = 0;

}  // namespace

void ServerShutdown::begin(std::shared_ptr<LSPServer> server, std::shared_ptr<LSPClient> client) {
    if (!server && !client)
        return;
    if (!applicationContext() || !isMainThread()) {
        // No event loop to wait on: the launcher ends its process as it goes.
        client.reset();
        server.reset();
        return;
    }
    (new ServerShutdown(std::move(server), std::move(client)))->sendShutdown();
}

std::size_t ServerShutdown::underWay() { return g_underWay; }

void ServerShutdown::finishAll() {
    LORVANE_ASSERT_MAIN_THREAD();
    // An ending is done once its launcher has gone and the launcher's process
    // has ended after it (or was given up on): only then may the process
    // object go with the application.
    while (g_underWay > 0 || ChildProcess::endingsUnderWay() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

ServerShutdown::ServerShutdown(std::shared_ptr<LSPServer> server, std::shared_ptr<LSPClient> client)
    : QObject(applicationContext()), m_server(std::move(server)), m_client(std::move(client)) {
    ++g_underWay;
}

ServerShutdown::~ServerShutdown() {
    // Gone with the application before it finished: what it holds goes now.
    if (!m_finished)
        --g_underWay;
}

void ServerShutdown::sendShutdown() {
    const std::int64_t pid = m_server ? m_server->pid().value_or(0) : 0;
    if (!m_client) {
        logger().notice("Ending the language server process " + std::to_string(pid) + ", which was not connected");
        finish();
        return;
    }
    logger().notice("Asking the language server " + std::to_string(pid) + " to shut down");
    QPointer<ServerShutdown> self(this);
    m_client->setNotificationHandler({});
    m_client->setServerEndHandler([self](const ServerError&) {
        if (self)
            self->finish();
    });
    m_client->sendRequest("shutdown", nullptr, [self](std::shared_ptr<const LSPResponse> response) {
        if (!self)
            return;
        if (response && response->failed())
            logger().notice("The language server's answer to shutdown: " + describeFailure(*response));
        self->sendExit();
    });
    postToMainAfter(this, scaledDelay(gracePeriod), [self] {
        if (self)
            self->sendExit();
    });
}

void ServerShutdown::sendExit() {
    if (m_exitSent || m_finished)
        return;
    m_exitSent = true;
    m_client->sendNotification("exit", nullptr);
    QPointer<ServerShutdown> self(this);
    postToMainAfter(this, scaledDelay(gracePeriod), [self] {
        if (self)
            self->finish();
    });
}

void ServerShutdown::finish() {
    if (m_finished)
        return;
    m_finished = true;
    if (m_client) {
        m_client->setServerEndHandler({});
        m_client->setNotificationHandler({});
    }
    // Letting go of the launcher ends a process that still runs. The client
    // may be in the call that brought us here: both go in a later turn.
    postToMain(applicationContext(), [server = std::move(m_server), client = std::move(m_client)]() mutable {
        client.reset();
        server.reset();
        --g_underWay;
    });
    deleteLater();
}

}  // namespace lorvane
