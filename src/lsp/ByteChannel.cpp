/*
 * Holds bytes and an end for a reader, and hands them over in calls posted to the main thread.
 * append, finish and each handler setter call scheduleDelivery, which posts a delivery only when
 * something can be delivered and none is posted yet. deliver gives a read handler all pending
 * bytes as one chunk. It then runs the wants-bytes handler if the source had reached
 * maximumHeldBytes. The end goes to its handler only after the pending bytes are gone. detach and
 * takeRest both stop all later delivery.
 */
#include "lsp/ByteChannel.h"

#include "platform/MainThread.h"

namespace lorvane {

// For example, exited with exitCode 3 gives "exited with status 3"; a reason outside the enum
// falls through to "ended".
std::string ChannelEnd::description() const {
    switch (reason) {
    case Reason::exited: return "exited with status " + std::to_string(exitCode);
    case Reason::crashed: return "crashed";
    case Reason::outputClosed: return "closed its output";
    case Reason::failedToStart:
        return detail.empty() ? std::string("could not be started") : "could not be started (" + detail + ")";
    }
    return "ended";
}

std::shared_ptr<QueuedByteSource> QueuedByteSource::create() {
    // The constructor is private, so make_shared cannot reach it; a shared owner is needed for
    // weak_from_this and shared_from_this.
    return std::shared_ptr<QueuedByteSource>(new QueuedByteSource());
}

void QueuedByteSource::setReadHandler(ReadHandler handler) {
    if (m_detached)
        return;
    m_readHandler = std::move(handler);
    scheduleDelivery();
}

void QueuedByteSource::setEndHandler(EndHandler handler) {
    if (m_detached)
        return;
    m_endHandler = std::move(handler);
    scheduleDelivery();
}

void QueuedByteSource::append(std::string_view bytes) {
    // Bytes appended after finish are dropped, which keeps every byte ahead of the end; empty
    // input posts nothing.
    if (m_detached || m_end || bytes.empty())
        return;
    m_pending.append(bytes);
    scheduleDelivery();
}

void QueuedByteSource::finish(const ChannelEnd& end) {
    // Only the first end counts; later calls are ignored.
    if (m_detached || m_end)
        return;
    m_end = end;
    scheduleDelivery();
}

void QueuedByteSource::setWantsBytesHandler(std::function<void()> handler) {
    if (m_detached)
        return;
    m_wantsBytesHandler = std::move(handler);
}

QueuedByteSource::Rest QueuedByteSource::takeRest() {
    Rest rest;
    if (m_detached)
        return rest;
    // Swapping leaves nothing pending and marking the end delivered stops the end handler, so a
    // delivery already posted finds nothing to do.
    rest.bytes.swap(m_pending);
    if (m_end && !m_endDelivered) {
        rest.end = m_end;
        m_endDelivered = true;
    }
    return rest;
}

void QueuedByteSource::detach() {
    m_detached = true;
    m_pending.clear();
    m_pending.shrink_to_fit();
    m_readHandler = nullptr;
    m_endHandler = nullptr;
    m_wantsBytesHandler = nullptr;
}

void QueuedByteSource::scheduleDelivery() {
    if (m_scheduled || m_detached)
        return;
    const bool bytesToDeliver = !m_pending.empty() && m_readHandler;
    // The end waits while bytes are pending, so a reader always gets every byte before the end.
    const bool endToDeliver = m_end && !m_endDelivered && m_pending.empty() && m_endHandler;
    if (!bytesToDeliver && !endToDeliver)
        return;
    m_scheduled = true;
    // The application object is the context: a handler may destroy whoever
    // owns this source, and the weak reference notices.
    postToMain(applicationContext(), [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->deliver();
    });
}

void QueuedByteSource::deliver() {
    // Cleared first, so that appends or setters run from inside the handlers can post the next
    // delivery.
    m_scheduled = false;
    if (m_detached)
        return;
    // A handler may drop the last owner; this keeps the object alive until deliver returns.
    auto keepAlive = shared_from_this();

    if (!m_pending.empty()) {
        if (!m_readHandler)
            return;  // The bytes, and the end behind them, wait for a reader.
        // Measured before the swap: with 1048576 bytes held the feeder had stopped, so it is told
        // to read again once the reader has them.
        const bool feederStopped = m_pending.size() >= maximumHeldBytes;
        std::string bytes;
        bytes.swap(m_pending);
        // Copied so that a handler that replaces itself does not destroy the function while it
        // runs.
        auto handler = m_readHandler;
        handler(bytes);
        if (m_detached)
            return;
        if (feederStopped && m_wantsBytesHandler) {
            auto wantsBytes = m_wantsBytesHandler;
            wantsBytes();
            if (m_detached)
                return;
        }
        // Bytes appended during the handlers are delivered in a later turn, and the end stays
        // behind them.
        if (!m_pending.empty()) {
            scheduleDelivery();
            return;
        }
    }

    if (m_end && !m_endDelivered && m_endHandler) {
        m_endDelivered = true;
        auto handler = m_endHandler;
        handler(*m_end);
    }
}

}  // namespace lorvane
