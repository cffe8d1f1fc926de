#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace lorvane {

namespace {

enum class Links { follow, refuse };
// What becomes of a file of more than the bound: refused, or read up to it.
enum class Beyond { refuse, cut };

// Reads name, taken from folder (AT_FDCWD: the current folder). With
// Links::refuse a symbolic link in name's place is not read, whatever it
// points to.
BoundedRead readUpTo(int folder, const char* name, std::uint64_t maxSize, Links links,
                     Beyond beyond = Beyond::refuse) {
    BoundedRead result;
    const auto fail = [&](std::string why) {
        result.error = std::move(why);
        return std::move(result);
    };
    const auto tooLarge = [&](std::uint64_t size) {
        result.tooLargeSize = size;
        return fail("it is too large (" + std::to_string(size) + " bytes)");
    };
    const auto isLink = [&] {
        result.symbolicLink = true;
        return fail("it is a symbolic link");
    };
    const auto errorText = [](int code) { return std::generic_category().message(code); };

    // Only a regular file is opened: opening a pipe would wait for a writer,
    // and opening a device may do more than give bytes.
    struct stat info;
    if (::fstatat(folder, name, &info, links == Links::refuse ? AT_SYMLINK_NOFOLLOW : 0) != 0)
        return fail(errorText(errno));
    if (S_ISLNK(info.st_mode))
        return isLink();
    if (!S_ISREG(info.st_mode))
        return fail(S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file");
    // Should a pipe or a link have taken the file's place since, it is not
    // waited for or followed.
    const int fd = ::openat(folder, name,
                            O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0));
    if (fd < 0) {
        const int code = errno;
        if (code == ELOOP && links == Links::refuse)
            return isLink();
        return fail(errorText(code));
    }
    std::string bytes;
    // Logs run to hundreds of megabytes: one allocation of the size seen now
    // saves the copies of a growing buffer. A file that grows meanwhile still
    // reads whole.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        if (std::uint64_t(info.st_size) > maxSize && beyond == Beyond::refuse) {
            ::close(fd);
            return tooLarge(std::uint64_t(info.st_size));
        }
        bytes.reserve(std::size_t(std::min(std::uint64_t(info.st_size), maxSize)));
    }
    char buffer[64 * 1024];
    while (true) {
        if (bytes.size() == maxSize && beyond == Beyond::cut)
            break;
        if (bytes.size() > maxSize) {
            ::close(fd);
            return tooLarge(bytes.size());
        }
        // One byte past the bound tells a file that grew too large; no more
        // is ever read.
        const std::uint64_t room = maxSize - bytes.size();
        const std::size_t wanted =
            room < sizeof buffer ? std::size_t(room) + (beyond == Beyond::refuse ? 1 : 0) : sizeof buffer;
        const ssize_t count = ::read(fd, buffer, wanted);
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            const int code = errno;
            ::close(fd);
            return fail(errorText(code));
        }
        bytes.append(buffer, std::size_t(count));
    }
    ::close(fd);
    result.bytes = std::move(bytes);
    return result;
}

}  // namespace

std::optional<std::string> readRegularFile(const std::string& path, std::string* error) {
    BoundedRead read = readRegularFileUpTo(path, UINT64_MAX);
    if (!read.bytes && error)
        *error = std::move(read.error);
    return std::move(read.bytes);
}

BoundedRead readRegularFileUpTo(const std::string& path, std::uint64_t maxSize) {
    return readUpTo(AT_FDCWD, path.c_str(), maxSize, Links::follow);
}

std::optional<std::string> readRegularFileStart(const std::string& path, std::size_t size) {
    return readUpTo(AT_FDCWD, path.c_str(), size, Links::follow, Beyond::cut).bytes;
}

BoundedRead readRegularFileInFolderUpTo(int folder, const std::string& name, std::uint64_t maxSize) {
    return readUpTo(folder, name.c_str(), maxSize, Links::refuse);
}

}  // namespace lorvane
