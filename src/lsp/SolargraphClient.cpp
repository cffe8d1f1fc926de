#include "lsp/SolargraphClient.h"

#include "lsp/LanguageServerProtocol.h"
#include "lsp/LanguageServerResponseBuffer.h"
#include "lsp/ReadWritePace.h"
#include "lsp/SocketWriteQueue.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <QObject>
#include <QThreadPool>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace lorvane {

namespace LSP = LanguageServerProtocol;

namespace {

const Logger& clientLogger() {
    static const Logger instance("com.orrelin.lorvane.lspClient", "SolargraphClient");
    return instance;
}

int milliseconds(std::chrono::milliseconds duration) { return int(duration.count()); }

// Waits until the socket is ready for events; 0 on time-out, -1 on error
// (errno set). Interrupted waits are resumed.
int waitFor(int socket, short events, std::chrono::milliseconds timeout) {
    for (;;) {
        pollfd entry{socket, events, 0};
        const int ready = ::poll(&entry, 1, milliseconds(timeout));
        if (ready >= 0 || errno != EINTR)
            return ready;
    }
}

// A non-blocking, close-on-exec TCP socket connected to address; -1 with the
// reason when none can be made.
int connectedSocket(const sockaddr_in& address, std::string& reason) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            reason = std::strerror(errno);
            ::close(fd);
            return -1;
        }
        const int ready = waitFor(fd, POLLOUT, SolargraphClient::connectTimeout);
        int error = 0;
        socklen_t length = sizeof error;
        if (ready < 0)
            error = errno;
        else if (ready == 0)
            error = ETIMEDOUT;
        else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0) {
            reason = std::strerror(error);
            ::close(fd);
            return -1;
        }
    }
    // Small messages answer one another: send each at once.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

}  // namespace

std::shared_ptr<SolargraphClient> SolargraphClient::connect(const std::string& host, std::int64_t port,
                                                            std::size_t paceBytes) {
    const std::string address = host + ":" + std::to_string(port);
    const auto fail = [&](const std::string& reason) {
        clientLogger().error("Could not connect to the language server at " + address + ": " + reason);
        return nullptr;
    };
    if (port < 1 || port > 65535)
        return fail("not a valid TCP port");
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(std::uint16_t(port));
    if (::inet_pton(AF_INET, host.c_str(), &socketAddress.sin_addr) != 1)
        return fail("not an IPv4 address");
    // What wakes the reading thread: frames to write, the main thread
    // catching up, the client's end.
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        return fail(std::strerror(errno));
    std::string reason;
    const int fd = connectedSocket(socketAddress, reason);
    if (fd < 0) {
        ::close(wake);
        return fail(reason);
    }
    clientLogger().info("Connected to the language server at " + address);
    return std::shared_ptr<SolargraphClient>(new SolargraphClient(host, port, fd, wake, paceBytes));
}

struct SolargraphClient::Connection {
    Connection(int socket, int wakeFd, std::string address, std::size_t paceBytes)
        : socket(socket),
          wakeFd(wakeFd),
          address(std::move(address)),
          pace(clientLogger(), {}, {}, paceBytes),
          writer(socket, wakeFd, this->address, pace, clientLogger()) {
        // Runs on the main thread, in a release that holds the client.
        pace.setResumeHandler([this] { writer.wake(); });
    }
    ~Connection() {
        ::close(socket);
        ::close(wakeFd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const int socket;
    const int wakeFd;  // an eventfd
    const std::string address;  // "host:port"
    std::atomic<bool> reading{false};
    ReadWritePace pace;
    // What waits to be written, and the reading thread's waits.
    SocketWriteQueue writer;
    std::mutex hookMutex;
    std::function<void()> routingHook;  // hookMutex
};

namespace {

// Joins a reading thread that was told to stop, off the calling thread. The
// global pool is waited for when the application object goes, so no reading
// thread outlives it.
void joinElsewhere(std::thread thread) {
    QThreadPool* pool = QThreadPool::globalInstance();
    // A thread that let its client go itself ends right after; so does one
    // left when the pool is gone at exit.
    if (thread.get_id() == std::this_thread::get_id() || !pool) {
        thread.detach();
        return;
    }
    pool->start([held = std::make_shared<std::thread>(std::move(thread))] { held->join(); });
}

}  // namespace

SolargraphClient::SolargraphClient(std::string host, std::int64_t port, int socket, int wakeFd,
                                   std::size_t paceBytes)
    : DocumentTrackingClient("ruby", clientLogger()),
      m_host(std::move(host)),
      m_port(port),
      m_connection(std::make_shared<Connection>(socket, wakeFd, m_host + ":" + std::to_string(m_port), paceBytes)) {
    m_routing.logger = &clientLogger();
    m_routing.progressDecodingFailure = MessageRouting::ProgressDecodingFailure::ErrorLog;
    // Called from the routing on the reading thread, which holds the client
    // while it routes.
    m_routing.acknowledgeWorkDoneProgressCreate = [this](std::uint64_t id) { sendResponse(id); };
}

SolargraphClient::~SolargraphClient() {
    // Ends the reading thread's wait at once.
    m_connection->writer.stop();
    ::shutdown(m_connection->socket, SHUT_RDWR);
    if (m_readThread.joinable())
        joinElsewhere(std::move(m_readThread));
}

bool SolargraphClient::isReading() const { return m_connection->reading; }

std::size_t SolargraphClient::bytesAwaitingMainThread() const { return m_connection->pace.bytesAwaitingMainThread(); }

bool SolargraphClient::isReadingPaused() const { return m_connection->pace.isPaused(); }

std::size_t SolargraphClient::bytesToWrite() const { return m_connection->writer.bytesToWrite(); }

std::size_t SolargraphClient::replyBytesToWrite() const { return m_connection->writer.replyBytesToWrite(); }

void SolargraphClient::startListening() {
    if (m_listening)
        return;
    m_listening = true;
    m_connection->reading = true;
    m_readThread = std::thread([connection = m_connection, client = weak_from_this()] {
        readLoop(*connection, client);
        connection->reading = false;
    });
}

void SolargraphClient::readLoop(Connection& connection, const std::weak_ptr<LSPClient>& client) {
    std::vector<char> chunk(64 * 1024);
    // Reassembles the frames as the pipe clients do; keeps the beginning of a
    // message that a pass did not complete for the next one.
    LanguageServerResponseBuffer frames([&](std::vector<std::string> bodies) {
        if (!bodies.empty())
            routeBodies(connection, client, std::move(bodies));
    });
    const std::string& address = connection.address;
    SocketWriteQueue& writer = connection.writer;
    // A pass reads no more than the pace lets wait.
    const std::size_t passBytes = std::min(maximumBytesPerPass, connection.pace.maximumBytes());
    std::optional<std::string> end;
    while (!writer.stopping()) {
        if (!connection.pace.mayRead()) {
            // The main thread is behind: what the server sends waits in the
            // socket until it catches up. Frames are still written.
            writer.wait(false, std::nullopt);
            continue;
        }
        std::string text;
        std::size_t readThisPass = 0;
        while (!writer.stopping() && readThisPass < passBytes) {
            const SocketWriteQueue::Wait ready = writer.wait(true, readabilityWait);
            if (ready == SocketWriteQueue::Wait::timedOut)
                break;
            if (ready == SocketWriteQueue::Wait::failed) {
                end = "The connection to the language server at " + address + " failed: " + std::strerror(errno);
                break;
            }
            const ssize_t count = ::recv(connection.socket, chunk.data(), chunk.size(), 0);
            if (count > 0) {
                text.append(chunk.data(), std::size_t(count));
                readThisPass += std::size_t(count);
                writer.pause(pauseAfterRead);
                continue;
            }
            if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            end = count == 0 ? "The language server closed the connection at " + address
                             : "The connection to the language server at " + address + " failed: " +
                                   std::strerror(errno);
            break;
        }
        if (writer.stopping())
            return;
        writer.pause(pauseAfterRead);
        if (!text.empty()) {
            frames.append(text);
            frames.extractMessages();
        }
        if (writer.stopping())
            return;
        if (end) {
            // A write that failed ended the connection: say so.
            if (std::optional<std::string> failure = writer.failure())
                end = std::move(failure);
            frames.finish();
            reportEnd(connection, client, *end);
            return;
        }
        writer.pause(pauseAfterPass);
    }
}

void SolargraphClient::routeBodies(Connection& connection, const std::weak_ptr<LSPClient>& client,
                                   std::vector<std::string> bodies) {
    const std::size_t cost = connection.pace.admit(bodies);
    if (bodies.empty())
        return;
    // Held while the bodies are routed, and let go on the main thread, where
    // the client is destroyed; a client already released routes nothing.
    std::shared_ptr<LSPClient> self = client.lock();
    if (!self)
        return;
    std::function<void()> hook;
    {
        std::lock_guard lock(connection.hookMutex);
        hook = std::move(connection.routingHook);
    }
    if (hook)
        hook();
    const MessageRouting& routing = static_cast<SolargraphClient&>(*self).m_routing;
    routeAndRelease(std::move(self), bodies, cost, routing, connection.pace);
}

void SolargraphClient::runAfterRoutedBodies(std::function<void()> task) {
    std::lock_guard lock(m_connection->hookMutex);
    m_connection->routingHook = std::move(task);
}

void SolargraphClient::sendResponse(std::uint64_t id) {
    m_connection->writer.queueReply(LSP::encodeServerRequestReply(id));
}

bool SolargraphClient::writeFrame(const std::string& frame) { return m_connection->writer.queue(frame); }

void SolargraphClient::requestNotWritten(std::uint64_t id) {
    dropPendingRequest(id, clientLogger(), "The connection to the language server is closed");
}

void SolargraphClient::reportEnd(Connection& connection, const std::weak_ptr<LSPClient>& client,
                                 const std::string& what) {
    // Nothing more is written: what waits goes.
    if (!connection.writer.end())
        return;
    clientLogger().notice(what);
    postToMain(applicationContext(), [client, what] {
        if (const auto self = client.lock())
            static_cast<SolargraphClient&>(*self).handleConnectionEnd(what);
    });
}

void SolargraphClient::handleConnectionEnd(const std::string& what) {
    if (m_connectionEnded)
        return;
    m_connectionEnded = true;
    // The reading thread has routed everything it read.
    m_routing.endRuns();
    forgetOpenDocuments();
    dropPendingRequests(clientLogger(), what);
    if (auto handler = serverEndHandler())
        handler(ServerError::connectionFailed(what + "."));
}

std::uint64_t SolargraphClient::prepareCallHierarchy(const SymbolInformation& symbol, ResponseHandler handler) {
    return openAndPrepareCallHierarchy(symbol, std::move(handler));
}

std::uint64_t SolargraphClient::incomingCalls(const CallHierarchyItem& item, ResponseHandler handler) {
    return sendRequest("callHierarchy/incomingCalls", {{"item", item.encode()}}, std::move(handler));
}

std::uint64_t SolargraphClient::outgoingCalls(const CallHierarchyItem& item, ResponseHandler handler) {
    return sendRequest("callHierarchy/outgoingCalls", {{"item", item.encode()}}, std::move(handler));
}

}  // namespace lorvane
