/*
 * Remembers, for each document opened on the server, its version and a fingerprint of its last
 * text (hash and size), so that sending a text again becomes didOpen, didChange or nothing. A
 * call-hierarchy question has its file read on a serial background queue; the result is then
 * posted back to the main thread, which sends the text and the request. A counter stamps texts
 * sent by other means while reads are pending. A question whose read began before a later stamp
 * does not resend its older text. Handlers of questions still being read are kept so the
 * destructor can fail them.
 */
#include "lsp/DocumentTrackingClient.h"

#include "lsp/LanguageServerProtocol.h"
#include "lsp/SymbolInformation.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace lorvane {

namespace LSP = LanguageServerProtocol;

// A call-hierarchy question whose document is being read.
struct DocumentTrackingClient::CallHierarchyQuestion {
    std::uint64_t id;
    std::string fileUrl;
    Position position;
    ResponseHandler handler;
    bool closeAfterAsking;
    // m_textStamp when the read was asked for.
    std::uint64_t askedAt;
};

DocumentTrackingClient::DocumentTrackingClient(std::string languageId, const Logger& logger)
    : m_languageId(std::move(languageId)), m_logger(logger) {}

// Each handler is logged as unanswered, and a non-empty one receives a failed response through the
// main loop, so it runs after the client is gone rather than inside its destructor.
DocumentTrackingClient::~DocumentTrackingClient() {
    static constexpr const char* method = "textDocument/prepareCallHierarchy";
    const std::string reason = "The language server client was released while the document was read";
    for (auto& [id, handler] : m_questionsBeingRead) {
        m_logger.notice("Request " + std::to_string(id) + " (" + method + ") will not be answered: " + reason);
        if (!handler)
            continue;
        std::shared_ptr<const LSPResponse> failed =
            failedResponse(*responseKindForMethod(method), id, nullptr, reason);
        postToMain(applicationContext(), [handler = std::move(handler), failed] { handler(failed); });
    }
}

void DocumentTrackingClient::didOpen(const std::string& fileUrl) {
    const PreparedDocument document = PreparedDocument::read(fileUrl, false);
    if (!document.text) {
        logUnreadable(document);
        return;
    }
    sendPreparedDocument(document);
}

void DocumentTrackingClient::logUnreadable(const PreparedDocument& document) const {
    m_logger.error("Could not read the document " + document.path + ": " + document.error);
}

void DocumentTrackingClient::didClose(const std::string& fileUrl) {
    if (m_openDocuments.erase(fileUrl) == 0) {
        m_logger.debug("Not closing " + fileUrl + ": it is not open");
        return;
    }
    sendNotification("textDocument/didClose", LSP::didCloseParams(fileUrl));
}

void DocumentTrackingClient::didCloseDocumentsBelow(const std::string& folderUrl) {
    // The trailing slash keeps "…/src" from matching documents under "…/src2". The URLs are
    // collected first because didClose erases from the map being walked. They are sorted because
    // the unordered map has no stable order.
    const std::string prefix = folderUrl.ends_with('/') ? folderUrl : folderUrl + "/";
    std::vector<std::string> below;
    for (const auto& entry : m_openDocuments)
        if (entry.first.starts_with(prefix))
            below.push_back(entry.first);
    std::sort(below.begin(), below.end());
    for (const auto& fileUrl : below)
        didClose(fileUrl);
}

void DocumentTrackingClient::sendDocumentText(const std::string& fileUrl, const std::string& text) {
    sendText(fileUrl, text, PreparedDocument::hashOf(text));
}

void DocumentTrackingClient::sendPreparedDocument(const PreparedDocument& document) {
    sendText(document.fileUrl, *document.text, document.textHash);
}

void DocumentTrackingClient::sendText(const std::string& fileUrl, const std::string& text, std::size_t hash) {
    // A stamp is taken only while a question is reading this document. For example, a question
    // asked at stamp 3 followed by a text sent here at stamp 4 makes 4 > 3, so the question's read
    // text is not sent.
    if (const auto beingRead = m_documentsBeingRead.find(fileUrl); beingRead != m_documentsBeingRead.end())
        beingRead->second.lastTextSent = ++m_textStamp;
    sendTrackedText(fileUrl, text, hash);
}

void DocumentTrackingClient::sendTrackedText(const std::string& fileUrl, const std::string& text, std::size_t hash) {
    const auto it = m_openDocuments.find(fileUrl);
    if (it == m_openDocuments.end()) {
        m_openDocuments.emplace(fileUrl, OpenDocument{1, hash, text.size()});
        sendNotification("textDocument/didOpen", LSP::didOpenParams(fileUrl, languageIdOf(fileUrl), text));
        return;
    }
    OpenDocument& document = it->second;
    // A matching hash and size counts as the same text, and nothing is sent.
    if (document.textHash == hash && document.textSize == text.size())
        return;  // the server has this text already
    // Each differing text bumps the version once: opened at 1, two different texts send 2 and then
    // 3.
    document.version += 1;
    document.textHash = hash;
    document.textSize = text.size();
    sendNotification("textDocument/didChange", LSP::didChangeParams(fileUrl, document.version, text));
}

std::uint64_t DocumentTrackingClient::openAndPrepareCallHierarchy(const SymbolInformation& symbol,
                                                                 ResponseHandler handler,
                                                                 PositionFinder findPosition,
                                                                 bool closeAfterAsking) {
    const Location& location = symbol.location;
    const Position position = location.selectionRange ? location.selectionRange->start : location.range.start;
    auto question = std::make_shared<CallHierarchyQuestion>(CallHierarchyQuestion{
        takeRequestID(), location.uri, position, std::move(handler), closeAfterAsking, m_textStamp});
    // The count keeps the entry, and its lastTextSent, alive while several questions about one
    // document are in flight.
    m_documentsBeingRead[location.uri].reads += 1;
    m_questionsBeingRead.emplace(question->id, question->handler);
    DocumentReader reader = m_documentReader ? m_documentReader : [](const std::string& fileUrl) {
        return PreparedDocument::read(fileUrl, false);
    };
    // The task holds only a weak reference to the client, so a client released during the read is
    // never called back; the question itself is shared by both threads.
    m_documentReading.post([client = weak_from_this(), question, reader = std::move(reader),
                            findPosition = std::move(findPosition)] {
        auto document = std::make_shared<const PreparedDocument>(reader(question->fileUrl));
        if (document->text && findPosition)
            if (const std::optional<Position> found = findPosition(*document->text))
                question->position = *found;  // the main thread sees it only once posted
        postToMain(applicationContext(), [client, question, document] {
            if (const auto self = client.lock())
                static_cast<DocumentTrackingClient&>(*self).askCallHierarchy(*question, *document);
        });
    });
    return question->id;
}

void DocumentTrackingClient::askCallHierarchy(const CallHierarchyQuestion& question,
                                              const PreparedDocument& document) {
    // Removed first, so the destructor no longer fails a question that is being answered.
    m_questionsBeingRead.erase(question.id);
    const std::string& fileUrl = question.fileUrl;
    const auto beingRead = m_documentsBeingRead.find(fileUrl);
    // Reads run in the order asked: only a text sent by other means can be
    // newer than this one.
    const bool newerTextSent = beingRead != m_documentsBeingRead.end() &&
                               beingRead->second.lastTextSent > question.askedAt;
    if (beingRead != m_documentsBeingRead.end() && --beingRead->second.reads == 0)
        m_documentsBeingRead.erase(beingRead);

    // Taken before sendTrackedText, which may open the document, so closeAfterAsking closes only
    // documents this question opened. A document that is not open gets the read text even when a
    // newer one was sent and then closed.
    const bool wasOpen = m_openDocuments.contains(fileUrl);
    if (!document.text)
        logUnreadable(document);
    else if (!(wasOpen && newerTextSent))
        sendTrackedText(fileUrl, *document.text, document.textHash);
    // The request goes out even when the file could not be read.
    sendRequestWithID(question.id, "textDocument/prepareCallHierarchy",
                      LSP::prepareCallHierarchyParams(fileUrl, question.position), question.handler);
    if (question.closeAfterAsking && !wasOpen)
        didClose(fileUrl);
}

std::string DocumentTrackingClient::languageIdOf(const std::string&) const { return m_languageId; }

std::optional<std::int64_t> DocumentTrackingClient::openDocumentVersion(const std::string& fileUrl) const {
    const auto it = m_openDocuments.find(fileUrl);
    if (it == m_openDocuments.end())
        return std::nullopt;
    return it->second.version;
}

}  // namespace lorvane
