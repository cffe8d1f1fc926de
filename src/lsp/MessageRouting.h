#pragma once

#include "lsp/DroppedRun.h"
#include "lsp/LSPNotification.h"
#include "lsp/LSPResponse.h"
#include "lsp/ThreadSafeDictionary.h"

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

using ResponseHandler = std::function<void(std::shared_ptr<const LSPResponse>)>;
using NotificationHandler = std::function<void(std::shared_ptr<const LSPNotification>)>;

// The handler of a request of one of the decoded methods (see
// responseKindForMethod) gets, exactly once, on the main thread, the record
// of its method: the decoded answer, or a record without a result whose
// `error` or `failure` says why none came (LSPResponse::failed): an error
// answer, an answer that does not decode, an answer of a method the client
// does not decode, or no answer at all because the server can answer no
// more. handlerFor gives a handler the record it asked for.
template <class Record>
ResponseHandler handlerFor(std::function<void(const std::shared_ptr<const Record>& answer)> handler) {
    return [handler = std::move(handler)](std::shared_ptr<const LSPResponse> response) {
        // Answers decode into the record their request's method names, so a
        // record of another kind means the handler was given to another
        // method: it hears of that as a failure.
        if (!response || response->kind() != Record::recordKind)
            response = failedResponse(Record::recordKind, response ? response->id : 0, nullptr,
                                      "The answer is not one of the method the handler was given for");
        handler(std::static_pointer_cast<const Record>(response));
    };
}

// A request that awaits its answer.
struct PendingRequest {
    std::uint64_t id = 0;
    std::string method;  // decides how the answer is decoded
    ResponseHandler responseHandler;
};

using PendingRequests = ThreadSafeDictionary<std::uint64_t, PendingRequest>;

// How one client routes what its server sends.
struct MessageRouting {
    // The client's logger; the log texts are the same for every client.
    const Logger* logger = nullptr;
    // The request methods whose answers this client decodes; empty: all of
    // them ("initialize", "workspace/symbol", "textDocument/documentSymbol",
    // "textDocument/prepareCallHierarchy", "callHierarchy/incomingCalls",
    // "callHierarchy/outgoingCalls", "shutdown").
    std::vector<std::string> decodedResponseMethods;
    // Where an undecodable "$/progress" is reported: two lines on standard
    // output, or one error in the log.
    enum class ProgressDecodingFailure { StandardOutput, ErrorLog };
    ProgressDecodingFailure progressDecodingFailure = ProgressDecodingFailure::ErrorLog;
    // Replies to a "window/workDoneProgress/create" request with its id;
    // when empty the request goes unanswered.
    std::function<void(std::uint64_t id)> acknowledgeWorkDoneProgressCreate;

    // A run of bodies that are not messages, and a run of answers that no
    // request awaits, are each logged once (DroppedRun): the first in full,
    // and the run's size once something else comes, the stream ends
    // (endRuns) or the routing goes. Each "$/progress" that does not decode
    // is a run of its own. After the first few runs of a kind, its runs are
    // counted and said now and then (see DroppedRun); the bodies that are
    // not messages have the first few runs of each reason (not UTF-8, not
    // JSON, JSON that is not a message) logged. A routing routes on one
    // thread at a time.
    mutable DroppedRun unreadableBodies{"bodies that are not messages"};
    mutable DroppedRun unknownAnswers{"responses without a corresponding handler"};
    mutable DroppedRun undecodableProgress{"$/progress notifications that do not decode"};

    // The stream ended: logs the runs it ended inside, and what was counted
    // and not yet said. Not while a body of this routing is routed.
    void endRuns() const {
        unreadableBodies.finish();
        unknownAnswers.finish();
        undecodableProgress.finish();
    }
};

// Routes one received body. An answer (id, no method) goes to the handler of
// its pending request, decoded by that request's method, with rawBody set; the
// entry is removed and the handler posted (the handler runs in a later turn,
// and only when this call was the one that removed the entry, so a request
// that another thread drops meanwhile is answered once). An answer of a method
// not decoded, or that does not decode, is logged and its handler gets the
// failed answer; an answer without an entry is dropped, logged once for a
// run of them (see MessageRouting), and one of a method outside those decoded
// is logged and dropped (its entry stays). A body refused
// before or while it is parsed (nested too deep, a number or a blank run too
// long, text that is not JSON) is such an answer that does not decode when its
// id can be read (LanguageServerProtocol::answerIDOfBody); otherwise it is not
// a message, and is logged, once for a run of them (see MessageRouting).
// "$/progress" goes to notificationHandler; other notifications and server
// requests are dropped. May run on any thread; handlers always run on the main
// thread.
void routeMessageBody(const std::string& body, PendingRequests& pending,
                      const NotificationHandler& notificationHandler, const MessageRouting& routing);

// What routeMessageBody makes of a body, told without parsing it: at about
// the cost of reading its method (LanguageServerProtocol::methodOfBody),
// whatever its size. Any thread.
struct BodyAtAGlance {
    // Whether routeMessageBody may do anything with the body; false for a
    // message whose method it drops unread.
    bool handled = true;
    // Of a body that it drops unread, why it is not a message after all,
    // where the body's end shows it: it does not end as a JSON object does,
    // being cut short or having more behind its object ("text that is not
    // JSON"). None otherwise, whatever a parse would find before the end.
    std::optional<DroppedRun::Reason> notAMessage;
};
BodyAtAGlance glanceAtBody(std::string_view body);

}  // namespace lorvane
