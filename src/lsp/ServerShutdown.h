#pragma once

#include <QObject>

#include <chrono>
#include <cstddef>
#include <memory>

namespace lorvane {

class LSPClient;
class LSPServer;

// Ends a language server the protocol's way without waiting for it: sends
// "shutdown", then "exit" once that is answered (or gracePeriod passed), and
// lets go of the launcher, which ends a process still running, gracePeriod
// after "exit" or as soon as the server's output ends. A server that was not
// connected yet has its process ended at once. Main thread only; each ending
// lives on its own until it is done.
class ServerShutdown : public QObject {
    Q_OBJECT

public:
    // How long a server has to answer "shutdown", and then to exit.
    static constexpr std::chrono::duration<double> gracePeriod{2.0};

    // Takes the launcher and its client (either may be null) and begins.
    static void begin(std::shared_ptr<LSPServer> server, std::shared_ptr<LSPClient> client);

    // How many endings are under way.
    static std::size_t underWay();

    // Runs the event loop until every ending under way is done, the
    // launchers' processes ended too (ChildProcess::endingsUnderWay). For
    // quitting: each ending is bounded by its grace periods.
    static void finishAll();

private:
    ServerShutdown(std::shared_ptr<LSPServer> server, std::shared_ptr<LSPClient> client);
    ~ServerShutdown() override;

    void sendShutdown();
    void sendExit();
    void finish();

    std::shared_ptr<LSPServer> m_server;
    std::shared_ptr<LSPClient> m_client;
    bool m_exitSent = false;
    bool m_finished = false;
};

}  // namespace lorvane
