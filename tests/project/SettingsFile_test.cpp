#include "project/SettingsFile.h"

#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

using lorvane::moveAsideUnreadable;
using lorvane::test::LogCapture;
using lorvane::test::TempDir;

namespace {

// 2026-03-04 05:06:07 local time.
std::chrono::system_clock::time_point localMoment() {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 5;
    local.tm_min = 6;
    local.tm_sec = 7;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

}  // namespace

TEST(SettingsFile, UnreadableFileIsMovedAsideWithItsContents) {
    LogCapture log;
    TempDir dir;
    const std::string path = (dir / "config.json").string();
    lorvane::test::writeFile(path, "{ not json");

    const auto moved = moveAsideUnreadable(path, "The data is not valid JSON", localMoment());
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, path + ".unreadable-20260304050607");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(lorvane::test::readFile(*moved), "{ not json");
    EXPECT_TRUE(log.contains("The settings file " + path + " could not be read (The data is not valid JSON); "
                             "moved it aside to " + *moved, "com.orrelin.lorvane.main.SettingsFile"))
        << log.dump();
}

TEST(SettingsFile, EarlierMovedFilesAreNeverOverwritten) {
    TempDir dir;
    const std::string path = (dir / "customItemTypes.orrelinitemtypes").string();
    const std::string taken = path + ".unreadable-20260304050607";
    lorvane::test::writeFile(taken, "first");
    std::filesystem::create_symlink(dir / "nowhere", taken + "-2");  // a dangling link counts as taken

    lorvane::test::writeFile(path, "second");
    EXPECT_EQ(moveAsideUnreadable(path, {}, localMoment()), taken + "-3");
    lorvane::test::writeFile(path, "third");
    EXPECT_EQ(moveAsideUnreadable(path, {}, localMoment()), taken + "-4");

    EXPECT_EQ(lorvane::test::readFile(taken), "first");
    EXPECT_EQ(lorvane::test::readFile(taken + "-3"), "second");
    EXPECT_EQ(lorvane::test::readFile(taken + "-4"), "third");
}

TEST(SettingsFile, MissingFileIsReportedNotMoved) {
    LogCapture log;
    TempDir dir;
    EXPECT_FALSE(moveAsideUnreadable((dir / "config.json").string()));
    EXPECT_TRUE(log.containsPart("Could not move the unreadable settings file")) << log.dump();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
