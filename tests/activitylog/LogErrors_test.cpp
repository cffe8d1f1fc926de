/*
 * Checks the exact text each error case produces and how LogOptions is built. The first test
 * builds every BrennickError and LogError case from sample arguments and compares its description
 * with the expected message. It then confirms that description, errorDescription and what agree
 * for one case of each type. The second test builds LogOptions once with an activity-log path and
 * once with a manifest path, and checks that the other path comes back empty.
 */
#include "activitylog/LogErrors.h"
#include "activitylog/LogOptions.h"

#include <gtest/gtest.h>

using namespace lorvane::activitylog;

TEST(LogErrors, TextsOfEveryCase) {
    // Each case pairs the text a factory produced with the full expected text, so a failing
    // EXPECT_EQ prints both strings side by side.
    struct Case { std::string actual; std::string expected; };
    // An empty path is inserted as is, which leaves two blanks where the path would be. The
    // wrongLogManifestFile message likewise expects a doubled blank after 'build time'.
    const Case cases[] = {
        {BrennickError::invalidLogHeader("/l.xcactivitylog").description(),
         "The file in /l.xcactivitylog is not a valid SLF log"},
        {BrennickError::invalidLogHeader("").description(), "The file in  is not a valid SLF log"},
        {BrennickError::invalidLine("12#abc").description(), "The line 12#abc doesn't seem like a valid SLF line"},
        {BrennickError::errorCreatingReport("x").description(), "Can't create the report: x"},
        {BrennickError::wrongLogManifestFile("a", "b").description(),
         "There was an error reading the latest build time  from the file a. Error: b"},
        {BrennickError::parseError("m").description(), "Error parsing the log: m"},
        {LogError::noLogFound("/tmp/x").description(),
         "We couldn't find a log in the directory /tmp/x. If the log is in a custom derivedData dir, use the "
         "--derivedData option. You can also pass the full path to the xcactivity log with the --file option"},
        {LogError::xcodeBuildError("whole message").description(), "whole message"},
        {LogError::readingFile("/f").description(), "Can't read file /f"},
        {LogError::invalidFile("/f").description(), "/f is not a valid xcactivitylog file"},
        {LogError::noLogManifestFound("/d").description(),
         "We couldn't find a logManifest in the path /d. If the LogManifest is in a custom derivedData "
         "directory, use the --derivedData option."},
        {LogError::invalidLogManifest("/d/LogStoreManifest.plist").description(),
         "/d/LogStoreManifest.plist is not a valid LogManifest file"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected);

    // The trailing blank is part of the text.
    EXPECT_EQ(LogError::noDerivedDataFound().description(),
              "We couldn't find the derivedData directory. If you use a custom derivedData directory, "
              "use the --derivedData option to pass it. ");

    // what() returns a C string, so it is wrapped in std::string before comparing. For
    // BrennickError all three accessors give the same text, and for LogError what() matches
    // errorDescription.
    const auto e = BrennickError::invalidLine("s");
    EXPECT_EQ(e.description(), e.errorDescription());
    EXPECT_EQ(std::string(e.what()), e.description());
    const auto l = LogError::invalidFile("/f");
    EXPECT_EQ(std::string(l.what()), l.errorDescription());
}

TEST(LogOptions, EachInitializerLeavesTheOtherPathEmpty) {
    // The tagged argument picks which path is set: ActivityLog fills xcactivitylogPath and
    // Manifest fills logManifestPath. The last argument becomes strictProjectName.
    LogOptions forLog("P", "/w", "/p", "/dd", LogOptions::ActivityLog{"/l"}, true);
    EXPECT_EQ(forLog.xcactivitylogPath(), "/l");
    EXPECT_EQ(forLog.logManifestPath(), "");
    EXPECT_TRUE(forLog.strictProjectName());
    LogOptions forManifest("P", "/w", "/p", "/dd", LogOptions::Manifest{"/m"}, false);
    EXPECT_EQ(forManifest.logManifestPath(), "/m");
    EXPECT_EQ(forManifest.xcactivitylogPath(), "");
    EXPECT_EQ(forManifest.projectName(), "P");
}
