#pragma once

#include "lsp/DocumentTrackingClient.h"
#include "lsp/ReadWritePace.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QObject;

namespace lorvane {

// The client of Solargraph, the language server of Ruby projects, over a TCP
// connection to the port the server announced.
//
// The server's messages are read on a thread of the client's own, in passes:
// each pass reads while the socket becomes readable within 10 ms, pausing
// 1 ms after each read, then pauses 1 ms, routes the complete messages it has
// (answers to their handlers, "$/progress" to the notification handler, a
// "window/workDoneProgress/create" request acknowledged from the reading
// thread), and pauses 10 ms before the next pass. Frames are reassembled as
// in the pipe clients (LanguageServerResponseBuffer), so the bytes of a
// message that is not complete at the end of a pass are kept for the next one. A pass
// stops reading once it has 1 MiB (or the pace's bound, when smaller), so a
// server that never pauses still has its messages routed. Reading keeps the
// pace at which the main thread takes the messages (ReadWritePace, as in the
// pipe clients, with the bound the client is made with): while the messages
// of more than the bound read wait for the main thread, no pass reads, what
// the server sends waits in the socket, and the thread waits until the main
// thread has caught up; the messages that routing would drop unread never
// hold it up.
//
// All six kinds of answer are decoded, as in the pipe clients. Documents are
// opened as "ruby" and tracked (DocumentTrackingClient); the call hierarchy
// is asked at the start of the item's selection range after opening its
// document, and call-hierarchy items go back with the server's data
// unchanged. Unlike the pipe clients, it reports no indexing progress of its
// own: the server's own "Mapping workspace" progress finishes the initial
// indexing.
//
// Frames written from the main thread and from the reading thread join one
// queue (SocketWriteQueue), each whole, and the reading thread writes them as
// the socket takes them, in its waits and pauses: writing never waits for the
// server, and never raises SIGPIPE. The replies to the server's requests that
// wait are bounded as in the pipe clients: past the pace's bound they are
// dropped, logged once. When the server closes the connection,
// the connection fails, or a frame cannot be written, the reading stops,
// what waits to be written is dropped, and once the messages read before are
// routed every request that awaits an answer is dropped and the server-end
// handler gets a connectionFailed error, once, on the main thread. A request
// whose frame cannot be queued (the connection has ended) fails alone, at
// once; the first such frame is logged.
//
// Releasing the client never waits for its reading thread. The thread holds
// the client only while it routes the bodies of a pass, and lets it go on the
// main thread; a release meanwhile leaves those bodies to be routed, and
// their handlers still run. Destroying the client stops the reading and shuts
// the socket down, so the thread ends within one wait for the socket, without
// touching the client again; it is joined on a worker of the global thread
// pool, which the application object waits for on its way out, and the
// socket is closed once the thread is done with it.
//
// Created, listened, used and destroyed on the main thread, except where said.
// Logs under "com.orrelin.lorvane.lspClient.SolargraphClient".
class SolargraphClient final : public DocumentTrackingClient {
public:
    static constexpr std::chrono::milliseconds readabilityWait{10};
    static constexpr std::chrono::milliseconds pauseAfterRead{1};
    static constexpr std::chrono::milliseconds pauseAfterPass{10};
    static constexpr std::size_t maximumBytesPerPass = std::size_t(1) << 20;
    // A connection that is not made within this time fails.
    static constexpr std::chrono::seconds connectTimeout{5};

    // Connects to host (an IPv4 address) and port before it returns. Null,
    // with the reason logged, when the port is not 1 to 65535 or no
    // connection can be made. paceBytes: the bound of the client's pace
    // (ReadWritePace).
    static std::shared_ptr<SolargraphClient> connect(const std::string& host, std::int64_t port,
                                                     std::size_t paceBytes = ReadWritePace::defaultMaximumBytes);
    ~SolargraphClient() override;
    SolargraphClient(const SolargraphClient&) = delete;
    SolargraphClient& operator=(const SolargraphClient&) = delete;

    const std::string& host() const { return m_host; }
    std::int64_t port() const { return m_port; }

    // Starts the reading thread; later calls change nothing.
    void startListening() override;
    bool isListening() const { return m_listening; }
    // Whether the reading thread runs: from startListening until the
    // connection ends or the client is destroyed. Any thread.
    bool isReading() const;
    // What the bodies read cost until the main thread has taken their
    // messages (ReadWritePace::cost), and whether reading waits for it. Any
    // thread.
    std::size_t bytesAwaitingMainThread() const;
    bool isReadingPaused() const;
    // What was written and not yet taken by the socket, and of it what the
    // replies to the server's requests hold. Any thread.
    std::size_t bytesToWrite() const;
    std::size_t replyBytesToWrite() const;

    // Opens the item's document, then asks at the start of its selection
    // range (of its range when it has none), once the document is read
    // (openAndPrepareCallHierarchy).
    std::uint64_t prepareCallHierarchy(const SymbolInformation& symbol, ResponseHandler handler) override;
    // {"item": the item, with the server's data}.
    std::uint64_t incomingCalls(const CallHierarchyItem& item, ResponseHandler handler) override;
    std::uint64_t outgoingCalls(const CallHierarchyItem& item, ResponseHandler handler) override;

    // Whether the end of the connection has been handled (main thread).
    bool connectionEnded() const { return m_connectionEnded; }

    // Runs task on the reading thread once the bodies read so far are
    // routed, when it next has bodies to route, before them and holding what
    // their routing holds (tests hold the routing up with it). Any thread.
    void runAfterRoutedBodies(std::function<void()> task);

protected:
    // Callable from any thread.
    bool writeFrame(const std::string& frame) override;
    void requestNotWritten(std::uint64_t id) override;

private:
    // What the reading thread shares with the client, and keeps after it.
    struct Connection;

    SolargraphClient(std::string host, std::int64_t port, int socket, int wakeFd, std::size_t paceBytes);

    // The reading thread's work: it holds the client only to route.
    static void readLoop(Connection& connection, const std::weak_ptr<LSPClient>& client);
    static void routeBodies(Connection& connection, const std::weak_ptr<LSPClient>& client,
                            std::vector<std::string> bodies);
    // The empty success reply to a server request (reading thread).
    void sendResponse(std::uint64_t id);
    // Posts the end of the connection to the main thread, once. Any thread.
    static void reportEnd(Connection& connection, const std::weak_ptr<LSPClient>& client, const std::string& what);
    void handleConnectionEnd(const std::string& what);

    const std::string m_host;
    const std::int64_t m_port;
    const std::shared_ptr<Connection> m_connection;
    MessageRouting m_routing;
    bool m_listening = false;
    bool m_connectionEnded = false;
    std::thread m_readThread;
};

}  // namespace lorvane
