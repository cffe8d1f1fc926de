/*
 * Holds a folder open by descriptor and does the work on its entries relative to that descriptor.
 * The constructors open a folder either by a path the user gave or by a name beneath a parent,
 * without following a final link. pathOf builds only the texts shown in error messages. The free
 * functions list, look up and remove entries through a descriptor. A move hands the descriptor
 * over and leaves the source at -1, so exactly one object closes it.
 */
#include "platform/OpenFolder.h"

#include "platform/Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace lorvane {

OpenFolder::OpenFolder(std::string path) : m_path(std::move(path)) {
    // An empty path opens "." and keeps "" as its path; without O_NOFOLLOW, links anywhere in the
    // path are followed.
    m_fd = ::open(m_path.empty() ? "." : m_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        throw std::system_error(errno, std::generic_category(), m_path.empty() ? "." : m_path);
}

OpenFolder::OpenFolder(const OpenFolder& parent, const std::string& name, std::string shownPath)
    : m_path(shownPath.empty() ? parent.pathOf(name) : std::move(shownPath)) {
    m_fd = ::openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0)
        throw std::system_error(errno == ELOOP ? ENOTDIR : errno, std::generic_category(), m_path);
}

OpenFolder::~OpenFolder() {
    if (m_fd >= 0)
        ::close(m_fd);
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    // Without this check, self-assignment would close the descriptor and then keep the closed
    // number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

std::string OpenFolder::pathOf(const std::string& name) const {
    // A folder opened as "" gives the bare name, e.g. "a.txt", where joinPath would give "/a.txt".
    return m_path.empty() ? name : paths::joinPath(m_path, name);
}

std::vector<std::string> namesInFolder(int folder, const std::string& path) {
    std::vector<std::string> names;
    // Listed from a descriptor of its own, which the listing closes.
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        throw std::system_error(errno, std::generic_category(), path);
    // On success the DIR owns listed, and closedir closes it; only on failure must it be closed
    // here.
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        const int error = errno;
        ::close(listed);
        throw std::system_error(error, std::generic_category(), path);
    }
    while (true) {
        // readdir returns null both at the end and on error; errno reset to 0 first tells the two
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), path);
    return names;
}

std::optional<struct stat> entryIn(const OpenFolder& folder, const std::string& name) {
    struct stat info;
    if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // Only ENOENT means nothing is there; any other failure, such as EACCES, throws.
        if (errno != ENOENT)
            throw std::system_error(errno, std::generic_category(), folder.pathOf(name));
        return std::nullopt;
    }
    return info;
}

namespace {

// How deep below a folder guarded whole its removal goes.
constexpr int kDeepestRemoval = 64;

}  // namespace

// The names are read into a buffer on the stack.
void removeFolderContents(int folder, int depth) {
    // Rewinds in case the descriptor was read before; depths 0 to 64 are emptied, 65 returns at
    // once.
    if (depth > kDeepestRemoval || ::lseek(folder, 0, SEEK_SET) != 0)
        return;  // what can't be listed stays, and so does its folder
    alignas(dirent64) char names[4096];
    for (;;) {
        // getdents64 packs records of varying length; d_reclen is added before any continue, so
        // skipped entries still advance.
        const ssize_t read = ::getdents64(folder, names, sizeof names);
        if (read <= 0)
            return;
        for (ssize_t at = 0; at < read;) {
            const auto* entry = reinterpret_cast<const dirent64*>(names + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            struct stat info;
            // An entry that vanished since it was listed fails here and is skipped.
            if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (!S_ISDIR(info.st_mode)) {
                ::unlinkat(folder, name, 0);
                continue;
            }
            const int below = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (below < 0) {
                // (Out of descriptors, say: an empty one still goes.)
                ::unlinkat(folder, name, AT_REMOVEDIR);
                continue;
            }
            // Contents go first, since AT_REMOVEDIR fails on a folder that still holds something,
            // which then stays.
            removeFolderContents(below, depth + 1);
            ::close(below);
            ::unlinkat(folder, name, AT_REMOVEDIR);
        }
    }
}

}  // namespace lorvane
