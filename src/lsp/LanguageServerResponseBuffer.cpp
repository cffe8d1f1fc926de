#include "lsp/LanguageServerResponseBuffer.h"

#include "lsp/LanguageServerProtocol.h"
#include "platform/Log.h"

#include <algorithm>

namespace lorvane {

namespace {

using LanguageServerProtocol::FrameScan;
using LanguageServerProtocol::headerName;
using LanguageServerProtocol::partialHeaderAtEnd;

const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.main", "LanguageServerResponseBuffer");
    return instance;
}

constexpr const char* kNotAFrame = "Don't know what to do with buffer because it doesn't start with `Content-Length:'";
// Why bytes are dropped, besides junk (the stretch's own reason).
constexpr DroppedRun::Reason kCutFrame = "a frame that the end of the stream cut short";

}  // namespace

void LanguageServerResponseBuffer::finish() {
    if (!m_buffer.empty()) {
        const std::size_t size = m_buffer.size();
        // The beginning of a header name kept at the end of a bad stretch
        // belongs to the stretch.
        const bool endOfStretch = m_badStretch.underWay() && size < headerName.size();
        if (!endOfStretch &&
            LanguageServerProtocol::scanFrame(m_buffer, 0).status == FrameScan::Status::Incomplete) {
            // A frame that began, after any bad stretch, and that the end cut short.
            m_badStretch.end();
            m_badStretch.add(logger(), size, size, LogLevel::Default, kCutFrame, [size] {
                return "Dropped " + std::to_string(size) + " bytes of " + std::string(kCutFrame);
            });
        } else {
            m_badStretch.add(logger(), size, size);
        }
    }
    m_badStretch.finish();
    m_shortBuffers.finish();
    m_buffer = std::string();
    m_afterMalformedHeader = false;
}

void LanguageServerResponseBuffer::extractMessages() {
    if (m_buffer.empty())
        return;

    std::vector<std::string> bodies;
    std::size_t pos = 0;
    bool blocked = false;  // stopped at bytes that do not begin a frame
    bool blockedByJunk = false;
    while (pos < m_buffer.size()) {
        FrameScan scan = LanguageServerProtocol::scanFrame(m_buffer, pos);
        if (pos == 0 && m_afterMalformedHeader) {
            // What follows a malformed header up to the next header is part
            // of it, whichever chunk it came in.
            if (scan.status == FrameScan::Status::NotAFrame)
                scan.status = FrameScan::Status::Malformed;
            else if (scan.status != FrameScan::Status::Incomplete || m_buffer.size() >= headerName.size())
                m_afterMalformedHeader = false;
        }
        if (scan.status == FrameScan::Status::Complete) {
            m_badStretch.end();
            if (scan.bodyStart + scan.bodyLength == m_buffer.size()) {
                // The last frame takes the buffer over: a body of tens of
                // megabytes is not copied.
                std::string body = std::move(m_buffer);
                m_buffer = std::string();
                body.erase(0, scan.bodyStart);
                bodies.push_back(std::move(body));
                pos = 0;
                break;
            }
            bodies.emplace_back(m_buffer, scan.bodyStart, scan.bodyLength);
            pos = scan.bodyStart + scan.bodyLength;
            continue;
        }
        if (scan.status == FrameScan::Status::Incomplete) {
            // A frame whose length is known gets its room at once, rather
            // than doubling its way there while its chunks arrive.
            if (pos == 0 && scan.bodyLength > 0)
                m_buffer.reserve(scan.bodyStart + scan.bodyLength);
            if (pos == 0 && m_buffer.size() < headerName.size()) {
                // Only the beginning of the header name: kept for the next
                // chunk, and told as such unless a bad stretch kept it.
                if (!m_badStretch.underWay())
                    m_shortBuffers.addAndEnd(logger(), 1, m_buffer.size(), LogLevel::Default,
                                             [] { return kNotAFrame; });
                return;
            }
            break;
        }
        if (scan.status == FrameScan::Status::Malformed && !scan.fault.empty())
            m_badStretch.add(logger(), 0, 0, LogLevel::Error, scan.fault,
                             [&] { return "Malformed frame: " + scan.problem; });
        const std::size_t next = m_buffer.find(headerName, pos + 1);
        if (next == std::string::npos) {
            blocked = true;
            blockedByJunk = scan.status == FrameScan::Status::NotAFrame;
            break;
        }
        // The header found may be malformed too: the stretch goes on until a
        // frame comes. Junk before it is told as such.
        if (scan.status == FrameScan::Status::NotAFrame)
            m_badStretch.add(logger(), 0, 0, LogLevel::Default, [] { return kNotAFrame; });
        m_badStretch.add(logger(), next - pos, next - pos);
        pos = next;
        m_afterMalformedHeader = false;
    }

    if (pos > 0)
        m_buffer.erase(0, pos);
    if (blocked) {
        // One run of junk is reported once, however many chunks it comes in.
        if (blockedByJunk)
            m_badStretch.add(logger(), 0, 0, LogLevel::Default, [] { return kNotAFrame; });
        // No frame begins before a later header: what comes is dropped as it
        // comes, but for an end that may begin the header name.
        const std::size_t keep = partialHeaderAtEnd(m_buffer);
        m_badStretch.add(logger(), m_buffer.size() - keep, m_buffer.size() - keep);
        m_buffer.erase(0, m_buffer.size() - keep);
        m_afterMalformedHeader = !blockedByJunk;
        if (bodies.empty())
            return;
    }
    if (messagesHandler)
        messagesHandler(std::move(bodies));
}

}  // namespace lorvane
