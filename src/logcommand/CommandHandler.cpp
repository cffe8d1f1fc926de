#include "logcommand/CommandHandler.h"

#include "activitylog/LogManifest.h"
#include "buildsteps/ParserBuildSteps.h"
#include "buildsteps/ReporterOutput.h"
#include "logcommand/CommandLine.h"
#include "platform/MemoryLimit.h"

#include <cctype>
#include <cstdint>
#include <exception>
#include <string_view>

namespace lorvane::logcommand {

namespace {

// What a command is doing, for a memory error to say (the place of the
// report is checked as part of writing it).
enum class Work { reading, place, steps, report };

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

// How a user raises the limit, said after a refusal at it: twice the limit
// as an example.
std::string raisingHint(std::size_t limit) {
    const std::size_t twice = limit > SIZE_MAX / 2 ? limit : limit * 2;
    const std::string example = twice % (std::size_t(1) << 30) == 0   ? std::to_string(twice >> 30) + "G"
                                : twice % (std::size_t(1) << 20) == 0 ? std::to_string(twice >> 20) + "M"
                                                                       : std::to_string(twice);
    return "; raise the limit with --memory-limit or " + std::string(memoryLimitVariable) + " (such as --memory-limit " +
           example + ")";
}

// Says memory that ran out while the command did work on subject (from
// within a handler of std::bad_alloc): a memory limit's refusal as the
// subject being too large for it, memory that the system could not give as
// that.
[[noreturn]] void ranOut(const std::string& subject, Work work, const std::string& reporterName) {
    try {
        memory::ranOutWhile(work == Work::reading ? "reading " + subject
                            : work == Work::steps ? "making the build steps of " + subject
                                                  : "making the " + reporterName + " report of " + subject);
    } catch (const memory::LimitExceeded& error) {
        std::string sentence = subject;
        sentence[0] = char(std::toupper(static_cast<unsigned char>(sentence[0])));
        sentence += work == Work::reading ? " is too large: reading it "
                    : work == Work::steps ? " is too large: making its build steps "
                                          : " is too large: making its " + reporterName + " report ";
        throw TooLargeForMemory(sentence + error.what() + raisingHint(error.limit()));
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
    std::string file;  // the log's path, once known
    Work work = Work::reading;
    const std::string reporterName(buildsteps::rawValue(options.reporter));
    try {
        const auto output = buildsteps::ReporterOutputFactory::makeReporterOutput(options.outputPath);
        const auto reporter = buildsteps::makeLogReporter(options.reporter);
        // A report that has nowhere to go is refused before the log is read,
        // which for a large build takes seconds and much memory.
        reporter->checkPlace(*output, options.rootOutput);
        const auto writeReport = [&](const buildsteps::BuildValue& value) {
            work = Work::report;
            reporter->report(value, *output, options.rootOutput);
        };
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
            // A place that depends on the build (a folder named after its
            // start) is refused before the log is read too: the start is
            // read from the log's first bytes, as the whole log will give it,
            // for a report whose place asks for it.
            const auto buildStart = [&]() -> std::optional<double> {
                work = Work::reading;
                const std::shared_ptr<const activitylog::IDEActivityLogSection> mainSection =
                    activitylog::ActivityParser().readMainSectionStart(file);
                work = Work::place;
                if (!mainSection)
                    return std::nullopt;
                double start = 0, end = 0, duration = 0;
                buildsteps::ParserBuildSteps::timestamps(*mainSection, start, end, duration);
                return start;
            };
            work = Work::place;
            reporter->checkPlaceOfBuild(buildStart, *output, options.rootOutput);
            work = Work::reading;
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
    } catch (const std::bad_alloc&) {
        ranOut(named(command, file), work, reporterName);
    } catch (const std::exception& error) {
        // What the log holds may be refused while it is read, while its
        // steps are made, or while a report encodes its values; what the
        // report's output refuses is no refusal of the log.
        const bool ofTheLog = work == Work::reading || work == Work::steps ||
                              dynamic_cast<const activitylog::EncodingError*>(&error);
        if (file.empty() || !ofTheLog || std::string_view(error.what()).find(file) != std::string_view::npos)
            throw;
        std::throw_with_nested(RefusedLog(file + ": " + error.what()));
    }
}

}  // namespace lorvane::logcommand
