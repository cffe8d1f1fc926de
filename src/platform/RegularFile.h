#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lorvane {

// The largest source file that is indexed or shown: a larger one is neither
// sent to a language server nor read into the source cache.
inline constexpr std::uint64_t maximumSourceFileSize = std::uint64_t(16) << 20;

// The bytes of the regular file at path (links followed). None, with why in
// error, when nothing is there or it cannot be read, and for anything that is
// not a regular file: a folder, or a pipe or device, whose opening could wait
// for ever or whose reading may never end.
std::optional<std::string> readRegularFile(const std::string& path, std::string* error = nullptr);

// What readRegularFileUpTo found.
struct BoundedRead {
    std::optional<std::string> bytes;
    // Why there are no bytes, when there are none.
    std::string error;
    // When the file holds more than the bound: its size (or what was read of
    // it, should it grow while being read).
    std::optional<std::uint64_t> tooLargeSize;
    // Whether a symbolic link is in the file's place (only the reader that
    // refuses links tells).
    bool symbolicLink = false;
};

// Reads like readRegularFile, but a file of more than maxSize bytes is not
// read: none, with its size. No more than maxSize + 1 bytes are ever read.
BoundedRead readRegularFileUpTo(const std::string& path, std::uint64_t maxSize);

// The first size bytes of the regular file at path (all of a shorter one),
// read like readRegularFile, which says when none.
std::optional<std::string> readRegularFileStart(const std::string& path, std::size_t size);

// Reads like readRegularFileUpTo the file name in the folder open as the
// descriptor folder, but never through a symbolic link: a link in name's
// place, even one put there while it is opened, is not read (symbolicLink
// tells).
BoundedRead readRegularFileInFolderUpTo(int folder, const std::string& name, std::uint64_t maxSize);

}  // namespace lorvane
