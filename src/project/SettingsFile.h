#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The files of a project's settings folder. Each is given by its path, whose
// folder is the settings folder. Neither that folder nor the file is ever
// followed through a symbolic link: a cloned folder may hold a link to any
// file of the user's, and reading it, moving it aside or writing in its place
// would reach outside the project. The folders above the settings folder are
// the user's choice and are followed.
namespace lorvane {

// The largest settings file that is read; a larger one is unreadable.
inline constexpr std::uint64_t kMaximumSettingsFileSize = std::uint64_t(16) << 20;

// A settings folder or file that is a symbolic link.
struct SettingsLink {
    std::string path;
    bool isFolder = false;

    // What the user is told: "The settings folder <path> is a symbolic link;
    // Lorvane neither reads nor writes it." ("settings file" for a file).
    std::string notice() const;

    bool operator==(const SettingsLink&) const = default;
};

// What reading a settings file gave.
struct SettingsFileRead {
    enum class Status {
        missing,       // nothing there, neither the file nor its folder
        read,          // bytes holds the file
        unreadable,    // something is there that cannot be read; error says why
        symbolicLink,  // the file or its folder is a link (link says which)
    };
    Status status = Status::missing;
    std::string bytes;
    std::string error;
    std::optional<SettingsLink> link;
};

// Reads the settings file at path. What is there but is not a regular file
// (a folder, a pipe, whose opening could wait for ever) is unreadable, and so
// is a file of more than kMaximumSettingsFileSize bytes (error names its
// size; no more than one byte past the bound is read).
SettingsFileRead readSettingsFile(const std::string& path);

// Whether anything is at path, a dangling link included.
bool settingsFileExists(const std::string& path);

// Moves a settings file that exists but cannot be read out of the way, so
// that the defaults written next never overwrite what the user had. The new
// name is "<path>.unreadable-<YYYYMMDDHHMMSS>" in local time; when that name
// is taken, "-2", "-3", ... is appended. Logs the move (with reason, when
// given) and returns the new path; returns none, logged, when the file could
// not be moved, and for a link (the file or its folder), which is left alone.
std::optional<std::string> moveAsideUnreadable(const std::string& path, std::string_view reason = {},
                                               std::chrono::system_clock::time_point now =
                                                   std::chrono::system_clock::now());

// The same for a file of which only a part could be read: a copy is put under
// that name and the file itself stays, so that it can still be replaced
// atomically. Logs the copy and returns its path; none, logged, when no copy
// could be made.
std::optional<std::string> copyAsideUnreadable(const std::string& path, std::string_view reason = {},
                                               std::chrono::system_clock::time_point now =
                                                   std::chrono::system_clock::now());

// Replaces the file at path with bytes, atomically: a temporary file beside it
// is written and renamed into place, so a reader sees the old file or the new
// one, never a part. An existing file keeps its permissions. The folder is not
// created, and nothing is written when the folder or the file is a symbolic
// link (the error is the link's notice). On failure nothing changes on disk,
// the reason is stored in error (nothing is logged) and false is returned.
bool writeFileAtomically(const std::string& path, std::string_view bytes, std::string* error = nullptr);

}  // namespace lorvane
