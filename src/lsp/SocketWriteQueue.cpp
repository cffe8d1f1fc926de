/*
 * Keeps the frames waiting for a language server in a mutex-guarded deque that any thread fills,
 * and drains it on the one writing thread. wait polls the socket together with the eventfd and
 * calls flush whenever the socket is writable; flush sends the front frame with non-blocking sends
 * and keeps how much of it went in m_sentOfFirst. A failed send or end() empties the queue and
 * zeroes the byte count, after which push refuses frames and logs that only once. stop sets the
 * flag that every wait checks and writes the eventfd, so a blocked poll returns.
 */
#include "lsp/SocketWriteQueue.h"

#include "lsp/ReadWritePace.h"
#include "platform/Log.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace lorvane {

SocketWriteQueue::SocketWriteQueue(int socket, int wakeFd, std::string address, ReadWritePace& pace,
                                   const Logger& logger)
    : m_socket(socket), m_wakeFd(wakeFd), m_address(std::move(address)), m_pace(pace), m_logger(logger) {}

void SocketWriteQueue::wake() {
    const std::uint64_t one = 1;
    // Adds one to the eventfd counter, which keeps it readable until wait reads it back; the
    // result is ignored because wait only needs it to be readable.
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void SocketWriteQueue::stop() {
    m_stopping = true;
    wake();
}

bool SocketWriteQueue::queue(const std::string& frame) { return push(frame, false); }

bool SocketWriteQueue::queueReply(const std::string& frame) { return push(frame, true); }

bool SocketWriteQueue::push(const std::string& frame, bool reply) {
    bool report = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_ended || !m_failure.empty()) {
            // std::exchange hands back the old flag, so only the first refused frame is logged.
            report = !std::exchange(m_reportedWriteFailure, true);
        } else if (reply && !m_pace.mayQueueReply(frame.size(), m_bytesToWrite)) {
            return false;
        } else {
            m_frames.push_back(frame);
            m_bytesToWrite += frame.size();
            m_pace.queued(frame.size(), reply);
            // Sent in the writing thread's wait, whatever it waits for.
            wake();
            return true;
        }
    }
    if (report && !m_stopping)
        m_logger.error("Could not write a message to the language server: the connection is closed");
    return false;
}

std::size_t SocketWriteQueue::replyBytesToWrite() {
    std::lock_guard lock(m_mutex);
    return m_pace.replyBytesToWrite(m_bytesToWrite);
}

std::optional<std::string> SocketWriteQueue::failure() const {
    std::lock_guard lock(m_mutex);
    if (m_failure.empty())
        return std::nullopt;
    return m_failure;
}

bool SocketWriteQueue::end() {
    std::lock_guard lock(m_mutex);
    if (std::exchange(m_ended, true))
        return false;
    m_frames.clear();
    m_sentOfFirst = 0;
    m_bytesToWrite = 0;
    // Under the lock that the replies are dropped under; this thread is the
    // one that admits what is read.
    m_pace.finishRuns();
    return true;
}

void SocketWriteQueue::flush() {
    for (;;) {
        const std::string* first = nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (m_frames.empty() || m_ended || !m_failure.empty())
                return;
            // Only this thread takes frames off, and adding frames at the
            // back leaves this one where it is.
            first = &m_frames.front();
        }
        // The frame is used outside the lock: push_back on a deque keeps references to existing
        // elements valid, and only this thread pops.
        const ssize_t count = ::send(m_socket, first->data() + m_sentOfFirst, first->size() - m_sentOfFirst,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) {
            m_sentOfFirst += std::size_t(count);
            m_bytesToWrite -= std::size_t(count);
            // For example a 100-byte frame sent as 60 then 40 bytes: m_sentOfFirst goes 0, 60,
            // 100, then the frame is popped and the offset reset for the next one.
            if (m_sentOfFirst == first->size()) {
                std::lock_guard lock(m_mutex);
                m_frames.pop_front();
                m_sentOfFirst = 0;
            }
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // A zero count means send took nothing although bytes were left.
        const std::string reason = count < 0 ? std::strerror(errno) : "the server took nothing";
        {
            std::lock_guard lock(m_mutex);
            m_failure = "The connection to the language server at " + m_address + " failed: " + reason;
            // Marked as reported so push logs nothing more for the frames it refuses after this.
            m_reportedWriteFailure = true;
            m_frames.clear();
            m_sentOfFirst = 0;
            m_bytesToWrite = 0;
        }
        ::shutdown(m_socket, SHUT_RDWR);
        if (!m_stopping)
            m_logger.error("Could not write a message to the language server: " + reason);
        return;
    }
}

SocketWriteQueue::Wait SocketWriteQueue::wait(bool forReading, std::optional<std::chrono::milliseconds> timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    for (;;) {
        if (m_stopping)
            return Wait::timedOut;
        bool writing = false;
        {
            std::lock_guard lock(m_mutex);
            writing = !m_frames.empty() && !m_ended && m_failure.empty();
        }
        const short events = short((forReading ? POLLIN : 0) | (writing ? POLLOUT : 0));
        // A negative descriptor makes poll ignore that entry, so with no events only the eventfd
        // is watched.
        pollfd entries[2] = {{events != 0 ? m_socket : -1, events, 0}, {m_wakeFd, POLLIN, 0}};
        int waitMs = -1;
        if (timeout) {
            // Rounded up so a remainder such as 0.4 ms waits 1 ms instead of polling with 0 and
            // spinning.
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
            // Reading an eventfd returns and clears its counter, so several wakes are consumed at
            // once.
            [[maybe_unused]] const ssize_t read = ::read(m_wakeFd, &count, sizeof count);
            woken = true;
        }
        const short got = entries[0].revents;
        if (writing && (got & (POLLOUT | POLLERR | POLLHUP)))
            flush();
        if (forReading && (got & (POLLIN | POLLERR | POLLHUP)))
            return Wait::readable;
        // With a timeout, a wake only makes the loop look again at what to write and keep waiting
        // until the deadline or readability.
        if (woken && !timeout)
            return Wait::woken;
    }
}

}  // namespace lorvane
