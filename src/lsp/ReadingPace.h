#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace lorvane {

// How far a client's reading of its server may run ahead of the main thread.
// The reader counts each body it hands to routing (read); routing, once it
// has routed a batch, posts the batch's release (taken) to the main thread
// after the calls that hand the batch's answers and notifications over, so a
// body counts until the main thread has taken its message. While more than
// maximumBytes count, the reader reads no more (mayRead): what the server
// writes meanwhile waits in the pipe or the socket, the server waits for
// room, and the client's memory stays the same however much the server
// sends. A single body larger than the bound still goes through. Any thread.
class ReadingPace {
public:
    static constexpr std::size_t maximumBytes = std::size_t(16) << 20;
    // What a body costs beyond its bytes while it waits: its place in the
    // lists and, once routed, the call that hands its message to the main
    // thread. Counted so that a flood of tiny bodies is bounded too.
    static constexpr std::size_t costPerBody = 512;

    static std::size_t cost(const std::string& body) { return body.size() + costPerBody; }

    void read(std::size_t bytes) { m_bytes += bytes; }
    void taken(std::size_t bytes) { m_bytes -= bytes; }

    // What was read and not yet taken by the main thread.
    std::size_t bytes() const { return m_bytes.load(); }
    bool mayRead() const { return bytes() <= maximumBytes; }

private:
    std::atomic<std::size_t> m_bytes{0};
};

}  // namespace lorvane
