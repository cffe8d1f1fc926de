#pragma once

#include "lsp/DroppedRun.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace lorvane {

class Logger;

// The pace of a client's traffic with its server, the same over a pipe and
// over a socket: how far reading may run ahead of the main thread, and how
// much may wait to be written to the server.
//
// Reading. The reader hands each batch of bodies to admit, which counts
// them; routing, once it has routed a batch, posts the batch's release
// (taken) to the main thread after the calls that hand the batch's answers
// and notifications over, so a body counts until the main thread has taken
// its message. While more than maximumBytes count, the reader reads no more
// (mayRead): what the server writes meanwhile waits in the pipe or the
// socket, the server waits for room, and the client's memory stays the same
// however much the server sends. The release that brings the count back
// within the bound runs the reader's resume handler. A single body larger
// than the bound still goes through. The bodies that routing would drop
// unread (notifications and server requests of methods it does not handle,
// such as a flood of "window/logMessage") never pause the reading: while
// others wait, those that would bring the count over the bound are dropped
// as they come, logged once until the main thread has taken everything
// (and, after the first few times, counted: see DroppedRun).
//
// Writing. What waits to be written to the server is bounded as well, but
// never by pausing the reading: a server that writes all it has before it
// reads on (as one whose writes block does) would wait for the client while
// the client waits for it. While more than maximumBytes wait to be written,
// the replies that the client owes the server's requests are dropped
// (mayQueueReply), so those requests go unanswered as the server's other
// requests do; logged once until the server has taken all that waited (and,
// after the first few times, counted: see DroppedRun). The client's own
// requests and notifications are always queued. Nothing here blocks.
//
// admit and mayRead are called on the reader's thread, taken on the main
// thread, mayQueueReply on the one thread that writes replies; the counts
// may be read from any thread.
class ReadWritePace {
public:
    static constexpr std::size_t maximumBytes = std::size_t(16) << 20;
    // What a body costs beyond its bytes while it waits: its place in the
    // lists and, once routed, the call that hands its message to the main
    // thread. Counted so that a flood of tiny bodies is bounded too.
    static constexpr std::size_t costPerBody = 512;

    static std::size_t cost(const std::string& body) { return body.size() + costPerBody; }

    // logPrefix starts the notices ("[SourceKit-LSP stdout]"; may be empty).
    explicit ReadWritePace(const Logger& logger, std::string logPrefix = {});
    ReadWritePace(const ReadWritePace&) = delete;
    ReadWritePace& operator=(const ReadWritePace&) = delete;

    // Keeps of bodies those that go to routing, in order (see above), and
    // counts them; returns what they cost, for their release.
    std::size_t admit(std::vector<std::string>& bodies);
    // The main thread has taken the messages of bodies that cost bytes.
    void taken(std::size_t bytes);

    // Whether the reader may read on. When it may not, the reading counts as
    // paused until the main thread catches up, and the resume handler runs
    // then (on the main thread; it may run once more than needed).
    bool mayRead();
    void setResumeHandler(std::function<void()> handler) { m_resume = std::move(handler); }
    bool isPaused() const { return m_paused.load(); }

    // What was read and not yet taken by the main thread.
    std::size_t bytesAwaitingMainThread() const { return m_bytes.load(); }

    // Whether a reply to a server request may join the bytesToWrite that
    // wait to be written to the server; false (logged once) past the bound.
    bool mayQueueReply(std::size_t bytesToWrite);

private:
    const Logger& m_logger;
    const std::string m_logPrefix;
    std::atomic<std::size_t> m_bytes{0};
    std::atomic<bool> m_paused{false};
    std::function<void()> m_resume;
    // The bodies dropped as they came, a run until the main thread has caught
    // up (reader's thread).
    DroppedRun m_droppedBodies{DroppedRun::Kind("notifications and requests of the server that are not handled")
                                   .withoutRunEnd()
                                   .prefixed(m_logPrefix)};
    // The replies dropped, a run until the server has taken everything
    // (replying thread).
    DroppedRun m_droppedReplies{
        DroppedRun::Kind("replies to the language server's requests").withoutRunEnd().prefixed(m_logPrefix)};
};

}  // namespace lorvane
