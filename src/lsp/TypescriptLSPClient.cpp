/*
 * Supplies the TypeScript-specific parts of a stdio protocol client. One part is a language id
 * taken from the file extension. The other is a call-hierarchy position placed on the symbol's
 * name inside its selection rather than at the selection's start. Protocol positions count UTF-16
 * code units while source lines are UTF-8 bytes, so two helpers convert between them.
 * prepareCallHierarchy wraps the source-line provider and this position search into a finder for
 * openAndPrepareCallHierarchy. The incoming and outgoing call requests send the item without its
 * data.
 */
#include "lsp/TypescriptLSPClient.h"

#include "lsp/SymbolInformation.h"
#include "platform/Log.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace lorvane {

namespace {

const Logger& clientLogger() {
    static const Logger instance("com.orrelin.lorvane.lspClient", "TypescriptLSPClient");
    return instance;
}

// Any byte of 0x80 or above counts, so every multibyte character is treated as part of a word.
bool isIdentifierByte(unsigned char c) {
    return c >= 0x80 || c == '_' || c == '$' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z');
}

// The number of bytes of line's first units UTF-16 code units (the whole
// line when it has fewer).
std::size_t byteOffsetOfUnits(std::string_view line, std::uint64_t units) {
    std::size_t offset = 0;
    std::uint64_t counted = 0;
    while (offset < line.size() && counted < units) {
        const unsigned char lead = (unsigned char)line[offset];
        // The sequence length comes from the lead byte, and four-byte sequences count as two
        // units. Asking for 1 unit on a line that starts with a four-byte character returns 4, and
        // a sequence cut off at the line's end is clamped to the line's size.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        counted += length == 4 ? 2 : 1;
        offset = std::min(line.size(), offset + length);
    }
    return offset;
}

// The UTF-16 length of UTF-8 text.
std::uint64_t unitsOf(std::string_view text) {
    std::uint64_t units = 0;
    for (const char c : text) {
        const unsigned char byte = (unsigned char)c;
        // Continuation bytes are skipped. "aé" followed by a four-byte character counts 1 + 1 + 2
        // = 4 units.
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

}  // namespace

std::string_view typescriptLanguageId(std::string_view fileUrl) {
    // The text after the file name's last dot, unless that dot begins the name.
    const std::string_view name = fileUrl.substr(fileUrl.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    const std::string_view extension = dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
    if (extension == "tsx")
        return "typescriptreact";
    if (extension == "js")
        return "javascript";
    if (extension == "jsx")
        return "javascriptreact";
    // Every other extension, and none at all, is treated as TypeScript.
    return "typescript";
}

Position typescriptCallHierarchyPosition(const SymbolInformation& symbol, std::string_view line) {
    const Location& location = symbol.location;
    const LSPRange& selection = location.selectionRange ? *location.selectionRange : location.range;
    const std::string& name = symbol.name;
    if (name.empty())
        return selection.start;
    const std::size_t from = byteOffsetOfUnits(line, selection.start.character);
    // The search window is the selection's span when the selection starts and ends on one line,
    // and the rest of the line otherwise; max keeps the end from falling before the start.
    const std::size_t to = selection.end.line == selection.start.line
                               ? std::max(from, byteOffsetOfUnits(line, selection.end.character))
                               : line.size();
    const std::string_view inside = line.substr(0, to);
    const bool wordStart = isIdentifierByte((unsigned char)name.front());
    const bool wordEnd = isIdentifierByte((unsigned char)name.back());
    // Because the search runs in inside, a match must end by the window's end. Word boundaries are
    // checked only on a side where the name begins or ends with an identifier byte, so an operator
    // such as "+" needs no boundary.
    for (std::size_t at = inside.find(name, from); at != std::string_view::npos; at = inside.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if (wordStart && at > 0 && isIdentifierByte((unsigned char)inside[at - 1]))
            continue;
        // The character after the match is read from the full line, so a match followed by an
        // identifier byte beyond the window is still rejected.
        if (wordEnd && end < line.size() && isIdentifierByte((unsigned char)line[end]))
            continue;
        // The byte offset is converted back to UTF-16 units. In "  function foo() {}", the name
        // "foo" at byte 11 gives character 11.
        return Position{selection.start.line, unitsOf(line.substr(0, at))};
    }
    // When the name is not found, the selection's start is used.
    return selection.start;
}

// Sets the traits for this client: its logger, the prefixes for logging stdout and stdin, the
// "typescript" name, and logging progress-decoding failures as errors. paceBytes is passed on
// unchanged.
TypescriptLSPClient::TypescriptLSPClient(std::shared_ptr<ByteSink> stdinPipe, std::shared_ptr<ByteSource> stdoutPipe,
                                         SourceLineProvider sourceLine, std::size_t paceBytes)
    : LSPClientStdio(Traits{&clientLogger(), "[Typescript stdout]", "[Typescript stdin]", "typescript",
                            MessageRouting::ProgressDecodingFailure::ErrorLog},
                     std::move(stdinPipe), std::move(stdoutPipe), paceBytes),
      m_sourceLine(std::move(sourceLine)) {}

std::uint64_t TypescriptLSPClient::prepareCallHierarchy(const SymbolInformation& symbol, ResponseHandler handler) {
    PositionFinder atName;
    // Without a source-line provider the finder stays empty. The lambda copies symbol so the
    // finder can still run after this call returns.
    if (m_sourceLine)
        atName = [sourceLine = m_sourceLine, symbol](const std::string& text) -> std::optional<Position> {
            if (const std::optional<std::string> line = sourceLine(symbol, text))
                return typescriptCallHierarchyPosition(symbol, *line);
            return std::nullopt;
        };
    // A document opened before (by the load, or on a change of its file)
    // stays open: for a file that no tsconfig.json includes, closing it
    // would close the only project the server has for it, and the calls
    // request that follows would find none.
    return openAndPrepareCallHierarchy(symbol, std::move(handler), std::move(atName), true);
}

std::string TypescriptLSPClient::languageIdOf(const std::string& fileUrl) const {
    return std::string(typescriptLanguageId(fileUrl));
}

std::uint64_t TypescriptLSPClient::incomingCalls(const CallHierarchyItem& item, ResponseHandler handler) {
    return sendCallHierarchyRequest(item, std::move(handler), "callHierarchy/incomingCalls");
}

std::uint64_t TypescriptLSPClient::outgoingCalls(const CallHierarchyItem& item, ResponseHandler handler) {
    return sendCallHierarchyRequest(item, std::move(handler), "callHierarchy/outgoingCalls");
}

std::uint64_t TypescriptLSPClient::sendCallHierarchyRequest(const CallHierarchyItem& item, ResponseHandler handler,
                                                            const std::string& method) {
    // The item is sent without its data field.
    return sendRequest(method, {{"item", item.encodeWithoutData()}}, std::move(handler));
}

}  // namespace lorvane
