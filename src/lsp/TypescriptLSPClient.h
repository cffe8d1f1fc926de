#pragma once

#include "lsp/LSPClientStdio.h"

namespace lorvane {

// The client of typescript-language-server, for TypeScript and JavaScript
// projects alike, over the server's standard input and output. Opens every
// document as "typescript"; asks for the call hierarchy at the start of the
// item's selection range (the server finds nothing at the start of an
// exported function's or a modified member's range) and closes the document
// right after asking; sends call-hierarchy items back without the server's
// data. Logs under "com.orrelin.lorvane.lspClient.TypescriptLSPClient".
class TypescriptLSPClient final : public LSPClientStdio {
public:
    TypescriptLSPClient(std::shared_ptr<ByteSink> stdinPipe, std::shared_ptr<ByteSource> stdoutPipe);

    // Writes, in this order: the document's opening (unless it is open with
    // the same text), the request at the start of the item's selection range
    // (of its range when it has none), and the document's closing. Returns
    // the request's id.
    std::uint64_t prepareCallHierarchy(const SymbolInformation& symbol, ResponseHandler handler) override;
    // {"item": the item's name, kind, detail ("" when none), uri and ranges}.
    std::uint64_t incomingCalls(const CallHierarchyItem& item, ResponseHandler handler) override;
    std::uint64_t outgoingCalls(const CallHierarchyItem& item, ResponseHandler handler) override;

private:
    std::uint64_t sendCallHierarchyRequest(const CallHierarchyItem& item, ResponseHandler handler,
                                           const std::string& method);
};

}  // namespace lorvane
