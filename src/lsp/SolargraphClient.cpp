#include "lsp/SolargraphClient.h"

#include "lsp/LanguageServerProtocol.h"
#include "lsp/LanguageServerResponseBuffer.h"
#include "lsp/ReadingPace.h"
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
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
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
    std::string reason;
    const int fd = connectedSocket(socketAddress, reason);
    if (fd < 0)
        return fail(reason);
    clientLogger().info("Connected to the language server at " + address);
    return std::shared_ptr<SolargraphClient>(new SolargraphClient(host, port, fd));
}

struct SolargraphClient::Connection {
    Connection(int socket, std::string address) : socket(socket), address(std::move(address)) {}
    ~Connection() { ::close(socket); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const int socket;
    const std::string address;  // "host:port"
    std::mutex writeMutex;
    // Why the first write that failed ended the connection (writeMutex).
    std::string writeFailure;
    std::atomic<bool> stopping{false};
    std::atomic<bool> endReported{false};
    std::atomic<bool> reading{false};
    ReadingPace pace;
    std::atomic<bool> readingPaused{false};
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

SolargraphClient::SolargraphClient(std::string host, std::int64_t port, int socket)
    : DocumentTrackingClient("ruby", clientLogger()),
      m_host(std::move(host)),
      m_port(port),
      m_connection(std::make_shared<Connection>(socket, m_host + ":" + std::to_string(m_port))) {
    m_routing.logger = &clientLogger();
    m_routing.progressDecodingFailure = MessageRouting::ProgressDecodingFailure::ErrorLog;
    // Called from handleMessage on the reading thread, which holds the
    // client while it routes.
    m_routing.acknowledgeWorkDoneProgressCreate = [this](std::uint64_t id) { sendResponse(id); };
}

SolargraphClient::~SolargraphClient() {
    m_connection->stopping = true;
    // Ends the reading thread's wait for the socket at once.
    ::shutdown(m_connection->socket, SHUT_RDWR);
    if (m_readThread.joinable())
        joinElsewhere(std::move(m_readThread));
}

bool SolargraphClient::isReading() const { return m_connection->reading; }

std::size_t SolargraphClient::bytesAwaitingRouting() const { return m_connection->pace.bytes(); }

bool SolargraphClient::isReadingPaused() const { return m_connection->readingPaused; }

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
        connection.readingPaused = !connection.pace.mayRead();
        if (connection.readingPaused) {
            // The main thread is behind: what the server sends waits in the socket.
            std::this_thread::sleep_for(pauseAfterPass);
            continue;
        }
        std::string text;
        std::size_t readThisPass = 0;
        while (!connection.stopping && readThisPass < maximumBytesPerPass) {
            const int ready = waitFor(connection.socket, POLLIN, readabilityWait);
            if (ready == 0)
                break;
            if (ready < 0) {
                end = "The connection to the language server at " + address + " failed: " + std::strerror(errno);
                break;
            }
            const ssize_t count = ::recv(connection.socket, chunk.data(), chunk.size(), 0);
            if (count > 0) {
                text.append(chunk.data(), std::size_t(count));
                readThisPass += std::size_t(count);
                std::this_thread::sleep_for(pauseAfterRead);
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
        std::this_thread::sleep_for(pauseAfterRead);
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
        std::this_thread::sleep_for(pauseAfterPass);
    }
}

void SolargraphClient::routeBodies(Connection& connection, const std::weak_ptr<LSPClient>& client,
                                   std::vector<std::string> bodies) {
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
    std::size_t cost = 0;
    for (const auto& body : bodies)
        cost += ReadingPace::cost(body);
    connection.pace.read(cost);
    auto& solargraph = static_cast<SolargraphClient&>(*self);
    for (auto& body : bodies) {
        solargraph.handleMessage(body);
        std::string().swap(body);
    }
    // After the calls that hand the messages over.
    postToMain(applicationContext(), [self = std::move(self), cost] {
        static_cast<SolargraphClient&>(*self).m_connection->pace.taken(cost);
    });
}

void SolargraphClient::runAfterRoutedBodies(std::function<void()> task) {
    std::lock_guard lock(m_connection->hookMutex);
    m_connection->routingHook = std::move(task);
}

void SolargraphClient::handleMessage(const std::string& body) { routeMessage(body, m_routing); }

void SolargraphClient::sendResponse(std::uint64_t id) { writeFrame(LSP::encodeServerRequestReply(id)); }

bool SolargraphClient::writeFrame(const std::string& frame) {
    std::string failure;
    std::string end;  // set by the first write that fails
    Connection& connection = *m_connection;
    {
        std::lock_guard lock(connection.writeMutex);
        if (connection.endReported || !connection.writeFailure.empty()) {
            failure = "the connection is closed";
        } else {
            std::size_t written = 0;
            while (written < frame.size()) {
                const ssize_t count =
                    ::send(connection.socket, frame.data() + written, frame.size() - written, MSG_NOSIGNAL);
                if (count >= 0) {
                    written += std::size_t(count);
                    continue;
                }
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    const int ready = waitFor(connection.socket, POLLOUT, writeTimeout);
                    if (ready > 0)
                        continue;
                    failure = ready == 0 ? "the server took nothing for " + std::to_string(writeTimeout.count()) +
                                               " seconds"
                                         : std::strerror(errno);
                    break;
                }
                failure = std::strerror(errno);
                break;
            }
            // A frame written in part leaves the stream unreadable: end it.
            if (!failure.empty()) {
                ::shutdown(connection.socket, SHUT_RDWR);
                end = connection.writeFailure =
                    "The connection to the language server at " + connection.address + " failed: " + failure;
            }
        }
    }
    if (failure.empty())
        return true;
    if (connection.stopping)
        return false;
    clientLogger().error("Could not write a message to the language server: " + failure);
    // The reading thread ends the connection once it has routed what it read
    // before the end; without it, the end is reported here.
    if (!end.empty() && !connection.reading)
        reportEnd(connection, weak_from_this(), end);
    return false;
}

void SolargraphClient::requestNotWritten(std::uint64_t id) {
    dropPendingRequest(id, clientLogger(), "The connection to the language server is closed");
}

void SolargraphClient::reportEnd(Connection& connection, const std::weak_ptr<LSPClient>& client,
                                 const std::string& what) {
    if (connection.endReported.exchange(true))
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
