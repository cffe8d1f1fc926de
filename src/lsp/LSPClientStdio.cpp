#include "lsp/LSPClientStdio.h"

#include "lsp/LanguageServerProtocol.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/Text.h"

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
                               std::shared_ptr<ByteSource> stdoutPipe)
    : DocumentTrackingClient(traits.languageId, *traits.logger),
      m_traits(std::move(traits)),
      m_stdinPipe(std::move(stdinPipe)),
      m_stdoutPipe(std::move(stdoutPipe)) {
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
        m_reportedUnreadableOutput = false;  // back in step
        routeBodies(std::move(bodies));
    });
    if (m_stdoutPipe) {
        setReading(true);
        m_stdoutPipe->setEndHandler([this](const ChannelEnd& end) { handleOutputEnd(end); });
    }
    m_listening = true;
}

void LSPClientStdio::setReading(bool reading) {
    m_readingPaused = !reading;
    if (reading)
        m_stdoutPipe->setReadHandler([this](std::string_view bytes) { handleOutputData(bytes); });
    else
        m_stdoutPipe->setReadHandler({});  // what comes waits in the pipe
}

void LSPClientStdio::routeBodies(std::vector<std::string> bodies) {
    std::size_t cost = 0;
    std::size_t kept = 0;
    for (std::size_t index = 0; index < bodies.size(); ++index) {
        std::string& body = bodies[index];
        const std::size_t waiting = m_pace.bytes();
        if (waiting == 0)
            m_reportedDroppedBodies = false;  // caught up
        // What is dropped unread never brings the count over the bound, so
        // it never pauses the reading either.
        const std::size_t bodyCost = ReadingPace::cost(body);
        if (waiting + cost + bodyCost > maximumBytesAwaitingRouting && !routingHandles(body)) {
            if (!m_reportedDroppedBodies) {
                m_reportedDroppedBodies = true;
                logger().notice(m_traits.outputLogPrefix + " More than " +
                                std::to_string(maximumBytesAwaitingRouting) +
                                " bytes wait to be routed: dropping the notifications and requests of the server "
                                "that are not handled until they are routed");
            }
            continue;
        }
        cost += bodyCost;
        if (kept != index)
            bodies[kept] = std::move(body);
        ++kept;
    }
    bodies.resize(kept);
    if (bodies.empty())
        return;
    m_pace.read(cost);
    // The task holds the client while it routes, and lets it go on the main
    // thread, where the client is destroyed, once the main thread has run
    // what the bodies brought; a client already gone routes nothing.
    m_routingQueue.post([client = weak_from_this(), bodies = std::move(bodies), cost]() mutable {
        auto self = client.lock();
        if (!self)
            return;
        auto& stdio = static_cast<LSPClientStdio&>(*self);
        for (auto& body : bodies) {
            stdio.handleMessage(body);
            std::string().swap(body);
        }
        postToMain(applicationContext(), [self = std::move(self), cost] {
            static_cast<LSPClientStdio&>(*self).messagesTaken(cost);
        });
    });
}

void LSPClientStdio::messagesTaken(std::size_t bytes) {
    m_pace.taken(bytes);
    if (m_readingPaused && m_pace.mayRead() && m_stdoutPipe)
        setReading(true);
}

void LSPClientStdio::handleOutputData(std::string_view bytes) {
    if (bytes.empty() || !m_responseBuffer)
        return;
    // The bytes are kept either way: a chunk may end inside a character that
    // the next chunk completes. A flood of such chunks is logged once, until
    // a frame brings the stream back in step.
    if (!m_reportedUnreadableOutput && !text::isValidUtf8(bytes)) {
        m_reportedUnreadableOutput = true;
        logger().notice(m_traits.outputLogPrefix + " Got data, but couldn't convert it into a string");
    }
    m_responseBuffer->append(bytes);
    m_responseBuffer->extractMessages();
    if (!m_readingPaused && !m_pace.mayRead())
        setReading(false);
}

void LSPClientStdio::handleOutputEnd(const ChannelEnd& end) {
    if (m_outputEnded)
        return;
    m_outputEnded = true;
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
    dropPendingRequests(logger(), what);
    if (auto handler = serverEndHandler())
        handler(ServerError::processExited(what + "."));
}

void LSPClientStdio::handleMessage(const std::string& body) { routeMessage(body, m_routing); }

void LSPClientStdio::sendResponse(std::uint64_t id) { writeFrame(LSP::encodeServerRequestReply(id)); }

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

bool LSPClientStdio::writeFrame(const std::string& frame) {
    if (!m_outputEnded && m_stdinPipe && m_stdinPipe->write(frame))
        return true;
    logger().error("Could not write a message to the language server: its input is closed");
    return false;
}

void LSPClientStdio::requestNotWritten(std::uint64_t id) {
    // The requests written before keep waiting: the end drops them once the
    // answers read before it are routed.
    dropPendingRequest(id, logger(),
                       m_outputEnded ? "The language server process has ended" : "The language server's input is closed");
}

}  // namespace lorvane
