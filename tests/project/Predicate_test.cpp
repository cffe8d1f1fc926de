/*
 * Tests that predicate trees, made of comparisons on a key path and of and/or/not compounds, turn
 * into JSON and back unchanged. They also check that each tree equals only itself, that the stored
 * text keeps a fixed form, and that malformed or overly deep input is refused with a message
 * naming the faulty member. The helpers row and compound build trees from plain values.
 * roundTripCases supplies one list of distinct trees that both the round-trip test and the
 * equality test walk. errorOf and nested produce error texts and deeply nested JSON for the
 * refusal tests.
 */
#include "project/Predicate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using lorvane::ComparisonPredicate;
using lorvane::CompoundPredicate;
using lorvane::CompoundPredicateType;
using lorvane::Predicate;
using lorvane::PredicateOperatorType;
using nlohmann::json;

namespace lorvane {
// Failure output shows the tree as JSON.
void PrintTo(const Predicate& predicate, std::ostream* out) {
    *out << predicate.toJson().dump();
}
}  // namespace lorvane

namespace {

// Wraps a ComparisonPredicate in a Predicate so the case lists stay short. options defaults to 0,
// which StoredFormIsStable shows is still written out as "options":0.
Predicate row(std::string keyPath, PredicateOperatorType op, std::optional<json> constant, std::uint64_t options = 0) {
    return ComparisonPredicate{std::move(keyPath), op, std::move(constant), options};
}

// An empty subpredicates list is allowed, and the nested case uses one to check that an empty
// and-compound survives inside another tree.
Predicate compound(CompoundPredicateType type, std::vector<Predicate> subpredicates) {
    return CompoundPredicate{type, std::move(subpredicates)};
}

// The predicates that must survive writing and reading unchanged.
std::vector<std::pair<std::string, Predicate>> roundTripCases() {
    using Op = PredicateOperatorType;
    using Type = CompoundPredicateType;
    // Every entry must differ from every other one, because EqualityTellsEveryFieldApart expects
    // equality only when i == j, so a new case equal to an old one fails that test. Operator
    // numbers 1000 and -3 and compound type 7 check that unknown enum values are kept as they are,
    // not refused. "absent constant" and "null constant" check that std::nullopt and a JSON null
    // stay distinct. The largest 64-bit unsigned value checks that an integer constant is not
    // narrowed on its way through text.
    return {
        {"empty and", Predicate::emptyAnd()},
        {"nested compound",
         compound(Type::orPredicate,
                  {compound(Type::andPredicate, {row("symbolName", Op::beginsWith, "get"),
                                                 row("filename", Op::endsWith, ".swift")}),
                   compound(Type::notPredicate, {row("containerName", Op::contains, "View")}),
                   compound(Type::andPredicate, {})})},
        {"equal", row("symbolKind", Op::equalTo, "Struct")},
        {"begins with", row("symbolName", Op::beginsWith, "get")},
        {"ends with", row("filename", Op::endsWith, "/Views/x.swift")},
        {"contains", row("containerName", Op::contains, "View")},
        {"not equal (kept)", row("symbolName", Op::notEqualTo, "x")},
        {"like (kept)", row("symbolName", Op::like, "get*")},
        {"unknown operator number", row("symbolName", PredicateOperatorType(1000), "x")},
        {"negative operator number", row("symbolName", PredicateOperatorType(-3), "x")},
        {"unknown compound type", compound(CompoundPredicateType(7), {row("symbolName", Op::equalTo, "a")})},
        {"absent constant", row("symbolName", Op::equalTo, std::nullopt)},
        {"null constant", row("symbolName", Op::equalTo, json(nullptr))},
        {"number constant", row("symbolName", Op::equalTo, 42)},
        {"fraction constant", row("symbolName", Op::equalTo, 3.25)},
        {"large constant", row("symbolName", Op::equalTo, json(std::uint64_t(18446744073709551615ull)))},
        {"boolean constant", row("symbolName", Op::equalTo, true)},
        {"list constant", row("symbolName", Op::in, json::array({"a", 1, json::object({{"k", "v"}})}))},
        {"non-ASCII text", row("symbolName", Op::contains, "Größe \"quoted\" \\ ✓")},
        {"options kept", row("symbolName", Op::contains, "x", 1 | 2 | 4)},
        {"empty key and text", row("", Op::equalTo, "")},
    };
}

// Returns the DecodeError message, or "<no error>" when decoding succeeds, so a missing error
// shows up as a readable mismatch instead of an escaped exception. path is the prefix that
// fromJson puts before member names. Exceptions of any other type, json::parse errors included,
// are not caught and fail the test.
std::string errorOf(const std::string& text, std::string_view path = {}) {
    try {
        Predicate::fromJson(json::parse(text), path);
    } catch (const Predicate::DecodeError& error) {
        return error.what();
    }
    return "<no error>";
}

// Wraps innermost in depth and-compounds (type 1, as the stored form shows) by writing all the
// openings first and all the closings after. For depth 2 and innermost X the result is
// {...[{...[X]}]}. The text is built in loops, so depth 100000 costs only string length, not
// stack.
std::string nested(int depth, const std::string& innermost) {
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += R"({"kind":"compound","type":1,"subpredicates":[)";
    text += innermost;
    for (int i = 0; i < depth; ++i)
        text += "]}";
    return text;
}

}  // namespace

// Goes through dump(2) and parse, not a direct JSON comparison, so the indented text form and the
// escaping of strings are exercised too. The text is printed on failure.
TEST(Predicate, EveryKindOfTreeSurvivesJsonTextRoundTrip) {
    for (const auto& [name, predicate] : roundTripCases()) {
        SCOPED_TRACE(name);
        const std::string text = predicate.toJson().dump(2);
        EXPECT_EQ(Predicate::fromJson(json::parse(text)), predicate) << text;
    }
}

// Compares each case with every case, itself included. This checks both that a tree equals itself
// and that any single difference makes two trees unequal, such as operator, constant type,
// options, or an absent versus a null constant.
TEST(Predicate, EqualityTellsEveryFieldApart) {
    const auto cases = roundTripCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (std::size_t j = 0; j < cases.size(); ++j) {
            SCOPED_TRACE(cases[i].first + " / " + cases[j].first);
            EXPECT_EQ(cases[i].second == cases[j].second, i == j);
        }
    }
}

// The expected text fixes member names and member order. It also fixes beginsWith as 8, endsWith
// as 9 and the and-compound as type 1. An absent constant writes no "constant" member, while
// options is written even when it is 0.
TEST(Predicate, StoredFormIsStable) {
    // What item-type files hold; changing it breaks files users already have.
    const Predicate predicate = compound(CompoundPredicateType::andPredicate,
                                         {row("symbolName", PredicateOperatorType::beginsWith, "get"),
                                          row("filename", PredicateOperatorType::endsWith, std::nullopt, 1)});
    EXPECT_EQ(predicate.toJson().dump(),
              R"({"kind":"compound","type":1,"subpredicates":[)"
              R"({"kind":"comparison","keyPath":"symbolName","operatorType":8,"constant":"get","options":0},)"
              R"({"kind":"comparison","keyPath":"filename","operatorType":9,"options":1}]})");
}

TEST(Predicate, ReadingToleratesWhatOlderOrHandWrittenFilesMayHold) {
    // Missing options read as none; members nobody knows are ignored; a null
    // constant is kept apart from a missing one.
    const Predicate read = Predicate::fromJson(json::parse(
        R"({"kind":"comparison","keyPath":"symbolName","operatorType":99,"constant":null,"comment":"x"})"));
    ASSERT_TRUE(read.isComparison());
    EXPECT_EQ(read.comparison()->options, 0u);
    ASSERT_TRUE(read.comparison()->constant.has_value());
    EXPECT_TRUE(read.comparison()->constant->is_null());
    // constantText gives a pointer only for a string constant, so a constant that is present but
    // null still gives nullptr.
    EXPECT_EQ(read.comparison()->constantText(), nullptr);

    const Predicate text = row("symbolName", PredicateOperatorType::contains, "View");
    ASSERT_NE(text.comparison()->constantText(), nullptr);
    EXPECT_EQ(*text.comparison()->constantText(), "View");
    // On a comparison node, the compound accessor gives nullptr rather than throwing.
    EXPECT_EQ(text.compound(), nullptr);
}

// Each case checks the whole message, so any change of wording breaks it. kind is checked first: a
// null kind counts as missing, and its value is case-sensitive. After that come the members of
// that kind. A bad second child is reported as subpredicates[1] once the first child has decoded.
// type and operatorType must be integers, so 1.5 and 1e30 fail that check. The largest 64-bit
// unsigned value is an integer but is reported as out of range for the operator type.
TEST(Predicate, MalformedTreesAreRefusedNamingTheMember) {
    const std::string comparison = R"("kind":"comparison","keyPath":"symbolName")";
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases{
        {"[]", "A predicate must be a JSON object."},
        {"{}", R"(The required member "kind" is missing.)"},
        {R"({"kind":null})", R"(The required member "kind" is missing.)"},
        {R"({"kind":1})", R"(The member "kind" must be a string.)"},
        {R"({"kind":"regex"})", R"(The member "kind" has the unknown value "regex".)"},
        {R"({"kind":"Compound","type":1,"subpredicates":[]})", R"(The member "kind" has the unknown value "Compound".)"},
        {R"({"kind":"compound","subpredicates":[]})", R"(The required member "type" is missing.)"},
        {R"({"kind":"compound","type":"and","subpredicates":[]})", R"(The member "type" must be an integer.)"},
        {R"({"kind":"compound","type":1.5,"subpredicates":[]})", R"(The member "type" must be an integer.)"},
        {R"({"kind":"compound","type":1})", R"(The required member "subpredicates" is missing.)"},
        {R"({"kind":"compound","type":1,"subpredicates":{}})", R"(The member "subpredicates" must be an array.)"},
        {R"({"kind":"compound","type":2,"subpredicates":[{"kind":"compound","type":1,"subpredicates":[]},{"kind":"x"}]})",
         R"(The member "subpredicates[1].kind" has the unknown value "x".)"},
        {R"({"kind":"compound","type":1,"subpredicates":[7]})", R"(The member "subpredicates[0]" must be an object.)"},
        {R"({"kind":"comparison","operatorType":4})", R"(The required member "keyPath" is missing.)"},
        {R"({"kind":"comparison","keyPath":3,"operatorType":4})", R"(The member "keyPath" must be a string.)"},
        {"{" + comparison + "}", R"(The required member "operatorType" is missing.)"},
        {"{" + comparison + R"(,"operatorType":"contains"})", R"(The member "operatorType" must be an integer.)"},
        {"{" + comparison + R"(,"operatorType":1e30})", R"(The member "operatorType" must be an integer.)"},
        {"{" + comparison + R"(,"operatorType":18446744073709551615})", R"(The member "operatorType" is out of range.)"},
        {"{" + comparison + R"(,"operatorType":4,"options":-1})", R"(The member "options" must be a non-negative integer.)"},
        {"{" + comparison + R"(,"operatorType":4,"options":"1"})", R"(The member "options" must be a non-negative integer.)"},
    };
    for (const auto& [text, error] : cases)
        EXPECT_EQ(errorOf(text), error) << text;

    // A path prefix goes in front of the member path with a dot between them, so errors inside an
    // embedded predicate point into the enclosing file.
    EXPECT_EQ(errorOf(R"({"kind":"compound","type":1,"subpredicates":[{"kind":"x"}]})", "itemTypes[3].predicate"),
              R"(The member "itemTypes[3].predicate.subpredicates[0].kind" has the unknown value "x".)");
}

// Checks the limit from both sides. Exactly maxDepth nested compounds decode to the same tree
// built in code, while maxDepth + 1 and 100000 are refused with a "nested too deeply" message
// instead of exhausting the stack.
TEST(Predicate, DeepNestingIsRefusedWithoutRunningOutOfStack) {
    const std::string leaf = R"({"kind":"comparison","keyPath":"symbolName","operatorType":4,"constant":"a"})";
    Predicate deepest = ComparisonPredicate{"symbolName", PredicateOperatorType::equalTo, json("a"), 0};
    // After the loop the leaf sits under maxDepth compounds, the same shape
    // nested(Predicate::maxDepth, leaf) produces.
    for (int i = 0; i < Predicate::maxDepth; ++i)
        deepest = CompoundPredicate{CompoundPredicateType::andPredicate, {deepest}};
    EXPECT_EQ(Predicate::fromJson(json::parse(nested(Predicate::maxDepth, leaf))), deepest);
    EXPECT_NE(errorOf(nested(Predicate::maxDepth + 1, leaf)).find("is nested too deeply"), std::string::npos);
    EXPECT_NE(errorOf(nested(100000, leaf)).find("is nested too deeply"), std::string::npos);

    // The constant is arbitrary JSON, so its depth is limited as well: 100000 nested arrays as a
    // constant are refused, with the member named "constant".
    const std::string deepConstant = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(errorOf(R"({"kind":"comparison","keyPath":"k","operatorType":4,"constant":)" + deepConstant + "}"),
              R"(The member "constant" is nested too deeply.)");
}
