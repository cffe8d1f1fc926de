#include "platform/StagedFiles.h"

#include "platform/LockHolders.h"
#include "platform/NewFile.h"
#include "platform/ProcessMark.h"
#include "platform/RegularFile.h"

#include <QCryptographicHash>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <functional>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace lorvane {

namespace {

constexpr std::string_view kHiddenSuffix = ".tmp";

// In the staging folder of a set that moves file by file into a folder: the
// set's files, by their paths below the folder where they go; the list of the
// folders that the run makes there (see FolderList); and, over earlier
// files, the earlier files set aside, each by its file's index, and the
// journal, the list of the set.
constexpr const char* kFiles = "files";
constexpr const char* kFolders = "folders";
constexpr const char* kEarlier = "earlier";
constexpr const char* kJournal = "moves";
// The list of folders: this line, then the path of each folder below the
// place, followed by "\0".
constexpr std::string_view kFoldersTitle = "lorvane folders 1\n";
// The journal: its first byte says which way a later run settles the moves
// ('F' forward, 'B' back), then comes this line, the count of files, a record
// of each ("<the new file's identity> <its digest> <relative path>\0", see
// Identity and Digest), and "end\n". (Journals that earlier runs wrote hold
// no digest: those of version 2 end a record's identity with when the file
// was made, those of version 1 with when it was last written.)
constexpr std::string_view kJournalTitle = "\nlorvane moves 3\n";
constexpr std::string_view kJournalTitleWithoutDigests = "\nlorvane moves 2\n";
constexpr std::string_view kJournalTitleOfWriteTimes = "\nlorvane moves 1\n";
constexpr std::string_view kJournalEnd = "end\n";
constexpr std::uint64_t kLargestJournal = std::uint64_t(1) << 30;
constexpr std::size_t kJournalPiece = std::size_t(1) << 20;

// The folder's path and the name in it, of a path relative to the set's top.
std::pair<std::string, std::string> splitRelative(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string::npos)
        return {"", relative};
    return {relative.substr(0, slash), relative.substr(slash + 1)};
}

// Whether relative is a path of names below a folder ("js/app.js"): none of
// them empty, "." or "..".
bool isPlainRelative(std::string_view relative) {
    for (;;) {
        const std::size_t slash = relative.find('/');
        const std::string_view name = relative.substr(0, slash);
        if (name.empty() || name == "." || name == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        relative.remove_prefix(slash + 1);
    }
}

[[noreturn]] void failAt(int code, const std::string& path) {
    throw std::system_error(code, std::generic_category(), path);
}

// The folder opened anew, with an exclusive lock held on it while it lives:
// one run at a time writes into a folder, replacing its files. The lock is
// only tried (anyone who can open the folder can lock it, and a run never
// waits on another user's lock): held, the folder is refused, saying who
// holds it. On a file system without locks nothing is locked, and
// withoutLocks says so.
OpenFolder lockedFolder(const OpenFolder& folder, const std::string& shownPath, bool& withoutLocks) {
    OpenFolder locked(folder, ".", shownPath);
    withoutLocks = false;
    while (::flock(locked.fd(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            throw PlacementRefused(PlacementRefused::Reason::writing, shownPath, 0, lockHolder(locked.fd()));
        if (errno != EINTR) {
            withoutLocks = true;
            break;
        }
    }
    return locked;
}

// Marks the new staging folder with this process (processMark), for runs
// that can't lock it.
// Its name.
std::string markAsThisProcess(const OpenFolder& staging, const std::string& shownPath) {
    std::string name = processMark();
    const int mark = ::openat(staging.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (mark < 0)
        failAt(errno, shownPath);
    ::close(mark);
    return name;
}

// Whether the process of a staging folder runs, on a file system without
// locks, by the mark that its run made in it first (processMark); none for
// a folder without one (or that can't be listed).
std::optional<MarkedProcess> processOf(const OpenFolder& staging) {
    try {
        for (const std::string& name : namesInFolder(staging.fd(), staging.path()))
            if (isProcessMark(name))
                return markedProcess(name);
    } catch (const std::system_error&) {
    }
    return std::nullopt;
}

// On a file system without locks, for a run that will replace files in
// folder and has made and marked its staging folder there (own): refuses
// the folder while another run's staging folder says that its process runs
// (writing) or can't be told gone (elsewhere), before anything is settled,
// so that of runs that start at once only one (or none) goes on. One
// without a mark (a run's that writes new files, an earlier version's, or
// one that a run is about to mark, and then sees this one's) is left alone.
void refuseOtherRunsIn(const OpenFolder& folder, const std::string& shownPath, const std::string& own) {
    for (const std::string& name : namesInFolder(folder.fd(), folder.path())) {
        if (name == own || !isStagingName(name))
            continue;
        std::optional<OpenFolder> staging;
        try {
            staging.emplace(folder, name);
        } catch (const std::system_error&) {
            continue;  // (no staging folder, or not to be looked at)
        }
        const auto process = processOf(*staging);
        if (process == MarkedProcess::running)
            throw PlacementRefused(PlacementRefused::Reason::writing, shownPath);
        if (process == MarkedProcess::untold)
            throw PlacementRefused(PlacementRefused::Reason::elsewhere, shownPath, 0, folder.pathOf(name));
    }
}

// Whether the folders open as a and b are on one mount, where a file can be
// renamed from one to the other (when it can't be told, a move says).
bool onOneMount(int a, int b) {
    struct statx first {}, second {};
    if (::statx(a, "", AT_EMPTY_PATH, STATX_MNT_ID, &first) != 0 ||
        ::statx(b, "", AT_EMPTY_PATH, STATX_MNT_ID, &second) != 0)
        return true;
    if (first.stx_mask & second.stx_mask & STATX_MNT_ID)
        return first.stx_mnt_id == second.stx_mnt_id;
    return first.stx_dev_major == second.stx_dev_major && first.stx_dev_minor == second.stx_dev_minor;
}

bool entryAt(int folder, const char* name) {
    struct stat info;
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Refuses a move into name in folder for what keeps the name from being held
// (code, as whyNameCantBeHeld says), naming the hidden file in the way.
[[noreturn]] void refuseHeldName(const OpenFolder& folder, const std::string& name, int code) {
    const std::string held = folder.pathOf(heldNameOf(name));
    if (code == EEXIST)
        throw PlacementRefused(PlacementRefused::Reason::taken, held);
    failAt(code, held);
}

// Syncs what the descriptor holds to the disk (with fsync, or syncfs: all of
// its file system): 0, or why it can't be (a file system without the call
// has nothing to sync).
int synced(int fd, int (*sync)(int) = ::fsync) {
    while (sync(fd) != 0) {
        if (errno == EINVAL || errno == ENOTSUP || errno == EROFS)
            return 0;
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

// Writes bytes whole at the descriptor's end: 0, or the system's error code.
int writtenWhole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        bytes.remove_prefix(std::size_t(written));
    }
    return 0;
}

// The list, in a staging folder, of the folders that its run makes in the
// place where its files go (those the place lacks): each is listed, and the
// list synced, before the folder is made, so that what a kill or a power cut
// leaves there is known as the run's own, and goes with the staging folder
// (removeListedFolders) unless something else was put in it. A run that
// settles a gone run's moves lists the folders that it makes in that run's
// list. (Open only while it is written: a file system that keeps an open
// file that it removes, as FUSE ones do, would keep the staging folder.)
class FolderList {
public:
    FolderList(const OpenFolder& staging, std::string shownPath)
        : m_staging(staging), m_shownPath(std::move(shownPath)) {}

    // Lists relative (a folder's path below the place), on disk with the
    // list's name: the list's length before it. A sync that fails refuses
    // the place (PlacementRefused::unsynced), before anything moves.
    off_t add(const std::string& relative) {
        // (Never waiting on what is no run's list there, a FIFO say.)
        const int list = ::openat(m_staging.fd(), kFolders,
                                  O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (list < 0)
            failAt(errno, m_shownPath);
        const off_t before = ::lseek(list, 0, SEEK_END);
        int code = before < 0 ? errno : 0;
        if (code == 0) {
            std::string entry = before == 0 ? std::string(kFoldersTitle) : std::string();
            entry += relative;
            entry += '\0';
            code = writtenWhole(list, entry);
        }
        const int unwritten = code;
        if (code == 0)
            code = synced(list);
        if (code == 0 && before == 0)
            code = synced(m_staging.fd());
        // (Refused, the list is left as it was, as far as it can be.)
        if (code != 0 && before >= 0) {
            [[maybe_unused]] const int cut = ::ftruncate(list, before);
        }
        ::close(list);
        if (unwritten != 0)
            failAt(unwritten, m_shownPath);
        if (code != 0)
            throw PlacementRefused(PlacementRefused::Reason::unsynced, m_shownPath, code);
        if (m_start < 0)
            m_start = before;
        return before;
    }
    // Forgets what was listed from length on (a folder that something else
    // made at its name first, no folder of the run's), on disk: 0, or the
    // system's error code.
    int cut(off_t length) const {
        const int list = ::openat(m_staging.fd(), kFolders, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (list < 0)
            return errno;
        int code = ::ftruncate(list, length) == 0 ? 0 : errno;
        if (code == 0)
            code = synced(list);
        ::close(list);
        return code;
    }
    // Forgets all that it listed, once those folders are gone again: 0, or
    // the system's error code.
    int forgetAll() const { return m_start < 0 ? 0 : cut(m_start); }

private:
    const OpenFolder& m_staging;
    std::string m_shownPath;
    off_t m_start = -1;  // the list's length before the first that it listed
};

// Makes the folder name in parent (relative, below the place) as the run's
// own: listed in list before it is made, and guarded in made. One that
// something else made at the name first is not the run's, and leaves the
// list. The test builds' moment "made <relative>" comes once it is made.
void makeListedFolder(FolderList& list, const OpenFolder& parent, const std::string& name,
                      const std::string& relative, Guards& made) {
    made.reserve(made.size() + 1);  // (nothing to allocate between its making and its guard's keeping)
    const off_t listed = list.add(relative);
    auto guard = makeFolderIn(parent, name, Removal::emptyFolder);
    if (!guard) {
        if (const int code = list.cut(listed); code != 0)
            failAt(code, parent.pathOf(name));
        return;
    }
    made.push_back(std::move(guard));
    interruptTesting::holdAt(("made " + relative).c_str());
}

// Removes the folder at relative below folder while it holds nothing, never
// through a symbolic link: false when it stays for another reason than what
// it holds (or than being no folder), such as a failing disk.
bool removedUnlessHeld(const OpenFolder& folder, const std::string& relative) {
    const auto [parentPath, name] = splitRelative(relative);
    int code = 0;
    try {
        OpenFolder parent(folder, ".");
        for (std::string_view rest = parentPath; !rest.empty();) {
            const std::size_t slash = rest.find('/');
            parent = OpenFolder(parent, std::string(rest.substr(0, slash)));
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        }
        code = ::unlinkat(parent.fd(), name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
    } catch (const std::system_error& error) {
        code = error.code().value();  // (gone, or a link or a file in its way: nothing of the run's)
    }
    return code == 0 || code == ENOENT || code == ENOTDIR || code == ENOTEMPTY || code == EEXIST || code == EBUSY;
}

// Removes the folders in folder that the run of staging listed as made (see
// FolderList), while they hold nothing, each before the folder above it:
// whether the list may go, with the staging folder. It stays while one of
// them can't be told or removed but for what it holds (for a later run), and
// when it is another user's run's, whose next run removes them.
bool removeListedFolders(const OpenFolder& folder, const OpenFolder& staging) {
    struct stat list, owner;
    if (::fstatat(staging.fd(), kFolders, &list, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (::fstat(staging.fd(), &owner) != 0)
        return false;
    if (list.st_uid != ::geteuid() || owner.st_uid != ::geteuid())
        return false;
    const BoundedRead read = readRegularFileInFolderUpTo(staging.fd(), kFolders, kLargestJournal);
    if (!read.bytes)
        return read.symbolicLink;  // (no run's list)
    std::string_view text = *read.bytes;
    if (!text.starts_with(kFoldersTitle))
        return true;  // (cut short before it listed any)
    text.remove_prefix(kFoldersTitle.size());
    std::vector<std::string> folders;
    // (One cut short at its end was never made.)
    for (std::size_t end = text.find('\0'); end != std::string_view::npos; end = text.find('\0')) {
        if (isPlainRelative(text.substr(0, end)))
            folders.emplace_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    // Each after those below it.
    std::sort(folders.begin(), folders.end(), std::greater<>());
    bool removed = true;
    for (const std::string& relative : folders)
        removed = removedUnlessHeld(folder, relative) && removed;
    return removed;
}

// The guards of made from first on, removed (newest first) when the scope is
// left by an exception: the folders that a run made in the place go before
// the staging folder that lists them, so that a kill between the two leaves
// none of them.
class RemovedIfUnwound {
public:
    RemovedIfUnwound(Guards& made, std::size_t first) : m_made(made), m_first(first) {}
    ~RemovedIfUnwound() {
        if (std::uncaught_exceptions() > m_exceptions)
            for (std::size_t i = m_made.size(); i-- > m_first;)
                if (m_made[i])
                    m_made[i]->remove();
    }
    RemovedIfUnwound(const RemovedIfUnwound&) = delete;
    RemovedIfUnwound& operator=(const RemovedIfUnwound&) = delete;

private:
    Guards& m_made;
    std::size_t m_first;
    int m_exceptions = std::uncaught_exceptions();
};

// Whether the entries at a in folderA and b in folderB are one file: two
// names of it, as a move by a hard link and an unlink leaves them when it is
// cut between the two.
bool oneFile(int folderA, const std::string& a, int folderB, const std::string& b) {
    struct stat first, second;
    return ::fstatat(folderA, a.c_str(), &first, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstatat(folderB, b.c_str(), &second, AT_SYMLINK_NOFOLLOW) == 0 && first.st_ino == second.st_ino &&
           first.st_dev == second.st_dev;
}

// What the system says of name in folder (not followed) that Identity
// needs; false when it can't be told.
bool describe(int folder, const std::string& name, struct statx& info) {
    return ::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) == 0;
}

// What tells a file from another that took its place, its inode's number
// reused, by what a rename keeps: that number, its size and when it was made
// (where the file system says; some, fusefat among them, change the time a
// file was last written when they rename it, and keep no other).
struct Identity {
    std::uint64_t numbers[4] = {};  // inode, size, seconds and nanoseconds of its making (0 where unknown)
    bool writeTime = false;  // the last two are the time its bytes last changed, as journals of version 1 say

    static Identity of(const struct statx& info, bool writeTime = false) {
        const bool known = writeTime || (info.stx_mask & STATX_BTIME) != 0;
        const statx_timestamp& time = writeTime ? info.stx_mtime : info.stx_btime;
        return {{std::uint64_t(info.stx_ino), std::uint64_t(info.stx_size), known ? std::uint64_t(time.tv_sec) : 0,
                 known ? std::uint64_t(time.tv_nsec) : 0},
                writeTime};
    }
    bool operator==(const Identity&) const = default;
    // Whether it says when the file was made (or last written): without
    // that, its inode's number and size may since be another file's.
    bool timeKnown() const { return writeTime || numbers[2] != 0 || numbers[3] != 0; }
    // As the journal says it: four numbers, each followed by a space.
    std::string text() const {
        std::string text;
        for (const std::uint64_t number : numbers)
            text += std::to_string(number) + " ";
        return text;
    }
    // Reads it from the start of text, which it leaves past it; false when
    // it is not there.
    bool read(std::string_view& text) {
        for (std::uint64_t& number : numbers) {
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
            if (error != std::errc() || end == text.data() + text.size() || *end != ' ')
                return false;
            text.remove_prefix(std::size_t(end - text.data()) + 1);
        }
        return true;
    }
};

// A digest of a file's bytes (BLAKE2b, 256 bits): what a file is known by
// where the system's identity can't tell, with no time of its making (NFSv3,
// FAT through FUSE) or once a remount has numbered inodes anew (FAT through
// FUSE, at each mount).
struct Digest {
    std::array<unsigned char, 32> bytes{};
    bool operator==(const Digest&) const = default;

    // As the journal says it: hexadecimal digits, followed by a space.
    std::string text() const {
        std::string text;
        for (const unsigned char byte : bytes) {
            text += "0123456789abcdef"[byte >> 4];
            text += "0123456789abcdef"[byte & 15];
        }
        return text + " ";
    }
    // Reads it from the start of text, which it leaves past it; false when
    // it is not there.
    bool read(std::string_view& text) {
        if (text.size() <= 2 * bytes.size() || text[2 * bytes.size()] != ' ')
            return false;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const auto [end, error] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, bytes[i], 16);
            if (error != std::errc() || end != text.data() + 2 * i + 2)
                return false;
        }
        text.remove_prefix(2 * bytes.size() + 1);
        return true;
    }

    // The digest of the regular file at name in folder, while it is still
    // the one that info describes, read with hash (made once beforehand: it
    // takes no memory); false when it can't be read (errno says why, or is 0
    // for another file).
    bool readOf(int folder, const std::string& name, const struct statx& info, QCryptographicHash& hash) {
        const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat opened;
        errno = 0;
        bool whole = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_ino == info.stx_ino &&
                     std::uint64_t(opened.st_size) == info.stx_size;
        hash.reset();
        char piece[1 << 16];
        while (whole) {
            const ssize_t read = ::read(fd, piece, sizeof piece);
            if (read < 0 && errno == EINTR)
                continue;
            if (read <= 0) {
                whole = read == 0;
                break;
            }
            hash.addData(QByteArrayView(piece, qsizetype(read)));
        }
        const int code = errno;
        ::close(fd);
        errno = code;
        const QByteArrayView result = whole ? hash.resultView() : QByteArrayView();
        if (std::size_t(result.size()) != bytes.size())
            return false;
        std::copy(result.begin(), result.end(), bytes.begin());
        return true;
    }
};

// The moves of a set of files from their staged top folder into the folder
// where they go, file by file, and how far each got. Over earlier files, a
// file's earlier namesake first goes aside, into the staging folder as
// earlier/<its index>, until the whole set is in place, and the journal,
// written whole before the first move, lists the set: since each move is one
// rename, what is at a file's names then tells how far it got, so that
// nothing is written or allocated between a move and its record, and the
// next run can finish or undo the moves of a run killed among them.
class Moves {
public:
    enum class Stop {
        none,
        taken,
        kept,
        otherFileSystem,
        heldName,  // the hidden name that holds its name while it moves can't be had (code says why)
        failed,
    };
    struct Failure {
        Stop stop = Stop::none;
        int code = 0;
        std::size_t index = 0;
    };

    // For a set staged in staging (below its files folder), that goes into
    // target.
    Moves(const OpenFolder& target, const OpenFolder& staging, bool replacing)
        : m_target(target), m_staging(staging), m_listed(staging, target.path()) {
        // (Either may be gone from a staging folder whose removal was cut
        // short once its moves were settled.)
        const auto opened = [&](const char* folder) {
            if (::mkdirat(staging.fd(), folder, 0700) != 0 && errno != EEXIST)
                failAt(errno, target.path());
            return OpenFolder(staging, folder, target.path());
        };
        m_top = opened(kFiles);
        if (replacing)
            m_earlier = opened(kEarlier);
    }
    Moves(const Moves&) = delete;
    Moves& operator=(const Moves&) = delete;

    void add(const std::string& relative, Identity identity = {}, const std::optional<Digest>& digest = {}) {
        auto [folder, name] = splitRelative(relative);
        File& file = m_files.emplace_back();
        file.relative = relative;
        file.name = std::move(name);
        file.aside = std::to_string(m_files.size() - 1);
        file.folder = std::move(folder);
        file.identity = identity;
        file.digested = digest.has_value();
        if (digest)
            file.digest = *digest;
    }

    // Opens the staged folders of the set, never through a link. One that is
    // gone (a staging folder's removal cut short once its moves were
    // settled: its files moved already) is made anew, empty.
    void openStaged() { openFolders(m_stagedFolders, m_top, nullptr); }

    // Takes each staged file's identity and digest.
    void takeIdentities() {
        for (File& file : m_files) {
            struct statx info;
            if (!describe(file.staged->fd(), file.name, info))
                failAt(errno, file.staged->pathOf(file.name));
            file.identity = Identity::of(info);
            if (!file.digest.readOf(file.staged->fd(), file.name, info, m_hash))
                failAt(errno != 0 ? errno : EAGAIN, file.staged->pathOf(file.name));
            file.digested = true;
        }
    }

    // Opens the folders of the set in the place, making those that it lacks
    // (listed in the staging folder before they are made, and guarded in
    // made): a link there is refused, so is anything else than a folder and a
    // folder of another file system. Removes the files that
    // held names in them for runs that are gone (those of the top folder go
    // with the staging folders of gone runs).
    void openPlaced(Guards& made) {
        openFolders(m_placedFolders, m_target, &made);
        for (const auto& [relative, folder] : m_placedFolders) {
            try {
                for (const std::string& name : namesInFolder(folder.fd(), folder.path()))
                    removeHeldNameOfAGoneRun(folder.fd(), name);
            } catch (const std::system_error&) {
                // (Unlisted, they stay for a later run.)
            }
        }
    }

    // Forgets the folders that openPlaced made, once they are gone again.
    // (Should that fail, the list names folders that are gone: nothing to
    // remove.)
    void unlistPlaced() { m_listed.forgetAll(); }

    // Syncs the folders of the place, where the moves put files (the new
    // ones, or the earlier ones back), before anything that they replaced
    // goes with the staging folder: 0, or why one can't be (the first
    // failure; every folder is tried). (The files are in place by then: a
    // failure changes nothing of what the run did, but what they replaced
    // must stay.)
    int syncPlaced() const {
        int failed = 0;
        for (const auto& [relative, folder] : m_placedFolders)
            if (const int code = synced(folder.fd()); failed == 0)
                failed = code;
        const int code = synced(m_target.fd());
        return failed != 0 ? failed : code;
    }

    // Writes the journal whole, before the first move: 0, or why it can't be
    // synced to disk (other failures throw). (Closed then: a file system
    // that keeps an open file it removes under another name, as FUSE ones
    // do, would keep the staging folder from going.)
    int writeJournal() {
        const int journal =
            ::openat(m_staging.fd(), kJournal, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (journal < 0)
            failAt(errno, m_target.path());
        const auto write = [&](std::string_view bytes) {
            if (const int code = writtenWhole(journal, bytes); code != 0) {
                ::close(journal);
                failAt(code, m_target.path());
            }
        };
        std::string piece = "F" + std::string(kJournalTitle) + std::to_string(m_files.size()) + "\n";
        for (const File& file : m_files) {
            piece += file.identity.text() + file.digest.text() + file.relative;
            piece += '\0';
            if (piece.size() >= kJournalPiece) {
                write(piece);
                piece.clear();
            }
        }
        piece += kJournalEnd;
        write(piece);
        int code = synced(journal);
        ::close(journal);
        // (And its name, in the staging folder.)
        if (code == 0)
            code = synced(m_staging.fd());
        return code;
    }

    // Reads the journal that a run left: which way it settles its moves
    // ('F' or 'B'), or none when there is none or it is not whole (written
    // before the first move, it lists moves that never began). Throws when it
    // can't be read.
    std::optional<char> readJournal() {
        const BoundedRead read = readRegularFileInFolderUpTo(m_staging.fd(), kJournal, kLargestJournal);
        if (!read.bytes) {
            if (read.symbolicLink || read.tooLargeSize)
                return std::nullopt;
            throw std::runtime_error(m_staging.pathOf(kJournal) + ": " + read.error);
        }
        std::string_view text = *read.bytes;
        if (text.size() < 1 + kJournalTitle.size() || (text[0] != 'F' && text[0] != 'B') ||
            !text.ends_with(kJournalEnd))
            return std::nullopt;
        const std::string_view title = text.substr(1, kJournalTitle.size());
        const bool writeTimes = title == kJournalTitleOfWriteTimes;
        const bool digests = title == kJournalTitle;
        if (!digests && !writeTimes && title != kJournalTitleWithoutDigests)
            return std::nullopt;
        const char direction = text[0];
        text.remove_prefix(1 + kJournalTitle.size());
        text.remove_suffix(kJournalEnd.size());
        std::size_t count = 0;
        const auto counted = std::from_chars(text.data(), text.data() + text.size(), count);
        if (counted.ec != std::errc() || counted.ptr == text.data() + text.size() || *counted.ptr != '\n')
            return std::nullopt;
        text.remove_prefix(std::size_t(counted.ptr - text.data()) + 1);
        std::vector<std::tuple<Identity, std::optional<Digest>, std::string>> files;
        while (!text.empty()) {
            Identity identity;
            identity.writeTime = writeTimes;
            std::optional<Digest> digest;
            if (!identity.read(text) || (digests && !digest.emplace().read(text)))
                return std::nullopt;
            const std::size_t end = text.find('\0');
            if (end == std::string_view::npos || !isPlainRelative(text.substr(0, end)))
                return std::nullopt;
            files.emplace_back(identity, digest, text.substr(0, end));
            text.remove_prefix(end + 1);
        }
        if (files.size() != count)
            return std::nullopt;
        for (const auto& [identity, digest, relative] : files)
            add(relative, identity, digest);
        return direction;
    }

    // Plans each file's move, looking at what is at its names now:
    // forward() carries the plans out.
    void planForward() {
        for (std::size_t i = 0; i < m_files.size(); ++i)
            m_files[i].forward = planForwardOf(i);
    }
    // How the planned moves would stop, as far as can be told before
    // anything moves: none when nothing is plainly in the way (a folder at a
    // file's name, something come since at a name that an earlier file
    // left, what keeps a name from being held while a file moves into it or
    // an earlier file back).
    Failure plannedStop() const {
        for (const File& file : m_files)
            if (file.forward.stop.stop != Stop::none)
                return file.forward.stop;
        return {};
    }
    // Whether the planned moves would get every file into place, as far as
    // can be told before anything moves.
    bool canGoForward() const { return plannedStop().stop == Stop::none; }

    // Carries out each file's planned move (all of them, or up to the first
    // that can't be made: how it stopped). When holding, the test builds'
    // moment "renames" comes after the first.
    Failure forward(bool holding) {
        for (std::size_t i = 0; i < m_files.size(); ++i) {
            const Failure failure = carryOutForward(i);
            if (failure.stop != Stop::none)
                return failure;
            if (i == 0 && holding)
                interruptTesting::holdAt("renames");  // part-way through
        }
        return {};
    }

    // From now on a run that finds the moves unsettled puts them back.
    void turnBack() {
        const int journal = ::openat(m_staging.fd(), kJournal, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (journal < 0)
            return;
        [[maybe_unused]] const ssize_t written = ::pwrite(journal, "B", 1, 0);
        ::close(journal);
    }

    // Plans how each move is undone, looking at what is at the file's names
    // now: backward() carries the plans out.
    void planBack() {
        for (File& file : m_files)
            file.back = planBackOf(file);
    }
    // Whether the planned undoing would put every earlier file back, as far
    // as can be told before anything moves (notPutBack() and untold() say
    // what would not): nothing has come since at a name that an earlier file
    // left, and each new file in place is known for the set's.
    bool canGoBack() {
        bool whole = true;
        for (File& file : m_files) {
            file.notBack = file.back.blocked;
            file.notBackHeld = file.back.heldName;
            file.newStays = false;
            whole = whole && file.notBack == 0 && !file.back.untold;
        }
        return whole;
    }

    // Why the files in place that planBack() could not tell from others
    // keep the moves from going back, as the end of a sentence; empty when
    // there are none.
    std::string untold() const {
        std::string paths;
        std::size_t count = 0;
        for (const File& file : m_files)
            if (file.back.untold)
                paths += (count++ == 0 ? "" : ", ") + file.placed->pathOf(file.name);
        if (count == 0)
            return {};
        const bool one = count == 1;
        return paths + " can't be told from " + (one ? "another file" : "other files") +
               " put there since: its list of moves, written by an earlier version, holds no digest of " +
               (one ? "it" : "them") + ", and the file system keeps no time of a file's making";
    }

    // Carries out every planned undoing that it can, newest first: each new
    // file in place goes back to its staged name, and each earlier file back
    // to its own. Whether all could be undone (notPutBack() says what could
    // not). When holding, the test builds' moment "putting back" comes before
    // the first file's (the last).
    bool backward(bool holding) {
        bool whole = true;
        for (auto file = m_files.rbegin(); file != m_files.rend(); ++file) {
            if (holding && file + 1 == m_files.rend() && m_files.size() > 1)
                interruptTesting::holdAt("putting back");  // part-way through
            whole = carryOutBack(*file) && whole;
        }
        return whole;
    }

    // Once the moves are settled (all back), nothing is left to settle. The
    // test builds' moment "list of moves removed" comes after.
    void forgetJournal() {
        ::unlinkat(m_staging.fd(), kJournal, 0);
        interruptTesting::holdAt("list of moves removed");
    }

    [[noreturn]] void fail(const Failure& failure) const {
        const File& file = m_files[failure.index];
        const std::string path = file.placed->pathOf(file.name);
        switch (failure.stop) {
        case Stop::taken: {
            // A free name refused for what is at the hidden name that holds
            // it (no run's file, which stays): that is what is in the way.
            const bool free = !entryAt(file.placed->fd(), file.name.c_str()) && errno == ENOENT;
            if (free && entryAt(file.placed->fd(), heldNameOf(file.name).c_str()))
                refuseHeldName(*file.placed, file.name, EEXIST);
            throw PlacementRefused(PlacementRefused::Reason::taken, path);
        }
        case Stop::kept: throw PlacementRefused(PlacementRefused::Reason::kept, path, failure.code);
        case Stop::otherFileSystem: throw PlacementRefused(PlacementRefused::Reason::otherFileSystem, path);
        case Stop::heldName: refuseHeldName(*file.placed, file.name, failure.code);
        case Stop::none:
        case Stop::failed: break;
        }
        failAt(failure.code, path);
    }

    // What backward() could not undo: "<path>: <reason>", joined with "; ".
    std::string notPutBack() const {
        std::string text;
        for (const File& file : m_files) {
            if (file.notBack == 0)
                continue;
            const std::string held = file.placed->pathOf(heldNameOf(file.name));
            const std::string why = !file.notBackHeld        ? std::generic_category().message(file.notBack)
                                    : file.notBack == EEXIST ? "a file already exists at " + held
                                                             : held + ": " + std::generic_category().message(file.notBack);
            text += (text.empty() ? "" : "; ") + file.placed->pathOf(file.name) + ": " + why +
                    (file.newStays ? " (the new file stays)" : "");
        }
        return text;
    }

private:
    // How forward() moves a file into place.
    struct ForwardPlan {
        enum class Step {
            none,             // nothing to do: in place already, or it can't go (stop)
            finishLink,       // in place and still at its staged name: that name goes
            move,             // into its name in place, free
            setAsideAndMove,  // the earlier file at its name goes aside first
        };
        Step step = Step::none;
        Failure stop;  // how it would stop, as far as can be told before it moves
    };
    // How backward() undoes a file's move.
    struct BackPlan {
        enum class Earlier {
            stays,        // not set aside
            dropAside,    // back at its name and still aside (its move cut before the unlink): that name goes
            putBack,      // aside: back to its name
        };
        bool dropPlaced = false;  // the new file at both names (its move cut before the unlink): its name in place goes
        bool takeBack = false;    // the new file, in place only: back to its staged name
        Earlier earlier = Earlier::stays;
        int blocked = 0;  // EEXIST when something came since at the earlier file's name, or heldName's code
        bool heldName = false;  // what keeps the hidden name that holds its name from being had blocks it
        bool untold = false;  // what is in place may be the new file or another that took its inode and size
    };

    struct File {
        std::string relative;
        std::string name;    // in its folders
        std::string aside;   // its earlier namesake's, while set aside
        std::string folder;  // the relative path of its folder
        Identity identity;   // the new file's
        Digest digest;       // of the new file's bytes, when digested
        bool digested = false;
        const OpenFolder* staged = nullptr;
        const OpenFolder* placed = nullptr;
        ForwardPlan forward;
        BackPlan back;
        int notBack = 0;  // why its move could not be undone
        bool notBackHeld = false;  // for what is at the hidden name that holds its name
        bool newStays = false;
    };

    // Opens the folders of the set below top into folders, parents first,
    // never through a link, and points each file at its own. With made, the
    // folders of the place: those it lacks are made there.
    void openFolders(std::map<std::string, OpenFolder>& folders, const OpenFolder& top, Guards* made) {
        std::set<std::string> wanted;
        for (const File& file : m_files)
            for (std::string folder = file.folder; !folder.empty(); folder = splitRelative(folder).first)
                wanted.insert(folder);
        for (const std::string& relative : wanted) {
            const auto [parentPath, name] = splitRelative(relative);
            const OpenFolder& parent = parentPath.empty() ? top : folders.at(parentPath);
            if (!made && ::mkdirat(parent.fd(), name.c_str(), 0700) != 0 && errno != EEXIST)
                failAt(errno, parent.pathOf(name));
            if (made) {
                const auto info = entryIn(parent, name);
                if (!info) {
                    makeListedFolder(m_listed, parent, name, relative, *made);
                } else if (S_ISLNK(info->st_mode)) {
                    throw PlacementRefused(PlacementRefused::Reason::link, parent.pathOf(name));
                } else if (!S_ISDIR(info->st_mode)) {
                    throw PlacementRefused(PlacementRefused::Reason::taken, parent.pathOf(name));
                }
            }
            const OpenFolder& opened = folders.emplace(relative, OpenFolder(parent, name)).first->second;
            if (made && !onOneMount(opened.fd(), m_top.fd()))
                throw PlacementRefused(PlacementRefused::Reason::otherFileSystem, opened.path());
        }
        for (File& file : m_files)
            (made ? file.placed : file.staged) = file.folder.empty() ? &top : &folders.at(file.folder);
    }

    // Looks at the file's names: how forward() would move it.
    ForwardPlan planForwardOf(std::size_t index) const {
        using Step = ForwardPlan::Step;
        const File& file = m_files[index];
        const auto stopped = [&](Stop stop, int code = 0) { return ForwardPlan{Step::none, {stop, code, index}}; };
        // Gone from its staged name: in place already.
        if (!entryAt(file.staged->fd(), file.name.c_str()))
            return errno == ENOENT ? ForwardPlan{} : stopped(Stop::failed, errno);
        // In place and still at its staged name (a move by a hard link, cut
        // before its unlink): the unlink finishes it.
        if (oneFile(file.staged->fd(), file.name, file.placed->fd(), file.name))
            return {Step::finishLink, {}};
        // Where the file system has no move that never replaces, the file
        // moves into its name through the hidden name that holds it, and an
        // earlier file set aside goes back through the same: one that can't
        // be had stops the set before the first file moves. (Looked at on
        // any file system: no call tells beforehand which way a move goes.)
        const auto moving = [&](Step step) {
            const int code = whyNameCantBeHeld(file.placed->fd(), file.name);
            return code == 0 ? ForwardPlan{step, {}} : stopped(Stop::heldName, code);
        };
        if (m_earlier.fd() < 0)
            return moving(Step::move);
        // The earlier file waits in the staging folder until the whole set is
        // in place, under a name of the run's own found free there: a plain
        // rename. A folder is never replaced.
        struct stat info;
        if (::fstatat(file.placed->fd(), file.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? moving(Step::move) : stopped(Stop::failed, errno);
        if (S_ISDIR(info.st_mode))
            return stopped(Stop::taken);
        // Set aside already: what is in its place came since.
        if (entryAt(m_earlier.fd(), file.aside.c_str()))
            return stopped(Stop::taken);
        if (errno != ENOENT)
            return stopped(Stop::failed, errno);
        return moving(Step::setAsideAndMove);
    }

    // Carries out the file's planned move: how it stopped.
    Failure carryOutForward(std::size_t index) {
        using Step = ForwardPlan::Step;
        const File& file = m_files[index];
        const auto stopped = [&](Stop stop, int code = 0) { return Failure{stop, code, index}; };
        switch (file.forward.step) {
        case Step::none: return file.forward.stop;
        case Step::finishLink:
            return ::unlinkat(file.staged->fd(), file.name.c_str(), 0) == 0 || errno == ENOENT
                       ? Failure{}
                       : stopped(Stop::failed, errno);
        case Step::setAsideAndMove:
            if (::renameat(file.placed->fd(), file.name.c_str(), m_earlier.fd(), file.aside.c_str()) == 0) {
                // A folder put there meanwhile goes back.
                struct stat info;
                if (::fstatat(m_earlier.fd(), file.aside.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(info.st_mode))
                    return stopped(Stop::taken);
            } else if (errno == EPERM || errno == EACCES) {
                return stopped(Stop::kept, errno);
            } else if (errno == EXDEV) {
                return stopped(Stop::otherFileSystem);
            } else if (errno != ENOENT) {
                return stopped(Stop::failed, errno);
            }
            [[fallthrough]];
        case Step::move: break;
        }
        const int code = moveWithoutReplacing(file.staged->fd(), file.name, file.placed->fd(), file.name);
        if (code == EEXIST)
            return stopped(Stop::taken);
        if (code == EXDEV)
            return stopped(Stop::otherFileSystem);
        return code == 0 ? Failure{} : stopped(Stop::failed, code);
    }

    enum class Known { no, yes, untold };
    // Whether what info describes, at the file's name in place, is the set's
    // new file: the one of the identity that the journal gives, where that
    // says when it was made; else one of the same bytes (with no time of its
    // making, another file may since have taken its inode's number and size;
    // a remount may have numbered inodes anew). A journal of an earlier
    // version gives the identity alone: where the file system keeps no time
    // of a file's making, a file of that identity can't be told from another
    // that took its place (untold).
    Known whetherTheNewFile(const File& file, const struct statx& info) {
        if (S_ISDIR(info.stx_mode))
            return Known::no;
        const bool same = Identity::of(info, file.identity.writeTime) == file.identity;
        if (!file.digested && same && (!(info.stx_mask & STATX_BTIME) || !file.identity.timeKnown()))
            return Known::untold;
        if (!file.digested || (same && file.identity.timeKnown()))
            return same ? Known::yes : Known::no;
        Digest digest;
        return info.stx_size == file.identity.numbers[1] &&
                       digest.readOf(file.placed->fd(), file.name, info, m_hash) && digest == file.digest
                   ? Known::yes
                   : Known::no;
    }

    // Looks at the file's names: how backward() would undo its move.
    BackPlan planBackOf(const File& file) {
        using Earlier = BackPlan::Earlier;
        BackPlan plan;
        const int staged = file.staged->fd();
        const int placed = file.placed->fd();
        struct statx info;
        plan.dropPlaced = oneFile(staged, file.name, placed, file.name);
        const Known known = !plan.dropPlaced && !entryAt(staged, file.name.c_str()) && errno == ENOENT &&
                                    describe(placed, file.name, info)
                                ? whetherTheNewFile(file, info)
                                : Known::no;
        plan.takeBack = known == Known::yes;
        plan.untold = known == Known::untold;
        if (m_earlier.fd() < 0 || !entryAt(m_earlier.fd(), file.aside.c_str()))
            return plan;
        if (oneFile(m_earlier.fd(), file.aside, placed, file.name)) {
            plan.earlier = Earlier::dropAside;
            return plan;
        }
        plan.earlier = Earlier::putBack;
        // Its name is free once the new file is out of it; something else
        // there keeps it from going back, and so does what keeps the name
        // from being held while it goes back (where the file system moves
        // it into a free name), as before a move forward.
        if (!plan.dropPlaced && !plan.takeBack && (entryAt(placed, file.name.c_str()) || errno != ENOENT)) {
            plan.blocked = EEXIST;
        } else if (const int code = whyNameCantBeHeld(placed, file.name); code != 0) {
            plan.blocked = code;
            plan.heldName = true;
        }
        return plan;
    }

    // Carries out the planned undoing of the file's move: whether it could
    // (notBack says why not).
    bool carryOutBack(File& file) {
        using Earlier = BackPlan::Earlier;
        const BackPlan& plan = file.back;
        const int staged = file.staged->fd();
        const int placed = file.placed->fd();
        file.notBack = 0;
        file.notBackHeld = false;
        file.newStays = false;
        if ((plan.dropPlaced && ::unlinkat(placed, file.name.c_str(), 0) != 0 && errno != ENOENT) ||
            (plan.takeBack && ::renameat(placed, file.name.c_str(), staged, file.name.c_str()) != 0)) {
            file.notBack = errno;
            file.newStays = true;
            return false;
        }
        switch (plan.earlier) {
        case Earlier::stays: break;
        case Earlier::dropAside:
            if (::unlinkat(m_earlier.fd(), file.aside.c_str(), 0) != 0 && errno != ENOENT)
                file.notBack = errno;
            break;
        case Earlier::putBack: file.notBack = moveWithoutReplacing(m_earlier.fd(), file.aside, placed, file.name); break;
        }
        return file.notBack == 0;
    }

    const OpenFolder& m_target;
    const OpenFolder& m_staging;
    FolderList m_listed;   // of the folders that openPlaced makes
    OpenFolder m_top;      // of the set's staged files
    OpenFolder m_earlier;  // where earlier files go aside (none when nothing is replaced)
    std::map<std::string, OpenFolder> m_stagedFolders;
    std::map<std::string, OpenFolder> m_placedFolders;
    std::vector<File> m_files;
    QCryptographicHash m_hash{QCryptographicHash::Blake2b_256};  // of the digests, made once
};

// Settles the moves that the gone run of staging (a staging folder in
// folder, locked by this run) began, as its journal lists them: finishes them
// or, where they can't be finished or the run was putting files back, puts
// the earlier files back. None once they are settled (or none began), and the
// staging folder may go; else why they can't be, and it stays as it is. A
// refusal of memory is thrown as it is, the moves left for a later run.
std::optional<std::string> settleMoves(const OpenFolder& folder, const OpenFolder& staging) {
    struct stat journal;
    if (::fstatat(staging.fd(), kJournal, &journal, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    // Only a run's own user settles its moves: no more than it may do.
    struct stat owner;
    if (::fstat(staging.fd(), &owner) != 0)
        return std::generic_category().message(errno);
    if (owner.st_uid != ::geteuid() || journal.st_uid != owner.st_uid) {
        // (The list is the run's own writing: its user is the one to name.)
        const uid_t run = journal.st_uid != ::geteuid() ? journal.st_uid : owner.st_uid;
        return "its run was user " + userName(run) + "'s, whose next run into it settles them";
    }
    try {
        Moves moves(folder, staging, true);
        const auto direction = moves.readJournal();
        if (!direction) {
            const OpenFolder earlier(staging, kEarlier);
            if (namesInFolder(earlier.fd(), earlier.path()).empty())
                return std::nullopt;
            return std::string("its list of moves is not whole");
        }
        moves.openStaged();
        Guards made;
        moves.openPlaced(made);
        // The earlier files go with the staging folder only once the names
        // of what replaced them (or of themselves, back) are on disk.
        const auto notSynced = [](int code) {
            return "the folders of its files can't be synced (" + std::generic_category().message(code) + ")";
        };
        if (*direction == 'F') {
            moves.planForward();
            if (moves.canGoForward() && moves.forward(false).stop == Moves::Stop::none) {
                if (const int code = moves.syncPlaced(); code != 0)
                    return notSynced(code);
                return std::nullopt;  // (what it made stays, with the set)
            }
        }
        // None is undone unless all can be: refused, the moves stay as they
        // were.
        moves.planBack();
        bool whole = moves.canGoBack();
        if (whole) {
            moves.turnBack();
            whole = moves.backward(false);
        }
        std::optional<std::string> unsettled;
        if (const std::string untold = moves.untold(); !untold.empty())
            unsettled = untold;
        else if (!whole)
            unsettled = "its earlier files can't all be put back (" + moves.notPutBack() + ")";
        else if (const int code = moves.syncPlaced(); code != 0)
            unsettled = notSynced(code);
        for (auto guard = made.rbegin(); guard != made.rend(); ++guard)
            if (*guard)
                (*guard)->remove();
        if (unsettled)
            moves.unlistPlaced();  // (the moves stay as they were)
        return unsettled;
    } catch (const std::bad_alloc&) {
        throw;  // memory, not the moves: they stay for a later run to settle
    } catch (const PlacementRefused& refused) {
        // (The list of the folders that it makes there, unsynced.)
        if (refused.reason() == PlacementRefused::Reason::unsynced)
            return "the list of its folders can't be synced (" + std::generic_category().message(refused.code()) + ")";
        return std::string(refused.what());
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

// Looks at the staging folders in folder: removes those whose runs are gone
// (first settling the moves they began, for a run that will replace files
// there; any other leaves those), and the files that held names for runs that
// are gone. For such a run, refuses the folder while another run stages
// there, or when a gone run's moves can't be settled (once the rest is
// looked at: what other gone runs left goes all the same). On a file system
// without locks, such a run has made its own staging folder (own) first,
// marked with its process: it tells the others' runs by their marks.
void settleStagingFolders(const OpenFolder& folder, const std::string& shownPath, bool replacing,
                          const std::string& own = {}) {
    if (!own.empty())
        refuseOtherRunsIn(folder, shownPath, own);
    std::optional<PlacementRefused> unfinished;
    for (const std::string& name : namesInFolder(folder.fd(), folder.path())) {
        if (removeHeldNameOfAGoneRun(folder.fd(), name) || !isStagingName(name) || name == own)
            continue;
        // A link or a file of that name is no staging folder: it stays.
        std::optional<OpenFolder> staging;
        try {
            staging.emplace(folder, name);
        } catch (const std::system_error&) {
            continue;
        }
        if (::flock(staging->fd(), LOCK_EX | LOCK_NB) != 0) {
            const bool held = errno == EWOULDBLOCK;
            if (held && replacing)
                throw PlacementRefused(PlacementRefused::Reason::writing, shownPath, 0, lockHolder(staging->fd()));
            // (Held; or a file system without locks, where a gone run's is
            // told by its mark, and any other stays: one that a live run
            // made and hasn't marked yet looks the same as one whose run was
            // killed before it marked it. So does one that finds the mark of
            // a run that came since it looked: that run refuses the folder,
            // seeing this one's.)
            if (held || processOf(*staging) != MarkedProcess::gone)
                continue;
        }
        if (entryAt(staging->fd(), kJournal)) {
            if (!replacing)
                continue;  // for the next run into the folder
            if (const auto unsettled = settleMoves(folder, *staging)) {
                if (!unfinished)
                    unfinished.emplace(PlacementRefused::Reason::unfinished, shownPath, 0,
                                       *unsettled + "; they are kept in " + folder.pathOf(name));
                continue;
            }
        }
        // What its run made in the folder goes first: the list of it goes
        // with the staging folder.
        if (!removeListedFolders(folder, *staging))
            continue;
        removeFolderContents(staging->fd());
        ::unlinkat(folder.fd(), name.c_str(), AT_REMOVEDIR);
    }
    if (unfinished)
        throw *unfinished;
}

}  // namespace

bool isStagingName(const std::string& name) {
    return isHiddenNameOfOurs(name, kHiddenSuffix);
}

void settleOtherRunsIn(const OpenFolder& folder, const std::string& shownPath) {
    bool withoutLocks = false;
    const OpenFolder locked = lockedFolder(folder, shownPath, withoutLocks);
    if (!withoutLocks) {
        settleStagingFolders(folder, shownPath, true);
        return;
    }
    // Without locks, a staging folder of its own holds the folder meanwhile.
    StagedFiles held(folder, StagedFiles::Place::replacingIn, shownPath);
    held.discard();
}

void removeGoneRunsIn(const OpenFolder& folder) {
    settleStagingFolders(folder, folder.path(), false);
}

PlacementRefused::PlacementRefused(Reason reason, std::string path, int code, std::string detail)
    : std::runtime_error(path + " can't take the files"),
      m_reason(reason),
      m_path(std::move(path)),
      m_code(code),
      m_detail(std::move(detail)) {}

EarlierFilesNotPutBack::EarlierFilesNotPutBack(std::exception_ptr failure, const std::string& what)
    : std::runtime_error(what), m_failure(std::move(failure)) {}

std::unique_ptr<RemovedOnInterrupt> makeFolderIn(const OpenFolder& parent, const std::string& name, Removal removal) {
    int code = 0;
    auto guard = RemovedOnInterrupt::made(parent.fd(), name, removal, [&] {
        code = ::mkdirat(parent.fd(), name.c_str(), 0777) == 0 ? 0 : errno;
        return code == 0;
    });
    if (!guard && code != EEXIST)
        failAt(code, parent.pathOf(name));
    return guard;
}

OpenFolder openMaking(const std::filesystem::path& path, Guards& made) {
    std::vector<std::string> missing;
    std::filesystem::path at = path;
    for (; !at.empty() && at != at.parent_path() && !somethingAt(at.string()); at = at.parent_path())
        missing.push_back(at.filename().string());
    OpenFolder folder(at.string());
    for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
        if (auto guard = makeFolderIn(folder, *name, Removal::emptyFolder))
            made.push_back(std::move(guard));
        folder = OpenFolder(folder, *name);
    }
    return folder;
}

StagedFiles::StagedFiles(const OpenFolder& folder, Place place, std::string shownPath, std::string name)
    : m_target(folder), m_place(place), m_shownPath(std::move(shownPath)), m_name(std::move(name)) {
    const bool replacing = place == Place::replacingIn;
    bool withoutLocks = false;
    if (replacing)
        m_lock = lockedFolder(folder, m_shownPath, withoutLocks);
    if (!withoutLocks) {
        settleStagingFolders(folder, m_shownPath, replacing);
        makeStagingFolder();
        return;
    }
    // Without locks, the run holds the folder by its staging folder, marked
    // with its process before it looks at the others': of two runs that
    // start at once, at least one sees the other's.
    makeStagingFolder();
    try {
        settleStagingFolders(folder, m_shownPath, true, m_stagingName);
    } catch (...) {
        discard();
        throw;
    }
}

StagedFiles::~StagedFiles() = default;

void StagedFiles::makeStagingFolder() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporaryName();
        auto guard = makeFolderIn(m_target, name, Removal::wholeFolder);
        if (!guard)
            continue;
        try {
            OpenFolder staging(m_target, name, m_shownPath);
            // Whose it is, for as long as this run holds it open: a run that
            // sees it held leaves it alone. One that took it for a gone run's
            // between its making and this lock removes it: a fresh one is
            // made. (Where locks fail, its mark says whose it is: a run
            // that writes only new files marks it too, so that what it
            // leaves if killed goes with a later run.)
            bool unlocked = false;
            if (::flock(staging.fd(), LOCK_EX | LOCK_NB) != 0) {
                if (errno == EWOULDBLOCK) {
                    guard->remove();
                    continue;
                }
                unlocked = true;
            }
            struct stat held, there;
            if (::fstat(staging.fd(), &held) != 0 ||
                ::fstatat(m_target.fd(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
                held.st_ino != there.st_ino || held.st_dev != there.st_dev) {
                guard->remove();
                continue;
            }
            if (unlocked)
                m_mark = markAsThisProcess(staging, m_shownPath);
            if (m_place != Place::newFolder) {
                if (::mkdirat(staging.fd(), kFiles, 0777) != 0)
                    failAt(errno, m_shownPath);
                m_staged.emplace("", OpenFolder(staging, kFiles, m_shownPath));
            } else {
                m_staged.emplace("", OpenFolder(staging, ".", m_shownPath));
            }
            m_staging = std::move(staging);
        } catch (...) {
            // (Out of descriptors, say: what it made goes.)
            m_staged.clear();
            guard->remove();
            throw;
        }
        m_stagingName = name;
        m_guard = std::move(guard);
        return;
    }
    failAt(EEXIST, m_shownPath);
}

void StagedFiles::syncStaged() const {
    // One call for all, its file system's: syncing each file costs a report
    // of a thousand files as much again as its writing.
    if (const int code = synced(m_staging.fd(), ::syncfs); code != 0)
        refuseUnsynced(code);
}

void StagedFiles::refuseUnsynced(int code) const {
    const bool oneFile = m_place != Place::newFolder && m_files.size() == 1;
    throw PlacementRefused(PlacementRefused::Reason::unsynced, oneFile ? m_target.pathOf(m_files.front()) : m_shownPath,
                           code);
}

const OpenFolder& StagedFiles::folder(const std::string& relative) {
    if (const auto found = m_staged.find(relative); found != m_staged.end())
        return found->second;
    const auto [parentPath, name] = splitRelative(relative);
    const OpenFolder& parent = folder(parentPath);
    if (::mkdirat(parent.fd(), name.c_str(), 0777) != 0 && errno != EEXIST)
        failAt(errno, parent.pathOf(name));
    return m_staged.emplace(relative, OpenFolder(parent, name)).first->second;
}

void StagedFiles::add(const std::string& relative) {
    if (m_added.insert(relative).second)
        m_files.push_back(relative);
}

void StagedFiles::discard() {
    if (m_guard && !m_keep)
        m_guard->remove();
    m_guard.reset();
}

void StagedFiles::publishAsTheEnd(Guards& made) {
    if (m_place == Place::newFolder) {
        // Where it moves into a free name (a file system with no rename that
        // never replaces, and none of a folder over an empty one), what keeps
        // that name from being held refuses it before it moves.
        if (const int code = whyNameCantBeHeld(m_target.fd(), m_name); code != 0)
            refuseHeldName(m_target, m_name, code);
        syncStaged();
        // The staging folder becomes the files' folder: let go of with the rest.
        made.push_back(std::move(m_guard));
        int code = 0;
        RemovedOnInterrupt::finishWith(made, [&] {
            code = moveWithoutReplacing(m_target.fd(), m_stagingName, m_target.fd(), m_name);
            return code == 0;
        });
        if (code == 0) {
            // The files' folder now: the mark of the run that staged it goes.
            if (!m_mark.empty())
                ::unlinkat(m_staging.fd(), m_mark.c_str(), 0);
            synced(m_target.fd());  // (its new name)
            return;
        }
        m_guard = std::move(made.back());
        made.pop_back();
        if (code == EEXIST)
            throw PlacementRefused(PlacementRefused::Reason::taken, m_shownPath);
        failAt(code, m_shownPath);
    }
    const bool replacing = m_place == Place::replacingIn;
    Moves moves(m_target, m_staging, replacing);
    for (const std::string& relative : m_files)
        moves.add(relative);
    moves.openStaged();
    moves.takeIdentities();
    syncStaged();
    const RemovedIfUnwound madeInPlace(made, made.size());
    moves.openPlaced(made);
    // Made before the moves: where the staging folder goes, out of its
    // guard's reach, when it keeps earlier files that could not be put back.
    const std::string keptName = temporaryName();
    Moves::Failure failure;
    bool whole = true;
    int notSynced = 0;  // why the folders where files went back can't be synced
    RemovedOnInterrupt::finishWith(made, [&] {
        // What the look can tell is in the way refuses the set before
        // anything moves: nothing to put back.
        moves.planForward();
        if (failure = moves.plannedStop(); failure.stop != Moves::Stop::none)
            return false;
        // Written only once the place is checked, and where an interrupt
        // waits: a refused or interrupted run removes its staging folder in
        // whatever order the file system lists it (on FAT the order of
        // making, the journal last), and one killed part-way through that
        // must not leave a journal over a set that is only partly there.
        if (const int code = replacing ? moves.writeJournal() : 0; code != 0)
            refuseUnsynced(code);
        failure = moves.forward(true);
        if (failure.stop == Moves::Stop::none)
            return true;
        moves.turnBack();
        moves.planBack();
        whole = moves.backward(true);
        // Back, and so on disk: nothing is left to settle. (Beside new files
        // nothing was set aside.)
        if (whole && (!replacing || (notSynced = moves.syncPlaced()) == 0)) {
            moves.forgetJournal();
        } else if (replacing) {
            m_keep = true;
            if (moveWithoutReplacing(m_target.fd(), m_stagingName, m_target.fd(), keptName) == 0)
                m_stagingName = keptName;
        }
        return false;
    });
    // What is left there once the set is in place: the earlier files that
    // it replaced, which go once the names of the new ones are on disk.
    const bool placed = failure.stop == Moves::Stop::none;
    const int placedNotSynced = placed ? moves.syncPlaced() : 0;
    if (placed && (placedNotSynced == 0 || !replacing)) {
        discard();
        return;
    }
    if (whole && notSynced == 0 && !placed)
        moves.fail(failure);
    if (replacing) {
        m_keep = true;
        m_guard.reset();
    }
    std::exception_ptr error;
    try {
        if (placed)
            failAt(placedNotSynced, m_shownPath);
        moves.fail(failure);
    } catch (...) {
        error = std::current_exception();
    }
    // Said whatever it takes: a memory limit that refuses the words lets the
    // next try have them.
    const auto said = [&] {
        if (!replacing)
            return "The files could not all be taken back (" + moves.notPutBack() + ").";
        const std::string kept = m_target.pathOf(m_stagingName);
        if (placed)
            return "The files are in place, but not known to be on disk: the earlier files are kept in " + kept +
                   " until the next run into " + m_shownPath + " removes them.";
        if (whole)
            return "The earlier files are back, but not known to be on disk (" +
                   std::generic_category().message(notSynced) + "): what the run set aside is kept in " + kept +
                   " until the next run into " + m_shownPath + " settles it.";
        return "The earlier files could not all be put back (" + moves.notPutBack() + "): they are kept in " + kept +
               " until the next run into " + m_shownPath + " puts them back.";
    };
    std::string what;
    try {
        what = said();
    } catch (const std::bad_alloc&) {
        what = said();
    }
    throw EarlierFilesNotPutBack(error, what);
}

}  // namespace lorvane
