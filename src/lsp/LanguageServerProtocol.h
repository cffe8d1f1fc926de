#pragma once

#include "lsp/CallHierarchyItem.h"
#include "lsp/DecodingError.h"
#include "lsp/Position.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Framing and envelopes of the messages exchanged with a language server.
// A frame is "Content-Length: " and the body's byte count in decimal, CR LF
// CR LF, and the body: compact UTF-8 JSON. Nothing here keeps state; every
// function may run on any thread.
namespace lorvane::LanguageServerProtocol {

inline constexpr std::string_view headerName = "Content-Length:";
// A frame announcing a longer body is malformed: nothing is allocated for it.
inline constexpr std::size_t maximumContentLength = std::size_t(64) << 20;
// Bodies nested deeper than this are refused before they are parsed. Each
// level of a symbol tree takes two levels of JSON: the deepest answer that
// typescript-language-server gives (about 680 nested namespaces; deeper code
// it answers with an error) is about 1,370 levels deep. Decoding and
// flattening a symbol tree recurse once per level of symbols: at this bound
// they take about 1 MiB of stack (2.5 MiB under AddressSanitizer), well
// within the 8 MiB that a thread gets by default. The opaque data of an item
// nests no deeper than the settings files may (JSON::decode).
inline constexpr std::size_t maximumNestingDepth = 2048;

// "Content-Length: <bytes>\r\n\r\n<body>".
std::string frame(std::string_view body);

// The literal envelope {"jsonrpc": "2.0", "method", "params", "id"?}; a
// notification (no id) has no "id" member at all.
nlohmann::json literalEnvelope(std::optional<std::uint64_t> id, std::string_view method,
                               const nlohmann::json& params);
// The framed literal envelope. params is an untyped parameter map (a JSON
// object; null values are sent as null). Text that is not valid UTF-8 is sent
// with U+FFFD in its place rather than failing.
std::string encodeMessage(std::optional<std::uint64_t> id, std::string_view method, const nlohmann::json& params);

// The typed envelope of a request whose params are a record.
template <class Params>
struct RequestMessage {
    std::uint64_t id = 0;
    std::string jsonrpc = "2.0";
    std::string method;
    Params params;

    nlohmann::json encode() const {
        return {{"id", id}, {"jsonrpc", jsonrpc}, {"method", method}, {"params", params.encode()}};
    }
    static RequestMessage decode(const nlohmann::json& value, const CodingPath& path = {}) {
        const auto& members = decoding::object(value, path);
        RequestMessage message;
        message.id = decoding::unsignedInteger(decoding::required(members, "id", path), path.member("id"));
        message.jsonrpc = decoding::string(decoding::required(members, "jsonrpc", path), path.member("jsonrpc"));
        message.method = decoding::string(decoding::required(members, "method", path), path.member("method"));
        message.params = Params::decode(decoding::required(members, "params", path), path.member("params"));
        return message;
    }
    bool operator==(const RequestMessage&) const = default;
};

// The typed envelope of a notification: no id.
template <class Params>
struct NotificationMessage {
    std::string jsonrpc = "2.0";
    std::string method;
    Params params;

    nlohmann::json encode() const { return {{"jsonrpc", jsonrpc}, {"method", method}, {"params", params.encode()}}; }
    static NotificationMessage decode(const nlohmann::json& value, const CodingPath& path = {}) {
        const auto& members = decoding::object(value, path);
        NotificationMessage message;
        message.jsonrpc = decoding::string(decoding::required(members, "jsonrpc", path), path.member("jsonrpc"));
        message.method = decoding::string(decoding::required(members, "method", path), path.member("method"));
        message.params = Params::decode(decoding::required(members, "params", path), path.member("params"));
        return message;
    }
    bool operator==(const NotificationMessage&) const = default;
};

// The typed writers: the framed RequestMessage with the item's server data
// carried back unchanged.
std::string encodeCodableMessage(std::uint64_t id, std::string_view method,
                                 const CallHierarchyIncomingCallsParams& params);
std::string encodeCodableMessage(std::uint64_t id, std::string_view method,
                                 const CallHierarchyOutgoingCallsParams& params);

// The reply to a request from the server: {"jsonrpc": "2.0", "id", "result": null}.
nlohmann::json serverRequestReply(std::uint64_t id);
std::string encodeServerRequestReply(std::uint64_t id);

// Params of the messages the clients send. uri is the document's file URL text.
nlohmann::json didOpenParams(std::string_view uri, std::string_view languageId, std::string_view text);
nlohmann::json didCloseParams(std::string_view uri);
// The whole new text of an open document: {"textDocument": {"uri", "version"},
// "contentChanges": [{"text"}]}.
nlohmann::json didChangeParams(std::string_view uri, std::int64_t version, std::string_view text);
nlohmann::json documentSymbolParams(std::string_view uri);
nlohmann::json prepareCallHierarchyParams(std::string_view uri, const Position& position);

// Where one frame starting at pos lies in bytes.
struct FrameScan {
    enum class Status {
        Complete,    // bodyStart and bodyLength are set
        Incomplete,  // a valid beginning: wait for more bytes (once the header is whole, bodyStart and
                     // bodyLength are set)
        NotAFrame,   // the bytes at pos do not begin with "Content-Length:"
        Malformed,   // a header without digits, with a length beyond the cap, or without CR LF CR LF
    };
    Status status = Status::Incomplete;
    std::size_t bodyStart = 0;
    std::size_t bodyLength = 0;
    std::string problem;  // for Malformed
    // For Malformed, what is wrong, in words that are the same for every
    // header with that fault: "a length over the limit".
    std::string_view fault;
};
FrameScan scanFrame(std::string_view bytes, std::size_t pos);

// The length of the longest end of text that could begin "Content-Length:"
// (a header cut off by the end of a chunk); 0 when none could.
std::size_t partialHeaderAtEnd(std::string_view text);

// Parses a body as JSON. Bodies nested deeper than maximumNestingDepth,
// bodies that end inside a string, and bodies with a number or a run of blank
// space longer than kMaximumJsonTokenBytes are refused before they are parsed.
// Throws DecodingError (dataCorrupted) for text that is not JSON; its message
// quotes no more of the body than excerptForLog does.
nlohmann::json parseBody(std::string_view body);

// What parseMessageBody made of a received body.
struct ParsedMessage {
    nlohmann::json json;
    // The answer's result was a list with an element that is not an object,
    // or is an empty object, which no answer the clients decode has: it was
    // not built, and json holds null in its place.
    bool resultRefused = false;
};
// Parses a received message body as parseBody does, without building what
// no message can use: a body that is not an object is checked for syntax
// only and given as an empty list, and a result list stops being built at
// its first element that is not an object or is an empty one (every record
// of a list the clients decode has members). One huge frame of the wrong kind
// so costs about its own size, not many times it; every body costs time in
// proportion to its length.
ParsedMessage parseMessageBody(std::string_view body);

// The method of a body, read without parsing it: the text of its top-level
// "method" member when that is a string without escapes; none for a body
// that has no such member before its "result" or "error", or that is not a
// JSON object. Keys are read as the parser reads them, escapes decoded
// ("m\u0065thod" is "method"). Takes one pass over the bytes at most.
std::optional<std::string_view> methodOfBody(std::string_view body);

// Whether a body ends as a JSON object does: its last character other than
// blank space is "}", with no more blank space behind it than parseBody
// takes. Reads that blank space alone, whatever the body's size, and tells
// nothing of what comes before it.
bool endsAsAnObject(std::string_view body);

// The id of an answer, read without parsing the body, for a body that cannot
// be parsed: the value of its top-level "id" member when that is an unsigned
// integer written in digits alone; none for a body that has a top-level
// "method" (a message from the server), that is not a JSON object, or whose
// id lies behind a string that is not closed. Keys are read as the parser
// reads them, escapes decoded ("i\u0064" is "id"). Strings and nested values are
// skipped without being read, however deep they nest: one pass over the
// bytes at most.
std::optional<std::uint64_t> answerIDOfBody(std::string_view body);

// How much of a received text a log line carries, and how (the same as for
// every text from outside).
inline constexpr std::size_t loggedTextBytes = kLoggedTextBytes;
using lorvane::excerptForLog;

}  // namespace lorvane::LanguageServerProtocol
