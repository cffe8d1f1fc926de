#include "platform/StagedFiles.h"

#include "platform/NewFile.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

using namespace lorvane;
namespace fs = std::filesystem;

namespace {

// The calls of renameat2 (the moves that never replace) that fail with EIO,
// counted from 1 since the count was last set; none when empty.
std::set<int> g_failingMoves;
std::atomic<int> g_moves{0};
// As on a file system that lacks the no-replace flag (NFS, some FUSE ones).
std::atomic<bool> g_noReplaceFlag{true};

}  // namespace

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
    using Renameat2 = int (*)(int, const char*, int, const char*, unsigned int);
    static const auto next = reinterpret_cast<Renameat2>(::dlsym(RTLD_NEXT, "renameat2"));
    if (!g_noReplaceFlag && (flags & RENAME_NOREPLACE)) {
        errno = EINVAL;
        return -1;
    }
    if (!g_failingMoves.empty() && g_failingMoves.contains(++g_moves)) {
        errno = EIO;
        return -1;
    }
    return next(fromFolder, from, toFolder, to, flags);
}

namespace {

// Writes the files (relative path and bytes) as a set into folder, replacing
// their namesakes (or as place says: a new folder is made at folder).
void placeFiles(const fs::path& folder, const std::map<std::string, std::string>& files,
                StagedFiles::Place place = StagedFiles::Place::replacingIn) {
    const bool newFolder = place == StagedFiles::Place::newFolder;
    const OpenFolder target((newFolder ? folder.parent_path() : folder).string());
    StagedFiles staged(target, place, folder.string(), newFolder ? folder.filename().string() : std::string());
    Guards made;
    try {
        for (const auto& [relative, bytes] : files) {
            const fs::path path(relative);
            NewFile file(staged.folder(path.parent_path().string()), path.filename().string());
            file.append(bytes);
            file.replace();
            staged.add(relative);
        }
        staged.publishAsTheEnd(made);
    } catch (...) {
        staged.discard();
        for (auto guard = made.rbegin(); guard != made.rend(); ++guard)
            if (*guard)
                (*guard)->remove();
        throw;
    }
}

const std::map<std::string, std::string> kEarlier{{"index.html", "old"}, {"js/app.js", "old"}, {"notes.txt", "mine"}};
const std::map<std::string, std::string> kNew{{"index.html", "new"}, {"js/app.js", "new"}, {"js/new.js", "new"}};

// Over earlier files, a set whose move into place fails part-way (here the
// second file's, on a failing disk) puts every earlier file back: the folder
// is as it was, and the failure names the path where the file goes.
TEST(StagedFiles, AMoveThatFailsPartWayPutsEveryEarlierFileBack) {
    test::TempDir dir;
    for (const auto& [relative, bytes] : kEarlier)
        test::writeFile(dir / "r" / relative, bytes);
    const auto before = test::folderSnapshot(dir.path());
    g_moves = 0;
    g_failingMoves = {2};
    try {
        placeFiles(dir / "r", kNew);
        ADD_FAILURE() << "placed";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EIO);
        EXPECT_EQ(std::string(error.what()).rfind((dir / "r/js/app.js").string() + ": ", 0), 0u) << error.what();
    }
    g_failingMoves.clear();
    EXPECT_EQ(test::folderSnapshot(dir.path()), before);

    placeFiles(dir / "r", kNew);
    auto placed = before;
    placed["r/index.html"] = placed["r/js/app.js"] = placed["r/js/new.js"] = "new";
    EXPECT_EQ(test::folderSnapshot(dir.path()), placed);
}

// An earlier file that can't be put back after such a failure is said, with
// the failure, and kept in a folder that the next run does not take for a
// staging folder of its own.
TEST(StagedFiles, AnEarlierFileThatCantBePutBackIsSaidAndKept) {
    test::TempDir dir;
    for (const auto& [relative, bytes] : kEarlier)
        test::writeFile(dir / "r" / relative, bytes);
    g_moves = 0;
    // The second file's move, and then putting back the first earlier file.
    g_failingMoves = {2, 4};
    try {
        placeFiles(dir / "r", kNew);
        ADD_FAILURE() << "placed";
    } catch (const EarlierFilesNotPutBack& error) {
        const std::string what = error.what();
        EXPECT_EQ(what.rfind("The earlier files could not all be put back (" + (dir / "r/index.html").string() +
                                 ": Input/output error (kept as .earlier-0)): they are kept in " +
                                 (dir / "r/lorvane-earlier-").string(),
                             0),
                  0u)
            << what;
        try {
            std::rethrow_exception(error.failure());
        } catch (const std::system_error& failure) {
            EXPECT_EQ(failure.code().value(), EIO);
        }
    }
    g_failingMoves.clear();
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(dir / "r"))
        if (entry.path().filename().string().starts_with("lorvane-earlier-"))
            kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(test::readFile(kept.front() / ".earlier-0"), "old");
    EXPECT_EQ(test::readFile(dir / "r/js/app.js"), "old");
    EXPECT_EQ(test::readFile(dir / "r/notes.txt"), "mine");

    placeFiles(dir / "r", kNew);
    EXPECT_EQ(test::readFile(kept.front() / ".earlier-0"), "old") << "a later run leaves it";
}

// A staging folder says whose it is: while its run holds it, another run
// that would write into the same folder is refused and leaves it alone; once
// its run is gone (killed, here: its lock let go without removing it), the
// next run that stages there removes it.
TEST(StagedFiles, AStagingFolderGoesOnlyOnceItsRunIsGone) {
    test::TempDir dir;
    fs::create_directories(dir / "r");
    const OpenFolder target((dir / "r").string());
    std::optional<StagedFiles> live(std::in_place, target, StagedFiles::Place::replacingIn, target.path());
    test::writeFile(dir / "r/user.txt", "mine");
    EXPECT_TRUE(anotherRunStagesIn(OpenFolder((dir / "r").string())));
    const auto refusal = [&]() -> std::optional<PlacementRefused::Reason> {
        try {
            placeFiles(dir / "r", kNew);
        } catch (const PlacementRefused& refused) {
            EXPECT_EQ(refused.path(), (dir / "r").string());
            return refused.reason();
        }
        return std::nullopt;
    };
    EXPECT_EQ(refusal(), PlacementRefused::Reason::writing);
    const auto staged = test::folderSnapshot(dir.path());
    EXPECT_EQ(staged.size(), 3u) << "r, its staging folder and the user's file";

    // Gone without a word: its guard forgotten, the folder stays, and
    // nobody holds it.
    fs::path left;
    for (const auto& entry : fs::directory_iterator(dir / "r"))
        if (isStagingName(entry.path().filename().string()))
            left = entry.path();
    ASSERT_FALSE(left.empty());
    live.reset();
    test::writeFile(left / "js/app.js", "a run's, unfinished");
    EXPECT_FALSE(anotherRunStagesIn(OpenFolder((dir / "r").string())));
    EXPECT_EQ(refusal(), std::nullopt);
    auto placed = std::map<std::string, std::string>{{"r", "folder"}, {"r/user.txt", "mine"}, {"r/js", "folder"}};
    placed["r/index.html"] = placed["r/js/app.js"] = placed["r/js/new.js"] = "new";
    EXPECT_EQ(test::folderSnapshot(dir.path()), placed);
}

// A folder of the user's whose name only looks like a staging folder's is
// not one: it stays, whatever it holds, beside a staging folder of a run that
// is gone, which goes.
TEST(StagedFiles, OnlyAStagingFoldersOwnNameIsTakenForOne) {
    test::TempDir dir;
    const std::string gone = ".lorvane-0123456789abcdef.tmp";
    const char* const lookalikes[] = {
        ".lorvane-notes.tmp",
        ".lorvane-0123456789ABCDEF.tmp",   // not a name of ours
        ".lorvane-0123456789abcde.tmp",    // a digit short
        ".lorvane-0123456789abcdef0.tmp",  // a digit more
        ".lorvane-0123456789abcdeg.tmp",
    };
    std::map<std::string, std::string> expected{{"r", "folder"}, {"r/index.html", "new"}, {"r/js", "folder"},
                                                {"r/js/app.js", "new"}, {"r/js/new.js", "new"}};
    test::writeFile(dir / "r" / gone / "js/app.js", "a run's, unfinished");
    for (const std::string name : lookalikes) {
        EXPECT_FALSE(isStagingName(name)) << name;
        test::writeFile(dir / "r" / name / "kept.txt", "mine");
        expected["r/" + name] = "folder";
        expected["r/" + name + "/kept.txt"] = "mine";
    }
    EXPECT_TRUE(isStagingName(gone));

    placeFiles(dir / "r", kNew);
    EXPECT_EQ(test::folderSnapshot(dir.path()), expected);
}

// On a file system without the no-replace flag, every way of placing a set
// works, and none replaces what is at a name that it must not replace: a
// new folder is made at a taken name neither over a folder nor over a file.
TEST(StagedFiles, PlacesASetOnAFileSystemWithoutTheNoReplaceFlag) {
    using Place = StagedFiles::Place;
    g_noReplaceFlag = false;
    const struct Restored {
        ~Restored() { g_noReplaceFlag = true; }
    } restored;
    test::TempDir dir;
    for (const auto& [relative, bytes] : kEarlier)
        test::writeFile(dir / "r" / relative, bytes);
    placeFiles(dir / "r", kNew);
    placeFiles(dir / "new", kNew, Place::newFolder);
    fs::create_directories(dir / "files");
    placeFiles(dir / "files", kNew, Place::newIn);
    auto placed = test::folderSnapshot(dir.path());
    EXPECT_EQ(placed["r/index.html"], "new");
    EXPECT_EQ(placed["r/notes.txt"], "mine");
    EXPECT_EQ(placed["new/js/new.js"], "new");
    EXPECT_EQ(placed["files/js/app.js"], "new");

    test::writeFile(dir / "taken", "mine");
    for (const char* taken : {"r", "new", "taken"}) {
        const auto before = test::folderSnapshot(dir.path());
        try {
            placeFiles(dir / taken, {{"index.html", "other"}}, Place::newFolder);
            ADD_FAILURE() << taken << " replaced";
        } catch (const PlacementRefused& refused) {
            EXPECT_EQ(refused.reason(), PlacementRefused::Reason::taken) << taken;
        }
        EXPECT_EQ(test::folderSnapshot(dir.path()), before) << taken;
    }
}

}  // namespace
