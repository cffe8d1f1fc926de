#pragma once

#include "lsp/ByteChannel.h"

#include <string>

namespace lorvane::test {

// An in-memory ByteSink that records what is written; with QueuedByteSource
// as the other direction it stands in for a server's pipes. Main thread only.
class FakeByteSink final : public ByteSink {
public:
    bool write(std::string_view bytes) override {
        if (!m_open)
            return false;
        m_written.append(bytes);
        return true;
    }
    bool isOpen() const override { return m_open; }
    // The other end takes everything at once.
    std::size_t bytesToWrite() const override { return 0; }

    void close() { m_open = false; }
    const std::string& written() const { return m_written; }
    void clearWritten() { m_written.clear(); }

private:
    std::string m_written;
    bool m_open = true;
};

}  // namespace lorvane::test
