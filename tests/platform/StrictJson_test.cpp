#include "platform/StrictJson.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace lorvane;

namespace {

using Json = nlohmann::json;

}  // namespace

// Both wordings come from the one reader: whatever reads a record strictly can
// be caught as a DecodingError that says what failed and where.
TEST(StrictJson, FailuresOfEitherWordingAreDecodingErrorsThatSayWhatAndWhere) {
    struct Case {
        const char* what;
        std::function<void()> read;
        DecodingError::Kind kind;
        std::string path;
        std::string message;
    };
    const Json object = Json::parse(R"({"a": {"b": null, "n": 1, "s": "x"}})");
    const Json& inner = object["a"];
    const CodingPath root;
    const CodingPath a = root.member("a");
    const Case cases[] = {
        {"own file: missing", [&] { strictjson::requireMember(inner, "c", "a"); }, DecodingError::Kind::KeyNotFound,
         "a.c", R"(The required member "a.c" is missing.)"},
        {"own file: null", [&] { strictjson::requireMember(inner, "b", "a"); }, DecodingError::Kind::ValueNotFound,
         "a.b", R"(The required member "a.b" is missing.)"},
        {"own file: wrong type", [&] { strictjson::requireStringMember(inner, "n", "a"); },
         DecodingError::Kind::TypeMismatch, "a.n", R"(The member "a.n" must be a string.)"},
        {"own file: not an object", [&] { strictjson::requireObject(Json::array(), ""); },
         DecodingError::Kind::TypeMismatch, "", "The JSON value must be an object."},
        {"own file: not JSON", [&] { strictjson::parse("{"); }, DecodingError::Kind::DataCorrupted, "",
         "The data is not valid JSON"},
        {"protocol: missing", [&] { decoding::required(decoding::object(inner, a), "c", a); },
         DecodingError::Kind::KeyNotFound, "a.c", "keyNotFound at a.c: No value associated with key \"c\"."},
        {"protocol: null", [&] { decoding::required(decoding::object(inner, a), "b", a); },
         DecodingError::Kind::ValueNotFound, "a.b", "valueNotFound at a.b: Expected a value for key"},
        {"protocol: wrong type", [&] { decoding::string(inner["n"], a.member("n")); },
         DecodingError::Kind::TypeMismatch, "a.n",
         "typeMismatch at a.n: Expected to decode String but found a number instead."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.read();
            ADD_FAILURE() << "read without failing";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.codingPath(), c.path);
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
        }
    }
    // Members missing or null read as none in both.
    EXPECT_EQ(strictjson::optionalMember(inner, "b"), nullptr);
    EXPECT_EQ(strictjson::optionalMember(Json::array(), "b"), nullptr);
    EXPECT_EQ(strictjson::optionalMember(inner, "s"), decoding::optional(decoding::object(inner, a), "s"));
}

// Members and elements are found as written, whatever their values hold:
// brackets and quotes inside strings, escaped keys, blanks anywhere.
TEST(StrictJson, MembersAndElementsAreFoundAsWritten) {
    const std::string text =
        " {\"a\" : \"}],\\\"{\" ,\"b\\u0063\":[1, {\"x\": \"]\"}] , \"n\":-1.5e3,\"t\":true,\"z\":null, \"o\":{}} ";
    ASSERT_NO_THROW(strictjson::validate(text));
    std::vector<std::string> seen;
    strictjson::forEachMember(text, [&](const std::string& key, std::string_view keyText, std::string_view value) {
        seen.push_back(key + "|" + std::string(keyText) + "|" + std::string(value));
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a|\"a\"|\"}],\\\"{\"", "bc|\"b\\u0063\"|[1, {\"x\": \"]\"}]",
                                              "n|\"n\"|-1.5e3", "t|\"t\"|true", "z|\"z\"|null", "o|\"o\"|{}"}));

    seen.clear();
    strictjson::forEachElement(" [ \"[\" , {\"a\": [2]},3 ] ", [&](std::string_view element) {
        seen.emplace_back(element);
        return true;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"\"[\"", "{\"a\": [2]}", "3"}));

    int members = 0;
    strictjson::forEachMember("[1]", [&](auto&&...) { ++members; });
    strictjson::forEachElement("{}", [&](std::string_view) { return bool(++members); });
    EXPECT_EQ(members, 0);
}

// Nesting is refused past the limit the protocol's bodies have, an unclosed
// string, a long number and a long run of blank space before parsing, and
// text that is not JSON with a short excerpt.
TEST(StrictJson, ValidationRefusesDeepTextAndQuotesLittle) {
    const std::size_t limit = kMaximumJsonNesting;
    const std::string longText(std::size_t(1) << 20, 'x');
    std::string shortNumbers = "[0";
    for (int i = 0; i < 100000; ++i)
        shortNumbers += ",-1.5e3";
    shortNumbers += "]";
    struct Case {
        const char* what;
        std::string text;
        const char* message;  // empty: accepted
    };
    const Case cases[] = {
        {"at the limit", std::string(limit, '[') + std::string(limit, ']'), ""},
        {"past the limit", std::string(limit + 1, '[') + std::string(limit + 1, ']'),
         "The data is nested more than 512 levels deep."},
        {"brackets in strings do not count", "[\"" + std::string(limit + 1, '[') + "\"]", ""},
        {"an unclosed string", "[\"" + longText, "The data is not valid JSON: a string is not closed."},
        {"not JSON after a long string", "[\"" + longText + "\" x]", "The data is not valid JSON: "},
        // One long token would be kept, and quoted in the parser's error,
        // several times over.
        {"a number at the limit", "[0." + std::string(kMaximumJsonTokenBytes - 2, '5') + "]", ""},
        {"a number past the limit", "[0." + std::string(kMaximumJsonTokenBytes - 1, '5') + "]",
         "The data holds a number longer than 65536 bytes."},
        {"an integer of a megabyte", std::string(std::size_t(1) << 20, '9'),
         "The data holds a number longer than 65536 bytes."},
        {"many short numbers", shortNumbers, ""},
        {"digits in a string", "[\"" + std::string(std::size_t(1) << 20, '9') + "\"]", ""},
        {"blank space at the limit", "[" + std::string(kMaximumJsonTokenBytes, ' ') + "]", ""},
        {"blank space past the limit", "[" + std::string(kMaximumJsonTokenBytes + 1, '\n') + "]",
         "The data holds a run of blank space longer than 65536 bytes."},
        {"a megabyte of blank space", std::string(std::size_t(1) << 20, ' '),
         "The data holds a run of blank space longer than 65536 bytes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            strictjson::validate(c.text);
            EXPECT_STREQ(c.message, "");
        } catch (const strictjson::DecodeError& error) {
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
            EXPECT_NE(std::string_view(c.message), "");
            EXPECT_LT(std::string(error.what()).size(), 400u);
        }
    }
}

// A number too large for a double is valid JSON for a reader that asks for
// it, and the rest of the text is checked all the same; others refuse it.
TEST(StrictJson, ValidationTakesHugeNumbersWhenAsked) {
    struct Case {
        std::string text;
        bool valid;  // with huge numbers accepted
    };
    const Case cases[] = {
        {"1e400", true},
        {R"({"a": -1E+400, "b": [0.5, -0, 1e-400, 1)" + std::string(400, '0') + R"(], "1e400": "1e400"})", true},
        {"[true, 1e400, false, null]", true},
        {R"({"a": 1e400, "b": 01})", false},
        {"[1e400, 1e]", false},
        {"[1e400, -]", false},
        {"[1e400 2]", false},
        {"[1e400-1]", false},
        {"[1e400, tru]", false},
        {"[1e400,]", false},
        {"[1e400] 3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_THROW(strictjson::validate(c.text), strictjson::DecodeError);
        if (c.valid) {
            EXPECT_NO_THROW(strictjson::validate(c.text, strictjson::HugeNumbers::accepted));
        } else {
            EXPECT_THROW(strictjson::validate(c.text, strictjson::HugeNumbers::accepted), strictjson::DecodeError);
        }
    }
}

// Only the members a reader names are built; a container where another type
// is expected, or holding elements of another type, is not built but stands
// in as a small value that the reader refuses in the same words.
TEST(StrictJson, ParseMembersBuildsOnlyWhatIsExpected) {
    using Type = nlohmann::json::value_t;
    static constexpr strictjson::ExpectedMember inner[] = {{"s", Type::string}};
    static constexpr strictjson::ExpectedMember expected[] = {
        {"n", Type::number_integer},
        {"s", Type::string},
        {"list", Type::array, Type::string},
        {"map", Type::object, Type::string},
        {"o", Type::object, Type::discarded, inner},
        {"items", Type::array, Type::discarded, inner},
    };
    const auto read = [](const std::string& text) {
        strictjson::validate(text);
        return strictjson::parseMembers(text, expected);
    };
    EXPECT_EQ(read(R"({"n": 1.5, "s": "x", "other": [[1]], "list": ["a"], "map": {"k": "v"},
                       "o": {"s": "y", "t": 1}, "items": [{"s": "z", "u": 2}, 3]})"),
              Json::parse(R"({"n": 1.5, "s": "x", "list": ["a"], "map": {"k": "v"}, "o": {"s": "y"},
                              "items": [{"s": "z"}, 3]})"));
    EXPECT_EQ(read(R"({"n": [1, 2], "s": {"a": 1}, "list": ["a", {"b": 1}], "map": {"k": "v", "j": [1]},
                       "o": [{"s": "y"}], "items": "no"})"),
              Json::parse(R"({"n": [], "s": {}, "list": [null], "map": {"": null}, "o": [], "items": "no"})"));
    EXPECT_EQ(read("[[1], [2]]"), Json::array());
    EXPECT_EQ(read("7"), Json(7));
}
