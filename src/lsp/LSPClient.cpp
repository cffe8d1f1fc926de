/*
 * Base for language server clients. It numbers each request from an atomic counter, stores a
 * pending entry under that id, and then writes the frame through the subclass's writeFrame.
 * Received bodies are routed against those entries and a copy of the notification handler. When a
 * server can answer no more, the pending entries are dropped, and each handler gets a failed
 * response posted to the main thread. The two handlers are guarded by one mutex and handed out as
 * copies, so callers run them without holding the lock.
 */
#include "lsp/LSPClient.h"

#include "lsp/LanguageServerProtocol.h"
#include "lsp/ReadWritePace.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include <algorithm>

namespace lorvane {

// Built anew on each call; clientCapabilities returns it unless a subclass overrides that.
nlohmann::json sharedClientCapabilities() {
    return {
        {"workspace", nlohmann::json::object()},
        {"window", {{"workDoneProgress", true}}},
        {"general", {{"positionEncodings", nlohmann::json::array({"utf-8"})}}},
        {"textDocument", {{"documentSymbol", {{"hierarchicalDocumentSymbolSupport", true}}}}},
    };
}

void LSPClient::setNotificationHandler(NotificationHandler handler) {
    std::lock_guard lock(m_handlerMutex);
    m_notificationHandler = std::move(handler);
}

// Returns a copy, so the caller runs it outside the lock and a later setter does not change it.
NotificationHandler LSPClient::notificationHandler() const {
    std::lock_guard lock(m_handlerMutex);
    return m_notificationHandler;
}

void LSPClient::setServerEndHandler(ServerEndHandler handler) {
    std::lock_guard lock(m_handlerMutex);
    m_serverEndHandler = std::move(handler);
}

LSPClient::ServerEndHandler LSPClient::serverEndHandler() const {
    std::lock_guard lock(m_handlerMutex);
    return m_serverEndHandler;
}

std::uint64_t LSPClient::sendRequest(const std::string& method, const nlohmann::json& params,
                                     ResponseHandler handler) {
    // Capturing method and params by reference holds because frameForID runs before
    // sendFramedRequest returns.
    return sendFramedRequest(method, std::move(handler), [&](std::uint64_t id) {
        return LanguageServerProtocol::encodeMessage(id, method, params);
    });
}

void LSPClient::sendNotification(const std::string& method, const nlohmann::json& params) {
    // A notification has no id, so nothing is stored as pending and a failed write reaches no
    // handler.
    writeFrame(LanguageServerProtocol::encodeMessage(std::nullopt, method, params));
}

void LSPClient::initialize(const nlohmann::json& params, ResponseHandler completion) {
    sendRequest("initialize", params, std::move(completion));
}

std::uint64_t LSPClient::sendFramedRequest(const std::string& method, ResponseHandler handler,
                                           const std::function<std::string(std::uint64_t id)>& frameForID) {
    // Two concurrent callers get distinct ids; the first call on a client gets 1000000 and leaves
    // 1000001.
    const std::uint64_t id = takeRequestID();
    writeRequest(id, method, std::move(handler), frameForID(id));
    return id;
}

void LSPClient::sendRequestWithID(std::uint64_t id, const std::string& method, const nlohmann::json& params,
                                  ResponseHandler handler) {
    writeRequest(id, method, std::move(handler), LanguageServerProtocol::encodeMessage(id, method, params));
}

void LSPClient::writeRequest(std::uint64_t id, const std::string& method, ResponseHandler handler,
                             const std::string& frame) {
    // Stored first so that an answer which comes at once, routed on another thread, finds its
    // handler; if the write fails, the base requestNotWritten leaves the entry pending.
    requestsAwaitingResponses.set(id, PendingRequest{id, method, std::move(handler)});
    if (!writeFrame(frame))
        requestNotWritten(id);
}

void LSPClient::requestNotWritten(std::uint64_t) {}

void LSPClient::routeMessage(const std::string& body, const MessageRouting& routing) {
    routeMessageBody(body, requestsAwaitingResponses, notificationHandler(), routing);
}

void LSPClient::routeAndRelease(std::shared_ptr<LSPClient> self, std::vector<std::string>& bodies, std::size_t cost,
                                const MessageRouting& routing, ReadWritePace& pace) {
    for (auto& body : bodies) {
        self->routeMessage(body, routing);
        // Swapping with an empty string frees each body as soon as it is routed rather than when
        // the caller's vector goes.
        std::string().swap(body);
    }
    // Posted after routing, so it queues behind what routing posted, and the pace gets cost back
    // only once those have run.
    postToMain(applicationContext(), [self = std::move(self), &pace, cost] { pace.taken(cost); });
}

void LSPClient::dropPendingRequests(const Logger& logger, std::string_view reason) {
    auto pending = requestsAwaitingResponses.pairs();
    // Sorted by id, so drops are logged and posted in issue order, 1000000 before 1000001,
    // whatever order pairs() gives.
    std::sort(pending.begin(), pending.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : pending)
        dropPendingRequest(entry.first, logger, reason);
}

void LSPClient::dropPendingRequest(std::uint64_t id, const Logger& logger, std::string_view reason) {
    // An answer routed on another thread may have taken it meanwhile.
    const std::optional<PendingRequest> entry = requestsAwaitingResponses.value(id);
    // If removeValue fails, the entry went between the two calls, and this request is neither
    // logged nor answered here.
    if (!entry || !requestsAwaitingResponses.removeValue(id))
        return;
    logger.notice("Request " + std::to_string(id) + " (" + entry->method + ") will not be answered: " +
                  std::string(reason));
    const auto kind = responseKindForMethod(entry->method);
    // A method without a response kind gets only the log line; its handler is never called.
    if (!kind || !entry->responseHandler)
        return;
    // A null body leaves error empty, so failure carries the reason and describeFailure returns
    // it.
    std::shared_ptr<const LSPResponse> failed = failedResponse(*kind, id, nullptr, std::string(reason));
    postToMain(applicationContext(), [handler = entry->responseHandler, failed] { handler(failed); });
}

}  // namespace lorvane
