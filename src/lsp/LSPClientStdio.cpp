#include "lsp/LSPClientStdio.h"

#include "lsp/LanguageServerProtocol.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

namespace lorvane {

namespace LSP = LanguageServerProtocol;

namespace {

std::shared_ptr<const NotificationProgress> fakeIndexingProgress(std::string kind,
                                                                 std::optional<std::uint64_t> percentage) {
    NotificationProgress::Value value;
    value.kind = std::move(kind);
    value.title = "Mapping workspace";
    value.message = "";
    value.percentage = percentage;
    return std::make_shared<const NotificationProgress>(
        "$/progress", NotificationProgress::Params{"fake_indexing_progress", std::move(value)});
}

}  // namespace

LSPClientStdio::LSPClientStdio(Traits traits, std::shared_ptr<ByteSink> stdinPipe,
                               std::shared_ptr<ByteSource> stdoutPipe, std::size_t paceBytes)
    : DocumentTrackingClient(traits.languageId, *traits.logger),
      m_traits(std::move(traits)),
      m_stdinPipe(std::move(stdinPipe)),
      m_stdoutPipe(std::move(stdoutPipe)),
      m_unreadableOutput(m_traits.outputLogPrefix),
      m_pace(*m_traits.logger, m_traits.outputLogPrefix, m_traits.inputLogPrefix, paceBytes) {
    m_routing.logger = m_traits.logger;
    m_routing.progressDecodingFailure = m_traits.progressDecodingFailure;
    // Routing runs on the routing queue, which the client outlives; the
    // reply is written from the main thread, if the client is still there.
    m_routing.acknowledgeWorkDoneProgressCreate = [this](std::uint64_t id) {
        postToMain(applicationContext(), [client = weak_from_this(), id] {
            if (const auto self = client.lock())
                static_cast<LSPClientStdio&>(*self).sendResponse(id);
        });
    };
}

LSPClientStdio::~LSPClientStdio() {
    if (m_listening && m_stdoutPipe) {
        m_stdoutPipe->setReadHandler({});
        m_stdoutPipe->setEndHandler({});
    }
}

void LSPClientStdio::startListening() {
    if (m_listening)
        return;
    m_responseBuffer = std::make_unique<LanguageServerResponseBuffer>([this](std::vector<std::string> bodies) {
        if (bodies.empty())
            return;
        m_unreadableOutput.end();  // back in step
        routeBodies(std::move(bodies));
    });
    if (m_stdoutPipe) {
        // Runs on the main thread, in a release that holds the client.
        m_pace.setResumeHandler([this] { setReading(true); });
        setReading(true);
        m_stdoutPipe->setEndHandler([this](const ChannelEnd& end) { handleOutputEnd(end); });
    }
    m_listening = true;
}

void LSPClientStdio::setReading(bool reading) {
    if (reading)
        m_stdoutPipe->setReadHandler([this](std::string_view bytes) { handleOutputData(bytes); });
    else
        m_stdoutPipe->setReadHandler({});  // what comes waits in the pipe
}

void LSPClientStdio::routeBodies(std::vector<std::string> bodies) {
    const std::size_t cost = m_pace.admit(bodies);
    if (bodies.empty())
        return;
    // The task holds the client while it routes, and lets it go on the main
    // thread, where the client is destroyed; a client already gone routes
    // nothing.
    m_routingQueue.post([client = weak_from_this(), bodies = std::move(bodies), cost]() mutable {
        if (auto self = client.lock()) {
            auto& stdio = static_cast<LSPClientStdio&>(*self);
            stdio.routeAndRelease(std::move(self), bodies, cost, stdio.m_routing, stdio.m_pace);
        }
    });
}

void LSPClientStdio::handleOutputData(std::string_view bytes) {
    if (bytes.empty() || !m_responseBuffer)
        return;
    // The bytes are kept either way: a chunk may end inside a character that
    // the next chunk completes. A flood of such chunks is logged once, until
    // a frame brings the stream back in step; after the first few such runs,
    // they are counted.
    m_unreadableOutput.check(logger(), bytes);
    m_responseBuffer->append(bytes);
    m_responseBuffer->extractMessages();
    if (!m_pace.mayRead())
        setReading(false);
}

void LSPClientStdio::handleOutputEnd(const ChannelEnd& end) {
    if (m_outputEnded)
        return;
    m_outputEnded = true;
    m_unreadableOutput.finish();
    logger().notice(m_traits.outputLogPrefix + " Reached end of input");
    if (m_responseBuffer)
        m_responseBuffer->finish();
    forgetOpenDocuments();
    const std::string what = "The language server process " + end.description();
    // After the answers that came before the end.
    m_routingQueue.post([client = weak_from_this(), what] {
        postToMain(applicationContext(), [client, what] {
            if (const auto self = client.lock())
                static_cast<LSPClientStdio&>(*self).finishOutputEnd(what);
        });
    });
}

void LSPClientStdio::finishOutputEnd(const std::string& what) {
    // Everything read before the end has been routed.
    m_routing.endRuns();
    m_pace.finishRuns();
    dropPendingRequests(logger(), what);
    if (auto handler = serverEndHandler())
        handler(ServerError::processExited(what + "."));
}

void LSPClientStdio::sendResponse(std::uint64_t id) {
    const std::string frame = LSP::encodeServerRequestReply(id);
    if (m_pace.mayQueueReply(frame.size(), bytesToWrite()))
        write(frame, true);
}

void LSPClientStdio::initialize(const nlohmann::json& params, ResponseHandler completion) {
    // The answer's handler runs in a later turn of the main loop; the client
    // may be gone by then, and its synthetic progress with it.
    sendRequest("initialize", params,
                [client = weak_from_this(), completion = std::move(completion)](std::shared_ptr<const LSPResponse> response) {
                    const auto self = client.lock();
                    if (!self) {
                        if (completion)
                            completion(response);
                        return;
                    }
                    static_cast<LSPClientStdio&>(*self).sendFakeIndexingProgress(response, completion);
                });
}

void LSPClientStdio::sendFakeIndexingProgress(const std::shared_ptr<const LSPResponse>& response,
                                              const ResponseHandler& completion) {
    // An "initialize" that failed, refused or unreadable, indexes nothing.
    if (response && !response->failed()) {
        if (auto handler = notificationHandler()) {
            handler(fakeIndexingProgress("begin", std::nullopt));
            handler(fakeIndexingProgress("report", 100));
        }
    }
    if (completion)
        completion(response);
}

bool LSPClientStdio::writeFrame(const std::string& frame) { return write(frame, false); }

bool LSPClientStdio::write(const std::string& frame, bool reply) {
    if (!m_outputEnded && m_stdinPipe && m_stdinPipe->write(frame)) {
        m_pace.queued(frame.size(), reply);
        return true;
    }
    // Once: the replies that routing still has to send fail the same way.
    if (!m_reportedWriteFailure) {
        m_reportedWriteFailure = true;
        logger().error("Could not write a message to the language server: its input is closed");
    }
    return false;
}

void LSPClientStdio::requestNotWritten(std::uint64_t id) {
    // The requests written before keep waiting: the end drops them once the
    // answers read before it are routed.
    dropPendingRequest(id, logger(),
                       m_outputEnded ? "The language server process has ended" : "The language server's input is closed");
}

}  // namespace lorvane
