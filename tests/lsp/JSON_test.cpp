/*
 * Exercises the JSON value type through its public surface: decoding an nlohmann::json tree and
 * encoding it back, equality and hashing, literal builders and accessors, key-path lookup,
 * merging, and conversion from Qt variants and from encodable values. It also checks the debug
 * text. Most tests run a table of cases and attach the input to each failure message, so a broken
 * case names itself. The helper parse goes from text to nlohmann::json to JSON::decode, so every
 * parsed case also passes through the decoder's choice of kind.
 */
#include "lsp/JSON.h"

#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using lorvane::DecodingError;
using lorvane::JSON;

namespace {

// Text is parsed by nlohmann before decoding, so each case tests the decoder on an nlohmann tree
// rather than a text reader of its own.
JSON parse(const char* text) { return JSON::decode(nlohmann::json::parse(text)); }

}  // namespace

TEST(JSON, DecodesEachCaseInOrder) {
    struct Case { const char* text; JSON::Kind kind; };
    // Each literal maps to one Kind: integers and fractions both become Number, and a nested
    // object reports only its outer kind.
    const Case cases[] = {
        {"true", JSON::Kind::Bool},      {"false", JSON::Kind::Bool},   {"1", JSON::Kind::Number},
        {"-2.5", JSON::Kind::Number},    {"\"1\"", JSON::Kind::String}, {"null", JSON::Kind::Null},
        {"{}", JSON::Kind::Object},      {"[]", JSON::Kind::Array},     {"{\"a\":[1,{\"b\":null}]}", JSON::Kind::Object},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.text).kind(), c.kind) << c.text;
    // A decoded integer equals the double 1.0, so there is no separate integer kind to compare
    // against.
    EXPECT_EQ(parse("1"), JSON(1.0));
    EXPECT_EQ(parse("true"), JSON(true));
    EXPECT_EQ(parse("\"1\""), JSON("1"));
    EXPECT_TRUE(parse("{}").objectValue()->empty());
}

TEST(JSON, LargeIntegersKeepDoublePrecision) {
    // 2^53 + 1 has no exact double, so decoding rounds it to 2^53, and encoding writes the rounded
    // value back without a fraction.
    const JSON value = parse("9007199254740993");
    EXPECT_EQ(*value.numberValue(), 9007199254740992.0);
    EXPECT_EQ(value.encode().dump(), "9007199254740992");
}

TEST(JSON, ValueOfAnotherFormatFailsWithPathAndDescription) {
    // A binary value has no JSON text form; putting it at index 1 under data checks that the
    // coding path names both the key and the array index.
    nlohmann::json document = {{"data", {1, nlohmann::json::binary({1, 2, 3})}}};
    try {
        JSON::decode(document);
        // Reached only if decode returns without throwing.
        FAIL() << "binary data decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::DataCorrupted);
        EXPECT_EQ(error.description(), "Invalid JSON value.");
        EXPECT_EQ(error.codingPath(), "data[1]");
    }
}

TEST(JSON, EncodesBackWhatWasDecoded) {
    // Strings, integers, a fraction, a negative, booleans, null and an empty object together let
    // one equality check cover every kind's round trip.
    const char* text = R"({"usr":"s:4main3FooV","line":12,"ratio":0.25,"neg":-3,"flags":[true,false,null],"o":{}})";
    const nlohmann::json original = nlohmann::json::parse(text);
    const nlohmann::json encoded = JSON::decode(original).encode();
    EXPECT_EQ(encoded, original);
    // 12 must dump as 12 rather than 12.0, so whole numbers are written back as integers.
    EXPECT_EQ(encoded["line"].dump(), "12");  // integers go back as integers
    // The sign of negative zero survives encoding.
    EXPECT_TRUE(std::signbit(JSON(-0.0).encode().get<double>()));
    // Non-finite numbers cannot be written as JSON text, so encode throws, and the next line shows
    // it still throws when the value sits inside an array.
    EXPECT_THROW(JSON(std::nan("")).encode(), JSON::EncodingError);
    EXPECT_THROW(JSON::array({JSON(1), JSON(INFINITY)}).encode(), JSON::EncodingError);
}

TEST(JSON, EqualityComparesCasesAndPayloads) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { JSON a; JSON b; bool equal; };
    // Numbers compare by value, so 0.0 equals -0.0 and NaN never equals itself, even inside an
    // array; objects ignore key order and treat 1 and 1.0 alike, arrays keep element order,
    // different kinds never match however alike they look, and a default JSON equals null.
    const Case cases[] = {
        {JSON(0.0), JSON(-0.0), true},
        {JSON(nan), JSON(nan), false},
        {JSON(1), JSON(true), false},
        {JSON("1"), JSON(1), false},
        {JSON(nullptr), JSON(), true},
        {parse(R"({"a":1,"b":2})"), parse(R"({"b":2,"a":1.0})"), true},
        {parse(R"({"a":1})"), parse(R"({"a":1,"b":2})"), false},
        {parse("[1,2]"), parse("[2,1]"), false},
        {parse("[1,2]"), parse("[1,2]"), true},
        {JSON::array({JSON(nan)}), JSON::array({JSON(nan)}), false},
    };
    // The index goes into the message because JSON cases have no text to print.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << "case " << i;
}

TEST(JSON, EqualValuesHashEqually) {
    // Hashes must agree with equality: 0.0 and -0.0, and objects differing only in key order or in
    // 1 versus 1.0, hash the same.
    EXPECT_EQ(JSON(0.0).hash(), JSON(-0.0).hash());
    EXPECT_EQ(parse(R"({"a":1,"b":{"c":[1,"x"]}})").hash(), parse(R"({"b":{"c":[1.0,"x"]},"a":1})").hash());
    // Discriminators and element order take part.
    EXPECT_NE(JSON(1).hash(), JSON(true).hash());
    EXPECT_NE(parse("[1,2]").hash(), parse("[2,1]").hash());
    EXPECT_NE(parse(R"({"a":1,"b":2})").hash(), parse(R"({"a":2,"b":1})").hash());
}

TEST(JSON, LiteralsAndAccessors) {
    // The key a is given twice; the later value 2 wins and the object keeps two members.
    const JSON object = JSON::object({{"a", 1}, {"b", "x"}, {"a", 2}});
    EXPECT_EQ(object.member("a"), JSON(2));  // the later value of a repeated key
    EXPECT_EQ(object.objectValue()->size(), 2u);
    // Accessors of the wrong kind return an empty optional instead of throwing: a missing member,
    // element on an object, stringValue on an object.
    EXPECT_FALSE(object.member("z"));
    EXPECT_FALSE(object.element(0));
    EXPECT_FALSE(object.stringValue());

    const JSON array = JSON::array({1, "two", true, nullptr});
    EXPECT_EQ(array.element(1), JSON("two"));
    // Indices outside 0..3 on either side of this four-element array yield empty.
    EXPECT_FALSE(array.element(-1));
    EXPECT_FALSE(array.element(4));
    EXPECT_FALSE(array.member("a"));
    EXPECT_TRUE(array.element(3)->isNull());
    EXPECT_EQ(array.element(2)->boolValue(), true);
    EXPECT_FALSE(JSON(1).boolValue());
    EXPECT_FALSE(JSON(false).numberValue());
}

TEST(JSON, KeyPathLookup) {
    // Holds an empty key whose object has an empty key, and a key that itself contains a dot, to
    // probe how paths split.
    const JSON value = parse(R"({"a":{"b":{"c":3},"s":"text"},"":{"":5},"x.y":1})");
    struct Case { const char* path; std::optional<JSON> expected; };
    // Paths split on every dot: an empty path is one empty key, a single dot is two empty keys
    // reaching 5, and x.y looks for x then y, so the literal key x.y is never reached.
    const Case cases[] = {
        {"a.b.c", JSON(3)},
        {"a.b", parse(R"({"c":3})")},
        {"a.s.b", std::nullopt},  // a string on the way
        {"a.missing", std::nullopt},
        {"", parse(R"({"":5})")},  // one empty key
        {".", JSON(5)},
        {"x.y", std::nullopt},    // dots always split
    };
    for (const auto& c : cases)
        EXPECT_EQ(value.valueAtKeyPath(c.path), c.expected) << c.path;
    // Lookup through an array fails, and an empty key list yields nothing rather than the value
    // itself.
    EXPECT_FALSE(parse("[1]").valueAtKeyPath("a"));
    EXPECT_FALSE(value.valueAtKeys({}));
    EXPECT_EQ(value.valueAtKeys({"a", "s"}), JSON("text"));
}

TEST(JSON, MergeCombinesObjectsAtEveryDepth) {
    const JSON left = parse(R"({"a":{"x":1},"b":1,"l":[1]})");
    const JSON right = parse(R"({"a":{"y":2},"b":2,"r":true})");
    // Nested objects merge member by member; where b clashes the right side wins, and keys found
    // on one side only (l, r) are kept.
    EXPECT_EQ(left.merge(right), parse(R"({"a":{"x":1,"y":2},"b":2,"l":[1],"r":true})"));
    // When either side is not an object, the result is simply the right side.
    EXPECT_EQ(left.merge(JSON("s")), JSON("s"));
    EXPECT_EQ(JSON("s").merge(left), left);
}

TEST(JSON, FromFoundationObjects) {
    // Covers each variant the converter accepts: bool, int, double, QString, a null-typed variant,
    // an invalid QVariant (also null) and an unsigned inside a nested list.
    QVariantMap map;
    map["flag"] = true;
    map["one"] = 1;
    map["pi"] = 3.5;
    map["name"] = QString("x");
    map["none"] = QVariant::fromValue(nullptr);
    map["list"] = QVariantList{QVariant(), 2u};
    EXPECT_EQ(JSON::fromFoundationObject(map),
              parse(R"({"flag":true,"one":1,"pi":3.5,"name":"x","none":null,"list":[null,2]})"));
    EXPECT_TRUE(JSON::isBooleanNumber(QVariant(false)));
    EXPECT_FALSE(JSON::isBooleanNumber(QVariant(1)));
    // A date has no JSON counterpart, so conversion throws even when it is only the second element
    // of a list.
    EXPECT_THROW(JSON::fromFoundationObject(QVariantList{1, QDateTime::currentDateTime()}), JSON::InitializationError);
}

TEST(JSON, FromEncodableRoundTripsThroughText) {
    // A map of vectors comes out as an object of arrays.
    const std::map<std::string, std::vector<int>> value{{"a", {1, 2}}};
    EXPECT_EQ(JSON::fromEncodable(value), parse(R"({"a":[1,2]})"));
}

TEST(JSON, DebugText) {
    struct Case { JSON value; const char* text; };
    // Whole numbers print with .0 and large ones in exponent form; strings escape quote,
    // backslash, newline and also the forward slash; containers indent by two spaces with " : "
    // between key and value, and an empty array stays [].
    const Case cases[] = {
        {JSON(1), "1.0"},
        {JSON(0.1), "0.1"},
        {JSON(-2.5), "-2.5"},
        {JSON(1e20), "1e+20"},
        {JSON(true), "true"},
        {JSON(nullptr), "null"},
        {JSON("a\"b\\c\nd"), "\"a\\\"b\\\\c\\nd\""},
        {JSON::array({}), "[]"},
        {parse(R"({"a":[1,"x/y"]})"), "{\n  \"a\" : [\n    1,\n    \"x\\/y\"\n  ]\n}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.debugText(), c.text);
}
