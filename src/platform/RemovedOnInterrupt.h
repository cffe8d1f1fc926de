#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lorvane {

// Paths that an interrupted program must not leave behind: the temporary file
// of a report being written, a report folder being staged. While a guard
// lives, its path (a file, or a folder with all it holds) is removed when the
// program is stopped by SIGINT or SIGTERM, if the program installed the
// handling with removeOnInterrupt(); otherwise a guard does nothing.
class RemovedOnInterrupt {
public:
    explicit RemovedOnInterrupt(std::string path);
    // Runs make, which creates path and says whether it did, as one step that
    // an interrupt cannot split: a guard of what make created (null when it
    // created nothing), so that a path that was there before is never
    // removed.
    static std::unique_ptr<RemovedOnInterrupt> made(std::string path, const std::function<bool()>& make);
    // Blocks while an interrupt is being handled: the program ends there.
    ~RemovedOnInterrupt();
    RemovedOnInterrupt(const RemovedOnInterrupt&) = delete;
    RemovedOnInterrupt& operator=(const RemovedOnInterrupt&) = delete;

    // Runs publish (typically the rename that puts the path's contents in
    // their place) and forgets the path, as one step that an interrupt
    // cannot split: the handling removes either the path before publish runs
    // or nothing. A publish that throws keeps the guard.
    void publishWith(const std::function<void()>& publish);
    // Like publishWith, but when publish returns true (it created path, say
    // by moving the guarded file there), the guard goes on, for path.
    void publishAsWith(std::string path, const std::function<bool()>& publish);

private:
    RemovedOnInterrupt() = default;

    std::uint64_t m_id = 0;
};

// Installs the handling for this process: on SIGINT or SIGTERM every guarded
// path is removed and the process ends at once with status 128 + the
// signal's number (130, 143); a call of exit() meanwhile waits for that.
// Call once, early, from the program's main.
void removeOnInterrupt();

}  // namespace lorvane
