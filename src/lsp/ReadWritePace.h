#pragma once

#include "lsp/DroppedRun.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace lorvane {

class Logger;

// The pace of a client's traffic with its server, the same over a pipe and
// over a socket: how far reading may run ahead of the main thread, and how
// many replies may wait to be written to the server.
//
// Reading. The reader hands each batch of bodies to admit, which counts
// them; routing, once it has routed a batch, posts the batch's release
// (taken) to the main thread after the calls that hand the batch's answers
// and notifications over, so a body counts until the main thread has taken
// its message. While more than maximumBytes() count, the reader reads no
// more (mayRead): what the server writes meanwhile waits in the pipe or the
// socket, the server waits for room, and the client's memory stays the same
// however much the server sends. The release that brings the count back
// within the bound runs the reader's resume handler. A single body larger
// than the bound still goes through. The bodies that routing would drop
// unread (notifications and server requests of methods it does not handle,
// such as a flood of "window/logMessage") never pause the reading: while
// others wait, those that would bring the count over the bound are dropped
// as they come, logged once until the main thread has taken everything,
// when (or at the end of the server's output) their number and size are
// said (and, after the first few times, counted: see DroppedRun). What is
// dropped is counted, not read: telling a body apart costs what reading its
// method did, whatever its size (glanceAtBody). One that does not end as a
// JSON object does (cut short, or with more behind its object) is counted
// apart as a body that is not a message, with the first few runs of its
// reason ("text that is not JSON") logged; any other counts as a
// notification or request that is not handled, whatever a parse would find
// inside it.
//
// Writing. The writer tells the pace of each frame it queues (queued), in
// the order of the stream, and the pace follows, from what still waits to be
// written (bytesToWrite), how many bytes of the replies that the client owes
// the server's requests wait. Those replies are what may be dropped: one that
// would bring them over maximumBytes() is not queued (mayQueueReply), so its
// request goes unanswered as the server's other requests do; logged once
// until the server has taken every reply that waited, when (or at the end of
// the server's output) their number and size are said (and, after the first
// few times, counted: see DroppedRun). The client's own requests and
// notifications are always queued and never counted: what they hold is
// bounded by what the client itself sends, so a server that is slow to take
// a large document still gets its replies. Writing is never bounded by
// pausing the reading: a server that writes all it has before it reads on
// (as one whose writes block does) would wait for the client while the
// client waits for it. Nothing here blocks.
//
// admit and mayRead are called on the reader's thread, taken on the main
// thread; queued, replyBytesToWrite and mayQueueReply by one writer at a
// time (the pipe client's main thread, the socket queue under its lock); the
// reading counts may be read from any thread. finishRuns is called where
// both the reader and the writer are: on the pipe client's main thread, and
// on the socket client's reading thread under the queue's lock.
class ReadWritePace {
public:
    static constexpr std::size_t defaultMaximumBytes = std::size_t(16) << 20;
    // What a body costs beyond its bytes while it waits: its place in the
    // lists and, once routed, the call that hands its message to the main
    // thread. Counted so that a flood of tiny bodies is bounded too.
    static constexpr std::size_t costPerBody = 512;

    static std::size_t cost(const std::string& body) { return body.size() + costPerBody; }

    // The prefixes start the notices of each direction ("[SourceKit-LSP
    // stdout]", "[SourceKit-LSP stdin]"; may be empty).
    explicit ReadWritePace(const Logger& logger, std::string readingLogPrefix = {},
                           std::string writingLogPrefix = {}, std::size_t maximumBytes = defaultMaximumBytes);
    ReadWritePace(const ReadWritePace&) = delete;
    ReadWritePace& operator=(const ReadWritePace&) = delete;

    // The bound of each direction.
    std::size_t maximumBytes() const { return m_maximumBytes; }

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

    // A frame of bytes joined what waits to be written, behind every frame
    // queued before; reply says whether it is a reply to a server request.
    void queued(std::size_t bytes, bool reply);
    // Of the bytesToWrite that wait to be written (the last bytes queued),
    // those of replies.
    std::size_t replyBytesToWrite(std::size_t bytesToWrite);
    // Whether a reply of replyBytes may join the bytesToWrite that wait;
    // false (logged once until the server has caught up) when the replies
    // that wait would pass the bound with it. A reply goes when no other
    // waits, whatever its size.
    bool mayQueueReply(std::size_t replyBytes, std::size_t bytesToWrite);

    // The server's output ended: says how many bodies and replies were
    // dropped and not yet said, rather than when the pace goes.
    void finishRuns();

private:
    const Logger& m_logger;
    const std::string m_readingLogPrefix;
    const std::string m_writingLogPrefix;
    const std::size_t m_maximumBytes;
    std::atomic<std::size_t> m_bytes{0};
    std::atomic<bool> m_paused{false};
    std::function<void()> m_resume;
    // The bodies dropped as they came, a run until the main thread has caught
    // up (reader's thread).
    DroppedRun m_droppedBodies{DroppedRun::Kind("notifications and requests of the server that are not handled")
                                   .withSizeAtRunEnd()
                                   .prefixed(m_readingLogPrefix)};
    // Those of them that are not messages, by the reason routing would give.
    DroppedRun m_droppedUnreadable{
        DroppedRun::Kind("bodies that are not messages").withSizeAtRunEnd().prefixed(m_readingLogPrefix)};

    // The writer's side. Positions count every byte queued since the start.
    std::uint64_t m_queuedBytes = 0;
    // The stretches of the stream that replies fill, first to last, from the
    // first that may still wait; consecutive replies make one stretch, so
    // there are no more stretches than frames of the client's own between
    // them.
    struct Stretch {
        std::uint64_t begin;
        std::uint64_t end;
    };
    std::deque<Stretch> m_replies;
    std::size_t m_replyBytes = 0;  // in m_replies
    // The replies dropped, a run until the server has taken every reply that
    // waited.
    DroppedRun m_droppedReplies{
        DroppedRun::Kind("replies to the language server's requests").withSizeAtRunEnd().prefixed(m_writingLogPrefix)};
};

}  // namespace lorvane
