#include "lsp/MessageRouting.h"

#include "lsp/LanguageServerProtocol.h"
#include "lsp/MessageMultiplexer.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/StandardOutput.h"
#include "platform/Text.h"

#include <algorithm>
#include <ostream>

namespace lorvane {

namespace {

const Logger& fallbackLogger() {
    static const Logger instance("com.orrelin.lorvane.lspClient", "LSPClient");
    return instance;
}

void post(std::function<void()> fn) { postToMain(applicationContext(), std::move(fn)); }

// Writes each record as a line of standard output, which belongs to the main
// thread; routing may run elsewhere.
const DroppedRun::Writer& standardOutputLines() {
    static const DroppedRun::Writer writer = [](LogLevel, const std::string& text) {
        post([line = text + "\n"] {
            standardOutput() << line;
            standardOutput().flush();
        });
    };
    return writer;
}

bool decodesResponsesOf(const MessageRouting& routing, const std::string& method) {
    return routing.decodedResponseMethods.empty() ||
           std::find(routing.decodedResponseMethods.begin(), routing.decodedResponseMethods.end(), method) !=
               routing.decodedResponseMethods.end();
}

void routeProgress(const std::string& body, const nlohmann::json& parsed,
                   const NotificationHandler& notificationHandler, const MessageRouting& routing,
                   const Logger& logger) {
    std::shared_ptr<const NotificationProgress> progress;
    try {
        progress = std::make_shared<const NotificationProgress>(NotificationProgress::decode(parsed));
    } catch (const DecodingError& error) {
        if (routing.progressDecodingFailure == MessageRouting::ProgressDecodingFailure::StandardOutput) {
            routing.undecodableProgress.addAndEnd(standardOutputLines(), 1, body.size(), LogLevel::Default, [&] {
                return "Error decoding body to ResponseMessage: " + std::string(error.what()) + "\n" +
                       LanguageServerProtocol::excerptForLog(body);
            });
        } else {
            routing.undecodableProgress.addAndEnd(logger, 1, body.size(), LogLevel::Error, [&] {
                return "Error decoding body to ResponseMessage: " + std::string(error.what()) +
                       ", body: " + LanguageServerProtocol::excerptForLog(body);
            });
        }
        return;
    }
    if (!notificationHandler)
        return;
    post([notificationHandler, progress] { notificationHandler(progress); });
}

// Forgets the request and posts the response, with rawBody set, to its
// handler. Whoever removes the entry delivers: the request may have been
// dropped meanwhile by another thread that learned the server ended, and its
// handler hears of that instead.
void deliver(const PendingRequest& entry, std::shared_ptr<LSPResponse> response, const std::string& body,
             PendingRequests& pending) {
    if (!pending.removeValue(entry.id))
        return;
    response->rawBody = body;
    std::shared_ptr<const LSPResponse> delivered = std::move(response);
    if (entry.responseHandler)
        post([handler = entry.responseHandler, delivered] { handler(delivered); });
}

// Routes an answer to the handler of its pending request: decoded by the
// request's method from the parsed body, or, for a body that was refused
// before or while it was parsed (parsed is null), the refusal as the reason
// why it does not decode.
void routeResponse(std::uint64_t id, const std::string& body, const LanguageServerProtocol::ParsedMessage* parsed,
                   const DecodingError* refusal, PendingRequests& pending, const MessageRouting& routing,
                   const Logger& logger) {
    const std::optional<PendingRequest> entry = pending.value(id);
    if (!entry) {
        routing.unknownAnswers.add(logger, 1, body.size(), LogLevel::Default, [id] {
            return "Got response to request " + std::to_string(id) +
                   ", but there is no corresponding handler. Discarding message.";
        });
        return;
    }
    routing.unknownAnswers.end();
    const nlohmann::json* json = parsed ? &parsed->json : nullptr;
    // Hands the request the record of an answer that brought no usable
    // result, and forgets the request.
    const auto deliverFailedAnswer = [&](LSPResponse::Kind kind, std::string reason) {
        deliver(*entry, failedResponse(kind, entry->id, json, std::move(reason)), body, pending);
    };
    const std::optional<LSPResponse::Kind> kind = responseKindForMethod(entry->method);
    if (!kind || !decodesResponsesOf(routing, entry->method)) {
        logger.notice("Unsupported response method: " + entry->method + ", body: " + LanguageServerProtocol::excerptForLog(body));
        if (kind)
            deliverFailedAnswer(*kind, "Unsupported response method: " + entry->method);
        return;
    }
    std::shared_ptr<LSPResponse> response;
    try {
        if (refusal)
            throw *refusal;
        if (parsed->resultRefused)
            throw DecodingError(DecodingError::Kind::TypeMismatch, CodingPath{}.member("result"),
                                "Expected a list of objects with members, but found an element of another kind.");
        response = decodeResponse(*kind, *json);
    } catch (const DecodingError& error) {
        logger.error("Error decoding body to ResponseMessage: " + std::string(error.what()) + ", body: " + LanguageServerProtocol::excerptForLog(body));
        deliverFailedAnswer(*kind, "Error decoding body to ResponseMessage: " + std::string(error.what()));
        return;
    }
    deliver(*entry, std::move(response), body, pending);
}

}  // namespace

namespace {

// Reads body as a message: parsed, then its envelope decoded. Throws
// DecodingError; parsed says whether the body was JSON.
void readMessage(std::string_view body, LanguageServerProtocol::ParsedMessage& message, MessageMultiplexer& envelope,
                 bool& parsed) {
    message = LanguageServerProtocol::parseMessageBody(body);
    parsed = true;
    envelope = MessageMultiplexer::decode(message.json);
}

constexpr DroppedRun::Reason notJson = "text that is not JSON";

DroppedRun::Reason reasonNotAMessage(std::string_view body, bool parsed) {
    return parsed ? "JSON that is not a message" : !text::isValidUtf8(body) ? "text that is not UTF-8" : notJson;
}

}  // namespace

void routeMessageBody(const std::string& body, PendingRequests& pending,
                      const NotificationHandler& notificationHandler, const MessageRouting& routing) {
    const Logger& logger = routing.logger ? *routing.logger : fallbackLogger();

    LanguageServerProtocol::ParsedMessage message;
    MessageMultiplexer envelope;
    bool parsed = false;
    try {
        readMessage(body, message, envelope, parsed);
    } catch (const DecodingError& error) {
        // A body refused before or while it was parsed still answers its
        // request when its id can be read, as an answer that does not decode.
        if (const std::optional<std::uint64_t> id = LanguageServerProtocol::answerIDOfBody(body)) {
            routing.unreadableBodies.end();
            routeResponse(*id, body, nullptr, &error, pending, routing, logger);
            return;
        }
        routing.unknownAnswers.end();
        routing.unreadableBodies.add(logger, 1, body.size(), LogLevel::Error, reasonNotAMessage(body, parsed), [&] {
            return "Error decoding body to MessageMultiplexer: " + std::string(error.what()) +
                   ", body: " + LanguageServerProtocol::excerptForLog(body);
        });
        return;
    }
    routing.unreadableBodies.end();

    if (!envelope.id || envelope.method)
        routing.unknownAnswers.end();
    if (!envelope.id) {
        if (envelope.method == "$/progress")
            routeProgress(body, message.json, notificationHandler, routing, logger);
        return;  // other notifications are not handled
    }
    if (envelope.method) {
        if (*envelope.method == "window/workDoneProgress/create" && routing.acknowledgeWorkDoneProgressCreate)
            routing.acknowledgeWorkDoneProgressCreate(*envelope.id);
        return;  // other server requests get no reply
    }
    routeResponse(*envelope.id, body, &message, nullptr, pending, routing, logger);
}

BodyAtAGlance glanceAtBody(std::string_view body) {
    const std::optional<std::string_view> method = LanguageServerProtocol::methodOfBody(body);
    if (!method || *method == "$/progress" || *method == "window/workDoneProgress/create")
        return {};
    // The parser refuses such a body (routing, which reads all of it, may
    // name another fault that it has as well, such as text that is not UTF-8).
    if (!LanguageServerProtocol::endsAsAnObject(body))
        return {false, notJson};
    return {false, std::nullopt};
}

}  // namespace lorvane
