#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// What reading a settings file gave.
struct SettingsFileRead {
    enum class Status {
        missing,     // nothing there, not even a dangling link
        read,        // bytes holds the file
        unreadable,  // something is there that cannot be read; error says why
    };
    Status status = Status::missing;
    std::string bytes;
    std::string error;
};

// Reads the settings file at path. What is there but is not a regular file
// (a folder, a pipe, whose opening could wait for ever) is unreadable.
SettingsFileRead readSettingsFile(const std::string& path);

// Whether anything is at path, a dangling link included.
bool settingsFileExists(const std::string& path);

// Moves a settings file that exists but cannot be read out of the way, so
// that the defaults written next never overwrite what the user had. The new
// name is "<path>.unreadable-<YYYYMMDDHHMMSS>" in local time; when that name
// is taken, "-2", "-3", ... is appended. Logs the move (with reason, when
// given) and returns the new path; returns none, logged, when the file could
// not be moved.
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
// one, never a part. The folder is not created. On failure nothing changes on
// disk, the reason is stored in error (nothing is logged) and false is
// returned.
bool writeFileAtomically(const std::string& path, std::string_view bytes, std::string* error = nullptr);

}  // namespace lorvane
