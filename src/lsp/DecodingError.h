#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lorvane {

// Where a value lies inside a decoded document: a chain of member keys and
// array indexes that lives on the stack while decoding and is only turned into
// text when decoding fails. A default-constructed path is the document's root.
struct CodingPath {
    const CodingPath* parent = nullptr;
    std::string_view key;
    std::size_t index = 0;
    bool isIndex = false;

    CodingPath member(std::string_view name) const { return CodingPath{this, name, 0, false}; }
    CodingPath element(std::size_t position) const { return CodingPath{this, {}, position, true}; }
    // For example "result[3].range.start"; empty for the root.
    std::string text() const;
};

// The failure of reading a record from JSON: a required member missing or
// null, a member of the wrong JSON type, or a value out of range.
class DecodingError : public std::runtime_error {
public:
    enum class Kind { TypeMismatch, KeyNotFound, ValueNotFound, DataCorrupted };

    DecodingError(Kind kind, const CodingPath& path, const std::string& description);

    Kind kind() const { return m_kind; }
    const std::string& codingPath() const { return m_codingPath; }
    const std::string& description() const { return m_description; }

private:
    Kind m_kind;
    std::string m_codingPath;
    std::string m_description;
};

// Strict readers over nlohmann values: exact keys, members that a record does
// not list are ignored, a required member that is missing or null fails, a
// member of the wrong type fails, and an optional member that is missing or
// null reads as none.
namespace decoding {

using Json = nlohmann::json;

const Json::object_t& object(const Json& value, const CodingPath& path);
const Json::array_t& array(const Json& value, const CodingPath& path);
std::string string(const Json& value, const CodingPath& path);
// Non-negative integers; an integral floating-point value in range is accepted
// (100.0), a fractional or negative one is not.
std::uint64_t unsignedInteger(const Json& value, const CodingPath& path);
std::int64_t integer(const Json& value, const CodingPath& path);
bool boolean(const Json& value, const CodingPath& path);
double number(const Json& value, const CodingPath& path);

// The member under key; fails when it is missing or null.
const Json& required(const Json::object_t& object, std::string_view key, const CodingPath& path);
// The member under key, or nullptr when it is missing or null.
const Json* optional(const Json::object_t& object, std::string_view key);

}  // namespace decoding

}  // namespace lorvane
