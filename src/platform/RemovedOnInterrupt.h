#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
    // or nothing. But when publish returns true (it created path, say by
    // moving the guarded file there), the guard goes on, for path. A publish
    // that throws keeps the guard.
    void publishAsWith(std::string path, const std::function<bool()>& publish);

    // The end of the program's work: runs publish and, when it returns true,
    // forgets every guard of guards, as one step that an interrupt cannot
    // split, so that the handling removes either all of their paths (publish
    // not run) or none of them. From then on an interrupt no longer stops the
    // program: what it made is whole and stays, and the program ends on its
    // own, with its own status. A publish that returns false or throws
    // changes nothing. For a program that does one piece of work and ends.
    static bool finishWith(std::vector<std::unique_ptr<RemovedOnInterrupt>>& guards,
                           const std::function<bool()>& publish);

private:
    RemovedOnInterrupt() = default;

    std::uint64_t m_id = 0;
};

// Installs the handling for this process: on SIGINT or SIGTERM every guarded
// path is removed and the process ends at once with status 128 + the
// signal's number (130, 143); a call of exit() meanwhile waits for that.
// Once the work is finished (finishWith), the program is left to end on its
// own. Call once, early, from the program's main.
void removeOnInterrupt();

// What a test build of a program uses to make a narrow moment certain: the
// moment calls holdAt with its name, and the hold that the program set (none
// by default) can keep it there, for example until an interrupt has come.
namespace interruptTesting {

using Hold = void (*)(const char* moment);
void setHold(Hold hold);
void holdAt(const char* moment);
// Returns once the handling has received an interrupt (it may still be
// waiting to act on it).
void waitForAnInterrupt();
// Returns once an interrupt came after the work was finished and was left to
// the program; never, when the handling ends the program instead.
void waitForAnInterruptLeftToTheProgram();

}  // namespace interruptTesting

}  // namespace lorvane
