#pragma once

#include <QTemporaryDir>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>

class QSemaphore;

namespace lorvane::test {

// Spins the event loop until condition holds or timeout passes; returns
// whether it held.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Spins the event loop for the given time.
void spinFor(std::chrono::milliseconds duration);

// Processes the events already posted, and those they post, until none is left.
void drainEvents();

// The scheduler state of one of this process's threads ('R' running, 'S'
// sleeping, ...), or 0 when it cannot be read.
char threadState(pid_t thread);

// The memory this process holds now (its resident set), in bytes.
std::size_t residentMemory();

// The checked-in fixtures folder (tests/fixtures).
std::filesystem::path fixturesDir();
// The top of the build tree.
std::filesystem::path buildDir();

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& contents);

// Every entry below folder, links not followed, with what it holds: a file's
// bytes, "-> target" for a link, "folder" for a folder. Two snapshots tell
// whether anything below folder changed.
std::map<std::string, std::string> folderSnapshot(const std::filesystem::path& folder);
// The same with each file's bytes as digestOf them, for folders of large
// files: a failed comparison prints a few lines, not the files.
std::map<std::string, std::string> folderDigest(const std::filesystem::path& folder);
// "<size> bytes <hash>" of contents.
std::string digestOf(const std::string& contents);

// The dynamic type of object, for an object reached through a call (such as
// the * of a smart pointer), which typeid itself would run.
template <typename T>
const std::type_info& dynamicType(const T& object) {
    return typeid(object);
}

// Takes every thread of Qt's global pool while it lives: whatever needs that
// pool meanwhile waits. Shows that work runs on other threads.
class GlobalPoolTaken {
public:
    GlobalPoolTaken();
    ~GlobalPoolTaken();
    GlobalPoolTaken(const GlobalPoolTaken&) = delete;
    GlobalPoolTaken& operator=(const GlobalPoolTaken&) = delete;

    // Whether every thread was taken within a minute.
    bool isTaken() const { return m_taken; }

private:
    std::shared_ptr<QSemaphore> m_gate;
    int m_threads = 0;
    bool m_taken = false;
};

// A temporary folder removed at the end of the test, whatever bytes the
// names inside it hold.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path() const;
    // The path of a file or folder inside it (not created).
    std::filesystem::path operator/(const std::string& relative) const { return path() / relative; }

private:
    QTemporaryDir m_dir;
};

}  // namespace lorvane::test
