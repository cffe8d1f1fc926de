#include "project/SettingsFile.h"

#include "platform/Log.h"
#include "platform/RegularFile.h"
#include "platform/Text.h"

#include <QSaveFile>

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
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &local);
    return std::string(buffer, length);
}

}  // namespace

bool settingsFileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

SettingsFileRead readSettingsFile(const std::string& path) {
    SettingsFileRead result;
    if (!settingsFileExists(path))
        return result;
    if (std::optional<std::string> bytes = readRegularFile(path, &result.error)) {
        result.status = SettingsFileRead::Status::read;
        result.bytes = std::move(*bytes);
    } else {
        result.status = SettingsFileRead::Status::unreadable;
    }
    return result;
}

namespace {

enum class Aside { move, copy };

std::optional<std::string> putAside(const std::string& path, std::string_view reason,
                                    std::chrono::system_clock::time_point now, Aside how) {
    namespace fs = std::filesystem;
    const char* verb = how == Aside::move ? "move" : "copy";
    const std::string base = path + ".unreadable-" + localTimestamp(now);

    std::error_code error;
    if (!settingsFileExists(path)) {
        logger().error(std::string("Could not ") + verb + " the unreadable settings file " + path +
                       " aside: it does not exist");
        return std::nullopt;
    }
    constexpr int kMaxAttempts = 1000;
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        const std::string candidate = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        if (settingsFileExists(candidate))
            continue;
        if (how == Aside::move)
            fs::rename(path, candidate, error);
        else
            fs::copy_file(path, candidate, fs::copy_options::none, error);
        if (error)
            break;
        std::string message = "The settings file " + path + " could not be read";
        if (how == Aside::copy)
            message += " in full";
        if (!reason.empty())
            message += " (" + std::string(reason) + ")";
        message += how == Aside::move ? "; moved it aside to " : "; copied it aside to ";
        message += candidate;
        logger().notice(message);
        return candidate;
    }
    logger().error(std::string("Could not ") + verb + " the unreadable settings file " + path + " aside: " +
                   (error ? error.message() : std::string("no free name")));
    return std::nullopt;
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
    // Without direct-write fallback, QSaveFile never writes the target in
    // place.
    QSaveFile file(text::toQString(path));
    const auto size = qint64(bytes.size());
    if (file.open(QIODevice::WriteOnly) && file.write(bytes.data(), size) == size && file.commit())
        return true;
    if (error) {
        *error = text::fromQString(file.errorString());
        if (error->empty())
            *error = "unknown error";
    }
    return false;
}

}  // namespace lorvane
