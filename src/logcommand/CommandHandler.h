#pragma once

#include "activitylog/ActivityParser.h"
#include "activitylog/LogFinder.h"
#include "logcommand/Command.h"

#include <stdexcept>
#include <string>

namespace lorvane::logcommand {

// A command stopped at the memory limit of its run, saying what it read,
// what needed more and how to raise the limit: "<file> is too large: making
// its json report needs more than the memory limit of 4 GiB; raise the limit
// with --memory-limit or LORVANE_BUILDLOG_MEMORY_LIMIT (such as
// --memory-limit 8G)".
class TooLargeForMemory : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A log that a command refused for what it holds, named before the reader's
// own sentence, which may not name it: "<path>: The line … doesn't seem like
// a valid SLF line". The reader's error is nested in it.
class RefusedLog : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Carries out commands: finds and reads the log (or the manifest), turns it
// into the action's value and writes that through the chosen report. The
// report's place is checked before the log is read: a place named after the
// build's start too, with the start read from the log's first bytes.
// Synchronous; prints nothing itself. The first error met (LogError,
// BrennickError, the finder's, the build steps' or the output's) stops the
// command and is thrown unchanged, but for a refusal of the log that does
// not name it (an invalid line, a parse error, a value that a report cannot
// encode), which is RefusedLog, and for memory: a memory limit's refusal is
// TooLargeForMemory, and memory that the system could not give is
// memory::OutOfMemory, each naming the file and the work.
class CommandHandler {
public:
    explicit CommandHandler(activitylog::LogFinder logFinder = {},
                            activitylog::ActivityParser activityLogParser = {})
        : m_logFinder(std::move(logFinder)), m_activityLogParser(activityLogParser) {}

    const activitylog::LogFinder& logFinder() const { return m_logFinder; }
    const activitylog::ActivityParser& activityLogParser() const { return m_activityLogParser; }

    void handle(const Command& command) const;

private:
    std::shared_ptr<activitylog::IDEActivityLog> readLog(const std::string& path, const ActionOptions& options) const;

    activitylog::LogFinder m_logFinder;
    activitylog::ActivityParser m_activityLogParser;
};

}  // namespace lorvane::logcommand
