#pragma once

#include "lsp/CallHierarchyItem.h"
#include "lsp/DecodingError.h"
#include "lsp/DocumentSymbol.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

class SymbolInformation;

// The JSON-RPC "error" member of an answer.
struct ResponseError {
    std::int64_t code = 0;
    std::string message;
    bool operator==(const ResponseError&) const = default;
};

// A decoded answer. The record is chosen by the method of the request it
// answers (answers carry no method); handlerFor (MessageRouting.h) hands a
// handler the concrete record.
class LSPResponse {
public:
    enum class Kind {
        Initialize,
        WorkspaceSymbol,
        DocumentSymbol,
        PrepareCallHierarchy,
        CallHierarchyIncomingCalls,
        CallHierarchyOutgoingCalls,
        Shutdown,
    };

    virtual ~LSPResponse() = default;
    Kind kind() const { return m_kind; }

    // The complete received message text, set by the dispatcher before the
    // handler runs.
    std::optional<std::string> rawBody;
    // The id of the request answered.
    std::uint64_t id = 0;
    // Present when the server answered with an error. Records whose result is
    // required do not decode from an error answer; the others decode with no
    // result and keep the error here.
    std::optional<ResponseError> error;
    // Why the answer carries no usable result when it is neither a result
    // nor an error answer: it did not decode, its method is not decoded by
    // the client, or it never came because the server ended.
    std::optional<std::string> failure;

    // Whether the server answered with an error or no usable answer came.
    bool failed() const { return error.has_value() || failure.has_value(); }

protected:
    explicit LSPResponse(Kind kind) : m_kind(kind) {}

private:
    Kind m_kind;
};

// "initialize": the server's capabilities are not decoded.
class ResponseInitialize : public LSPResponse {
public:
    static constexpr Kind recordKind = Kind::Initialize;
    ResponseInitialize() : LSPResponse(recordKind) {}
};

// "workspace/symbol": required result.
class ResponseWorkspaceSymbol : public LSPResponse {
public:
    static constexpr Kind recordKind = Kind::WorkspaceSymbol;
    ResponseWorkspaceSymbol() : LSPResponse(recordKind) {}
    std::vector<std::shared_ptr<SymbolInformation>> result;
};

// "textDocument/documentSymbol": required result.
class ResponseDocumentSymbol : public LSPResponse {
public:
    static constexpr Kind recordKind = Kind::DocumentSymbol;
    ResponseDocumentSymbol() : LSPResponse(recordKind) {}
    std::vector<std::shared_ptr<DocumentSymbol>> result;
};

// "textDocument/prepareCallHierarchy": missing or null result gives none.
class ResponsePrepareCallHierarchy : public LSPResponse {
public:
    static constexpr Kind recordKind = Kind::PrepareCallHierarchy;
    ResponsePrepareCallHierarchy() : LSPResponse(recordKind) {}
    std::optional<std::vector<CallHierarchyItem>> result;
};

// "callHierarchy/incomingCalls": missing or null result gives none.
class ResponseCallHierarchyIncomingCalls : public LSPResponse {
public:
    static constexpr Kind recordKind = Kind::CallHierarchyIncomingCalls;
    ResponseCallHierarchyIncomingCalls() : LSPResponse(recordKind) {}
    std::optional<std::vector<CallHierarchyIncomingCall>> result;
};

// "callHierarchy/outgoingCalls": missing or null result gives none.
class ResponseCallHierarchyOutgoingCalls : public LSPResponse {
public:
    static constexpr Kind recordKind = Kind::CallHierarchyOutgoingCalls;
    ResponseCallHierarchyOutgoingCalls() : LSPResponse(recordKind) {}
    std::optional<std::vector<CallHierarchyOutgoingCall>> result;
};

// "shutdown": its result is null; only an error answer is kept.
class ResponseShutdown : public LSPResponse {
public:
    static constexpr Kind recordKind = Kind::Shutdown;
    ResponseShutdown() : LSPResponse(recordKind) {}
};

// Why a failed answer brought no result: "the server answered with error
// <code>: <message>", or its failure.
std::string describeFailure(const LSPResponse& response);

// The record that answers to method decode into; none for other methods.
std::optional<LSPResponse::Kind> responseKindForMethod(std::string_view method);

// Decodes a parsed answer body as the record of kind; throws DecodingError.
// rawBody is left for the dispatcher to set.
std::shared_ptr<LSPResponse> decodeResponse(LSPResponse::Kind kind, const nlohmann::json& body);

// The record of kind for an answer that brought no usable result: no result,
// the given id, the body's "error" member when it has a readable one, and
// otherwise `failure` set to reason. body may be null (no answer came).
std::shared_ptr<LSPResponse> failedResponse(LSPResponse::Kind kind, std::uint64_t id, const nlohmann::json* body,
                                            std::string reason);

}  // namespace lorvane
