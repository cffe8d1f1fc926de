/*
 * Tests the item types file. Writing produces indented JSON with a format, a version and a list of
 * item types, and rereading gives back equal types in the same order. A read returns a status
 * (read, missing or unreadable), the types, notes on skipped parts and an error text. A root of
 * the wrong shape makes the whole file unreadable, while a bad element costs only that element.
 * Loading also moves an unreadable file aside, while a failed write leaves what was there.
 */
#include "project/CustomItemTypesFile.h"

#include "activitylog/support/MemoryLimit.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>

using lorvane::ComparisonPredicate;
using lorvane::CompoundPredicate;
using lorvane::CompoundPredicateType;
using lorvane::CustomItemType;
using lorvane::CustomItemTypeFieldMatch;
using lorvane::CustomItemTypeList;
using lorvane::CustomItemTypesReadResult;
using lorvane::Predicate;
using lorvane::PredicateOperatorType;
using lorvane::test::LogCapture;
using lorvane::test::TempDir;
using Status = lorvane::CustomItemTypesReadResult::Status;

namespace fs = std::filesystem;

namespace {

// The log category under which skipped elements and failed saves are expected to be logged.
const char* kLogCategory = "com.orrelin.lorvane.main.CustomItemType";

// The sample has a nested and/or predicate, a regex with a named group and a backslash, a
// quote-filled regex, and non-ASCII names. These check escaping and the round trip.
CustomItemTypeList sampleTypes() {
    const Predicate getters = CompoundPredicate{
        CompoundPredicateType::andPredicate,
        {ComparisonPredicate{"symbolName", PredicateOperatorType::beginsWith, "get", 0},
         CompoundPredicate{CompoundPredicateType::orPredicate,
                           {ComparisonPredicate{"filename", PredicateOperatorType::endsWith, ".swift", 0},
                            ComparisonPredicate{"symbolKind", PredicateOperatorType::equalTo, std::nullopt, 1}}}}};
    return {
        std::make_shared<CustomItemType>(
            "cit_1", "Getters", getters, true,
            std::vector<CustomItemTypeFieldMatch>{{"citfm_1", "Path", R"(src/(?<value>\w+)/)"},
                                                  {"citfm_2", "Größe", "\"[^\"]*\""}}),
        std::make_shared<CustomItemType>("cit_2", "Everything ✓", Predicate::emptyAnd(), false,
                                         std::vector<CustomItemTypeFieldMatch>{}),
    };
}

// The lists hold shared pointers, so each member is compared by value. Comparing the pointers
// would only compare addresses.
void expectSameTypes(const CustomItemTypeList& actual, const CustomItemTypeList& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(expected[i]->id());
        EXPECT_EQ(actual[i]->id(), expected[i]->id());
        EXPECT_EQ(actual[i]->name(), expected[i]->name());
        EXPECT_EQ(actual[i]->predicate(), expected[i]->predicate());
        EXPECT_EQ(actual[i]->isCaseSensitive(), expected[i]->isCaseSensitive());
        EXPECT_EQ(actual[i]->fieldMatches(), expected[i]->fieldMatches());
    }
}

// Wraps comma-separated elements in a valid root of format and version 1. With an empty argument,
// the item type list is empty.
std::string fileWith(const std::string& itemTypes) {
    return R"({"format": "lorvane-item-types", "version": 1, "itemTypes": [)" + itemTypes + "]}";
}

// The smallest predicate the reader accepts: a compound with no subpredicates.
const std::string kPredicate = R"({"kind": "compound", "type": 1, "subpredicates": []})";

}  // namespace

TEST(CustomItemTypesFile, WritesPrettyJsonThatReadsBackInOrder) {
    TempDir dir;
    const std::string path = (dir / "customItemTypes.orrelinitemtypes").string();
    const CustomItemTypeList types = sampleTypes();

    ASSERT_TRUE(lorvane::writeCustomItemTypes(path, types));
    const std::string text = lorvane::test::readFile(path);
    // A starts-with check. It proves the two-space indentation and that format, version and
    // itemTypes come first, in that order.
    EXPECT_EQ(text.rfind("{\n  \"format\": \"lorvane-item-types\",\n  \"version\": 1,\n  \"itemTypes\": [\n", 0), 0u)
        << text;
    // In the file's JSON text, the regex's single backslash is written doubled.
    EXPECT_NE(text.find(R"("regexString": "src/(?<value>\\w+)/")"), std::string::npos) << text;
    // Members in a fixed order.
    EXPECT_LT(text.find("\"id\": \"cit_1\""), text.find("\"name\": \"Getters\""));
    EXPECT_LT(text.find("\"name\": \"Getters\""), text.find("\"predicate\""));
    EXPECT_LT(text.find("\"predicate\""), text.find("\"isCaseSensitive\": true"));
    EXPECT_LT(text.find("\"isCaseSensitive\": true"), text.find("\"fieldMatches\""));

    const CustomItemTypesReadResult read = lorvane::readCustomItemTypes(path);
    ASSERT_EQ(read.status, Status::read) << read.error;
    EXPECT_TRUE(read.skipped.empty());
    expectSameTypes(read.itemTypes, types);

    // Rewriting what was read gives the same bytes.
    ASSERT_TRUE(lorvane::writeCustomItemTypes(path, read.itemTypes));
    // Byte-identical output after a reread shows that writing is deterministic and that reading
    // loses nothing that is written.
    EXPECT_EQ(lorvane::test::readFile(path), text);
}

TEST(CustomItemTypesFile, EmptyListRoundTrips) {
    TempDir dir;
    const std::string path = (dir / "customItemTypes.orrelinitemtypes").string();
    // An empty list of item types still gives a complete file, with "itemTypes" as an empty array.
    ASSERT_TRUE(lorvane::writeCustomItemTypes(path, {}));
    EXPECT_NE(lorvane::test::readFile(path).find("\"itemTypes\": []"), std::string::npos);
    const auto read = lorvane::readCustomItemTypes(path);
    EXPECT_EQ(read.status, Status::read);
    EXPECT_TRUE(read.itemTypes.empty());
}

TEST(CustomItemTypesFile, FileLiesInTheSettingsFolder) {
    // The given folder is normalized first: "/a/b/../c" becomes "/a/c". The folder
    // ProjectConfig.orrelinlorvproj and the file name are then appended to it.
    EXPECT_EQ(lorvane::customItemTypesFilePath("/a/b/../c"),
              "/a/c/ProjectConfig.orrelinlorvproj/customItemTypes.orrelinitemtypes");
}

// Each case puts its element before a valid sibling, "cit_z". The sibling is read in every case,
// which shows that one bad element does not stop the rest.
TEST(CustomItemTypesFile, MemberRulesKeepWhatTheyCanAndSkipTheRest) {
    struct Case {
        std::string name;
        std::string element;
        bool kept;
        bool caseSensitive;
        std::size_t fieldMatches;
        std::size_t notes;  // skipped elements or lists read as empty
    };
    const std::string head = R"("id": "cit_a", "name": "A", "predicate": )" + kPredicate;
    const std::string goodMatch = R"({"id": "citfm_a", "name": "M", "regexString": "m+"})";
    // A missing or null isCaseSensitive reads as false, but a non-boolean one drops the whole
    // element. A fieldMatches that is not a list reads as empty with one note. A single bad field
    // match is dropped alone, and the good one beside it stays.
    const std::vector<Case> cases{
        {"complete", "{" + head + R"(, "isCaseSensitive": true, "fieldMatches": [)" + goodMatch + "]}", true, true, 1, 0},
        {"no isCaseSensitive", "{" + head + "}", true, false, 0, 0},
        {"null isCaseSensitive", "{" + head + R"(, "isCaseSensitive": null})", true, false, 0, 0},
        {"unknown members ignored", "{" + head + R"(, "colour": "red"})", true, false, 0, 0},
        {"fieldMatches not a list", "{" + head + R"(, "fieldMatches": {"id": "citfm_a"}})", true, false, 0, 1},
        {"field match lacking regexString",
         "{" + head + R"(, "fieldMatches": [)" + goodMatch + R"(, {"id": "citfm_b", "name": "N"}]})", true, false, 1, 1},
        {"field match not an object", "{" + head + R"(, "fieldMatches": ["m+", )" + goodMatch + "]}", true, false, 1, 1},
        {"isCaseSensitive not a boolean", "{" + head + R"(, "isCaseSensitive": "yes"})", false, false, 0, 1},
        {"lacking id", R"({"name": "A", "predicate": )" + kPredicate + "}", false, false, 0, 1},
        {"id not text", R"({"id": 5, "name": "A", "predicate": )" + kPredicate + "}", false, false, 0, 1},
        {"lacking name", R"({"id": "cit_a", "predicate": )" + kPredicate + "}", false, false, 0, 1},
        {"lacking predicate", R"({"id": "cit_a", "name": "A"})", false, false, 0, 1},
        {"predicate of unknown kind", R"({"id": "cit_a", "name": "A", "predicate": {"kind": "block"}})", false, false, 0, 1},
        {"not an object", R"("cit_a")", false, false, 0, 1},
    };
    const std::string sibling = R"({"id": "cit_z", "name": "Z", "predicate": )" + kPredicate + "}";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = lorvane::customItemTypesFromJsonText(fileWith(c.element + ", " + sibling));
        // Element faults never change the status, which stays "read". Only the skipped notes and
        // the item type count show them.
        ASSERT_EQ(read.status, Status::read) << read.error;
        EXPECT_EQ(read.skipped.size(), c.notes);
        ASSERT_EQ(read.itemTypes.size(), c.kept ? 2u : 1u);
        EXPECT_EQ(read.itemTypes.back()->id(), "cit_z");
        if (c.kept) {
            EXPECT_EQ(read.itemTypes.front()->id(), "cit_a");
            EXPECT_EQ(read.itemTypes.front()->isCaseSensitive(), c.caseSensitive);
            EXPECT_EQ(read.itemTypes.front()->fieldMatches().size(), c.fieldMatches);
        }
    }
}

// Each case breaks the root: bad JSON, trailing text, a non-object, a missing or unknown format, a
// version other than the number 1 (the text "1" is refused too), or a missing or non-array
// itemTypes.
TEST(CustomItemTypesFile, ARootOfAnotherShapeMakesTheFileUnreadable) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "The data is not valid JSON"},
        {"{ not json", "The data is not valid JSON"},
        {fileWith("") + " trailing", "The data is not valid JSON"},
        {"[]", "The JSON value must be an object."},
        {R"({"id": "cit_a", "name": "A", "predicate": )" + kPredicate + "}", R"(The required member "format" is missing.)"},
        {R"({"format": "other", "version": 1, "itemTypes": []})", R"(The member "format" has the unknown value "other".)"},
        {R"({"format": "lorvane-item-types", "version": 2, "itemTypes": []})", R"(The member "version" must be 1, not 2.)"},
        {R"({"format": "lorvane-item-types", "version": "1", "itemTypes": []})", R"(The member "version" must be 1, not "1".)"},
        {R"({"format": "lorvane-item-types", "version": 1})", R"(The required member "itemTypes" is missing.)"},
        {R"({"format": "lorvane-item-types", "version": 1, "itemTypes": {}})", R"(The member "itemTypes" must be an array.)"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        const auto read = lorvane::customItemTypesFromJsonText(text);
        EXPECT_EQ(read.status, Status::unreadable);
        // Only the start of the message is fixed, so details may follow it.
        EXPECT_EQ(read.error.rfind(error, 0), 0u) << read.error;
        EXPECT_TRUE(read.itemTypes.empty());
    }
}

// A file an editor began with a UTF-8 byte order mark reads as the same file
// without it.
TEST(CustomItemTypesFile, AFileStartingWithAByteOrderMarkIsRead) {
    const std::string element = R"({"id": "cit_a", "name": "A", "predicate": )" + kPredicate +
                                R"(, "fieldMatches": [{"id": "citfm_a", "name": "N", "regexString": "m+"}]})";
    // The byte order mark is checked both alone and followed by whitespace before the JSON.
    for (const std::string& lead : {std::string("\xEF\xBB\xBF"), std::string("\xEF\xBB\xBF \n")}) {
        const auto read = lorvane::customItemTypesFromJsonText(lead + fileWith(element));
        ASSERT_EQ(read.status, Status::read) << read.error;
        ASSERT_EQ(read.itemTypes.size(), 1u);
        EXPECT_EQ(read.itemTypes.front()->id(), "cit_a");
        EXPECT_EQ(read.itemTypes.front()->fieldMatches().size(), 1u);
        EXPECT_TRUE(read.skipped.empty());
    }
}

TEST(CustomItemTypesFile, SkippedElementsAreLogged) {
    LogCapture log;
    TempDir dir;
    const std::string path = (dir / "customItemTypes.orrelinitemtypes").string();
    // This element lacks a predicate, so it is skipped. The file still reads, with no item types.
    lorvane::test::writeFile(path, fileWith(R"({"id": "cit_a", "name": "A"})"));

    const auto read = lorvane::readCustomItemTypes(path);
    EXPECT_EQ(read.status, Status::read);
    EXPECT_TRUE(read.itemTypes.empty());
    // The log line names the element by its path in the JSON and ends with the file's path.
    EXPECT_TRUE(log.contains("Skipped the item type itemTypes[0]: The required member \"itemTypes[0].predicate\" "
                             "is missing. (in " + path + ")",
                             kLogCategory))
        << log.dump();
}

// Many elements that are not item types or field matches cost little more
// than the file: the reasons are kept for the first hundred and counted for
// the rest, and what is not read is not built.
// Under an address-space limit of four times the file's size (the process's
// own mappings, such as a thread's stack, take some of it) the outcome is the
// usual one.
TEST(CustomItemTypesFileDeathTest, ManyBadElementsAreReadWithinAFewTimesTheFilesSize) {
    // The threadsafe style runs the death test in a freshly started copy of the test binary. The
    // address-space limit then applies only to that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        std::string head;
        std::string tail;
        std::size_t itemTypes;
    };
    const std::string good = R"({"id": "cit_a", "name": "A", "predicate": )" + kPredicate;
    const Case cases[] = {
        {"item types", fileWith(""), "", 0},
        {"field matches", fileWith(good + R"(, "fieldMatches": [)"), "]}", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The head ends in the list's "]}"; the empty objects go before it.
        std::string text = c.head.substr(0, c.head.size() - 2) + "{}";
        std::size_t elements = 1;
        // Empty objects are added until the text reaches 4 MiB. elements counts every "{}" added,
        // the first one included.
        for (; text.size() < (std::size_t(4) << 20); ++elements)
            text += ",{}";
        // In the field match case, the tail closes the fieldMatches list and its item type. The
        // final "]}" closes the item type list and the root.
        text += c.tail + "]}";
        const auto readUnderALimit = [&] {
            lorvane::test::limitAddressSpace(4 * text.size());
            const auto read = lorvane::customItemTypesFromJsonText(text);
            // 101 notes means one reason for each of the first hundred bad elements, then one
            // summary line. For example, 150 bad elements would end with "Left out 50 more item
            // types or field matches."
            const bool expected = read.status == Status::read && read.itemTypes.size() == c.itemTypes &&
                                  read.skipped.size() == 101 &&
                                  read.skipped.back() == "Left out " + std::to_string(elements - 100) +
                                                             " more item types or field matches.";
            // _Exit runs no destructors or exit handlers, so the exit code alone carries the
            // result. The parent expects 0.
            std::_Exit(expected ? 0 : 1);
        };
        EXPECT_EXIT(readUnderALimit(), ::testing::ExitedWithCode(0), "");
    }
}

TEST(CustomItemTypesFile, MissingFileGivesNoTypesSilently) {
    LogCapture log;
    TempDir dir;
    const std::string path = (dir / "customItemTypes.orrelinitemtypes").string();
    // A missing file is its own status. It is neither an error nor an empty read.
    EXPECT_EQ(lorvane::readCustomItemTypes(path).status, Status::missing);
    EXPECT_TRUE(lorvane::loadCustomItemTypes(path).empty());
    EXPECT_TRUE(log.records().empty()) << log.dump();
    // Reading and loading a missing file create nothing in the folder and log nothing.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(CustomItemTypesFile, UnreadableFileIsReportedAndMovedAsideOnLoad) {
    LogCapture log;
    TempDir dir;
    const std::string path = (dir / "customItemTypes.orrelinitemtypes").string();
    const std::string damaged = "bplist00\xd4\x01\x02";
    lorvane::test::writeFile(path, damaged);

    // Reading alone reports and leaves the file.
    const auto read = lorvane::readCustomItemTypes(path);
    EXPECT_EQ(read.status, Status::unreadable);
    EXPECT_FALSE(read.error.empty());
    EXPECT_EQ(lorvane::test::readFile(path), damaged);

    // Loading moves it out of the way of the next save, bytes intact.
    EXPECT_TRUE(lorvane::loadCustomItemTypes(path).empty());
    EXPECT_FALSE(fs::exists(path));
    std::vector<fs::path> moved;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        moved.push_back(entry.path());
    ASSERT_EQ(moved.size(), 1u);
    // The moved file keeps the name with ".unreadable-" and a suffix appended. It is the only
    // entry left in the folder.
    EXPECT_EQ(moved[0].filename().string().rfind("customItemTypes.orrelinitemtypes.unreadable-", 0), 0u);
    EXPECT_EQ(lorvane::test::readFile(moved[0]), damaged);
    // The log line carries the parser's reason after "could not be read".
    EXPECT_TRUE(log.containsPart("could not be read (The data is not valid JSON")) << log.dump();
}

TEST(CustomItemTypesFile, AFolderInPlaceOfTheFileIsUnreadable) {
    TempDir dir;
    const fs::path path = dir / "customItemTypes.orrelinitemtypes";
    fs::create_directory(path);
    const auto read = lorvane::readCustomItemTypes(path.string());
    EXPECT_EQ(read.status, Status::unreadable);
    EXPECT_FALSE(read.error.empty());
}

// There are two failing targets: one inside a folder that does not exist, and one where a
// non-empty folder stands at the path itself.
TEST(CustomItemTypesFile, FailedWriteIsLoggedAndChangesNothing) {
    TempDir dir;
    const CustomItemTypeList types = sampleTypes();
    const std::vector<fs::path> targets{
        dir / "missing-folder" / "customItemTypes.orrelinitemtypes",  // folder not there
        dir / "occupied",                                              // a folder stands at the path
    };
    fs::create_directory(dir / "occupied");
    lorvane::test::writeFile(dir / "occupied" / "keep", "x");

    for (const auto& target : targets) {
        SCOPED_TRACE(target.string());
        LogCapture log;
        std::string error;
        // The error text is returned through the out parameter. The same text ends the logged
        // line.
        EXPECT_FALSE(lorvane::writeCustomItemTypes(target.string(), types, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(log.contains("Could not save the item types to " + target.string() + ": " + error, kLogCategory))
            << log.dump();
    }
    // A failed write creates no folder. The occupied folder and the file inside it are left as
    // they were.
    EXPECT_FALSE(fs::exists(dir / "missing-folder"));
    EXPECT_TRUE(fs::is_directory(dir / "occupied"));
    EXPECT_EQ(lorvane::test::readFile(dir / "occupied" / "keep"), "x");
}
