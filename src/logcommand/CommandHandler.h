#pragma once

#include "activitylog/ActivityParser.h"
#include "activitylog/LogFinder.h"
#include "logcommand/Command.h"

namespace lorvane::logcommand {

// Carries out commands: finds and reads the log (or the manifest), turns it
// into the action's value and writes that through the chosen report.
// Synchronous; prints nothing itself. The first error met (LogError,
// BrennickError, the finder's, the build steps' or the output's) stops the
// command and is thrown unchanged.
class CommandHandler {
public:
    explicit CommandHandler(activitylog::LogFinder logFinder = {},
                            activitylog::ActivityParser activityLogParser = {})
        : m_logFinder(std::move(logFinder)), m_activityLogParser(activityLogParser) {}

    const activitylog::LogFinder& logFinder() const { return m_logFinder; }
    const activitylog::ActivityParser& activityLogParser() const { return m_activityLogParser; }

    void handle(const Command& command) const;

private:
    std::shared_ptr<activitylog::IDEActivityLog> readLog(const activitylog::LogOptions& logOptions,
                                                         const ActionOptions& options) const;

    activitylog::LogFinder m_logFinder;
    activitylog::ActivityParser m_activityLogParser;
};

}  // namespace lorvane::logcommand
