#include "platform/StrictJson.h"

namespace lorvane::strictjson {

namespace {

[[noreturn]] void wrongType(std::string_view path, std::string_view expected) {
    throw DecodeError("The member \"" + std::string(path) + "\" must be " + std::string(expected) + ".");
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
            throw DecodeError("The JSON value must be an object.");
        wrongType(path, "an object");
    }
    return value;
}

const nlohmann::json* optionalMember(const nlohmann::json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

const nlohmann::json& requireMember(const nlohmann::json& object, std::string_view key, std::string_view path) {
    if (const nlohmann::json* member = optionalMember(object, key))
        return *member;
    throw DecodeError("The required member \"" + memberPath(path, key) + "\" is missing.");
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
