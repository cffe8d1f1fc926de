#include "platform/StagedFiles.h"

#include "platform/MemoryLimit.h"
#include "platform/NewFile.h"
#include "platform/ProcessMark.h"
#include "support/HeapCount.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

using namespace lorvane;
namespace fs = std::filesystem;

namespace {

// The calls of renameat2 (the moves that never replace; where the file
// system lacks its flag, the hard links that stand in for them) that fail
// with EIO, counted from 1 since the count was last set; none when empty. And
// the name whose plain move (renameat) from one folder into another under the
// same name fails with EIO, once; none when empty.
std::set<int> g_failingMoves;
std::atomic<int> g_moves{0};
std::string g_failingPlainMove;

// What the file system has: the no-replace flag of renameat2 (which NFS and
// some FUSE ones lack), hard links, a rename of a folder over an empty one,
// fallocate and a file's birth time (which FAT through FUSE lacks, as it
// lacks the others, and NFSv3 too); and how it behaves: whether a rename
// keeps the time a file was last written (fusefat sets it anew) and whether a
// folder is listed in the order its entries came into it (FAT) rather than in
// one of the file system's own.
struct FileSystemCalls {
    bool noReplaceFlag = true;
    bool hardLinks = true;
    bool folderOverAnEmptyOne = true;
    bool fallocate = true;
    bool birthTime = true;
    bool renameKeepsTheTime = true;
    bool listsInOrderOfMaking = false;
};
FileSystemCalls g_calls;
constexpr FileSystemCalls kFat{.noReplaceFlag = false,
                               .hardLinks = false,
                               .folderOverAnEmptyOne = false,
                               .fallocate = false,
                               .birthTime = false,
                               .renameKeepsTheTime = false,
                               .listsInOrderOfMaking = true};

// While set, every fsync of a descriptor whose path ends so fails with EIO.
std::string g_failingSync;
// While set, every syncfs fails with EIO.
bool g_failingSyncfs = false;

// When set, runs once just after a folder of that name is made: what
// happens then.
std::pair<std::string, std::function<void()>> g_afterMakingAFolder;

// When set, runs once just before a folder is made at that path: what
// happens meanwhile.
std::pair<fs::path, std::function<void()>> g_beforeMakingAFolder;

// When set, runs once just before a plain move (renameat) of a file of that
// name from one folder into another: what happens meanwhile.
std::pair<std::string, std::function<void()>> g_beforeAPlainMove;

// When set, runs once just before a move that never replaces (renameat2 with
// its flag, where the file system has it) of a file of that name from one
// folder into another: what happens meanwhile.
std::pair<std::string, std::function<void()>> g_beforeAMoveThatNeverReplaces;

// For a folder listed in the order its entries came into it: when each inode
// came in under a name, counted (made, renamed or linked there).
std::map<ino_t, long> g_cameIn;
long g_entriesCome = 0;

void cameIn(int folder, const char* name) {
    struct stat info;
    if (g_calls.listsInOrderOfMaking && ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0)
        g_cameIn[info.st_ino] = ++g_entriesCome;
}

// Whether this move fails as g_failingMoves says (with EIO), counting it.
bool failsAsAMove() {
    if (g_failingMoves.empty() || !g_failingMoves.contains(++g_moves))
        return false;
    errno = EIO;
    return true;
}

bool isFolderAt(int folder, const char* name) {
    struct stat info;
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// While set, what a run does to the disk below g_eventsIn (where its staging
// folder is), in order: "sync <path>" (a file's or a folder's data and
// names synced), "move <path> <path>" (a rename), "make <path>" and
// "remove <path>" (a folder made or removed), and, as they are seen,
// "journal written" (a list of moves there) and "staging gone". Paths are
// relative to g_eventsIn, with a staging folder's name shown as "S".
std::optional<std::vector<std::string>> g_events;
fs::path g_eventsIn;
bool g_journalSeen = false;
bool g_stagingSeen = false;

std::string shownPath(std::string path) {
    const std::string in = g_eventsIn.string() + "/";
    path = path.starts_with(in) ? path.substr(in.size()) : path == g_eventsIn.string() ? "." : path;
    const std::size_t hidden = path.find(".lorvane-");
    if (hidden != std::string::npos)
        path.replace(hidden, std::char_traits<char>::length(".lorvane-0123456789abcdef.tmp"), "S");
    return path;
}

std::string pathOfDescriptor(int fd) {
    std::error_code error;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

void noteEvent(const std::string& event) {
    if (!g_events)
        return;
    bool journal = false, staging = false;
    for (const auto& entry : fs::directory_iterator(g_eventsIn))
        if (entry.path().filename().string().starts_with(".lorvane-")) {
            staging = true;
            journal = journal || fs::exists(entry.path() / "moves");
        }
    if (journal && !g_journalSeen)
        g_events->push_back("journal written");
    if (g_stagingSeen && !staging)
        g_events->push_back("staging gone");
    g_journalSeen = g_journalSeen || journal;
    g_stagingSeen = staging;
    if (!event.empty())
        g_events->push_back(event);
}

void noteMove(int fromFolder, const char* from, int toFolder, const char* to) {
    if (g_events)
        noteEvent("move " + shownPath(pathOfDescriptor(fromFolder) + "/" + from) + " " +
                  shownPath(pathOfDescriptor(toFolder) + "/" + to));
}

// What a rename does to the file at to besides: a file system that sets the
// time it was last written anew does so (here a second later, whatever the
// clock's grain).
void renamed(int folder, const char* to) {
    cameIn(folder, to);
    struct stat info;
    if (!g_calls.renameKeepsTheTime && ::fstatat(folder, to, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
        timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
        times[1].tv_sec += 1;
        ::utimensat(folder, to, times, AT_SYMLINK_NOFOLLOW);
    }
}

}  // namespace

namespace {

// While set, whether a call looked at a file through another process's
// descriptor (/proc/<pid>/fd/<n>, followed to the file behind, which never
// answers on a mount that stopped answering: the caller then sleeps beyond
// SIGKILL).
std::optional<std::atomic<bool>> g_throughAnotherProcess;

void lookingAt(int folder, const char* name, int flags = 0) {
    if (!g_throughAnotherProcess || (flags & AT_SYMLINK_NOFOLLOW) || !name)
        return;
    const std::string path = name[0] == '/' ? name : pathOfDescriptor(folder) + "/" + name;
    const std::string self = "/proc/" + std::to_string(::getpid()) + "/";
    const std::size_t fd = path.find("/fd/");
    if (path.starts_with("/proc/") && !path.starts_with("/proc/self/") && !path.starts_with(self) &&
        fd != std::string::npos && fd > 6 && fd + 4 < path.size())
        *g_throughAnotherProcess = true;
}

}  // namespace

extern "C" int fstatat(int folder, const char* name, struct stat* info, int flags) {
    using Fstatat = int (*)(int, const char*, struct stat*, int);
    static const auto next = reinterpret_cast<Fstatat>(::dlsym(RTLD_NEXT, "fstatat"));
    lookingAt(folder, name, flags);
    return next(folder, name, info, flags);
}

extern "C" int stat(const char* path, struct stat* info) {
    using Stat = int (*)(const char*, struct stat*);
    static const auto next = reinterpret_cast<Stat>(::dlsym(RTLD_NEXT, "stat"));
    lookingAt(AT_FDCWD, path);
    return next(path, info);
}

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static const auto next = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    if (g_events)
        noteEvent("sync " + shownPath(pathOfDescriptor(fd)));
    if (!g_failingSync.empty() && pathOfDescriptor(fd).ends_with(g_failingSync)) {
        errno = EIO;
        return -1;
    }
    return next(fd);
}

// (Without a birth time where the file system keeps none.)
extern "C" int statx(int folder, const char* name, int flags, unsigned int mask, struct statx* info) {
    using Statx = int (*)(int, const char*, int, unsigned int, struct statx*);
    static const auto next = reinterpret_cast<Statx>(::dlsym(RTLD_NEXT, "statx"));
    lookingAt(folder, name, flags);
    const int told = next(folder, name, flags, g_calls.birthTime ? mask : mask & ~STATX_BTIME, info);
    if (told == 0 && !g_calls.birthTime) {
        info->stx_mask &= ~STATX_BTIME;
        info->stx_btime = {};
    }
    return told;
}

// (All of a file system: what is below the folder too.)
extern "C" int syncfs(int fd) {
    using Syncfs = int (*)(int);
    static const auto next = reinterpret_cast<Syncfs>(::dlsym(RTLD_NEXT, "syncfs"));
    if (g_events)
        noteEvent("sync all below " + shownPath(pathOfDescriptor(fd)));
    if (g_failingSyncfs) {
        errno = EIO;
        return -1;
    }
    return next(fd);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
    using Renameat2 = int (*)(int, const char*, int, const char*, unsigned int);
    static const auto next = reinterpret_cast<Renameat2>(::dlsym(RTLD_NEXT, "renameat2"));
    if (!g_calls.noReplaceFlag && (flags & RENAME_NOREPLACE)) {
        errno = EINVAL;
        return -1;
    }
    if (failsAsAMove())
        return -1;
    if (g_beforeAMoveThatNeverReplaces.second && (flags & RENAME_NOREPLACE) &&
        g_beforeAMoveThatNeverReplaces.first == from && g_beforeAMoveThatNeverReplaces.first == to &&
        fromFolder != toFolder)
        std::exchange(g_beforeAMoveThatNeverReplaces, {}).second();
    noteMove(fromFolder, from, toFolder, to);
    const int moved = next(fromFolder, from, toFolder, to, flags);
    if (moved == 0)
        renamed(toFolder, to);
    return moved;
}

namespace {

// The memory limit of the tests that fill the heap to its ceiling.
constexpr std::size_t kLimit = std::size_t(128) << 20;
// When set, the heap is filled to within this room of the ceiling as soon as
// an earlier index.html is renamed aside (g_full).
std::optional<std::size_t> g_fillRoomOnceSetAside;
std::optional<test::HeapFilledToTheCeiling> g_full;
// When set, the same as soon as a run locks a staging folder that holds a
// list of moves (a killed run's, to settle).
std::optional<std::size_t> g_fillRoomOnceLockingMoves;

}  // namespace

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    using Renameat = int (*)(int, const char*, int, const char*);
    static const auto next = reinterpret_cast<Renameat>(::dlsym(RTLD_NEXT, "renameat"));
    if (!g_calls.folderOverAnEmptyOne && isFolderAt(fromFolder, from) && isFolderAt(toFolder, to)) {
        errno = EPERM;
        return -1;
    }
    if (!g_failingPlainMove.empty() && g_failingPlainMove == from && g_failingPlainMove == to && fromFolder != toFolder) {
        g_failingPlainMove.clear();
        errno = EIO;
        return -1;
    }
    if (g_beforeAPlainMove.second && g_beforeAPlainMove.first == from && g_beforeAPlainMove.first == to &&
        fromFolder != toFolder && !isFolderAt(fromFolder, from))
        std::exchange(g_beforeAPlainMove, {}).second();
    noteMove(fromFolder, from, toFolder, to);
    const int moved = next(fromFolder, from, toFolder, to);
    if (moved == 0)
        renamed(toFolder, to);
    if (moved == 0 && g_fillRoomOnceSetAside && !g_full && std::string_view(from) == "index.html" &&
        std::string_view(to) != "index.html")
        g_full.emplace(kLimit, *g_fillRoomOnceSetAside);
    return moved;
}

namespace {

// When set, the next lock that a run tries on a staging folder that it has
// just made (an empty one) is taken first, as by another run that took the
// folder for a gone run's between its making and that lock: g_otherLock then
// holds it.
bool g_lockNewStagingFirst = false;
int g_otherLock = -1;

std::error_code g_noError;

// While set, the file system has no locks: every flock fails with ENOLCK.
bool g_noLocks = false;

// The name of the last file that held a name for a move (".held") that a run
// tried to lock.
std::string g_lastHeldName;

// When set, the next lock that a run tries on a file that holds a name,
// just made, is taken first by a starting run's sweep, which took it for a
// killed run's: the sweep removes it before that lock (before), or only
// once the run yields (while it waits), and lets go of it then.
enum class SweepFirst { no, before, whileItWaits };
SweepFirst g_sweepFirst = SweepFirst::no;
std::pair<int, std::string> g_sweeping{-1, {}};  // its descriptor, and the path it removes

void endTheSweep() {
    ::unlink(g_sweeping.second.c_str());
    ::close(std::exchange(g_sweeping, {-1, {}}).first);
}

}  // namespace

extern "C" int sched_yield() {
    using SchedYield = int (*)();
    static const auto next = reinterpret_cast<SchedYield>(::dlsym(RTLD_NEXT, "sched_yield"));
    if (g_sweeping.first >= 0)
        endTheSweep();
    return next();
}

extern "C" int flock(int fd, int operation) {
    using Flock = int (*)(int, int);
    static const auto next = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
    if (g_noLocks) {
        errno = ENOLCK;
        return -1;
    }
    if (const fs::path file = pathOfDescriptor(fd); file.extension() == ".held") {
        g_lastHeldName = file.filename().string();
        if (g_sweepFirst != SweepFirst::no && operation == (LOCK_EX | LOCK_NB) &&
            fs::is_empty(file, g_noError)) {
            g_sweeping = {::open(file.c_str(), O_RDONLY | O_CLOEXEC), file.string()};
            next(g_sweeping.first, LOCK_EX | LOCK_NB);
            const bool before = std::exchange(g_sweepFirst, SweepFirst::no) == SweepFirst::before;
            if (before)
                ::unlink(file.c_str());
            const int locked = next(fd, operation);
            const int code = errno;
            if (before)
                endTheSweep();
            errno = code;
            return locked;
        }
    }
    if (g_lockNewStagingFirst && operation == (LOCK_EX | LOCK_NB)) {
        const fs::path folder = pathOfDescriptor(fd);
        std::error_code error;
        if (isStagingName(folder.filename().string()) && fs::is_empty(folder, error)) {
            g_lockNewStagingFirst = false;
            g_otherLock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            next(g_otherLock, LOCK_EX | LOCK_NB);
        }
    }
    const int locked = next(fd, operation);
    struct stat journal;
    if (locked == 0 && g_fillRoomOnceLockingMoves && !g_full &&
        ::fstatat(fd, "moves", &journal, AT_SYMLINK_NOFOLLOW) == 0)
        g_full.emplace(kLimit, *g_fillRoomOnceLockingMoves);
    return locked;
}

// (Where the file system lacks fallocate, the C library's posix_fallocate
// writes past the end of the file, which FAT through FUSE refuses.)
extern "C" int fallocate(int fd, int mode, off_t offset, off_t length) {
    using Fallocate = int (*)(int, int, off_t, off_t);
    static const auto next = reinterpret_cast<Fallocate>(::dlsym(RTLD_NEXT, "fallocate"));
    if (!g_calls.fallocate) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return next(fd, mode, offset, length);
}

extern "C" int posix_fallocate(int fd, off_t offset, off_t length) {
    using PosixFallocate = int (*)(int, off_t, off_t);
    static const auto next = reinterpret_cast<PosixFallocate>(::dlsym(RTLD_NEXT, "posix_fallocate"));
    return g_calls.fallocate ? next(fd, offset, length) : EPERM;
}

// A hard link made is the test builds' moment "hard link" (the first half of
// a move where the file system lacks the no-replace flag).
extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    using Linkat = int (*)(int, const char*, int, const char*, int);
    static const auto next = reinterpret_cast<Linkat>(::dlsym(RTLD_NEXT, "linkat"));
    if (!g_calls.hardLinks) {
        errno = EPERM;
        return -1;
    }
    if (failsAsAMove())
        return -1;
    const int linked = next(fromFolder, from, toFolder, to, flags);
    if (linked == 0) {
        cameIn(toFolder, to);
        interruptTesting::holdAt("hard link");
    }
    return linked;
}

// A file removed is the test builds' moment "file removed".
extern "C" int unlinkat(int folder, const char* name, int flags) {
    using Unlinkat = int (*)(int, const char*, int);
    static const auto next = reinterpret_cast<Unlinkat>(::dlsym(RTLD_NEXT, "unlinkat"));
    if (g_events && (flags & AT_REMOVEDIR))
        noteEvent("remove " + shownPath(pathOfDescriptor(folder) + "/" + name));
    const int removed = next(folder, name, flags);
    if (removed == 0 && !(flags & AT_REMOVEDIR))
        interruptTesting::holdAt("file removed");
    return removed;
}

extern "C" int mkdirat(int folder, const char* name, mode_t mode) {
    using Mkdirat = int (*)(int, const char*, mode_t);
    static const auto next = reinterpret_cast<Mkdirat>(::dlsym(RTLD_NEXT, "mkdirat"));
    if (g_beforeMakingAFolder.second && g_beforeMakingAFolder.first == fs::path(pathOfDescriptor(folder)) / name)
        std::exchange(g_beforeMakingAFolder, {}).second();
    if (g_events)
        noteEvent("make " + shownPath(pathOfDescriptor(folder) + "/" + name));
    const int made = next(folder, name, mode);
    if (made == 0)
        cameIn(folder, name);
    if (made == 0 && g_afterMakingAFolder.second && g_afterMakingAFolder.first == name)
        std::exchange(g_afterMakingAFolder, {}).second();
    return made;
}

// Where the file system lists a folder in the order its entries came into
// it, so does each listing. (A file made by openat, which the tests of
// OpenFolder stand in for, is not seen coming: taken for the newest, as a
// run's list of moves, the last entry of its staging folder, is.)
extern "C" ssize_t getdents64(int fd, void* buffer, size_t size) {
    using Getdents64 = ssize_t (*)(int, void*, size_t);
    static const auto next = reinterpret_cast<Getdents64>(::dlsym(RTLD_NEXT, "getdents64"));
    const ssize_t read = next(fd, buffer, size);
    if (read <= 0 || !g_calls.listsInOrderOfMaking)
        return read;
    char* const bytes = static_cast<char*>(buffer);
    std::vector<std::pair<long, std::string>> entries;
    for (ssize_t at = 0; at < read;) {
        const auto* entry = reinterpret_cast<const dirent64*>(bytes + at);
        const auto came = g_cameIn.find(entry->d_ino);
        const bool dots = std::string_view(entry->d_name) == "." || std::string_view(entry->d_name) == "..";
        entries.emplace_back(dots ? 0 : came == g_cameIn.end() ? g_entriesCome + 1 : came->second,
                             std::string(bytes + at, entry->d_reclen));
        at += entry->d_reclen;
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t at = 0;
    for (const auto& [came, entry] : entries) {
        std::copy(entry.begin(), entry.end(), bytes + at);
        at += entry.size();
    }
    return read;
}

namespace {

// The file system's calls as calls says while it lives.
struct CallsAsOn {
    explicit CallsAsOn(FileSystemCalls calls) { g_calls = calls; }
    ~CallsAsOn() { g_calls = {}; }
};

// Failing moves from the next one counted (see g_failingMoves) while it lives.
struct FailingMoves {
    explicit FailingMoves(std::set<int> moves, std::string plainMove = {}) {
        g_moves = 0;
        g_failingMoves = std::move(moves);
        g_failingPlainMove = std::move(plainMove);
    }
    ~FailingMoves() {
        g_failingMoves.clear();
        g_failingPlainMove.clear();
    }
};

// Stages the files (relative path and bytes) as a set for folder, replacing
// their namesakes (or as place says: a new folder is made at folder).
void stageFiles(StagedFiles& staged, const std::map<std::string, std::string>& files) {
    for (const auto& [relative, bytes] : files) {
        const fs::path path(relative);
        NewFile file(staged.folder(path.parent_path().string()), path.filename().string());
        file.reserve(bytes.size());
        file.append(bytes);
        file.replace();
        staged.add(relative);
    }
}

// What a failed run does with what it made: the staged files, then the
// folders it made for them.
void discardAll(StagedFiles& staged, Guards& made) {
    staged.discard();
    for (auto guard = made.rbegin(); guard != made.rend(); ++guard)
        if (*guard)
            (*guard)->remove();
}

// Writes the files as a set into folder (see stageFiles).
void placeFiles(const fs::path& folder, const std::map<std::string, std::string>& files,
                StagedFiles::Place place = StagedFiles::Place::replacingIn) {
    const bool newFolder = place == StagedFiles::Place::newFolder;
    const OpenFolder target((newFolder ? folder.parent_path() : folder).string());
    StagedFiles staged(target, place, folder.string(), newFolder ? folder.filename().string() : std::string());
    Guards made;
    try {
        stageFiles(staged, files);
        staged.publishAsTheEnd(made);
    } catch (...) {
        discardAll(staged, made);
        throw;
    }
}

// The reason that placeFiles is refused for; none when it places the files.
std::optional<PlacementRefused::Reason> refusal(const fs::path& folder, const std::map<std::string, std::string>& files,
                                                StagedFiles::Place place = StagedFiles::Place::replacingIn) {
    try {
        placeFiles(folder, files, place);
    } catch (const PlacementRefused& refused) {
        return refused.reason();
    }
    return std::nullopt;
}

// The hidden entries of ours in folder.
std::set<std::string> stagingIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".lorvane-"))
            names.insert(entry.path().filename().string());
    return names;
}

const std::map<std::string, std::string> kEarlier{{"index.html", "old"}, {"js/app.js", "old"}, {"notes.txt", "mine"}};
const std::map<std::string, std::string> kNew{{"index.html", "new"}, {"js/app.js", "new"}, {"js/new.js", "new"}};

// The folder below dir once the set is written over the earlier one.
std::map<std::string, std::string> withTheNewSet(std::map<std::string, std::string> earlier) {
    earlier["r/index.html"] = earlier["r/js/app.js"] = earlier["r/js/new.js"] = "new";
    return earlier;
}

void writeEarlier(const test::TempDir& dir) {
    for (const auto& [relative, bytes] : kEarlier)
        test::writeFile(dir / "r" / relative, bytes);
}

// Places files (kNew) into folder (as place says) in a child process that
// ends at once at the moment (as SIGKILL would end it, with nothing handled),
// its times-th time, on a file system with calls, its moves failing as
// failingMoves says (and the plain move of a file of the name
// failingPlainMove): whether it ended there.
bool killedAt(const fs::path& folder, const char* moment, std::set<int> failingMoves = {}, FileSystemCalls calls = {},
              int times = 1, const std::map<std::string, std::string>& files = kNew,
              std::string failingPlainMove = {}, StagedFiles::Place place = StagedFiles::Place::replacingIn) {
    static const char* killedMoment;
    static int timesLeft;
    killedMoment = moment;
    timesLeft = times;
    const pid_t child = ::fork();
    if (child == 0) {
        interruptTesting::setHold([](const char* now) {
            if (std::string_view(now) == killedMoment && --timesLeft == 0)
                ::_exit(9);
        });
        const CallsAsOn callsAsOn(calls);
        const FailingMoves failing(std::move(failingMoves), std::move(failingPlainMove));
        try {
            placeFiles(folder, files, place);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 9;
}

// Places the new file relative into folder in a child process that ends at
// once just before its plain move into place (where the file system lacks
// the calls that never replace, as FAT does): whether it ended there.
bool killedBeforeAPlainMove(const fs::path& folder, const std::string& relative) {
    const pid_t child = ::fork();
    if (child == 0) {
        const CallsAsOn calls(kFat);
        g_beforeAPlainMove = {fs::path(relative).filename().string(), [] { ::_exit(9); }};
        try {
            placeFiles(folder, {{relative, "killed"}}, StagedFiles::Place::newIn);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 9;
}

// Places files (kNew) into folder over the earlier ones in a child process
// that ends at once between setting the earlier file of the name aside and
// moving the new one in, on a file system with calls: whether it ended there.
bool killedBeforeMovingIn(const fs::path& folder, const std::string& name, FileSystemCalls calls) {
    g_beforeAMoveThatNeverReplaces = g_beforeAPlainMove = {name, [] { interruptTesting::holdAt("moving in"); }};
    const bool killed = killedAt(folder, "moving in", {}, calls);
    g_beforeAMoveThatNeverReplaces = g_beforeAPlainMove = {};
    return killed;
}

// A run into folder that fails once its files are written (a full disk, say).
void runThatFails(const fs::path& folder) {
    const OpenFolder target(folder.string());
    StagedFiles failed(target, StagedFiles::Place::replacingIn, target.path());
    stageFiles(failed, {{"index.html", "a failed run's"}});
    failed.discard();
}

// Over earlier files, a set whose move into place fails part-way (here the
// second file's, on a failing disk) puts every earlier file back: the folder
// is as it was, and the failure names the path where the file goes.
TEST(StagedFiles, AMoveThatFailsPartWayPutsEveryEarlierFileBack) {
    test::TempDir dir;
    writeEarlier(dir);
    const auto before = test::folderSnapshot(dir.path());
    try {
        const FailingMoves failing({2});
        placeFiles(dir / "r", kNew);
        ADD_FAILURE() << "placed";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EIO);
        EXPECT_EQ(std::string(error.what()).rfind((dir / "r/js/app.js").string() + ": ", 0), 0u) << error.what();
    }
    EXPECT_EQ(test::folderSnapshot(dir.path()), before);

    placeFiles(dir / "r", kNew);
    EXPECT_EQ(test::folderSnapshot(dir.path()), withTheNewSet(before));
}

// An earlier file that can't be put back after such a failure (its own put
// back fails, or the new file in its place can't be taken back out) is said,
// with the failure, and kept in the staging folder, which says what it is:
// the next run into the folder puts it back before anything else, even a
// run that then fails. Every file is tried: each that can't be put back is
// said.
TEST(StagedFiles, AnEarlierFileThatCantBePutBackIsSaidAndPutBackByTheNextRun) {
    const std::string failed = "Input/output error";
    const struct {
        std::set<int> failingMoves;  // the second file's move, and then...
        std::string failingPlainMove;
        std::vector<std::pair<std::string, std::string>> said;  // each file, why
    } cases[] = {
        {{2, 4}, {}, {{"index.html", failed}}},  // ...putting back the first earlier file
        {{2}, "index.html", {{"index.html", failed + " (the new file stays)"}}},  // ...taking the first new file back out
        {{2, 3, 4}, {}, {{"index.html", failed}, {"js/app.js", failed}}},  // ...putting back both earlier files
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        std::string said;
        for (const auto& [relative, why] : c.said)
            said += (said.empty() ? "" : "; ") + (dir / "r" / relative).string() + ": " + why;
        SCOPED_TRACE(said);
        writeEarlier(dir);
        const auto before = test::folderSnapshot(dir.path());
        try {
            const FailingMoves failing(c.failingMoves, c.failingPlainMove);
            placeFiles(dir / "r", kNew);
            ADD_FAILURE() << "placed";
        } catch (const EarlierFilesNotPutBack& error) {
            const std::string what = error.what();
            const auto kept = stagingIn(dir / "r");
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(what, "The earlier files could not all be put back (" + said + "): they are kept in " +
                                (dir / "r" / *kept.begin()).string() + " until the next run into " +
                                (dir / "r").string() + " puts them back.");
            try {
                std::rethrow_exception(error.failure());
            } catch (const std::system_error& failure) {
                EXPECT_EQ(failure.code().value(), EIO);
            }
        }
        EXPECT_NE(test::folderSnapshot(dir.path()), before);

        runThatFails(dir / "r");
        EXPECT_EQ(test::folderSnapshot(dir.path()), before);
    }
}

// A run killed while its files move into place (SIGKILL, which no program
// can handle; here a child process that ends at once at the moment) leaves a
// mixed folder and its staging folder, which says what the run set aside:
// the next run into the folder finishes the moves (or, killed while it put
// earlier files back, puts the rest back) before anything else, so that the
// folder holds one whole set even when that run then fails. Where a move is
// a hard link and then an unlink, one killed between the two (the file at
// both names) is finished, whichever way the moves go.
TEST(StagedFiles, WhatARunKilledWhileItsFilesMoveLeftIsSettledByTheNextRun) {
    const FileSystemCalls noFlag{.noReplaceFlag = false};
    const struct {
        const char* name;
        const char* moment;
        int times;
        std::set<int> failingMoves;  // in the killed run
        FileSystemCalls calls;       // of the killed run and the next
        bool turnedBack;             // the killed run's moves since turned back, as a run that failed leaves them
        bool settledForward;
    } cases[] = {
        {"renames", "renames", 1, {}, {}, false, true},
        // The third file's move fails, and the killed run puts the first two back.
        {"putting back", "putting back", 1, {3}, {}, false, false},
        {"the first move linked", "hard link", 1, {}, noFlag, false, true},
        {"the first move linked, turned back", "hard link", 1, {}, noFlag, true, false},
        // The third file's link fails; the second earlier file's put back is the third link.
        {"an earlier file's put back linked", "hard link", 3, {3}, noFlag, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        writeEarlier(dir);
        const auto before = test::folderSnapshot(dir.path());
        ASSERT_TRUE(killedAt(dir / "r", c.moment, c.failingMoves, c.calls, c.times)) << "never at " << c.moment;
        const auto staging = stagingIn(dir / "r");
        ASSERT_EQ(staging.size(), 1u);
        EXPECT_EQ(test::readFile(dir / "r/index.html"), "new") << "killed before any move";
        EXPECT_FALSE(fs::exists(dir / "r/js/new.js")) << "killed after all moves";
        if (c.turnedBack) {
            std::string journal = test::readFile(dir / "r" / *staging.begin() / "moves");
            journal[0] = 'B';
            test::writeFile(dir / "r" / *staging.begin() / "moves", journal);
        }

        const CallsAsOn calls(c.calls);
        EXPECT_NO_THROW(runThatFails(dir / "r"));
        EXPECT_EQ(test::folderSnapshot(dir.path()), c.settledForward ? withTheNewSet(before) : before);
    }
}

// A run refused once its files are staged (a plain file where a folder of
// them goes) removes its staging folder in the order that the file system
// lists it, which on FAT is the order its entries were made: killed part-way
// through that (here at its first file removed), it leaves no list of moves
// over the files that are left, and once the plain file is gone, the next
// run, even one that then fails, leaves the earlier files as they were.
TEST(StagedFiles, ARunKilledWhileItsRefusedFilesGoLeavesNothingToMove) {
    test::TempDir dir;
    test::writeFile(dir / "r/index.html", "old");
    test::writeFile(dir / "r/js", "the user's");
    auto before = test::folderSnapshot(dir.path());
    ASSERT_TRUE(killedAt(dir / "r", "file removed", {}, {.listsInOrderOfMaking = true}));
    ASSERT_EQ(stagingIn(dir / "r").size(), 1u);

    fs::remove(dir / "r/js");
    before.erase("r/js");
    const CallsAsOn calls({.listsInOrderOfMaking = true});
    runThatFails(dir / "r");
    EXPECT_EQ(test::folderSnapshot(dir.path()), before);
}

// A record of the list of moves that a run leaves in its staging folder.
struct Record {
    ino_t inode = 0;
    std::string size, seconds, nanoseconds, digest, relative;
};

// The title and the records of the list of moves of the one staging folder in
// folder: "B\nlorvane moves 3\n3\n", then "<inode> <size> <seconds>
// <nanoseconds> <digest> <path>\0" a file, then "end\n".
std::pair<std::string, std::vector<Record>> listOfMovesIn(const fs::path& folder) {
    const auto staging = stagingIn(folder);
    EXPECT_EQ(staging.size(), 1u);
    const std::string list = test::readFile(folder / *staging.begin() / "moves");
    const std::size_t title = list.find('\n', list.find('\n', list.find('\n') + 1) + 1) + 1;
    std::vector<Record> records;
    std::istringstream texts(list.substr(title, list.size() - title - 4));
    for (std::string text; std::getline(texts, text, '\0');) {
        Record& record = records.emplace_back();
        std::istringstream(text) >> record.inode >> record.size >> record.seconds >> record.nanoseconds >>
            record.digest >> record.relative;
    }
    return {list.substr(0, title), records};
}

// Writes the list of moves of the one staging folder in folder anew, of the
// version given (3 with the digests, 2 and 1 without).
void writeListOfMovesIn(const fs::path& folder, const std::string& title, const std::vector<Record>& records,
                        int version = 3) {
    std::string list = title.substr(0, title.find("moves ") + 6) + std::to_string(version) +
                       title.substr(title.find("moves ") + 7);
    for (const Record& record : records)
        list += std::to_string(record.inode) + " " + record.size + " " + record.seconds + " " + record.nanoseconds +
                " " + (version == 3 ? record.digest + " " : "") + record.relative + '\0';
    test::writeFile(folder / *stagingIn(folder).begin() / "moves", list + "end\n");
}

// A list of moves that a run of an earlier version left (version 2, which
// knew a file by its inode, size and birth time alone; version 1, by the time
// it was last written) is still read as it meant: the next run puts the
// earlier files back.
TEST(StagedFiles, AListOfMovesOfAnEarlierVersionIsSettled) {
    for (const int version : {2, 1}) {
        SCOPED_TRACE(version);
        test::TempDir dir;
        writeEarlier(dir);
        const auto before = test::folderSnapshot(dir.path());
        ASSERT_TRUE(killedAt(dir / "r", "putting back", {3}));
        const auto staging = stagingIn(dir / "r");
        ASSERT_EQ(staging.size(), 1u);
        auto [title, records] = listOfMovesIn(dir / "r");
        ASSERT_EQ(title, "B\nlorvane moves 3\n3\n");
        ASSERT_EQ(records.size(), 3u);
        for (Record& record : records) {
            EXPECT_EQ(record.digest.size(), 64u) << record.relative;
            struct stat info {};
            for (const fs::path& at : {dir / "r" / record.relative, dir / "r" / *staging.begin() / "files" / record.relative})
                if (::stat(at.c_str(), &info) == 0 && info.st_ino == record.inode)
                    break;
            ASSERT_EQ(info.st_ino, record.inode) << record.relative;
            if (version == 1) {
                record.seconds = std::to_string(info.st_mtim.tv_sec);
                record.nanoseconds = std::to_string(info.st_mtim.tv_nsec);
            }
        }
        writeListOfMovesIn(dir / "r", title, records, version);

        runThatFails(dir / "r");
        EXPECT_EQ(test::folderSnapshot(dir.path()), before);
    }
}

// A run killed once its files are all in place, while its staging folder
// goes (the folder of its staged files gone, or part of it, its list of moves
// not yet), leaves nothing to settle: the next run finds the set in place,
// and neither refuses the folder nor takes the set back.
TEST(StagedFiles, AStagingFolderPartlyRemovedOnceItsFilesAreInPlaceGoesWithTheNextRun) {
    for (const char* removed : {"files/js", "files", "earlier"}) {
        SCOPED_TRACE(removed);
        test::TempDir dir;
        writeEarlier(dir);
        const auto placed = withTheNewSet(test::folderSnapshot(dir.path()));
        ASSERT_TRUE(killedAt(dir / "r", "release"));
        const auto staging = stagingIn(dir / "r");
        ASSERT_EQ(staging.size(), 1u);
        fs::remove_all(dir / "r" / *staging.begin() / removed);

        EXPECT_EQ(refusal(dir / "r", {{"index.html", "newer"}}), std::nullopt);
        auto newer = placed;
        newer["r/index.html"] = "newer";
        EXPECT_EQ(test::folderSnapshot(dir.path()), newer);
    }
}

// Whether the events hold each of wanted, in that order (others between).
::testing::AssertionResult inOrder(const std::vector<std::string>& events, const std::vector<std::string>& wanted) {
    auto at = events.begin();
    for (const std::string& event : wanted) {
        at = std::find(at, events.end(), event);
        if (at == events.end()) {
            std::string all;
            for (const std::string& each : events)
                all += "\n  " + each;
            return ::testing::AssertionFailure() << "no \"" << event << "\" in order in:" << all;
        }
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// What a run does to the disk below folder (see g_events) while run runs.
std::vector<std::string> eventsWhile(const fs::path& folder, const std::function<void()>& run) {
    g_eventsIn = folder;
    g_journalSeen = g_stagingSeen = false;
    g_events.emplace();
    run();
    noteEvent({});
    std::vector<std::string> events = std::move(*g_events);
    g_events.reset();
    return events;
}

// What a run writes survives a power cut as far as each record trusts it:
// the staged files, with the folders that hold their names, are synced
// before the list of moves is written (over earlier files) or before they
// move (elsewhere); the list is synced, with its name, before the first
// move; and the folders where files went are synced before the earlier
// files (in the staging folder) go.
TEST(StagedFiles, WhatARecordTrustsIsSyncedBeforeIt) {
    using Place = StagedFiles::Place;
    const struct {
        const char* name;
        Place place;
        const char* folder;  // where the run stages, below dir
        std::vector<std::string> order;
    } cases[] = {
        {"over earlier files",
         Place::replacingIn,
         "r",
         {"sync all below S", "journal written", "sync S/moves", "sync S", "move index.html S/earlier/0",
          "move S/files/js/new.js js/new.js", "sync js", "sync .", "staging gone"}},
        {"new files", Place::newIn, "n", {"sync all below S", "move S/files/js/new.js js/new.js", "sync js", "sync ."}},
        {"a new folder", Place::newFolder, "", {"sync all below S", "move S new", "sync ."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        writeEarlier(dir);
        fs::create_directories(dir / "n/js");
        EXPECT_TRUE(inOrder(eventsWhile(*c.folder ? dir / c.folder : dir.path(),
                                        [&] {
                                            placeFiles(c.place == Place::newFolder ? dir / "new" : dir / c.folder,
                                                       kNew, c.place);
                                        }),
                            c.order));
    }
}

// Why settleOtherRunsIn refuses folder, whose gone run's moves it can't
// settle; none when it settles them.
std::optional<std::string> unsettledIn(const fs::path& folder) {
    try {
        const OpenFolder target(folder.string());
        settleOtherRunsIn(target, target.path());
    } catch (const PlacementRefused& refused) {
        EXPECT_EQ(refused.reason(), PlacementRefused::Reason::unfinished);
        return refused.detail();
    }
    return std::nullopt;
}

// The same holds where files went back: the folders that earlier files went
// back into are synced before the staging folder goes, in a run whose move
// failed and in a run that settles a killed run's moves, forward or back.
TEST(StagedFiles, WhereFilesWentBackIsSyncedBeforeTheStagingFolderGoes) {
    const std::vector<std::string> back{"move S/earlier/0 index.html", "sync .", "staging gone"};
    {
        SCOPED_TRACE("a failed run");
        test::TempDir dir;
        writeEarlier(dir);
        EXPECT_TRUE(inOrder(eventsWhile(dir / "r",
                                        [&] {
                                            const FailingMoves failing({2});
                                            EXPECT_THROW(placeFiles(dir / "r", kNew), std::system_error);
                                        }),
                            {"move S/earlier/1 js/app.js", "sync js", "sync .", "staging gone"}));
    }
    const struct {
        const char* name;
        const char* moment;
        std::set<int> failingMoves;
        std::vector<std::string> order;
    } settled[] = {
        {"settled forward", "renames", {}, {"move S/files/js/new.js js/new.js", "sync js", "sync .", "staging gone"}},
        {"settled back", "putting back", {3}, back},
    };
    for (const auto& c : settled) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        writeEarlier(dir);
        ASSERT_TRUE(killedAt(dir / "r", c.moment, c.failingMoves));
        EXPECT_TRUE(inOrder(eventsWhile(dir / "r", [&] { EXPECT_EQ(unsettledIn(dir / "r"), std::nullopt); }), c.order));
    }
}

// The files of a report, in folders and in folders below them.
const std::map<std::string, std::string> kInFolders{{"index.html", "new"},
                                                    {"css/b.css", "new"},
                                                    {"css/vendor/a.css", "new"},
                                                    {"js/app.js", "new"},
                                                    {"js/vendor/c.js", "new"}};

// A run killed (here a child process that ends at once) while it makes the
// folders of its files in the place (once it made each, or all of them, its
// list of moves not yet written), once its first move failed and its list of
// moves is removed, or while it puts files back, leaves folders there that
// hold nothing of anyone's: the next run removes them with its staging
// folder, before anything else, so that the place is as it was (empty, or
// the earlier files whole), whatever the next run then does. So on FAT, on
// FAT without locks, and for new files written beside others.
TEST(StagedFiles, FoldersThatAKilledRunMadeForItsFilesGoWithTheNextRun) {
    using Place = StagedFiles::Place;
    const struct {
        const char* name;
        Place place;
        std::map<std::string, std::string> earlier;
        std::vector<std::string> lacking;  // the folders of the set that it lacks
    } places[] = {
        {"an empty folder", Place::replacingIn, {}, {"css", "css/vendor", "js", "js/vendor"}},
        {"over earlier files",
         Place::replacingIn,
         {{"index.html", "old"}, {"js/app.js", "old"}, {"notes.txt", "mine"}},
         {"css", "css/vendor", "js/vendor"}},
        {"new files", Place::newIn, {{"notes.txt", "mine"}}, {"css", "css/vendor", "js", "js/vendor"}},
    };
    struct Kill {
        std::string moment;
        std::set<int> failingMoves;    // (where the file system has the calls that never replace)
        std::string failingPlainMove;  // (where it has neither, on FAT)
    };
    for (const auto& [calls, locks] : {std::pair{FileSystemCalls{}, true}, {kFat, true}, {kFat, false}}) {
        g_noLocks = !locks;
        for (const auto& place : places) {
            std::vector<Kill> kills;
            for (const std::string& folder : place.lacking)
                kills.push_back({"made " + folder, {}, {}});
            kills.push_back({"publish", {}, {}});
            kills.push_back({"list of moves removed", {1}, "b.css"});  // the first file's move failed
            if (place.place == Place::replacingIn)
                kills.push_back({"putting back", {3}, "index.html"});  // the third one's
            for (const Kill& kill : kills) {
                SCOPED_TRACE(std::string(calls.hardLinks ? "" : "FAT, ") + (locks ? "" : "no locks, ") + place.name +
                             ", killed at " + kill.moment);
                test::TempDir dir;
                fs::create_directories(dir / "r");
                for (const auto& [relative, bytes] : place.earlier)
                    test::writeFile(dir / "r" / relative, bytes);
                const auto before = test::folderSnapshot(dir.path());
                ASSERT_TRUE(killedAt(dir / "r", kill.moment.c_str(), kill.failingMoves, calls, 1, kInFolders,
                                     kill.failingPlainMove, place.place));
                EXPECT_EQ(stagingIn(dir / "r").size(), 1u);

                const CallsAsOn callsAsOn(calls);
                EXPECT_EQ(unsettledIn(dir / "r"), std::nullopt);
                EXPECT_EQ(test::folderSnapshot(dir.path()), before);
            }
        }
    }
    g_noLocks = false;
}

// A folder that a killed run made, into which something else was put
// meanwhile, is no longer the run's alone: it stays with what it holds, and
// so does each folder above it, while the run's folders that hold nothing go
// with its staging folder. A folder that something else made at a name just
// before the run would make it there is not the run's either, and stays.
TEST(StagedFiles, AFolderThatAKilledRunMadeStaysWithWhatElseIsInIt) {
    const struct {
        const char* name;
        const char* put;  // a file into a folder made by the run, or a folder at its name just before
        bool folderFirst;
        const char* moment;  // where the run is killed
        std::set<std::string> left;
    } cases[] = {
        {"a file in a folder", "css/notes.txt", false, "made js/vendor", {"css", "css/notes.txt"}},
        {"a file in a folder below", "css/vendor/notes.txt", false, "made js",
         {"css", "css/vendor", "css/vendor/notes.txt"}},
        {"a folder made first", "css", true, "made css/vendor", {"css"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        fs::create_directories(dir / "r");
        const fs::path put = dir / "r" / c.put;
        if (c.folderFirst)
            g_beforeMakingAFolder = {fs::canonical(dir / "r") / c.put, [&] { fs::create_directory(put); }};
        ASSERT_TRUE(killedAt(dir / "r", c.moment, {}, {}, 1, kInFolders));
        g_beforeMakingAFolder = {};
        if (!c.folderFirst)
            test::writeFile(put, "mine");

        EXPECT_EQ(unsettledIn(dir / "r"), std::nullopt);
        std::set<std::string> left;
        for (const auto& [name, contents] : test::folderSnapshot(dir / "r"))
            left.insert(name);
        EXPECT_EQ(left, c.left);
    }
}

// A folder that a run makes in the place is listed in its staging folder,
// and the list is on disk (with its name) before the folder is made, so that
// no power cut leaves one there that the list doesn't know. A run that fails
// removes those it made before its staging folder, with the list: no kill
// between the two leaves one behind. The list is no file of the set, whatever
// the set's names, wherever it goes.
TEST(StagedFiles, AFolderOfTheSetIsListedOnDiskBeforeItIsMadeAndGoesBeforeTheList) {
    test::TempDir dir;
    writeEarlier(dir);
    const std::map<std::string, std::string> files{{"css/a.css", "new"}, {"js/vendor/b.js", "new"}};
    const auto placed = eventsWhile(dir / "r", [&] { placeFiles(dir / "r", files); });
    EXPECT_TRUE(inOrder(placed, {"sync S/folders", "sync S", "make css", "sync S/folders", "make js/vendor",
                                 "journal written"}));

    fs::create_directories(dir / "e");
    const auto failed = eventsWhile(dir / "e", [&] {
        const FailingMoves failing({1});
        EXPECT_THROW(placeFiles(dir / "e", kInFolders), std::system_error);
    });
    EXPECT_TRUE(inOrder(failed, {"make js/vendor", "remove js/vendor", "remove js", "remove css/vendor", "remove css",
                                 "remove S"}));
    EXPECT_TRUE(fs::is_empty(dir / "e"));

    for (const StagedFiles::Place place : {StagedFiles::Place::newIn, StagedFiles::Place::replacingIn}) {
        fs::remove_all(dir / "e");
        fs::create_directories(dir / "e");
        placeFiles(dir / "e", {{"folders", "new"}, {"moves", "new"}, {"js/a.js", "new"}}, place);
        EXPECT_EQ(test::readFile(dir / "e/folders"), "new");
        EXPECT_EQ(test::readFile(dir / "e/moves"), "new");
    }
}

// A sync that fails keeps what it guards, and says so. The list of moves
// unsynced, the run stops before anything moves (and leaves nothing). The
// folders where the new files went unsynced, the earlier files are kept in
// the staging folder, the run says so, and the next run removes them; where
// earlier files went back after a failed move, what the run set aside is
// kept, and the next run settles it. A run that settles a killed run's moves
// and can't sync their folders is refused, and the next one settles them.
TEST(StagedFiles, AFailedSyncKeepsWhatItGuards) {
    const struct {
        const char* name;
        std::string failingSync;
        std::set<int> failingMoves;
        std::string said;  // the start of what the failure says, or empty for the failure itself
        bool placed;       // the new set in place once the next run has settled
    } cases[] = {
        {"the list of moves", "/moves", {}, "", false},
        {"where the new files went", "/r/js", {}, "The files are in place, but not known to be on disk: the earlier files are kept in ", true},
        {"where the earlier files went back", "/r", {2}, "The earlier files are back, but not known to be on disk (Input/output error): what the run set aside is kept in ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        writeEarlier(dir);
        const auto before = test::folderSnapshot(dir.path());
        g_failingSync = c.failingSync;
        try {
            const FailingMoves failing(c.failingMoves);
            placeFiles(dir / "r", kNew);
            ADD_FAILURE() << "placed";
        } catch (const EarlierFilesNotPutBack& error) {
            EXPECT_EQ(std::string(error.what()).rfind(c.said, 0), 0u) << error.what();
            EXPECT_FALSE(c.said.empty()) << error.what();
            EXPECT_EQ(stagingIn(dir / "r").size(), 1u);
        } catch (const PlacementRefused& refused) {
            EXPECT_EQ(refused.reason(), PlacementRefused::Reason::unsynced);
            EXPECT_EQ(refused.code(), EIO);
            EXPECT_EQ(refused.path(), (dir / "r").string());
            EXPECT_TRUE(c.said.empty()) << refused.path();
            EXPECT_EQ(test::folderSnapshot(dir.path()), before);
        }
        g_failingSync.clear();
        runThatFails(dir / "r");
        EXPECT_EQ(test::folderSnapshot(dir.path()), c.placed ? withTheNewSet(before) : before);
    }

    test::TempDir dir;
    writeEarlier(dir);
    const auto before = test::folderSnapshot(dir.path());
    ASSERT_TRUE(killedAt(dir / "r", "renames"));
    g_failingSync = "/r/js";
    const auto unsettled = unsettledIn(dir / "r");
    g_failingSync.clear();
    ASSERT_TRUE(unsettled) << "settled";
    EXPECT_EQ(unsettled->rfind("the folders of its files can't be synced (Input/output error); they are kept in ", 0), 0u)
        << *unsettled;
    EXPECT_EQ(unsettledIn(dir / "r"), std::nullopt);
    EXPECT_EQ(test::folderSnapshot(dir.path()), withTheNewSet(before));
}

// A sync of the staged files that fails, before anything moves, refuses the
// set as a place that can't take it, naming where it goes: its one file, or
// the folder; nothing of it is left. So does a failed sync of the list of the
// folders that the run makes in the place, or of its name. (And of the list
// of moves: AFailedSyncKeepsWhatItGuards.)
TEST(StagedFiles, ASyncThatFailsBeforeAnythingMovesRefusesTheSetWhereItGoes) {
    using Place = StagedFiles::Place;
    const std::map<std::string, std::string> oneFile{{"x.json", "new"}};
    const struct {
        const char* name;
        const char* folder;  // where the files go, below dir
        const std::map<std::string, std::string>& files;
        Place place;
        const char* named;  // below dir
        std::string failing = {};  // the end of the path whose fsync fails; else every syncfs
    } cases[] = {
        {"a new file", "o", oneFile, Place::newIn, "o/x.json"},
        {"new files", "o", kNew, Place::newIn, "o"},
        {"a new folder", "new", kNew, Place::newFolder, "new"},
        {"over earlier files", "r", kNew, Place::replacingIn, "r"},
        {"the list of folders, over earlier files", "r", kInFolders, Place::replacingIn, "r", "/folders"},
        {"the list of folders, of new files", "o", kInFolders, Place::newIn, "o", "/folders"},
        {"the name of the list of folders", "e", kInFolders, Place::replacingIn, "e", ".tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        writeEarlier(dir);
        fs::create_directories(dir / "o");
        fs::create_directories(dir / "e");
        const auto before = test::folderSnapshot(dir.path());
        g_failingSyncfs = c.failing.empty();
        g_failingSync = c.failing;
        try {
            placeFiles(dir / c.folder, c.files, c.place);
            ADD_FAILURE() << "placed";
        } catch (const PlacementRefused& refused) {
            EXPECT_EQ(refused.reason(), PlacementRefused::Reason::unsynced);
            EXPECT_EQ(refused.code(), EIO);
            EXPECT_EQ(refused.path(), (dir / c.named).string());
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
        g_failingSyncfs = false;
        g_failingSync.clear();
        EXPECT_EQ(test::folderSnapshot(dir.path()), before);
    }
}

// A run that settles a killed run's moves back (the killed run was putting
// its earlier files back) and can't sync the folder that they went back into
// is refused, saying so, and keeps the staging folder with its list: the
// next run settles it.
TEST(StagedFiles, ASettleBackThatCantSyncWhereFilesWentKeepsTheStagingFolder) {
    test::TempDir dir;
    writeEarlier(dir);
    const auto before = test::folderSnapshot(dir.path());
    ASSERT_TRUE(killedAt(dir / "r", "putting back", {3}));
    ASSERT_EQ(test::readFile(dir / "r/index.html"), "new") << "not killed before index.html went back";
    const auto staging = stagingIn(dir / "r");
    ASSERT_EQ(staging.size(), 1u);
    g_failingSync = "/r";
    const auto unsettled = unsettledIn(dir / "r");
    g_failingSync.clear();
    EXPECT_EQ(unsettled, "the folders of its files can't be synced (Input/output error); they are kept in " +
                             (dir / "r" / *staging.begin()).string());
    EXPECT_EQ(stagingIn(dir / "r"), staging);

    EXPECT_EQ(unsettledIn(dir / "r"), std::nullopt);
    EXPECT_EQ(test::folderSnapshot(dir.path()), before);
}

// A failed run whose earlier files went back but can't be synced there keeps
// what it set aside with its list of moves: a power cut may yet undo those
// renames (here done by hand: each earlier file back in the staging folder,
// the new index.html back in place), and the next run puts them back again.
TEST(StagedFiles, AFailedRunWhosePutBackCantBeSyncedKeepsItsListOfMoves) {
    test::TempDir dir;
    writeEarlier(dir);
    const auto before = test::folderSnapshot(dir.path());
    g_failingSync = "/r";
    try {
        const FailingMoves failing({2});
        placeFiles(dir / "r", kNew);
        ADD_FAILURE() << "placed";
    } catch (const EarlierFilesNotPutBack& error) {
        EXPECT_EQ(std::string(error.what()).rfind("The earlier files are back, but not known to be on disk", 0), 0u)
            << error.what();
    }
    g_failingSync.clear();
    const auto staging = stagingIn(dir / "r");
    ASSERT_EQ(staging.size(), 1u);
    const fs::path kept = dir / "r" / *staging.begin();
    fs::rename(dir / "r/js/app.js", kept / "earlier/1");
    fs::rename(dir / "r/index.html", kept / "earlier/0");
    fs::rename(kept / "files/index.html", dir / "r/index.html");

    runThatFails(dir / "r");
    EXPECT_EQ(test::folderSnapshot(dir.path()), before);
}

// What the next run can't settle stays as it is, and a run that would replace
// files in the folder is refused, saying why; a run that writes new files
// beside it leaves it alone: here a file put where a killed run's earlier
// file must go back. What other gone runs left there (a file that held a
// name, listed after the moves) goes all the same.
TEST(StagedFiles, MovesThatTheNextRunCantSettleAreKeptAndSaid) {
    test::TempDir dir;
    writeEarlier(dir);
    ASSERT_TRUE(killedAt(dir / "r", "putting back", {3}));
    // The killed run had moved the new index.html in; a file of the user's
    // in its place keeps the earlier one from going back.
    fs::remove(dir / "r/index.html");
    test::writeFile(dir / "r/index.html", "the user's");
    const auto left = test::folderSnapshot(dir.path());
    const auto staging = stagingIn(dir / "r");
    ASSERT_EQ(staging.size(), 1u);
    // A gone run's file that held a name, of a name that the file system
    // lists after the staging folder. Where it lists by a hash of the name
    // (ext4), the staging folder's name can come near the end of the order:
    // enough names are tried that one comes after it all but never.
    fs::path held;
    for (int i = 0; i < 20000 && held.empty(); ++i) {
        char name[40];
        std::snprintf(name, sizeof name, ".lorvane-%016x.held", unsigned(i));
        test::writeFile(dir / "r" / name, "");
        bool after = false;
        for (const auto& entry : fs::directory_iterator(dir / "r")) {
            if (entry.path().filename() == name)
                break;
            after = after || entry.path().filename() == *staging.begin();
        }
        if (after)
            held = dir / "r" / name;
        else
            fs::remove(dir / "r" / name);
    }
    ASSERT_FALSE(held.empty());

    EXPECT_EQ(unsettledIn(dir / "r"), "its earlier files can't all be put back (" + (dir / "r/index.html").string() +
                                          ": File exists); they are kept in " + (dir / "r" / *staging.begin()).string());
    EXPECT_FALSE(fs::exists(held));
    EXPECT_EQ(refusal(dir / "r", kNew), PlacementRefused::Reason::unfinished);
    EXPECT_EQ(test::folderSnapshot(dir.path()), left);
    placeFiles(dir / "r/new", {{"a.txt", "new"}}, StagedFiles::Place::newFolder);
    placeFiles(dir / "r", {{"b.txt", "new"}}, StagedFiles::Place::newIn);
    EXPECT_EQ(stagingIn(dir / "r"), staging);

    fs::remove(dir / "r/index.html");
    placeFiles(dir / "r", kNew);
    auto placed = withTheNewSet(left);
    placed["r/new"] = "folder";
    placed["r/new/a.txt"] = placed["r/b.txt"] = "new";
    for (auto entry = placed.begin(); entry != placed.end();)
        entry = entry->first.find(".lorvane-") != std::string::npos ? placed.erase(entry) : std::next(entry);
    EXPECT_EQ(test::folderSnapshot(dir.path()), placed);
}

// A new file is known by what neither a reused inode number nor a remount can
// fake. Where the file system keeps no birth time (NFSv3), a killed run's new
// file in place may since have been replaced by another program's file of the
// same size, which took its inode's number (here the list of moves says so):
// that file is no run's, and the next run is refused and changes nothing. On
// FAT through FUSE, which numbers inodes anew at each mount, the killed
// run's own new file, after a remount (here its inode numbers in the list
// changed), is still known for its own, and the next run puts the earlier
// files back.
TEST(StagedFiles, AFileIsKnownByWhatNeitherAReusedInodeNorARemountCanFake) {
    const struct {
        const char* name;
        FileSystemCalls calls;
        std::set<int> failingMoves;  // in the killed run: the third file's
        std::string failingPlainMove;
        bool replaced;  // the new index.html replaced by another program's, which takes its inode's number
    } cases[] = {
        {"no birth time, an inode reused", {.birthTime = false}, {3}, {}, true},
        {"FAT, remounted", kFat, {}, "new.js", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        writeEarlier(dir);
        const auto before = test::folderSnapshot(dir.path());
        ASSERT_TRUE(killedAt(dir / "r", "putting back", c.failingMoves, c.calls, 1, kNew, c.failingPlainMove));
        ASSERT_EQ(test::readFile(dir / "r/index.html"), "new") << "not killed while putting back";
        auto [title, records] = listOfMovesIn(dir / "r");
        if (c.replaced) {
            fs::remove(dir / "r/index.html");
            test::writeFile(dir / "r/index.html", "oth");
        }
        for (Record& record : records) {
            struct stat info {};
            if (c.replaced && record.relative == "index.html" && ::stat((dir / "r/index.html").c_str(), &info) == 0)
                record.inode = info.st_ino;
            else if (!c.replaced)
                record.inode += 1000;
        }
        writeListOfMovesIn(dir / "r", title, records);
        const auto left = test::folderSnapshot(dir.path());

        const CallsAsOn calls(c.calls);
        const auto unsettled = unsettledIn(dir / "r");
        if (c.replaced) {
            EXPECT_NE(unsettled.value_or("settled").find((dir / "r/index.html").string() + ": File exists"),
                      std::string::npos)
                << unsettled.value_or("settled");
            EXPECT_EQ(test::folderSnapshot(dir.path()), left);
        } else {
            EXPECT_EQ(unsettled, std::nullopt);
            EXPECT_EQ(test::folderSnapshot(dir.path()), before);
        }
    }
}

// Where the file system keeps no time of a file's making (NFSv3, FAT through
// FUSE), a list of moves of an earlier version, which holds no digest, can't
// tell the killed run's new file in place from another program's file that
// took its inode's number and its size (and, for version 1, the time it was
// last written, as a copy that keeps times has it): whichever is there, the
// next run is refused, saying why, and changes nothing.
TEST(StagedFiles, AListOfMovesOfAnEarlierVersionIsNotSettledWhereItsFilesCantBeTold) {
    const FileSystemCalls noBirthTime{.birthTime = false};
    for (const int version : {2, 1}) {
        for (const bool replaced : {false, true}) {
            SCOPED_TRACE(std::to_string(version) + (replaced ? ", another program's file" : ", the run's own file"));
            test::TempDir dir;
            writeEarlier(dir);
            ASSERT_TRUE(killedAt(dir / "r", "putting back", {3}, noBirthTime));
            ASSERT_EQ(test::readFile(dir / "r/index.html"), "new") << "not killed while putting back";
            const auto staging = stagingIn(dir / "r");
            ASSERT_EQ(staging.size(), 1u);
            auto [title, records] = listOfMovesIn(dir / "r");
            if (replaced) {
                fs::remove(dir / "r/index.html");
                test::writeFile(dir / "r/index.html", "oth");
            }
            // (Each record's file: the one in place for index.html.)
            for (Record& record : records) {
                struct stat info {};
                for (const fs::path& at : {dir / "r" / record.relative, dir / "r" / *staging.begin() / "files" / record.relative})
                    if (::stat(at.c_str(), &info) == 0 && (info.st_ino == record.inode || record.relative == "index.html"))
                        break;
                record.inode = info.st_ino;
                if (version == 1) {
                    record.seconds = std::to_string(info.st_mtim.tv_sec);
                    record.nanoseconds = std::to_string(info.st_mtim.tv_nsec);
                }
            }
            writeListOfMovesIn(dir / "r", title, records, version);
            const auto left = test::folderSnapshot(dir.path());

            const CallsAsOn calls(noBirthTime);
            EXPECT_EQ(unsettledIn(dir / "r"),
                      (dir / "r/index.html").string() +
                          " can't be told from another file put there since: its list of moves, written by an "
                          "earlier version, holds no digest of it, and the file system keeps no time of a file's "
                          "making; they are kept in " +
                          (dir / "r" / *staging.begin()).string());
            EXPECT_EQ(test::folderSnapshot(dir.path()), left);
        }
    }
}

// A gone run's moves are settled only by a run of its user: another user's
// run is refused and changes nothing (here a killed run's staging folder, or
// only its list of moves, given to user nobody). Needs root, to give them
// away.
TEST(StagedFiles, AnotherUsersMovesAreLeftToThatUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root gives a file away";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    for (const bool folderToo : {true, false}) {
        SCOPED_TRACE(folderToo ? "the staging folder" : "its list of moves");
        test::TempDir dir;
        writeEarlier(dir);
        ASSERT_TRUE(killedAt(dir / "r", "renames"));
        const auto staging = stagingIn(dir / "r");
        ASSERT_EQ(staging.size(), 1u);
        const fs::path kept = dir / "r" / *staging.begin();
        if (folderToo) {
            ASSERT_EQ(::chown(kept.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        ASSERT_EQ(::chown((kept / "moves").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        const auto left = test::folderSnapshot(dir.path());
        const auto unsettled = unsettledIn(dir / "r");
        ASSERT_TRUE(unsettled) << "settled";
        EXPECT_EQ(*unsettled, "its run was user " + std::string(nobody->pw_name) +
                                  "'s, whose next run into it settles them; they are kept in " + kept.string());
        EXPECT_EQ(test::folderSnapshot(dir.path()), left);
    }
}

// A run that can't settle what a killed run began changes nothing, not even
// the earlier files that it could put back or set aside, nor the folders of
// the set that it made: here the killed run had moved its first file in (or
// its first two, the second by a hard link, killed before the unlink), a
// file of the user's has since taken the first one's place, the folder of
// its last file is gone, and a folder stands where another one goes, so
// that its moves can go neither forward nor back.
TEST(StagedFiles, MovesThatCantBeSettledAreLeftAsTheyWere) {
    auto files = kNew;
    files["z/last.js"] = "new";
    const struct {
        const char* name;
        const char* moment;
        int times;
        FileSystemCalls calls;
        const char* app;  // js/app.js once killed
    } cases[] = {
        {"the second move linked", "hard link", 2, {.noReplaceFlag = false}, "new"},
        {"the first move made", "renames", 1, {}, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        writeEarlier(dir);
        ASSERT_TRUE(killedAt(dir / "r", c.moment, {}, c.calls, c.times, files));
        fs::remove(dir / "r/index.html");
        test::writeFile(dir / "r/index.html", "the user's");
        fs::create_directories(dir / "r/js/new.js");
        ASSERT_TRUE(fs::remove(dir / "r/z"));
        const auto left = test::folderSnapshot(dir.path());
        EXPECT_EQ(test::readFile(dir / "r/js/app.js"), c.app);

        const CallsAsOn calls(c.calls);
        EXPECT_EQ(refusal(dir / "r", kNew), PlacementRefused::Reason::unfinished);
        EXPECT_EQ(test::folderSnapshot(dir.path()), left);
    }
}

// A run killed between setting an earlier file aside and moving its new one
// in leaves that name free, and the user may save a file there before the
// next run: that file is no run's, and the earlier one waits in the staging
// folder. The next run neither moves the user's file aside (over the earlier
// one) nor removes it: it is refused, saying why, and both stay.
TEST(StagedFiles, AFileSavedWhereAKilledRunSetTheEarlierOneAsideStaysAndSoDoesTheEarlierOne) {
    for (const auto& [name, calls] : {std::pair{"usual", FileSystemCalls{}}, std::pair{"FAT", kFat}}) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        writeEarlier(dir);
        ASSERT_TRUE(killedBeforeMovingIn(dir / "r", "app.js", calls)) << "never before the move of js/app.js";
        ASSERT_FALSE(fs::exists(dir / "r/js/app.js"));
        test::writeFile(dir / "r/js/app.js", "the user's");
        // (What held the name on FAT goes with the next run, as always.)
        const auto withoutHeldNames = [&] {
            auto snapshot = test::folderSnapshot(dir.path());
            std::erase_if(snapshot, [](const auto& entry) { return entry.first.ends_with(".held"); });
            return snapshot;
        };
        const auto left = withoutHeldNames();
        const auto staging = stagingIn(dir / "r");
        ASSERT_EQ(staging.size(), 1u);
        EXPECT_EQ(test::readFile(dir / "r" / *staging.begin() / "earlier/1"), "old");

        const CallsAsOn callsAsOn(calls);
        EXPECT_EQ(unsettledIn(dir / "r"), "its earlier files can't all be put back (" +
                                              (dir / "r/js/app.js").string() + ": File exists); they are kept in " +
                                              (dir / "r" / *staging.begin()).string());
        EXPECT_EQ(refusal(dir / "r", kNew), PlacementRefused::Reason::unfinished);
        EXPECT_EQ(withoutHeldNames(), left);
    }
}

// Over earlier files, with the heap at a memory limit's ceiling to within
// every few bytes: whatever allocation is refused as the files move into
// place, the moves end with the new set whole or, refused, with the earlier
// one whole, and nothing staged is left. With the heap filled once an
// earlier file has been renamed aside, nothing is refused: no allocation
// stands between a move and its record.
TEST(StagedFilesDeathTest, MovesWithTheHeapAtItsCeilingLeaveOneWholeSet) {
    if (!memory::limitRefusesAllocations)
        GTEST_SKIP() << "AddressSanitizer's allocator refuses nothing";
    const auto everyRoom = [](bool onceSetAside) {
        ::alarm(120);
        int refusals = 0;
        for (std::size_t room = 0; room <= (onceSetAside ? 1024 : 2048); room += 8) {
            test::TempDir dir;
            writeEarlier(dir);
            const auto before = test::folderSnapshot(dir.path());
            const OpenFolder target((dir / "r").string());
            std::optional<StagedFiles> staged(std::in_place, target, StagedFiles::Place::replacingIn, target.path());
            stageFiles(*staged, kNew);
            Guards made;
            bool refused = false;
            bool filled = true;
            std::exception_ptr failure;
            {
                std::optional<test::HeapFilledToTheCeiling> full;
                if (onceSetAside)
                    g_fillRoomOnceSetAside = room;
                else
                    full.emplace(kLimit, room);
                try {
                    staged->publishAsTheEnd(made);
                } catch (const std::bad_alloc&) {
                    refused = true;
                } catch (...) {
                    failure = std::current_exception();
                }
                g_fillRoomOnceSetAside.reset();
                filled = full || g_full;
                g_full.reset();
            }
            if (refused || failure)
                discardAll(*staged, made);
            staged.reset();
            const auto after = test::folderSnapshot(dir.path());
            const char* wrong = !filled                                                     ? "never filled"
                                : failure                                                   ? "failed"
                                : refused && onceSetAside                                   ? "refused"
                                : after != (refused ? before : withTheNewSet(before)) ? "not one whole set"
                                                                                            : nullptr;
            if (wrong) {
                std::fprintf(stderr, "room %zu, %s: %s\n", room, refused ? "refused" : "done", wrong);
                for (const auto& [name, bytes] : after)
                    std::fprintf(stderr, "  %s: %s\n", name.c_str(), bytes.c_str());
                std::_Exit(1);
            }
            refusals += refused;
        }
        std::_Exit(refusals > 0 || onceSetAside ? 0 : 3);
    };
    EXPECT_EXIT(everyRoom(false), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(everyRoom(true), ::testing::ExitedWithCode(0), "");
}

// A run that settles what a killed run began, with the heap at a memory
// limit's ceiling once it holds the killed run's staging folder: whatever
// allocation is refused, the refusal is the memory limit's, never said as
// moves that can't be settled, and leaves them for a later run, which
// settles them.
TEST(StagedFilesDeathTest, SettlingWithTheHeapAtItsCeilingIsRefusedAsMemory) {
    if (!memory::limitRefusesAllocations)
        GTEST_SKIP() << "AddressSanitizer's allocator refuses nothing";
    const auto everyRoom = [] {
        ::alarm(120);
        int refusals = 0;
        for (std::size_t room = 0; room <= 2048; room += 8) {
            test::TempDir dir;
            writeEarlier(dir);
            const auto before = test::folderSnapshot(dir.path());
            if (!killedAt(dir / "r", "renames"))
                std::_Exit(2);
            const OpenFolder target((dir / "r").string());
            bool refused = false;
            std::exception_ptr other;
            g_fillRoomOnceLockingMoves = room;
            try {
                settleOtherRunsIn(target, target.path());
            } catch (const std::bad_alloc&) {
                refused = true;
            } catch (...) {
                other = std::current_exception();
            }
            g_fillRoomOnceLockingMoves.reset();
            const bool filled = bool(g_full);
            g_full.reset();
            std::string wrong = !filled ? "never filled" : "";
            if (other) {
                try {
                    std::rethrow_exception(other);
                } catch (const PlacementRefused& refusal) {
                    wrong = "refused as " + refusal.detail();
                } catch (const std::exception& error) {
                    wrong = error.what();
                }
            } else if (refused) {
                settleOtherRunsIn(target, target.path());
            }
            if (wrong.empty() && test::folderSnapshot(dir.path()) != withTheNewSet(before))
                wrong = "not settled";
            if (!wrong.empty()) {
                std::fprintf(stderr, "room %zu, %s: %s\n", room, refused ? "refused" : "done", wrong.c_str());
                std::_Exit(1);
            }
            refusals += refused;
        }
        std::_Exit(refusals > 0 ? 0 : 3);
    };
    EXPECT_EXIT(everyRoom(), ::testing::ExitedWithCode(0), "");
}

// A staging folder says whose it is: while its run holds it, another run
// that would replace files in the same folder is refused and leaves it alone;
// once its run is gone (killed, here: its lock let go without removing it),
// the next run that stages there removes it.
TEST(StagedFiles, AStagingFolderGoesOnlyOnceItsRunIsGone) {
    test::TempDir dir;
    fs::create_directories(dir / "r");
    const OpenFolder target((dir / "r").string());
    std::optional<StagedFiles> live(std::in_place, target, StagedFiles::Place::replacingIn, target.path());
    test::writeFile(dir / "r/user.txt", "mine");
    const auto settled = [&]() -> std::optional<PlacementRefused::Reason> {
        try {
            settleOtherRunsIn(OpenFolder((dir / "r").string()), (dir / "r").string());
        } catch (const PlacementRefused& refused) {
            EXPECT_EQ(refused.path(), (dir / "r").string());
            EXPECT_EQ(refused.detail(), "") << "another run, not another program";
            return refused.reason();
        }
        return std::nullopt;
    };
    EXPECT_EQ(settled(), PlacementRefused::Reason::writing);
    EXPECT_EQ(refusal(dir / "r", kNew), PlacementRefused::Reason::writing);
    const auto staged = test::folderSnapshot(dir.path());
    EXPECT_EQ(staged.size(), 4u) << "r, its staging folder, the folder of its files and the user's file";

    // Gone without a word: its guard forgotten, the folder stays, and
    // nobody holds it.
    const auto left = stagingIn(dir / "r");
    ASSERT_EQ(left.size(), 1u);
    live.reset();
    test::writeFile(dir / "r" / *left.begin() / "files/js/app.js", "a run's, unfinished");
    EXPECT_EQ(settled(), std::nullopt);
    EXPECT_EQ(refusal(dir / "r", kNew), std::nullopt);
    auto placed = std::map<std::string, std::string>{{"r", "folder"}, {"r/user.txt", "mine"}, {"r/js", "folder"}};
    placed["r/index.html"] = placed["r/js/app.js"] = placed["r/js/new.js"] = "new";
    EXPECT_EQ(test::folderSnapshot(dir.path()), placed);
}

// A run whose new staging folder another run locks first (one that took it
// for a gone run's, between its making and this run's lock, and removes it)
// leaves it to that run and stages in a new one, wherever the files go.
TEST(StagedFiles, ANewStagingFolderThatAnotherRunLocksFirstIsLeftToIt) {
    using Place = StagedFiles::Place;
    for (const Place place : {Place::replacingIn, Place::newFolder, Place::newIn}) {
        SCOPED_TRACE(int(place));
        test::TempDir dir;
        writeEarlier(dir);
        fs::create_directories(dir / "n");
        const fs::path folder = place == Place::replacingIn ? dir / "r" : place == Place::newIn ? dir / "n" : dir / "new";
        const fs::path stagingFolder = place == Place::newFolder ? dir.path() : folder;
        const OpenFolder target(stagingFolder.string());
        g_lockNewStagingFirst = true;
        std::optional<StagedFiles> staged(std::in_place, target, place, folder.string(),
                                          place == Place::newFolder ? "new" : "");
        ASSERT_FALSE(g_lockNewStagingFirst) << "no staging folder locked first";
        // The other run removes what it locked, as a gone run's.
        std::error_code error;
        fs::remove_all(pathOfDescriptor(g_otherLock), error);
        ::close(g_otherLock);
        g_otherLock = -1;
        Guards made;
        stageFiles(*staged, {{"index.html", "new"}});
        staged->publishAsTheEnd(made);
        staged.reset();
        EXPECT_EQ(test::readFile(folder / "index.html"), "new");
        EXPECT_EQ(stagingIn(stagingFolder), std::set<std::string>{});
    }
}

// A live run refuses only a run that would replace files in its folder: runs
// that write a new folder there (two stamped reports of one base) or new
// files there go on beside it, whatever the live run writes.
TEST(StagedFiles, ALiveRunRefusesOnlyARunThatReplacesFilesInItsFolder) {
    using Place = StagedFiles::Place;
    for (const Place livePlace : {Place::replacingIn, Place::newFolder, Place::newIn}) {
        SCOPED_TRACE(int(livePlace));
        test::TempDir dir;
        fs::create_directories(dir / "base");
        const OpenFolder base((dir / "base").string());
        const StagedFiles live(base, livePlace, base.path(), "first");
        EXPECT_EQ(refusal(dir / "base/second", {{"index.html", "second"}}, Place::newFolder), std::nullopt);
        EXPECT_EQ(refusal(dir / "base", {{"report.json", "{}"}}, Place::newIn), std::nullopt);
        EXPECT_EQ(refusal(dir / "base", {{"index.html", "third"}}), PlacementRefused::Reason::writing);
        EXPECT_EQ(test::readFile(dir / "base/second/index.html"), "second");
        EXPECT_EQ(test::readFile(dir / "base/report.json"), "{}");
    }
}

// A folder whose lock another program holds (anyone who can open a folder
// can lock it) is refused at once, naming the process that took it, to a
// run that would replace files in it; the others never look at that lock.
// Here "flock -s <folder> sleep" as it runs, or once it ended, its child
// holding the lock (as a shell whose flock ended, or a killed flock whose
// command runs on): then the one that took it is said to have ended. The
// process is named after what it runs: neither a program whose name is this
// one's nor one named with control characters (each of their bytes shown
// escaped: C0 and C1 ones, bidi controls, and every byte above ASCII of a
// name that is not UTF-8) is another run. Nothing is looked at through
// another process's descriptors.
TEST(StagedFiles, AFolderLockedByAnotherProgramIsRefusedAtOnceNamingIt) {
    // (The orphaned child comes to the test, which reaps it.)
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string self = test::readFile("/proc/self/comm");
    const struct {
        const char* name;
        bool lockersChild;
        std::string program;  // the name of sleep as it runs
        std::string shown;
    } cases[] = {
        {"the locker", false, "sleep", "sleep"},
        {"the locker's child", true, "sleep", ""},
        {"a program named as this one", false, self.substr(0, self.size() - 1), self.substr(0, self.size() - 1)},
        {"a name with control characters", false, "s\x1b]0;x\a\nl", "s\\x1b]0;x\\x07\\x0al"},
        // U+0080, U+009B and U+009F; U+00A0 is shown.
        {"a name with C1 controls", false, "s\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0",
         "s\\xc2\\x80\\xc2\\x9b\\xc2\\x9f\xc2\xa0"},
        // U+061C, U+200E, U+200F, U+202A and U+202E.
        {"a name with bidi controls", false, "\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xae",
         "\\xd8\\x9c\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xe2\\x80\\xaa\\xe2\\x80\\xae"},
        // U+2066 and U+2069; U+202F and U+00E9 are shown.
        {"a name with bidi isolates", false, "\xe2\x81\xa6\xe2\x80\xaf\xe2\x81\xa9\xc3\xa9",
         "\\xe2\\x81\\xa6\xe2\x80\xaf\\xe2\\x81\\xa9\xc3\xa9"},
        {"a name that is not UTF-8", false, "a\xe2\x80\xae\xff", "a\\xe2\\x80\\xae\\xff"},
    };
    passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    const std::string sleep = fs::canonical("/bin/sleep").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        writeEarlier(dir);
        fs::create_directories(dir / "bin");
        fs::create_symlink(sleep, dir / "bin" / c.program);
        const std::string program = (dir / "bin" / c.program).string();
        const auto before = test::folderSnapshot(dir.path());
        const std::string folder = (dir / "r").string();
        int told[2];
        ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
        const pid_t locker = ::fork();
        if (locker == 0) {
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            if (fd < 0 || ::flock(fd, LOCK_SH) != 0)
                ::_exit(1);
            const pid_t sleeper = c.lockersChild ? ::fork() : 0;
            if (sleeper == 0)
                ::execl(program.c_str(), c.program.c_str(), "120", static_cast<char*>(nullptr));
            ::_exit(::write(told[1], &sleeper, sizeof sleeper) == sizeof sleeper ? 0 : 1);
        }
        ::close(told[1]);
        pid_t holder = locker;
        if (c.lockersChild) {
            ASSERT_EQ(::read(told[0], &holder, sizeof holder), ssize_t(sizeof holder));
            ASSERT_EQ(::waitpid(locker, nullptr, 0), locker);
        }
        ::close(told[0]);
        const struct Ended {
            pid_t pid;
            ~Ended() {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        } ended{holder};
        const fs::path running = "/proc/" + std::to_string(holder) + "/exe";
        std::error_code error;
        for (int i = 0; i < 1000 && fs::read_symlink(running, error) != sleep; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(fs::read_symlink(running, error), sleep);

        const std::string named = c.lockersChild ? "process " + std::to_string(locker) +
                                                       ", which has ended; a process it started may hold the lock"
                                                 : "process " + std::to_string(locker) + " (" + c.shown +
                                                       ") of user " + user->pw_name;
        g_throughAnotherProcess.emplace(false);
        auto tried = std::async(std::launch::async, [&] {
            std::vector<std::string> said;
            for (const bool settling : {false, true}) {
                try {
                    const OpenFolder target(folder);
                    if (settling) {
                        settleOtherRunsIn(target, folder);
                    } else {
                        const StagedFiles staged(target, StagedFiles::Place::replacingIn, folder);
                    }
                    said.push_back("not refused");
                } catch (const PlacementRefused& refused) {
                    said.push_back(refused.reason() == PlacementRefused::Reason::writing ? refused.detail() : "other");
                }
            }
            return said;
        });
        if (tried.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the run waits on the lock";
            ::kill(holder, SIGKILL);
        }
        EXPECT_EQ(tried.get(), (std::vector<std::string>{named, named}));
        EXPECT_FALSE(*g_throughAnotherProcess) << "looked through another process's descriptor";
        g_throughAnotherProcess.reset();
        EXPECT_EQ(refusal(dir / "r/new", {{"index.html", "new"}}, StagedFiles::Place::newFolder), std::nullopt);
        EXPECT_EQ(refusal(dir / "r", {{"report.json", "{}"}}, StagedFiles::Place::newIn), std::nullopt);
        fs::remove_all(dir / "r/new");
        fs::remove(dir / "r/report.json");
        EXPECT_EQ(test::folderSnapshot(dir.path()), before);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A lock whose taker can't be seen is no run of this program's: the folder
// is refused, held by "a process". The taker is a process of another PID
// namespace (as the system's list of locks shows it to this one), or one that
// lives on where /proc, mounted hidepid=2, hides it as it hides other users'
// processes: not one that has ended. Needs user namespaces.
TEST(StagedFilesDeathTest, AFolderLockedByAProcessOutOfSightIsHeldByAProcess) {
    const auto writeTo = [](const char* path, const std::string& text) {
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        ::close(fd);
        return written;
    };
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden by /proc" : "in another PID namespace");
        test::TempDir dir;
        writeEarlier(dir);
        const std::string folder = (dir / "r").string();
        const auto locked = [&folder] {
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            return fd >= 0 && ::flock(fd, LOCK_SH) == 0 ? fd : -1;
        };
        const int lock = hidden ? -1 : locked();
        ASSERT_TRUE(hidden || lock >= 0);
        // Runs run as the first process of a PID namespace of their own, in a
        // user namespace of their own (where they may trace no process whose
        // memory came from outside it), with a /proc of that namespace.
        // Hidden, a process there that is not dumpable (so they may not trace
        // it) takes the lock, and that /proc is mounted hidepid=2, which
        // hides nothing from its group (root's, unless told another): runs
        // of root's group take another.
        const auto outOfSight = [&](const std::function<int()>& run) {
            if (hidden && ::getegid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0))
                std::_Exit(4);
            const std::string uid = std::to_string(::geteuid()), gid = std::to_string(::getegid());
            if (::unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS) != 0 ||
                !writeTo("/proc/self/setgroups", "deny") || !writeTo("/proc/self/uid_map", "0 " + uid + " 1") ||
                !writeTo("/proc/self/gid_map", "0 " + gid + " 1") ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                std::_Exit(4);
            const pid_t first = ::fork();
            if (first == 0) {
                if (::mount("proc", "/proc", "proc", 0, hidden ? "hidepid=2" : nullptr) != 0)
                    std::_Exit(4);
                if (!hidden)
                    std::_Exit(run());
                int told[2];
                if (::pipe(told) != 0)
                    std::_Exit(4);
                const pid_t holder = ::fork();
                if (holder == 0) {
                    if (::prctl(PR_SET_DUMPABLE, 0) != 0 || locked() < 0 || ::write(told[1], "l", 1) != 1)
                        std::_Exit(1);
                    for (;;)
                        ::pause();
                }
                char word;
                const bool holds = ::read(told[0], &word, 1) == 1;
                const bool seen = ::access(("/proc/" + std::to_string(holder)).c_str(), F_OK) == 0;
                const int said = !holds || seen ? 4 : run();
                ::kill(holder, SIGKILL);
                ::waitpid(holder, nullptr, 0);
                std::_Exit(said);
            }
            int status = 0;
            ::waitpid(first, &status, 0);
            std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 5);
        };
        const pid_t probe = ::fork();
        if (probe == 0)
            outOfSight([] { return 0; });
        int status = 0;
        ::waitpid(probe, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ::close(lock);
            GTEST_SKIP() << "no namespaces of its own here, or no process hidden";
        }
        EXPECT_EXIT(outOfSight([&] {
                        try {
                            const OpenFolder target(folder);
                            const StagedFiles staged(target, StagedFiles::Place::replacingIn, folder);
                        } catch (const PlacementRefused& refused) {
                            std::fprintf(stderr, "said: \"%s\"\n", refused.detail().c_str());
                            return refused.reason() == PlacementRefused::Reason::writing &&
                                           refused.detail() == "a process"
                                       ? 0
                                       : 1;
                        }
                        return 2;
                    }),
                    ::testing::ExitedWithCode(0), "");
        ::close(lock);
    }
}

// A name shaped like a staging folder's that is a symbolic link (to a
// folder, to a file, or dangling), planted by someone, is no staging folder:
// no run follows it, locks its target or removes anything through it.
TEST(StagedFiles, ALinkAtAStagingFoldersNameIsNeverFollowed) {
    using Place = StagedFiles::Place;
    for (const char* target : {"victim", "victim/app.js", "nothing"}) {
        SCOPED_TRACE(target);
        test::TempDir dir;
        writeEarlier(dir);
        test::writeFile(dir / "victim/app.js", "mine");
        test::writeFile(dir / "victim/js/step.js", "mine");
        fs::create_symlink(dir / target, dir / "r/.lorvane-0123456789abcdef.tmp");
        const auto before = test::folderSnapshot(dir.path());
        placeFiles(dir / "r", kNew);
        placeFiles(dir / "r/stamped", kNew, Place::newFolder);
        placeFiles(dir / "r", {{"report.json", "{}"}}, Place::newIn);
        const auto after = test::folderSnapshot(dir.path());
        for (const auto& [name, contents] : before) {
            if (!name.starts_with("r/index.html") && !name.starts_with("r/js/")) {
                EXPECT_EQ(after.at(name), contents) << name;
            }
        }
    }
}

// On a file system without the no-replace flag, and on one that has neither
// that flag nor hard links nor a rename of a folder over an empty one nor
// fallocate, and sets a file's time anew when it renames it (FAT through
// FUSE, many SMB mounts), every way of placing a set of files (each with room
// reserved for it) works, none replaces what is at a name that it must not
// replace (a new folder is made at a taken name neither over a folder nor
// over a file), and a move that fails part-way puts every earlier file back:
// the new files already in place, renamed there, are still known for the
// run's own.
TEST(StagedFiles, PlacesASetOnAFileSystemWithoutTheCallsThatNeverReplace) {
    using Place = StagedFiles::Place;
    const struct {
        const char* name;
        FileSystemCalls calls;
        std::set<int> failingMove;     // the second file's move into place
        std::string failingPlainMove;  // the same, where it is a plain rename
    } cases[] = {
        {"no no-replace flag", {.noReplaceFlag = false}, {}, {}},
        {"FAT", kFat, {}, "app.js"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CallsAsOn calls(c.calls);
        test::TempDir dir;
        writeEarlier(dir);
        const auto earlier = test::folderSnapshot(dir.path());
        if (!c.failingPlainMove.empty()) {
            try {
                const FailingMoves failing(c.failingMove, c.failingPlainMove);
                placeFiles(dir / "r", kNew);
                ADD_FAILURE() << "placed";
            } catch (const std::system_error& error) {
                EXPECT_EQ(error.code().value(), EIO);
                EXPECT_EQ(std::string(error.what()).rfind((dir / "r/js/app.js").string() + ": ", 0), 0u)
                    << error.what();
            }
            EXPECT_EQ(test::folderSnapshot(dir.path()), earlier);
        }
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
        fs::create_directories(dir / "empty");
        for (const char* taken : {"r", "new", "taken", "empty"}) {
            const auto before = test::folderSnapshot(dir.path());
            EXPECT_EQ(refusal(dir / taken, {{"index.html", "other"}}, Place::newFolder), PlacementRefused::Reason::taken)
                << taken;
            EXPECT_EQ(refusal(dir / "files", {{std::string("js/app.js"), "other"}}, Place::newIn),
                      PlacementRefused::Reason::taken);
            EXPECT_EQ(test::folderSnapshot(dir.path()), before) << taken;
        }
    }
}

// Where a new folder moves over an empty one made at its name (a file system
// without the no-replace flag), a run killed between the two leaves that
// folder, empty: made as the run makes its folders, so that a report that
// the next run writes into it is as open to others as any.
TEST(StagedFiles, AFolderLeftEmptyByAKilledMoveIsMadeAsTheRunsAre) {
    const CallsAsOn calls({.noReplaceFlag = false});
    test::TempDir dir;
    placeFiles(dir / "whole", kNew, StagedFiles::Place::newFolder);
    const pid_t child = ::fork();
    if (child == 0) {
        g_afterMakingAFolder = {"new", [] { ::_exit(9); }};
        try {
            placeFiles(dir / "new", kNew, StagedFiles::Place::newFolder);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "never between the folder's making and its move";
    ASSERT_TRUE(fs::is_empty(dir / "new"));
    struct stat whole {}, left {};
    ASSERT_EQ(::stat((dir / "whole").c_str(), &whole), 0);
    ASSERT_EQ(::stat((dir / "new").c_str(), &left), 0);
    EXPECT_EQ(left.st_mode & 07777, whole.st_mode & 07777);
}

// Runs first, and a second run meanwhile: once first comes to a move of a
// file of the name that hook (one of the hooks above) is set for, second
// runs in a process of its own while first waits. (A process of its own: the
// first run holds what an interrupt would remove while its files move.) The
// status that second ends with, or -1 when it never ran.
int secondRunMeanwhile(std::pair<std::string, std::function<void()>>& hook, const std::string& name,
                       const std::function<void()>& first, const std::function<int()>& second) {
    constexpr int notRun = 255;
    int turn[2];
    if (::pipe(turn) != 0)
        return -1;
    const pid_t secondRun = ::fork();
    if (secondRun == 0) {
        char go = 0;
        ::_exit(::read(turn[0], &go, 1) == 1 ? second() : notRun);
    }
    int status = -1;
    hook = {name, [&] {
                [[maybe_unused]] const ssize_t written = ::write(turn[1], "!", 1);
                ::waitpid(secondRun, &status, 0);
            }};
    const auto end = [&] {
        hook = {};
        ::close(turn[1]);
        ::close(turn[0]);
        if (status == -1)
            ::waitpid(secondRun, &status, 0);
    };
    try {
        first();
    } catch (...) {
        end();
        throw;
    }
    end();
    return WIFEXITED(status) && WEXITSTATUS(status) != notRun ? WEXITSTATUS(status) : -1;
}

// On a file system with neither call that never replaces, a file moves into
// a name found free just before: the name is held from that check to the
// move, so that of two runs that write a file of one name (--output
// report.json) at once, here the second between the first's check and its
// move, one writes it and the other is refused, and no report is lost; two
// runs into two names both write theirs. Where the file system has no locks
// either, the second into one name is refused all the same, saying so. A run
// killed there leaves nothing that keeps the next one from that name.
TEST(StagedFiles, OfTwoRunsMovingIntoOneFreeNameAtOnceOneIsRefused) {
    using Place = StagedFiles::Place;
    const CallsAsOn calls(kFat);
    test::TempDir dir;
    // How the second run ends: placed, refused as taken, refused otherwise,
    // or failed for want of locks.
    enum Second { placed, taken, refusedOtherwise, noLocks };
    const struct {
        bool locks;
        const char* name;  // the second run's
        Second second;
    } cases[] = {
        {true, "report.json", taken},
        {true, "notes.json", placed},
        {false, "report.json", noLocks},
        {false, "notes.json", placed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locks ? "locks, " : "no locks, ") + c.name);
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        g_noLocks = !c.locks;
        const int second = secondRunMeanwhile(
            g_beforeAPlainMove, "report.json",
            [&] { EXPECT_EQ(refusal(dir / "out", {{"report.json", "first"}}, Place::newIn), std::nullopt); },
            [&] {
                try {
                    const auto refused = refusal(dir / "out", {{c.name, "second"}}, Place::newIn);
                    return !refused ? placed : *refused == PlacementRefused::Reason::taken ? taken : refusedOtherwise;
                } catch (const std::system_error& error) {
                    return error.code().value() == ENOLCK ? noLocks : refusedOtherwise;
                }
            });
        g_noLocks = false;
        ASSERT_NE(second, -1) << "no second run meanwhile";
        EXPECT_EQ(second, c.second);
        auto expected = std::map<std::string, std::string>{{"out", "folder"}, {"out/report.json", "first"}};
        if (c.second == placed)
            expected[std::string("out/") + c.name] = "second";
        EXPECT_EQ(test::folderSnapshot(dir.path()), expected);
    }
    fs::remove(dir / "out/notes.json");

    ASSERT_TRUE(killedBeforeAPlainMove(dir / "out", "later.json")) << "never between its check and its move";
    EXPECT_EQ(refusal(dir / "out", {{"later.json", "next"}}, Place::newIn), std::nullopt);
    EXPECT_EQ(test::folderSnapshot(dir.path()),
              (std::map<std::string, std::string>{
                  {"out", "folder"}, {"out/report.json", "first"}, {"out/later.json", "next"}}));

    // What a run killed there leaves goes with the next run into the folder,
    // whatever name that one writes, on any file system.
    ASSERT_TRUE(killedBeforeAPlainMove(dir / "out", "gone.json")) << "never between its check and its move";
    {
        const CallsAsOn usual({});
        EXPECT_EQ(refusal(dir / "out", {{"other.json", "next"}}, Place::newIn), std::nullopt);
    }
    EXPECT_EQ(test::folderSnapshot(dir.path()),
              (std::map<std::string, std::string>{{"out", "folder"},
                                                  {"out/report.json", "first"},
                                                  {"out/later.json", "next"},
                                                  {"out/other.json", "next"}}));
}

// One run at a time writes into a folder, replacing its files, whether the
// file system has locks or not: a second run into the folder while the
// first one's files move there (here between setting an earlier file aside
// and moving the new one in), or one that only readies the folder for its
// run, is refused as another run's folder and changes nothing, and the first
// run's set goes in whole.
TEST(StagedFiles, OfTwoRunsReplacingFilesInOneFolderAtOnceOneIsRefused) {
    // How the second run ends.
    enum Second { placed, writing, refusedOtherwise, failed };
    for (const bool locks : {true, false}) {
        for (const bool settling : {false, true}) {
            SCOPED_TRACE(std::string(locks ? "locks, " : "no locks, ") + (settling ? "readying the folder" : "a run"));
            test::TempDir dir;
            writeEarlier(dir);
            const auto before = test::folderSnapshot(dir.path());
            g_noLocks = !locks;
            const int second = secondRunMeanwhile(
                g_beforeAMoveThatNeverReplaces, "app.js", [&] { EXPECT_NO_THROW(placeFiles(dir / "r", kNew)); },
                [&] {
                    try {
                        if (settling) {
                            const OpenFolder target((dir / "r").string());
                            settleOtherRunsIn(target, target.path());
                        } else {
                            placeFiles(dir / "r", {{"index.html", "second"}});
                        }
                        return placed;
                    } catch (const PlacementRefused& refused) {
                        return refused.reason() == PlacementRefused::Reason::writing ? writing : refusedOtherwise;
                    } catch (...) {
                        return failed;
                    }
                });
            g_noLocks = false;
            ASSERT_NE(second, -1) << "no second run meanwhile";
            EXPECT_EQ(second, writing);
            EXPECT_EQ(test::folderSnapshot(dir.path()), withTheNewSet(before));
        }
    }
}

// On a file system without locks, a staging folder says whose it is by the
// mark of its run's process, made in it first. What a run of this machine
// killed while its files moved left (its mark as it left it, or as a run
// before the machine last started left it) is settled by the next run, as
// with locks; that of a run of another machine, which can't be told gone, is
// refused, saying so, and left as it is; and a live run's is refused as
// another run's, even one listed after a killed run's, which stays as it is
// for the live run to settle. One that a run killed before it marked it
// left (empty) refuses no run: it can't be told from one that a live run has
// just made, and stays.
TEST(StagedFiles, WithoutLocksAStagingFolderIsToldByItsRunsProcess) {
    std::vector<std::string> own;
    std::istringstream parts(processMark());
    for (std::string field; std::getline(parts, field, '.');)
        own.push_back(field);
    ASSERT_EQ(own.size(), 6u) << "run, machine, boot, PID namespace, number, start";
    const std::string otherBoot(32, own[2][0] == 'a' ? 'b' : 'a');
    const std::string otherMachine(32, own[1][0] == 'a' ? 'b' : 'a');
    enum class Mark { asLeft, beforeTheMachineStarted, anotherMachines, aLiveRuns, aLiveRunBeside };
    const struct {
        const char* name;
        Mark mark;
        std::string ends;  // "placed", "writing", or "elsewhere"
    } cases[] = {
        {"killed", Mark::asLeft, "placed"},
        {"killed before the machine last started", Mark::beforeTheMachineStarted, "placed"},
        {"another machine's", Mark::anotherMachines, "elsewhere"},
        {"a live run's", Mark::aLiveRuns, "writing"},
        {"a live run's beside it", Mark::aLiveRunBeside, "writing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        writeEarlier(dir);
        const auto before = test::folderSnapshot(dir.path());
        g_noLocks = true;
        ASSERT_TRUE(killedAt(dir / "r", "renames"));
        const auto staging = stagingIn(dir / "r");
        ASSERT_EQ(staging.size(), 1u);
        const fs::path kept = dir / "r" / *staging.begin();
        std::vector<fs::path> marks;
        for (const auto& entry : fs::directory_iterator(kept))
            if (entry.path().filename().string().starts_with("run."))
                marks.push_back(entry.path());
        ASSERT_EQ(marks.size(), 1u) << "no mark, or more than one";
        std::vector<std::string> mark;
        std::istringstream fields(marks[0].filename().string());
        for (std::string field; std::getline(fields, field, '.');)
            mark.push_back(field);
        ASSERT_EQ(mark.size(), 6u);
        if (c.mark == Mark::aLiveRuns)
            mark = own;
        if (c.mark == Mark::anotherMachines)
            mark[1] = otherMachine;
        if (c.mark == Mark::beforeTheMachineStarted || c.mark == Mark::anotherMachines)
            mark[2] = otherBoot;
        std::string changed = mark[0];
        for (std::size_t i = 1; i < mark.size(); ++i)
            changed += "." + mark[i];
        fs::rename(marks[0], kept / changed);
        // (A live run's folder of a name that the file system lists after
        // the killed run's.)
        for (int i = 0; c.mark == Mark::aLiveRunBeside && i < 100; ++i) {
            char name[40];
            std::snprintf(name, sizeof name, ".lorvane-%016x.tmp", unsigned(i));
            test::writeFile(dir / "r" / name / processMark(), "");
            bool after = false;
            for (const auto& entry : fs::directory_iterator(dir / "r")) {
                if (entry.path().filename() == name)
                    break;
                after = after || entry.path() == kept;
            }
            if (after)
                break;
            fs::remove_all(dir / "r" / name);
        }
        ASSERT_EQ(stagingIn(dir / "r").size(), c.mark == Mark::aLiveRunBeside ? 2u : 1u);
        const auto left = test::folderSnapshot(dir.path());

        std::string ends = "placed";
        try {
            placeFiles(dir / "r", kNew);
        } catch (const PlacementRefused& refused) {
            ends = refused.reason() == PlacementRefused::Reason::writing ? "writing"
                   : refused.reason() == PlacementRefused::Reason::elsewhere && refused.detail() == kept.string()
                       ? "elsewhere"
                       : "refused otherwise";
        }
        g_noLocks = false;
        EXPECT_EQ(ends, c.ends);
        EXPECT_EQ(test::folderSnapshot(dir.path()), c.ends == "placed" ? withTheNewSet(before) : left);
    }

    test::TempDir dir;
    writeEarlier(dir);
    const auto before = test::folderSnapshot(dir.path());
    fs::create_directories(dir / "r/.lorvane-0123456789abcdef.tmp");
    g_noLocks = true;
    EXPECT_EQ(refusal(dir / "r", kNew), std::nullopt);
    g_noLocks = false;
    auto placed = withTheNewSet(before);
    placed["r/.lorvane-0123456789abcdef.tmp"] = "folder";
    EXPECT_EQ(test::folderSnapshot(dir.path()), placed);
}

// Without locks, the mark of a run's process says whose its staging folder
// is only while it stages: a new folder, which is that staging folder moved
// into place, holds the set's files alone, and so does every other place.
TEST(StagedFiles, WithoutLocksWhatIsPlacedHoldsNoMarkOfItsRun) {
    for (const auto place : {StagedFiles::Place::newFolder, StagedFiles::Place::newIn, StagedFiles::Place::replacingIn}) {
        SCOPED_TRACE(int(place));
        test::TempDir dir;
        fs::create_directories(dir / "o");
        g_noLocks = true;
        EXPECT_EQ(refusal(place == StagedFiles::Place::newFolder ? dir / "o/new" : dir / "o", kNew, place), std::nullopt);
        g_noLocks = false;
        std::map<std::string, std::string> placed{{"o", "folder"}};
        const std::string top = place == StagedFiles::Place::newFolder ? "o/new/" : "o/";
        if (place == StagedFiles::Place::newFolder)
            placed["o/new"] = "folder";
        placed[top + "js"] = "folder";
        for (const auto& [relative, bytes] : kNew)
            placed[top + relative] = bytes;
        EXPECT_EQ(test::folderSnapshot(dir.path()), placed);
    }
}

// The hidden file that a run makes to hold a name, taken for a killed run's
// by a starting run's sweep before the maker locks it, is no other run's:
// once the sweep has removed it (before that lock, or while the maker waits
// for it), the maker makes it anew and moves its file.
TEST(StagedFiles, AFileThatHoldsANameTakenByASweepFirstIsMadeAnew) {
    const CallsAsOn calls(kFat);
    for (const SweepFirst sweep : {SweepFirst::before, SweepFirst::whileItWaits}) {
        SCOPED_TRACE(sweep == SweepFirst::before ? "removed before the lock" : "removed while the maker waits");
        test::TempDir dir;
        fs::create_directories(dir / "out");
        g_sweepFirst = sweep;
        EXPECT_EQ(refusal(dir / "out", {{"report.json", "new"}}, StagedFiles::Place::newIn), std::nullopt);
        EXPECT_EQ(g_sweepFirst, SweepFirst::no) << "never swept";
        g_sweepFirst = SweepFirst::no;
        if (g_sweeping.first >= 0)
            endTheSweep();
        EXPECT_EQ(test::folderSnapshot(dir.path()),
                  (std::map<std::string, std::string>{{"out", "folder"}, {"out/report.json", "new"}}));
    }
}

// What is at a held name but no run's file (runs make regular files there):
// a FIFO, a symbolic link (to a file, or dangling) or a folder, is never
// opened blocking nor followed: a run into that name is refused at once as
// taken and it stays, whatever the run; runs into other names go on beside
// it.
TEST(StagedFiles, WhatIsAtAHeldNameButNoRunsFileStaysAndIsNeverWaitedOn) {
    using Place = StagedFiles::Place;
    const CallsAsOn calls(kFat);
    test::TempDir dir;
    fs::create_directories(dir / "probe");
    placeFiles(dir / "probe", {{"report.json", "probe"}}, Place::newIn);
    const std::string held = g_lastHeldName;
    ASSERT_TRUE(held.starts_with(".lorvane-")) << held;
    test::writeFile(dir / "victim", "mine");
    for (const char* kind : {"fifo", "link", "dangling link", "folder"}) {
        SCOPED_TRACE(kind);
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        const fs::path at = dir / "out" / held;
        const std::string thing = kind;
        if (thing == "fifo")
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
        else if (thing == "link")
            fs::create_symlink(dir / "victim", at);
        else if (thing == "dangling link")
            fs::create_symlink(dir / "nothing", at);
        else
            fs::create_directories(at / "inside");
        // (A FIFO is never read here either.)
        const auto kinds = [&] {
            std::map<std::string, fs::file_type> kinds;
            for (const auto& entry : fs::directory_iterator(dir / "out"))
                kinds[entry.path().filename().string()] = fs::symlink_status(entry.path()).type();
            return kinds;
        };
        auto before = kinds();
        auto tried = std::async(std::launch::async, [&]() -> std::string {
            try {
                const auto refused = refusal(dir / "out", {{"report.json", "new"}}, Place::newIn);
                return !refused ? "placed" : *refused == PlacementRefused::Reason::taken ? "taken" : "refused";
            } catch (const std::exception& error) {
                return error.what();
            }
        });
        if (tried.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the run waits on the FIFO";
            const int writer = ::open(at.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            ::close(writer);
        }
        EXPECT_EQ(tried.get(), "taken");
        EXPECT_EQ(kinds(), before);
        EXPECT_EQ(refusal(dir / "out", {{"notes.json", "new"}}, Place::newIn), std::nullopt);
        before["notes.json"] = fs::file_type::regular;
        EXPECT_EQ(kinds(), before);
        EXPECT_EQ(test::readFile(dir / "victim"), "mine");
    }
}

// A name refused because something that is no run's file sits at the hidden
// name that holds it (a FIFO here) is refused naming what is in the way: the
// name itself is free, and a refusal that says a file is there says what is
// not so.
TEST(StagedFiles, ANameRefusedForWhatIsAtItsHeldNameNamesWhatIsThere) {
    using Place = StagedFiles::Place;
    const CallsAsOn calls(kFat);
    test::TempDir dir;
    fs::create_directories(dir / "out");
    ASSERT_EQ(::mkfifo((dir / "out" / heldNameOf("report.json")).c_str(), 0600), 0);
    try {
        placeFiles(dir / "out", {{"report.json", "new"}}, Place::newIn);
        ADD_FAILURE() << "placed";
    } catch (const PlacementRefused& refused) {
        EXPECT_NE(fs::symlink_status(refused.path()).type(), fs::file_type::not_found) << refused.path();
    }
}

// The hidden file that held a name in a folder of the set (js/), left by a
// run killed while it moved a file there, goes with the next run that puts
// files into that folder, whatever their names, wherever the set goes.
TEST(StagedFiles, AFileThatHeldANameInAFolderOfTheSetGoesWithTheNextRun) {
    using Place = StagedFiles::Place;
    for (const Place place : {Place::newIn, Place::replacingIn}) {
        SCOPED_TRACE(int(place));
        test::TempDir dir;
        fs::create_directories(dir / "out/js");
        ASSERT_TRUE(killedBeforeAPlainMove(dir / "out", "js/app.js")) << "never between its check and its move";
        ASSERT_EQ(stagingIn(dir / "out/js").size(), 1u);
        placeFiles(dir / "out", {{"js/other.js", "next"}}, place);
        EXPECT_EQ(test::folderSnapshot(dir.path()),
                  (std::map<std::string, std::string>{
                      {"out", "folder"}, {"out/js", "folder"}, {"out/js/other.js", "next"}}));
    }
}

// What can be at the hidden name that holds a name while a file moves into
// it, where the file system has no move that never replaces, that no run can
// have: what is no run's file (runs make regular files there), another
// user's file that may not be read, and, on a file system without locks
// either, the file that a killed run left (nobody can tell its run is gone).
enum class AtTheHeldName { fifo, link, danglingLink, folder, socket, anotherUsersFile, aKilledRunsFileWithoutLocks };

std::string nameOf(AtTheHeldName kind) {
    static const char* const names[] = {"Fifo",   "Link",           "DanglingLink",
                                        "Folder", "Socket",         "AnotherUsersFile",
                                        "AKilledRunsFileWithoutLocks"};
    return names[int(kind)];
}

void PrintTo(AtTheHeldName kind, std::ostream* out) { *out << nameOf(kind); }

// Makes what kind says at path.
void makeAt(AtTheHeldName kind, const fs::path& path) {
    using enum AtTheHeldName;
    switch (kind) {
    case fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case link: fs::create_symlink(path.parent_path() / "index.html", path); break;
    case danglingLink: fs::create_symlink(path.parent_path() / "nothing", path); break;
    case folder: fs::create_directories(path / "inside"); break;
    case socket: {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = path.string();
        ASSERT_LT(name.size(), sizeof address.sun_path);
        std::copy(name.begin(), name.end(), address.sun_path);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        break;
    }
    case anotherUsersFile:
    case aKilledRunsFileWithoutLocks: {
        // As a run makes it: empty, for its user alone. (Run as root, the
        // run that meets another user's runs as nobody; else the file may
        // not be read even by its own user.)
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              kind == anotherUsersFile && ::geteuid() != 0 ? 0 : 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        break;
    }
    }
}

// Every entry below folder by its path, links not followed: a regular file's
// bytes, "folder", "-> <target>" for a link, or its kind, a FIFO or a socket
// never opened.
std::map<std::string, std::string> entriesBelow(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const fs::file_status status = fs::symlink_status(entry.path());
        std::string& what = entries[entry.path().lexically_relative(folder).string()];
        switch (status.type()) {
        case fs::file_type::regular: what = test::readFile(entry.path()); break;
        case fs::file_type::directory: what = "folder"; break;
        case fs::file_type::symlink: what = "-> " + fs::read_symlink(entry.path()).string(); break;
        default: what = "kind " + std::to_string(int(status.type())); break;
        }
    }
    return entries;
}

// How a run placing files into folder ends, run in a child process (as
// nobody when asNobody), on a file system like FAT (without locks, when
// noLocks): "placed", "taken at <path>" for a refusal as taken, the failure's
// text for any other; after "a file moved, then " when one did first.
std::string placedInAChild(const fs::path& folder, const std::map<std::string, std::string>& files,
                           StagedFiles::Place place, bool asNobody, bool noLocks) {
    int said[2];
    if (::pipe2(said, O_CLOEXEC) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(60);  // (a run that waits on a FIFO ends)
        if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(1);
        const CallsAsOn calls(kFat);
        g_noLocks = noLocks;
        static bool moved = false;
        interruptTesting::setHold([](const char* moment) { moved = moved || std::string_view(moment) == "renames"; });
        std::string outcome = "placed";
        try {
            placeFiles(folder, files, place);
        } catch (const PlacementRefused& refused) {
            outcome = refused.reason() == PlacementRefused::Reason::taken ? "taken at " + refused.path()
                                                                           : std::string(refused.what());
        } catch (const std::exception& error) {
            outcome = error.what();
        }
        if (moved)
            outcome = "a file moved, then " + outcome;
        [[maybe_unused]] const ssize_t written = ::write(said[1], outcome.data(), outcome.size());
        ::_exit(0);
    }
    ::close(said[1]);
    std::string outcome;
    char piece[4096];
    for (ssize_t read; (read = ::read(said[0], piece, sizeof piece)) > 0;)
        outcome.append(piece, std::size_t(read));
    ::close(said[0]);
    ::waitpid(child, nullptr, 0);
    return outcome;
}

class StagedFilesHeldName : public ::testing::TestWithParam<AtTheHeldName> {};

// Where the file system has no move that never replaces nor hard links (FAT,
// many SMB mounts), a file moves into its name through a hidden name that
// holds it, and an earlier file set aside goes back through the same: a run
// looks at that name for every file before the first one moves, and what it
// can't have there refuses the run at once, naming that hidden file, before
// any earlier file is set aside. The earlier report stays whole and visible,
// and what is in the way stays: at the name of index.html, of a file in a
// folder of the set (js/app.js), of a file of a set whose folders the run
// made (they go), of a new report file, or of a new folder (which moves into
// a free name where no folder moves over an empty one).
TEST_P(StagedFilesHeldName, ANameThatCantBeHeldRefusesTheRunBeforeAnythingMoves) {
    const AtTheHeldName kind = GetParam();
    const bool asNobody = kind == AtTheHeldName::anotherUsersFile && ::geteuid() == 0;
    const bool noLocks = kind == AtTheHeldName::aKilledRunsFileWithoutLocks;
    const struct {
        const char* name;
        const char* folder;  // below dir, where the files go
        const char* heldIn;  // below dir, the folder of the name whose held name is taken
        const char* heldOf;
        std::map<std::string, std::string> files;
        StagedFiles::Place place;
    } places[] = {
        {"index.html over an earlier report", "r", "r", "index.html", kNew, StagedFiles::Place::replacingIn},
        {"a file in a folder of the set", "r", "r/js", "app.js", kNew, StagedFiles::Place::replacingIn},
        {"index.html in an empty folder, where the run makes the set's folders", "e", "e", "index.html", kInFolders,
         StagedFiles::Place::replacingIn},
        {"a new report file", "o", "o", "x.json", {{"x.json", "new"}}, StagedFiles::Place::newIn},
        {"a new folder", "new", "", "new", kNew, StagedFiles::Place::newFolder},
    };
    for (const auto& c : places) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        writeEarlier(dir);
        fs::create_directories(dir / "o");
        fs::create_directories(dir / "e");
        const fs::path held = dir / c.heldIn / heldNameOf(c.heldOf);
        makeAt(kind, held);
        if (asNobody) {
            ASSERT_EQ(::lchown(dir.path().c_str(), 65534, 65534), 0);
            for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
                if (entry.path() != held) {
                    ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
                }
            }
        }
        const auto before = entriesBelow(dir.path());

        const std::string outcome = placedInAChild(dir / c.folder, c.files, c.place, asNobody, noLocks);
        EXPECT_EQ(outcome, noLocks ? held.string() + ": No locks available" : "taken at " + held.string());
        EXPECT_EQ(entriesBelow(dir.path()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, StagedFilesHeldName,
                         ::testing::Values(AtTheHeldName::fifo, AtTheHeldName::link, AtTheHeldName::danglingLink,
                                           AtTheHeldName::folder, AtTheHeldName::socket,
                                           AtTheHeldName::anotherUsersFile,
                                           AtTheHeldName::aKilledRunsFileWithoutLocks),
                         [](const auto& info) { return nameOf(info.param); });

// A run killed while its files moved into place, after which something came
// at the hidden name that holds a name it has yet to move into: the next run
// never sets that name's earlier file aside (it could not go back), and puts
// back what the killed run had moved instead, so that the folder holds the
// earlier report, whole.
TEST(StagedFiles, MovesThatANameInTheWayKeepsFromGoingForwardGoBackWithoutSettingItAside) {
    test::TempDir dir;
    writeEarlier(dir);
    auto earlier = entriesBelow(dir.path());
    ASSERT_TRUE(killedAt(dir / "r", "renames", {}, kFat)) << "never after the first move";
    ASSERT_EQ(test::readFile(dir / "r/index.html"), "new");
    const std::string held = "r/js/" + heldNameOf("app.js");
    ASSERT_EQ(::mkfifo((dir / held).c_str(), 0600), 0);
    earlier[held] = entriesBelow(dir.path())[held];

    const CallsAsOn calls(kFat);
    EXPECT_EQ(unsettledIn(dir / "r"), std::nullopt);
    EXPECT_EQ(entriesBelow(dir.path()), earlier);
}

// A run killed while it put earlier files back, after which something came
// at the hidden name that holds a name an earlier file has yet to go back
// through: the next run can't put that file back, so it takes no new file
// out of place either. It is refused, naming what is in the way, and changes
// nothing; once that is gone, the run after it puts the earlier files back.
TEST(StagedFiles, MovesThatANameInTheWayKeepsFromGoingBackAreLeftAsTheyWere) {
    test::TempDir dir;
    writeEarlier(dir);
    ASSERT_TRUE(killedAt(dir / "r", "putting back", {}, kFat, 1, kNew, "new.js"));
    ASSERT_EQ(test::readFile(dir / "r/index.html"), "new");
    const auto staging = stagingIn(dir / "r");
    ASSERT_EQ(staging.size(), 1u);
    const fs::path held = dir / "r" / heldNameOf("index.html");
    ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
    const auto left = entriesBelow(dir.path());

    const CallsAsOn calls(kFat);
    EXPECT_EQ(unsettledIn(dir / "r"), "its earlier files can't all be put back (" + (dir / "r/index.html").string() +
                                          ": a file already exists at " + held.string() +
                                          "); they are kept in " + (dir / "r" / *staging.begin()).string());
    EXPECT_EQ(entriesBelow(dir.path()), left);

    fs::remove(held);
    EXPECT_EQ(unsettledIn(dir / "r"), std::nullopt);
    std::map<std::string, std::string> expected{{"r", "folder"}, {"r/js", "folder"}};
    for (const auto& [relative, bytes] : kEarlier)
        expected["r/" + relative] = bytes;
    EXPECT_EQ(entriesBelow(dir.path()), expected);
}

// A run killed while its files moved into folder (below dir), after which a
// folder of its set that it had made (z) is gone: the next run would make it
// anew, listing it in the killed run's list of folders. That list's path.
fs::path killedWithAFolderToMakeAnew(const fs::path& folder) {
    auto files = kNew;
    files["z/last.js"] = "new";
    EXPECT_TRUE(killedAt(folder, "renames", {}, {}, 1, files));
    EXPECT_TRUE(fs::remove(folder / "z"));
    const auto staging = stagingIn(folder);
    EXPECT_EQ(staging.size(), 1u);
    return staging.empty() ? fs::path() : folder / *staging.begin() / "folders";
}

// A run that settles a killed run's moves and can't write the list where it
// notes a folder of the set that it makes anew (its sync fails, or a FIFO
// with no reader is there, never waited on) is refused, saying so, and
// changes nothing: once that is mended, the next run settles them.
TEST(StagedFiles, ASettleThatCantWriteTheListOfItsFoldersChangesNothing) {
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a failed sync");
        test::TempDir dir;
        writeEarlier(dir);
        const fs::path list = killedWithAFolderToMakeAnew(dir / "r");
        ASSERT_FALSE(list.empty());
        const std::string kept = list.parent_path().string();
        const std::string listed = test::readFile(list);
        if (fifo) {
            ASSERT_TRUE(fs::remove(list));
            ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
        }
        const auto left = entriesBelow(dir.path());

        if (fifo) {
            EXPECT_EQ(placedInAChild(dir / "r", kNew, StagedFiles::Place::replacingIn, false, false),
                      (dir / "r").string() + " can't take the files");
        } else {
            g_failingSync = "/folders";
            EXPECT_EQ(unsettledIn(dir / "r"),
                      "the list of its folders can't be synced (Input/output error); they are kept in " + kept);
            g_failingSync.clear();
        }
        EXPECT_EQ(entriesBelow(dir.path()), left);

        fs::remove(list);
        test::writeFile(list, listed);
        EXPECT_EQ(unsettledIn(dir / "r"), std::nullopt);
        EXPECT_EQ(test::readFile(dir / "r/z/last.js"), "new");
        EXPECT_EQ(stagingIn(dir / "r"), std::set<std::string>{});
    }
}

// A staging folder made and then refused (no descriptor left to open it, or
// the folder of its files) goes with the refusal.
TEST(StagedFiles, AStagingFolderRefusedOnceMadeIsNotLeft) {
#ifdef LORVANE_ADDRESS_SANITIZER
    GTEST_SKIP() << "UndefinedBehaviorSanitizer checks the object of a virtual call through a pipe of its own, "
                    "which a process without a free descriptor can't make: it reports every such call there";
#endif
    test::TempDir dir;
    fs::create_directories(dir / "r");
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
    int highest = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    std::set<int> codes;
    for (int free = 0; free <= 8; ++free) {
        SCOPED_TRACE(free);
        const OpenFolder target((dir / "r").string());
        // Every descriptor below the limit taken, and then free more allowed.
        rlimit limit{rlim_t(highest + 2), previous.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        std::vector<int> taken;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            taken.push_back(fd);
        limit.rlim_cur += rlim_t(free);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        int code = 0;
        std::optional<StagedFiles> staged;
        try {
            staged.emplace(target, StagedFiles::Place::replacingIn, target.path());
        } catch (const std::system_error& error) {
            code = error.code().value();
        }
        for (const int fd : taken)
            ::close(fd);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &previous), 0);
        if (staged)
            staged->discard();
        EXPECT_TRUE(code == 0 || code == EMFILE) << code;
        EXPECT_EQ(stagingIn(dir / "r"), std::set<std::string>{});
        codes.insert(code);
    }
    EXPECT_EQ(codes, (std::set<int>{0, EMFILE})) << "refused with every descriptor free, or never";
}

// Another file system mounted inside the folder, where a file of the set
// goes (here over the earlier files' js folder), is refused as such before
// anything moves. Needs a mount namespace of its own (root, say).
TEST(StagedFilesDeathTest, AnotherFileSystemInsideTheFolderIsRefusedAsSuch) {
    test::TempDir dir;
    writeEarlier(dir);
    const auto inOwnMounts = [&](const std::function<int()>& run) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", (dir / "r/js").c_str(), "tmpfs", 0, nullptr) != 0)
            std::_Exit(4);
        std::_Exit(run());
    };
    const pid_t probe = ::fork();
    if (probe == 0)
        inOwnMounts([] { return 0; });
    int status = 0;
    ::waitpid(probe, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        GTEST_SKIP() << "no mount namespace of its own here";
    EXPECT_EXIT(inOwnMounts([&] {
                    test::writeFile(dir / "r/js/app.js", "old");
                    const auto before = test::folderSnapshot(dir.path());
                    try {
                        placeFiles(dir / "r", kNew);
                    } catch (const PlacementRefused& refused) {
                        if (refused.reason() == PlacementRefused::Reason::otherFileSystem &&
                            refused.path() == (dir / "r/js").string() && test::folderSnapshot(dir.path()) == before)
                            return 0;
                    } catch (const std::exception& error) {
                        std::fprintf(stderr, "%s\n", error.what());
                    }
                    return 1;
                }),
                ::testing::ExitedWithCode(0), "");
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

}  // namespace
