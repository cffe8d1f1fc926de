#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lorvane {

// One value of a property list. Values are immutable and cheap to copy: a copy
// shares the node. A binary property list may refer to one object from many
// places; the reader then hands out the same node each time, so a tree may
// share sub-trees (it never holds a cycle).
class PropertyListValue {
public:
    enum class Type { string, integer, real, boolean, date, data, array, dictionary };

    using Array = std::vector<PropertyListValue>;
    // Keys in the order in which the file lists them; each key at most once.
    using Dictionary = std::vector<std::pair<std::string, PropertyListValue>>;
    using Data = std::vector<std::uint8_t>;

    static PropertyListValue string(std::string utf8);
    static PropertyListValue integer(std::int64_t value);
    static PropertyListValue unsignedInteger(std::uint64_t value);
    static PropertyListValue real(double value);
    static PropertyListValue boolean(bool value);
    // Seconds since 2001-01-01 00:00:00 UTC.
    static PropertyListValue date(double secondsSince2001);
    static PropertyListValue data(Data bytes);
    static PropertyListValue array(Array items);
    static PropertyListValue dictionary(Dictionary members);

    Type type() const;

    // Each accessor answers none (or null) when the value is of another type.
    const std::string* asString() const;
    // Integers span the signed and the unsigned 64-bit ranges, as both formats
    // do. asInteger answers only when the value fits a signed 64-bit integer,
    // asUnsignedInteger only when it is not negative.
    std::optional<std::int64_t> asInteger() const;
    std::optional<std::uint64_t> asUnsignedInteger() const;
    // An integer or a real, as a double.
    std::optional<double> asNumber() const;
    std::optional<double> asReal() const;
    std::optional<bool> asBoolean() const;
    std::optional<double> asDate() const;
    const Data* asData() const;
    const Array* asArray() const;
    const Dictionary* asDictionary() const;

    // The member of a dictionary under key; null when absent or not a dictionary.
    const PropertyListValue* find(std::string_view key) const;

    // Same type and equal contents, compared deeply.
    bool operator==(const PropertyListValue& other) const;

private:
    struct Integer {
        std::uint64_t bits;
        bool isUnsigned;  // bits are an unsigned value above INT64_MAX; else a signed one
    };
    struct Real { double value; };
    struct Date { double value; };
    using Node = std::variant<std::string, Integer, Real, bool, Date, Data, Array, Dictionary>;

    explicit PropertyListValue(Node node);

    std::shared_ptr<const Node> m_node;
};

// A property list that cannot be read: malformed, truncated, too deeply nested,
// cyclic, or of a kind this reader does not take.
class PropertyListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reader of XML and binary ("bplist00") property lists. Everything taken from
// the bytes (offsets, counts, object references, nesting) is checked before use.
class PropertyList {
public:
    // The deepest nesting of arrays and dictionaries that the reader accepts.
    static constexpr int maximumDepth = 512;

    // Reads a property list of either format; throws PropertyListError.
    static PropertyListValue parse(std::string_view bytes);
    static PropertyListValue parseBinary(std::string_view bytes);
    static PropertyListValue parseXml(std::string_view bytes);

    // Reads the file at path; throws PropertyListError when it cannot be read
    // (also for a folder) or does not hold a property list.
    static PropertyListValue readFile(const std::string& path);
};

}  // namespace lorvane
