#pragma once

#include "lsp/LSPClient.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace lorvane {

class Logger;

// A client that keeps track of the documents it has opened on its server and
// of the text the server has of each: what the pipe clients and the socket
// client share. A document is opened once with version 1; sending its text
// again while it is open sends "textDocument/didChange" with the next version
// when the text differs, and nothing when it is the same. Main thread only.
class DocumentTrackingClient : public LSPClient {
public:
    // Reads the file of the file URL and sends its text (sendDocumentText).
    // A file that cannot be read, that is not a regular file (a folder, a
    // pipe or a device) or that is larger than maximumSourceFileSize is
    // logged and nothing is sent.
    void didOpen(const std::string& fileUrl) override;
    // Sends "textDocument/didClose" for an open document; a document that
    // is not open is not closed again.
    void didClose(const std::string& fileUrl) override;
    // "textDocument/didOpen" with the client's language identifier when the
    // document is not open, "textDocument/didChange" when its text changed.
    void sendDocumentText(const std::string& fileUrl, const std::string& text) override;
    // The same with the hash taken where the text was read.
    void sendPreparedDocument(const PreparedDocument& document) override;

    // The version last sent for a document; none when it is not open.
    std::optional<std::int64_t> openDocumentVersion(const std::string& fileUrl) const;

protected:
    DocumentTrackingClient(std::string languageId, const Logger& logger);

    // Forgets every open document: the server that had them is gone.
    void forgetOpenDocuments() { m_openDocuments.clear(); }

    // Opens the item's document, then asks for the call hierarchy at
    // position, by default the start of the item's selection range (its
    // name), or of its range when it has none. Returns the request's id.
    std::uint64_t openAndPrepareCallHierarchy(const SymbolInformation& symbol, ResponseHandler handler,
                                              std::optional<Position> position = std::nullopt);

    // The language identifier a document is opened with: the client's own
    // unless a client tells its languages apart by file.
    virtual std::string languageIdOf(const std::string& fileUrl) const;

private:
    void sendText(const std::string& fileUrl, const std::string& text, std::size_t hash);

    struct OpenDocument {
        std::int64_t version = 1;
        std::size_t textHash = 0;
        std::size_t textSize = 0;
    };

    std::string m_languageId;
    const Logger& m_logger;
    std::unordered_map<std::string, OpenDocument> m_openDocuments;
};

}  // namespace lorvane
