/*
 * Tests build steps: which DetailStepType a command signature picks, how raw names read back, and
 * how the notice, flattening and compilation-kind operations reshape a step. It also covers how
 * build status texts are trimmed and how steps and their records encode to JSON, including member
 * counts, key order and the rejection of non-finite times. Small helpers build notices and nested
 * steps by identifier, so each test can state the tree it expects as a list of names.
 */
#include "buildsteps/BuildStep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace lorvane::buildsteps;
using lorvane::activitylog::EncodingError;

namespace {

// The kind defaults to a Swift warning, so callers only name it when they need an error.
NoticePtr notice(std::string title, NoticeType type = NoticeType::swiftWarning) {
    return std::make_shared<const Notice>(Notice::Fields{.type = type, .title = std::move(title)});
}

// Sets only identifier, kind and children, the three fields the tree tests compare.
BuildStep named(std::string identifier, DetailStepType kind = DetailStepType::other,
                std::vector<BuildStep> subSteps = {}) {
    return BuildStep{.identifier = std::move(identifier), .detailStepType = kind, .subSteps = std::move(subSteps)};
}

// Reduces one level of a tree to its identifiers so the whole level is checked in one assertion.
std::vector<std::string> identifiers(const std::vector<BuildStep>& steps) {
    std::vector<std::string> result;
    for (const BuildStep& step : steps)
        result.push_back(step.identifier.str());
    return result;
}

}  // namespace

// ASCII letters match in either case, and "CompileSwiftSources" wins over the shorter
// "CompileSwift". A bare word such as "Ld" or "LinkStoryboards" gives other, while the same word
// followed by a space and arguments is recognized. A leading space defeats the match, and so does
// a non-ASCII letter in the command word, while non-ASCII text in the arguments does not.
TEST(DetailStepTypeTest, KindFromSignature) {
    const struct {
        const char* signature;
        DetailStepType kind;
    } cases[] = {
        {"CompileSwiftSources normal arm64", DetailStepType::swiftAggregatedCompilation},
        {"CompileSwift normal arm64 /src/A.swift", DetailStepType::swiftCompilation},
        {"compilec /src/a.c", DetailStepType::cCompilation},
        {"COMPILEC /src/a.c", DetailStepType::cCompilation},
        {"CompileAssetCatalogVariant thinned", DetailStepType::compileAssetsCatalog},
        {"Ld", DetailStepType::other},
        {" Ld /x", DetailStepType::other},
        {"", DetailStepType::other},
        {"Ld /build/App normal", DetailStepType::linker},
        {"ValidateEmbeddedBinary /a/B.appex", DetailStepType::validateEmbeddedBinary},
        {"Validate /a/B.app", DetailStepType::validate},
        {"PhaseScriptExecution Run", DetailStepType::scriptExecution},
        {"Libtool /x.a", DetailStepType::createStaticLibrary},
        {"CopySwiftLibs /x", DetailStepType::copySwiftLibs},
        {"CompileStoryboard /a", DetailStepType::compileStoryboard},
        {"WriteAuxiliaryFile /a", DetailStepType::writeAuxiliaryFile},
        {"LinkStoryboards", DetailStepType::other},
        {"LinkStoryboards /a", DetailStepType::linkStoryboards},
        {"CpResource /a", DetailStepType::copyResourceFile},
        {"MergeSwiftModule normal", DetailStepType::mergeSwiftModule},
        {"CompileXIB /a.xib", DetailStepType::XIBCompilation},
        {"PrecompileSwiftBridgingHeader normal", DetailStepType::precompileBridgingHeader},
        // Letters beyond the ASCII head, and within it.
        {"PRECOMPILESWIFTBRIDGINGHEADER /\u00e9", DetailStepType::precompileBridgingHeader},
        {"CompileC /src/\u00fc.c", DetailStepType::cCompilation},
        {"\u00c7ompileC /src/a.c", DetailStepType::other},
        {"LD\u00e9", DetailStepType::other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detailStepTypeFromSignature(c.signature), c.kind) << c.signature;
}

// The loop relies on the kinds running without gaps from zero up to validate. Raw values are
// case-sensitive: "XIBCompilation" reads back but "xibCompilation" does not, and "Main" is
// rejected while "target" is accepted.
TEST(DetailStepTypeTest, RawValuesRoundTripExactly) {
    for (int i = 0; i <= int(DetailStepType::validate); ++i)
        EXPECT_EQ(detailStepTypeFromRawValue(rawValue(DetailStepType(i))), DetailStepType(i));
    EXPECT_EQ(rawValue(DetailStepType::XIBCompilation), "XIBCompilation");
    EXPECT_FALSE(detailStepTypeFromRawValue("xibCompilation"));
    EXPECT_EQ(buildStepTypeFromRawValue("target"), BuildStepType::target);
    EXPECT_FALSE(buildStepTypeFromRawValue("Main"));
}

TEST(BuildStepTest, NoticeOperationsRecount) {
    BuildStep counted{.warningCount = 7, .errorCount = 3};
    // Passing no lists drops the counts from 7 and 3 to zero, and the call returns a new step
    // instead of changing counted.
    BuildStep none = counted.withNotices(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(none.warningCount, 0);
    EXPECT_EQ(none.errorCount, 0);
    EXPECT_EQ(counted.warningCount, 7);  // the source step is unchanged

    BuildStep three{.warningCount = 3,
                    .warnings = NoticeList{notice("a"), notice("b"), notice("c")},
                    .errors = NoticeList{notice("e", NoticeType::error)}};
    // With no document URL, warnings and errors become present but empty lists and notes stays
    // absent. Both counts fall to zero even though warningCount was 3.
    BuildStep cleared = three.withClearedNoticesIfNoDocument();
    ASSERT_TRUE(cleared.warnings);
    EXPECT_TRUE(cleared.warnings->empty());
    EXPECT_TRUE(cleared.errors->empty());
    EXPECT_FALSE(cleared.notes);
    EXPECT_EQ(cleared.warningCount, 0);
    EXPECT_EQ(cleared.errorCount, 0);

    BuildStep withDocument{.warningCount = 5, .documentURL = "file:///a.swift", .warnings = NoticeList{},
                           .errors = NoticeList{notice("e", NoticeType::error)}};
    // With a document URL the lists are kept and the counts are recomputed from them. The empty
    // warnings list turns the stale 5 into 0, and the one error gives an error count of 1.
    BuildStep recounted = withDocument.withClearedNoticesIfNoDocument();
    EXPECT_EQ(recounted.warningCount, 0);
    EXPECT_EQ(recounted.errorCount, 1);
    EXPECT_EQ(recounted.errors->size(), 1u);
}

// Swift compilation steps that have children are removed, and their children are appended after
// the rest, in their parents' order. A, B and the childless S0 stay, then a1 and a2 from S1 and b1
// from S2 follow. Moved children keep their own sub-steps, and parent is left with its five.
TEST(BuildStepTest, FlattenedSwiftCompilationsMoveChildrenToTheEnd) {
    BuildStep parent = named("P", DetailStepType::other,
                             {named("A"),
                              named("S1", DetailStepType::swiftCompilation, {named("a1"), named("a2", DetailStepType::other, {named("deep")})}),
                              named("B"), named("S0", DetailStepType::swiftCompilation),
                              named("S2", DetailStepType::swiftCompilation, {named("b1")})});
    BuildStep flat = parent.withFlattenedSwiftCompilations();
    EXPECT_EQ(identifiers(flat.subSteps), (std::vector<std::string>{"A", "B", "S0", "a1", "a2", "b1"}));
    EXPECT_EQ(identifiers(flat.subSteps[4].subSteps), std::vector<std::string>{"deep"});
    EXPECT_EQ(parent.subSteps.size(), 5u);

    // The moving form leaves the same result.
    BuildStep moved = BuildStep(parent).withFlattenedSwiftCompilations();
    EXPECT_EQ(identifiers(moved.subSteps), identifiers(flat.subSteps));
}

// A childless step flattens to itself. For a chain five deep, the list holds the step and the
// three levels under it. main and detail come with their sub-steps emptied, while sub, the last
// one listed, keeps deeper.
TEST(BuildStepTest, FlattenListsThreeLevelsBelowTheStep) {
    EXPECT_EQ(identifiers(named("alone").flatten()), std::vector<std::string>{"alone"});

    BuildStep main = named("main", DetailStepType::none,
                           {named("target", DetailStepType::none,
                                  {named("detail", DetailStepType::other,
                                         {named("sub", DetailStepType::other, {named("deeper")})})})});
    const std::vector<BuildStep> list = main.flatten();
    EXPECT_EQ(identifiers(list), (std::vector<std::string>{"main", "target", "detail", "sub"}));
    EXPECT_TRUE(list[0].subSteps.empty());
    EXPECT_TRUE(list[2].subSteps.empty());
    EXPECT_EQ(identifiers(list[3].subSteps), std::vector<std::string>{"deeper"});
}

// Counting over every kind from zero to validate fixes the number of compilation kinds at exactly
// five.
TEST(BuildStepTest, IsCompilationStepForFiveKinds) {
    int compilations = 0;
    for (int i = 0; i <= int(DetailStepType::validate); ++i)
        compilations += BuildStep{.detailStepType = DetailStepType(i)}.isCompilationStep();
    EXPECT_EQ(compilations, 5);
    EXPECT_TRUE(BuildStep{.detailStepType = DetailStepType::compileAssetsCatalog}.isCompilationStep());
    EXPECT_FALSE(BuildStep{.detailStepType = DetailStepType::linker}.isCompilationStep());
}

// Removing "Build" is case-sensitive, so "Rebuild" stays whole, while both words go from
// "CleanBuild". Trimming then drops blanks and the trailing CR LF, so a text of only blanks
// becomes empty.
TEST(BuildStatusSanitizerTest, RemovesBuildAndCleanThenTrims) {
    const struct {
        const char* text;
        const char* status;
    } cases[] = {
        {"Build succeeded", "succeeded"},
        {"Clean Succeeded", "Succeeded"},
        {"   \n ", ""},
        {"Rebuild complete", "Rebuild complete"},
        {"CleanBuild failed\r\n", "failed"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildStatusSanitizer::sanitize(c.text), c.status) << c.text;
}

// A bare step writes 24 members, leaves out absent optional lists such as warnings, and encodes
// sub-steps recursively.
TEST(BuildStepTest, JsonHas24Or31MembersInDeclarationOrder) {
    BuildStep bare{.type = BuildStepType::main, .title = "Build", .subSteps = {named("child")}};
    Json json;
    bare.encode(json);
    EXPECT_EQ(json.size(), 24u);
    EXPECT_EQ(json["type"], "main");
    EXPECT_EQ(json["detailStepType"], "none");
    EXPECT_EQ(json["subSteps"].size(), 1u);
    EXPECT_EQ(json["subSteps"][0]["identifier"], "child");
    EXPECT_FALSE(json.contains("warnings"));

    // Setting the seven optional members raises the count to 31, with keys in buildStepCodingKeys
    // order. A present but empty errors list is written as an empty array, and a default
    // LinkerStatistics still writes all 22 members.
    BuildStep full = bare;
    full.warnings = NoticeList{notice("w")};
    full.errors = NoticeList{};
    full.notes = NoticeList{};
    full.swiftFunctionTimes = std::vector<SwiftFunctionTime>{{.file = "file:///a.swift", .durationMS = 0.5, .signature = ""}};
    full.swiftTypeCheckTimes = std::vector<SwiftTypeCheck>{};
    full.clangTimeTraceFile = "file://";
    full.linkerStatistics = std::make_shared<const LinkerStatistics>();
    full.encode(json);
    ASSERT_EQ(json.size(), 31u);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    EXPECT_EQ(keys, std::vector<std::string>(buildStepCodingKeys().begin(), buildStepCodingKeys().end()));
    EXPECT_TRUE(json["errors"].is_array());
    EXPECT_TRUE(json["errors"].empty());
    EXPECT_EQ(json["warnings"][0]["title"], "w");
    EXPECT_EQ(json["swiftFunctionTimes"][0]["durationMS"], 0.5);
    EXPECT_EQ(json["linkerStatistics"].size(), 22u);
}

// NaN or infinity in a nested sub-step's duration makes encoding throw, so the check reaches
// sub-steps. The largest finite double is accepted.
TEST(BuildStepTest, NonFiniteTimeFailsTheEncoding) {
    for (double value : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        BuildStep deep{.subSteps = {BuildStep{.duration = value}}};
        Json json;
        EXPECT_THROW(deep.encode(json), EncodingError);
    }
    BuildStep huge{.startTimestamp = std::numeric_limits<double>::max()};
    Json json;
    EXPECT_NO_THROW(huge.encode(json));
}

TEST(RecordJsonTest, LinkerStatisticsAndSwiftTimesKeepTheirOrder) {
    LinkerStatistics statistics{.totalMS = 1.5, .wroteOutputFileBytes = 1234567};
    Json json;
    statistics.encode(json);
    ASSERT_EQ(json.size(), 22u);
    EXPECT_EQ(json.begin().key(), "totalMS");
    EXPECT_EQ((--json.end()).key(), "wroteOutputFileBytes");
    EXPECT_TRUE(json["pageins"].is_number_integer());
    EXPECT_TRUE(json["objectFileProcessingMS"].is_number_float());
    EXPECT_EQ(json["wroteOutputFileBytes"], 1234567);

    SwiftFunctionTime function{.file = "file:///p/A.swift", .durationMS = 0.2, .startingLine = 10,
                               .startingColumn = 5, .signature = "get {}", .occurrences = 2};
    // The exact dumps fix the member order, and they show that each encode leaves only that
    // record's members in the reused json. A type-check record has no signature member.
    function.encode(json);
    EXPECT_EQ(json.dump(), R"({"file":"file:///p/A.swift","durationMS":0.2,"startingLine":10,"startingColumn":5,"signature":"get {}","occurrences":2})");
    SwiftTypeCheck check{.file = "file:///p/A.swift", .durationMS = 1.5, .startingLine = 3, .startingColumn = 7,
                         .occurrences = 1};
    check.encode(json);
    EXPECT_EQ(json.dump(), R"({"file":"file:///p/A.swift","durationMS":1.5,"startingLine":3,"startingColumn":7,"occurrences":1})");
}

// Copies of a step share their texts and timing lists, yet stay independent
// values: changing one copy leaves the other as it was.
TEST(BuildStepTest, CopiesStayIndependentWhileSharingTheirLists) {
    BuildStep original{.title = "Compile A.swift"};
    original.swiftFunctionTimes = std::vector<SwiftFunctionTime>{{.file = "file:///a.swift", .signature = "f()"}};
    BuildStep copy = original;
    // Appending through the copy must leave the original with its single f() entry.
    copy.swiftFunctionTimes->push_back({.file = "file:///a.swift", .signature = "g()"});
    copy.title = "Compile B.swift";
    ASSERT_EQ(original.swiftFunctionTimes->size(), 1u);
    EXPECT_EQ(original.swiftFunctionTimes->front().signature, "f()");
    EXPECT_EQ(original.title, "Compile A.swift");
    ASSERT_EQ(copy.swiftFunctionTimes->size(), 2u);
    EXPECT_EQ((*copy.swiftFunctionTimes)[1].signature, "g()");
}
