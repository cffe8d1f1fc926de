#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace lorvane {

std::optional<std::string> readRegularFile(const std::string& path, std::string* error) {
    BoundedRead read = readRegularFileUpTo(path, UINT64_MAX);
    if (!read.bytes && error)
        *error = std::move(read.error);
    return std::move(read.bytes);
}

BoundedRead readRegularFileUpTo(const std::string& path, std::uint64_t maxSize) {
    BoundedRead result;
    const auto fail = [&](std::string why) {
        result.error = std::move(why);
        return std::move(result);
    };
    const auto tooLarge = [&](std::uint64_t size) {
        result.tooLargeSize = size;
        return fail("it is too large (" + std::to_string(size) + " bytes)");
    };
    const auto errorText = [](int code) { return std::generic_category().message(code); };

    // Only a regular file is opened: opening a pipe would wait for a writer,
    // and opening a device may do more than give bytes.
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return fail(errorText(errno));
    if (!S_ISREG(info.st_mode))
        return fail(S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file");
    // Should a pipe have taken the file's place since, it is not waited for.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(errorText(errno));
    std::string bytes;
    // Logs run to hundreds of megabytes: one allocation of the size seen now
    // saves the copies of a growing buffer. A file that grows meanwhile still
    // reads whole.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        if (std::uint64_t(info.st_size) > maxSize) {
            ::close(fd);
            return tooLarge(std::uint64_t(info.st_size));
        }
        bytes.reserve(std::size_t(info.st_size));
    }
    char buffer[64 * 1024];
    while (true) {
        if (bytes.size() > maxSize) {
            ::close(fd);
            return tooLarge(bytes.size());
        }
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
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

}  // namespace lorvane
