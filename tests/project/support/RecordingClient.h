/*
 * A test LSPClient with no process behind it: it records, in order, every JSON message the base
 * class writes. It lets the test inject the server's replies. Requests go out through the base
 * class's sendRequest and sendNotification, reach writeFrame, and are stored in sent. A test then
 * reads lastRequestID and calls answer, answerWithError or receive. These pass through
 * routeMessage, so the handler registered for that id runs as it would with a real server.
 * serverEnds drops every pending request instead.
 */
#pragma once

#include "lsp/LSPClient.h"
#include "lsp/LanguageServerProtocol.h"
#include "lsp/SymbolInformation.h"
#include "lsp/support/FramedBodies.h"
#include "platform/Log.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lorvane::test {

// A client without a server: keeps every message it sends, and takes the
// server's side from the test, whose answers go through the real routing.
class RecordingClient : public LSPClient {
public:
    void startListening() override {}
    void didOpen(const std::string& fileUrl) override {
        // didOpen always sends empty text under the language "swift", whatever the file is.
        sendNotification("textDocument/didOpen", LanguageServerProtocol::didOpenParams(fileUrl, "swift", ""));
    }
    void didClose(const std::string& fileUrl) override {
        sendNotification("textDocument/didClose", LanguageServerProtocol::didCloseParams(fileUrl));
    }
    void sendDocumentText(const std::string& fileUrl, const std::string& text) override {
        // New text is sent as a fresh didOpen carrying the full text, not as a change
        // notification.
        sendNotification("textDocument/didOpen", LanguageServerProtocol::didOpenParams(fileUrl, "swift", text));
    }
    std::uint64_t prepareCallHierarchy(const SymbolInformation& symbol, ResponseHandler handler) override {
        const Location& location = symbol.location;
        // The call hierarchy is asked at the start of the selection range when there is one, and
        // otherwise at the start of the whole range.
        return sendRequest("textDocument/prepareCallHierarchy",
                           LanguageServerProtocol::prepareCallHierarchyParams(
                               location.uri, location.selectionRange ? location.selectionRange->start
                                                                     : location.range.start),
                           std::move(handler));
    }
    std::uint64_t incomingCalls(const CallHierarchyItem& item, ResponseHandler handler) override {
        return sendRequest("callHierarchy/incomingCalls", {{"item", item.encode()}}, std::move(handler));
    }
    std::uint64_t outgoingCalls(const CallHierarchyItem& item, ResponseHandler handler) override {
        return sendRequest("callHierarchy/outgoingCalls", {{"item", item.encode()}}, std::move(handler));
    }

    // The messages sent so far, in order.
    std::vector<nlohmann::json> sent;

    // The last request sent.
    const nlohmann::json& lastRequest() const {
        // The search runs from the newest message backwards, and only messages with an "id" count
        // as requests. If there are none, the result is a static null value, so the returned
        // reference stays valid.
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->contains("id"))
                return *it;
        static const nlohmann::json none;
        return none;
    }
    std::uint64_t lastRequestID() const { return lastRequest().value("id", std::uint64_t(0)); }

    // What the server says, routed as a pipe client routes it.
    void receive(const nlohmann::json& body) { receiveBody(body.dump()); }
    // A default MessageRouting is used, so replies take the same path a pipe client's would.
    void receiveBody(const std::string& body) { routeMessage(body, MessageRouting{}); }
    void answer(std::uint64_t id, const nlohmann::json& result) {
        receive({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
    }
    void answerWithError(std::uint64_t id, int code, const std::string& message) {
        receive({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
    }
    // The server ends: every request awaiting an answer is dropped.
    void serverEnds() { dropPendingRequests(m_logger, "The language server process crashed"); }

protected:
    // Each frame may hold several header-plus-body messages; every body is parsed and stored.
    // Returning true reports the write as done, so the base class goes on as if the server
    // received it.
    bool writeFrame(const std::string& frame) override {
        for (const auto& body : framedBodies(frame))
            sent.push_back(nlohmann::json::parse(body));
        return true;
    }

private:
    // Used only by serverEnds, to log the dropped requests.
    Logger m_logger{"com.orrelin.lorvane.lspClient", "RecordingClient"};
};

}  // namespace lorvane::test
