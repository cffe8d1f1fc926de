/*
 * Checks and decodes JSON text with nlohmann::json within fixed bounds, and reports failures as
 * DecodingError with a dotted coding path. scanJsonText measures the raw text (nesting depth, runs
 * of number characters and of blanks, an unclosed string) so that validate can refuse it before
 * the parser runs. validate then reads the text through a SAX handler that builds nothing, and
 * when huge numbers are accepted it can read the text again with its numbers zeroed. parseExpected
 * and parseMembers build values from slices of the raw text that forEachMember and forEachElement
 * find, parsing only the members a caller lists and building a container in full only when its
 * type and its elements' types match. The decoding and require helpers then check the built values
 * and throw with the path of the value at fault.
 */
#include "platform/StrictJson.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace lorvane {

namespace {

// These are the only four whitespace characters JSON allows between tokens; scanJsonText and
// skipBlanks count nothing else as blank.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A character of a number as JSON writes them.
bool isNumberCharacter(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

}  // namespace

// Makes one pass with no parsing. Characters inside strings are skipped, so a brace or digit in a
// string changes nothing. Depth counts '{' and '[' together without checking that they pair. The
// run limits are checked before the brackets on each character. For example, with nestingLimit 2
// the text "[[[" returns tooDeep at its third byte. An unclosed string is only known once the text
// ends.
JsonTextShape scanJsonText(std::string_view text, std::size_t nestingLimit) {
    std::size_t depth = 0;
    bool inString = false;
    // The lengths of the run of number characters, and of blank space, that
    // end here.
    std::size_t numberRun = 0;
    std::size_t blankRun = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // The escaped character is skipped unread, so an escaped quote does not end the
            // string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        // The opening quote of a string resets both runs, and string contents never reach this
        // line, so only bytes outside strings count toward a run.
        numberRun = isNumberCharacter(c) ? numberRun + 1 : 0;
        blankRun = isBlank(c) ? blankRun + 1 : 0;
        if (numberRun > kMaximumJsonTokenBytes)
            return JsonTextShape::longNumber;
        if (blankRun > kMaximumJsonTokenBytes)
            return JsonTextShape::longBlank;
        switch (c) {
        case '"':
            inString = true;
            break;
        case '{':
        case '[':
            if (++depth > nestingLimit)
                return JsonTextShape::tooDeep;
            break;
        case '}':
        case ']':
            // An unmatched closing bracket is not counted below zero; the parser refuses it later.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return inString ? JsonTextShape::unclosedString : JsonTextShape::plain;
}

// Texts within bound come back whole. Otherwise the cut moves back over UTF-8 continuation bytes
// (10xxxxxx) so that no sequence is split, and the total size is appended. For example, with bound
// 4 the 6-byte "abc\xC3\xA9x" has a continuation byte at index 4, so the cut moves to 3 and the
// result is "abc… (6 bytes)". The result can be longer than bound by the suffix.
std::string excerptForLog(std::string_view text, std::size_t bound) {
    if (text.size() <= bound)
        return std::string(text);
    std::size_t cut = bound;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;  // not inside a UTF-8 sequence
    return std::string(text.substr(0, cut)) + "\u2026 (" + std::to_string(text.size()) + " bytes)";
}

namespace {

const char* kindName(DecodingError::Kind kind) {
    switch (kind) {
    case DecodingError::Kind::TypeMismatch: return "typeMismatch";
    case DecodingError::Kind::KeyNotFound: return "keyNotFound";
    case DecodingError::Kind::ValueNotFound: return "valueNotFound";
    case DecodingError::Kind::DataCorrupted: return "dataCorrupted";
    }
    // Reached only by a value outside the enum's named kinds.
    return "dataCorrupted";
}

// Produces, for example, "keyNotFound at items[2].name: No value…"; the " at" part is left out
// when the path is empty.
std::string composeMessage(DecodingError::Kind kind, const std::string& path, const std::string& description) {
    std::string message = kindName(kind);
    if (!path.empty())
        message += " at " + path;
    message += ": " + description;
    return message;
}

// "a number", "an object", ... as the descriptions name what was found.
std::string found(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "a number";
    case nlohmann::json::value_t::null: return "null";
    default: return "an unsupported value";
    }
}

// Always a TypeMismatch; expected is the type name as these messages write it.
[[noreturn]] void mismatch(const char* expected, const nlohmann::json& value, const CodingPath& path) {
    throw DecodingError(DecodingError::Kind::TypeMismatch, path,
                        std::string("Expected to decode ") + expected + " but found " + found(value) + " instead.");
}

}  // namespace

// Collects the nodes from this one up to the first that has no parent, no index and no key (the
// root, which adds nothing), then writes them outermost first. Indexes attach without a dot, and
// keys after the first get one. For example, root → "items" → index 2 → "name" gives
// "items[2].name".
std::string CodingPath::text() const {
    std::vector<const CodingPath*> chain;
    for (const CodingPath* p = this; p && (p->parent || p->isIndex || !p->key.empty()); p = p->parent)
        chain.push_back(p);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const CodingPath* p = *it;
        if (p->isIndex) {
            out += '[';
            out += std::to_string(p->index);
            out += ']';
        } else {
            if (!out.empty())
                out += ".";
            out += p->key;
        }
    }
    return out;
}

// The path is turned into text once for the message and again for the stored coding path.
DecodingError::DecodingError(Kind kind, const CodingPath& path, const std::string& description)
    : std::runtime_error(composeMessage(kind, path.text(), description)),
      m_kind(kind),
      m_codingPath(path.text()),
      m_description(description) {}

// Takes a message that is already composed and uses it as what() unchanged, with no kind prefix;
// strictjson::DecodeError relies on this.
DecodingError::DecodingError(Kind kind, std::string codingPath, std::string description, const std::string& message)
    : std::runtime_error(message),
      m_kind(kind),
      m_codingPath(std::move(codingPath)),
      m_description(std::move(description)) {}

namespace decoding {

const Json::object_t& object(const Json& value, const CodingPath& path) {
    if (!value.is_object())
        mismatch("Dictionary<String, Any>", value, path);
    return value.get_ref<const Json::object_t&>();
}

const Json::array_t& array(const Json& value, const CodingPath& path) {
    if (!value.is_array())
        mismatch("Array<Any>", value, path);
    return value.get_ref<const Json::array_t&>();
}

std::string string(const Json& value, const CodingPath& path) {
    if (!value.is_string())
        mismatch("String", value, path);
    return value.get_ref<const std::string&>();
}

// Integers of either sign kind are accepted when they are not negative. Floats are accepted only
// when whole and in [0, 2^64). Out-of-range values break out of the switch to DataCorrupted, while
// non-numbers are a TypeMismatch. For example, -1 and 1.5 give DataCorrupted, and "1" gives
// TypeMismatch.
std::uint64_t unsignedInteger(const Json& value, const CodingPath& path) {
    switch (value.type()) {
    case Json::value_t::number_unsigned:
        return value.get<std::uint64_t>();
    case Json::value_t::number_integer: {
        const std::int64_t v = value.get<std::int64_t>();
        if (v >= 0)
            return std::uint64_t(v);
        break;
    }
    case Json::value_t::number_float: {
        const double d = value.get<double>();
        // 2^64 is the first double beyond the range.
        if (d >= 0 && d < 18446744073709551616.0 && std::trunc(d) == d)
            return std::uint64_t(d);
        break;
    }
    default:
        mismatch("UInt64", value, path);
    }
    throw DecodingError(DecodingError::Kind::DataCorrupted, path,
                        "Parsed JSON number <" + value.dump() + "> does not fit in UInt64.");
}

// Works like unsignedInteger with the bounds [-2^63, 2^63), both exactly representable as doubles.
// For example, an unsigned 2^63 or the float 1e19 gives DataCorrupted.
std::int64_t integer(const Json& value, const CodingPath& path) {
    switch (value.type()) {
    case Json::value_t::number_integer:
        return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
        const std::uint64_t v = value.get<std::uint64_t>();
        if (v <= std::uint64_t(INT64_MAX))
            return std::int64_t(v);
        break;
    }
    case Json::value_t::number_float: {
        const double d = value.get<double>();
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::trunc(d) == d)
            return std::int64_t(d);
        break;
    }
    default:
        mismatch("Int", value, path);
    }
    throw DecodingError(DecodingError::Kind::DataCorrupted, path,
                        "Parsed JSON number <" + value.dump() + "> does not fit in Int.");
}

bool boolean(const Json& value, const CodingPath& path) {
    if (!value.is_boolean())
        mismatch("Bool", value, path);
    return value.get<bool>();
}

// Any numeric kind is converted to a double, so integers beyond 2^53 can be rounded.
double number(const Json& value, const CodingPath& path) {
    if (!value.is_number())
        mismatch("Double", value, path);
    return value.get<double>();
}

// A missing key throws KeyNotFound and an explicit null throws ValueNotFound, each with the path
// extended by the key.
const Json& required(const Json::object_t& object, std::string_view key, const CodingPath& path) {
    const auto it = object.find(key);
    if (it == object.end()) {
        const CodingPath at = path.member(key);
        throw DecodingError(DecodingError::Kind::KeyNotFound, at,
                            "No value associated with key \"" + std::string(key) + "\".");
    }
    if (it->second.is_null()) {
        const CodingPath at = path.member(key);
        throw DecodingError(DecodingError::Kind::ValueNotFound, at,
                            "Expected a value for key \"" + std::string(key) + "\" but found null instead.");
    }
    return it->second;
}

// A missing key and a null value both give nullptr, so callers cannot tell them apart here.
const Json* optional(const Json::object_t& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->second.is_null())
        return nullptr;
    return &it->second;
}

}  // namespace decoding

}  // namespace lorvane


namespace lorvane::strictjson {

// A DataCorrupted error with an empty path; the message becomes both the description and what().
DecodeError::DecodeError(const std::string& message) : DecodeError(Kind::DataCorrupted, "", message) {}

DecodeError::DecodeError(Kind kind, std::string_view path, const std::string& message)
    : DecodingError(kind, std::string(path), message, message) {}

namespace {

[[noreturn]] void wrongType(std::string_view path, std::string_view expected) {
    throw DecodeError(DecodingError::Kind::TypeMismatch, path,
                      "The member \"" + std::string(path) + "\" must be " + std::string(expected) + ".");
}

}  // namespace

namespace {

// Uses scanJsonText's default nesting limit, and turns each refused shape into a short message
// that quotes none of the text.
void checkShape(std::string_view text) {
    switch (scanJsonText(text)) {
    case JsonTextShape::tooDeep:
        throw DecodeError("The data is nested more than " + std::to_string(kMaximumJsonNesting) + " levels deep.");
    case JsonTextShape::unclosedString:
        // Refused before the parser, whose message would hold all the rest
        // of the text.
        throw DecodeError("The data is not valid JSON: a string is not closed.");
    case JsonTextShape::longNumber:
        throw DecodeError("The data holds a number longer than " + std::to_string(kMaximumJsonTokenBytes) + " bytes.");
    case JsonTextShape::longBlank:
        throw DecodeError("The data holds a run of blank space longer than " +
                          std::to_string(kMaximumJsonTokenBytes) + " bytes.");
    case JsonTextShape::plain:
        break;
    }
}

[[noreturn]] void notJson(const std::string& parserMessage) {
    // The parser's message ends with the token it read last, which can be
    // most of the text.
    throw DecodeError("The data is not valid JSON: " + excerptForLog(parserMessage));
}

// Reads through a text without building anything; keeps the first failure.
class Acceptor : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        failure = error.what();
        hugeNumber = error.id == kNumberOverflow;
        return false;
    }

    // The parser's error for a number that no double holds.
    static constexpr int kNumberOverflow = 406;

    std::string failure;
    // The failure is a number too large to build, and nothing before it failed.
    bool hugeNumber = false;
};

std::size_t skipBlanks(std::string_view text, std::size_t pos) {
    while (pos < text.size() && isBlank(text[pos]))
        ++pos;
    return pos;
}

// Where the value of a whole text begins: after the blanks, and after a UTF-8
// byte order mark at its start, which the parser skips as well.
std::size_t startOfText(std::string_view text) {
    return skipBlanks(text, text.starts_with("\xEF\xBB\xBF") ? 3 : 0);
}

// The end of the string that begins at pos (after its closing quote).
std::size_t endOfString(std::string_view text, std::size_t pos) {
    // pos must be at the opening quote; each backslash skips the character after it. For example,
    // for "a\"b" x from 0 the result is 6. An unclosed string runs to the end of the text.
    for (++pos; pos < text.size(); ++pos) {
        if (text[pos] == '\\')
            ++pos;
        else if (text[pos] == '"')
            return pos + 1;
    }
    return text.size();
}

// Whether text is one number as JSON writes them.
bool isJsonNumber(std::string_view text) {
    std::size_t pos = 0;
    const auto digits = [&] {
        const std::size_t from = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
            ++pos;
        return pos > from;
    };
    const auto skip = [&](std::string_view characters) {
        const bool found = pos < text.size() && characters.find(text[pos]) != std::string_view::npos;
        pos += found;
        return found;
    };
    skip("-");
    if (!skip("0") && !digits())
        return false;
    if (skip(".") && !digits())
        return false;
    if (skip("eE")) {
        skip("+-");
        if (!digits())
            return false;
    }
    return pos == text.size();
}

// text with each number in it, outside its strings, written as a zero and
// blanks: the same JSON but for their values, none of which is then too
// large to build. A run of number characters that is not one number as JSON
// writes them is left as it is, so that the text is valid JSON exactly when
// text is.
std::string withNumbersAsZero(std::string_view text) {
    std::string out(text);
    for (std::size_t pos = 0; pos < out.size();) {
        if (out[pos] == '"') {
            pos = endOfString(out, pos);
            continue;
        }
        std::size_t end = pos;
        while (end < out.size() && isNumberCharacter(out[end]))
            ++end;
        if (end == pos) {
            ++pos;
            continue;
        }
        if (isJsonNumber(std::string_view(out).substr(pos, end - pos))) {
            out[pos] = '0';
            std::fill(out.begin() + std::ptrdiff_t(pos) + 1, out.begin() + std::ptrdiff_t(end), ' ');
        }
        pos = end;
    }
    return out;
}

// The end of the value that begins at pos.
std::size_t endOfValue(std::string_view text, std::size_t pos) {
    if (pos >= text.size())
        return pos;
    if (text[pos] == '"')
        return endOfString(text, pos);
    if (text[pos] == '{' || text[pos] == '[') {
        std::size_t depth = 0;
        while (pos < text.size()) {
            const char c = text[pos];
            if (c == '"') {
                pos = endOfString(text, pos);
                continue;
            }
            ++pos;
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return pos;
        }
        return pos;
    }
    while (pos < text.size() && !isBlank(text[pos]) && text[pos] != ',' && text[pos] != '}' && text[pos] != ']')
        ++pos;
    return pos;
}

// The position after the opening character of the container that text holds,
// or none when it holds another value.
std::optional<std::size_t> openContainer(std::string_view text, char opening) {
    const std::size_t pos = startOfText(text);
    if (pos >= text.size() || text[pos] != opening)
        return std::nullopt;
    return pos + 1;
}

bool isNumber(nlohmann::json::value_t type) {
    return type == nlohmann::json::value_t::number_float || type == nlohmann::json::value_t::number_integer ||
           type == nlohmann::json::value_t::number_unsigned;
}

// Counts every numeric kind as one type, because typeOfText calls every number number_float.
bool sameType(nlohmann::json::value_t a, nlohmann::json::value_t b) {
    return a == b || (isNumber(a) && isNumber(b));
}

}  // namespace

// Reports the parser's whole message; unlike validate, it applies no shape check and no excerpt.
nlohmann::json parse(std::string_view text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        throw DecodeError(std::string("The data is not valid JSON: ") + error.what());
    }
}

// The shape check comes first, so deep or oversized text never reaches the parser. When the only
// failure is a number too large to build and huge numbers are accepted, the second pass reports
// any other error. For example, "[1e400]" fails the first pass with 406, and its zeroed copy "[0
// ]" passes. Otherwise the first failure is reported.
void validate(std::string_view text, HugeNumbers hugeNumbers) {
    checkShape(text);
    Acceptor acceptor;
    if (nlohmann::json::sax_parse(text, &acceptor))
        return;
    if (hugeNumbers == HugeNumbers::accepted && acceptor.hugeNumber) {
        // The rest of the text is checked with the numbers' values set aside.
        Acceptor rest;
        if (nlohmann::json::sax_parse(withNumbersAsZero(text), &rest))
            return;
        notJson(rest.failure);
    }
    notJson(acceptor.failure);
}

// Looks at the first byte only, so leading blanks must already be skipped. Digits, '-', an empty
// text and any byte that cannot start a value are all reported as number_float.
nlohmann::json::value_t typeOfText(std::string_view text) {
    using Type = nlohmann::json::value_t;
    switch (text.empty() ? '\0' : text.front()) {
    case '{': return Type::object;
    case '[': return Type::array;
    case '"': return Type::string;
    case 't':
    case 'f': return Type::boolean;
    case 'n': return Type::null;
    default: return Type::number_float;
    }
}

// Visits each key decoded, its quoted text as written, and the raw text of its value. It checks no
// syntax: the byte after a key is skipped as the colon, and the walk ends at the first value not
// followed by a comma. Duplicate keys are each visited in order. Text that is not an object is not
// visited at all.
void forEachMember(std::string_view text,
                   const std::function<void(const std::string&, std::string_view, std::string_view)>& visit) {
    const std::optional<std::size_t> start = openContainer(text, '{');
    if (!start)
        return;
    std::size_t pos = skipBlanks(text, *start);
    while (pos < text.size() && text[pos] == '"') {
        const std::size_t keyEnd = endOfString(text, pos);
        const std::string_view keyText = text.substr(pos, keyEnd - pos);
        // Only a key with an escape needs decoding.
        const std::string key = keyText.find('\\') == std::string_view::npos
                                    ? std::string(keyText.substr(1, keyText.size() - 2))
                                    : nlohmann::json::parse(keyText).get<std::string>();
        pos = skipBlanks(text, skipBlanks(text, keyEnd) + 1);  // past the colon
        const std::size_t valueEnd = endOfValue(text, pos);
        visit(key, keyText, text.substr(pos, valueEnd - pos));
        pos = skipBlanks(text, valueEnd);
        if (pos >= text.size() || text[pos] != ',')
            return;
        pos = skipBlanks(text, pos + 1);
    }
}

// Same walk as forEachMember, but visit returning false stops it; "[]" visits nothing.
void forEachElement(std::string_view text, const std::function<bool(std::string_view)>& visit) {
    const std::optional<std::size_t> start = openContainer(text, '[');
    if (!start)
        return;
    std::size_t pos = skipBlanks(text, *start);
    while (pos < text.size() && text[pos] != ']') {
        const std::size_t end = endOfValue(text, pos);
        if (!visit(text.substr(pos, end - pos)))
            return;
        pos = skipBlanks(text, end);
        if (pos >= text.size() || text[pos] != ',')
            return;
        pos = skipBlanks(text, pos + 1);
    }
}

// When the types differ, a container is returned empty and a scalar is parsed as found, so the
// result keeps the found type without building a large container. For example, expecting a string
// and finding {"x":1} gives {}. An elementType of discarded skips the element check.
nlohmann::json parseExpected(std::string_view valueText, nlohmann::json::value_t type,
                             nlohmann::json::value_t elementType) {
    using Type = nlohmann::json::value_t;
    valueText = valueText.substr(startOfText(valueText));
    const Type found = typeOfText(valueText);
    if (!sameType(found, type)) {
        switch (found) {
        case Type::object: return nlohmann::json::object();
        case Type::array: return nlohmann::json::array();
        default: return nlohmann::json::parse(valueText);
        }
    }
    if (elementType != Type::discarded) {
        bool uniform = true;
        if (found == Type::array) {
            // Stops at the first element of another type; for example, [ "a", 3 ] expected as
            // strings returns [null], which is an array that still holds an element of the wrong
            // type.
            forEachElement(valueText, [&](std::string_view element) {
                uniform = sameType(typeOfText(element), elementType);
                return uniform;
            });
            if (!uniform)
                return nlohmann::json::array({nullptr});
        } else if (found == Type::object) {
            // forEachMember cannot be stopped, so once one value mismatches, the && keeps uniform
            // false without testing the rest.
            forEachMember(valueText, [&](const std::string&, std::string_view, std::string_view value) {
                uniform = uniform && sameType(typeOfText(value), elementType);
            });
            if (!uniform)
                return nlohmann::json::object({{"", nullptr}});
        }
    }
    return nlohmann::json::parse(valueText);
}

// Builds an object holding only the listed keys; other members are sliced past but never parsed.
// Text that is not an object goes to parseExpected, which returns it with the type it has. The
// first entry for a key in expected applies, and a key that repeats in the text keeps its last
// value.
nlohmann::json parseMembers(std::string_view objectText, std::span<const ExpectedMember> expected) {
    using Type = nlohmann::json::value_t;
    if (typeOfText(objectText.substr(startOfText(objectText))) != Type::object)
        return parseExpected(objectText, Type::object);
    nlohmann::json object = nlohmann::json::object();
    forEachMember(objectText, [&](const std::string& key, std::string_view, std::string_view value) {
        const auto member = std::ranges::find(expected, std::string_view(key), &ExpectedMember::key);
        if (member == expected.end())
            return;
        const Type found = typeOfText(value);
        // Members without a nested list, or whose text does not have exactly the listed type, are
        // handled whole by parseExpected.
        if (member->members.empty() || found != member->type) {
            object[key] = parseExpected(value, member->type, member->elementType);
        } else if (found == Type::object) {
            object[key] = parseMembers(value, member->members);
        } else {
            // Any other matching type is walked as an array, and each of its elements is reduced
            // by parseMembers in turn.
            nlohmann::json elements = nlohmann::json::array();
            forEachElement(value, [&](std::string_view element) {
                elements.push_back(parseMembers(element, member->members));
                return true;
            });
            object[key] = std::move(elements);
        }
    });
    return object;
}

// For example, ("a", "b") gives "a.b" and ("", "b") gives "b".
std::string memberPath(std::string_view parent, std::string_view key) {
    if (parent.empty())
        return std::string(key);
    return std::string(parent) + "." + std::string(key);
}

std::string elementPath(std::string_view parent, std::size_t index) {
    return std::string(parent) + "[" + std::to_string(index) + "]";
}

// An empty path gets its own message, because wrongType would otherwise name a member "".
const nlohmann::json& requireObject(const nlohmann::json& value, std::string_view path) {
    if (!value.is_object()) {
        if (path.empty())
            throw DecodeError(DecodingError::Kind::TypeMismatch, path, "The JSON value must be an object.");
        wrongType(path, "an object");
    }
    return value;
}

const nlohmann::json* optionalMember(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    return decoding::optional(object.get_ref<const nlohmann::json::object_t&>(), key);
}

// A present null gives ValueNotFound and an absent key (or an object that is not an object) gives
// KeyNotFound, but both carry the same message.
const nlohmann::json& requireMember(const nlohmann::json& object, std::string_view key, std::string_view path) {
    if (const nlohmann::json* member = optionalMember(object, key))
        return *member;
    const std::string at = memberPath(path, key);
    throw DecodeError(object.is_object() && object.contains(key) ? DecodingError::Kind::ValueNotFound
                                                                  : DecodingError::Kind::KeyNotFound,
                      at, "The required member \"" + at + "\" is missing.");
}

std::string requireString(const nlohmann::json& value, std::string_view path) {
    if (!value.is_string())
        wrongType(path, "a string");
    return value.get<std::string>();
}

// A bad element is reported at the array's path, not at its index.
std::vector<std::string> requireStringArray(const nlohmann::json& value, std::string_view path) {
    if (!value.is_array())
        wrongType(path, "an array of strings");
    std::vector<std::string> strings;
    strings.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string())
            wrongType(path, "an array of strings");
        strings.push_back(element.get<std::string>());
    }
    return strings;
}

std::string requireStringMember(const nlohmann::json& object, std::string_view key, std::string_view parent) {
    return requireString(requireMember(object, key, parent), memberPath(parent, key));
}

std::vector<std::string> requireStringArrayMember(const nlohmann::json& object, std::string_view key,
                                                  std::string_view parent) {
    return requireStringArray(requireMember(object, key, parent), memberPath(parent, key));
}

const nlohmann::json& requireObjectMember(const nlohmann::json& object, std::string_view key,
                                          std::string_view parent) {
    return requireObject(requireMember(object, key, parent), memberPath(parent, key));
}

}  // namespace lorvane::strictjson
