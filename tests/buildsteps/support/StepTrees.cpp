/*
 * Builds step trees for tests: notices and steps by hand, and a full tree from a fixture log. The
 * log of two targets is written, read back through parsedLog and turned into steps by
 * ParserBuildSteps under machine name Mac-mini. The local helpers shape the log's command and
 * target sections.
 */
#include "StepTrees.h"

#include "LogFixture.h"

#include "buildsteps/ParserBuildSteps.h"

namespace lorvane::buildsteps::test {

NoticePtr makeNotice(std::string title, NoticeType type) {
    return std::make_shared<const Notice>(Notice::Fields{.type = type, .title = std::move(title)});
}

BuildStep makeStep(BuildStepType type, std::string identifier, std::vector<BuildStep> subSteps) {
    BuildStep step{.type = type, .identifier = identifier, .title = identifier, .subSteps = std::move(subSteps)};
    // Only detail steps keep their default detail kind; every other type is set to none.
    if (type != BuildStepType::detail)
        step.detailStepType = DetailStepType::none;
    return step;
}

namespace {

MessageData message(std::string title, std::string category, std::string file, std::uint64_t line) {
    // The location uses the given line and column 4, both counted from 0.
    MessageData data = diagnostic(title, category, textLocation(file, line, 4));
    // Severity follows category: Notice 0, Warning 1, and anything else, such as Semantic Error,
    // 2.
    data.severity = category == "Notice" ? 0 : category == "Warning" ? 1 : 2;
    return data;
}

// Builds a command section with a file location unless file is empty. Its identifier takes the
// whole seconds of start, so 700000001 gives C700000001, and commands starting in the same whole
// second share one.
SectionData command(std::string signature, std::string title, std::string file, double start, double stop,
                    std::vector<MessageData> messages = {}) {
    return SectionData{
        .className = "IDEActivityLogCommandInvocationSection",
        .sectionType = 2,
        .domainType = "com.apple.dt.IDE.BuildLogSection",
        .title = std::move(title),
        .signature = std::move(signature),
        .timeStartedRecording = start,
        .timeStoppedRecording = stop,
        .messages = std::move(messages),
        .location = file.empty() ? LocationData{.className = ""} : fileLocation(file),
        .commandDetailDesc = "cd /src\n/usr/bin/tool",
        .uniqueIdentifier = "C" + std::to_string(int(start)),
    };
}

// Builds a target section whose title and signature embed the name, with identifier T plus the
// name, such as TApp.
SectionData target(std::string name, double start, double stop, std::vector<SectionData> commands) {
    return SectionData{
        .sectionType = 1,
        .domainType = "com.apple.dt.IDE.BuildLogSection",
        .title = "Build target " + name + " of project Shop with configuration Debug",
        .signature = "Build target " + name,
        .timeStartedRecording = start,
        .timeStoppedRecording = stop,
        .subSections = std::move(commands),
        .uniqueIdentifier = "T" + name,
    };
}

}  // namespace

// App compiles a.c with a warning and a notice and then links, Kit compiles k.c with an error, and
// the main section reports Build failed.
BuildStep stepsOfFixtureLog() {
    const SectionData main{
        .sectionType = 0,
        .domainType = "Xcode.IDEActivityLogDomainType.BuildLog",
        .title = "Build Shop",
        .signature = "Build Shop",
        .timeStartedRecording = 700000000.25,
        .timeStoppedRecording = 700000042.5,
        .subSections =
            {
                target("App", 700000000.5, 700000030,
                       {
                           command("CompileC /src/a.c normal arm64 objective-c", "Compile a.c", "file:///src/a.c",
                                   700000001, 700000003.75,
                                   {message("Unused variable 'x'", "Warning", "file:///src/a.c", 3),
                                    message("Declared here", "Notice", "file:///src/a.c", 1)}),
                           command("Ld /build/App normal", "Link App", "", 700000004, 700000006.5),
                       }),
                target("Kit", 700000031, 700000042,
                       {
                           command("CompileC /src/k.c normal arm64 objective-c", "Compile k.c", "file:///src/k.c",
                                   700000032, 700000040,
                                   {message("Use of undeclared identifier 'y'", "Semantic Error", "file:///src/k.c",
                                            7)}),
                       }),
            },
        .uniqueIdentifier = "BUILD-1",
        .localizedResultString = "Build failed",
    };
    return ParserBuildSteps({.machineName = "Mac-mini"}).parse(*parsedLog(main));
}

// Keeps the order of the steps given, one identifier each.
std::vector<std::string> identifiersOf(const std::vector<BuildStep>& steps) {
    std::vector<std::string> identifiers;
    for (const BuildStep& step : steps)
        identifiers.push_back(step.identifier.str());
    return identifiers;
}

}  // namespace lorvane::buildsteps::test
