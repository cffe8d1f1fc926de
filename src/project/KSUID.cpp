/*
 * Converts 20-byte identifiers to and from their 27-character base-62 text, and builds them from a
 * date and a random source. FastBase62 carries the arithmetic: encode divides the number held by
 * the bytes by 62 again and again, and decode divides the digit string by 2^32 again and again.
 * KSUID stores a big-endian seconds count in its first 4 bytes and the payload in the other 16.
 * Its text goes through FastBase62, and its JSON form goes through fromString, whose errors are
 * turned into DecodingError.
 */
#include "project/KSUID.h"

#include "platform/Text.h"

#include <QRandomGenerator>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace lorvane {

namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::uint8_t kNoDigit = 0xFF;

// Every byte maps to kNoDigit except the 62 alphabet characters, which map to their index. Decode
// can then reject any other character, non-ASCII bytes included, with a single lookup.
constexpr std::array<std::uint8_t, 256> makeDigitTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table)
        entry = kNoDigit;
    for (std::uint8_t i = 0; i < 62; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}

constexpr std::array<std::uint8_t, 256> kDigitValue = makeDigitTable();

const char* base62ErrorText(FastBase62::Error::Case kind) {
    switch (kind) {
    case FastBase62::Error::Case::invalidCharacter:
        return "Invalid base-62 text: a character is outside 0-9, A-Z and a-z.";
    case FastBase62::Error::Case::tooShort:
        return "Invalid base-62 text: the value does not fit in 20 bytes.";
    }
    return "Invalid base-62 text.";
}

// Dates before the KSUID epoch give 0, and dates more than 4294967295 seconds after it give that
// maximum. For example, Unix second 1400000060 gives 60.
std::uint32_t clampedTimestamp(KSUID::Date date) {
    const std::int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
    const std::int64_t sinceEpoch = seconds - KSUID::epochOffset;
    return std::uint32_t(std::clamp<std::int64_t>(sinceEpoch, 0, std::numeric_limits<std::uint32_t>::max()));
}

// Whether text counts 27 user-perceived characters. Plain ASCII (without a
// CR, which joins a following LF into one character) is counted by bytes.
bool hasKSUIDLength(std::string_view text) {
    // A grapheme takes at least one byte, so text shorter than 27 bytes can never count 27
    // characters.
    if (text.size() < FastBase62::textLength)
        return false;
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && c != '\r';
    });
    if (plain)
        return text.size() == FastBase62::textLength;
    return text::graphemeCount(text) == FastBase62::textLength;
}

}  // namespace

FastBase62::Error::Error(Case kind) : std::runtime_error(base62ErrorText(kind)), m_case(kind) {}

// The five words are read big-endian from the 20 bytes, so the text's digit order follows the byte
// order.
std::string FastBase62::encode(const Bytes& bytes) {
    std::array<std::uint32_t, 5> words{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = std::uint32_t(bytes[4 * i]) << 24 | std::uint32_t(bytes[4 * i + 1]) << 16 |
                   std::uint32_t(bytes[4 * i + 2]) << 8 | std::uint32_t(bytes[4 * i + 3]);
    }
    std::size_t wordCount = words.size();
    // Digits are written from the right end and the text starts as all '0', which supplies the
    // left padding. For example, 19 zero bytes followed by 61 produce one pass with remainder 61
    // and no quotient words, giving "00…0z".
    std::string text(textLength, '0');
    std::size_t position = textLength;

    // Long division of the base-2^32 number by 62; leading zero words drop.
    while (wordCount > 0 && position > 0) {
        std::array<std::uint32_t, 5> quotient{};
        std::size_t quotientCount = 0;
        std::uint64_t remainder = 0;
        for (std::size_t i = 0; i < wordCount; ++i) {
            // The remainder is below 62, so value is below 62·2^32 and each quotient digit fits in
            // 32 bits.
            const std::uint64_t value = words[i] + (remainder << 32);
            const std::uint64_t digit = value / 62;
            remainder = value % 62;
            if (quotientCount > 0 || digit != 0)
                quotient[quotientCount++] = std::uint32_t(digit);
        }
        text[--position] = kAlphabet[remainder];
        words = quotient;
        wordCount = quotientCount;
    }
    return text;
}

// Empty text, or text of only zeros, yields 20 zero bytes.
FastBase62::Bytes FastBase62::decode(std::string_view text) {
    std::vector<std::uint8_t> digits;
    digits.reserve(text.size());
    for (char c : text) {
        const std::uint8_t value = kDigitValue[static_cast<unsigned char>(c)];
        if (value == kNoDigit)
            throw Error(Error::Case::invalidCharacter);
        digits.push_back(value);
    }

    Bytes bytes{};
    // Each pass yields the next lower 32-bit word, stored from bytes 16–19 toward byte 0.
    std::size_t position = byteCount;
    std::vector<std::uint8_t> quotient;
    quotient.reserve(digits.size());
    // Long division of the base-62 number by 2^32; leading zero digits drop.
    while (!digits.empty()) {
        quotient.clear();
        std::uint64_t remainder = 0;
        for (std::uint8_t digit : digits) {
            // Since remainder is below 2^32, value is below 62·2^32, so next is below 62 and fits
            // in a uint8_t digit.
            const std::uint64_t value = digit + remainder * 62;
            const std::uint64_t next = value >> 32;
            remainder = value & 0xFFFFFFFFu;
            if (!quotient.empty() || next != 0)
                quotient.push_back(std::uint8_t(next));
        }
        // A sixth nonzero word would not fit in 20 bytes, so the value is too large for the
        // format.
        if (position < 4)
            throw Error(Error::Case::tooShort);
        position -= 4;
        bytes[position] = std::uint8_t(remainder >> 24);
        bytes[position + 1] = std::uint8_t(remainder >> 16);
        bytes[position + 2] = std::uint8_t(remainder >> 8);
        bytes[position + 3] = std::uint8_t(remainder);
        digits.swap(quotient);
    }
    return bytes;
}

KSUID::Error::Error(Case kind) : std::runtime_error("Invalid KSUID: it must be 20 bytes or 27 characters long."),
                                 m_case(kind) {}

KSUID::DecodingError::DecodingError() : std::runtime_error("Attempted to decode from invalid KSUID string.") {}

KSUID::KSUID() : KSUID(std::chrono::system_clock::now()) {}

KSUID::KSUID(Date date)
    : KSUID(date, [] { return QRandomGenerator::system()->generate64(); }) {}

// The two generator calls are made in order: the first fills bytes 4–11 and the second fills bytes
// 12–19.
KSUID::KSUID(Date date, const RandomGenerator& generator) {
    const std::uint32_t timestamp = clampedTimestamp(date);
    m_storage[0] = std::uint8_t(timestamp >> 24);
    m_storage[1] = std::uint8_t(timestamp >> 16);
    m_storage[2] = std::uint8_t(timestamp >> 8);
    m_storage[3] = std::uint8_t(timestamp);
    const std::uint64_t first = generator();
    const std::uint64_t second = generator();
    std::memcpy(m_storage.data() + 4, &first, sizeof first);
    std::memcpy(m_storage.data() + 12, &second, sizeof second);
}

// The length is checked before copying because storage holds exactly 20 bytes.
KSUID KSUID::fromData(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != FastBase62::byteCount)
        throw Error(Error::Case::invalidLength);
    Bytes storage;
    std::copy(bytes.begin(), bytes.end(), storage.begin());
    return KSUID(storage);
}

// The length test runs before decoding. A non-ASCII text that counts 27 characters passes it and
// then fails in decode with invalidCharacter.
KSUID KSUID::fromString(std::string_view text) {
    if (!hasKSUIDLength(text))
        throw Error(Error::Case::invalidLength);
    return KSUID(FastBase62::decode(text));
}

std::uint32_t KSUID::timestamp() const {
    return std::uint32_t(m_storage[0]) << 24 | std::uint32_t(m_storage[1]) << 16 |
           std::uint32_t(m_storage[2]) << 8 | std::uint32_t(m_storage[3]);
}

// This inverts clampedTimestamp only to the second, and a clamped date comes back as the first or
// last second of the range.
KSUID::Date KSUID::date() const {
    return Date(std::chrono::seconds(epochOffset + std::int64_t(timestamp())));
}

KSUID::Payload KSUID::payload() const {
    Payload payload;
    std::copy(m_storage.begin() + 4, m_storage.end(), payload.begin());
    return payload;
}

std::size_t KSUID::hash() const {
    // FNV-1a over the bytes, in order.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::uint8_t byte : m_storage) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return std::size_t(hash);
}

}  // namespace lorvane

void nlohmann::adl_serializer<lorvane::KSUID>::to_json(nlohmann::json& json, const lorvane::KSUID& id) {
    json = id.description();
}

// Both failure kinds, a wrong length or a bad or overflowing digit, become the single
// DecodingError that callers of JSON decoding see.
lorvane::KSUID nlohmann::adl_serializer<lorvane::KSUID>::from_json(const nlohmann::json& json) {
    const auto text = json.get<std::string>();  // a value that is not a text throws here, unchanged
    try {
        return lorvane::KSUID::fromString(text);
    } catch (const lorvane::KSUID::Error&) {
        throw lorvane::KSUID::DecodingError();
    } catch (const lorvane::FastBase62::Error&) {
        throw lorvane::KSUID::DecodingError();
    }
}
