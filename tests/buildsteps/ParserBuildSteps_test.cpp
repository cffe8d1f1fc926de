/*
 * Runs ParserBuildSteps over activity logs built from SectionData fixtures and checks the
 * BuildStep tree it returns. The checks cover identifiers numbered in preorder under machine name
 * and unique identifier, and targets recovered from flat command lists or from nested target
 * sections. They also cover times and notice counts rolled up to parents, Swift batch compilations
 * split per file, and linker statistics read from command output. parse takes the parsed log
 * either by reference or as a moved shared pointer. Weak pointers and HeapGrowth confirm that
 * steps share the log's text rather than copy it, and that a handed-over log is stripped.
 */
#include "buildsteps/ParserBuildSteps.h"

#include "support/HeapCount.h"
#include "support/LogFixture.h"

#include <gtest/gtest.h>

using namespace lorvane::buildsteps;
using namespace lorvane::buildsteps::test;

namespace {

// Added to each recorded time to give step timestamps. A command recorded from 10 to 20 gets
// startTimestamp 10 + kOffset and startDate 2001-01-01T00:00:10.000000Z.
constexpr double kOffset = 978307200;

// Options naming the machine. An empty name stays empty even when a reader is given, as
// MainSectionAloneAndMachineNameChoice checks.
ParserBuildSteps::Options named(std::string machine = "mac") {
    return {.machineName = std::move(machine)};
}

// Depth-first preorder, parent before children. Comparing the result with the numeric suffixes
// shows which sections took numbers and in what order.
std::vector<std::string> preorderIds(const BuildStep& step) {
    std::vector<std::string> ids{step.identifier.str()};
    for (const BuildStep& sub : step.subSteps)
        for (std::string& id : preorderIds(sub))
            ids.push_back(std::move(id));
    return ids;
}

std::vector<std::string> titles(const std::vector<BuildStep>& steps) {
    std::vector<std::string> result;
    for (const BuildStep& step : steps)
        result.push_back(step.title.str());
    return result;
}

// Title and signature are both the signature. The detail is where the parser finds the target, as
// in "(in target 'App' ...)", and flags such as -ftime-trace or -print_statistics.
SectionData command(std::string signature, std::string detail, double start, double stop) {
    return {.title = signature, .signature = signature, .timeStartedRecording = start,
            .timeStoppedRecording = stop, .commandDetailDesc = std::move(detail)};
}

// Commands directly below the main section, for targets App and Lib
// interleaved, and one naming no target.
SectionData flatLayout() {
    SectionData compileA = command("CompileSwift normal arm64 /src/A.swift",
                                   "CompileSwift normal arm64 /src/A.swift (in target 'App' from project 'Shop')", 10, 20);
    compileA.location = fileLocation("file:///src/A.swift");
    // Lines are broken with \r, which the notice detail turns into \n, as checked below. The one
    // message gives App's only warning.
    compileA.text = "/src/A.swift:4:2: warning: unused\rlet x = 1\r^";
    compileA.messages = {diagnostic("unused", "Swift Compiler Warning", textLocation("file:///src/A.swift", 3, 1))};
    SectionData compileL = command("CompileC /b/l.o /src/l.c normal x86_64 objective-c com.apple.compilers.llvm",
                                   "CompileC /b/l.o /src/l.c (in target 'Lib' from project 'Shop')", 5, 12);
    // Names no target, so it stays a direct child of the main step, outside any target step.
    SectionData prepare = command("CreateBuildDirectory /build", "builtin-create-build-directory /build", 1, 2);
    SectionData link = command("Ld /build/App normal", "Ld /build/App normal (in target 'App' from project 'Shop')", 21, 30);
    link.messages = {diagnostic("Undefined symbol: _f", "Apple Mach-O Linker Error")};
    // Starts at 10.5 but stops at 11, before compileL's 12. As Lib's last command in log order it
    // sets Lib's endTimestamp to 11, while Lib's compilation end stays 12.
    SectionData archive = command("Libtool /build/libL.a normal", "Libtool (in target 'Lib' from project 'Shop')", 10.5, 11);
    return {.title = "Build Shop", .timeStartedRecording = 0, .timeStoppedRecording = 100,
            .subSections = {compileA, compileL, prepare, link, archive},
            .uniqueIdentifier = "U1", .localizedResultString = "Build succeeded"};
}

}  // namespace

// Commands are regrouped under "Build target" steps named from their detail. The expected order
// follows the start times 1, 5 and 10, not log order. Identifiers 1 to 8 run in preorder of the
// regrouped tree, so a target's commands follow it directly.
TEST(ParserBuildStepsTest, FlatLayoutGetsTargetsBack) {
    ParserBuildSteps parser(named());
    const BuildStep main = parser.parse(*parsedLog(flatLayout()));

    EXPECT_EQ(main.type, BuildStepType::main);
    EXPECT_EQ(main.identifier, "mac_U1_1");
    // "Build Shop" gives schema Shop, and "Build succeeded" gives the status succeeded.
    EXPECT_EQ(main.schema, "Shop");
    EXPECT_EQ(main.buildStatus, "succeeded");
    EXPECT_EQ(preorderIds(main), (std::vector<std::string>{"mac_U1_1", "mac_U1_2", "mac_U1_3", "mac_U1_4", "mac_U1_5",
                                                           "mac_U1_6", "mac_U1_7", "mac_U1_8"}));
    ASSERT_EQ(main.subSteps.size(), 3u);
    EXPECT_EQ(titles(main.subSteps),
              (std::vector<std::string>{"CreateBuildDirectory /build", "Build target Lib", "Build target App"}));
    const BuildStep& lib = main.subSteps[1];
    const BuildStep& app = main.subSteps[2];
    EXPECT_EQ(lib.type, BuildStepType::target);
    EXPECT_EQ(lib.signature, "Lib");
    EXPECT_EQ(lib.detailStepType, DetailStepType::none);
    EXPECT_EQ(lib.startTimestamp, 5 + kOffset);
    EXPECT_EQ(lib.endTimestamp, 11 + kOffset);  // the last command in log order, not the latest
    EXPECT_EQ(lib.compilationEndTimestamp, 12 + kOffset);
    // 7 = Lib's compilation end 12 minus its start 5.
    EXPECT_EQ(lib.compilationDuration, 7);
    EXPECT_EQ(titles(lib.subSteps), (std::vector<std::string>{"CompileC /b/l.o /src/l.c normal x86_64 objective-c com.apple.compilers.llvm",
                                                              "Libtool /build/libL.a normal"}));
    EXPECT_EQ(lib.subSteps[0].architecture, "x86_64");
    EXPECT_EQ(lib.subSteps[0].clangTimeTraceFile, "file://");
    EXPECT_EQ(lib.subSteps[0].parentIdentifier, lib.identifier);

    const BuildStep& compileA = app.subSteps[0];
    EXPECT_EQ(compileA.detailStepType, DetailStepType::swiftCompilation);
    EXPECT_EQ(compileA.architecture, "arm64");
    EXPECT_EQ(compileA.duration, 10);
    EXPECT_EQ(compileA.startDate, "2001-01-01T00:00:10.000000Z");
    EXPECT_TRUE(compileA.subSteps.empty());  // a single-file compilation is no batch
    ASSERT_EQ(compileA.warnings->size(), 1u);
    // The \r breaks of the section text come out as \n in the warning's detail.
    EXPECT_EQ(compileA.warnings->front()->detail()->view(), "/src/A.swift:4:2: warning: unused\nlet x = 1\n^");
    EXPECT_EQ(compileA.warningCount, 1);
    const BuildStep& link = app.subSteps[1];
    ASSERT_EQ(link.errors->size(), 1u);
    EXPECT_EQ(link.errors->front()->type(), NoticeType::linkerError);
    EXPECT_FALSE(link.linkerStatistics);  // no -print_statistics
    EXPECT_EQ(app.warningCount, 1);
    EXPECT_EQ(app.errorCount, 1);
    // 10 = compilation end 20 minus App's start 10. The link step ending at 30 does not move the
    // compilation end.
    EXPECT_EQ(app.compilationDuration, 10);
    EXPECT_EQ(main.warningCount, 1);
    EXPECT_EQ(main.errorCount, 1);
    // The latest compilation end among the targets, App's 20 rather than Lib's 12.
    EXPECT_EQ(main.compilationEndTimestamp, 20 + kOffset);
    // 20 = compilation end 20 minus main's start 0.
    EXPECT_EQ(main.compilationDuration, 20);
    // The machine, build identifier, status and schema are repeated on every step of the flattened
    // tree.
    for (const BuildStep& step : main.flatten()) {
        EXPECT_EQ(step.machineName, "mac");
        EXPECT_EQ(step.buildIdentifier, "mac_U1");
        EXPECT_EQ(step.buildStatus, "succeeded");
        EXPECT_EQ(step.schema, "Shop");
    }
}

// Target sections titled "=== BUILD TARGET App OF PROJECT ..." and "BUILD AGGREGATE TARGET Kit OF
// PROJECT ..." become "Target App" and "Target Kit". A target fetched from cache marks its
// commands as fetched and gets no trace file for them. It adds no compilation time, yet its
// warnings still count toward the totals.
TEST(ParserBuildStepsTest, NestedLayoutWithACachedTarget) {
    SectionData traced = command("CompileC /b/m.o /src/m.m normal arm64 objective-c x", "clang -ftime-trace -c /src/m.m", 2, 3);
    traced.text = "Time trace json-file dumped to /b/m.json\rdone";
    SectionData app{.title = "=== BUILD TARGET App OF PROJECT Shop WITH CONFIGURATION Debug ===",
                    .timeStartedRecording = 1, .timeStoppedRecording = 4, .subSections = {traced}};
    SectionData cachedCompile = traced;
    cachedCompile.messages = {diagnostic("w", "Warning")};
    SectionData cached{.title = "BUILD AGGREGATE TARGET Kit OF PROJECT Shop", .timeStartedRecording = 4,
                       .timeStoppedRecording = 5, .subSections = {cachedCompile}, .wasFetchedFromCache = true};
    SectionData main{.title = "Build scheme Shop Debug", .timeStartedRecording = 0, .timeStoppedRecording = 6,
                     .subSections = {app, cached}, .uniqueIdentifier = "N", .localizedResultString = "Clean Succeeded"};

    ParserBuildSteps parser(named(""));
    const BuildStep step = parser.parse(*parsedLog(main));
    // The empty machine name still leads the identifier, which gives "_N_1".
    EXPECT_EQ(step.identifier, "_N_1");
    EXPECT_EQ(step.schema, "Shop Debug");
    // "Clean Succeeded" yields Succeeded with its capital kept.
    EXPECT_EQ(step.buildStatus, "Succeeded");
    EXPECT_EQ(titles(step.subSteps), (std::vector<std::string>{"Target App", "Target Kit"}));
    EXPECT_EQ(step.subSteps[0].subSteps[0].clangTimeTraceFile, "file:///b/m.json");
    const BuildStep& kit = step.subSteps[1];
    EXPECT_TRUE(kit.fetchedFromCache);
    EXPECT_TRUE(kit.subSteps[0].fetchedFromCache);
    EXPECT_FALSE(kit.subSteps[0].clangTimeTraceFile);
    EXPECT_EQ(kit.subSteps[0].warningCount, 1);  // cached notices still count
    EXPECT_EQ(kit.warningCount, 1);
    EXPECT_EQ(kit.compilationDuration, 0);
    // With no compilation time, the compilation end falls back to the step's own start.
    EXPECT_EQ(kit.compilationEndTimestamp, kit.startTimestamp);
    EXPECT_EQ(step.warningCount, 1);
    // The latest counted compilation end, 3, minus main's start, 0.
    EXPECT_EQ(step.compilationDuration, 3 - 0);
}

// Default options leave the machine name to the reader. No name gives "unknown", and a name is
// used as it is, while an explicit empty name in the options takes precedence over the reader. A
// lone main section gives a step with no children, its compilation end equal to its start and the
// whole title as schema.
TEST(ParserBuildStepsTest, MainSectionAloneAndMachineNameChoice) {
    SectionData main{.title = "Build", .timeStartedRecording = 7, .timeStoppedRecording = 9, .uniqueIdentifier = "X"};
    const auto log = parsedLog(main);
    {
        FixedMachineNameReader none(std::nullopt);
        ParserBuildSteps parser({}, &none);
        const BuildStep step = parser.parse(*log);
        EXPECT_EQ(step.identifier, "unknown_X_1");
        EXPECT_TRUE(step.subSteps.empty());
        EXPECT_EQ(step.compilationEndTimestamp, step.startTimestamp);
        EXPECT_EQ(step.compilationDuration, 0);
        EXPECT_EQ(step.schema, "Build");
    }
    FixedMachineNameReader reader(std::string("Dev Mac"));
    EXPECT_EQ(ParserBuildSteps({}, &reader).parse(*log).machineName, "Dev Mac");
    EXPECT_EQ(ParserBuildSteps(named(""), &reader).parse(*log).machineName, "");
}

namespace {

// A target whose aggregated Swift compilation ran two batches of A.swift and
// B.swift, with timing output and warnings.
SectionData swiftBatchBuild() {
    // Timing lines hold a duration, a file:line:column and, optionally, a signature, separated by
    // tabs. Below, A's line with a signature becomes a function time and B's line without one
    // becomes a type-check time. The warning lines are the details matched to each file's notices.
    const std::string timing = "0.20ms\t/src/A.swift:10:5\tget {}\r1.5ms\t/src/B.swift:3:7\r"
                               "/src/A.swift:2:1: warning: a\r/src/B.swift:5:1: warning: b";
    // Both batches get the same text and messages, so each file sees the same timing and warnings
    // twice, from 1 to 2 and from 2 to 3.
    const auto batch = [&](double start) {
        SectionData s = command("CompileSwift normal arm64",
                                "swift-frontend -c -primary-file /src/A.swift -primary-file /src/B.swift "
                                "/src/com.apple.xcode.tools.swift.swift -emit-module-path /d/module.swiftmodule "
                                "-debug-time-function-bodies",
                                start, start + 1);
        s.text = timing;
        s.messages = {diagnostic("a", "Swift Compiler Warning", textLocation("file:///src/A.swift", 1, 0)),
                      diagnostic("b", "Swift Compiler Warning", textLocation("file:///src/B.swift", 4, 0)),
                      diagnostic("c", "Swift Compiler Warning")};
        return s;
    };
    SectionData sources = command("CompileSwiftSources normal arm64 com.apple.xcode.tools.swift.compiler",
                                  "CompileSwiftSources", 1, 3);
    sources.subSections = {batch(1), batch(2)};
    SectionData target{.title = "Build target App", .timeStartedRecording = 1, .timeStoppedRecording = 3,
                       .subSections = {sources}};
    SectionData main{.title = "Build App", .timeStoppedRecording = 3, .subSections = {target}, .uniqueIdentifier = "B"};

    return main;
}

}  // namespace

// The warning totals count 3 messages in each of 2 batches, giving 6. Each batch is replaced by
// its two per-file steps, so the aggregated step holds A and B twice.
TEST(ParserBuildStepsTest, SwiftBatchSplitsPerFileWithNoticesAndTimes) {
    ParserBuildSteps parser(named());
    const BuildStep step = parser.parse(*parsedLog(swiftBatchBuild()));
    const BuildStep& app = step.subSteps[0];
    EXPECT_EQ(app.warningCount, 6);  // the batch sections' own notices, counted once
    EXPECT_EQ(step.warningCount, 6);
    const BuildStep& aggregated = app.subSteps[0];
    EXPECT_EQ(aggregated.detailStepType, DetailStepType::swiftAggregatedCompilation);
    // The batch steps gave way to their per-file steps.
    ASSERT_EQ(aggregated.subSteps.size(), 4u);
    // Numbers 4 and 7 are missing, so each batch took an identifier before it was replaced by its
    // files.
    EXPECT_EQ(preorderIds(step), (std::vector<std::string>{"mac_B_1", "mac_B_2", "mac_B_3", "mac_B_5", "mac_B_6",
                                                           "mac_B_8", "mac_B_9"}));
    const BuildStep& a = aggregated.subSteps[0];
    const BuildStep& b = aggregated.subSteps[1];
    EXPECT_EQ(a.title, "Compile /src/A.swift");
    EXPECT_EQ(a.documentURL, "file:///src/A.swift");
    EXPECT_EQ(a.signature, "CompileSwift normal arm64 /src/A.swift");
    EXPECT_EQ(b.title, "Compile /src/B.swift");
    // The files take the times of their batch (started at 1, stopped at 2).
    for (const BuildStep* file : {&a, &b}) {
        EXPECT_EQ(file->compilationEndTimestamp, kOffset + 2);
        EXPECT_EQ(file->compilationDuration, 1);
    }
    ASSERT_TRUE(a.warnings && b.warnings);
    // This A step, from the first batch, keeps the located "a" and also the unlocated "c". Its
    // detail is the matching warning line of the batch output.
    ASSERT_EQ(a.warnings->size(), 2u);
    EXPECT_EQ(a.warnings->at(0)->title(), "a");
    EXPECT_EQ(a.warnings->at(0)->detail()->view(), "/src/A.swift:2:1: warning: a");
    EXPECT_EQ(a.warnings->at(1)->title(), "c");
    EXPECT_EQ(a.warningCount, 2);
    ASSERT_EQ(b.warnings->size(), 1u);
    EXPECT_EQ(b.warnings->at(0)->title(), "b");

    ASSERT_TRUE(a.swiftFunctionTimes);
    ASSERT_EQ(a.swiftFunctionTimes->size(), 1u);  // two identical outputs give one record...
    const SwiftFunctionTime& function = a.swiftFunctionTimes->front();
    EXPECT_EQ(function.occurrences, 2);           // ...counted twice
    EXPECT_EQ(function.file, "file:///src/A.swift");
    // "0.20ms" is read as 0.2 milliseconds.
    EXPECT_EQ(function.durationMS, 0.2);
    EXPECT_EQ(function.signature, "get {}");
    EXPECT_FALSE(a.swiftTypeCheckTimes);  // set, to none: no type checks of A
    ASSERT_TRUE(b.swiftTypeCheckTimes);
    // Column 7 comes from "/src/B.swift:3:7".
    EXPECT_EQ(b.swiftTypeCheckTimes->front().startingColumn, 7);
    EXPECT_FALSE(b.swiftFunctionTimes);
}

// Steps share the texts of the log they were made from instead of copying
// them: they stay whole after the caller drops the parsed log, and the log's
// text goes with the last step that points into it.
TEST(ParserBuildStepsTest, StepsOutliveTheParsedLogAndThenReleaseItsText) {
    SectionData quiet = flatLayout();  // no notices, which would hold their sections
    for (SectionData& command : quiet.subSections)
        command.messages.clear();
    for (const SectionData& build : {swiftBatchBuild(), quiet}) {
        auto log = parsedLog(build);
        ASSERT_TRUE(log);
        // Watching textStorage through a weak pointer shows when the last holder of the log's text
        // lets it go.
        const std::weak_ptr<const void> text = log->mainSection()->textStorage();
        std::optional<BuildStep> step = ParserBuildSteps(named()).parse(*log);
        const auto json = [](const BuildStep& s) {
            Json value;
            s.encode(value);
            return value.dump();
        };
        // Encoded while the log is alive, then compared after it is dropped and its memory reused.
        const std::string before = json(*step);
        log.reset();
        // Whatever the log's objects held is freed and its memory reused.
        std::vector<std::string> reuse(2000, std::string(200, '#'));
        EXPECT_EQ(json(*step), before);
        EXPECT_FALSE(text.expired());
        // A copied sub-step holds its own references to the text. Destroying the whole tree leaves
        // the text alive, and only dropping the copy frees it.
        std::optional<BuildStep> copy = step->subSteps.back();
        step.reset();
        EXPECT_FALSE(text.expired());  // the copy's texts
        EXPECT_EQ(copy->identifier.str().substr(0, 4), "mac_");
        EXPECT_FALSE(copy->title.empty());
        copy.reset();
        EXPECT_TRUE(text.expired());
    }
}

// A log handed over to the parse gives the same steps, and its sections'
// messages and sub-sections are gone once the steps hold what they need; a
// log that someone else holds as well keeps them.
TEST(ParserBuildStepsTest, HandedOverLogDropsMessagesAndGivesTheSameSteps) {
    const auto json = [](const BuildStep& s) {
        Json value;
        s.encode(value);
        return value.dump();
    };
    // Lists every section breadth-first from the main one. Indexing by position rather than by
    // iterator stays valid while push_back grows the vector.
    const auto sectionsOf = [](const auto& log) {
        std::vector<std::shared_ptr<lorvane::activitylog::IDEActivityLogSection>> all{log->mainSection()};
        for (std::size_t i = 0; i < all.size(); ++i)
            for (const auto& sub : all[i]->subSections())
                all.push_back(sub);
        return all;
    };
    const auto messageCount = [](const auto& sections) {
        std::size_t count = 0;
        for (const auto& section : sections)
            count += section->messages().size();
        return count;
    };
    for (const SectionData& build : {swiftBatchBuild(), flatLayout()}) {
        // Reference encoding from a parse that leaves a separately built log untouched.
        const std::string expected = json(ParserBuildSteps(named()).parse(*parsedLog(build)));

        auto log = parsedLog(build);
        ASSERT_TRUE(log);
        const auto sections = sectionsOf(log);
        ASSERT_GT(messageCount(sections), 0u);
        // Moving in the only pointer to the log lets parse clear messages and sub-sections.
        // sections keeps its own pointers so the clearing can be observed.
        const BuildStep step = ParserBuildSteps(named()).parse(std::move(log));
        EXPECT_EQ(messageCount(sections), 0u);
        EXPECT_TRUE(sections.front()->subSections().empty());
        // Whatever the messages held is freed and its memory reused.
        std::vector<std::string> reuse(2000, std::string(200, '#'));
        EXPECT_EQ(json(step), expected);

        auto shared = parsedLog(build);
        // A second holder of the log: parse must leave its messages as many as a fresh log has.
        const auto held = shared;
        EXPECT_EQ(json(ParserBuildSteps(named()).parse(std::move(shared))), expected);
        EXPECT_EQ(messageCount(sectionsOf(held)), messageCount(sectionsOf(parsedLog(build))));
    }
}

TEST(ParserBuildStepsTest, LinkerStatisticsAndOmittedDetails) {
    // -print_statistics in the detail makes the parser read the ld statistics lines of the output.
    // Without the flag, linkerStatistics stays empty.
    SectionData link = command("Ld /b/App normal", "ld -print_statistics -o /b/App", 1, 2);
    link.text = "ld total time:  123.4 milliseconds ( 100.0%)\r"
                "option parsing time:   1.5 milliseconds (  1.2%)\r"
                "object file processing:   9.0 milliseconds (  7.3%)\r"
                "resolve symbols:  50.0 milliseconds ( 40.5%)\r"
                "build atom list:   0.5 milliseconds (  0.4%)\r"
                "passess:  20.0 milliseconds ( 16.2%)\r"
                "write output:  30.0 milliseconds ( 24.3%)\r"
                "pageins=10, pageouts=2, faults=300\r"
                "processed  12 object files,  totaling    1,234,567 bytes\r"
                "processed   3 archive files,  totaling  2,000 bytes\r"
                "processed  40 dylib files\r"
                "wrote output file   totaling  9,876 bytes\r"
                "done";
    link.messages = {diagnostic("w", "Warning"), diagnostic("n", "Notice")};
    SectionData main{.title = "Build", .subSections = {{.title = "Build target App", .subSections = {link}}}};
    // Omitting details keeps the notices out of the lists but still counts them.
    ParserBuildSteps parser({.machineName = "m", .omitWarningsDetails = true, .omitNotesDetails = true});
    const BuildStep step = parser.parse(*parsedLog(main));
    const BuildStep& ld = step.subSteps[0].subSteps[0];
    ASSERT_TRUE(ld.linkerStatistics);
    const LinkerStatistics& s = *ld.linkerStatistics;
    EXPECT_EQ(s.totalMS, 123.4);
    EXPECT_EQ(s.optionParsingMS, 1.5);
    EXPECT_EQ(s.optionParsingPercent, 1.2);
    // The "object file processing" line leaves objectFileProcessingMS at 0, while the neighbouring
    // lines fill their fields.
    EXPECT_EQ(s.objectFileProcessingMS, 0);
    EXPECT_EQ(s.resolveSymbolsPercent, 40.5);
    EXPECT_EQ(s.buildAtomListMS, 0.5);
    EXPECT_EQ(s.runPassesMS, 20.0);
    EXPECT_EQ(s.writeOutputPercent, 24.3);
    EXPECT_EQ(s.pageins, 10);
    EXPECT_EQ(s.pageouts, 2);
    EXPECT_EQ(s.faults, 300);
    EXPECT_EQ(s.objectFiles, 12);
    // Thousands separators are dropped, so "1,234,567" gives 1234567.
    EXPECT_EQ(s.objectFilesBytes, 1234567);
    EXPECT_EQ(s.archiveFiles, 3);
    EXPECT_EQ(s.archiveFilesBytes, 2000);
    EXPECT_EQ(s.dylibFiles, 40);
    EXPECT_EQ(s.wroteOutputFileBytes, 9876);
    // The warning and note lists exist but are empty, while warningCount still counts the one
    // warning.
    EXPECT_TRUE(ld.warnings && ld.warnings->empty());
    EXPECT_TRUE(ld.notes && ld.notes->empty());
    EXPECT_EQ(ld.warningCount, 1);
    EXPECT_EQ(step.warningCount, 1);
}

// What every step or issue of a build repeats is shared, not copied: a long
// build identifier, in every step's identifier, and the output of a script
// phase with many errors, in every error's detail, cost their length once,
// however many steps and errors repeat them.
TEST(ParserBuildStepsTest, StepsAndIssuesShareTheTextsTheyRepeat) {
    // Heap growth can only be measured when the test binary counts allocations.
    ASSERT_TRUE(lorvane::memory::heapIsCounted());
    // 100000 characters, repeated by about a thousand identifiers in the first build and by a
    // thousand error details in the second.
    const std::string longText(100000, 'u');
    SectionData manySteps{.title = "Build Shop", .uniqueIdentifier = longText};
    SectionData target{.title = "Build target App of project Shop", .signature = "Build target App"};
    for (int n = 0; n < 1000; ++n)
        target.subSections.push_back(command("Touch /b/f" + std::to_string(n), "", 1, 2));
    manySteps.subSections = {target};
    SectionData script = command("PhaseScriptExecution Lint /b/lint.sh", "", 1, 2);
    script.text = longText;
    // A thousand identical errors from a script phase whose output is longText.
    script.messages.assign(1000, diagnostic("Lint failed", "Command PhaseScriptExecution emitted errors"));
    const SectionData manyErrors{.title = "Build Shop",
                                 .subSections = {SectionData{.title = "Build target App", .subSections = {script}}}};

    for (const SectionData* build : std::initializer_list<const SectionData*>{&manySteps, &manyErrors}) {
        const auto log = parsedLog(*build);
        // Counts only what parse allocates, because the log was built before this point.
        const lorvane::test::HeapGrowth heap;
        const BuildStep main = ParserBuildSteps(named()).parse(*log);
        // Each repeat copied would take 100 MB.
        EXPECT_LT(heap.most(), std::size_t(10) << 20);
        const BuildStep& step = main.subSteps.at(0).subSteps.at(0);
        if (build == &manySteps) {
            // The Touch steps take numbers 3 through 1002, after main 1 and target 2, so the last
            // one ends in _1002.
            EXPECT_EQ(main.subSteps.at(0).subSteps.back().identifier, "mac_" + longText + "_1002");
            EXPECT_EQ(step.parentIdentifier, "mac_" + longText + "_2");
        } else {
            ASSERT_EQ(step.errors->size(), 1000u);
            // Each error's detail is the script output, a space, and the command's title.
            EXPECT_EQ(step.errors->back()->detail(), longText + " PhaseScriptExecution Lint /b/lint.sh");
        }
    }
}
