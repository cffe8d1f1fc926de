#include "lsp/SolargraphClient.h"

#include "lsp/LanguageServerProtocol.h"
#include "lsp/LanguageServerResponseBuffer.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <QObject>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

SolargraphClient::SolargraphClient(std::string host, std::int64_t port, int socket)
    : DocumentTrackingClient("ruby", clientLogger()),
      m_host(std::move(host)),
      m_port(port),
      m_socket(socket) {
    m_routing.logger = &clientLogger();
    m_routing.progressDecodingFailure = MessageRouting::ProgressDecodingFailure::ErrorLog;
    // Called from handleMessage on the reading thread, which the destructor
    // waits for.
    m_routing.acknowledgeWorkDoneProgressCreate = [this](std::uint64_t id) { sendResponse(id); };
}

SolargraphClient::~SolargraphClient() {
    m_stopping = true;
    // Wakes the reading thread should it wait to write a reply.
    ::shutdown(m_socket, SHUT_RDWR);
    if (m_readThread.joinable())
        m_readThread.join();
    ::close(m_socket);
}

std::string SolargraphClient::address() const { return m_host + ":" + std::to_string(m_port); }

void SolargraphClient::startListening() {
    if (m_listening)
        return;
    m_listening = true;
    m_reading = true;
    m_readThread = std::thread([this] {
        readLoop();
        m_reading = false;
    });
}

void SolargraphClient::readLoop() {
    std::vector<char> chunk(64 * 1024);
    // Reassembles the frames as the pipe clients do; keeps the beginning of a
    // message that a pass did not complete for the next one.
    LanguageServerResponseBuffer frames([this](std::vector<std::string> bodies) {
        for (const auto& body : bodies)
            handleMessage(body);
    });
    std::optional<std::string> end;
    while (!m_stopping) {
        std::string text;
        std::size_t readThisPass = 0;
        while (!m_stopping && readThisPass < maximumBytesPerPass) {
            const int ready = waitFor(m_socket, POLLIN, readabilityWait);
            if (ready == 0)
                break;
            if (ready < 0) {
                end = "The connection to the language server at " + address() + " failed: " + std::strerror(errno);
                break;
            }
            const ssize_t count = ::recv(m_socket, chunk.data(), chunk.size(), 0);
            if (count > 0) {
                text.append(chunk.data(), std::size_t(count));
                readThisPass += std::size_t(count);
                std::this_thread::sleep_for(pauseAfterRead);
                continue;
            }
            if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            end = count == 0 ? "The language server closed the connection at " + address()
                             : "The connection to the language server at " + address() + " failed: " +
                                   std::strerror(errno);
            break;
        }
        if (m_stopping)
            return;
        std::this_thread::sleep_for(pauseAfterRead);
        if (!text.empty()) {
            frames.append(text);
            frames.extractMessages();
        }
        if (end) {
            {
                // A write that failed ended the connection: say so.
                std::lock_guard lock(m_writeMutex);
                if (!m_writeFailure.empty())
                    end = m_writeFailure;
            }
            if (!frames.buffer().empty())
                clientLogger().notice("Dropped " + std::to_string(frames.buffer().size()) +
                                      " bytes that formed no complete message");
            reportEnd(*end);
            return;
        }
        std::this_thread::sleep_for(pauseAfterPass);
    }
}

void SolargraphClient::handleMessage(const std::string& body) { routeMessage(body, m_routing); }

void SolargraphClient::sendResponse(std::uint64_t id) { writeFrame(LSP::encodeServerRequestReply(id)); }

bool SolargraphClient::writeFrame(const std::string& frame) {
    std::string failure;
    std::string end;  // set by the first write that fails
    {
        std::lock_guard lock(m_writeMutex);
        if (m_endReported || !m_writeFailure.empty()) {
            failure = "the connection is closed";
        } else {
            std::size_t written = 0;
            while (written < frame.size()) {
                const ssize_t count =
                    ::send(m_socket, frame.data() + written, frame.size() - written, MSG_NOSIGNAL);
                if (count >= 0) {
                    written += std::size_t(count);
                    continue;
                }
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    const int ready = waitFor(m_socket, POLLOUT, writeTimeout);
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
                ::shutdown(m_socket, SHUT_RDWR);
                end = m_writeFailure = "The connection to the language server at " + address() + " failed: " + failure;
            }
        }
    }
    if (failure.empty())
        return true;
    if (m_stopping)
        return false;
    clientLogger().error("Could not write a message to the language server: " + failure);
    // The reading thread ends the connection once it has routed what it read
    // before the end; without it, the end is reported here.
    if (!end.empty() && !m_reading)
        reportEnd(end);
    return false;
}

void SolargraphClient::requestNotWritten(std::uint64_t id) {
    dropPendingRequest(id, clientLogger(), "The connection to the language server is closed");
}

void SolargraphClient::reportEnd(const std::string& what) {
    if (m_endReported.exchange(true))
        return;
    clientLogger().notice(what);
    postToMain(applicationContext(), [client = weak_from_this(), what] {
        if (const auto self = client.lock())
            static_cast<SolargraphClient&>(*self).handleConnectionEnd(what);
    });
}

void SolargraphClient::handleConnectionEnd(const std::string& what) {
    if (m_connectionEnded)
        return;
    m_connectionEnded = true;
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
