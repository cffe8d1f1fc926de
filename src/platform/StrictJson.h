#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Helpers for reading JSON records strictly: a required member that is
// missing or null, or a member of the wrong JSON type, fails the whole record
// with a message naming the member. Members nobody asks for are ignored.
namespace lorvane::strictjson {

class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses text as one JSON value (nothing may follow it). Throws DecodeError.
nlohmann::json parse(std::string_view text);

// "parent.key", or "key" at the top.
std::string memberPath(std::string_view parent, std::string_view key);
// "parent[index]".
std::string elementPath(std::string_view parent, std::size_t index);

// value itself when it is an object; path names it in the error.
const nlohmann::json& requireObject(const nlohmann::json& value, std::string_view path);

// The member key of object; throws when it is missing or null.
const nlohmann::json& requireMember(const nlohmann::json& object, std::string_view key, std::string_view path);
// The member key of object, or nullptr when it is missing or null.
const nlohmann::json* optionalMember(const nlohmann::json& object, std::string_view key);

std::string requireString(const nlohmann::json& value, std::string_view path);
std::vector<std::string> requireStringArray(const nlohmann::json& value, std::string_view path);

// Shorthands for a required member of the given type.
std::string requireStringMember(const nlohmann::json& object, std::string_view key, std::string_view parent);
std::vector<std::string> requireStringArrayMember(const nlohmann::json& object, std::string_view key,
                                                  std::string_view parent);
const nlohmann::json& requireObjectMember(const nlohmann::json& object, std::string_view key,
                                          std::string_view parent);

}  // namespace lorvane::strictjson
