/*
 * Configures the shared standard-input and standard-output client for sourcekit-lsp through
 * Traits: its logger, the tags of both pipes, the "swift" language and where an undecodable
 * progress message goes. The call-hierarchy requests are built here. incomingCalls and
 * outgoingCalls hand sendFramedRequest a builder that encodes the request for the id it assigns.
 * Preparation is left to openAndPrepareCallHierarchy, which opens the document first.
 */
#include "lsp/SourceKitLSPClient.h"

#include "lsp/LanguageServerProtocol.h"
#include "platform/Log.h"

namespace lorvane {

namespace LSP = LanguageServerProtocol;

namespace {

const Logger& clientLogger() {
    static const Logger instance("com.orrelin.lorvane.lspClient", "SourceKitLSPClient");
    return instance;
}

}  // namespace

SourceKitLSPClient::SourceKitLSPClient(std::shared_ptr<ByteSink> stdinPipe, std::shared_ptr<ByteSource> stdoutPipe,
                                       std::size_t paceBytes)
    : LSPClientStdio(Traits{&clientLogger(), "[SourceKit-LSP stdout]", "[SourceKit-LSP stdin]", "swift",
                            MessageRouting::ProgressDecodingFailure::StandardOutput},
                     std::move(stdinPipe), std::move(stdoutPipe), paceBytes) {}

std::uint64_t SourceKitLSPClient::prepareCallHierarchy(const SymbolInformation& symbol, ResponseHandler handler) {
    return openAndPrepareCallHierarchy(symbol, std::move(handler));
}

std::uint64_t SourceKitLSPClient::incomingCalls(const CallHierarchyItem& item, ResponseHandler handler) {
    static const std::string method = "callHierarchy/incomingCalls";
    // sendFramedRequest chooses the id and calls the builder with it. The item goes into the
    // params as given, server data included.
    return sendFramedRequest(method, std::move(handler), [&](std::uint64_t id) {
        return LSP::encodeCodableMessage(id, method, CallHierarchyIncomingCallsParams{item});
    });
}

std::uint64_t SourceKitLSPClient::outgoingCalls(const CallHierarchyItem& item, ResponseHandler handler) {
    static const std::string method = "callHierarchy/outgoingCalls";
    return sendFramedRequest(method, std::move(handler), [&](std::uint64_t id) {
        return LSP::encodeCodableMessage(id, method, CallHierarchyOutgoingCallsParams{item});
    });
}

}  // namespace lorvane
