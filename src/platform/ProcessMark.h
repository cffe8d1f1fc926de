#pragma once

#include <string>
#include <string_view>

namespace lorvane {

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
