#pragma once

#include "lsp/ByteChannel.h"
#include "lsp/DocumentTrackingClient.h"
#include "lsp/DroppedRun.h"
#include "lsp/LanguageServerResponseBuffer.h"
#include "lsp/ReadWritePace.h"
#include "platform/SerialQueue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

class Logger;

// A client that talks to its server through the server's standard input and
// output: what the SourceKit and TypeScript clients share. Every message is
// written as one frame into stdinPipe; the output is read from stdoutPipe on
// the main thread and reassembled into bodies, which are parsed, decoded and
// routed in order on a thread of the client's own (answers to their
// handlers and "$/progress" to the notification handler, both on the main
// thread; "window/workDoneProgress/create" acknowledged from the main
// thread). When the output ends the server process has ended: once the
// bodies before the end are routed, every request awaiting an answer is
// dropped and the server-end handler is told; a request written after the
// end fails alone, at once.
//
// The output is read at the pace at which the main thread takes the messages
// (ReadWritePace, whose bound the client is made with): a body counts from
// its reading until the main thread has run what routing handed it, and
// while more than the bound count, reading pauses; the server's output
// waits in the pipe, and a flood of messages that the client handles (such
// as "$/progress") costs the same memory whatever its size. The bodies that
// routing would drop unread (notifications and server requests of methods it
// does not handle, such as a flood of "window/logMessage") never pause it:
// past the bound they are dropped as they come. The replies to the server's
// requests that wait to be written are bounded the same way: past the bound
// they are dropped, logged once, so a server that reads nothing does not
// make the client's memory grow with what it asks; the client's own frames
// are always written, and writing never blocks.
// Releasing the client never waits for the routing: the routing holds the
// client while it routes what was read, and lets it go on the main thread.
//
// Documents are tracked (DocumentTrackingClient).
//
// Main thread only. The client neither closes the pipes nor stops the server:
// the launcher owns the process.
class LSPClientStdio : public DocumentTrackingClient {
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

    // Whether the server's output has ended.
    bool outputEnded() const { return m_outputEnded; }

    // What the bodies read cost until the main thread has taken their
    // messages (ReadWritePace::cost). Any thread.
    std::size_t bytesAwaitingMainThread() const { return m_pace.bytesAwaitingMainThread(); }
    // Whether reading waits until the main thread takes what was read.
    bool isReadingPaused() const { return m_pace.isPaused(); }
    // What was written and not yet taken by the server, and of it what the
    // replies to the server's requests hold. Main thread.
    std::size_t bytesToWrite() const { return m_stdinPipe ? m_stdinPipe->bytesToWrite() : 0; }
    std::size_t replyBytesToWrite() { return m_pace.replyBytesToWrite(bytesToWrite()); }
    // Runs task on the routing thread once the bodies read so far are routed
    // (tests hold the routing up with it).
    void runAfterRoutedBodies(std::function<void()> task) { m_routingQueue.post(std::move(task)); }

protected:
    // What sets the two pipe clients apart in the shared code.
    struct Traits {
        const Logger* logger = nullptr;
        // "[SourceKit-LSP stdout]", "[SourceKit-LSP stdin]": the prefixes of
        // the reading and the writing side's log lines.
        std::string outputLogPrefix;
        std::string inputLogPrefix;
        // The language identifier of opened documents.
        std::string languageId;
        MessageRouting::ProgressDecodingFailure progressDecodingFailure =
            MessageRouting::ProgressDecodingFailure::ErrorLog;
    };

    // paceBytes: the bound of the pace of both directions.
    LSPClientStdio(Traits traits, std::shared_ptr<ByteSink> stdinPipe, std::shared_ptr<ByteSource> stdoutPipe,
                   std::size_t paceBytes);

    const Logger& logger() const { return *m_traits.logger; }

    // One chunk of the server's output: reassembled, then each complete body
    // routed in order.
    void handleOutputData(std::string_view bytes);
    void handleOutputEnd(const ChannelEnd& end);
    // The end, once the bodies before it are routed (main thread).
    void finishOutputEnd(const std::string& what);
    // Hands complete bodies to the routing thread, in order (main thread).
    void routeBodies(std::vector<std::string> bodies);
    // Reads the server's output, or pauses: then what the server writes
    // waits in the pipe.
    void setReading(bool reading);
    // The empty success reply to a server request.
    void sendResponse(std::uint64_t id);
    void sendFakeIndexingProgress(const std::shared_ptr<const LSPResponse>& response,
                                  const ResponseHandler& completion);

    bool writeFrame(const std::string& frame) override;
    void requestNotWritten(std::uint64_t id) override;

private:
    // Writes a frame into the server's input and tells the pace.
    bool write(const std::string& frame, bool reply);

    Traits m_traits;
    MessageRouting m_routing;
    std::shared_ptr<ByteSink> m_stdinPipe;
    std::shared_ptr<ByteSource> m_stdoutPipe;
    std::unique_ptr<LanguageServerResponseBuffer> m_responseBuffer;
    bool m_listening = false;
    bool m_outputEnded = false;
    // Runs of chunks that are not UTF-8, each ended by a frame: logged as
    // "Got data, but couldn't convert it into a string", then counted.
    UnreadableChunks m_unreadableOutput;
    // A frame that could not be written was logged.
    bool m_reportedWriteFailure = false;
    ReadWritePace m_pace;
    // Where the bodies are routed; its tasks hold the client.
    SerialQueue m_routingQueue{SerialQueue::OnDestruction::leaveRunningTask};
};

}  // namespace lorvane
