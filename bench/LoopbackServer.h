#pragma once

// A server on the loopback for the benchmarks of the socket client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <thread>

namespace lorvane::bench {

// Writes all of bytes to the connection; false once it takes no more.
inline bool sendAll(int connection, std::string_view bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t count = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0)
            return false;
        sent += std::size_t(count);
    }
    return true;
}

// Accepts one connection, runs write on it (what the server sends, for
// example with sendAll), and then reads what comes until the connection is
// closed.
class LoopbackServer {
public:
    explicit LoopbackServer(std::function<void(int connection)> write) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port = ntohs(address.sin_port);
        m_thread = std::thread([this, write = std::move(write)] {
            const int connection = ::accept(m_listener, nullptr, nullptr);
            write(connection);
            char sink[65536];
            while (::recv(connection, sink, sizeof sink, 0) > 0) {
            }
            ::close(connection);
        });
    }
    // Writes bytes (kept by the caller).
    explicit LoopbackServer(std::string_view bytes)
        : LoopbackServer([bytes](int connection) { sendAll(connection, bytes); }) {}
    ~LoopbackServer() {
        m_thread.join();
        ::close(m_listener);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::int64_t port = 0;

private:
    int m_listener = -1;
    std::thread m_thread;
};

}  // namespace lorvane::bench
