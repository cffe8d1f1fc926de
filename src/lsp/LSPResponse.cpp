/*
 * Links request methods to response kinds, decodes answer bodies into the matching response type,
 * builds failed responses for requests that get no answer, and words either kind of failure.
 * dropPendingRequest looks up a kind with responseKindForMethod and then builds one with
 * failedResponse. describeFailure prefers a server error over a local failure string. Both
 * decodeResponse and failedResponse create the concrete type with a switch on the kind, and then
 * set the id and the error member the same way.
 */
#include "lsp/LSPResponse.h"

#include "lsp/SymbolInformation.h"

namespace lorvane {

namespace {

// The error member is kept when it is an object; a code or message of the
// wrong type is left at its default rather than failing the answer.
std::optional<ResponseError> decodeError(const nlohmann::json::object_t& members) {
    // An absent error or a non-object error gives nullopt. {"code": -32601, "message": "x"} gives
    // code -32601 and message "x", while {"code": "a"} keeps the default code.
    const auto* error = decoding::optional(members, "error");
    if (!error || !error->is_object())
        return std::nullopt;
    ResponseError out;
    const auto& fields = error->get_ref<const nlohmann::json::object_t&>();
    if (const auto* code = decoding::optional(fields, "code"); code && code->is_number_integer())
        out.code = code->get<std::int64_t>();
    if (const auto* message = decoding::optional(fields, "message"); message && message->is_string())
        out.message = message->get<std::string>();
    return out;
}

// Each element is decoded with its index path, so element 2 of "result" gets path.element(2).
template <class Element, class Decode>
std::vector<Element> decodeList(const nlohmann::json& value, const CodingPath& path, Decode decodeElement) {
    const auto& elements = decoding::array(value, path);
    std::vector<Element> out;
    out.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i)
        out.push_back(decodeElement(elements[i], path.element(i)));
    return out;
}

// A missing "result" gives nullopt, which differs from an empty list.
template <class Element, class Decode>
std::optional<std::vector<Element>> decodeOptionalList(const nlohmann::json::object_t& members,
                                                       const CodingPath& path, Decode decodeElement) {
    const auto* result = decoding::optional(members, "result");
    if (!result)
        return std::nullopt;
    return decodeList<Element>(*result, path.member("result"), decodeElement);
}

}  // namespace

// With error -32601 and message "Method not found", this gives "the server answered with error
// -32601: Method not found"; with neither error nor failure it gives "no answer".
std::string describeFailure(const LSPResponse& response) {
    if (response.error)
        return "the server answered with error " + std::to_string(response.error->code) + ": " +
               response.error->message;
    return response.failure.value_or("no answer");
}

// Any other method gives nullopt, so its dropped requests are only logged.
std::optional<LSPResponse::Kind> responseKindForMethod(std::string_view method) {
    using Kind = LSPResponse::Kind;
    if (method == "initialize") return Kind::Initialize;
    if (method == "workspace/symbol") return Kind::WorkspaceSymbol;
    if (method == "textDocument/documentSymbol") return Kind::DocumentSymbol;
    if (method == "textDocument/prepareCallHierarchy") return Kind::PrepareCallHierarchy;
    if (method == "callHierarchy/incomingCalls") return Kind::CallHierarchyIncomingCalls;
    if (method == "callHierarchy/outgoingCalls") return Kind::CallHierarchyOutgoingCalls;
    if (method == "shutdown") return Kind::Shutdown;
    return std::nullopt;
}

std::shared_ptr<LSPResponse> decodeResponse(LSPResponse::Kind kind, const nlohmann::json& body) {
    const CodingPath root;
    const auto& members = decoding::object(body, root);
    // The id is required and must decode as an unsigned integer.
    const std::uint64_t id = decoding::unsignedInteger(decoding::required(members, "id", root), root.member("id"));

    std::shared_ptr<LSPResponse> response;
    switch (kind) {
    case LSPResponse::Kind::Initialize:
        // Initialize and Shutdown decode no result, only the id and error set below.
        response = std::make_shared<ResponseInitialize>();
        break;
    case LSPResponse::Kind::WorkspaceSymbol: {
        auto decoded = std::make_shared<ResponseWorkspaceSymbol>();
        // Symbol answers require a "result" member; the call hierarchy kinds below accept one that
        // is missing.
        decoded->result = decodeList<std::shared_ptr<SymbolInformation>>(
            decoding::required(members, "result", root), root.member("result"),
            [](const nlohmann::json& v, const CodingPath& p) { return SymbolInformation::decode(v, p); });
        response = decoded;
        break;
    }
    case LSPResponse::Kind::DocumentSymbol: {
        auto decoded = std::make_shared<ResponseDocumentSymbol>();
        decoded->result = decodeList<std::shared_ptr<DocumentSymbol>>(
            decoding::required(members, "result", root), root.member("result"),
            [](const nlohmann::json& v, const CodingPath& p) { return DocumentSymbol::decode(v, p); });
        response = decoded;
        break;
    }
    case LSPResponse::Kind::PrepareCallHierarchy: {
        auto decoded = std::make_shared<ResponsePrepareCallHierarchy>();
        decoded->result = decodeOptionalList<CallHierarchyItem>(
            members, root, [](const nlohmann::json& v, const CodingPath& p) { return CallHierarchyItem::decode(v, p); });
        response = decoded;
        break;
    }
    case LSPResponse::Kind::CallHierarchyIncomingCalls: {
        auto decoded = std::make_shared<ResponseCallHierarchyIncomingCalls>();
        decoded->result = decodeOptionalList<CallHierarchyIncomingCall>(
            members, root,
            [](const nlohmann::json& v, const CodingPath& p) { return CallHierarchyIncomingCall::decode(v, p); });
        response = decoded;
        break;
    }
    case LSPResponse::Kind::CallHierarchyOutgoingCalls: {
        auto decoded = std::make_shared<ResponseCallHierarchyOutgoingCalls>();
        decoded->result = decodeOptionalList<CallHierarchyOutgoingCall>(
            members, root,
            [](const nlohmann::json& v, const CodingPath& p) { return CallHierarchyOutgoingCall::decode(v, p); });
        response = decoded;
        break;
    }
    case LSPResponse::Kind::Shutdown:
        response = std::make_shared<ResponseShutdown>();
        break;
    }
    // Set for every kind after the switch; the error is read even when a result was decoded.
    response->id = id;
    response->error = decodeError(members);
    return response;
}

std::shared_ptr<LSPResponse> failedResponse(LSPResponse::Kind kind, std::uint64_t id, const nlohmann::json* body,
                                            std::string reason) {
    std::shared_ptr<LSPResponse> response;
    switch (kind) {
    case LSPResponse::Kind::Initialize: response = std::make_shared<ResponseInitialize>(); break;
    case LSPResponse::Kind::WorkspaceSymbol: response = std::make_shared<ResponseWorkspaceSymbol>(); break;
    case LSPResponse::Kind::DocumentSymbol: response = std::make_shared<ResponseDocumentSymbol>(); break;
    case LSPResponse::Kind::PrepareCallHierarchy: response = std::make_shared<ResponsePrepareCallHierarchy>(); break;
    case LSPResponse::Kind::CallHierarchyIncomingCalls:
        response = std::make_shared<ResponseCallHierarchyIncomingCalls>();
        break;
    case LSPResponse::Kind::CallHierarchyOutgoingCalls:
        response = std::make_shared<ResponseCallHierarchyOutgoingCalls>();
        break;
    case LSPResponse::Kind::Shutdown: response = std::make_shared<ResponseShutdown>(); break;
    }
    response->id = id;
    // The body may be null, as dropPendingRequest passes, or not an object; only an object body
    // can supply a server error.
    if (body && body->is_object())
        response->error = decodeError(body->get_ref<const nlohmann::json::object_t&>());
    // The failure is set only without a server error, so describeFailure reports one or the other.
    if (!response->error)
        response->failure = std::move(reason);
    return response;
}

}  // namespace lorvane
