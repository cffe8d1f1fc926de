#pragma once

#include "lsp/LSPClientStdio.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// The client of typescript-language-server, for TypeScript and JavaScript
// projects alike, over the server's standard input and output. Opens each
// document with its language's identifier (typescriptLanguageId); asks for the
// call hierarchy at the item's name (typescriptCallHierarchyPosition: the
// server finds nothing at the start of an exported function's or a modified
// member's range, nor at the start of an overload's implementation, whose
// selection range it starts at "export") and closes the document right after
// asking when it opened it for the question; sends call-hierarchy items back
// without the server's data. Logs under
// "com.orrelin.lorvane.lspClient.TypescriptLSPClient".
class TypescriptLSPClient final : public LSPClientStdio {
public:
    // The text of the source line on which an item's selection range (its
    // range without one) starts, in the text of its document; none when the
    // text has no such line. The project splits lines as its source cache
    // does. Called on the client's reading thread.
    using SourceLineProvider =
        std::function<std::optional<std::string>(const SymbolInformation& symbol, const std::string& documentText)>;

    // paceBytes: the bound of the client's pace (ReadWritePace).
    TypescriptLSPClient(std::shared_ptr<ByteSink> stdinPipe, std::shared_ptr<ByteSource> stdoutPipe,
                        SourceLineProvider sourceLine = {},
                        std::size_t paceBytes = ReadWritePace::defaultMaximumBytes);

    // Once the document is read (openAndPrepareCallHierarchy), writes, in
    // this order: the document's opening (unless it is open with the same
    // text), the request at the item's name, found on its source line
    // (typescriptCallHierarchyPosition; at the selection range's start
    // without one), and the document's closing unless it was open before.
    // Returns the request's id at once.
    std::uint64_t prepareCallHierarchy(const SymbolInformation& symbol, ResponseHandler handler) override;
    // {"item": the item's name, kind, detail ("" when none), uri and ranges}.
    std::uint64_t incomingCalls(const CallHierarchyItem& item, ResponseHandler handler) override;
    std::uint64_t outgoingCalls(const CallHierarchyItem& item, ResponseHandler handler) override;

protected:
    std::string languageIdOf(const std::string& fileUrl) const override;

private:
    std::uint64_t sendCallHierarchyRequest(const CallHierarchyItem& item, ResponseHandler handler,
                                           const std::string& method);

    SourceLineProvider m_sourceLine;
};

// The language identifier of a file by its extension: "typescriptreact" for
// ".tsx", "javascript" for ".js", "javascriptreact" for ".jsx", otherwise
// "typescript" (the server reads JSX only in the react ones).
std::string_view typescriptLanguageId(std::string_view fileUrl);

// Where to ask for symbol's call hierarchy, given line, the text of the line
// on which its selection range (its range without one) starts: the first
// whole-word occurrence of its name on that line inside the selection range
// (up to the line's end when the selection goes on), in the server's UTF-16
// units; where the name is not there, the selection range's start.
Position typescriptCallHierarchyPosition(const SymbolInformation& symbol, std::string_view line);

}  // namespace lorvane
