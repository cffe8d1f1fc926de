/*
 * Tests that LogManifest turns a log-store manifest property list, XML or binary, into entries
 * sorted newest first, with each time moved from the reference date to seconds since 1970 and
 * rounded, and that malformed, missing, oversized or memory-starved manifests raise the expected
 * errors. manifestXml builds an XML manifest from Log descriptions, and entriesOf writes it as
 * LogStoreManifest.plist in a temporary folder and reads it through LogOptions that name that
 * path. The memory tests hold memory::Limit scopes, and one runs in a death-test child whose
 * address space is capped.
 */
#include "activitylog/LogErrors.h"
#include "activitylog/LogManifest.h"
#include "platform/MemoryLimit.h"

#include "support/MemoryLimit.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace lorvane;
using namespace lorvane::activitylog;

namespace {

constexpr std::int64_t referenceDate = 978307200;  // 2001-01-01 in seconds since 1970

// One log of a generated manifest: the id fills fileName, title and uniqueIdentifier, and start
// and stop are raw plist value elements, so a case can give a real, an integer, a string or a
// boolean.
struct Log {
    Log(std::string id, std::string start = "<real>0</real>", std::string stop = "<real>1</real>",
        std::string className = "IDECommandLineBuildLog", std::string omit = "")
        : id(std::move(id)), start(std::move(start)), stop(std::move(stop)), className(std::move(className)),
          omit(std::move(omit)) {}
    std::string id, start, stop, className;
    // Compared against each member key, so the empty default drops none, since no member key is
    // empty.
    std::string omit;  // a key to leave out
};

// Each log becomes a dict keyed by its id, opening with a signature member the reader must skip;
// extraTopLevel goes before the logs key, and an empty vector gives an empty logs dict.
std::string manifestXml(const std::vector<Log>& logs, const std::string& extraTopLevel = "") {
    std::string body;
    for (const auto& log : logs) {
        const std::pair<std::string, std::string> members[] = {
            {"fileName", "<string>" + log.id + ".xcactivitylog</string>"},
            {"title", "<string>Build " + log.id + "</string>"},
            {"uniqueIdentifier", "<string>" + log.id + "</string>"},
            {"schemeIdentifier-schemeName", "<string>App</string>"},
            {"timeStartedRecording", log.start},
            {"timeStoppedRecording", log.stop},
            {"className", "<string>" + log.className + "</string>"},
        };
        body += "<key>" + log.id + "</key><dict><key>signature</key><string>ignored</string>";
        // Skipping the omitted key is how the cases build a log that lacks its scheme or class
        // name.
        for (const auto& [key, value] : members)
            if (key != log.omit)
                body += "<key>" + key + "</key>" + value;
        body += "</dict>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + extraTopLevel +
           "<key>logs</key><dict>" + body + "</dict></dict></plist>";
}

// Reads a manifest file through the options that name it.
std::vector<LogManifestEntry> entriesOf(const std::filesystem::path& path) {
    // Only the Manifest alternative carries information here; the other arguments stay empty or
    // false.
    return LogManifest().entries(LogOptions("", "", "", "", LogOptions::Manifest{path.string()}, false));
}

// Each call overwrites the same file name, so one TempDir serves every case of a loop.
std::vector<LogManifestEntry> entriesOf(const test::TempDir& dir, const std::string& contents) {
    test::writeFile(dir / "LogStoreManifest.plist", contents);
    return entriesOf(dir / "LogStoreManifest.plist");
}

}  // namespace

// The fixture's three logs come back newest start first; entry 1's duration is taken from the
// rounded times, 700000043 − 700000000 = 43.
TEST(LogManifest, ReadsXcodesBinaryManifestNewestFirst) {
    const auto entries = entriesOf(test::fixturesDir() / "activitylog" / "LogStoreManifest.bplist");
    ASSERT_EQ(entries.size(), 3u);

    EXPECT_EQ(entries[0].uniqueIdentifier, "C3D4");
    EXPECT_EQ(entries[0].title, "Test «App»");
    EXPECT_EQ(entries[0].scheme, "App Tests");
    EXPECT_EQ(entries[0].fileName, "C3D4.xcactivitylog");
    EXPECT_EQ(entries[0].timestampStart, 700000100 + referenceDate);  // an integer time
    EXPECT_EQ(entries[0].duration, 60);
    EXPECT_EQ(entries[0].type, LogManifestEntryType::xcode);

    EXPECT_EQ(entries[1].uniqueIdentifier, "A1B2");
    EXPECT_EQ(entries[1].timestampStart, 700000000 + referenceDate);  // .25 rounds down
    EXPECT_EQ(entries[1].timestampEnd, 700000043 + referenceDate);    // .75 rounds up
    EXPECT_EQ(entries[1].duration, 43);
    EXPECT_EQ(entries[1].type, LogManifestEntryType::xcodebuild);

    EXPECT_EQ(entries[2].uniqueIdentifier, "E5F6");
    EXPECT_EQ(entries[2].timestampStart, 699999001 + referenceDate);  // .5 rounds up
    EXPECT_EQ(entries[2].duration, 9);
}

// Rounding happens after the shift to 1970: -0.5 becomes 978307199.5, which rounds to 978307200,
// and the duration is the difference of rounded times, so 0.6 and 1.4 give 978307201 twice and a
// duration of 0. A stop before the start keeps a negative duration, 4 − 10 = −6.
TEST(LogManifest, TimesRoundHalfAwayFromZeroBeforeTheDuration) {
    struct Case { const char* start; const char* stop; std::int64_t start1970; std::int64_t duration; };
    const Case cases[] = {
        {"<real>0.5</real>", "<real>2</real>", referenceDate + 1, 1},
        {"<real>-0.5</real>", "<real>0</real>", referenceDate, 0},
        {"<real>0.4</real>", "<real>1.4</real>", referenceDate, 1},
        {"<real>0.6</real>", "<real>1.4</real>", referenceDate + 1, 0},
        {"<real>10</real>", "<real>4</real>", referenceDate + 10, -6},
        {"<integer>-978307200</integer>", "<integer>0</integer>", 0, referenceDate},
    };
    // One folder for all cases, since entriesOf rewrites the manifest each time.
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.stop);
        const auto entries = entriesOf(dir, manifestXml({{"a", c.start, c.stop}}));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].timestampStart, c.start1970);
        EXPECT_EQ(entries[0].duration, c.duration);
    }
}

// A real 200 and an integer 200 compare equal, and the stable sort keeps first200 before second200
// as listed.
TEST(LogManifest, SortsByStartTimeKeepingTheOrderOfEqualStarts) {
    test::TempDir dir;
    const auto entries = entriesOf(dir, manifestXml({{"x", "<real>100</real>"},
                                                     {"y", "<real>300</real>"},
                                                     {"first200", "<real>200</real>"},
                                                     {"second200", "<integer>200</integer>"}}));
    std::vector<std::string> order;
    for (const auto& entry : entries)
        order.push_back(entry.uniqueIdentifier);
    EXPECT_EQ(order, (std::vector<std::string>{"y", "first200", "second200", "x"}));

    // A manifest with an empty logs dict gives no entries rather than an error.
    EXPECT_TRUE(entriesOf(dir, manifestXml({})).empty());
}

TEST(LogManifest, InvalidManifestsCarryTheManifestPath) {
    test::TempDir dir;
    const std::string path = (dir / "LogStoreManifest.plist").string();
    struct Case { const char* name; std::string contents; };
    // For the duration case each time fits in 64 bits even after the 978307200 shift, but their
    // difference, about 1.84e19, does not; one bad log fails the whole manifest.
    const Case cases[] = {
        {"another class name", manifestXml({{"a", "<real>0</real>", "<real>1</real>", "IDEActivityLogMajorGroupSection"}})},
        {"no scheme", manifestXml({{"a", "<real>0</real>", "<real>1</real>", "IDECommandLineBuildLog",
                                    "schemeIdentifier-schemeName"}})},
        {"no class name", manifestXml({{"a", "<real>0</real>", "<real>1</real>", "", "className"}})},
        {"start time as text", manifestXml({{"a", "<string>0</string>"}})},
        {"stop time as a boolean", manifestXml({{"a", "<real>0</real>", "<true/>"}})},
        {"time beyond 64 bits", manifestXml({{"a", "<real>1e300</real>"}})},
        {"time not a number", manifestXml({{"a", "<real>nan</real>"}})},
        {"duration beyond 64 bits", manifestXml({{"a", "<real>-9.2e18</real>", "<real>9.2e18</real>"}})},
        {"one bad log among good ones", manifestXml({{"good"}, {"bad", "<string>x</string>"}, {"good2"}})},
        {"no logs", "<plist><dict><key>other</key><dict/></dict></plist>"},
        {"logs not a dictionary", "<plist><dict><key>logs</key><array/></dict></plist>"},
        {"a log not a dictionary", "<plist><dict><key>logs</key><dict><key>a</key><string/></dict></dict></plist>"},
        {"top level not a dictionary", "<plist><array/></plist>"},
        {"empty file", ""},
        {"not a property list", "{ logs = {}; }"},
        {"damaged binary", test::readFile(test::fixturesDir() / "activitylog" / "truncated-trailer.bplist")},
        {"cyclic binary", test::readFile(test::fixturesDir() / "activitylog" / "cyclic-reference.bplist")},
    };
    // Any error must equal invalidLogManifest of the file's path; reading without an error adds a
    // failure, and an exception of another type ends the test as failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            entriesOf(dir, c.contents);
            ADD_FAILURE() << "no error";
        } catch (const LogError& error) {
            EXPECT_EQ(error, LogError::invalidLogManifest(path));
        }
    }

    // A folder at the manifest's path passes the existence test, then fails to read.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    try {
        entriesOf(path);
        ADD_FAILURE() << "no error";
    } catch (const LogError& error) {
        // The text of the error is checked as well as its kind.
        EXPECT_EQ(error.description(), path + " is not a valid LogManifest file");
    }

    // Extra keys, in a log and at the top level, are ignored.
    test::TempDir other;
    EXPECT_EQ(entriesOf(other, manifestXml({{"a"}}, "<key>version</key><integer>10</integer>")).size(), 1u);
}

// A manifest whose entries share strings that expand past the bound of
// their texts (55 KB whose 512 entries name four 33 KB strings each: 69 MB)
// is valid: where no memory limit is held it is too large for the bound,
// which the error names; under a memory limit it is held to the limit as all
// that a run holds, read whole under a large one and stopped under a small one.
TEST(LogManifest, EntriesThatExpandPastTheBoundAreTooLargeNotInvalid) {
    const auto path = test::fixturesDir() / "activitylog" / "shared-strings.bplist";
    try {
        entriesOf(path);
        ADD_FAILURE() << "no error";
    } catch (const TooLargeToRead& error) {
        EXPECT_EQ(error.what(), path.string() + " is too large: its entries hold more than 64 MiB of text");
    }
    {
        // Under this 8 GiB limit the shared strings are expanded in full; the inner block keeps
        // the limit to the read inside it.
        const memory::Limit held(std::size_t(8) << 30);
        const auto entries = entriesOf(path);
        ASSERT_EQ(entries.size(), 512u);
        EXPECT_EQ(entries[0].title, std::string(33000, 'x'));
    }
    // The smallest limit stops the read with LimitExceeded, not the too-large error of the
    // unlimited read.
    const memory::Limit held(memory::smallestLimit);
    EXPECT_THROW(entriesOf(path), memory::LimitExceeded);
}

TEST(LogManifest, MissingManifestNamesTheFileNotTheFolder) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "dd" / "Logs" / "Build");
    const std::string root = (dir / "dd").string();
    try {
        // Here the fourth option is the derived-data folder and no manifest path is given, so the
        // reader looks under Logs/Build.
        LogManifest().entries(LogOptions("", "", "", root, LogOptions::ActivityLog{""}, false));
        ADD_FAILURE() << "no error";
    } catch (const LogError& error) {
        // The expected path keeps the doubled separator exactly as the reader joins it onto the
        // root.
        EXPECT_EQ(error, LogError::noLogManifestFound(root + "//Logs/Build/LogStoreManifest.plist"));
    }

    // Through the derived-data folder, the manifest found there is read.
    test::writeFile(dir / "dd" / "Logs" / "Build" / "LogStoreManifest.plist", manifestXml({{"a"}}));
    EXPECT_EQ(LogManifest().entries(LogOptions("", "", "", root, LogOptions::ActivityLog{""}, false)).size(), 1u);

    // A given manifest path that does not exist is named as given.
    try {
        // A relative path is kept as written in the error.
        entriesOf("no/such/LogStoreManifest.plist");
        ADD_FAILURE() << "no error";
    } catch (const LogError& error) {
        EXPECT_EQ(error, LogError::noLogManifestFound("no/such/LogStoreManifest.plist"));
    }
}

// Class names map to two types and anything else to nullopt; the text form round-trips, and its
// match is case-sensitive.
TEST(LogManifest, EntryTypesAndJsonEncoding) {
    EXPECT_EQ(fromClassName("IDEActivityLogSection"), LogManifestEntryType::xcode);
    EXPECT_EQ(fromClassName("IDECommandLineBuildLog"), LogManifestEntryType::xcodebuild);
    EXPECT_EQ(fromClassName("xcode"), std::nullopt);
    for (auto type : {LogManifestEntryType::xcode, LogManifestEntryType::xcodebuild})
        EXPECT_EQ(logManifestEntryTypeFromText(textValue(type)), type);
    EXPECT_EQ(logManifestEntryTypeFromText("Xcode"), std::nullopt);

    const LogManifestEntry entry{"id", "Build \"App\"", "App", "id.xcactivitylog", 10, 5, -5,
                                 LogManifestEntryType::xcodebuild};
    // ordered_json keeps the members in declaration order, and values are encoded as given, so an
    // end before the start with a duration of −5 passes unchecked.
    const nlohmann::ordered_json json = entry;
    EXPECT_EQ(json.dump(),
              R"({"uniqueIdentifier":"id","title":"Build \"App\"","scheme":"App","fileName":"id.xcactivitylog",)"
              R"("timestampStart":10,"timestampEnd":5,"duration":-5,"type":"xcodebuild"})");
}

// Under a memory limit, a manifest whose entries need more than there is
// fails with an error that says what ran out and names the manifest: it is
// not called invalid, and no bare std::bad_alloc reaches the caller.
TEST(LogManifestDeathTest, RunningOutOfMemoryIsSaidWithTheManifestsPath) {
    // Without allocation refusal the capped child would not run out of memory, so the test is
    // skipped.
    if (!memory::limitRefusesAllocations)
        GTEST_SKIP() << "under AddressSanitizer, whose allocator reserved its space at start, the address-space "
                        "limit fails none of the manifest's small allocations";
    const auto path = test::fixturesDir() / "activitylog" / "shared-strings.bplist";
    // Runs in the death-test child with 16 MiB headroom; exit code 0 means OutOfMemory carried the
    // exact message, 2 another message, 3 any other exception, and 1 that the read finished.
    const auto readUnderALimit = [&] {
        lorvane::test::limitAddressSpace(std::size_t(16) << 20);
        int code = 1;
        try {
            entriesOf(path);
        } catch (const memory::OutOfMemory& error) {
            code = std::string(error.what()) ==
                           "The system ran out of memory while reading the log manifest " + path.string()
                       ? 0
                       : 2;
        } catch (...) {
            code = 3;
        }
        // _Exit ends the child without running destructors or atexit handlers, so only the code
        // chosen above is reported.
        std::_Exit(code);
    };
    EXPECT_EXIT(readUnderALimit(), ::testing::ExitedWithCode(0), "");
}
