#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lorvane {

// One change reported by a file-event watcher: the changed item's absolute
// path, its item flags (the FSEvents values below) and its event identifier.
struct FileSystemEvent {
    std::string path;
    std::optional<std::uint32_t> flags;
    std::optional<std::uint64_t> id;

    bool operator==(const FileSystemEvent&) const = default;
};

// The item flags of FileSystemEvent, with the values of the FSEvents service.
namespace fsevent {
inline constexpr std::uint32_t kMustScanSubDirs = 0x1;
inline constexpr std::uint32_t kRootChanged = 0x20;
inline constexpr std::uint32_t kItemCreated = 0x100;
inline constexpr std::uint32_t kItemRemoved = 0x200;
inline constexpr std::uint32_t kItemRenamed = 0x800;
inline constexpr std::uint32_t kItemModified = 0x1000;
inline constexpr std::uint32_t kItemIsFile = 0x10000;
inline constexpr std::uint32_t kItemIsDir = 0x20000;
}  // namespace fsevent

}  // namespace lorvane
