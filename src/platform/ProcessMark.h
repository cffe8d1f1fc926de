#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// What the system's list of processes says of process pid ("self" for this
// one), from /proc/<pid>/stat: its name, its state, and when it began (in
// clock ticks after the boot). None when that can't be read: the process
// is gone, or a /proc mounted with hidepid hides it (processIsGone tells).
struct ProcessStat {
    std::string name;  // as the system keeps it: any byte but a zero
    char state = 0;
    std::uint64_t start = 0;

    // A zombie, or dead: it runs no more.
    bool ended() const { return state == 'Z' || state == 'X'; }
};
std::optional<ProcessStat> processStat(const std::string& pid);

// Whether the system says that no process of that number is left (kill
// with no signal fails with ESRCH), which it says even where /proc hides
// the process.
bool processIsGone(std::uint64_t pid);

// A name that says which process made it, for a run to leave where a lock
// can't say whose something is (a file system without locks):
// "run.<machine>.<boot>.<PID namespace>.<process number>.<start>". The
// machine is the system's machine id, the boot the kernel's id of the
// current boot, and the start when the process began (in clock ticks after
// the boot), so that neither a process number used again nor a restart can
// fake it.
std::string processMark();

// Whether name is such a mark, as processMark makes them.
bool isProcessMark(std::string_view name);

enum class MarkedProcess {
    gone,     // it has ended, or its machine has started anew since
    running,  // it runs (or a process of its number that can't be looked at)
    untold,   // another machine's, or another PID namespace's: this process can't tell
};

// Whether the process that mark names still runs, as far as this process
// can tell: untold for what is no mark. Reads only what the system says of
// a process (that it exists, when it began), never anything through its
// descriptors.
MarkedProcess markedProcess(std::string_view mark);

}  // namespace lorvane
