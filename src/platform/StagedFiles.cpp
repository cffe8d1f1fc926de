#include "platform/StagedFiles.h"

#include "platform/NewFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace lorvane {

namespace {

constexpr std::string_view kHiddenPrefix = ".lorvane-";
constexpr std::string_view kHiddenSuffix = ".tmp";

// The folder's path and the name in it, of a path relative to the set's top.
std::pair<std::string, std::string> splitRelative(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string::npos)
        return {"", relative};
    return {relative.substr(0, slash), relative.substr(slash + 1)};
}

[[noreturn]] void failAt(int code, const std::string& path) {
    throw std::system_error(code, std::generic_category(), path);
}

// An exclusive lock on a folder while it lives: no other run makes, takes or
// removes a staging folder in it meanwhile. Nothing is locked on a file
// system that has no locks.
class FolderLock {
public:
    explicit FolderLock(const OpenFolder& folder) : m_fd(folder.fd()) {
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FolderLock() { ::flock(m_fd, LOCK_UN); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_fd;
};

// Looks at the staging folders in folder, with its lock held: removes those
// that no run holds when removeGone says so. Whether one that a live run holds
// is there.
bool stagingOfOtherRuns(const OpenFolder& folder, bool removeGone) {
    bool live = false;
    for (const std::string& name : namesInFolder(folder.fd(), folder.path())) {
        if (!isStagingName(name))
            continue;
        // A link or a file of that name is no staging folder: it stays.
        const int staging = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (staging < 0)
            continue;
        if (::flock(staging, LOCK_EX | LOCK_NB) == 0) {
            if (removeGone) {
                removeFolderContents(staging);
                ::unlinkat(folder.fd(), name.c_str(), AT_REMOVEDIR);
            }
        } else if (errno == EWOULDBLOCK) {
            live = true;
        }
        // (Any other error: a file system without locks, where nobody can
        // tell whose it is. It stays.)
        ::close(staging);
    }
    return live;
}

}  // namespace

bool isStagingName(const std::string& name) {
    // Exactly as temporaryName makes them: a folder of the user's whose name
    // merely looks alike is no run's, and is never removed.
    constexpr std::size_t digits = 16;
    if (name.size() != kHiddenPrefix.size() + digits + kHiddenSuffix.size() || !name.starts_with(kHiddenPrefix) ||
        !name.ends_with(kHiddenSuffix))
        return false;
    const std::string_view hex = std::string_view(name).substr(kHiddenPrefix.size(), digits);
    return std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool anotherRunStagesIn(const OpenFolder& folder) {
    const FolderLock locked(folder);
    return stagingOfOtherRuns(folder, false);
}

PlacementRefused::PlacementRefused(Reason reason, std::string path, int code)
    : std::runtime_error(path + " can't take the files"), m_reason(reason), m_path(std::move(path)), m_code(code) {}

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

// A move done while publishing, and how to take it back.
struct StagedFiles::Moved {
    int fromFolder;  // where it went
    std::string from;
    int toFolder;  // where it came from
    std::string to;
    std::string earlier;  // the path of an earlier file set aside; empty for a file of the set
};

StagedFiles::StagedFiles(const OpenFolder& folder, Place place, std::string shownPath, std::string name)
    : m_target(folder), m_place(place), m_shownPath(std::move(shownPath)), m_name(std::move(name)) {
    const FolderLock locked(folder);
    if (stagingOfOtherRuns(folder, true) && place == Place::replacingIn)
        throw PlacementRefused(PlacementRefused::Reason::writing, m_shownPath);
    for (int attempt = 0; attempt < 100 && !m_guard; ++attempt) {
        m_stagingName = temporaryName();
        m_guard = makeFolderIn(folder, m_stagingName, Removal::wholeFolder);
    }
    if (!m_guard)
        failAt(EEXIST, m_shownPath);
    const OpenFolder& top = m_staged.emplace("", OpenFolder(folder, m_stagingName, m_shownPath)).first->second;
    // Whose it is, for as long as this run holds it open: a run that sees
    // it held leaves it alone. (Where locks fail, nobody can tell.)
    ::flock(top.fd(), LOCK_EX | LOCK_NB);
}

StagedFiles::~StagedFiles() = default;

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
        // The staging folder becomes the files' folder: let go of with the rest.
        made.push_back(std::move(m_guard));
        int code = 0;
        RemovedOnInterrupt::finishWith(made, [&] {
            code = moveWithoutReplacing(m_target.fd(), m_stagingName, m_target.fd(), m_name);
            return code == 0;
        });
        if (code == 0)
            return;
        m_guard = std::move(made.back());
        made.pop_back();
        if (code == EEXIST)
            throw PlacementRefused(PlacementRefused::Reason::taken, m_shownPath);
        failAt(code, m_shownPath);
    }
    makeFoldersInPlace(made);
    RemovedOnInterrupt::finishWith(made, [&] {
        moveInto();
        return true;
    });
    // What is left there: the earlier files that the set replaced.
    discard();
}

void StagedFiles::makeFoldersInPlace(Guards& made) {
    for (const auto& [relative, staged] : m_staged) {
        if (relative.empty())
            continue;
        const auto [parentPath, name] = splitRelative(relative);
        const OpenFolder& parent = parentPath.empty() ? m_target : m_placed.at(parentPath);
        const auto info = entryIn(parent, name);
        if (!info) {
            if (auto guard = makeFolderIn(parent, name, Removal::emptyFolder))
                made.push_back(std::move(guard));
        } else if (S_ISLNK(info->st_mode)) {
            throw PlacementRefused(PlacementRefused::Reason::link, parent.pathOf(name));
        } else if (!S_ISDIR(info->st_mode)) {
            throw PlacementRefused(PlacementRefused::Reason::taken, parent.pathOf(name));
        }
        m_placed.emplace(relative, OpenFolder(parent, name));
    }
}

void StagedFiles::moveInto() {
    std::vector<Moved> moved;
    moved.reserve(2 * m_files.size());
    try {
        for (std::size_t i = 0; i < m_files.size(); ++i) {
            moveFile(i, moved);
            if (i == 0)
                interruptTesting::holdAt("renames");  // part-way through
        }
    } catch (...) {
        putBack(moved, std::current_exception());
        throw;
    }
}

void StagedFiles::moveFile(std::size_t index, std::vector<Moved>& moved) {
    const auto [folderPath, name] = splitRelative(m_files[index]);
    const OpenFolder& staged = m_staged.at(folderPath);
    const OpenFolder& place = folderPath.empty() ? m_target : m_placed.at(folderPath);
    const std::string path = place.pathOf(name);
    const auto taken = [&] { return PlacementRefused(PlacementRefused::Reason::taken, path); };
    if (m_place == Place::replacingIn) {
        // The earlier file waits in the staging folder, under a name of its
        // own, until the whole set is in place. A folder is never replaced:
        // one put there meanwhile goes back.
        const OpenFolder& top = m_staged.at("");
        const std::string aside = ".earlier-" + std::to_string(index);
        const auto info = entryIn(place, name);
        if (info && S_ISDIR(info->st_mode))
            throw taken();
        if (::renameat(place.fd(), name.c_str(), top.fd(), aside.c_str()) == 0) {
            moved.push_back({top.fd(), aside, place.fd(), name, path});
            if (const auto earlier = entryIn(top, aside); earlier && S_ISDIR(earlier->st_mode))
                throw taken();
        } else if (errno == EPERM || errno == EACCES) {
            throw PlacementRefused(PlacementRefused::Reason::kept, path, errno);
        } else if (errno != ENOENT) {
            failAt(errno, path);
        }
    }
    const int code = moveWithoutReplacing(staged.fd(), name, place.fd(), name);
    if (code == EEXIST)
        throw taken();
    if (code != 0)
        failAt(code, path);
    moved.push_back({place.fd(), name, staged.fd(), name, {}});
}

void StagedFiles::putBack(const std::vector<Moved>& moved, std::exception_ptr failure) {
    std::string notPutBack;
    for (auto move = moved.rbegin(); move != moved.rend(); ++move) {
        // An earlier file goes back only where nothing is, a file of the set
        // back to the staging folder.
        const int code = move->earlier.empty()
                             ? (::renameat(move->fromFolder, move->from.c_str(), move->toFolder, move->to.c_str()) == 0
                                    ? 0
                                    : errno)
                             : moveWithoutReplacing(move->fromFolder, move->from, move->toFolder, move->to);
        if (code != 0 && !move->earlier.empty())
            notPutBack += (notPutBack.empty() ? "" : "; ") + move->earlier + ": " +
                          std::generic_category().message(code) + " (kept as " + move->from + ")";
    }
    if (notPutBack.empty())
        return;
    // The earlier files that could not go back are kept, in a folder of a
    // name that no run takes for its own.
    std::string kept = m_stagingName;
    const std::string visible = "lorvane-earlier-" + m_stagingName.substr(kHiddenPrefix.size());
    if (::renameat(m_target.fd(), m_stagingName.c_str(), m_target.fd(), visible.c_str()) == 0)
        kept = visible;
    m_keep = true;
    throw EarlierFilesNotPutBack(failure, "The earlier files could not all be put back (" + notPutBack +
                                              "): they are kept in " + m_target.pathOf(kept) + ".");
}

}  // namespace lorvane
