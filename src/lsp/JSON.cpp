/*
 * Implements the dynamic JSON value: conversion to and from nlohmann::json, equality and hashing,
 * lookups by index, key or dotted path, recursive merging, conversion from Qt QVariant values, and
 * a readable debug text. Decoding walks the nlohmann tree recursively with a nesting limit and
 * turns every number into a double. Encoding turns integral doubles back into int64 values, so
 * integers come back as integers. hash agrees with operator==: it treats -0 as 0. encode and the
 * pretty printer share encodeNumber for finite numbers.
 */
#include "lsp/JSON.h"

#include "lsp/Hashing.h"

#include <QStringList>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace lorvane {

namespace {

// Every value reachable from decoding is finite, so only hand-made values fail here.
nlohmann::json encodeNumber(double value) {
    // NaN and infinity have no JSON form. The message uses debugText, so NaN shows as nan.
    if (!std::isfinite(value))
        throw JSON::EncodingError("Unable to encode " + JSON(value).debugText() + " directly in JSON.");
    // Integral values in the int64 range, such as 5.0, go out as the integer 5. 2^63 itself is
    // excluded because it does not fit an int64. -0 stays a double so its sign survives.
    if (value == std::trunc(value) && value >= -9223372036854775808.0 && value < 9223372036854775808.0 &&
        !(value == 0 && std::signbit(value)))
        return std::int64_t(value);
    // Fractions and integral values outside int64, such as 0.5 or 1e20, stay doubles.
    return value;
}

std::string shortestNumberText(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buffer[64];
    // Without a precision, std::to_chars writes the shortest text that reads back as the same
    // double. 64 characters is more than that ever needs.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // result.ptr marks the end of the written characters; no terminator is written.
    return std::string(buffer, result.ptr);
}

// Text escaped as a JSON encoder writes it (the slash escaped too).
void appendJsonString(std::string& out, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    // Bytes are read as unsigned, so UTF-8 bytes of 0x80 and above pass through unchanged instead
    // of comparing below 0x20.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            } else {
                out.push_back(char(c));
            }
        }
    }
    out.push_back('"');
}

// depth is the nesting level of value itself. Its children are indented by (depth+1)*2 spaces and
// its closing bracket by depth*2. At depth 0, members get two spaces and the closing bracket none.
void appendPretty(std::string& out, const JSON& value, int depth) {
    const std::string indent(std::size_t(depth + 1) * 2, ' ');
    const std::string closing(std::size_t(depth) * 2, ' ');
    switch (value.kind()) {
    case JSON::Kind::String:
        appendJsonString(out, *value.stringValue());
        break;
    case JSON::Kind::Number: {
        const double d = *value.numberValue();
        // Finite numbers use encode's formatting, so 5.0 prints as 5. NaN and infinity, which
        // encodeNumber would reject, print as nan or inf.
        if (std::isfinite(d))
            out += encodeNumber(d).dump();
        else
            out += shortestNumberText(d);
        break;
    }
    case JSON::Kind::Bool:
        out += *value.boolValue() ? "true" : "false";
        break;
    case JSON::Kind::Null:
        out += "null";
        break;
    case JSON::Kind::Array: {
        const auto elements = *value.arrayValue();
        if (elements.empty()) {
            out += "[]";
            break;
        }
        out += "[\n";
        for (std::size_t i = 0; i < elements.size(); ++i) {
            out += indent;
            appendPretty(out, elements[i], depth + 1);
            out += i + 1 < elements.size() ? ",\n" : "\n";
        }
        out += closing + "]";
        break;
    }
    case JSON::Kind::Object: {
        // Members print in key order, because Object is a sorted map.
        const auto members = *value.objectValue();
        if (members.empty()) {
            out += "{}";
            break;
        }
        out += "{\n";
        std::size_t i = 0;
        for (const auto& [key, member] : members) {
            out += indent;
            appendJsonString(out, key);
            out += " : ";
            appendPretty(out, member, depth + 1);
            // The pre-increment counts the member just written, so only the last member gets no
            // comma.
            out += ++i < members.size() ? ",\n" : "\n";
        }
        out += closing + "}";
        break;
    }
    }
}

// Escapes as a text literal of the language shows a text.
std::string quotedLiteral(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buffer[16];
                std::snprintf(buffer, sizeof buffer, "\\u{%x}", unsigned(c));
                out += buffer;
            } else {
                out.push_back(char(c));
            }
        }
    }
    out += "\"";
    return out;
}

}  // namespace

JSON JSON::object(std::initializer_list<std::pair<std::string, JSON>> members) {
    Object result;
    for (const auto& [key, value] : members)
        result.insert_or_assign(key, value);
    return JSON(std::move(result));
}

namespace {

// Decodes value, which lies depth containers deep. Copying, comparing,
// writing and freeing a value recurse once per level, as decoding does: a
// value nested past the limit of every other JSON is refused.
JSON decodeValue(const nlohmann::json& value, const CodingPath& path, std::size_t depth) {
    // Only objects and arrays count against the limit. A scalar one level past the limit is still
    // accepted. decode starts at depth 1, so the top-level container is level 1.
    if (value.is_structured() && depth > kMaximumJsonNesting)
        throw DecodingError(DecodingError::Kind::DataCorrupted, path,
                            "The given data is nested more than " + std::to_string(kMaximumJsonNesting) +
                                " levels deep.");
    switch (value.type()) {
    case nlohmann::json::value_t::object: {
        JSON::Object members;
        for (const auto& [key, member] : value.items())
            members.emplace(key, decodeValue(member, path.member(key), depth + 1));
        return JSON(std::move(members));
    }
    case nlohmann::json::value_t::array: {
        JSON::Array elements;
        elements.reserve(value.size());
        std::size_t index = 0;
        for (const auto& element : value)
            elements.push_back(decodeValue(element, path.element(index++), depth + 1));
        return JSON(std::move(elements));
    }
    case nlohmann::json::value_t::string:
        return JSON(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::boolean:
        return JSON(value.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
        // Every integer becomes a double, so integers beyond 2^53 may lose precision.
        return JSON(value.get<double>());
    case nlohmann::json::value_t::null:
        return JSON(nullptr);
    // Other nlohmann types, such as binary data, are refused with the path of the value.
    default:
        throw DecodingError(DecodingError::Kind::DataCorrupted, path, "Invalid JSON value.");
    }
}

}  // namespace

JSON JSON::decode(const nlohmann::json& value, const CodingPath& path) { return decodeValue(value, path, 1); }

nlohmann::json JSON::encode() const {
    switch (kind()) {
    case Kind::String: return std::get<std::string>(m_value);
    case Kind::Number: return encodeNumber(std::get<double>(m_value));
    case Kind::Object: {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, member] : std::get<Object>(m_value))
            out[key] = member.encode();
        return out;
    }
    case Kind::Array: {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : std::get<Array>(m_value))
            out.push_back(element.encode());
        return out;
    }
    case Kind::Bool: return std::get<bool>(m_value);
    case Kind::Null: return nullptr;
    }
    // Not reached for any of the six kinds; it keeps every path returning a value.
    return nullptr;
}

bool JSON::operator==(const JSON& other) const {
    // Numbers compare as doubles: 0 equals -0, and NaN equals nothing.
    return m_value == other.m_value;
}

std::size_t JSON::hash() const {
    std::size_t seed = 0;
    // The kind goes in first, so values of different kinds with similar content hash apart, and
    // null hashes as its kind alone.
    hashCombine(seed, std::size_t(kind()));
    switch (kind()) {
    case Kind::String:
        hashCombine(seed, std::string_view(std::get<std::string>(m_value)));
        break;
    case Kind::Number: {
        double d = std::get<double>(m_value);
        if (d == 0)
            d = 0;  // -0 hashes as 0
        hashCombine(seed, std::size_t(std::bit_cast<std::uint64_t>(d)));
        break;
    }
    case Kind::Object: {
        // A sum does not depend on the members' order.
        std::size_t members = 0;
        for (const auto& [key, value] : std::get<Object>(m_value)) {
            std::size_t pair = 0;
            hashCombine(pair, std::string_view(key));
            // Hashing key and value together keeps each value bound to its key in the sum.
            hashCombine(pair, value.hash());
            members += pair;
        }
        hashCombine(seed, members);
        break;
    }
    case Kind::Array: {
        const auto& elements = std::get<Array>(m_value);
        // The size goes in first. Element order matters, because each call mixes into the previous
        // seed.
        hashCombine(seed, elements.size());
        for (const auto& element : elements)
            hashCombine(seed, element.hash());
        break;
    }
    case Kind::Bool:
        hashCombine(seed, std::size_t(std::get<bool>(m_value)));
        break;
    case Kind::Null:
        break;
    }
    return seed;
}

std::optional<std::string> JSON::stringValue() const {
    if (const auto* v = std::get_if<std::string>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<double> JSON::numberValue() const {
    if (const auto* v = std::get_if<double>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<bool> JSON::boolValue() const {
    if (const auto* v = std::get_if<bool>(&m_value))
        return *v;
    return std::nullopt;
}

// Returns a copy of the whole object, so each call copies the subtree. member avoids this for a
// single lookup.
std::optional<JSON::Object> JSON::objectValue() const {
    if (const auto* v = std::get_if<Object>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<JSON::Array> JSON::arrayValue() const {
    if (const auto* v = std::get_if<Array>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<JSON> JSON::element(std::int64_t index) const {
    const auto* elements = std::get_if<Array>(&m_value);
    // Non-arrays, negative indices and indices past the end give nullopt. The unsigned cast comes
    // only after index is known to be non-negative.
    if (!elements || index < 0 || std::uint64_t(index) >= elements->size())
        return std::nullopt;
    return (*elements)[std::size_t(index)];
}

std::optional<JSON> JSON::member(std::string_view key) const {
    const auto* members = std::get_if<Object>(&m_value);
    if (!members)
        return std::nullopt;
    // find takes the string_view directly because Object compares with std::less<>.
    const auto it = members->find(key);
    if (it == members->end())
        return std::nullopt;
    return it->second;
}

std::optional<JSON> JSON::valueAtKeyPath(std::string_view path) const {
    std::vector<std::string> keys;
    std::size_t start = 0;
    while (true) {
        // "a..b" splits into a, an empty key and b. An empty path yields one empty key, looked up
        // as a member named "".
        const std::size_t dot = path.find('.', start);
        if (dot == std::string_view::npos) {
            keys.emplace_back(path.substr(start));
            break;
        }
        keys.emplace_back(path.substr(start, dot - start));
        start = dot + 1;
    }
    return valueAtKeys(keys);
}

std::optional<JSON> JSON::valueAtKeys(const std::vector<std::string>& keys) const {
    const JSON* current = this;
    for (const auto& key : keys) {
        const auto* members = std::get_if<Object>(&current->m_value);
        if (!members)
            return std::nullopt;
        const auto it = members->find(key);
        if (it == members->end())
            return std::nullopt;
        current = &it->second;
    }
    // An empty key list gives nullopt rather than the value itself.
    if (keys.empty())
        return std::nullopt;
    return *current;
}

JSON JSON::merge(const JSON& other) const {
    const auto* mine = std::get_if<Object>(&m_value);
    const auto* theirs = std::get_if<Object>(&other.m_value);
    // When either side is not an object, other replaces this whole value; merging {a:1} with 5
    // gives 5.
    if (!mine || !theirs)
        return other;
    Object result = *mine;
    for (const auto& [key, value] : *theirs) {
        const auto it = result.find(key);
        if (it == result.end())
            result.emplace(key, value);
        else
            it->second = it->second.merge(value);
    }
    return JSON(std::move(result));
}

bool JSON::isBooleanNumber(const QVariant& value) {
    return value.typeId() == QMetaType::Bool;
}

JSON JSON::fromFoundationObject(const QVariant& value) {
    const int type = value.typeId();
    if (type == QMetaType::Nullptr)
        return JSON(nullptr);
    // An invalid QVariant also becomes null rather than throwing.
    if (!value.isValid())
        return JSON(nullptr);
    switch (type) {
    case QMetaType::Bool:
        return JSON(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Float:
    case QMetaType::Double:
        // All integer, character and floating types become doubles, so large 64-bit integers may
        // lose precision.
        return JSON(value.toDouble());
    case QMetaType::QString:
        return JSON(value.toString().toStdString());
    case QMetaType::QStringList: {
        Array elements;
        for (const QString& text : value.toStringList())
            elements.emplace_back(text.toStdString());
        return JSON(std::move(elements));
    }
    case QMetaType::QVariantList: {
        Array elements;
        for (const QVariant& element : value.toList())
            elements.push_back(fromFoundationObject(element));
        return JSON(std::move(elements));
    }
    case QMetaType::QVariantMap: {
        Object members;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            members.emplace(it.key().toStdString(), fromFoundationObject(it.value()));
        return JSON(std::move(members));
    }
    case QMetaType::QVariantHash: {
        Object members;
        const QVariantHash map = value.toHash();
        for (auto it = map.begin(); it != map.end(); ++it)
            members.emplace(it.key().toStdString(), fromFoundationObject(it.value()));
        return JSON(std::move(members));
    }
    default:
        // Any other type, such as a date or a byte array, has no JSON counterpart.
        throw InitializationError();
    }
}

std::string JSON::debugText() const {
    switch (kind()) {
    case Kind::String: return quotedLiteral(std::get<std::string>(m_value));
    case Kind::Number: {
        const double d = std::get<double>(m_value);
        std::string text = shortestNumberText(d);
        // Integral finite numbers get ".0" appended, so 5 gives "5.0". 1e+20 already contains e
        // and stays as is. nan and inf are left bare.
        if (std::isfinite(d) && text.find_first_of(".e") == std::string::npos)
            text += ".0";
        return text;
    }
    case Kind::Bool: return std::get<bool>(m_value) ? "true" : "false";
    case Kind::Null: return "null";
    case Kind::Object:
    case Kind::Array: {
        std::string out;
        // appendPretty prints both kinds of container, starting at depth 0.
        appendPretty(out, *this, 0);
        return out;
    }
    }
    return "null";
}

// These let nlohmann's own conversions use encode and decode, so EncodingError and DecodingError
// come through them.
void to_json(nlohmann::json& out, const JSON& value) { out = value.encode(); }

void from_json(const nlohmann::json& in, JSON& value) { value = JSON::decode(in); }

}  // namespace lorvane
