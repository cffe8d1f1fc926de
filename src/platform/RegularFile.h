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
};

// Reads like readRegularFile, but a file of more than maxSize bytes is not
// read: none, with its size. No more than maxSize bytes and one read of
// 64 KiB are ever held.
BoundedRead readRegularFileUpTo(const std::string& path, std::uint64_t maxSize);

}  // namespace lorvane
