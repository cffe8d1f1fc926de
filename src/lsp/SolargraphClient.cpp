#include "lsp/SolargraphClient.h"

#include "lsp/LanguageServerProtocol.h"
#include "lsp/LanguageServerResponseBuffer.h"
#include "lsp/ReadWritePace.h"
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

#include <atomic>
#include <deque>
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

std::shared_ptr<SolargraphClient> SolargraphClient::connect(const std::string& host, std::int64_t port) {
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
    return std::shared_ptr<SolargraphClient>(new SolargraphClient(host, port, fd, wake));
}

struct SolargraphClient::Connection {
    Connection(int socket, int wakeFd, std::string address)
        : socket(socket), wakeFd(wakeFd), address(std::move(address)) {
        // Runs on the main thread, in a release that holds the client.
        pace.setResumeHandler([this] { wake(); });
    }
    ~Connection() {
        ::close(socket);
        ::close(wakeFd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Any thread.
    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
    }
    // Queues a whole frame for the reading thread to write; false when the
    // connection is closed, which is logged once. Any thread.
    bool queue(const std::string& frame);

    // The reading thread's waits. Waits until the socket is readable (when
    // forReading) or timeout has passed, writing what the queue holds
    // whenever the socket takes it. Without a timeout, returns once woken.
    enum class Wait { readable, timedOut, woken, failed };
    Wait wait(bool forReading, std::optional<std::chrono::milliseconds> timeout);
    void pause(std::chrono::milliseconds duration) { wait(false, duration); }
    // Writes from the queue until the socket takes no more. A frame that
    // cannot be written whole leaves the stream unreadable: the connection
    // ends, and its reading with it.
    void flush();

    const int socket;
    const int wakeFd;  // an eventfd
    const std::string address;  // "host:port"
    std::mutex writeMutex;
    // The frames that wait to be written, whole; the reading thread writes
    // the first and takes it off (writeMutex).
    std::deque<std::string> outgoing;
    std::size_t writtenOfFirst = 0;  // reading thread
    std::atomic<std::size_t> bytesToWrite{0};
    // Why the first write that failed ended the connection (writeMutex).
    std::string writeFailure;
    // A frame that could not be queued or written was logged (writeMutex).
    bool reportedWriteFailure = false;
    std::atomic<bool> stopping{false};
    std::atomic<bool> endReported{false};
    std::atomic<bool> reading{false};
    ReadWritePace pace{clientLogger()};
    std::mutex hookMutex;
    std::function<void()> routingHook;  // hookMutex
};

bool SolargraphClient::Connection::queue(const std::string& frame) {
    bool queued = false;
    bool report = false;
    {
        std::lock_guard lock(writeMutex);
        queued = !endReported && writeFailure.empty();
        if (queued) {
            outgoing.push_back(frame);
            bytesToWrite += frame.size();
        } else {
            report = !std::exchange(reportedWriteFailure, true);
        }
    }
    if (queued) {
        wake();
        return true;
    }
    if (report && !stopping)
        clientLogger().error("Could not write a message to the language server: the connection is closed");
    return false;
}

void SolargraphClient::Connection::flush() {
    for (;;) {
        const std::string* first = nullptr;
        {
            std::lock_guard lock(writeMutex);
            if (outgoing.empty() || !writeFailure.empty())
                return;
            // Only this thread takes frames off, and adding frames at the
            // back leaves this one where it is.
            first = &outgoing.front();
        }
        const ssize_t count = ::send(socket, first->data() + writtenOfFirst, first->size() - writtenOfFirst,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) {
            writtenOfFirst += std::size_t(count);
            bytesToWrite -= std::size_t(count);
            if (writtenOfFirst == first->size()) {
                std::lock_guard lock(writeMutex);
                outgoing.pop_front();
                writtenOfFirst = 0;
            }
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        const std::string reason = count < 0 ? std::strerror(errno) : "the server took nothing";
        {
            std::lock_guard lock(writeMutex);
            writeFailure = "The connection to the language server at " + address + " failed: " + reason;
            reportedWriteFailure = true;
            outgoing.clear();
            bytesToWrite = 0;
        }
        ::shutdown(socket, SHUT_RDWR);
        if (!stopping)
            clientLogger().error("Could not write a message to the language server: " + reason);
        return;
    }
}

SolargraphClient::Connection::Wait SolargraphClient::Connection::wait(
    bool forReading, std::optional<std::chrono::milliseconds> timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    for (;;) {
        if (stopping)
            return Wait::timedOut;
        bool writing = false;
        {
            std::lock_guard lock(writeMutex);
            writing = !outgoing.empty() && writeFailure.empty();
        }
        const short events = short((forReading ? POLLIN : 0) | (writing ? POLLOUT : 0));
        pollfd entries[2] = {{events != 0 ? socket : -1, events, 0}, {wakeFd, POLLIN, 0}};
        int waitMs = -1;
        if (timeout) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return Wait::timedOut;
            waitMs = int(left.count());
        }
        const int ready = ::poll(entries, 2, waitMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Wait::failed;
        }
        bool woken = false;
        if (entries[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(wakeFd, &count, sizeof count);
            woken = true;
        }
        const short got = entries[0].revents;
        if (writing && (got & (POLLOUT | POLLERR | POLLHUP)))
            flush();
        if (forReading && (got & (POLLIN | POLLERR | POLLHUP)))
            return Wait::readable;
        if (woken && !timeout)
            return Wait::woken;
    }
}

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

SolargraphClient::SolargraphClient(std::string host, std::int64_t port, int socket, int wakeFd)
    : DocumentTrackingClient("ruby", clientLogger()),
      m_host(std::move(host)),
      m_port(port),
      m_connection(std::make_shared<Connection>(socket, wakeFd, m_host + ":" + std::to_string(m_port))) {
    m_routing.logger = &clientLogger();
    m_routing.progressDecodingFailure = MessageRouting::ProgressDecodingFailure::ErrorLog;
    // Called from the routing on the reading thread, which holds the client
    // while it routes.
    m_routing.acknowledgeWorkDoneProgressCreate = [this](std::uint64_t id) { sendResponse(id); };
}

SolargraphClient::~SolargraphClient() {
    m_connection->stopping = true;
    // Ends the reading thread's wait at once.
    m_connection->wake();
    ::shutdown(m_connection->socket, SHUT_RDWR);
    if (m_readThread.joinable())
        joinElsewhere(std::move(m_readThread));
}

bool SolargraphClient::isReading() const { return m_connection->reading; }

std::size_t SolargraphClient::bytesAwaitingMainThread() const { return m_connection->pace.bytesAwaitingMainThread(); }

bool SolargraphClient::isReadingPaused() const { return m_connection->pace.isPaused(); }

std::size_t SolargraphClient::bytesToWrite() const { return m_connection->bytesToWrite; }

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
    std::optional<std::string> end;
    while (!connection.stopping) {
        if (!connection.pace.mayRead()) {
            // The main thread is behind: what the server sends waits in the
            // socket until it catches up. Frames are still written.
            connection.wait(false, std::nullopt);
            continue;
        }
        std::string text;
        std::size_t readThisPass = 0;
        while (!connection.stopping && readThisPass < maximumBytesPerPass) {
            const Connection::Wait ready = connection.wait(true, readabilityWait);
            if (ready == Connection::Wait::timedOut)
                break;
            if (ready == Connection::Wait::failed) {
                end = "The connection to the language server at " + address + " failed: " + std::strerror(errno);
                break;
            }
            const ssize_t count = ::recv(connection.socket, chunk.data(), chunk.size(), 0);
            if (count > 0) {
                text.append(chunk.data(), std::size_t(count));
                readThisPass += std::size_t(count);
                connection.pause(pauseAfterRead);
                continue;
            }
            if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            end = count == 0 ? "The language server closed the connection at " + address
                             : "The connection to the language server at " + address + " failed: " +
                                   std::strerror(errno);
            break;
        }
        if (connection.stopping)
            return;
        connection.pause(pauseAfterRead);
        if (!text.empty()) {
            frames.append(text);
            frames.extractMessages();
        }
        if (connection.stopping)
            return;
        if (end) {
            {
                // A write that failed ended the connection: say so.
                std::lock_guard lock(connection.writeMutex);
                if (!connection.writeFailure.empty())
                    end = connection.writeFailure;
            }
            frames.finish();
            reportEnd(connection, client, *end);
            return;
        }
        connection.pause(pauseAfterPass);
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
    if (m_connection->pace.mayQueueReply(m_connection->bytesToWrite))
        writeFrame(LSP::encodeServerRequestReply(id));
}

bool SolargraphClient::writeFrame(const std::string& frame) { return m_connection->queue(frame); }

void SolargraphClient::requestNotWritten(std::uint64_t id) {
    dropPendingRequest(id, clientLogger(), "The connection to the language server is closed");
}

void SolargraphClient::reportEnd(Connection& connection, const std::weak_ptr<LSPClient>& client,
                                 const std::string& what) {
    {
        // Nothing more is written: what waits goes.
        std::lock_guard lock(connection.writeMutex);
        if (connection.endReported.exchange(true))
            return;
        connection.outgoing.clear();
        connection.bytesToWrite = 0;
    }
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
