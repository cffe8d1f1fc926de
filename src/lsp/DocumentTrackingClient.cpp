#include "lsp/DocumentTrackingClient.h"

#include "lsp/LanguageServerProtocol.h"
#include "lsp/SymbolInformation.h"
#include "platform/Log.h"

namespace lorvane {

namespace LSP = LanguageServerProtocol;

DocumentTrackingClient::DocumentTrackingClient(std::string languageId, const Logger& logger)
    : m_languageId(std::move(languageId)), m_logger(logger) {}

void DocumentTrackingClient::didOpen(const std::string& fileUrl) {
    const PreparedDocument document = PreparedDocument::read(fileUrl, false);
    if (!document.text) {
        m_logger.error("Could not read the document " + document.path + ": " + document.error);
        return;
    }
    sendPreparedDocument(document);
}

void DocumentTrackingClient::didClose(const std::string& fileUrl) {
    if (m_openDocuments.erase(fileUrl) == 0) {
        m_logger.debug("Not closing " + fileUrl + ": it is not open");
        return;
    }
    sendNotification("textDocument/didClose", LSP::didCloseParams(fileUrl));
}

void DocumentTrackingClient::sendDocumentText(const std::string& fileUrl, const std::string& text) {
    sendText(fileUrl, text, PreparedDocument::hashOf(text));
}

void DocumentTrackingClient::sendPreparedDocument(const PreparedDocument& document) {
    sendText(document.fileUrl, *document.text, document.textHash);
}

void DocumentTrackingClient::sendText(const std::string& fileUrl, const std::string& text, std::size_t hash) {
    const auto it = m_openDocuments.find(fileUrl);
    if (it == m_openDocuments.end()) {
        m_openDocuments.emplace(fileUrl, OpenDocument{1, hash, text.size()});
        sendNotification("textDocument/didOpen", LSP::didOpenParams(fileUrl, languageIdOf(fileUrl), text));
        return;
    }
    OpenDocument& document = it->second;
    if (document.textHash == hash && document.textSize == text.size())
        return;  // the server has this text already
    document.version += 1;
    document.textHash = hash;
    document.textSize = text.size();
    sendNotification("textDocument/didChange", LSP::didChangeParams(fileUrl, document.version, text));
}

std::uint64_t DocumentTrackingClient::openAndPrepareCallHierarchy(const SymbolInformation& symbol,
                                                                 ResponseHandler handler,
                                                                 std::optional<Position> position) {
    const Location& location = symbol.location;
    didOpen(location.uri);
    if (!position)
        position = location.selectionRange ? location.selectionRange->start : location.range.start;
    return sendRequest("textDocument/prepareCallHierarchy", LSP::prepareCallHierarchyParams(location.uri, *position),
                       std::move(handler));
}

std::string DocumentTrackingClient::languageIdOf(const std::string&) const { return m_languageId; }

std::optional<std::int64_t> DocumentTrackingClient::openDocumentVersion(const std::string& fileUrl) const {
    const auto it = m_openDocuments.find(fileUrl);
    if (it == m_openDocuments.end())
        return std::nullopt;
    return it->second.version;
}

}  // namespace lorvane
