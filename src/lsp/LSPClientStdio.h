#pragma once

#include "lsp/ByteChannel.h"
#include "lsp/LSPClient.h"
#include "lsp/LanguageServerResponseBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lorvane {

class Logger;

// A client that talks to its server through the server's standard input and
// output: what the SourceKit and TypeScript clients share. Every message is
// written as one frame into stdinPipe; the output is read from stdoutPipe on
// the main thread, reassembled into bodies and routed (answers to their
// handlers, "$/progress" to the notification handler, "window/workDoneProgress/create"
// acknowledged). When the output ends the server process has ended: every
// request awaiting an answer is dropped and the server-end handler is told.
//
// Documents are tracked: a document is opened once with version 1; sending
// its text again while it is open sends "textDocument/didChange" with the
// next version when the text differs, and nothing when it is the same.
//
// Main thread only. The client neither closes the pipes nor stops the server:
// the launcher owns the process.
class LSPClientStdio : public LSPClient {
public:
    ~LSPClientStdio() override;

    const std::shared_ptr<ByteSink>& stdinPipe() const { return m_stdinPipe; }
    const std::shared_ptr<ByteSource>& stdoutPipe() const { return m_stdoutPipe; }

    // Starts reading the server's output; later calls change nothing.
    void startListening() override;
    bool isListening() const { return m_listening; }

    // Sends "initialize". When the answer arrives, and unless it is an error,
    // the notification handler first gets this client's own indexing
    // progress: a "begin" titled "Mapping workspace" and a "report" of 100
    // (token "fake_indexing_progress"); then the completion gets the answer.
    void initialize(const nlohmann::json& params, ResponseHandler completion) override;

    // Reads the file of the file URL and sends its text (sendDocumentText).
    // A file that cannot be read is logged and nothing is sent.
    void didOpen(const std::string& fileUrl) override;
    // Sends "textDocument/didClose" for an open document; a document that
    // is not open is not closed again.
    void didClose(const std::string& fileUrl) override;
    void sendDocumentText(const std::string& fileUrl, const std::string& text) override;

    // The version last sent for a document; none when it is not open.
    std::optional<std::int64_t> openDocumentVersion(const std::string& fileUrl) const;

    // Whether the server's output has ended.
    bool outputEnded() const { return m_outputEnded; }

protected:
    // What sets the two pipe clients apart in the shared code.
    struct Traits {
        const Logger* logger = nullptr;
        // "[SourceKit-LSP stdout]": the prefix of the reading side's log lines.
        std::string outputLogPrefix;
        // The language identifier of opened documents.
        std::string languageId;
        MessageRouting::ProgressDecodingFailure progressDecodingFailure =
            MessageRouting::ProgressDecodingFailure::ErrorLog;
    };

    LSPClientStdio(Traits traits, std::shared_ptr<ByteSink> stdinPipe, std::shared_ptr<ByteSource> stdoutPipe);

    const Logger& logger() const { return *m_traits.logger; }

    // One chunk of the server's output: reassembled, then each complete body
    // routed in order.
    void handleOutputData(std::string_view bytes);
    void handleOutputEnd(const ChannelEnd& end);
    // Routes one body.
    void handleMessage(const std::string& body);
    // The empty success reply to a server request.
    void sendResponse(std::uint64_t id);
    void sendFakeIndexingProgress(const std::shared_ptr<const LSPResponse>& response,
                                  const ResponseHandler& completion);

    void writeFrame(const std::string& frame) override;

private:
    struct OpenDocument {
        std::int64_t version = 1;
        std::size_t textHash = 0;
        std::size_t textSize = 0;
    };

    Traits m_traits;
    MessageRouting m_routing;
    std::shared_ptr<ByteSink> m_stdinPipe;
    std::shared_ptr<ByteSource> m_stdoutPipe;
    std::unique_ptr<LanguageServerResponseBuffer> m_responseBuffer;
    bool m_listening = false;
    bool m_outputEnded = false;
    std::unordered_map<std::string, OpenDocument> m_openDocuments;
    // Expires with the client: handlers that run later check it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace lorvane
