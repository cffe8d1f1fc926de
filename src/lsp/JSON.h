#pragma once

#include "lsp/DecodingError.h"

#include <nlohmann/json.hpp>

#include <QVariant>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lorvane {

// A JSON value whose shape is not known in advance: the opaque "data" that a
// language server attaches to its call-hierarchy items and expects back
// unchanged. Every number is a double; object member order is not kept.
class JSON {
public:
    // The position of each case is its discriminator, fed first into the hash.
    enum class Kind : std::uint8_t { String = 0, Number = 1, Object = 2, Array = 3, Bool = 4, Null = 5 };

    using Object = std::map<std::string, JSON, std::less<>>;
    using Array = std::vector<JSON>;

    // Thrown by fromFoundationObject for a value that has no JSON counterpart.
    struct InitializationError : std::exception {
        const char* what() const noexcept override { return "JSON.InitializationError"; }
    };

    // Thrown by encode for a value JSON cannot express (a non-finite number).
    struct EncodingError : std::invalid_argument {
        using std::invalid_argument::invalid_argument;
    };

    // Values written in code.
    JSON() : m_value(nullptr) {}
    JSON(std::nullptr_t) : m_value(nullptr) {}
    JSON(bool value) : m_value(value) {}
    JSON(double value) : m_value(value) {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    JSON(T value) : m_value(double(value)) {}
    JSON(const char* text) : m_value(std::string(text)) {}
    JSON(std::string_view text) : m_value(std::string(text)) {}
    JSON(std::string text) : m_value(std::move(text)) {}
    JSON(Object members) : m_value(std::move(members)) {}
    JSON(Array elements) : m_value(std::move(elements)) {}

    static JSON array(std::initializer_list<JSON> elements) { return JSON(Array(elements)); }
    // A key given twice keeps the later value.
    static JSON object(std::initializer_list<std::pair<std::string, JSON>> members);

    Kind kind() const { return Kind(m_value.index()); }

    // Reading: object, array, string, bool, number, null, in this order; a
    // value that is none of them (binary data) fails with "Invalid JSON value.",
    // and one nested deeper than kMaximumJsonNesting fails too.
    static JSON decode(const nlohmann::json& value, const CodingPath& path = {});
    // Writing; throws EncodingError for a non-finite number. Integral numbers
    // are written as integers, so a server gets back 5 where it sent 5.
    nlohmann::json encode() const;

    bool operator==(const JSON& other) const;
    std::size_t hash() const;

    std::optional<std::string> stringValue() const;
    std::optional<double> numberValue() const;
    std::optional<bool> boolValue() const;
    std::optional<Object> objectValue() const;
    std::optional<Array> arrayValue() const;
    bool isNull() const { return kind() == Kind::Null; }

    std::optional<JSON> element(std::int64_t index) const;
    std::optional<JSON> member(std::string_view key) const;
    // Splits at every "." (empty pieces kept) and walks the members.
    std::optional<JSON> valueAtKeyPath(std::string_view path) const;
    std::optional<JSON> valueAtKeys(const std::vector<std::string>& keys) const;

    // Objects merge member by member at every depth; wherever the two sides are
    // not both objects, other wins.
    JSON merge(const JSON& other) const;

    // From an untyped value of the platform (null, numbers, booleans, texts,
    // lists, maps); anything else throws InitializationError.
    static JSON fromFoundationObject(const QVariant& value);
    static bool isBooleanNumber(const QVariant& value);

    // From anything nlohmann can serialise: written as JSON text and read back.
    template <class T>
    static JSON fromEncodable(const T& value) {
        const nlohmann::json encoded = value;
        return decode(nlohmann::json::parse(encoded.dump()));
    }

    // Texts quoted and escaped, numbers in their shortest form ("1.0"), objects
    // and arrays pretty-printed.
    std::string debugText() const;

private:
    std::variant<std::string, double, Object, Array, bool, std::nullptr_t> m_value;

};

void to_json(nlohmann::json& out, const JSON& value);
void from_json(const nlohmann::json& in, JSON& value);

}  // namespace lorvane

template <>
struct std::hash<lorvane::JSON> {
    std::size_t operator()(const lorvane::JSON& value) const { return value.hash(); }
};
