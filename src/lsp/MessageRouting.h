#pragma once

#include "lsp/LSPNotification.h"
#include "lsp/LSPResponse.h"
#include "lsp/ThreadSafeDictionary.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lorvane {

class Logger;

using ResponseHandler = std::function<void(std::shared_ptr<const LSPResponse>)>;
using NotificationHandler = std::function<void(std::shared_ptr<const LSPNotification>)>;

// A request that awaits its answer.
struct PendingRequest {
    std::uint64_t id = 0;
    std::string method;  // decides how the answer is decoded
    ResponseHandler responseHandler;
    // The handler also receives the answers that are otherwise logged and
    // dropped: one that does not decode (an error answer where a result is
    // required included), one of a method this client does not decode, and
    // none at all when the request is dropped because the server can answer
    // no more. Each comes as the method's record without a result, with
    // `error` or `failure` saying why (LSPResponse::failed).
    bool deliversFailedAnswers = false;
};

using PendingRequests = ThreadSafeDictionary<std::uint64_t, PendingRequest>;

// How one client routes what its server sends.
struct MessageRouting {
    // The client's logger; the log texts are the same for every client.
    const Logger* logger = nullptr;
    // The request methods whose answers this client decodes; empty: all six
    // ("initialize", "workspace/symbol", "textDocument/documentSymbol",
    // "textDocument/prepareCallHierarchy", "callHierarchy/incomingCalls",
    // "callHierarchy/outgoingCalls").
    std::vector<std::string> decodedResponseMethods;
    // Where an undecodable "$/progress" is reported: two lines on standard
    // output, or one error in the log.
    enum class ProgressDecodingFailure { StandardOutput, ErrorLog };
    ProgressDecodingFailure progressDecodingFailure = ProgressDecodingFailure::ErrorLog;
    // Replies to a "window/workDoneProgress/create" request with its id;
    // when empty the request goes unanswered.
    std::function<void(std::uint64_t id)> acknowledgeWorkDoneProgressCreate;
};

// Routes one received body. An answer (id, no method) goes to the handler of
// its pending request, decoded by that request's method, with rawBody set; the
// entry is removed and the handler posted (the handler runs in a later turn,
// and only when this call was the one that removed the entry, so a request
// that another thread drops meanwhile is answered once). An answer without an
// entry, of a method not decoded, or that does not decode is logged and
// dropped: no handler runs and the entry stays, unless the request asked for
// failed answers (PendingRequest::deliversFailedAnswers); then the handler
// gets the failed answer and the entry is removed. "$/progress" goes to
// notificationHandler; other notifications and server requests are dropped.
// May run on any thread; handlers always run on the main thread.
void routeMessageBody(const std::string& body, PendingRequests& pending,
                      const NotificationHandler& notificationHandler, const MessageRouting& routing);

}  // namespace lorvane
