/*
 * Reads settings files, moves or copies unreadable ones aside, and replaces them atomically,
 * without following a symbolic link at the settings folder or at the file. Each operation first
 * opens the folder as a SettingsFolder. From then on it reaches the file only by name relative to
 * that descriptor (fstatat, openat, renameat, unlinkat), so the folder path is resolved once. New
 * files are created with O_EXCL, written in full and fsynced, and are removed again when any step
 * fails. A link found at either level is reported through its SettingsLink notice and never used.
 */
#include "project/SettingsFile.h"

#include "platform/Log.h"
#include "platform/NewFile.h"
#include "platform/RegularFile.h"
#include "platform/StrictJson.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace lorvane {

namespace {

const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.main", "SettingsFile");
    return instance;
}

std::string localTimestamp(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[32];
    // The format yields 14 digits, well within the buffer; strftime returns 0 on overflow, which
    // would give an empty stamp.
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &local);
    return std::string(buffer, length);
}

std::string errorText(int code) { return std::generic_category().message(code); }

// Settings paths are absolute: the folder of "/a/config.json" is "/a".
std::string folderOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

std::string nameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The settings folder of a settings file, opened without following a link.
// Every use of the file goes through the descriptor, so a link put in the
// folder's place after it was opened is not followed either.
class SettingsFolder {
public:
    // Classified in order: absent, a link, not a folder (counted as missing), then opened. m_error
    // is set whenever no descriptor results.
    explicit SettingsFolder(const std::string& filePath) : m_path(folderOf(filePath)) {
        const auto isLink = [&] {
            struct stat info;
            if (::lstat(m_path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
                return false;
            m_link = SettingsLink{m_path, true};
            m_error = m_link->notice();
            return true;
        };
        struct stat info;
        if (::lstat(m_path.c_str(), &info) != 0) {
            // ENOTDIR means a folder above is a file, so the settings folder cannot exist and is
            // treated as absent, not unreadable.
            m_missing = errno == ENOENT || errno == ENOTDIR;
            m_error = errorText(errno);
            return;
        }
        if (isLink())
            return;
        if (!S_ISDIR(info.st_mode)) {
            // A file in the folder's place counts as missing, so a read reports the settings as
            // absent rather than failing.
            m_missing = true;
            m_error = errorText(ENOTDIR);
            return;
        }
        // O_NOFOLLOW covers the gap after the lstat above: a link swapped in meanwhile makes the
        // open fail instead of being followed.
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_fd >= 0)
            return;
        const int code = errno;
        // A link put in its place since fails as not being a folder.
        if (isLink())
            return;
        m_missing = code == ENOENT || code == ENOTDIR;
        m_error = errorText(code);
    }
    ~SettingsFolder() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SettingsFolder(const SettingsFolder&) = delete;
    SettingsFolder& operator=(const SettingsFolder&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }
    // When not open: whether nothing is there (or no folder), the link that
    // is there, and why it is not open.
    bool missing() const { return m_missing; }
    const std::optional<SettingsLink>& link() const { return m_link; }
    const std::string& error() const { return m_error; }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_missing = false;
    std::optional<SettingsLink> m_link;
    std::string m_error;
};

// What is at name in the open folder, links not followed; none with errno
// set when nothing can be learnt.
std::optional<struct stat> entryAt(const SettingsFolder& folder, const std::string& name) {
    struct stat info;
    if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return info;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // Short writes resume where they stopped and EINTR is retried; any other error leaves
        // errno for the caller.
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(std::size_t(written));
    }
    return true;
}

// Creates name in the folder, never through a link, and writes bytes to it.
// Fails with EEXIST when anything, a dangling link included, is there. The
// new file gets mode less the umask, or mode itself when exact.
int createWith(int folder, const std::string& name, std::string_view bytes, mode_t mode, bool exact = false) {
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return errno;
    int code = 0;
    // fchmod gives the exact mode that openat's umask would reduce; fsync makes the bytes durable
    // before a later rename publishes them.
    if ((exact && ::fchmod(fd, mode) != 0) || !writeAll(fd, bytes) || ::fsync(fd) != 0)
        code = errno;
    if (::close(fd) != 0 && code == 0 && errno != EINTR)
        code = errno;
    if (code != 0)
        ::unlinkat(folder, name.c_str(), 0);
    return code;
}

}  // namespace

std::string SettingsLink::notice() const {
    return std::string(isFolder ? "The settings folder " : "The settings file ") + path +
           " is a symbolic link; Lorvane neither reads nor writes it.";
}

bool settingsFileExists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

SettingsFileRead readSettingsFile(const std::string& path) {
    SettingsFileRead result;
    const auto unreadable = [&](std::string why) {
        result.status = SettingsFileRead::Status::unreadable;
        result.error = std::move(why);
        return std::move(result);
    };
    const auto linked = [&](SettingsLink link) {
        result.status = SettingsFileRead::Status::symbolicLink;
        result.error = link.notice();
        result.link = std::move(link);
        return std::move(result);
    };

    const SettingsFolder folder(path);
    if (!folder.isOpen()) {
        if (folder.link())
            return linked(*folder.link());
        // An absent folder yields the default result: status missing, no error.
        return folder.missing() ? result : unreadable(folder.error());
    }
    const std::string name = nameOf(path);
    if (!entryAt(folder, name))
        return errno == ENOENT ? result : unreadable(errorText(errno));
    BoundedRead read = readRegularFileInFolderUpTo(folder.fd(), name, kMaximumSettingsFileSize);
    if (read.symbolicLink)
        return linked(SettingsLink{path, false});
    if (read.tooLargeSize)
        return unreadable("it is larger than 16 MiB: " + std::to_string(*read.tooLargeSize) + " bytes");
    if (!read.bytes)
        return unreadable(std::move(read.error));
    result.status = SettingsFileRead::Status::read;
    result.bytes = std::move(*read.bytes);
    return result;
}

namespace {

enum class Aside { move, copy };

std::optional<std::string> putAside(const std::string& path, std::string_view reason,
                                    std::chrono::system_clock::time_point now, Aside how) {
    const char* verb = how == Aside::move ? "move" : "copy";
    const auto failed = [&](const std::string& why) {
        logger().error(std::string("Could not ") + verb + " the unreadable settings file " + path + " aside: " + why);
        return std::nullopt;
    };
    const SettingsFolder folder(path);
    if (!folder.isOpen())
        return failed(folder.link() ? folder.link()->notice()
                                    : folder.missing() ? std::string("it does not exist") : folder.error());
    const std::string name = nameOf(path);
    const std::optional<struct stat> entry = entryAt(folder, name);
    if (!entry)
        return failed(errno == ENOENT ? std::string("it does not exist") : errorText(errno));
    // A link in the file's place is reported and is neither moved nor copied.
    if (S_ISLNK(entry->st_mode))
        return failed(SettingsLink{path, false}.notice());

    std::string copied;
    if (how == Aside::copy) {
        // The copy takes the bytes that the bounded read returns; when the read yields none, no
        // copy is made.
        BoundedRead read = readRegularFileInFolderUpTo(folder.fd(), name, kMaximumSettingsFileSize);
        if (!read.bytes)
            return failed(read.error);
        copied = std::move(*read.bytes);
    }
    // Names are tried as base, base-2, base-3 up to base-1000. EEXIST moves on to the next name;
    // any other error stops.
    const std::string base = name + ".unreadable-" + localTimestamp(now);
    int code = 0;
    constexpr int kMaxAttempts = 1000;
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        const std::string candidate = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        code = how == Aside::move ? moveWithoutReplacing(folder.fd(), name, folder.fd(), candidate)
                                  : createWith(folder.fd(), candidate, copied, entry->st_mode & 0777);
        if (code == EEXIST)
            continue;
        if (code != 0)
            break;
        const std::string candidatePath = folder.path() + "/" + candidate;
        std::string message = "The settings file " + path + " could not be read";
        if (how == Aside::copy)
            message += " in full";
        if (!reason.empty())
            message += " (" + excerptForLog(reason) + ")";
        message += how == Aside::move ? "; moved it aside to " : "; copied it aside to ";
        message += candidatePath;
        logger().notice(message);
        return candidatePath;
    }
    // After 1000 taken names the reason is "no free name"; otherwise it is the last error.
    return failed(code != 0 && code != EEXIST ? errorText(code) : std::string("no free name"));
}

}  // namespace

std::optional<std::string> moveAsideUnreadable(const std::string& path, std::string_view reason,
                                               std::chrono::system_clock::time_point now) {
    return putAside(path, reason, now, Aside::move);
}

std::optional<std::string> copyAsideUnreadable(const std::string& path, std::string_view reason,
                                               std::chrono::system_clock::time_point now) {
    return putAside(path, reason, now, Aside::copy);
}

bool writeFileAtomically(const std::string& path, std::string_view bytes, std::string* error) {
    const auto failed = [&](std::string why) {
        if (error)
            *error = std::move(why);
        return false;
    };
    const SettingsFolder folder(path);
    if (!folder.isOpen())
        return failed(folder.error());
    const std::string name = nameOf(path);
    // A file replaced passes on its permissions; one that may not be written
    // is not replaced.
    mode_t mode = 0666;
    bool replacing = false;
    if (const std::optional<struct stat> entry = entryAt(folder, name)) {
        if (S_ISLNK(entry->st_mode))
            return failed(SettingsLink{path, false}.notice());
        if (S_ISREG(entry->st_mode)) {
            // faccessat with flags 0 checks write access for the real user id, so a read-only
            // settings file makes the save fail.
            if (::faccessat(folder.fd(), name.c_str(), W_OK, 0) != 0)
                return failed(errorText(errno));
            mode = entry->st_mode & 07777;
            replacing = true;
        }
    }
    int code = EEXIST;
    std::string temporary;
    // Up to 100 fresh temporary names are tried while each is taken; if the last is also taken,
    // EEXIST becomes the error.
    for (int attempt = 0; attempt < 100 && code == EEXIST; ++attempt) {
        temporary = temporaryName();
        code = createWith(folder.fd(), temporary, bytes, mode, replacing);
    }
    if (code != 0)
        return failed(errorText(code));
    // A link swapped in for the file meanwhile is replaced, not followed.
    if (::renameat(folder.fd(), temporary.c_str(), folder.fd(), name.c_str()) != 0) {
        code = errno;
        ::unlinkat(folder.fd(), temporary.c_str(), 0);
        return failed(errorText(code));
    }
    return true;
}

}  // namespace lorvane
