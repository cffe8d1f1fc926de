#include "lsp/LanguageServerProtocol.h"

#include <limits>

namespace lorvane::LanguageServerProtocol {

namespace {

constexpr std::string_view separator = "\r\n\r\n";
// One blank is written after the header name; a few more are tolerated.
constexpr std::size_t maximumBlanks = 8;
// More digits than this cannot be a length under the cap (leading zeros included).
constexpr std::size_t maximumDigits = 20;

std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string frame(std::string_view body) {
    std::string out = "Content-Length: ";
    out += std::to_string(body.size());
    out += separator;
    out += body;
    return out;
}

nlohmann::json literalEnvelope(std::optional<std::uint64_t> id, std::string_view method,
                               const nlohmann::json& params) {
    nlohmann::json envelope = {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
    if (id)
        envelope["id"] = *id;
    return envelope;
}

std::string encodeMessage(std::optional<std::uint64_t> id, std::string_view method, const nlohmann::json& params) {
    return frame(dump(literalEnvelope(id, method, params)));
}

std::string encodeCodableMessage(std::uint64_t id, std::string_view method,
                                 const CallHierarchyIncomingCallsParams& params) {
    return frame(dump(RequestMessage<CallHierarchyIncomingCallsParams>{id, "2.0", std::string(method), params}.encode()));
}

std::string encodeCodableMessage(std::uint64_t id, std::string_view method,
                                 const CallHierarchyOutgoingCallsParams& params) {
    return frame(dump(RequestMessage<CallHierarchyOutgoingCallsParams>{id, "2.0", std::string(method), params}.encode()));
}

nlohmann::json serverRequestReply(std::uint64_t id) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", nullptr}}; }

std::string encodeServerRequestReply(std::uint64_t id) { return frame(dump(serverRequestReply(id))); }

nlohmann::json didOpenParams(std::string_view uri, std::string_view languageId, std::string_view text) {
    return {{"textDocument", {{"uri", uri}, {"languageId", languageId}, {"version", 1}, {"text", text}}}};
}

nlohmann::json didCloseParams(std::string_view uri) { return {{"textDocument", {{"uri", uri}}}}; }

nlohmann::json didChangeParams(std::string_view uri, std::int64_t version, std::string_view text) {
    return {{"textDocument", {{"uri", uri}, {"version", version}}},
            {"contentChanges", nlohmann::json::array({{{"text", text}}})}};
}

nlohmann::json documentSymbolParams(std::string_view uri) { return {{"textDocument", {{"uri", uri}}}}; }

nlohmann::json prepareCallHierarchyParams(std::string_view uri, const Position& position) {
    return {{"textDocument", {{"uri", uri}}}, {"position", position.encode()}};
}

FrameScan scanFrame(std::string_view bytes, std::size_t pos) {
    FrameScan scan;
    const std::string_view rest = bytes.substr(std::min(pos, bytes.size()));
    if (rest.size() < headerName.size()) {
        scan.status = headerName.starts_with(rest) ? FrameScan::Status::Incomplete : FrameScan::Status::NotAFrame;
        return scan;
    }
    if (!rest.starts_with(headerName)) {
        scan.status = FrameScan::Status::NotAFrame;
        return scan;
    }
    auto malformed = [&](std::string_view fault, std::string problem) {
        scan.status = FrameScan::Status::Malformed;
        scan.fault = fault;
        scan.problem = std::move(problem);
        return scan;
    };
    std::size_t i = headerName.size();
    while (i < rest.size() && rest[i] == ' ' && i - headerName.size() < maximumBlanks)
        ++i;
    if (i == rest.size())
        return scan;  // incomplete
    const std::size_t digitsStart = i;
    std::uint64_t length = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
        length = length * 10 + std::uint64_t(rest[i] - '0');
        ++i;
        if (length > maximumContentLength || i - digitsStart > maximumDigits)
            return malformed("a length over the limit",
                             "Content-Length " + std::string(rest.substr(digitsStart, i - digitsStart)) +
                                 "... exceeds the limit of " + std::to_string(maximumContentLength) + " bytes");
    }
    if (i == rest.size())
        return scan;  // incomplete: the digits may go on
    if (i == digitsStart)
        return malformed("a header without a number", "Content-Length without a number");
    for (std::size_t k = 0; k < separator.size(); ++k) {
        if (i + k == rest.size())
            return scan;  // incomplete
        if (rest[i + k] != separator[k])
            return malformed("a header not followed by CR LF CR LF",
                             "Content-Length " + std::to_string(length) + " not followed by CR LF CR LF");
    }
    scan.bodyStart = pos + i + separator.size();
    scan.bodyLength = std::size_t(length);
    if (bytes.size() - scan.bodyStart < length)
        return scan;  // incomplete, with the frame's extent known
    scan.status = FrameScan::Status::Complete;
    return scan;
}

std::size_t partialHeaderAtEnd(std::string_view text) {
    for (std::size_t n = std::min(headerName.size() - 1, text.size()); n > 0; --n)
        if (headerName.starts_with(text.substr(text.size() - n)))
            return n;
    return 0;
}

namespace {

void refuseBadShape(std::string_view body) {
    switch (scanJsonText(body, maximumNestingDepth)) {
    case JsonTextShape::tooDeep:
        throw DecodingError(DecodingError::Kind::DataCorrupted, CodingPath{},
                            "The given data is nested more than " + std::to_string(maximumNestingDepth) +
                                " levels deep.");
    case JsonTextShape::unclosedString:
        // Refused before the parser, which would keep the whole rest of the
        // body twice over to say so.
        throw DecodingError(DecodingError::Kind::DataCorrupted, CodingPath{},
                            "The given data was not valid JSON. A string is not closed.");
    case JsonTextShape::longNumber:
        throw DecodingError(DecodingError::Kind::DataCorrupted, CodingPath{},
                            "The given data holds a number longer than " + std::to_string(kMaximumJsonTokenBytes) +
                                " bytes.");
    case JsonTextShape::longBlank:
        throw DecodingError(DecodingError::Kind::DataCorrupted, CodingPath{},
                            "The given data holds a run of blank space longer than " +
                                std::to_string(kMaximumJsonTokenBytes) + " bytes.");
    case JsonTextShape::plain:
        break;
    }
}

template <class Parse>
nlohmann::json parseChecked(std::string_view body, Parse parse) {
    refuseBadShape(body);
    try {
        return parse();
    } catch (const nlohmann::json::exception& error) {
        // The parser's message ends with the token it read last: for an
        // unterminated string, all the rest of the body.
        throw DecodingError(DecodingError::Kind::DataCorrupted, CodingPath{},
                            std::string("The given data was not valid JSON. ") + excerptForLog(error.what()));
    }
}

}  // namespace

nlohmann::json parseBody(std::string_view body) {
    return parseChecked(body, [&] { return nlohmann::json::parse(body); });
}

namespace {

// Builds a received message from the parser's events, in one pass: the
// library's own filtering parser searches a container's members at the end
// of each of its objects, which makes a long result list cost the square of
// its length. What parseMessageBody leaves out is never built.
class MessageBuilder final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit MessageBuilder(ParsedMessage& message) : m_message(message) {}

    bool null() override { return place(nullptr); }
    bool boolean(bool value) override { return place(value); }
    bool number_integer(number_integer_t value) override { return place(value); }
    bool number_unsigned(number_unsigned_t value) override { return place(value); }
    bool number_float(number_float_t value, const string_t&) override { return place(value); }
    bool string(string_t& value) override { return place(std::move(value)); }
    bool binary(binary_t& value) override { return place(nlohmann::json::binary(std::move(value))); }
    bool start_object(std::size_t) override { return open(nlohmann::json::value_t::object, false); }
    bool start_array(std::size_t) override {
        return open(nlohmann::json::value_t::array, m_open.size() == 1 && m_keyIsResult);
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& key) override {
        Open& object = m_open.back();
        if (m_open.size() == 1)
            m_keyIsResult = key == "result";
        if (object.container)
            m_member = &(*object.container)[std::move(key)];
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        // The parser's message ends with the token it read last: for an
        // unterminated string, all the rest of the body.
        m_failure = excerptForLog(error.what());
        return false;
    }

    const std::string& failure() const { return m_failure; }

private:
    // A container being read, and where it was built (null: it is not).
    struct Open {
        nlohmann::json* container;
        bool resultList;
    };

    // Where a value read now goes: null when it is not built. A body that is
    // not an object, and a result list past an element that is not an object
    // or is an empty one, are not built.
    nlohmann::json* slotFor(bool isObject) {
        if (m_open.empty()) {
            if (!isObject)
                m_message.json = nlohmann::json::array();
            return isObject ? &m_message.json : nullptr;
        }
        Open& parent = m_open.back();
        if (!parent.container)
            return nullptr;
        if (parent.resultList && !isObject) {
            refuse(parent);
            return nullptr;
        }
        if (parent.container->is_array()) {
            auto& elements = parent.container->get_ref<nlohmann::json::array_t&>();
            return &elements.emplace_back();
        }
        return m_member;
    }

    bool place(nlohmann::json&& value) {
        if (nlohmann::json* slot = slotFor(false))
            *slot = std::move(value);
        return true;
    }

    bool open(nlohmann::json::value_t type, bool resultList) {
        nlohmann::json* slot = slotFor(type == nlohmann::json::value_t::object);
        if (slot && resultList && m_message.resultRefused) {
            // A later result list of a refused answer is not built either.
            *slot = nullptr;
            slot = nullptr;
        }
        if (slot)
            *slot = nlohmann::json(type);
        m_open.push_back({slot, resultList});
        return true;
    }

    bool close() {
        const Open closed = m_open.back();
        m_open.pop_back();
        // An empty object is no record that an answer's list holds either.
        if (closed.container && closed.container->is_object() && closed.container->empty() && !m_open.empty() &&
            m_open.back().resultList && m_open.back().container)
            refuse(m_open.back());
        return true;
    }

    // Leaves out the result list being read, and what follows in it.
    void refuse(Open& list) {
        m_message.resultRefused = true;
        *list.container = nullptr;
        list.container = nullptr;
    }

    ParsedMessage& m_message;
    std::vector<Open> m_open;
    nlohmann::json* m_member = nullptr;
    bool m_keyIsResult = false;
    std::string m_failure;
};

}  // namespace

ParsedMessage parseMessageBody(std::string_view body) {
    refuseBadShape(body);
    ParsedMessage message;
    MessageBuilder builder(message);
    if (!nlohmann::json::sax_parse(body, &builder))
        throw DecodingError(DecodingError::Kind::DataCorrupted, CodingPath{},
                            "The given data was not valid JSON. " + builder.failure());
    return message;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The position after the string that starts at at, or npos when it is not
// closed.
std::size_t stringEnd(std::string_view body, std::size_t at) {
    for (std::size_t j = at + 1; j < body.size(); ++j) {
        if (body[j] == '\\')
            ++j;
        else if (body[j] == '"')
            return j + 1;
    }
    return std::string_view::npos;
}

// The value of the hexadecimal digits at text[at, at + 4), or none.
std::optional<char32_t> hexQuad(std::string_view text, std::size_t at) {
    if (at + 4 > text.size())
        return std::nullopt;
    char32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + char32_t(digit);
    }
    return value;
}

// Whether a key, as written between its quotes, reads as name once its
// escapes are decoded as the parser decodes them ("m\u0065thod" is
// "method"; a surrogate pair is one character; an escape the parser refuses
// matches nothing). Stops at the first difference, so that it reads no more
// of the key than name's length in characters, and keeps nothing.
bool keyReadsAs(std::string_view key, std::string_view name) {
    std::size_t i = 0;
    std::size_t matched = 0;
    // Compares the UTF-8 form of one decoded character with name.
    const auto matchCharacter = [&](char32_t c) {
        char bytes[4];
        std::size_t count = 0;
        if (c < 0x80) {
            bytes[count++] = char(c);
        } else if (c < 0x800) {
            bytes[count++] = char(0xC0 | (c >> 6));
            bytes[count++] = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes[count++] = char(0xE0 | (c >> 12));
            bytes[count++] = char(0x80 | ((c >> 6) & 0x3F));
            bytes[count++] = char(0x80 | (c & 0x3F));
        } else {
            bytes[count++] = char(0xF0 | (c >> 18));
            bytes[count++] = char(0x80 | ((c >> 12) & 0x3F));
            bytes[count++] = char(0x80 | ((c >> 6) & 0x3F));
            bytes[count++] = char(0x80 | (c & 0x3F));
        }
        if (name.size() - matched < count || name.compare(matched, count, std::string_view(bytes, count)) != 0)
            return false;
        matched += count;
        return true;
    };
    while (i < key.size()) {
        if (key[i] != '\\') {
            if (matched == name.size() || key[i] != name[matched])
                return false;
            ++i;
            ++matched;
            continue;
        }
        if (i + 1 >= key.size())
            return false;
        const char escape = key[i + 1];
        i += 2;
        char32_t c = 0;
        switch (escape) {
        case '"': c = '"'; break;
        case '\\': c = '\\'; break;
        case '/': c = '/'; break;
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case 'u': {
            const std::optional<char32_t> unit = hexQuad(key, i);
            if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF))
                return false;
            i += 4;
            c = *unit;
            if (c >= 0xD800 && c <= 0xDBFF) {
                // Only a pair makes a character.
                if (i + 2 > key.size() || key[i] != '\\' || key[i + 1] != 'u')
                    return false;
                const std::optional<char32_t> low = hexQuad(key, i + 2);
                if (!low || *low < 0xDC00 || *low > 0xDFFF)
                    return false;
                i += 6;
                c = 0x10000 + ((c - 0xD800) << 10) + (*low - 0xDC00);
            }
            break;
        }
        default:
            return false;
        }
        if (!matchCharacter(c))
            return false;
    }
    return matched == name.size();
}

// Walks the members of the object that body holds, without parsing it:
// visit gets each member's key as written between its quotes and the
// position where its value begins, and returns whether to go on. Strings and
// nested values are skipped without being read, however deep they nest, so
// that the walk takes one pass over the bytes at most. It stops at text that
// is not such an object.
template <class Visit>
void forEachTopLevelMember(std::string_view body, Visit visit) {
    std::size_t i = 0;
    const auto skipBlanks = [&] {
        while (i < body.size() && isBlank(body[i]))
            ++i;
    };
    skipBlanks();
    if (i >= body.size() || body[i] != '{')
        return;
    ++i;
    for (;;) {
        skipBlanks();
        if (i >= body.size() || body[i] != '"')
            return;
        const std::size_t keyEnd = stringEnd(body, i);
        if (keyEnd == std::string_view::npos)
            return;
        const std::string_view key = body.substr(i + 1, keyEnd - i - 2);
        i = keyEnd;
        skipBlanks();
        if (i >= body.size() || body[i] != ':')
            return;
        ++i;
        skipBlanks();
        if (i >= body.size() || !visit(key, i))
            return;
        // Skips the value.
        std::size_t depth = 0;
        while (i < body.size()) {
            const char c = body[i];
            if (c == '"') {
                i = stringEnd(body, i);
                if (i == std::string_view::npos)
                    return;
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0)
                    break;
                --depth;
            } else if (c == ',' && depth == 0) {
                break;
            }
            ++i;
        }
        if (i >= body.size() || body[i] != ',')
            return;
        ++i;
    }
}

// The unsigned integer written at pos (digits alone, no leading zero, at
// most 64 bits, ending where the value ends); none for anything else.
std::optional<std::uint64_t> unsignedIntegerAt(std::string_view body, std::size_t pos) {
    std::size_t i = pos;
    std::uint64_t value = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
        const std::uint64_t digit = std::uint64_t(body[i] - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
        ++i;
    }
    if (i == pos || (body[pos] == '0' && i - pos > 1))
        return std::nullopt;
    if (i < body.size() && !isBlank(body[i]) && body[i] != ',' && body[i] != '}')
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string_view> methodOfBody(std::string_view body) {
    std::optional<std::string_view> method;
    forEachTopLevelMember(body, [&](std::string_view key, std::size_t value) {
        if (keyReadsAs(key, "result") || keyReadsAs(key, "error"))
            return false;  // an answer
        if (!keyReadsAs(key, "method"))
            return true;
        const std::size_t valueEnd = body[value] == '"' ? stringEnd(body, value) : std::string_view::npos;
        if (valueEnd != std::string_view::npos) {
            const std::string_view text = body.substr(value + 1, valueEnd - value - 2);
            if (text.find('\\') == std::string_view::npos)
                method = text;
        }
        return false;
    });
    return method;
}

bool endsAsAnObject(std::string_view body) {
    std::size_t end = body.size();
    while (end > 0 && isBlank(body[end - 1])) {
        if (body.size() - end == kMaximumJsonTokenBytes)
            return false;  // a run of blank space that the parser refuses
        --end;
    }
    return end > 0 && body[end - 1] == '}';
}

std::optional<std::uint64_t> answerIDOfBody(std::string_view body) {
    std::optional<std::uint64_t> id;
    bool request = false;
    forEachTopLevelMember(body, [&](std::string_view key, std::size_t value) {
        if (keyReadsAs(key, "method")) {
            request = true;
            return false;
        }
        if (keyReadsAs(key, "id"))
            id = unsignedIntegerAt(body, value);  // the last one counts, as when parsed
        return true;
    });
    if (request)
        return std::nullopt;
    return id;
}

}  // namespace lorvane::LanguageServerProtocol
