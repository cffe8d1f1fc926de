#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lorvane {

// The base-62 text of 20 bytes: exactly 27 characters of
// "0-9A-Za-z", most significant first, padded on the left with "0".
class FastBase62 {
public:
    FastBase62() = delete;

    class Error : public std::runtime_error {
    public:
        enum class Case { invalidCharacter, tooShort };
        explicit Error(Case kind);
        Case kind() const { return m_case; }
        bool operator==(const Error& other) const { return m_case == other.m_case; }

    private:
        Case m_case;
    };

    static constexpr std::size_t byteCount = 20;
    static constexpr std::size_t textLength = 27;
    using Bytes = std::array<std::uint8_t, byteCount>;

    static std::string encode(const Bytes& bytes);
    // Decodes base-62 text of any length. Throws Error::invalidCharacter for
    // text that is not ASCII or holds a character outside the alphabet, and
    // Error::tooShort when the value does not fit in 20 bytes.
    static Bytes decode(std::string_view text);
};

// A sortable unique identifier: a 4-byte big-endian timestamp (seconds since
// 2014-05-13 16:53:20 UTC) followed by 16 random bytes, written as 27
// base-62 characters. Byte order, text order and creation order agree to the
// second.
class KSUID {
public:
    using Bytes = FastBase62::Bytes;
    using Payload = std::array<std::uint8_t, 16>;
    using Date = std::chrono::system_clock::time_point;
    // A source of random numbers over the whole unsigned 64-bit range.
    using RandomGenerator = std::function<std::uint64_t()>;

    // Seconds between the Unix epoch and the KSUID epoch.
    static constexpr std::int64_t epochOffset = 1'400'000'000;

    class Error : public std::runtime_error {
    public:
        enum class Case { invalidLength };
        explicit Error(Case kind);
        Case kind() const { return m_case; }
        bool operator==(const Error& other) const { return m_case == other.m_case; }

    private:
        Case m_case;
    };

    // Raised when a JSON text value does not hold a valid KSUID text.
    class DecodingError : public std::runtime_error {
    public:
        DecodingError();
    };

    // A new identifier for the current moment, with a payload from the
    // system's random source.
    KSUID();
    // A new identifier for date. Dates outside the format's range (before
    // 2014-05-13 16:53:20 UTC or after 2150-06-19 23:21:35 UTC) are clamped
    // to its first or last second.
    explicit KSUID(Date date);
    // The same, with the payload drawn as two 64-bit numbers from generator,
    // each stored in its in-memory byte order (bytes 4-11, then 12-19).
    KSUID(Date date, const RandomGenerator& generator);

    // Exactly 20 bytes; any other length throws Error::invalidLength.
    static KSUID fromData(std::span<const std::uint8_t> bytes);
    // A 27-character text; any other length throws Error::invalidLength,
    // before any character is looked at. FastBase62 errors pass through.
    static KSUID fromString(std::string_view text);

    const Bytes& storage() const { return m_storage; }
    std::string description() const { return FastBase62::encode(m_storage); }
    std::uint32_t timestamp() const;
    Date date() const;
    Payload payload() const;

    bool operator==(const KSUID&) const = default;
    std::strong_ordering operator<=>(const KSUID&) const = default;
    std::size_t hash() const;

private:
    explicit KSUID(const Bytes& storage) : m_storage(storage) {}
    Bytes m_storage{};
};

}  // namespace lorvane

template <>
struct std::hash<lorvane::KSUID> {
    std::size_t operator()(const lorvane::KSUID& id) const noexcept { return id.hash(); }
};

// JSON: a single text value, the 27-character text. Reading a value that is
// not a text throws nlohmann's own type error; a text that is not a KSUID
// throws KSUID::DecodingError.
template <>
struct nlohmann::adl_serializer<lorvane::KSUID> {
    static void to_json(nlohmann::json& json, const lorvane::KSUID& id);
    static lorvane::KSUID from_json(const nlohmann::json& json);
};
