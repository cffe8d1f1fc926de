#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace lorvane {

class Logger;
class ReadWritePace;

// What waits to be written to a language server over a socket, and the waits
// of the one thread that writes it (the socket client's reading thread).
//
// Frames are queued whole, from any thread, and queuing never waits for the
// server: the writing thread sends them with non-blocking sends whenever the
// socket takes more, in each of its waits (poll), whether it waits for the
// socket to become readable, pauses between reads, or waits for the main
// thread to catch up. Each frame queued wakes that thread through the
// eventfd, as wake() does (the pace resuming, the owner going), so a frame
// never waits for anything but the socket. No send raises SIGPIPE.
//
// The replies that the client owes the server's requests go through
// queueReply, which drops them past the pace's bound
// (ReadWritePace::mayQueueReply); the client's own frames are always queued.
//
// A send that fails ends the connection: the socket is shut down both ways
// (so the reading meets its end), what waits is dropped, failure() says why,
// and no frame is queued any more; end() does the same without a failure.
// The first frame that cannot be sent or queued is logged, and no other.
class SocketWriteQueue {
public:
    enum class Wait { readable, timedOut, woken, failed };

    // socket: connected and non-blocking; wakeFd: an eventfd; neither is
    // closed here. address ("host:port") names the server in failure().
    // Logs through logger.
    SocketWriteQueue(int socket, int wakeFd, std::string address, ReadWritePace& pace, const Logger& logger);
    SocketWriteQueue(const SocketWriteQueue&) = delete;
    SocketWriteQueue& operator=(const SocketWriteQueue&) = delete;

    // Queues a frame of the client's own; false when the connection has
    // ended. Any thread.
    bool queue(const std::string& frame);
    // Queues a reply to a server request, unless the pace drops it; false
    // when it is dropped or the connection has ended. Any thread.
    bool queueReply(const std::string& frame);

    // Ends the writing thread's wait. Any thread.
    void wake();
    // The owner goes: every wait returns at once, and nothing more is
    // logged. Any thread.
    void stop();
    bool stopping() const { return m_stopping.load(); }

    // What was queued and not yet taken by the socket, and of it what the
    // replies hold. Any thread.
    std::size_t bytesToWrite() const { return m_bytesToWrite.load(); }
    std::size_t replyBytesToWrite();
    // Why a send ended the connection, once one did. Any thread.
    std::optional<std::string> failure() const;

    // The writing thread's waits. Waits until the socket is readable (when
    // forReading) or timeout has passed, sending what waits whenever the
    // socket takes it. Without a timeout, returns once woken.
    Wait wait(bool forReading, std::optional<std::chrono::milliseconds> timeout);
    void pause(std::chrono::milliseconds duration) { wait(false, duration); }
    // Sends what waits until the socket takes no more (writing thread).
    void flush();
    // Nothing more is written: what waits is dropped, later frames are
    // refused, and the pace says what it counted of what it dropped
    // (ReadWritePace::finishRuns). True for the call that ended the
    // connection's writing, false when it had already ended that way
    // (writing thread).
    bool end();

private:
    bool push(const std::string& frame, bool reply);

    const int m_socket;
    const int m_wakeFd;
    const std::string m_address;
    ReadWritePace& m_pace;
    const Logger& m_logger;
    mutable std::mutex m_mutex;
    // The frames that wait, whole; the writing thread sends the first and
    // takes it off (m_mutex).
    std::deque<std::string> m_frames;
    std::size_t m_sentOfFirst = 0;  // writing thread
    std::atomic<std::size_t> m_bytesToWrite{0};
    // Why the first send that failed ended the connection (m_mutex).
    std::string m_failure;
    bool m_ended = false;  // m_mutex
    // A frame that could not be sent or queued was logged (m_mutex).
    bool m_reportedWriteFailure = false;
    std::atomic<bool> m_stopping{false};
};

}  // namespace lorvane
