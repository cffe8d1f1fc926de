#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// A document's text read and hashed away from the main thread, so that the
// main thread only sends it (LSPClient::sendPreparedDocument).
struct PreparedDocument {
    std::string fileUrl;
    // The decoded path that was read.
    std::string path;
    // None when the file could not be used; error says why.
    std::optional<std::string> text;
    std::size_t textHash = 0;
    std::string error;
    // The size of a file larger than maximumSourceFileSize, which is neither
    // read nor indexed.
    std::optional<std::uint64_t> tooLargeSize;

    // Reads the file of fileUrl. With requireUtf8, a text that is not valid
    // UTF-8 cannot be used. Runs on any thread.
    static PreparedDocument read(std::string fileUrl, bool requireUtf8);
    // The hash that tells one text of a document from another.
    static std::size_t hashOf(std::string_view text);

    // "<path> is too large to index (<size> bytes)".
    std::string tooLargeMessage() const;
};

}  // namespace lorvane
