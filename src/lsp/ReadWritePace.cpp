#include "lsp/ReadWritePace.h"

#include "lsp/MessageRouting.h"
#include "platform/Log.h"

namespace lorvane {

ReadWritePace::ReadWritePace(const Logger& logger, std::string logPrefix)
    : m_logger(logger), m_logPrefix(logPrefix.empty() ? std::string() : std::move(logPrefix) + " ") {}

std::size_t ReadWritePace::admit(std::vector<std::string>& bodies) {
    std::size_t cost = 0;
    std::size_t kept = 0;
    for (std::size_t index = 0; index < bodies.size(); ++index) {
        std::string& body = bodies[index];
        const std::size_t waiting = m_bytes.load() + cost;
        if (waiting == 0)
            m_droppedBodies.end();  // caught up
        // What is dropped unread never brings the count over the bound, so
        // it never pauses the reading either. A body that comes while nothing
        // waits goes through, as any single body does.
        const std::size_t bodyCost = ReadWritePace::cost(body);
        if (waiting > 0 && waiting + bodyCost > maximumBytes && !routingHandles(body)) {
            m_droppedBodies.add(m_logger, 1, body.size(), LogLevel::Default, [&] {
                return m_logPrefix + "More than " + std::to_string(maximumBytes) +
                       " bytes would wait for the main thread: dropping the notifications and requests of "
                       "the server that are not handled until it has taken what waits";
            });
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
    if (m_bytes.load() <= maximumBytes && m_paused.exchange(false) && m_resume)
        m_resume();
}

bool ReadWritePace::mayRead() {
    if (m_bytes.load() <= maximumBytes)
        return true;
    m_paused = true;
    if (m_bytes.load() > maximumBytes)
        return false;
    m_paused = false;  // caught up meanwhile
    return true;
}

bool ReadWritePace::mayQueueReply(std::size_t bytesToWrite) {
    if (bytesToWrite == 0)
        m_droppedReplies.end();  // the server took everything
    if (bytesToWrite <= maximumBytes)
        return true;
    m_droppedReplies.add(m_logger, 1, 0, LogLevel::Default, [&] {
        return "More than " + std::to_string(maximumBytes) +
               " bytes wait to be written to the language server, which takes nothing of them: its "
               "requests go unanswered until it takes them";
    });
    return false;
}

}  // namespace lorvane
