#pragma once

#include <sys/types.h>

#include <string>

namespace lorvane {

// Who holds a lock (flock) on the file open as fd, as a refusal names it:
// empty when a run of this program (a process of this one's executable)
// took it; else each process that took it, as the system's list of locks
// names it ("process 123 (sleep) of user nobody", joined with ", "), or
// "process 123, which has ended; a process it started may hold the lock",
// since a child inherits the lock with the descriptor, when the system shows
// that it has ended; "a process" for one that can't be seen (of
// another PID namespace, or hidden by a /proc mounted with hidepid). Reads
// only what the system says of the processes (their names, owners,
// executables' paths): never anything through their descriptors, which could
// hang on a mount that stopped answering. A process's name is shown with
// each byte of its control characters (C0, C1 and the bidi controls)
// escaped.
std::string lockHolder(int fd);

// The user's name (or number) of uid.
std::string userName(uid_t uid);

}  // namespace lorvane
