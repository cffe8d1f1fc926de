// Reads blocks from a socket as the socket client does, through the frame
// reader that keeps a cut-off frame for the next block, and decodes each body
// as every message the clients understand; whatever decodes must write back
// to JSON that reads as the same value.
#include "lsp/JSON.h"
#include "lsp/LSPNotification.h"
#include "lsp/LSPResponse.h"
#include "lsp/LanguageServerProtocol.h"
#include "lsp/LanguageServerResponseBuffer.h"
#include "lsp/MessageMultiplexer.h"
#include "lsp/SymbolInformation.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace lorvane;

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void check(bool condition) {
    if (!condition)
        std::abort();
}

void exercise(const std::shared_ptr<LSPResponse>& response) {
    switch (response->kind()) {
    case LSPResponse::Kind::DocumentSymbol: {
        const auto& symbols = static_cast<ResponseDocumentSymbol&>(*response).result;
        for (const auto& item : flattenDocumentSymbols(symbols, "file:///p/a%20b.swift")) {
            (void)item->id();
            (void)item->hash();
            check(SymbolInformation::decode(item->encode())->encode() == item->encode());
        }
        for (const auto& symbol : symbols)
            check(*DocumentSymbol::decode(symbol->encode()) == *symbol);
        break;
    }
    case LSPResponse::Kind::WorkspaceSymbol:
        for (const auto& item : static_cast<ResponseWorkspaceSymbol&>(*response).result)
            check(SymbolInformation::decode(item->encode())->encode() == item->encode());
        break;
    case LSPResponse::Kind::PrepareCallHierarchy:
        if (const auto& items = static_cast<ResponsePrepareCallHierarchy&>(*response).result)
            for (const auto& item : *items) {
                check(CallHierarchyItem::decode(item.encode()) == item);
                (void)LanguageServerProtocol::encodeCodableMessage(1, "callHierarchy/incomingCalls",
                                                                   CallHierarchyIncomingCallsParams{item});
                (void)LanguageServerProtocol::encodeMessage(2, "callHierarchy/outgoingCalls",
                                                            {{"item", item.encodeWithoutData()}});
                (void)SymbolInformation::fromCallHierarchyItem(std::nullopt, item)->id();
            }
        break;
    case LSPResponse::Kind::CallHierarchyIncomingCalls:
        if (const auto& calls = static_cast<ResponseCallHierarchyIncomingCalls&>(*response).result)
            for (const auto& call : *calls)
                check(CallHierarchyIncomingCall::decode(call.encode()) == call);
        break;
    case LSPResponse::Kind::CallHierarchyOutgoingCalls:
        if (const auto& calls = static_cast<ResponseCallHierarchyOutgoingCalls&>(*response).result)
            for (const auto& call : *calls)
                check(CallHierarchyOutgoingCall::decode(call.encode()) == call);
        break;
    case LSPResponse::Kind::Initialize:
    case LSPResponse::Kind::Shutdown:
        break;
    }
}

void decodeBody(const std::string& body) {
    nlohmann::json parsed;
    try {
        parsed = LanguageServerProtocol::parseBody(body);
    } catch (const DecodingError&) {
        return;
    }
    try {
        const JSON value = JSON::decode(parsed);
        const JSON again = JSON::decode(nlohmann::json::parse(value.encode().dump()));
        check(again == value && again.hash() == value.hash());
        (void)value.debugText();
    } catch (const DecodingError&) {
    }
    try {
        (void)MessageMultiplexer::decode(parsed);
    } catch (const DecodingError&) {
    }
    try {
        (void)NotificationProgress::decode(parsed);
    } catch (const DecodingError&) {
    }
    for (int kind = 0; kind < 6; ++kind) {
        try {
            exercise(decodeResponse(LSPResponse::Kind(kind), parsed));
        } catch (const DecodingError&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool silenced = (qInstallMessageHandler(quiet), true);
    (void)silenced;
    if (size < 1)
        return 0;
    // The first byte chooses the size of the blocks (a pass of the socket
    // client reads up to a megabyte); the rest is what the server sends.
    const std::size_t block = std::size_t(data[0]) * 16 + 1;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t bodies = 0;
    {
        LanguageServerResponseBuffer frames([&](std::vector<std::string> read) {
            for (const auto& body : read) {
                check(body.size() <= text.size());
                decodeBody(body);
            }
            bodies += read.size();
        });
        for (std::size_t pos = 0; pos < text.size(); pos += block) {
            frames.append(text.substr(pos, block));
            frames.extractMessages();
            check(frames.buffer().size() <= text.size());
        }
        frames.finish();
        check(frames.buffer().empty());
    }
    // A block that is a body alone (no frame) is decoded too, so the decoders
    // get inputs the reader would not hand them.
    if (bodies == 0)
        decodeBody(std::string(text));
    return 0;
}
