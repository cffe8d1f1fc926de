#pragma once

#include "lsp/LSPClient.h"
#include "platform/SerialQueue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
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
    // The questions whose documents are still being read hear that they will
    // not be answered. Never waits for a read.
    ~DocumentTrackingClient() override;

    // Reads the file of a document opened for a call-hierarchy question, on
    // the client's reading thread: PreparedDocument::read unless replaced.
    using DocumentReader = std::function<PreparedDocument(const std::string& fileUrl)>;
    // Where to ask in a question's document, found in the text read for it,
    // on the reading thread; none leaves the item's own position.
    using PositionFinder = std::function<std::optional<Position>(const std::string& documentText)>;

    // Reads the file of the file URL and sends its text (sendDocumentText).
    // A file that cannot be read, that is not a regular file (a folder, a
    // pipe or a device) or that is larger than maximumSourceFileSize is
    // logged and nothing is sent.
    void didOpen(const std::string& fileUrl) override;
    // Sends "textDocument/didClose" for an open document; a document that
    // is not open is not closed again.
    void didClose(const std::string& fileUrl) override;
    // didClose for each open document below the folder, in the order of
    // their URLs.
    void didCloseDocumentsBelow(const std::string& folderUrl) override;
    // "textDocument/didOpen" with the client's language identifier when the
    // document is not open, "textDocument/didChange" when its text changed.
    void sendDocumentText(const std::string& fileUrl, const std::string& text) override;
    // The same with the hash taken where the text was read.
    void sendPreparedDocument(const PreparedDocument& document) override;

    // The version last sent for a document; none when it is not open.
    std::optional<std::int64_t> openDocumentVersion(const std::string& fileUrl) const;

    // Replaces the reader of openAndPrepareCallHierarchy (tests slow it down
    // or watch where it runs). Set it before the first question.
    void setDocumentReader(DocumentReader reader) { m_documentReader = std::move(reader); }

protected:
    DocumentTrackingClient(std::string languageId, const Logger& logger);

    // Forgets every open document: the server that had them is gone.
    void forgetOpenDocuments() { m_openDocuments.clear(); }

    // Opens the item's document, then asks for the call hierarchy at the
    // position findPosition gives in the text read, by default the start of
    // the item's selection range (its name), or of its range when it has
    // none; with closeAfterAsking, closes
    // the document right after asking unless it was open before. Returns the
    // request's id at once.
    //
    // The file is read and hashed on the client's reading thread, so a large
    // file does not hold up the main thread; the text and the request go out
    // in a later turn of the main loop, questions in the order asked. A text
    // of the document sent meanwhile by other means (a change of its file) is
    // not followed by the older one read here. A file that cannot be read is
    // logged and the request goes out without its text. A client released
    // during the read sends nothing, and the handler gets a failed answer.
    std::uint64_t openAndPrepareCallHierarchy(const SymbolInformation& symbol, ResponseHandler handler,
                                              PositionFinder findPosition = {},
                                              bool closeAfterAsking = false);

    // The language identifier a document is opened with: the client's own
    // unless a client tells its languages apart by file.
    virtual std::string languageIdOf(const std::string& fileUrl) const;

private:
    struct CallHierarchyQuestion;

    void sendText(const std::string& fileUrl, const std::string& text, std::size_t hash);
    void logUnreadable(const PreparedDocument& document) const;
    // sendText without marking the text as newer than the reads under way.
    void sendTrackedText(const std::string& fileUrl, const std::string& text, std::size_t hash);
    // The text read for a question (unless a newer one was sent), the
    // request, and the closing the question asks for.
    void askCallHierarchy(const CallHierarchyQuestion& question, const PreparedDocument& document);

    struct OpenDocument {
        std::int64_t version = 1;
        std::size_t textHash = 0;
        std::size_t textSize = 0;
    };
    // A document whose file is being read for questions.
    struct DocumentBeingRead {
        std::size_t reads = 0;
        // The stamp of the last text of the document sent other than by a
        // question.
        std::uint64_t lastTextSent = 0;
    };

    std::string m_languageId;
    const Logger& m_logger;
    std::unordered_map<std::string, OpenDocument> m_openDocuments;
    std::unordered_map<std::string, DocumentBeingRead> m_documentsBeingRead;
    // The questions whose documents are being read, by request id.
    std::unordered_map<std::uint64_t, ResponseHandler> m_questionsBeingRead;
    // Counts the texts sent, to tell which came after a read began.
    std::uint64_t m_textStamp = 0;
    DocumentReader m_documentReader;
    // Where the questions' files are read, one after another; it drops the
    // reads not begun when the client goes, and leaves the one under way.
    SerialQueue m_documentReading{SerialQueue::OnDestruction::leaveRunningTask};
};

}  // namespace lorvane
