/*
 * Tests the KSUID identifier and its base-62 text codec. Fixed byte arrays are encoded to known
 * 27-character strings and decoded back, random arrays are round-tripped, and bad text must be
 * refused with a specific error case. KSUIDs are built from a chosen date and a counting
 * generator, so their timestamp, payload, order, hash and JSON form can be checked exactly. The
 * helpers in the anonymous namespace build byte arrays and dates. errorOf turns a thrown error
 * into its case, so tables of bad input can be checked in one loop.
 */
#include "project/KSUID.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <random>
#include <unordered_set>

using lorvane::FastBase62;
using lorvane::KSUID;
using namespace std::chrono_literals;

namespace {

// Every byte is overwritten, so the array needs no zeroing first; filled(0xFF) gives the largest
// input the codec accepts.
KSUID::Bytes filled(std::uint8_t value) {
    KSUID::Bytes bytes;
    bytes.fill(value);
    return bytes;
}

// Copies head to the front of a zeroed array and leaves the rest at zero, e.g. bytesOf({0x80})
// sets only the first byte.
KSUID::Bytes bytesOf(std::initializer_list<std::uint8_t> head) {
    KSUID::Bytes bytes{};
    std::copy(head.begin(), head.end(), bytes.begin());
    return bytes;
}

// Copies last to the end of a zeroed array; the known-value table shows tail({62}) encoding to a
// trailing "10", so the array is read as one big-endian number.
KSUID::Bytes tail(std::initializer_list<std::uint8_t> last) {
    KSUID::Bytes bytes{};
    std::copy(last.begin(), last.end(), bytes.end() - last.size());
    return bytes;
}

// The KSUID epoch lies epochOffset seconds after the epoch of Date's clock, so ksuidEpochPlus(0s)
// is timestamp zero.
KSUID::Date ksuidEpochPlus(std::chrono::milliseconds offset) {
    return KSUID::Date(std::chrono::seconds(KSUID::epochOffset)) + offset;
}

// Each call returns the next value, start, start+1 and so on; the counter lives in the mutable
// lambda, so each copy of the generator counts on its own.
KSUID::RandomGenerator counting(std::uint64_t start) {
    return [next = start]() mutable { return next++; };
}

// Any other exception type propagates. If the action throws nothing, the test is marked failed and
// a value-initialised case is returned, so the caller's comparison still runs.
template <class Error>
typename Error::Case errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no error";
    return {};
}

}  // namespace

TEST(FastBase62, KnownValuesEncodeAndDecode) {
    struct Case { KSUID::Bytes bytes; const char* text; };
    const Case cases[] = {
        {filled(0x00), "000000000000000000000000000"},
        {filled(0xFF), "aWgEPTl1tmebfsQzFP4bxwgy80V"},
        {tail({1}), "000000000000000000000000001"},
        {tail({62}), "000000000000000000000000010"},
        {bytesOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}),
         "08umpsRGMi9hXbwR6pXWz2Ckob6"},
        {bytesOf({0x0F, 0xFF, 0xFF, 0xFF}), "2HXdeDRUxOeQlVqupg9GpjQQnsu"},
        {bytesOf({0x80}), "IGL7CjsVwtKIpwDUchXIyyLU40G"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FastBase62::encode(c.bytes), c.text);
        EXPECT_EQ(FastBase62::decode(c.text), c.bytes) << c.text;
    }
}

// The fixed seed makes every run draw the same 2000 arrays.
TEST(FastBase62, AnyBytesSurviveEncodeThenDecode) {
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
        KSUID::Bytes bytes;
        for (auto& b : bytes)
            b = std::uint8_t(random());
        // Runs of zero and full bytes exercise the dropped leading words.
        if (i % 3 == 0)
            std::fill(bytes.begin(), bytes.begin() + (i % 20), 0);
        // When i is a multiple of 15 both fills run, and the 0xFF one wins because it comes
        // second.
        if (i % 5 == 0)
            std::fill(bytes.begin(), bytes.begin() + (i % 20), 0xFF);
        const std::string text = FastBase62::encode(bytes);
        // Every 20-byte input, whatever its leading bytes, must encode to exactly 27 characters.
        ASSERT_EQ(text.size(), 27u);
        ASSERT_EQ(FastBase62::decode(text), bytes) << text;
    }
}

TEST(FastBase62, DecodeErrors) {
    struct Case { std::string text; FastBase62::Error::Case expected; };
    // Values too large for 20 bytes report tooShort, even for 5000 digits. A character outside the
    // alphabet reports invalidCharacter, including a NUL kept inside the text by building the
    // string with an explicit length of 27.
    const Case cases[] = {
        {"aWgEPTl1tmebfsQzFP4bxwgy80W", FastBase62::Error::Case::tooShort},  // 2^160
        {"b00000000000000000000000000", FastBase62::Error::Case::tooShort},
        {"zzzzzzzzzzzzzzzzzzzzzzzzzzz", FastBase62::Error::Case::tooShort},
        {std::string(5000, 'z'), FastBase62::Error::Case::tooShort},
        {"0000000000000-0000000000000", FastBase62::Error::Case::invalidCharacter},
        {"000000000000000000000000 00", FastBase62::Error::Case::invalidCharacter},
        {"00000000000000000000000000\xc3\xa9", FastBase62::Error::Case::invalidCharacter},
        {std::string("0000000000000\0" "0000000000000", 27), FastBase62::Error::Case::invalidCharacter},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf<FastBase62::Error>([&] { FastBase62::decode(c.text); }), c.expected) << c.text;
    // Leading zeros beyond 27 digits do not matter.
    EXPECT_EQ(FastBase62::decode(std::string(1000, '0') + "1"), tail({1}));
}

// fromString counts characters, not bytes or code units, and rejects a wrong count before it looks
// at the characters. So 25 bad characters give a length error, while 27 characters with one bad
// one reach the decoder and give a character error.
TEST(KSUID, TextLengthIsCheckedBeforeCharacters) {
    struct Case { std::string text; bool lengthError; };
    const Case cases[] = {
        {std::string(26, '0'), true},
        {std::string(28, '0'), true},
        {"", true},
        {"-------------------------", true},                       // 25 bad characters
        {std::string(26, '0') + "\xc3\xa9", false},                 // 27 characters, 28 bytes
        {std::string(25, '0') + "e\xcc\x81" "0", false},            // e + combining accent is one
        {std::string(25, '0') + "\r\n", true},                      // CR LF is one character
        {std::string(26, '0') + "-", false},
    };
    // Each case must throw exactly one of the two error types: a length error must come as
    // KSUID::Error and a character error as FastBase62::Error. No case may be accepted.
    for (const auto& c : cases) {
        try {
            KSUID::fromString(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const KSUID::Error& error) {
            EXPECT_TRUE(c.lengthError) << c.text;
            EXPECT_EQ(error.kind(), KSUID::Error::Case::invalidLength);
        } catch (const FastBase62::Error& error) {
            EXPECT_FALSE(c.lengthError) << c.text;
            EXPECT_EQ(error.kind(), FastBase62::Error::Case::invalidCharacter);
        }
    }
    // Raw data must be exactly 20 bytes; one byte short or one byte over both give invalidLength.
    EXPECT_EQ(errorOf<KSUID::Error>([] { KSUID::fromData(std::vector<std::uint8_t>(19)); }),
              KSUID::Error::Case::invalidLength);
    EXPECT_EQ(errorOf<KSUID::Error>([] { KSUID::fromData(std::vector<std::uint8_t>(21)); }),
              KSUID::Error::Case::invalidLength);
}

// 100.9 s past the epoch stores timestamp 100. Because 100 fits in one byte, it lands in
// storage()[3], the last of four big-endian timestamp bytes.
TEST(KSUID, GeneratorFillsTimestampAndPayload) {
    const KSUID id(ksuidEpochPlus(100s + 900ms), counting(0x0102030405060708ull));
    EXPECT_EQ(id.timestamp(), 100u);  // fractions of a second are cut off
    EXPECT_EQ(id.date(), ksuidEpochPlus(100s));
    EXPECT_EQ(id.storage()[3], 100);
    // The generator's words land in native byte order: the first call 0x0102030405060708 gives
    // 8..1 and the second, 0x...09, gives 9,7..1. The check is therefore made only on
    // little-endian hosts.
    if constexpr (std::endian::native == std::endian::little) {
        const KSUID::Payload expected{8, 7, 6, 5, 4, 3, 2, 1, 9, 7, 6, 5, 4, 3, 2, 1};
        EXPECT_EQ(id.payload(), expected);
    }
    EXPECT_EQ(KSUID::fromString(id.description()), id);
    EXPECT_EQ(KSUID::fromData(id.storage()), id);
}

// Dates before the epoch, including the clock's own epoch Date{}, clamp to 0. A date past the
// largest 32-bit value clamps to 4294967295.
TEST(KSUID, DatesOutsideTheFormatAreClamped) {
    EXPECT_EQ(KSUID(ksuidEpochPlus(-1s), counting(0)).timestamp(), 0u);
    EXPECT_EQ(KSUID(KSUID::Date{}, counting(0)).timestamp(), 0u);
    EXPECT_EQ(KSUID(ksuidEpochPlus(std::chrono::seconds(4294967295ll)), counting(0)).timestamp(), 4294967295u);
    EXPECT_EQ(KSUID(ksuidEpochPlus(std::chrono::seconds(4294967296ll + 50)), counting(0)).timestamp(), 4294967295u);
}

// The later second wins even against a payload near the maximum. The KSUID order, the raw byte
// order and the text order all agree.
TEST(KSUID, OrderFollowsCreationTimeThenPayload) {
    const KSUID earlier(ksuidEpochPlus(1000s), counting(~0ull - 1));
    const KSUID later(ksuidEpochPlus(1001s), counting(0));
    EXPECT_LT(earlier, later);
    EXPECT_LT(earlier.storage(), later.storage());
    EXPECT_LT(earlier.description(), later.description());

    // In the same second, the payload alone decides the order.
    const KSUID low(ksuidEpochPlus(1000s), [] { return std::uint64_t(0x01); });
    const KSUID high(ksuidEpochPlus(1000s), [] { return std::uint64_t(0xFF); });
    EXPECT_LT(low, high);
    EXPECT_LT(low.description(), high.description());
    EXPECT_GE(high, low);
    EXPECT_NE(low, high);
}

TEST(KSUID, FreshIdentifiersAreUniqueAndHashable) {
    const auto before = std::chrono::system_clock::now();
    // All 1000 default-constructed ids must be distinct and usable as unordered_set keys.
    std::unordered_set<KSUID> ids;
    for (int i = 0; i < 1000; ++i)
        ids.insert(KSUID());
    EXPECT_EQ(ids.size(), 1000u);
    const KSUID id;
    EXPECT_LE(id.date(), std::chrono::system_clock::now());
    // The stored date keeps whole seconds only, so it is compared with the start time cut to
    // seconds.
    EXPECT_GE(id.date(), std::chrono::time_point_cast<std::chrono::seconds>(before));
    EXPECT_EQ(KSUID::fromString(id.description()).hash(), id.hash());
}

TEST(KSUID, JsonIsASingleTextValue) {
    const KSUID id(ksuidEpochPlus(5s), counting(42));
    // The JSON form is the description string alone, and it parses back to an equal id.
    const nlohmann::json encoded = id;
    ASSERT_TRUE(encoded.is_string());
    EXPECT_EQ(encoded.get<std::string>(), id.description());
    EXPECT_EQ(nlohmann::json::parse(encoded.dump()).get<KSUID>(), id);

    // Bad characters, values that overflow and wrong lengths all surface as KSUID::DecodingError
    // with one message.
    for (const char* bad : {"\"0000000000000-0000000000000\"", "\"zzzzzzzzzzzzzzzzzzzzzzzzzzz\"", "\"short\""}) {
        try {
            nlohmann::json::parse(bad).get<KSUID>();
            ADD_FAILURE() << bad;
        } catch (const KSUID::DecodingError& error) {
            EXPECT_STREQ(error.what(), "Attempted to decode from invalid KSUID string.");
        }
    }
    // JSON that is not a string fails in nlohmann's own type check before any decoding.
    EXPECT_THROW(nlohmann::json(27).get<KSUID>(), nlohmann::json::type_error);
}
