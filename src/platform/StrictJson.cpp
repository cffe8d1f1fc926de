#include "platform/StrictJson.h"

#include <cmath>
#include <vector>

namespace lorvane {

namespace {

const char* kindName(DecodingError::Kind kind) {
    switch (kind) {
    case DecodingError::Kind::TypeMismatch: return "typeMismatch";
    case DecodingError::Kind::KeyNotFound: return "keyNotFound";
    case DecodingError::Kind::ValueNotFound: return "valueNotFound";
    case DecodingError::Kind::DataCorrupted: return "dataCorrupted";
    }
    return "dataCorrupted";
}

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

[[noreturn]] void mismatch(const char* expected, const nlohmann::json& value, const CodingPath& path) {
    throw DecodingError(DecodingError::Kind::TypeMismatch, path,
                        std::string("Expected to decode ") + expected + " but found " + found(value) + " instead.");
}

}  // namespace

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

DecodingError::DecodingError(Kind kind, const CodingPath& path, const std::string& description)
    : std::runtime_error(composeMessage(kind, path.text(), description)),
      m_kind(kind),
      m_codingPath(path.text()),
      m_description(description) {}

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

double number(const Json& value, const CodingPath& path) {
    if (!value.is_number())
        mismatch("Double", value, path);
    return value.get<double>();
}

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

const Json* optional(const Json::object_t& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->second.is_null())
        return nullptr;
    return &it->second;
}

}  // namespace decoding

}  // namespace lorvane


namespace lorvane::strictjson {

DecodeError::DecodeError(const std::string& message) : DecodeError(Kind::DataCorrupted, "", message) {}

DecodeError::DecodeError(Kind kind, std::string_view path, const std::string& message)
    : DecodingError(kind, std::string(path), message, message) {}

namespace {

[[noreturn]] void wrongType(std::string_view path, std::string_view expected) {
    throw DecodeError(DecodingError::Kind::TypeMismatch, path,
                      "The member \"" + std::string(path) + "\" must be " + std::string(expected) + ".");
}

}  // namespace

nlohmann::json parse(std::string_view text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        throw DecodeError(std::string("The data is not valid JSON: ") + error.what());
    }
}

std::string memberPath(std::string_view parent, std::string_view key) {
    if (parent.empty())
        return std::string(key);
    return std::string(parent) + "." + std::string(key);
}

std::string elementPath(std::string_view parent, std::size_t index) {
    return std::string(parent) + "[" + std::to_string(index) + "]";
}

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
