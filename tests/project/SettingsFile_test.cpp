/*
 * Tests for the settings file helpers: reading one, moving or copying an unreadable one aside
 * under a time-stamped name, and writing one in a single step. The test binary defines
 * `renameat2`, `linkat` and `renameat` itself, so the helpers' calls reach these wrappers first,
 * and each wrapper forwards to the C library's version. Two globals steer the wrappers. `g_fat`
 * makes no-replace renames and hard links fail. `g_beforeAPlainMoveAside` runs a hook once, just
 * before a plain rename to an ".unreadable-" name, so a test can step in between a free-name check
 * and the move. Tests that set them clear them before their assertions.
 */
#include "project/SettingsFile.h"

#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string_view>
#include <utility>

using lorvane::moveAsideUnreadable;
using lorvane::SettingsFileRead;
using lorvane::test::LogCapture;
using lorvane::test::TempDir;

namespace {

// 2026-03-04 05:06:07 local time.
std::chrono::system_clock::time_point localMoment() {
    // Builds the moment field by field. `tm_year` counts from 1900 and `tm_mon` counts from zero,
    // as `std::tm` requires.
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 5;
    local.tm_min = 6;
    local.tm_sec = 7;
    // A negative `tm_isdst` lets `mktime` decide whether daylight saving applies. The result then
    // matches the local wall clock in any season, and so matches the digits the expected file
    // names carry.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// While set, the file system has neither rename without replacing nor hard
// links (FAT).
bool g_fat = false;
// When set, runs once just before a plain rename of a settings file aside.
std::function<void()> g_beforeAPlainMoveAside;

}  // namespace

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
    using Renameat2 = int (*)(int, const char*, int, const char*, unsigned int);
    // The function-local static looks the C library's definition up once. `RTLD_NEXT` skips this
    // definition and finds the next one in lookup order.
    static const auto next = reinterpret_cast<Renameat2>(::dlsym(RTLD_NEXT, "renameat2"));
    // With the flag set, only no-replace renames fail, with `EINVAL`. Plain renames through this
    // call still pass, so the code under test must fall back to another way of claiming a free
    // name.
    if (g_fat && (flags & RENAME_NOREPLACE)) {
        errno = EINVAL;
        return -1;
    }
    return next(fromFolder, from, toFolder, to, flags);
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    using Linkat = int (*)(int, const char*, int, const char*, int);
    static const auto next = reinterpret_cast<Linkat>(::dlsym(RTLD_NEXT, "linkat"));
    // With the flag set, every hard link fails with `EPERM`, leaving a plain rename as the only
    // way to move a file.
    if (g_fat) {
        errno = EPERM;
        return -1;
    }
    return next(fromFolder, from, toFolder, to, flags);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    using Renameat = int (*)(int, const char*, int, const char*);
    static const auto next = reinterpret_cast<Renameat>(::dlsym(RTLD_NEXT, "renameat"));
    // `std::exchange` empties the hook before calling it. The hook's own `moveAsideUnreadable`
    // reaches this wrapper again, and must then pass straight through instead of running the hook
    // a second time.
    if (g_beforeAPlainMoveAside && std::string_view(to).find(".unreadable-") != std::string_view::npos)
        std::exchange(g_beforeAPlainMoveAside, {})();
    return next(fromFolder, from, toFolder, to);
}

TEST(SettingsFile, UnreadableFileIsMovedAsideWithItsContents) {
    LogCapture log;
    TempDir dir;
    const std::string path = (dir / "config.json").string();
    lorvane::test::writeFile(path, "{ not json");

    // The test expects the returned name to be the original path plus ".unreadable-" and fourteen
    // digits: year, month, day, hour, minute and second of the given moment.
    const auto moved = moveAsideUnreadable(path, "The data is not valid JSON", localMoment());
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, path + ".unreadable-20260304050607");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(lorvane::test::readFile(*moved), "{ not json");
    // The log line must name the path, the reason in parentheses and the new name, under the
    // settings file's log category.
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
    // The plain time-stamped name and its "-2" form are both taken, the second only by a link, so
    // the first free name is "-3". The next move in the same second goes on to "-4".
    EXPECT_EQ(moveAsideUnreadable(path, {}, localMoment()), taken + "-3");
    lorvane::test::writeFile(path, "third");
    EXPECT_EQ(moveAsideUnreadable(path, {}, localMoment()), taken + "-4");

    // Each earlier file keeps its own contents, so no move replaced a name that was already in
    // use.
    EXPECT_EQ(lorvane::test::readFile(taken), "first");
    EXPECT_EQ(lorvane::test::readFile(taken + "-3"), "second");
    EXPECT_EQ(lorvane::test::readFile(taken + "-4"), "third");
}

// Two instances that move one unreadable settings file aside in the same
// second never move it to one name, on any file system: here the second
// moves it, and writes defaults in its place, between the first's check
// that a name is free and its move, on one without rename without replacing
// or hard links (FAT). The user's file is kept under one name.
TEST(SettingsFile, TwoInstancesMovingAFileAsideAtOnceNeverShareAName) {
    TempDir dir;
    const std::string path = (dir / "config.json").string();
    lorvane::test::writeFile(path, "{ broken");
    std::optional<std::string> second;
    // Making both no-replace rename and linking fail pushes the move onto the plain `renameat`
    // path, the only one that runs the hook.
    g_fat = true;
    g_beforeAPlainMoveAside = [&] {
        second = moveAsideUnreadable(path, {}, localMoment());
        lorvane::test::writeFile(path, "defaults");
    };
    // The first call picks a free name, then reaches `renameat`. The hook makes a second call move
    // "{ broken" aside under another name and put "defaults" at the path. The first call then
    // moves "defaults" under its own name.
    const auto first = moveAsideUnreadable(path, {}, localMoment());
    // Both are cleared before any `ASSERT`, which returns early, so later tests see the wrappers
    // pass everything through.
    g_fat = false;
    g_beforeAPlainMoveAside = {};
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(lorvane::test::readFile(*second), "{ broken");
    EXPECT_EQ(lorvane::test::readFile(*first), "defaults");
}

TEST(SettingsFile, MissingFileIsReportedNotMoved) {
    LogCapture log;
    TempDir dir;
    // A path with nothing at it gives no name, logs the failure and creates no file in the folder.
    EXPECT_FALSE(moveAsideUnreadable((dir / "config.json").string()));
    EXPECT_TRUE(log.containsPart("Could not move the unreadable settings file")) << log.dump();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(SettingsFile, ReadingTellsAMissingFileFromOneThatCannotBeRead) {
    TempDir dir;
    lorvane::test::writeFile(dir / "file", "bytes");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    // Nobody ever opens the pipe for writing, so a plain blocking open for reading would never
    // return.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    using Status = SettingsFileRead::Status;
    struct Case {
        const char* name;
        Status status;
        const char* bytes;
    };
    const Case cases[] = {
        {"missing", Status::missing, ""},   {"file", Status::read, "bytes"},
        {"folder", Status::unreadable, ""}, {"dangling", Status::symbolicLink, ""},
        {"pipe", Status::unreadable, ""},  // nobody writes to it: opening it would wait
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        // Reading runs on its own thread so that a read stuck on the pipe shows as a timeout
        // instead of hanging the whole test run.
        auto reading = std::async(std::launch::async, [&] { return lorvane::readSettingsFile(path); });
        if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "reading waited for a writer";
            ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));  // lets it go
        }
        // `get` waits for the thread. After a timeout, the non-blocking open for writing has let
        // the blocked open finish.
        const SettingsFileRead read = reading.get();
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.bytes, c.bytes);
        // An error text is expected exactly for the unreadable and symbolic-link cases.
        EXPECT_EQ(read.error.empty(), c.status == Status::missing || c.status == Status::read);
        // `settingsFileExists` counts a dangling link, a folder and a pipe as present, and only
        // nothing at all as missing.
        EXPECT_EQ(lorvane::settingsFileExists(path), c.status != Status::missing);
    }
}

// A cloned project may hold a link in place of its settings folder or of a
// settings file, pointing anywhere: nothing is read from it, moved, copied
// or written through it, and the link itself stays.
TEST(SettingsFile, ASymbolicLinkIsNeitherReadNorMovedNorWrittenThrough) {
    namespace fs = std::filesystem;
    TempDir dir;
    const fs::path outside = dir / "outside";
    lorvane::test::writeFile(outside / "other.json", "another program's file");
    lorvane::test::writeFile(outside / "folder/config.json", "another program's settings");
    struct Target {
        const char* what;
        std::string target;  // relative to the link's folder; "" for a loop
    };
    const Target targets[] = {
        {"a file outside", (outside / "other.json").string()},
        {"a folder outside", (outside / "folder").string()},
        {"nowhere", (outside / "missing").string()},
        {"a loop", ""},
    };
    // Each target is tried once with the settings folder itself as the link and once with the
    // settings file inside a real folder as the link.
    for (const bool linkedFolder : {true, false}) {
        for (const Target& t : targets) {
            SCOPED_TRACE(std::string(linkedFolder ? "settings folder to " : "settings file to ") + t.what);
            const fs::path settings = dir / "project/ProjectConfig.orrelinlorvproj";
            // Clears the previous round's link, so each round starts from an empty project folder.
            fs::remove_all(dir / "project");
            fs::create_directories(settings.parent_path());
            if (!linkedFolder)
                fs::create_directory(settings);
            const fs::path link = linkedFolder ? settings : settings / "config.json";
            // An empty target makes the link point at itself, a loop that can never resolve.
            fs::create_symlink(t.target.empty() ? link : fs::path(t.target), link);
            const std::string path = (settings / "config.json").string();
            // The snapshot taken before any call lets the final check show that no file was read
            // through, moved, copied or created anywhere under the temporary folder.
            const auto before = lorvane::test::folderSnapshot(dir.path());

            // The expected link is the link's own path, not the settings file's path, together
            // with whether it is the folder.
            const lorvane::SettingsLink expected{link.string(), linkedFolder};
            const SettingsFileRead read = lorvane::readSettingsFile(path);
            EXPECT_EQ(read.status, SettingsFileRead::Status::symbolicLink);
            EXPECT_TRUE(read.bytes.empty());
            EXPECT_EQ(read.link, expected);
            EXPECT_FALSE(moveAsideUnreadable(path, "unreadable", localMoment()));
            EXPECT_FALSE(lorvane::copyAsideUnreadable(path, "unreadable", localMoment()));
            std::string error;
            // Writing is refused, and the error text is the same notice the link yields, as
            // checked next.
            EXPECT_FALSE(lorvane::writeFileAtomically(path, "{}", &error));
            EXPECT_EQ(error, expected.notice());

            EXPECT_EQ(lorvane::test::folderSnapshot(dir.path()), before);
        }
    }
    // The notice says "folder" or "file" according to the flag and otherwise uses the same
    // wording.
    EXPECT_EQ(lorvane::SettingsLink({"/p/ProjectConfig.orrelinlorvproj", true}).notice(),
              "The settings folder /p/ProjectConfig.orrelinlorvproj is a symbolic link; Lorvane neither reads "
              "nor writes it.");
    EXPECT_EQ(lorvane::SettingsLink({"/p/s/config.json", false}).notice(),
              "The settings file /p/s/config.json is a symbolic link; Lorvane neither reads nor writes it.");
}

TEST(SettingsFile, AFileOverTheSizeBoundIsUnreadableAndItsSizeNamed) {
    TempDir dir;
    const std::string path = (dir / "config.json").string();
    // Both sizes are tried, so the limit is shown to be inclusive: at the bound the file is read,
    // one byte past it the file is refused.
    for (const std::uint64_t size : {lorvane::kMaximumSettingsFileSize, lorvane::kMaximumSettingsFileSize + 1}) {
        SCOPED_TRACE(size);
        // Sparse: the size costs no disk.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // `ftruncate` extends the empty file with zeros without allocating blocks, so even the 16
        // MiB case writes almost nothing.
        ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
        ::close(fd);

        const SettingsFileRead read = lorvane::readSettingsFile(path);
        if (size <= lorvane::kMaximumSettingsFileSize) {
            EXPECT_EQ(read.status, SettingsFileRead::Status::read);
            EXPECT_EQ(read.bytes.size(), size);
        } else {
            EXPECT_EQ(read.status, SettingsFileRead::Status::unreadable);
            EXPECT_TRUE(read.bytes.empty());
            // The error names the actual size, for example 16777217 bytes for the file one byte
            // over the bound.
            EXPECT_NE(read.error.find(std::to_string(size) + " bytes"), std::string::npos) << read.error;
        }
    }
    // `16 << 20` is 16 × 1,048,576 = 16,777,216 bytes.
    EXPECT_EQ(lorvane::kMaximumSettingsFileSize, 16u << 20);
}
