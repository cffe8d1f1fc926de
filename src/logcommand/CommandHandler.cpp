#include "logcommand/CommandHandler.h"

#include "activitylog/LogManifest.h"
#include "buildsteps/ParserBuildSteps.h"
#include "buildsteps/ReporterOutput.h"

namespace lorvane::logcommand {

std::shared_ptr<activitylog::IDEActivityLog> CommandHandler::readLog(const activitylog::LogOptions& logOptions,
                                                                     const ActionOptions& options) const {
    const std::string path = m_logFinder.latestLogURL(logOptions);
    // A parse changes the parser's state (a command-line log switches it for
    // good), so every command starts from the parser as it was given.
    activitylog::ActivityParser parser = m_activityLogParser;
    return parser.parseLog(path, options.redacted, options.withoutBuildSpecificInformation);
}

void CommandHandler::handle(const Command& command) const {
    const ActionOptions& options = command.action.options;
    const auto output = buildsteps::ReporterOutputFactory::makeReporterOutput(options.outputPath);
    const auto reporter = buildsteps::makeLogReporter(options.reporter);
    // A report that has nowhere to go is refused before the log is read,
    // which for a large build takes seconds and much memory.
    reporter->checkPlace(*output, options.rootOutput);
    const auto writeReport = [&](const buildsteps::BuildValue& value) {
        reporter->report(value, *output, options.rootOutput);
    };
    switch (command.action.kind) {
    case Action::Kind::dump: {
        std::shared_ptr<const activitylog::IDEActivityLog> log = readLog(command.logOptions, options);
        writeReport(buildsteps::BuildValue(std::move(log)));
        return;
    }
    case Action::Kind::manifest:
        writeReport(buildsteps::BuildValue(activitylog::LogManifest().entries(command.logOptions)));
        return;
    case Action::Kind::parse: {
        auto log = readLog(command.logOptions, options);
        buildsteps::ParserBuildSteps steps({.machineName = options.machineName,
                                            .omitWarningsDetails = options.omitWarningsDetails,
                                            .omitNotesDetails = options.omitNotesDetails,
                                            .truncLargeIssues = options.truncLargeIssues});
        writeReport(buildsteps::BuildValue(steps.parse(std::move(log))));
        return;
    }
    }
}

}  // namespace lorvane::logcommand
