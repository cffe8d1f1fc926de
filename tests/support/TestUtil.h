#pragma once

#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace lorvane::test {

// Spins the event loop until condition holds or timeout passes; returns
// whether it held.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Spins the event loop for the given time.
void spinFor(std::chrono::milliseconds duration);

// Processes the events already posted, and those they post, until none is left.
void drainEvents();

// The checked-in fixtures folder (tests/fixtures).
std::filesystem::path fixturesDir();
// The top of the build tree.
std::filesystem::path buildDir();

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& contents);

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    std::filesystem::path path() const;
    // The path of a file or folder inside it (not created).
    std::filesystem::path operator/(const std::string& relative) const { return path() / relative; }

private:
    QTemporaryDir m_dir;
};

}  // namespace lorvane::test
