/*
 * Tests for the activity log model objects: each object must hold its own copies of its texts,
 * encode to JSON with a fixed key order, and throw EncodingError on NaN or infinity. They also
 * check that member locations compare as numbers and that sections accept later changes. The
 * helpers collect a JSON object's keys in order and build the expected key lists: the base section
 * or message keys come first, then the subclass's own keys.
 */
#include "activitylog/IDEActivityLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace lorvane::activitylog;

namespace {

// Collects the keys in iteration order, so comparing the result with an expected vector checks
// their order as well as which keys are present.
std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> names;
    for (const auto& [key, value] : object.items())
        names.push_back(key);
    return names;
}

// Every section class encodes these keys first, in this order, before any keys of its own.
const std::vector<std::string> sectionKeys = {
    "sectionType", "domainType", "title", "signature", "timeStartedRecording", "timeStoppedRecording",
    "subSections", "text", "messages", "wasCancelled", "isQuiet", "wasFetchedFromCache", "subtitle", "location",
    "commandDetailDesc", "uniqueIdentifier", "localizedResultString", "xcbuildSignature", "unknown"};

// The keys every message class encodes first, in this order; the message tests append each
// subclass's own keys after these.
const std::vector<std::string> messageKeys = {
    "title", "shortTitle", "timeEmitted", "rangeEndInSectionText", "rangeStartInSectionText", "subMessages",
    "severity", "type", "location", "categoryIdent", "secondaryLocations", "additionalDescription"};

// base is taken by value, so the shared lists above stay unchanged; the subclass's keys go after
// the inherited ones.
std::vector<std::string> plus(std::vector<std::string> base, const std::vector<std::string>& own) {
    base.insert(base.end(), own.begin(), own.end());
    return base;
}

std::shared_ptr<DVTDocumentLocation> emptyLocation() {
    return std::make_shared<DVTDocumentLocation>(DVTDocumentLocation::Fields{});
}

}  // namespace

TEST(IDEActivityLog, HandMadeObjectsKeepCopiesOfTheirTexts) {
    std::string title = "Compile A.swift";
    std::string member = "someMember";
    auto section = std::make_shared<IDEActivityLogUnitTestSection>(
        IDEActivityLogSection::Fields{.title = title, .location = emptyLocation()},
        IDEActivityLogUnitTestSection::Fields{.suiteName = std::string("Suite")});
    DVTMemberDocumentLocation location({.documentURLString = std::string("file:///a")}, {.member = member});
    // Overwriting in place at the same length leaves the buffer where it was, so any stored view
    // into it would now read '?'.
    title.assign(title.size(), '?');
    member.assign(member.size(), '?');
    EXPECT_EQ(section->title(), "Compile A.swift");
    EXPECT_EQ(section->suiteName(), "Suite");
    EXPECT_EQ(location.documentURLString(), "file:///a");
    EXPECT_EQ(location.member(), "someMember");
}

TEST(IDEActivityLog, SectionsEncodeTheirKeysInDeclarationOrder) {
    // Fields left out take their defaults, and subSections and messages still encode as empty
    // arrays rather than being dropped.
    IDEActivityLogSection plain({.sectionType = -3, .title = "t", .timeStoppedRecording = 2.5,
                                 .location = emptyLocation(), .unknown = -7});
    const Json encoded = encodedJson(plain);
    EXPECT_EQ(keys(encoded), sectionKeys);
    EXPECT_EQ(encoded["sectionType"], -3);
    EXPECT_EQ(encoded["unknown"], -7);
    EXPECT_EQ(encoded["subSections"], Json::array());
    EXPECT_EQ(encoded["messages"], Json::array());
    // Comparing the dumped text checks the key order, and that the timestamp prints as the double
    // 0.0 rather than 0.
    EXPECT_EQ(encoded["location"].dump(), R"({"documentURLString":"","timestamp":0.0})");

    IDEActivityLogUnitTestSection test({.location = emptyLocation()}, {.testName = "testA()"});
    EXPECT_EQ(keys(encodedJson(test)),
              plus(sectionKeys, {"testsPassedString", "durationString", "summaryString", "suiteName", "testName",
                                 "performanceTestOutputString"}));

    DBGConsoleLog console({.location = emptyLocation()},
                          {{std::make_shared<IDEConsoleItem>(IDEConsoleItem::Fields{1, "out", 2, 3.5})}});
    const Json consoleJson = encodedJson(console);
    EXPECT_EQ(keys(consoleJson), plus(sectionKeys, {"logConsoleItems"}));
    EXPECT_EQ(consoleJson["logConsoleItems"].dump(), R"([{"adaptorType":1,"content":"out","kind":2,"timestamp":3.5}])");
}

TEST(IDEActivityLog, MessagesAndLocationsEncodeAsTheirClassesSay) {
    auto memberLocation = std::make_shared<DVTMemberDocumentLocation>(
        DVTDocumentLocation::Fields{"file:///m", 1.0}, DVTMemberDocumentLocation::Fields{"member"});
    auto edge = std::make_shared<IDEActivityLogAnalyzerControlFlowStepEdge>(
        IDEActivityLogAnalyzerControlFlowStepEdge::Fields{emptyLocation(), emptyLocation()});

    IDEActivityLogAnalyzerControlFlowStepMessage flow({.location = emptyLocation()},
                                                      {.parentIndex = 4, .endLocation = memberLocation,
                                                       .edges = {edge, edge, edge}});
    const Json flowJson = encodedJson(flow);
    EXPECT_EQ(keys(flowJson), plus(messageKeys, {"parentIndex", "endLocation"}));
    EXPECT_EQ(flowJson["endLocation"].dump(), R"({"documentURLString":"file:///m","timestamp":1.0})");

    IDEActivityLogAnalyzerEventStepMessage event({.location = emptyLocation()},
                                                 {.parentIndex = 1, .description = "d", .callDepth = 2});
    // Designated initializers must follow declaration order, so parentIndex is declared before
    // description in Fields. The encoded keys nevertheless start with description, so the key
    // order is not the order of Fields.
    EXPECT_EQ(keys(encodedJson(event)), plus(messageKeys, {"description", "parentIndex", "callDepth"}));

    IDEActivityLogAnalyzerResultMessage result({.location = emptyLocation()}, {.resultType = "r", .keyEventIndex = 9});
    EXPECT_EQ(keys(encodedJson(result)), plus(messageKeys, {"resultType", "keyEventIndex"}));

    const auto memberId = std::make_shared<IBMemberID>(IBMemberID::Fields{"id-1"});
    // A null attributeSearchLocation is still written, as JSON null, rather than left out.
    IBDocumentMemberLocation withoutSearch({"file:///s", 0}, {memberId, nullptr});
    EXPECT_EQ(encodedJson(withoutSearch).dump(),
              R"({"documentURLString":"file:///s","timestamp":0.0,"memberIdentifier":{"memberIdentifier":"id-1"},)"
              R"("attributeSearchLocation":null})");
    IBDocumentMemberLocation withSearch(
        {"file:///s", 0}, {memberId, std::make_shared<IBAttributeSearchLocation>(
                                         IBAttributeSearchLocation::Fields{1, 2, "key.path"})});
    EXPECT_EQ(encodedJson(withSearch)["attributeSearchLocation"].dump(),
              R"({"offsetFromStart":1,"offsetFromEnd":2,"keyPath":"key.path"})");

    DVTTextDocumentLocation text({"file:///t", 0}, {1, 2, 3, 4, std::numeric_limits<std::uint64_t>::max(), 6, 7});
    const Json textJson = encodedJson(text);
    EXPECT_EQ(keys(textJson),
              (std::vector<std::string>{"documentURLString", "timestamp", "startingLineNumber", "startingColumnNumber",
                                        "endingLineNumber", "endingColumnNumber", "characterRangeEnd",
                                        "characterRangeStart", "locationEncoding"}));
    EXPECT_EQ(textJson["characterRangeEnd"].dump(), "18446744073709551615");
}

// NaN and infinity must be refused both directly in a section and when nested in the location of a
// log's main section.
TEST(IDEActivityLog, RefusesToEncodeNonFiniteNumbers) {
    const double values[] = {std::nan(""), std::numeric_limits<double>::infinity()};
    for (double value : values) {
        IDEActivityLogSection section({.timeStoppedRecording = value, .location = emptyLocation()});
        EXPECT_THROW(encodedJson(section), EncodingError);
        IDEActivityLog log({10, std::make_shared<IDEActivityLogSection>(IDEActivityLogSection::Fields{
                                    .location = std::make_shared<DVTDocumentLocation>(
                                        DVTDocumentLocation::Fields{"", value})})});
        EXPECT_THROW(encodedJson(log), EncodingError);
    }
}

TEST(IDEActivityLog, MemberLocationsCompareTextsAndTimestampsAsNumbers) {
    const double nan = std::nan("");
    using M = DVTMemberDocumentLocation;
    EXPECT_TRUE(M({"a", 1}, {"m"}) == M({"a", 1}, {"m"}));
    EXPECT_TRUE(M({"a", 0.0}, {"m"}) == M({"a", -0.0}, {"m"}));
    EXPECT_FALSE(M({"a", 1}, {"m"}) == M({"a", 1}, {"n"}));
    EXPECT_FALSE(M({"a", 1}, {"m"}) == M({"b", 1}, {"m"}));
    const M withNan({"a", nan}, {"m"});
    EXPECT_FALSE(withNan == withNan);
}

TEST(IDEActivityLog, SectionsAcceptNewEndTimesSubSectionsAndCacheFlags) {
    IDEActivityLogSection section({.location = emptyLocation()});
    section.setTimeStoppedRecording(9.5);
    section.setWasFetchedFromCache(true);
    section.setSubSections({std::make_shared<IDEActivityLogSection>(IDEActivityLogSection::Fields{.title = "a"})});
    // subSections() returns a reference to the stored vector, so push_back grows it from the one
    // set above to 2.
    section.subSections().push_back(
        std::make_shared<IDEActivityLogSection>(IDEActivityLogSection::Fields{.title = "b"}));
    EXPECT_EQ(section.timeStoppedRecording(), 9.5);
    EXPECT_TRUE(section.wasFetchedFromCache());
    ASSERT_EQ(section.subSections().size(), 2u);
    EXPECT_EQ(section.subSections()[1]->title(), "b");
}
