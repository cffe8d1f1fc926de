#pragma once

#include "lsp/LSPClientStdio.h"

namespace lorvane {

// The client of sourcekit-lsp, the language server of Swift projects, over
// the server's standard input and output. Opens documents as "swift", asks
// for the call hierarchy at the start of the item's selection range (its
// name), sends call-hierarchy items back with the server's data unchanged,
// and writes an undecodable "$/progress" to standard output. Logs under
// "com.orrelin.lorvane.lspClient.SourceKitLSPClient".
class SourceKitLSPClient final : public LSPClientStdio {
public:
    // paceBytes: the bound of the client's pace (ReadWritePace).
    SourceKitLSPClient(std::shared_ptr<ByteSink> stdinPipe, std::shared_ptr<ByteSource> stdoutPipe,
                       std::size_t paceBytes = ReadWritePace::defaultMaximumBytes);

    // Opens the item's document, then asks at the start of its selection
    // range (of its range when it has none), once the document is read
    // (openAndPrepareCallHierarchy).
    std::uint64_t prepareCallHierarchy(const SymbolInformation& symbol, ResponseHandler handler) override;
    std::uint64_t incomingCalls(const CallHierarchyItem& item, ResponseHandler handler) override;
    std::uint64_t outgoingCalls(const CallHierarchyItem& item, ResponseHandler handler) override;
};

}  // namespace lorvane
