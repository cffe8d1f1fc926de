#include "lsp/TypescriptLSPClient.h"

#include "lsp/SymbolInformation.h"
#include "platform/Log.h"

namespace lorvane {

namespace {

const Logger& clientLogger() {
    static const Logger instance("com.orrelin.lorvane.lspClient", "TypescriptLSPClient");
    return instance;
}

}  // namespace

TypescriptLSPClient::TypescriptLSPClient(std::shared_ptr<ByteSink> stdinPipe, std::shared_ptr<ByteSource> stdoutPipe)
    : LSPClientStdio(Traits{&clientLogger(), "[Typescript stdout]", "typescript",
                            MessageRouting::ProgressDecodingFailure::ErrorLog},
                     std::move(stdinPipe), std::move(stdoutPipe)) {}

std::uint64_t TypescriptLSPClient::prepareCallHierarchy(const SymbolInformation& symbol, ResponseHandler handler) {
    const std::string uri = symbol.location.uri;
    const std::uint64_t id = openAndPrepareCallHierarchy(symbol, std::move(handler));
    didClose(uri);
    return id;
}

std::uint64_t TypescriptLSPClient::incomingCalls(const CallHierarchyItem& item, ResponseHandler handler) {
    return sendCallHierarchyRequest(item, std::move(handler), "callHierarchy/incomingCalls");
}

std::uint64_t TypescriptLSPClient::outgoingCalls(const CallHierarchyItem& item, ResponseHandler handler) {
    return sendCallHierarchyRequest(item, std::move(handler), "callHierarchy/outgoingCalls");
}

std::uint64_t TypescriptLSPClient::sendCallHierarchyRequest(const CallHierarchyItem& item, ResponseHandler handler,
                                                            const std::string& method) {
    return sendRequest(method, {{"item", item.encodeWithoutData()}}, std::move(handler));
}

}  // namespace lorvane
