#include "platform/NewFile.h"

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <vector>

namespace lorvane {

namespace {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether a call's failure says that the file system lacks it.
bool lacksTheCall(int code) {
    return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP;
}

// A hidden name of ours made of bits (".lorvane-<16 hex digits>.tmp", or
// with the suffix given), written into name without taking memory.
void hiddenName(std::uint64_t bits, char (&name)[40], const char* suffix = ".tmp") {
    std::snprintf(name, sizeof name, ".lorvane-%016llx%s", static_cast<unsigned long long>(bits), suffix);
}

// The suffix of the hidden file that holds a name (HeldName).
constexpr std::string_view kHeldSuffix = ".held";

// The name of the hidden file that holds to (HeldName), the same in every
// run, written into name without taking memory.
void heldNameInto(const std::string& to, char (&name)[40]) {
    std::uint64_t bits = 0xcbf29ce484222325ull;  // FNV-1a, of the name
    for (const char c : to)
        bits = (bits ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    hiddenName(bits, name, kHeldSuffix.data());
}

// Opens the file at name in folder that held a name (HeldName), as the
// sweep and the hold of a name both do: never through a link, never waiting
// (on a FIFO), and only a regular file, as runs make them. Anything else
// there (a link, a FIFO, a socket, a folder) is no run's, and another user's
// file that may not be read can't be held: it fails with EEXIST, and stays.
int openHeldFile(int folder, const char* name) {
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENXIO || errno == EACCES)
            errno = EEXIST;
        return -1;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EEXIST;
        return -1;
    }
    return fd;
}

// Holds the name to in folder while a run moves a file into it, where
// nothing else keeps two runs from moving into one name at once: a hidden
// file of that name's own (the same in every run, ".lorvane-<16 hex
// digits>.held"), made new and locked (flock) until the move is over, when
// it goes. One found held is another run's, moving a file there: the name is
// taken (EEXIST). One that nobody holds was left by a run that was killed:
// it goes, and is made anew (and the next run that stages in the folder
// removes it anyway: removeHeldNameOfAGoneRun). On a file system without
// locks the file made new holds the name alone, and one found there refuses
// the run (ENOLCK): nobody can tell another run's from one that a killed run
// left, which stays until it is removed by hand. Takes no memory.
class HeldName {
public:
    HeldName(int folder, const std::string& to) : m_folder(folder) {
        heldNameInto(to, m_name);
        for (int attempt = 0; attempt < 100; ++attempt) {
            bool made = true;
            m_fd = ::openat(folder, m_name, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (m_fd < 0 && errno == EEXIST) {
                made = false;
                m_fd = openHeldFile(folder, m_name);
                if (m_fd < 0 && errno == ENOENT)
                    continue;  // gone meanwhile
            }
            if (m_fd < 0) {
                m_code = errno;
                return;
            }
            if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
                const int code = errno;
                if (made && code == EWOULDBLOCK) {
                    // Another run (a starting one's sweep, say) took the file
                    // just made for a killed run's, before this lock: that
                    // run removes it, and it is made anew.
                    const bool gone = goneFromTheName();
                    release(false);
                    if (gone)
                        continue;
                } else if (made) {
                    return;  // a file system without locks
                }
                release(false);
                m_code = code == EWOULDBLOCK ? EEXIST : code;
                return;
            }
            // (One that another run took for a killed run's, between its
            // making and this lock, is no longer at the name: a fresh one.)
            if (made && isAtTheName())
                return;
            release(!made);
        }
        m_code = EEXIST;
    }
    ~HeldName() { release(true); }
    HeldName(const HeldName&) = delete;
    HeldName& operator=(const HeldName&) = delete;

    // 0 while the name is held, or the system's error code.
    int code() const { return m_code; }

private:
    // Whether the file open is gone from the name once the run that locks
    // it has removed it, which takes it an instant: waits that long.
    bool goneFromTheName() const {
        for (int turn = 0; turn < 100000; ++turn) {
            if (!isAtTheName())
                return true;
            ::sched_yield();
        }
        return false;
    }
    bool isAtTheName() const {
        struct stat held, there;
        return ::fstat(m_fd, &held) == 0 && ::fstatat(m_folder, m_name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
               held.st_ino == there.st_ino && held.st_dev == there.st_dev;
    }
    // Lets go of the file open, removing it first when removed says so and
    // it is still the one at the name.
    void release(bool removed) {
        if (m_fd < 0)
            return;
        if (removed && isAtTheName())
            ::unlinkat(m_folder, m_name, 0);
        ::close(m_fd);
        m_fd = -1;
    }

    int m_folder;
    char m_name[40] = {};
    int m_fd = -1;
    int m_code = 0;
};

}  // namespace

bool isHiddenNameOfOurs(std::string_view name, std::string_view suffix) {
    constexpr std::string_view prefix = ".lorvane-";
    constexpr std::size_t digits = 16;
    if (name.size() != prefix.size() + digits + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    const std::string_view hex = name.substr(prefix.size(), digits);
    return std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string heldNameOf(const std::string& to) {
    char name[40];
    heldNameInto(to, name);
    return name;
}

namespace {

// Removes the file at name in folder that held a name (HeldName) when its
// run is gone: only a file that no run holds, and only while it is the one at
// the name (a run that made it anew since holds the new one). 0 once nothing
// of it is left there, or what keeps the name from being held: EEXIST for
// what is no run's file or can't be opened (openHeldFile), or a file that a
// live run holds; the lock's error where it can't be tried (ENOLCK on a file
// system without locks, where nobody can tell whether its run is gone).
int removeHeldFileOfAGoneRun(int folder, const char* name) {
    const int fd = openHeldFile(folder, name);
    if (fd < 0)
        return errno == ENOENT ? 0 : errno;
    int code = 0;
    struct stat held, there;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        code = errno == EWOULDBLOCK ? EEXIST : errno;
    else if (::fstat(fd, &held) == 0 && ::fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
             held.st_ino == there.st_ino && held.st_dev == there.st_dev && ::unlinkat(folder, name, 0) != 0 &&
             errno != ENOENT)
        code = errno;
    ::close(fd);
    return code;
}

}  // namespace

bool isHeldName(std::string_view name) {
    return isHiddenNameOfOurs(name, kHeldSuffix);
}

bool removeHeldNameOfAGoneRun(int folder, const std::string& name) {
    if (!isHeldName(name))
        return false;
    removeHeldFileOfAGoneRun(folder, name.c_str());
    return true;
}

int whyNameCantBeHeld(int folder, const std::string& to) {
    char name[40];
    heldNameInto(to, name);
    return removeHeldFileOfAGoneRun(folder, name);
}

namespace {

// The plainest move, where the file system has neither rename without
// replacing nor hard links (FAT, many SMB mounts): into a name found free
// just before, with a plain rename, the name held (HeldName) from that check
// to the move, so that no other run moves a file into it meanwhile. Only
// something put there in that instant by another program could be replaced,
// and never by a folder: a rename of a folder replaces neither a file nor a
// folder that holds anything.
int moveIntoAFreeName(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    const HeldName held(toFolder, to);
    if (held.code() != 0)
        return held.code();
    struct stat there;
    if (::fstatat(toFolder, to.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    if (::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0)
        return 0;
    const int code = errno;
    return ::fstatat(toFolder, to.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST : code;
}

// A folder can't be hard-linked: an empty folder made at to fails on
// anything there, and a rename replaces an empty folder. What is put in it
// meanwhile keeps the rename from replacing it: EEXIST, as for anything at
// to, and the folder goes only while it is still the empty one made. It is
// made with the mode of the folder that moves (mode): one that a kill leaves
// there is as the run would have made it.
int moveFolderOverANewOne(int fromFolder, const std::string& from, int toFolder, const std::string& to, mode_t mode) {
    if (::mkdirat(toFolder, to.c_str(), mode & 07777) != 0)
        return errno;
    struct stat made;
    const bool known = ::fstatat(toFolder, to.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0;
    if (::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0)
        return 0;
    const int code = errno;
    struct stat now;
    if (known && ::fstatat(toFolder, to.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == made.st_dev &&
        now.st_ino == made.st_ino)
        ::unlinkat(toFolder, to.c_str(), AT_REMOVEDIR);
    return code == ENOTEMPTY ? EEXIST : code;
}

}  // namespace

// A name nobody else picks: hidden, short whatever the target's name, random.
std::string temporaryName() {
    std::uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, 0) != sizeof bits)
        bits = std::uint64_t(::getpid()) * 0x9e3779b97f4a7c15ull ^ std::uint64_t(reinterpret_cast<std::uintptr_t>(&bits));
    char name[40];
    hiddenName(bits, name);
    return name;
}

std::string temporaryPathIn(const std::string& folder) {
    return (folder == "/" ? "" : folder) + "/" + temporaryName();
}

int moveWithoutReplacing(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int code = errno;
    if (!lacksTheCall(code))
        return code;
    // A file system without the no-replace flag (NFS, some FUSE ones).
    struct stat moved;
    if (::fstatat(fromFolder, from.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(moved.st_mode)) {
        code = moveFolderOverANewOne(fromFolder, from, toFolder, to, moved.st_mode);
        // (One that won't rename a folder over an empty one, as FAT through
        // FUSE, replaces no folder at all.)
        return code == EPERM || lacksTheCall(code) ? moveIntoAFreeName(fromFolder, from, toFolder, to) : code;
    }
    // A hard link fails on anything at the path just the same.
    if (::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) == 0) {
        ::unlinkat(fromFolder, from.c_str(), 0);
        return 0;
    }
    code = errno;
    return code == EPERM || lacksTheCall(code) ? moveIntoAFreeName(fromFolder, from, toFolder, to) : code;
}

NewFile::NewFile(std::string path) : m_path(std::move(path)) {
    const std::size_t slash = m_path.rfind('/');
    m_name = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
    try {
        m_ownFolder = OpenFolder(folderOf(m_path));
    } catch (const std::system_error& error) {
        throw std::system_error(error.code(), m_path);
    }
    m_folder = &m_ownFolder;
    create();
}

NewFile::NewFile(const OpenFolder& folder, const std::string& name)
    : m_folder(&folder), m_name(name), m_path(folder.pathOf(name)) {
    create();
}

void NewFile::create() {
    int code = EEXIST;
    for (int attempt = 0; attempt < 100 && code == EEXIST; ++attempt) {
        m_temporary = temporaryName();
        const auto open = [&] {
            m_fd = ::openat(m_folder->fd(), m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                            0666);
            code = m_fd >= 0 ? 0 : errno;
            return m_fd >= 0;
        };
        m_guard = RemovedOnInterrupt::made(m_folder->fd(), m_temporary, Removal::file, open);
        if (m_guard)
            return;
    }
    m_temporary.clear();
    throw std::system_error(code, std::generic_category(), m_path);
}

NewFile::~NewFile() { discard(); }

void NewFile::discard() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (m_guard)
        m_guard->remove();
    m_guard.reset();
    m_temporary.clear();
}

void NewFile::fail(int code) {
    discard();
    throw std::system_error(code, std::generic_category(), m_path);
}

void NewFile::reserve(std::size_t size) {
    if (m_fd < 0)
        fail(EBADF);
    if (size == 0)
        return;
    // The system's call itself: where the file system lacks it, the C
    // library's stand-in writes past the end of the file, which some refuse
    // (FAT through FUSE).
    if (::fallocate(m_fd, 0, 0, off_t(size)) != 0 && errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS)
        fail(errno);
}

void NewFile::append(std::string_view bytes) {
    if (m_fd < 0)
        fail(EBADF);
    while (!bytes.empty()) {
        const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        bytes.remove_prefix(std::size_t(written));
    }
}

void NewFile::close() {
    if (m_fd < 0)
        fail(EBADF);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        fail(errno);
}

void NewFile::replace() {
    close();
    if (::renameat(m_folder->fd(), m_temporary.c_str(), m_folder->fd(), m_name.c_str()) != 0)
        fail(errno);
    // Its temporary name is gone: nothing is left to remove.
    m_guard.reset();
    m_temporary.clear();
}

bool somethingAt(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

int creationErrorIn(const std::string& folder, NewEntry entry) {
    int code = EEXIST;
    OpenFolder place;
    try {
        place = OpenFolder(folder);
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    for (int attempt = 0; attempt < 100 && code == EEXIST; ++attempt) {
        const std::string name = temporaryName();
        const Removal removal = entry == NewEntry::folder ? Removal::emptyFolder : Removal::file;
        const auto made = RemovedOnInterrupt::made(place.fd(), name, removal, [&] {
            if (entry == NewEntry::folder) {
                code = ::mkdirat(place.fd(), name.c_str(), 0700) == 0 ? 0 : errno;
            } else {
                const int fd =
                    ::openat(place.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
                code = fd >= 0 ? 0 : errno;
                if (fd >= 0)
                    ::close(fd);
            }
            return code == 0;
        });
        if (made)
            made->remove();
    }
    return code;
}

}  // namespace lorvane
