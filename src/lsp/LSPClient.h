#pragma once

#include "lsp/CallHierarchyItem.h"
#include "lsp/MessageRouting.h"
#include "lsp/PreparedDocument.h"
#include "lsp/ServerError.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

class Logger;
class ReadWritePace;
class SymbolInformation;

// The capabilities object every client sends inside "initialize":
// {"workspace": {}, "window": {"workDoneProgress": true},
//  "general": {"positionEncodings": ["utf-8"]},
//  "textDocument": {"documentSymbol": {"hierarchicalDocumentSymbolSupport": true}}}.
nlohmann::json sharedClientCapabilities();

// The one interface through which the system talks to a language server.
// Parameter maps are JSON objects (nlohmann::json); handlers run on the main
// thread, each once, with the answer or the failure (see handlerFor in
// MessageRouting.h). Requests are numbered from 1000000 per client; the
// pending entry of a request is stored before its frame is written.
//
// Clients are held through std::shared_ptr: work that a client posts for
// itself holds a weak_ptr from weak_from_this and does nothing once the
// client is gone.
class LSPClient : public std::enable_shared_from_this<LSPClient> {
public:
    static constexpr std::uint64_t firstRequestID = 1000000;

    using ServerEndHandler = std::function<void(const ServerError& error)>;

    virtual ~LSPClient() = default;

    // Receives the server's decoded notifications and the client's own
    // progress reports. Set by the manager right after it creates the client.
    void setNotificationHandler(NotificationHandler handler);
    NotificationHandler notificationHandler() const;

    // Told once, on the main thread, that the server can send nothing more
    // (its process ended, or its connection closed), after every request that
    // awaited an answer was dropped. Set by the manager with the notification
    // handler.
    void setServerEndHandler(ServerEndHandler handler);
    ServerEndHandler serverEndHandler() const;

    // Frames {"jsonrpc", "id", "method", "params"} and writes it; returns the id.
    virtual std::uint64_t sendRequest(const std::string& method, const nlohmann::json& params,
                                      ResponseHandler handler);
    // Frames {"jsonrpc", "method", "params"} (no id) and writes it.
    virtual void sendNotification(const std::string& method, const nlohmann::json& params);
    virtual void startListening() = 0;
    // Sends "initialize"; the completion gets the answer.
    virtual void initialize(const nlohmann::json& params, ResponseHandler completion);
    virtual nlohmann::json clientCapabilities() const { return sharedClientCapabilities(); }
    virtual void didOpen(const std::string& fileUrl) = 0;
    virtual void didClose(const std::string& fileUrl) = 0;
    // Closes the documents open on the server whose files lie below the
    // folder of folderUrl (a file URL without a trailing "/"). A client that
    // keeps no list of its open documents closes nothing.
    virtual void didCloseDocumentsBelow(const std::string& folderUrl) { (void)folderUrl; }
    // Sends the current text of a document whose file changed (or that is
    // opened with text already at hand). A client that tracks its open
    // documents opens it when it is not open and otherwise sends the change
    // with a higher version; it never opens an open document again.
    virtual void sendDocumentText(const std::string& fileUrl, const std::string& text) = 0;
    // Sends a document read (and hashed) on another thread, as
    // sendDocumentText does; document.text must be set.
    virtual void sendPreparedDocument(const PreparedDocument& document) {
        sendDocumentText(document.fileUrl, *document.text);
    }
    virtual std::uint64_t prepareCallHierarchy(const SymbolInformation& symbol, ResponseHandler handler) = 0;
    virtual std::uint64_t incomingCalls(const CallHierarchyItem& item, ResponseHandler handler) = 0;
    virtual std::uint64_t outgoingCalls(const CallHierarchyItem& item, ResponseHandler handler) = 0;

    // The id the next request will carry.
    std::uint64_t nextRequestID() const { return nextRequestIDInt.load(); }

protected:
    // Writes one complete frame to the server; false when it could not be
    // written (the server takes nothing more).
    virtual bool writeFrame(const std::string& frame) = 0;
    // The frame of request id could not be written, so its answer will not
    // come; the pipe and socket clients drop that request alone (the answers
    // read before and still being routed keep theirs).
    virtual void requestNotWritten(std::uint64_t id);

    // Numbers a request: takes the next id, builds its frame, stores the
    // pending entry, writes the frame, and returns the id.
    std::uint64_t sendFramedRequest(const std::string& method, ResponseHandler handler,
                                    const std::function<std::string(std::uint64_t id)>& frameForID);
    // For a request that goes out later than it is made: takes its id now, so
    // that the caller has it at once, ...
    std::uint64_t takeRequestID() { return nextRequestIDInt.fetch_add(1); }
    // ... and sends it with that id once it can ({"jsonrpc", "id", "method",
    // "params"}, the pending entry stored before the frame is written).
    void sendRequestWithID(std::uint64_t id, const std::string& method, const nlohmann::json& params,
                           ResponseHandler handler);

    // Routes one received body with this client's pending requests and
    // notification handler.
    void routeMessage(const std::string& body, const MessageRouting& routing);
    // Routes a batch of bodies that pace admitted, in order, letting each go
    // once routed; then posts the batch's release (ReadWritePace::taken of
    // cost) to the main thread, after the calls that hand its messages over.
    // The release holds self, this client, which so goes on the main thread.
    // Runs on the thread that routes the client's bodies.
    static void routeAndRelease(std::shared_ptr<LSPClient> self, std::vector<std::string>& bodies, std::size_t cost,
                                const MessageRouting& routing, ReadWritePace& pace);

    // Forgets every request that awaits an answer, logging each with the
    // reason. Their handlers get, in a later turn of the main loop, a
    // response without a result whose failure is the reason. For a server
    // that can answer no more.
    void dropPendingRequests(const Logger& logger, std::string_view reason);
    // The same for one request, when it is still pending.
    void dropPendingRequest(std::uint64_t id, const Logger& logger, std::string_view reason);

    PendingRequests requestsAwaitingResponses;
    std::atomic<std::uint64_t> nextRequestIDInt{firstRequestID};

private:
    // Stores the pending entry of request id, then writes its frame.
    void writeRequest(std::uint64_t id, const std::string& method, ResponseHandler handler, const std::string& frame);

    mutable std::mutex m_handlerMutex;
    NotificationHandler m_notificationHandler;
    ServerEndHandler m_serverEndHandler;
};

}  // namespace lorvane
