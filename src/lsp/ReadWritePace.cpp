#include "lsp/ReadWritePace.h"

#include "lsp/MessageRouting.h"
#include "platform/Log.h"

#include <algorithm>
#include <optional>

namespace lorvane {

namespace {

std::string prefixed(std::string prefix) { return prefix.empty() ? prefix : std::move(prefix) + " "; }

}  // namespace

ReadWritePace::ReadWritePace(const Logger& logger, std::string readingLogPrefix, std::string writingLogPrefix,
                             std::size_t maximumBytes)
    : m_logger(logger),
      m_readingLogPrefix(prefixed(std::move(readingLogPrefix))),
      m_writingLogPrefix(prefixed(std::move(writingLogPrefix))),
      m_maximumBytes(maximumBytes) {}

std::size_t ReadWritePace::admit(std::vector<std::string>& bodies) {
    std::size_t cost = 0;
    std::size_t kept = 0;
    for (std::size_t index = 0; index < bodies.size(); ++index) {
        std::string& body = bodies[index];
        const std::size_t waiting = m_bytes.load() + cost;
        if (waiting == 0) {
            // Caught up.
            m_droppedBodies.end();
            m_droppedUnreadable.end();
        }
        // What is dropped unread never brings the count over the bound, so
        // it never pauses the reading either. A body that comes while nothing
        // waits goes through, as any single body does. Each is counted as
        // what a glance at it shows, which costs what reading its method did.
        const std::size_t bodyCost = ReadWritePace::cost(body);
        const BodyAtAGlance glance =
            waiting > 0 && waiting + bodyCost > m_maximumBytes ? glanceAtBody(body) : BodyAtAGlance{};
        if (!glance.handled) {
            const std::string bound = std::to_string(m_maximumBytes);
            if (const std::optional<DroppedRun::Reason> why = glance.notAMessage) {
                m_droppedUnreadable.add(m_logger, 1, body.size(), LogLevel::Default, *why, [&] {
                    return m_readingLogPrefix + "More than " + bound +
                           " bytes would wait for the main thread: dropping the bodies that are not messages (" +
                           std::string(*why) + ") until it has taken what waits";
                });
            } else {
                m_droppedBodies.add(m_logger, 1, body.size(), LogLevel::Default, [&] {
                    return m_readingLogPrefix + "More than " + bound +
                           " bytes would wait for the main thread: dropping the notifications and requests of "
                           "the server that are not handled until it has taken what waits";
                });
            }
            continue;
        }
        cost += bodyCost;
        if (kept != index)
            bodies[kept] = std::move(body);
        ++kept;
    }
    bodies.resize(kept);
    m_bytes += cost;
    return cost;
}

void ReadWritePace::taken(std::size_t bytes) {
    m_bytes -= bytes;
    // The reader marks itself paused before it looks at the count, so one of
    // the two sees the other.
    if (m_bytes.load() <= m_maximumBytes && m_paused.exchange(false) && m_resume)
        m_resume();
}

bool ReadWritePace::mayRead() {
    if (m_bytes.load() <= m_maximumBytes)
        return true;
    m_paused = true;
    if (m_bytes.load() > m_maximumBytes)
        return false;
    m_paused = false;  // caught up meanwhile
    return true;
}

void ReadWritePace::queued(std::size_t bytes, bool reply) {
    if (reply && bytes > 0) {
        if (!m_replies.empty() && m_replies.back().end == m_queuedBytes)
            m_replies.back().end += bytes;
        else
            m_replies.push_back({m_queuedBytes, m_queuedBytes + bytes});
        m_replyBytes += bytes;
    }
    m_queuedBytes += bytes;
}

std::size_t ReadWritePace::replyBytesToWrite(std::size_t bytesToWrite) {
    // What waits is the end of what was queued; what came before it is gone.
    const std::uint64_t written = m_queuedBytes - std::min<std::uint64_t>(bytesToWrite, m_queuedBytes);
    while (!m_replies.empty() && m_replies.front().begin < written) {
        Stretch& first = m_replies.front();
        const std::uint64_t gone = std::min(first.end, written) - first.begin;
        m_replyBytes -= std::size_t(gone);
        first.begin += gone;
        if (first.begin < first.end)
            break;
        m_replies.pop_front();
    }
    return m_replyBytes;
}

bool ReadWritePace::mayQueueReply(std::size_t replyBytes, std::size_t bytesToWrite) {
    const std::size_t waiting = replyBytesToWrite(bytesToWrite);
    if (waiting == 0) {
        m_droppedReplies.end();  // the server took every reply
        return true;
    }
    if (waiting + replyBytes <= m_maximumBytes)
        return true;
    m_droppedReplies.add(m_logger, 1, replyBytes, LogLevel::Default, [&] {
        return m_writingLogPrefix + "More than " + std::to_string(m_maximumBytes) +
               " bytes of replies would wait to be written to the language server: its requests go unanswered "
               "until it has taken those that wait";
    });
    return false;
}

void ReadWritePace::finishRuns() {
    m_droppedBodies.finish();
    m_droppedUnreadable.finish();
    m_droppedReplies.finish();
}

}  // namespace lorvane
