#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lorvane {

// How a guarded entry goes.
enum class Removal {
    file,         // a file (anything but a folder)
    emptyFolder,  // a folder, only while nothing is in it
    wholeFolder,  // a folder of the run's own, with all it holds
};

// What an interrupted program must not leave behind: the temporary file of a
// report being written, a report folder being staged, the folders made for
// them. While a guard lives, its entry is removed when the program is stopped
// by SIGINT or SIGTERM, if the program installed the handling with
// removeOnInterrupt(); otherwise a guard does nothing. The entries go newest
// first, each by its name in the folder it was made in, which the guard holds
// open (a folder moved or renamed meanwhile is still the one it was made in),
// each only while it is still the one that was made (the same device and
// inode at its name), and never through a symbolic link: a link put in its
// place stays, and so does a folder that something else was put in, unless
// the folder is guarded whole. A failure removes them the same way, with
// remove(). The removal takes no memory, so it works with the heap at a
// memory limit's ceiling.
class RemovedOnInterrupt {
public:
    // Runs make, which creates name (one name, no slash) in the folder open
    // as folder and says whether it did, as one step that an interrupt cannot
    // split: a guard of what make created (null when it created nothing), so
    // that what was there before is never removed. Everything the guard needs
    // is taken before make runs: a failure to take it (memory, a descriptor)
    // throws, with nothing made.
    static std::unique_ptr<RemovedOnInterrupt> made(int folder, const std::string& name, Removal removal,
                                                    const std::function<bool()>& make);
    // Forgets the entry, which stays. Blocks while an interrupt is being
    // handled: the program ends there.
    ~RemovedOnInterrupt();
    RemovedOnInterrupt(const RemovedOnInterrupt&) = delete;
    RemovedOnInterrupt& operator=(const RemovedOnInterrupt&) = delete;

    // Removes the entry now, as an interrupt would, and forgets it.
    void remove();

    // The end of the program's work: runs publish and, when it returns true,
    // forgets every guard of guards, as one step that an interrupt cannot
    // split, so that the handling removes either all of their entries
    // (publish not run) or none of them; an interrupt while publish runs
    // waits for it. From then on an interrupt no longer stops the program:
    // what it made is whole and stays, and the program ends on its own, with
    // its own status. A publish that returns false or throws changes nothing.
    // For a program that does one piece of work and ends.
    static bool finishWith(std::vector<std::unique_ptr<RemovedOnInterrupt>>& guards,
                           const std::function<bool()>& publish);

private:
    RemovedOnInterrupt() = default;

    std::uint64_t m_id = 0;
};

// Installs the handling for this process: on SIGINT or SIGTERM every guarded
// entry is removed and the process ends at once with status 128 + the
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
