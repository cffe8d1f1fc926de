#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The one strict reader of JSON records: a required member that is missing or
// null, or a member of the wrong JSON type, fails the whole record with a
// DecodingError naming where. Members nobody asks for are ignored. The
// readers in `decoding` word their failures as the language-server protocol's
// records are reported ("keyNotFound at result[0].name: ..."); those in
// `strictjson` as the system's own files are.
namespace lorvane {

// JSON nested deeper than this is refused before it is parsed: the settings
// files and reports, and what a language server's answers carry as opaque
// data (the answers themselves may nest deeper, as symbol trees do). Nesting
// costs the parser memory at every level, and no record of the system's nests
// anywhere near so deep.
inline constexpr std::size_t kMaximumJsonNesting = 512;

// A number, or a run of blank space, longer than this is refused before it is
// parsed. The parser keeps the token it reads, in more than one copy, and
// quotes it whole in its error: one long token would cost many times its
// size. No record of the system's has one anywhere near so long.
inline constexpr std::size_t kMaximumJsonTokenBytes = 64 * 1024;

// What a pass over a text's brackets, strings and tokens finds, without
// parsing it.
enum class JsonTextShape { plain, tooDeep, unclosedString, longNumber, longBlank };
JsonTextShape scanJsonText(std::string_view text, std::size_t nestingLimit = kMaximumJsonNesting);

// How much of a text read from outside a log line carries.
inline constexpr std::size_t kLoggedTextBytes = 200;
// A text from outside as a log line shows it: whole up to bound bytes; else
// its first bound bytes (cut at a character boundary), "…" and its length,
// as in "{"id":1,…… (67108864 bytes)". A faulty answer or file can be tens of
// megabytes.
std::string excerptForLog(std::string_view text, std::size_t bound = kLoggedTextBytes);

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

protected:
    // A failure whose whole message is given (the readers of the system's own files).
    DecodingError(Kind kind, std::string codingPath, std::string description, const std::string& message);

public:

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

// The same strict reading with the texts of the system's own files (settings,
// item types, reports): "The required member "a.b" is missing.", "The member
// "a" must be a string.". The errors are DecodingErrors whose message is that
// text; paths are written as CodingPath::text writes them.
namespace lorvane::strictjson {

class DecodeError : public DecodingError {
public:
    // A failure with a message of the reader's own.
    explicit DecodeError(const std::string& message);
    DecodeError(Kind kind, std::string_view path, const std::string& message);
};

// Parses text as one JSON value (nothing may follow it). Throws DecodeError.
nlohmann::json parse(std::string_view text);

// What validate makes of a number too large for a double (1e400, or an
// integer of 400 digits), which the parser cannot build: a failure, or the
// valid JSON it is, for a reader that builds only the members it knows and
// keeps the others as written.
enum class HugeNumbers { refused, accepted };

// Checks that text is one JSON value, without building it, for a reader that
// then builds only what it reads (parseMembers). Text nested deeper than
// kMaximumJsonNesting, ending inside a string, or with a number or a run of
// blank space longer than kMaximumJsonTokenBytes, is refused before it is
// parsed; the message quotes no more of the text than excerptForLog does.
// Throws DecodeError.
void validate(std::string_view text, HugeNumbers hugeNumbers = HugeNumbers::refused);

// The members of an object in JSON text that validate has accepted, in order,
// each with its key decoded, its key and value as written (without the blanks
// around them), and without building them. Gives nothing for anything but an
// object.
void forEachMember(std::string_view objectText,
                   const std::function<void(const std::string& key, std::string_view keyText,
                                            std::string_view valueText)>& visit);
// The elements of an array in JSON text that validate has accepted, as
// written; stops when visit returns false. Gives nothing for anything but an
// array.
void forEachElement(std::string_view arrayText, const std::function<bool(std::string_view elementText)>& visit);
// The JSON type of a value that validate has accepted, from its first
// character (number_float for every number).
nlohmann::json::value_t typeOfText(std::string_view valueText);

// A value that validate has accepted, built for a strict reader that expects
// the given type (and, for an array or object, elements or member values of
// elementType) only when it is so: an array or object where another type is
// expected is not built but given as an empty one (other values as written),
// and an array or object with an element of another type as one that holds a
// single null. The reader then refuses it as it would the whole,
// which a file of the wrong shape would make cost many times its size.
nlohmann::json parseExpected(std::string_view valueText, nlohmann::json::value_t type,
                             nlohmann::json::value_t elementType = nlohmann::json::value_t::discarded);

// A member that a strict reader reads, with the type it expects (numbers
// are one type), as parseExpected takes them. When members is not empty, the
// value, an object or an array of objects, is read member by member in turn.
struct ExpectedMember {
    std::string_view key;
    nlohmann::json::value_t type;
    nlohmann::json::value_t elementType = nlohmann::json::value_t::discarded;
    std::span<const ExpectedMember> members = {};
};

// The object in JSON text that validate has accepted, with only the members
// that expected lists, each built as parseExpected builds it: members a
// reader ignores cost nothing however large they are. Anything but an object
// is given as parseExpected gives it.
nlohmann::json parseMembers(std::string_view objectText, std::span<const ExpectedMember> expected);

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
