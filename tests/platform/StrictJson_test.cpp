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
