/*
 * Tests JsonReporter on three kinds of input: manifest entries, a parsed activity log, and
 * unsupported values. Output goes to a RecordingOutput, to a file through FileOutput, or to
 * captured standard output. The checks cover field order per entry, exact equality with a
 * checked-in dump, a single trailing line break on standard output, and refusal that writes
 * nothing.
 */
#include "buildsteps/JsonReporter.h"

#include "activitylog/ActivityParser.h"
#include "activitylog/LogManifest.h"
#include "support/ReportTesting.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace lorvane;
using namespace lorvane::buildsteps;
using namespace lorvane::buildsteps::test;
using namespace lorvane::activitylog;
using nlohmann::ordered_json;

namespace {

// Only the Manifest option is set, pointing at the fixture bplist; the other string options are
// empty and the flag is false.
std::vector<LogManifestEntry> fixtureManifest() {
    const auto path = lorvane::test::fixturesDir() / "activitylog" / "LogStoreManifest.bplist";
    return LogManifest().entries(LogOptions("", "", "", "", LogOptions::Manifest{path.string()}, false));
}

TEST(JsonReporter, WritesTheManifestEntriesInTheirOrder) {
    const auto entries = fixtureManifest();
    ASSERT_EQ(entries.size(), 3u);
    RecordingOutput output;
    JsonReporter().report(entries, output, "");
    const auto document = ordered_json::parse(output.onlyBytes());
    ASSERT_TRUE(document.is_array());
    ASSERT_EQ(document.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& object = document[i];
        // ordered_json keeps key order, so this pins the order in which each entry's fields are
        // written.
        EXPECT_EQ(keysOf(object), (std::vector<std::string>{"uniqueIdentifier", "title", "scheme", "fileName",
                                                             "timestampStart", "timestampEnd", "duration", "type"}));
        EXPECT_EQ(object["uniqueIdentifier"], entries[i].uniqueIdentifier);
        EXPECT_EQ(object["title"], entries[i].title);
        EXPECT_EQ(object["timestampEnd"].get<std::int64_t>(), entries[i].timestampEnd);
        EXPECT_EQ(object["type"], textValue(entries[i].type));
    }

    // An empty entry list gives the bare text "[]".
    RecordingOutput empty;
    JsonReporter().report(std::vector<LogManifestEntry>{}, empty, "");
    EXPECT_EQ(empty.onlyBytes(), "[]");
}

TEST(JsonReporter, DumpsAParsedLogWholeToAFile) {
    const std::string text = lorvane::test::readFile(lorvane::test::fixturesDir() / "activitylog" / "nested.slf");
    const std::shared_ptr<const IDEActivityLog> log = ActivityParser().parseLogText(text, "/n.xcactivitylog", false, false);
    lorvane::test::TempDir dir;
    CapturedStandardOutput out;
    FileOutput output((dir / "dump.json").string());
    JsonReporter().report(log, output, "/ignored");
    // The checked-in document of this log ends with a line break; the report does not.
    EXPECT_EQ(lorvane::test::readFile(dir / "dump.json") + "\n",
              lorvane::test::readFile(lorvane::test::fixturesDir() / "activitylog" / "nested.json"));
    // FileOutput also prints one confirmation line naming its path.
    EXPECT_EQ(out.text(), "File written to " + output.path() + "\n");
}

// The printed text must end with exactly one line break: the last character is '\n' and the one
// before it is not.
TEST(JsonReporter, PrintsTheDocumentAndOneLineBreakOnStandardOutput) {
    CapturedStandardOutput out;
    StandardOutput output;
    JsonReporter().report(fixtureManifest(), output, "");
    const std::string text = out.text();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text[text.size() - 2], '\n');
    EXPECT_EQ(ordered_json::parse(text).size(), 3u);
}

// An OtherValue is refused with an error naming its type, here "Date". A NaN start time in the
// main section raises EncodingError. The recording output stays empty, so no partial document is
// written.
TEST(JsonReporter, RefusesOtherValuesAndNonFiniteTimesWritingNothing) {
    RecordingOutput output;
    EXPECT_EQ(reportError([&] { JsonReporter().report(OtherValue{"Date"}, output, ""); }),
              "Type not supported Date");

    const auto section = std::make_shared<IDEActivityLogSection>(IDEActivityLogSection::Fields{
        .title = "Build", .timeStartedRecording = std::numeric_limits<double>::quiet_NaN()});
    const auto log = std::make_shared<const IDEActivityLog>(IDEActivityLog::Fields{.version = 10, .mainSection = section});
    EXPECT_THROW(JsonReporter().report(log, output, ""), EncodingError);
    EXPECT_TRUE(output.values.empty());
}

}  // namespace
