#include "platform/RemovedOnInterrupt.h"

#include "platform/OpenFolder.h"
#include "support/HeapCount.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace lorvane;
namespace fs = std::filesystem;

namespace {

using Guards = std::vector<std::unique_ptr<RemovedOnInterrupt>>;

// A guard of a folder that path names, made now.
std::unique_ptr<RemovedOnInterrupt> madeFolder(const fs::path& path, Removal removal) {
    const OpenFolder parent(path.parent_path().string());
    const std::string name = path.filename().string();
    return RemovedOnInterrupt::made(parent.fd(), name, removal,
                                    [&] { return ::mkdirat(parent.fd(), name.c_str(), 0777) == 0; });
}

// A guard of a file that path names, made now.
std::unique_ptr<RemovedOnInterrupt> madeFile(const fs::path& path) {
    const OpenFolder parent(path.parent_path().string());
    const std::string name = path.filename().string();
    return RemovedOnInterrupt::made(parent.fd(), name, Removal::file, [&] {
        const int fd = ::openat(parent.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return fd >= 0 && ::close(fd) == 0;
    });
}

// A program whose writing fails because the interrupt's handling removed its
// folder ends on its own while the handling still runs: it must not end
// first, with its own status and half of the folder left.
TEST(RemovedOnInterruptDeathTest, AProgramEndingDuringTheHandlingWaitsForItAndEndsWithTheSignalsStatus) {
    test::TempDir dir;
    const fs::path first = dir / "first";
    const fs::path folder = dir / "folder";

    const auto interruptedThenEnding = [&] {
        removeOnInterrupt();
        const auto folderGuard = madeFolder(folder, Removal::wholeFolder);
        for (int i = 0; i < 5000; ++i)
            test::writeFile(folder / std::to_string(i), "");
        const auto firstGuard = madeFile(first);
        std::raise(SIGTERM);
        // The entries go newest first: once the first is gone, the folder is
        // being removed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (fs::exists(first) && std::chrono::steady_clock::now() < deadline) {
        }
        std::exit(1);
    };
    EXPECT_EXIT(interruptedThenEnding(), ::testing::ExitedWithCode(128 + SIGTERM), "");
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(folder));
}

// A run made out (as the folder of its reports), folders, files and a staged
// folder in it; meanwhile another run and the user put their own things in
// out, a made folder was replaced by a link to the user's folder, a made
// file by another one, a made file was moved away and a link to it put at
// its name, and a link to that folder was put in the staged one.
Guards makeWhileOthersWrite(const fs::path& dir) {
    const fs::path out = dir / "out";
    Guards made;
    made.push_back(madeFolder(out, Removal::emptyFolder));
    made.push_back(madeFolder(out / "empty", Removal::emptyFolder));
    made.push_back(madeFolder(out / "swapped", Removal::emptyFolder));
    made.push_back(madeFile(out / "ours.json"));
    made.push_back(madeFile(out / "replaced.json"));
    made.push_back(madeFile(out / "moved.json"));
    made.push_back(madeFolder(out / "staged", Removal::wholeFolder));
    test::writeFile(out / "staged/js/app.js", "ours");

    test::writeFile(out / "user-notes.txt", "mine");
    test::writeFile(out / "20200101000000/index.html", "another run's");
    fs::remove(out / "swapped");
    fs::create_directory_symlink(dir / "victim", out / "swapped");
    test::writeFile(out / "theirs.json", "theirs");
    fs::rename(out / "theirs.json", out / "replaced.json");
    fs::rename(out / "moved.json", out / "kept.json");
    fs::create_symlink("kept.json", out / "moved.json");
    fs::create_directory_symlink(dir / "victim", out / "staged/js/victim");
    return made;
}

// An interrupt removes what a failure removes: what the run made, newest
// first, each only while it is still the entry that was made and never
// through a link; a folder only when nothing else is in it, but for the
// staged folder, which is the run's own whole.
TEST(RemovedOnInterruptDeathTest, AnInterruptAndAFailureRemoveOnlyWhatTheRunMade) {
    for (const int signal : {SIGINT, SIGTERM, 0}) {
        SCOPED_TRACE(signal);
        test::TempDir dir;
        test::writeFile(dir / "victim/app.js", "mine");
        if (signal != 0) {
            const auto interrupted = [&] {
                removeOnInterrupt();
                const Guards made = makeWhileOthersWrite(dir.path());
                std::raise(signal);
                for (;;)
                    ::pause();
            };
            EXPECT_EXIT(interrupted(), ::testing::ExitedWithCode(128 + signal), "");
        } else {
            Guards made = makeWhileOthersWrite(dir.path());
            for (auto guard = made.rbegin(); guard != made.rend(); ++guard)
                (*guard)->remove();
        }
        const std::map<std::string, std::string> expected{
            {"out", "folder"},
            {"out/20200101000000", "folder"},
            {"out/20200101000000/index.html", "another run's"},
            {"out/kept.json", ""},
            {"out/moved.json", "-> kept.json"},
            {"out/replaced.json", "theirs"},
            {"out/swapped", "-> " + (dir / "victim").string()},
            {"out/user-notes.txt", "mine"},
            {"victim", "folder"},
            {"victim/app.js", "mine"},
        };
        EXPECT_EQ(test::folderSnapshot(dir.path()), expected);
    }
}

// Making a guard with the heap at a memory limit's ceiling, to within every
// few bytes: whatever allocation is refused, what make() made is guarded, or
// nothing was made and the refusal is thrown; never a hang (a guard
// destroyed under the lock that its destructor takes) nor an entry left
// unguarded.
TEST(RemovedOnInterruptDeathTest, AGuardMadeWithTheHeapAtItsCeilingGuardsWhatWasMadeOrMakesNothing) {
    if (!memory::limitRefusesAllocations)
        GTEST_SKIP() << "AddressSanitizer's allocator refuses nothing";
    test::TempDir dir;
    const std::string name = ".lorvane-0123456789abcdef.tmp";  // too long to be kept inside a string
    const auto everyRoom = [&](Removal removal) {
        const OpenFolder folder(dir.path().string());
        const std::function<bool()> make = [&] {
            if (removal == Removal::wholeFolder)
                return ::mkdirat(folder.fd(), name.c_str(), 0777) == 0;
            const int fd = ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            return fd >= 0 && ::close(fd) == 0;
        };
        std::unique_ptr<RemovedOnInterrupt> guard;
        const auto made = [&] {
            struct stat info;
            return ::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        };
        test::callAtTheCeiling([&] { guard = RemovedOnInterrupt::made(folder.fd(), name, removal, make); },
                               [&](bool refused) -> std::string {
                                   if (refused == made())
                                       return made() ? "made, unguarded" : "nothing made, guarded";
                                   if (guard)
                                       guard->remove();
                                   guard.reset();
                                   return made() ? "left by its guard" : "";
                               });
    };
    for (const Removal removal : {Removal::file, Removal::wholeFolder})
        EXPECT_EXIT(everyRoom(removal), ::testing::ExitedWithCode(0), "");
}

// The interrupt's handling removes a folder guarded whole with the heap at a
// memory limit's ceiling: its thread takes no memory to list the folder, so
// the refusal of an allocation there can't end the program in
// std::terminate with the folder left.
TEST(RemovedOnInterruptDeathTest, AnInterruptWithTheHeapAtItsCeilingRemovesAFolderGuardedWhole) {
    if (!memory::limitRefusesAllocations)
        GTEST_SKIP() << "AddressSanitizer's allocator refuses nothing";
    test::TempDir dir;
    const fs::path folder = dir / "staged";
    const auto interrupted = [&] {
        removeOnInterrupt();
        const auto guard = madeFolder(folder, Removal::wholeFolder);
        for (int i = 0; i < 300; ++i)
            test::writeFile(folder / ("js/page-" + std::to_string(i) + ".js"), "");
        const test::HeapFilledToTheCeiling full(128 << 20, 0);
        std::raise(SIGTERM);
        for (;;)
            ::pause();
    };
    EXPECT_EXIT(interrupted(), ::testing::ExitedWithCode(128 + SIGTERM), "");
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
