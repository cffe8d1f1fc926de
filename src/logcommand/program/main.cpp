// lorvane-buildlog: reads Xcode build logs from the command line. A developer
// and test tool over the command layer; the application never starts it.

#include "logcommand/CommandLine.h"
#include "platform/RemovedOnInterrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

// A closed standard stream would let the next file opened take its number, so
// report text could land in a report file. Each closed one is held by
// /dev/null; standard output is held read-only, so writing it still fails.
void holdClosedStandardStreams() {
    const int modes[] = {O_RDONLY, O_RDONLY, O_WRONLY};
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        const int held = open("/dev/null", modes[fd]);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
}

#ifdef LORVANE_TEST_HOOKS
// Test builds only: LORVANE_TEST_HOLD names a moment of the work that waits
// there for an interrupt, after saying "held at <moment>" on standard error:
// "piece", between the first two pieces of a report file being written,
// "made <folder>", once the run made a folder of an HTML report in the
// folder where its files go ("made css/vendor"), "publish", once a report is
// complete but not yet let go (put in place and its guards released), "list
// of moves removed", once the files of a report that could not all move into
// a folder are back, and "exit", after the command, each until the handling
// is done with the interrupt (it ends the program at all but "exit");
// "release", part-way through the release of a finished report's guards,
// and "renames", part-way through moving an HTML report's files into a
// folder that may hold an earlier report, each until the interrupt came (its
// handling waits for them to end).
void holdUntilAnInterrupt(const char* moment) {
    const char* held = std::getenv("LORVANE_TEST_HOLD");
    if (!held || std::strcmp(held, moment) != 0)
        return;
    std::fprintf(stderr, "held at %s\n", moment);
    std::fflush(stderr);
    if (std::strcmp(moment, "release") == 0 || std::strcmp(moment, "renames") == 0)
        lorvane::interruptTesting::waitForAnInterrupt();
    else
        lorvane::interruptTesting::waitForAnInterruptLeftToTheProgram();
}
#endif

}  // namespace

int main(int argc, char** argv) {
    holdClosedStandardStreams();
    // A reader that went away shows up as a failed write, not as a signal;
    // so does a file larger than the process may write, which the run then
    // removes like any failed report.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // Stopped with Ctrl-C or SIGTERM: no half-written report stays behind.
    lorvane::removeOnInterrupt();
#ifdef LORVANE_TEST_HOOKS
    lorvane::interruptTesting::setHold(holdUntilAnInterrupt);
#endif
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status = lorvane::logcommand::runCommandLine(arguments, std::cerr);
    lorvane::interruptTesting::holdAt("exit");
    return status;
}
