/*
 * Runs CommandHandler end to end on small log files written into a temporary folder, checking what
 * it prints or writes. Each test builds a Command from LogOptions that name one log file (or one
 * manifest) and an Action, runs it through handleCapturing with standard output captured, and
 * checks the printed text or the written file. The tests cover every JSON reporter, redaction,
 * where HTML output goes, and manifest listing. They also check that errors come out unchanged
 * with nothing printed or written, and that an existing output file is refused. One handler reused
 * across two logs must carry no command-line flag from the first log into the second.
 */
#include "logcommand/CommandHandler.h"

#include "activitylog/LogErrors.h"
#include "platform/StandardOutput.h"
#include "support/LogFiles.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>

using namespace lorvane;
using namespace lorvane::logcommand;
using namespace lorvane::logcommand::test;
using activitylog::BrennickError;
using activitylog::LogError;
using activitylog::LogOptions;
using buildsteps::Reporter;
namespace fs = std::filesystem;

namespace {

// Options that name one log file and a derived-data folder that does not
// exist, so nothing but the file can be read.
LogOptions logFileOptions(const std::string& path) {
    return LogOptions("", "", "", "/nonexistent/derived-data", LogOptions::ActivityLog{path}, false);
}

// Runs the command with standard output captured; returns what it printed.
std::string handleCapturing(const Command& command, const CommandHandler& handler = CommandHandler()) {
    std::ostringstream out;
    // The capture lasts only while this scope is alive, so handle must run inside it. If handle
    // throws, the exception leaves before out.str() is read, which is why the failure tests see
    // nothing printed.
    ScopedStandardOutput capture(out);
    handler.handle(command);
    return out.str();
}

TEST(CommandHandler, DumpWritesTheLogToStandardOutputOrToTheNamedFile) {
    lorvane::test::TempDir dir;
    const std::string log = writeLogFile(dir / "a.xcactivitylog");

    // Without an output path, the JSON reporter prints the whole document to standard output, so
    // the captured text parses as one JSON value.
    const nlohmann::json printed =
        nlohmann::json::parse(handleCapturing({logFileOptions(log), Action::dump({.reporter = Reporter::json})}));
    EXPECT_EQ(printed["mainSection"]["title"], "Build Shop");

    // With an output path, only a confirmation line is printed. The file must hold the same JSON
    // printed above, compared as parsed values so formatting does not matter.
    const std::string output = (dir / "dump.json").string();
    const std::string printedLine =
        handleCapturing({logFileOptions(log), Action::dump({.reporter = Reporter::json, .outputPath = output})});
    EXPECT_EQ(printedLine, "File written to " + output + "\n");
    EXPECT_EQ(nlohmann::json::parse(lorvane::test::readFile(output)), printed);
}

TEST(CommandHandler, ParseWritesEveryReportKindOfTheBuildSteps) {
    lorvane::test::TempDir dir;
    const std::string log = writeLogFile(dir / "a.xcactivitylog");
    // html is left out of the loop because it writes a folder instead of printing JSON. Its case
    // in the switch below only makes the switch name every Reporter.
    for (Reporter reporter : {Reporter::json, Reporter::flatJson, Reporter::summaryJson, Reporter::chromeTracer,
                              Reporter::issues}) {
        SCOPED_TRACE(std::string(buildsteps::rawValue(reporter)));
        // machineName is passed to every reporter but checked only in the json report.
        const ActionOptions options{.reporter = reporter, .machineName = "ci-mac"};
        const nlohmann::json report = nlohmann::json::parse(handleCapturing({logFileOptions(log), Action::parse(options)}));
        switch (reporter) {
        case Reporter::json:
            EXPECT_EQ(report["machineName"], "ci-mac");
            // The default log yields one sub-step under the main step in the json report.
            // summaryJson drops sub-steps entirely.
            EXPECT_EQ(report["subSteps"].size(), 1u);
            break;
        case Reporter::summaryJson: EXPECT_TRUE(report["subSteps"].empty()); break;
        case Reporter::flatJson:
        // flatJson and chromeTracer both print a top-level JSON array, not an object.
        case Reporter::chromeTracer: EXPECT_TRUE(report.is_array()); break;
        case Reporter::issues: EXPECT_EQ(report["warnings"].size(), 1u); break;
        case Reporter::html: break;
        }
    }
}

TEST(CommandHandler, OmittedWarningDetailsReachTheBuildSteps) {
    lorvane::test::TempDir dir;
    const std::string log = writeLogFile(dir / "a.xcactivitylog");
    // The same log is read twice. With details kept, the issues report lists its one warning. With
    // omitWarningsDetails set, the list comes back empty, so the option reaches the build-steps
    // layer.
    const auto warningsOf = [&](bool omit) {
        const ActionOptions options{.reporter = Reporter::issues, .omitWarningsDetails = omit};
        return nlohmann::json::parse(handleCapturing({logFileOptions(log), Action::parse(options)}))["warnings"];
    };
    EXPECT_EQ(warningsOf(false).size(), 1u);
    EXPECT_TRUE(warningsOf(true).empty());
}

TEST(CommandHandler, RedactionRewritesTheUserFolderOnlyWhenAsked) {
    lorvane::test::TempDir dir;
    // smallBuild places the build's source paths under the folder it is given, so the log holds
    // /Users/alice paths.
    const std::string log = writeLogFile(dir / "a.xcactivitylog", smallBuild("/Users/alice"));
    const auto dumped = [&](bool redacted) {
        return handleCapturing({logFileOptions(log), Action::dump({.redacted = redacted})});
    };
    const std::string plain = dumped(false);
    const std::string redacted = dumped(true);
    EXPECT_NE(plain.find("/Users/alice/Shop/a.c"), std::string::npos);
    // The user name must not appear anywhere in the redacted dump. The path keeps its shape, with
    // only that folder name replaced.
    EXPECT_EQ(redacted.find("alice"), std::string::npos);
    EXPECT_NE(redacted.find("/Users/<redacted>/Shop/a.c"), std::string::npos);
}

TEST(CommandHandler, ManifestListsTheEntriesOfTheNamedManifest) {
    lorvane::test::TempDir dir;
    lorvane::test::writeFile(dir / "LogStoreManifest.plist", manifestXml());
    // A Manifest source names the plist file directly, so no derived-data folder is searched.
    const LogOptions options("", "", "", "", LogOptions::Manifest{(dir / "LogStoreManifest.plist").string()}, false);
    const nlohmann::json entries = nlohmann::json::parse(handleCapturing({options, Action::manifest({})}));
    // manifestXml holds a single entry, whose identifier and duration come through unchanged in
    // the printed JSON.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["uniqueIdentifier"], "L1");
    EXPECT_EQ(entries[0]["duration"], 5);
}

TEST(CommandHandler, FailuresReachTheCallerUnchangedAndWriteNothing) {
    lorvane::test::TempDir dir;
    const std::string notGzip = (dir / "plain.xcactivitylog").string();
    // The file holds uncompressed text, so reading it must fail with invalidFile naming this path.
    lorvane::test::writeFile(notGzip, "SLF010#");
    const std::string missing = (dir / "missing.xcactivitylog").string();
    const std::string output = (dir / "out.json").string();
    // The "none" folder is never created, so the manifest cannot be found.
    const std::string manifest = (dir / "none" / "LogStoreManifest.plist").string();

    struct Case {
        const char* name;
        Command command;
        LogError expected;
    };
    // Every case names an output file, so the loop can check that a failing command leaves no file
    // behind.
    const Case cases[] = {
        {"not gzip", {logFileOptions(notGzip), Action::dump({.outputPath = output})}, LogError::invalidFile(notGzip)},
        {"missing log", {logFileOptions(missing), Action::parse({.outputPath = output})},
         LogError::invalidFile(missing)},
        {"missing manifest",
         {LogOptions("", "", "", "", LogOptions::Manifest{manifest}, false), Action::manifest({.outputPath = output})},
         LogError::noLogManifestFound(manifest)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string printed;
        try {
            // If the call throws, printed keeps its empty value and the next line is skipped.
            // ADD_FAILURE runs only when no error came out.
            printed = handleCapturing(c.command);
            ADD_FAILURE() << "no error";
        } catch (const LogError& error) {
            // LogError is compared by value: the kind and the path it names must match exactly, so
            // the handler must pass these errors on without wrapping them.
            EXPECT_EQ(error, c.expected);
        }
        EXPECT_EQ(printed, "");
        EXPECT_FALSE(fs::exists(output));
    }
}

// A refusal of the log whose sentence does not name it comes named, with
// the reader's error nested in it.
TEST(CommandHandler, ARefusalThatDoesNotNameTheLogIsNamed) {
    lorvane::test::TempDir dir;
    const std::string log = (dir / "a.xcactivitylog").string();
    // The gzip wrapper is valid but the text inside is refused at its line Z, so the failure comes
    // from reading lines, not from decompressing.
    lorvane::test::writeFile(log, activitylog::test::compressed("SLF010#Z", activitylog::test::Wrapper::gzip));
    try {
        handleCapturing({logFileOptions(log), Action::dump({})});
        ADD_FAILURE() << "no error";
    } catch (const RefusedLog& error) {
        EXPECT_EQ(error.what(), log + ": The line Z doesn't seem like a valid SLF line");
        // rethrow_if_nested throws the nested exception, which shows that RefusedLog keeps the
        // reader's BrennickError inside it instead of replacing it.
        EXPECT_THROW(std::rethrow_if_nested(error), BrennickError);
    }
}

TEST(CommandHandler, ExistingOutputFileIsRefusedAndKept) {
    lorvane::test::TempDir dir;
    const std::string log = writeLogFile(dir / "a.xcactivitylog");
    const std::string output = (dir / "out.json").string();
    // The output file exists before the run. parse must throw and leave its contents as they were,
    // not overwrite them.
    lorvane::test::writeFile(output, "keep");
    EXPECT_THROW(handleCapturing({logFileOptions(log), Action::parse({.outputPath = output})}), BrennickError);
    EXPECT_EQ(lorvane::test::readFile(output), "keep");
}

TEST(CommandHandler, HtmlReportGoesToTheRootOutputOrBelowTheOutputPath) {
    lorvane::test::TempDir dir;
    const std::string log = writeLogFile(dir / "a.xcactivitylog");
    const fs::path root = dir / "report";
    // rootOutput is used as the report folder itself, so index.html and the js folder land
    // directly inside root.
    EXPECT_EQ(handleCapturing({logFileOptions(log), Action::parse({.reporter = Reporter::html, .rootOutput = root.string()})}),
              "Report written to " + root.string() + "/index.html\n");
    EXPECT_TRUE(fs::exists(root / "js/targets.js"));

    // An output path is the folder that the build's time-stamped folder goes in.
    const fs::path base = dir / "reports";
    const std::string printed =
        handleCapturing({logFileOptions(log), Action::parse({.reporter = Reporter::html, .outputPath = base.string()})});
    // Each run with an output path adds exactly one new subfolder under base.
    ASSERT_EQ(std::distance(fs::directory_iterator(base), fs::directory_iterator()), 1);
    const fs::path stamped = fs::directory_iterator(base)->path();
    EXPECT_EQ(printed, "Report written to " + stamped.string() + "/index.html\n");
    // The test fixes the stamped folder's name at 14 characters, whatever stamp it holds.
    EXPECT_EQ(stamped.filename().string().size(), 14u);
}

TEST(CommandHandler, ACommandLineLogDoesNotChangeHowTheNextLogIsRead) {
    lorvane::test::TempDir dir;
    // The first log is made to look like a command-line build: its class name is changed, its
    // sub-sections are removed and the command-line mark is set.
    SectionData commandLine = smallBuild();
    commandLine.className = "IDECommandLineBuildLog";
    commandLine.subSections.clear();
    commandLine.commandLineMark = true;
    commandLine.unknown = 0;
    const std::string first = writeLogFile(dir / "cli.xcactivitylog", commandLine);
    const std::string second = writeLogFile(dir / "ide.xcactivitylog");

    // One handler is reused for both logs, so parser state left by the first log would affect the
    // second.
    const CommandHandler handler;
    handleCapturing({logFileOptions(first), Action::dump({})}, handler);
    EXPECT_NO_THROW(handleCapturing({logFileOptions(second), Action::dump({})}, handler));
    // After the second log, which is not a command-line build, the parser no longer reports a
    // command-line log. The flag is therefore set per log, not kept.
    EXPECT_FALSE(handler.activityLogParser().isCommandLineLog());
}

}  // namespace
