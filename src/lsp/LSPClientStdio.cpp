#include "lsp/LSPClientStdio.h"

#include "lsp/LanguageServerProtocol.h"
#include "platform/FileUrl.h"
#include "platform/Log.h"
#include "platform/Text.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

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

// The whole file; none with the reason when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path, std::string& reason) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reason = std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) {
        reason = "read error";
        return std::nullopt;
    }
    return out.str();
}

}  // namespace

LSPClientStdio::LSPClientStdio(Traits traits, std::shared_ptr<ByteSink> stdinPipe,
                               std::shared_ptr<ByteSource> stdoutPipe)
    : m_traits(std::move(traits)), m_stdinPipe(std::move(stdinPipe)), m_stdoutPipe(std::move(stdoutPipe)) {
    m_routing.logger = m_traits.logger;
    m_routing.progressDecodingFailure = m_traits.progressDecodingFailure;
    // Routing runs inside handleMessage, so this client is alive whenever
    // the acknowledgement is called.
    m_routing.acknowledgeWorkDoneProgressCreate = [this](std::uint64_t id) { sendResponse(id); };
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
        for (const auto& body : bodies)
            handleMessage(body);
    });
    if (m_stdoutPipe) {
        m_stdoutPipe->setReadHandler([this](std::string_view bytes) { handleOutputData(bytes); });
        m_stdoutPipe->setEndHandler([this](const ChannelEnd& end) { handleOutputEnd(end); });
    }
    m_listening = true;
}

void LSPClientStdio::handleOutputData(std::string_view bytes) {
    if (bytes.empty() || !m_responseBuffer)
        return;
    // The bytes are kept either way: a chunk may end inside a character that
    // the next chunk completes.
    if (!text::isValidUtf8(bytes))
        logger().notice(m_traits.outputLogPrefix + " Got data, but couldn't convert it into a string");
    m_responseBuffer->append(bytes);
    m_responseBuffer->extractMessages();
}

void LSPClientStdio::handleOutputEnd(const ChannelEnd& end) {
    if (m_outputEnded)
        return;
    m_outputEnded = true;
    logger().notice(m_traits.outputLogPrefix + " Reached end of input");
    if (m_responseBuffer && !m_responseBuffer->buffer().empty())
        logger().notice(m_traits.outputLogPrefix + " Dropped " + std::to_string(m_responseBuffer->buffer().size()) +
                        " bytes that formed no complete message");
    m_openDocuments.clear();
    const std::string what = "The language server process " + end.description();
    dropPendingRequests(logger(), what);
    if (auto handler = serverEndHandler())
        handler(ServerError::processExited(what + "."));
}

void LSPClientStdio::handleMessage(const std::string& body) { routeMessage(body, m_routing); }

void LSPClientStdio::sendResponse(std::uint64_t id) { writeFrame(LSP::encodeServerRequestReply(id)); }

void LSPClientStdio::initialize(const nlohmann::json& params, ResponseHandler completion) {
    // The answer's handler runs in a later turn of the main loop; the client
    // may be gone by then, and its synthetic progress with it.
    auto alive = std::weak_ptr<bool>(m_alive);
    sendRequest("initialize", params,
                [this, alive, completion = std::move(completion)](std::shared_ptr<const LSPResponse> response) {
                    if (alive.expired()) {
                        if (completion)
                            completion(response);
                        return;
                    }
                    sendFakeIndexingProgress(response, completion);
                });
}

void LSPClientStdio::sendFakeIndexingProgress(const std::shared_ptr<const LSPResponse>& response,
                                              const ResponseHandler& completion) {
    // A refused "initialize" indexes nothing.
    if (!response->error) {
        if (auto handler = notificationHandler()) {
            handler(fakeIndexingProgress("begin", std::nullopt));
            handler(fakeIndexingProgress("report", 100));
        }
    }
    if (completion)
        completion(response);
}

void LSPClientStdio::didOpen(const std::string& fileUrl) {
    const std::string path = fileurl::decodedPath(fileUrl);
    std::string reason;
    const auto text = readWholeFile(path, reason);
    if (!text) {
        logger().error("Could not read the document " + path + ": " + reason);
        return;
    }
    sendDocumentText(fileUrl, *text);
}

void LSPClientStdio::didClose(const std::string& fileUrl) {
    if (m_openDocuments.erase(fileUrl) == 0) {
        logger().debug("Not closing " + fileUrl + ": it is not open");
        return;
    }
    sendNotification("textDocument/didClose", LSP::didCloseParams(fileUrl));
}

void LSPClientStdio::sendDocumentText(const std::string& fileUrl, const std::string& text) {
    const std::size_t hash = std::hash<std::string_view>{}(text);
    const auto it = m_openDocuments.find(fileUrl);
    if (it == m_openDocuments.end()) {
        m_openDocuments.emplace(fileUrl, OpenDocument{1, hash, text.size()});
        sendNotification("textDocument/didOpen", LSP::didOpenParams(fileUrl, m_traits.languageId, text));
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

std::optional<std::int64_t> LSPClientStdio::openDocumentVersion(const std::string& fileUrl) const {
    const auto it = m_openDocuments.find(fileUrl);
    if (it == m_openDocuments.end())
        return std::nullopt;
    return it->second.version;
}

void LSPClientStdio::writeFrame(const std::string& frame) {
    if (!m_outputEnded && m_stdinPipe && m_stdinPipe->write(frame))
        return;
    logger().error("Could not write a message to the language server: its input is closed");
    // Nothing written after the end can be answered.
    if (m_outputEnded)
        dropPendingRequests(logger(), "The language server process has ended");
}

}  // namespace lorvane
