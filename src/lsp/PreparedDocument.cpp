/*
 * Reads a document's file up to maximumSourceFileSize, checks UTF-8 when asked, and hashes the
 * text. Either text is set with its hash, or error says why.
 */
#include "lsp/PreparedDocument.h"

#include "platform/FileUrl.h"
#include "platform/RegularFile.h"
#include "platform/Text.h"

#include <functional>

namespace lorvane {

PreparedDocument PreparedDocument::read(std::string fileUrl, bool requireUtf8) {
    PreparedDocument document;
    document.path = fileurl::decodedPath(fileUrl);
    document.fileUrl = std::move(fileUrl);
    BoundedRead read = readRegularFileUpTo(document.path, maximumSourceFileSize);
    // Copied before the bytes are checked, so the size is kept even when no bytes came back.
    document.tooLargeSize = read.tooLargeSize;
    if (!read.bytes) {
        document.error = std::move(read.error);
        return document;
    }
    if (requireUtf8 && !text::isValidUtf8(*read.bytes)) {
        document.error = "the file is not valid UTF-8";
        return document;
    }
    // Hashed before the move below, which leaves read.bytes without its text.
    document.textHash = hashOf(*read.bytes);
    document.text = std::move(read.bytes);
    return document;
}

std::size_t PreparedDocument::hashOf(std::string_view text) { return std::hash<std::string_view>{}(text); }

std::string PreparedDocument::tooLargeMessage() const {
    return path + " is too large to index (" + std::to_string(tooLargeSize.value_or(0)) + " bytes)";
}

}  // namespace lorvane
