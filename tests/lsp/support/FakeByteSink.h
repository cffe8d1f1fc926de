#pragma once

#include "lsp/ByteChannel.h"

#include <string>

namespace lorvane::test {

// An in-memory ByteSink that records what is written; with QueuedByteSource
// as the other direction it stands in for a server's pipes. The other end
// takes everything at once, or, held back, nothing until the test lets it.
// Main thread only.
class FakeByteSink final : public ByteSink {
public:
    bool write(std::string_view bytes) override {
        if (!m_open)
            return false;
        m_written.append(bytes);
        if (!m_heldBack)
            m_taken = m_written.size();
        return true;
    }
    bool isOpen() const override { return m_open; }
    std::size_t bytesToWrite() const override { return m_written.size() - m_taken; }

    void close() { m_open = false; }
    const std::string& written() const { return m_written; }
    void clearWritten() {
        m_written.clear();
        m_taken = 0;
    }
    // Whether the other end takes what is written from now on.
    void holdBack(bool heldBack) { m_heldBack = heldBack; }
    // The other end takes everything written so far.
    void takeAll() { m_taken = m_written.size(); }

private:
    std::string m_written;
    std::size_t m_taken = 0;
    bool m_open = true;
    bool m_heldBack = false;
};

}  // namespace lorvane::test
