#include "logcommand/CommandHandler.h"

#include "activitylog/LogManifest.h"
#include "buildsteps/ParserBuildSteps.h"
#include "buildsteps/ReporterOutput.h"
#include "platform/MemoryLimit.h"

#include <cctype>

namespace lorvane::logcommand {

namespace {

// What a command is doing, for a memory error to say.
enum class Work { reading, steps, report };

// What the command reads, named for an error: the log's path, or the log
// manifest that LogManifest reads.
std::string named(const Command& command, const std::string& logPath) {
    if (command.action.kind != Action::Kind::manifest)
        return logPath.empty() ? "the log" : logPath;
    try {
        return "the log manifest " + activitylog::LogFinder().logManifestURL(command.logOptions);
    } catch (const std::exception&) {
        return "the log manifest";
    }
}

}  // namespace

std::shared_ptr<activitylog::IDEActivityLog> CommandHandler::readLog(const std::string& path,
                                                                     const ActionOptions& options) const {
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

    std::string file;  // the log's path, once known
    Work work = Work::reading;
    const auto writeReport = [&](const buildsteps::BuildValue& value) {
        work = Work::report;
        reporter->report(value, *output, options.rootOutput);
    };
    const std::string reporterName(buildsteps::rawValue(options.reporter));
    const auto tooLarge = [&](const memory::LimitExceeded& error) {
        std::string subject = named(command, file);
        subject[0] = char(std::toupper(static_cast<unsigned char>(subject[0])));
        const std::string doing = work == Work::reading ? "reading it"
                                  : work == Work::steps ? "making its build steps"
                                                        : "making its " + reporterName + " report";
        return TooLargeForMemory(subject + " is too large: " + doing + " " + error.what());
    };
    try {
        switch (command.action.kind) {
        case Action::Kind::dump: {
            file = m_logFinder.latestLogURL(command.logOptions);
            std::shared_ptr<const activitylog::IDEActivityLog> log = readLog(file, options);
            writeReport(buildsteps::BuildValue(std::move(log)));
            return;
        }
        case Action::Kind::manifest:
            writeReport(buildsteps::BuildValue(activitylog::LogManifest().entries(command.logOptions)));
            return;
        case Action::Kind::parse: {
            file = m_logFinder.latestLogURL(command.logOptions);
            auto log = readLog(file, options);
            work = Work::steps;
            buildsteps::ParserBuildSteps steps({.machineName = options.machineName,
                                                .omitWarningsDetails = options.omitWarningsDetails,
                                                .omitNotesDetails = options.omitNotesDetails,
                                                .truncLargeIssues = options.truncLargeIssues});
            writeReport(buildsteps::BuildValue(steps.parse(std::move(log))));
            return;
        }
        }
    } catch (const memory::LimitExceeded& error) {
        throw tooLarge(error);
    } catch (const memory::OutOfMemory&) {
        throw;
    } catch (const std::bad_alloc&) {
        // A library (Qt, say) may report a limit's refusal as a plain bad_alloc.
        try {
            memory::checkHeap();
        } catch (const memory::LimitExceeded& error) {
            throw tooLarge(error);
        }
        const std::string subject = named(command, file);
        throw memory::OutOfMemory(work == Work::reading ? "reading " + subject
                                  : work == Work::steps ? "making the build steps of " + subject
                                                        : "making the " + reporterName + " report of " + subject);
    }
}

}  // namespace lorvane::logcommand
