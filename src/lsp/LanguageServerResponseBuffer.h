#pragma once

#include "lsp/DroppedRun.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// Reassembles frames from the chunks that a server writes, to its standard
// output or to its socket. Keeps bytes, not text, so a chunk that ends inside
// a UTF-8 character joins the next one. One per client, the pipe clients and
// the socket client alike; never entered twice at once.
//
// A buffer that does not start with "Content-Length:" is logged; the bytes
// before a later "Content-Length:" are dropped, and so, as they come, are
// all but the last few of those that no header follows yet (an end that may
// begin the header name is kept for the next chunk), so junk that never
// forms a frame costs no more memory, and no more work, than its chunks. A
// malformed header (no digits, a length above the 64 MiB cap, no CR LF CR
// LF) is logged and skipped the same way, with what follows it up to the
// next header. A bad stretch (junk, malformed headers,
// or a run of both) is one run of a DroppedRun, however many chunks and
// headers it spans: its first fault of each kind (junk, and each fault of a
// header) is logged when met, and the bytes it dropped when a frame brings
// the stream back in step, when the stream ends (finish) or when the buffer
// goes; after the first few stretches of a stream with a fault of that kind,
// they are counted (see DroppedRun). A frame that the end of the stream cuts
// short is a run of its own, after the stretch before it, logged as "Dropped
// <n> bytes of a frame that the end of the stream cut short". So are the
// buffers too short to hold the header name, each logged as such.
class LanguageServerResponseBuffer {
public:
    using MessagesHandler = std::function<void(std::vector<std::string> bodies)>;

    explicit LanguageServerResponseBuffer(MessagesHandler handler) : messagesHandler(std::move(handler)) {}
    ~LanguageServerResponseBuffer() { finish(); }
    LanguageServerResponseBuffer(const LanguageServerResponseBuffer&) = delete;
    LanguageServerResponseBuffer& operator=(const LanguageServerResponseBuffer&) = delete;

    // Adds a chunk of the server's output.
    void append(std::string_view chunk) { m_buffer.append(chunk); }

    // Consumes the complete frames at the front and hands their bodies, in
    // arrival order, to messagesHandler: once per call, also with an empty
    // list, unless the buffer is empty or does not begin a frame at all.
    void extractMessages();

    // The stream ended: what did not form a complete frame is dropped, and
    // logged with the bad stretch it ends, if any, and what was counted and
    // not yet said is said. Delivers nothing.
    void finish();

    // What did not yet form a complete frame.
    const std::string& buffer() const { return m_buffer; }

    MessagesHandler messagesHandler;

private:
    std::string m_buffer;
    // The bytes at the front of the buffer go on from a malformed header
    // whose bytes were dropped: up to the next header, they are part of it.
    bool m_afterMalformedHeader = false;
    // The bad stretch at the front, and the bytes it dropped so far.
    DroppedRun m_badStretch{DroppedRun::Kind("bytes that do not form a frame").inBytes()};
    // The buffers too short to hold the header name, each a run of its own.
    DroppedRun m_shortBuffers{
        DroppedRun::Kind("buffers too short to tell whether they begin with `Content-Length:'").kept()};
};

}  // namespace lorvane
