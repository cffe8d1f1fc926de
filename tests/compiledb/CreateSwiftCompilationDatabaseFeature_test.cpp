/*
 * Checks the Swift compilation database feature's reducer and its helpers without running effects,
 * except for one test that runs two to show each captured its own state. A table of rows gives a
 * starting state, an action, the expected change to that state and the names of the tasks the
 * returned effect holds. One test reduces every row on a feature set up for "/p". Further tests
 * cover the default state and step titles, how the build ID rounds the clock, how status copies
 * share their value, and how toggling a list of files changes the selection.
 */
#include "compiledb/CreateSwiftCompilationDatabaseFeature.h"

#include "platform/FileUrl.h"
#include "compiledb/support/WizardFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace lorvane;
using namespace lorvane::compiledb;
using namespace lorvane::compiledb::test;

namespace {

using State = Feature::State;
using Step = Feature::Step;

const URL kProjectFile = "file:///p/App.xcodeproj/";
// The log lies under the derived data folder of build "17", matching the build ID in advanced.
const URL kLog = "file:///p/.orrelin/xcodebuild/derived-data-17/Logs/Build/F00D.xcactivitylog";

FileItem item(const std::string& name, const std::string& command = "swiftc") {
    return {"file:///p", "file:///p/" + name, command};
}

// A state with everything found and loaded, and a.swift selected.
State advanced() {
    // Every status is past its start, so rows starting here show which actions are refused once a
    // step has finished and which still run.
    State state;
    state.hoveredStep = Step::buildProject;
    state.buildID = "17";
    state.selectedStep = Step::writeCompilationDatabase;
    state.projectName = "App";
    state.selectedScheme = "App";
    state.selectedFiles = {"file:///p/a.swift"};
    state.showBuildCommandCopied = true;
    state.findXcodeprojStatus = FindXcodeprojStatus::found(kProjectFile);
    state.loadXcodeSchemesStatus = LoadXcodeSchemesStatus::loaded({{"App"}});
    state.findXcodeActivityLogStatus = FindXcodeActivityLogStatus::found(kLog);
    state.loadCompiledFilesStatus = LoadCompiledFilesStatus::loaded({item("a.swift"), item("b.swift")});
    state.writeCompilationDatabaseStatus = WriteCompilationDatabaseStatus::done("file:///p/compile_commands.json");
    return state;
}

// before builds its start state anew on each call, so rows never share a mutated state.
struct Row {
    std::string name;
    std::function<State()> before;
    Action action;
    std::function<void(State&)> change;  // what the action does to `before`
    std::vector<std::string> effects;    // the tasks started
};

// Applies edit to a copy of state, a fresh one by default, so nesting with stacks two edits, the
// inner one first.
State with(std::function<void(State&)> edit, State state = State()) {
    edit(state);
    return state;
}

std::vector<Row> rows() {
    // The default state, where every status is not started.
    const auto fresh = [] { return State(); };
    // For rows whose action must leave the state unchanged.
    const auto none = [](State&) {};
    // A state whose only change is the found project file, which a log search needs.
    const auto projectFound = [] {
        return with([](State& s) { s.findXcodeprojStatus = FindXcodeprojStatus::found(kProjectFile); });
    };
    // The rows show the guards: finding the project file or the log starts again only from not
    // started or not found, a log search also needs the found project file, finding compiled files
    // needs a found log, and a scheme listing needs only the found project. The last row shows
    // that a status arriving after a reset is stored as it comes.
    return {
        {"binding sets the scheme", fresh, Feature::Binding{"App"}, [](State& s) { s.selectedScheme = "App"; }, {}},
        {"binding clears the scheme", advanced, Feature::Binding{std::nullopt},
         [](State& s) { s.selectedScheme.reset(); }, {}},
        {"hoverStep", fresh, Feature::HoverStep{Step::findBuildLog},
         [](State& s) { s.hoveredStep = Step::findBuildLog; }, {}},
        {"selectStep", fresh, Feature::SelectStep{Step::findBuildLog},
         [](State& s) { s.selectedStep = Step::findBuildLog; }, {}},
        {"setBuildID", fresh, Feature::SetBuildID{"42"}, [](State& s) { s.buildID = "42"; }, {}},
        {"setFindXcodeActivityLogStatus", advanced,
         Feature::SetFindXcodeActivityLogStatus{FindXcodeActivityLogStatus::notFound("m")},
         [](State& s) { s.findXcodeActivityLogStatus = FindXcodeActivityLogStatus::notFound("m"); }, {}},
        {"setFindXcodeProjectStatus", fresh, Feature::SetFindXcodeProjectStatus{FindXcodeprojStatus::finding()},
         [](State& s) { s.findXcodeprojStatus = FindXcodeprojStatus::finding(); }, {}},
        {"setLoadCompiledFilesStatus", advanced,
         Feature::SetLoadCompiledFilesStatus{LoadCompiledFilesStatus::error("e")},
         [](State& s) { s.loadCompiledFilesStatus = LoadCompiledFilesStatus::error("e"); }, {}},
        {"setLoadXcodeSchemesStatus", fresh, Feature::SetLoadXcodeSchemesStatus{LoadXcodeSchemesStatus::loading()},
         [](State& s) { s.loadXcodeSchemesStatus = LoadXcodeSchemesStatus::loading(); }, {}},
        {"setProjectName", fresh, Feature::SetProjectName{"App"}, [](State& s) { s.projectName = "App"; }, {}},
        {"setWriteCompilationDatabaseStatus", fresh,
         Feature::SetWriteCompilationDatabaseStatus{WriteCompilationDatabaseStatus::writing()},
         [](State& s) { s.writeCompilationDatabaseStatus = WriteCompilationDatabaseStatus::writing(); }, {}},
        {"toggle on adds, keeps what is there and resets the write", advanced,
         Feature::ToggleSelectFileItems{{item("a.swift"), item("b.swift")}, true},
         [](State& s) {
             // Both URLs end up selected once although a.swift was selected already, and any
             // toggle sets the write status back to not started, so an earlier done result no
             // longer stands.
             s.selectedFiles = {"file:///p/a.swift", "file:///p/b.swift"};
             s.writeCompilationDatabaseStatus = WriteCompilationDatabaseStatus::notStarted();
         },
         {}},
        {"toggle off of files never selected changes only the write status", advanced,
         Feature::ToggleSelectFileItems{{item("c.swift")}, false},
         [](State& s) { s.writeCompilationDatabaseStatus = WriteCompilationDatabaseStatus::notStarted(); }, {}},
        {"toggle of no files resets the write", advanced, Feature::ToggleSelectFileItems{{}, false},
         [](State& s) { s.writeCompilationDatabaseStatus = WriteCompilationDatabaseStatus::notStarted(); }, {}},
        {"findCompiledFiles with a found log", advanced, Feature::FindCompiledFiles{}, none, {"findCompiledFiles"}},
        {"findCompiledFiles without a log", fresh, Feature::FindCompiledFiles{}, none, {}},
        {"findCompiledFiles while the log is searched",
         [] { return with([](State& s) { s.findXcodeActivityLogStatus = FindXcodeActivityLogStatus::finding(); }); },
         Feature::FindCompiledFiles{}, none, {}},
        {"findXcodeActivityLog not started", projectFound, Feature::FindXcodeActivityLog{}, none,
         {"findXcodeActivityLog"}},
        {"findXcodeActivityLog after notFound",
         [] {
             // A log search starts again after not found, provided the project file is found.
             return with([](State& s) { s.findXcodeActivityLogStatus = FindXcodeActivityLogStatus::notFound("x"); },
                         with([](State& s) { s.findXcodeprojStatus = FindXcodeprojStatus::found(kProjectFile); }));
         },
         Feature::FindXcodeActivityLog{}, none, {"findXcodeActivityLog"}},
        {"findXcodeActivityLog while finding",
         [] {
             // A search already running is not started twice.
             return with([](State& s) { s.findXcodeActivityLogStatus = FindXcodeActivityLogStatus::finding(); },
                         with([](State& s) { s.findXcodeprojStatus = FindXcodeprojStatus::found(kProjectFile); }));
         },
         Feature::FindXcodeActivityLog{}, none, {}},
        {"findXcodeActivityLog after found", advanced, Feature::FindXcodeActivityLog{}, none, {}},
        {"findXcodeActivityLog without the project file",
         [] {
             // Without a found project file there is no folder to search for the log.
             return with([](State& s) { s.findXcodeprojStatus = FindXcodeprojStatus::notFound("none"); });
         },
         Feature::FindXcodeActivityLog{}, none, {}},
        {"findXcodeprojFile not started", fresh, Feature::FindXcodeprojFile{}, none, {"findXcodeprojFile"}},
        {"findXcodeprojFile after notFound",
         [] { return with([](State& s) { s.findXcodeprojStatus = FindXcodeprojStatus::notFound("any"); }); },
         Feature::FindXcodeprojFile{}, none, {"findXcodeprojFile"}},
        {"findXcodeprojFile while finding",
         [] { return with([](State& s) { s.findXcodeprojStatus = FindXcodeprojStatus::finding(); }); },
         Feature::FindXcodeprojFile{}, none, {}},
        {"findXcodeprojFile after found", projectFound, Feature::FindXcodeprojFile{}, none, {}},
        {"hideBuildCommandCopied", advanced, Feature::HideBuildCommandCopied{},
         [](State& s) { s.showBuildCommandCopied = false; }, {}},
        {"loadXcodeSchemesAndProjectName with the project file, whatever the schemes", advanced,
         Feature::LoadXcodeSchemesAndProjectName{}, none, {"loadXcodeSchemesAndProjectName"}},
        {"loadXcodeSchemesAndProjectName without it",
         [] { return with([](State& s) { s.findXcodeprojStatus = FindXcodeprojStatus::notFound("none"); }); },
         Feature::LoadXcodeSchemesAndProjectName{}, none, {}},
        {"reset keeps the project name and the copied flag", advanced, Feature::Reset{},
         [](State& s) {
             // Reset restores the default state but carries over these two fields.
             State fresh;
             fresh.projectName = s.projectName;
             fresh.showBuildCommandCopied = s.showBuildCommandCopied;
             s = fresh;
         },
         {}},
        {"showBuildCommandCopied", fresh, Feature::ShowBuildCommandCopied{},
         [](State& s) { s.showBuildCommandCopied = true; }, {}},
        {"write after done", advanced, Feature::WriteCompilationDatabaseToDisk{}, none, {}},
        {"write after an error",
         [] {
             // Writing again is allowed after an error, but not after done or while writing, as
             // the rows around it show.
             return with([](State& s) { s.writeCompilationDatabaseStatus = WriteCompilationDatabaseStatus::error("e"); },
                         advanced());
         },
         Feature::WriteCompilationDatabaseToDisk{}, none, {"writeCompilationDatabaseToDisk"}},
        {"write while writing",
         [] {
             return with([](State& s) { s.writeCompilationDatabaseStatus = WriteCompilationDatabaseStatus::writing(); },
                         advanced());
         },
         Feature::WriteCompilationDatabaseToDisk{}, none, {}},
        {"write while the files load",
         [] {
             // A write needs the compiled files loaded: it is refused while they load and, in the
             // next row, after they failed, even with the write status not started.
             return with(
                 [](State& s) {
                     s.writeCompilationDatabaseStatus = WriteCompilationDatabaseStatus::notStarted();
                     s.loadCompiledFilesStatus = LoadCompiledFilesStatus::loading();
                 },
                 advanced());
         },
         Feature::WriteCompilationDatabaseToDisk{}, none, {}},
        {"write after the files failed",
         [] {
             return with(
                 [](State& s) {
                     s.writeCompilationDatabaseStatus = WriteCompilationDatabaseStatus::notStarted();
                     s.loadCompiledFilesStatus = LoadCompiledFilesStatus::error("e");
                 },
                 advanced());
         },
         Feature::WriteCompilationDatabaseToDisk{}, none, {}},
        {"a late result after reset is kept", [] { return State(); },
         Feature::SetFindXcodeProjectStatus{FindXcodeprojStatus::found(kProjectFile)},
         [](State& s) { s.findXcodeprojStatus = FindXcodeprojStatus::found(kProjectFile); }, {}},
    };
}

// Collects the task names of the effect in order, so an effect with no tasks compares equal to an
// empty list.
std::vector<std::string> taskNames(const Feature::Effect& effect) {
    std::vector<std::string> names;
    for (const auto& task : effect.tasks())
        names.push_back(task.name);
    return names;
}

}  // namespace

TEST(CreateSwiftCompilationDatabaseFeature, ReducerTable) {
    // Rows that start effects take their settings from this config; no effect is run here.
    const Feature feature{.projectConfig = swiftConfig("/p")};
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        // The reducer changes state in place and returns the effect, so afterwards state must
        // equal before plus the row's change.
        State state = row.before();
        State expected = state;
        row.change(expected);
        const auto effect = feature(state, row.action);
        EXPECT_EQ(state, expected);
        EXPECT_EQ(taskNames(effect), row.effects);
    }
}

TEST(CreateSwiftCompilationDatabaseFeature, InitialStateAndTitles) {
    const State state;
    // No step is hovered at first, and the wizard opens at the project file and scheme step.
    EXPECT_FALSE(state.hoveredStep);
    EXPECT_EQ(state.buildID, "");
    EXPECT_EQ(state.selectedStep, Step::projectFileAndScheme);
    EXPECT_TRUE(state.findXcodeprojStatus.isNotStarted());
    EXPECT_TRUE(state.writeCompilationDatabaseStatus.isNotStarted());
    std::vector<std::string_view> titles;
    // allSteps gives the four steps in wizard order, each with its title.
    for (Step step : Feature::allSteps)
        titles.push_back(Feature::title(step));
    EXPECT_EQ(titles, (std::vector<std::string_view>{"Find Scheme", "Build Project", "Find Build Log", "Write Output"}));
}

TEST(CreateSwiftCompilationDatabaseFeature, BuildIDRoundsToWholeSeconds) {
    // The clock value rounds to the nearest whole second: 1700000000.2 goes down to 1700000000 and
    // 1700000000.7 up to 1700000001.
    for (const auto& [when, expected] : std::vector<std::pair<double, std::string>>{
             {1700000000.2, "1700000000"}, {1700000000.7, "1700000001"}}) {
        const double seconds = when;  // not every compiler lets a lambda capture a structured binding
        Feature feature{.projectConfig = swiftConfig("/p")};
        // now is replaced so the build ID does not depend on the real clock.
        feature.now = [seconds] { return seconds; };
        State state;
        // Generating an ID changes only the state and starts no effect.
        EXPECT_TRUE(feature(state, Feature::GenerateBuildID{}).isNone());
        EXPECT_EQ(state.buildID, expected);
    }
}

// Two finds of the compiled files while the log is found run twice, each
// with the values of the moment it was reduced.
TEST(CreateSwiftCompilationDatabaseFeature, EffectsTakeCopiesOfTheState) {
    lorvane::test::TempDir dir;
    ProjectFolder project(dir.path());
    const auto logPath = project.folder / "F00D.xcactivitylog";
    lorvane::test::writeFile(logPath, buildLog(project.folder));
    const Feature feature{.projectConfig = project.config};
    State state;
    state.projectName = "App";
    state.findXcodeActivityLogStatus = FindXcodeActivityLogStatus::found(fileurl::fileUrlFromPath(logPath.string()));
    // This effect is built while the project name is App.
    const auto first = feature(state, Feature::FindCompiledFiles{});
    state.projectName = "Other";
    // Changing the name after the first reduction must not reach the first effect.
    const auto second = feature(state, Feature::FindCompiledFiles{});

    Recorder withApp, withOther;
    // Running the first effect after the name changed still finds the fixture's three files for
    // App.
    const auto appActions = withApp.run(first);
    const auto otherActions = withOther.run(second);
    ASSERT_EQ(appActions.size(), 2u);
    const auto* files = std::get<Feature::SetLoadCompiledFilesStatus>(appActions[1]).status.value();
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 3u);
    // No driver is titled "Compile Other".
    EXPECT_EQ(otherActions.back(),
              Action(Feature::SetLoadCompiledFilesStatus{LoadCompiledFilesStatus::loaded({})}));
}

TEST(CreateSwiftCompilationDatabaseFeature, StatusCopiesShareTheirValueAndCompareByIt) {
    const auto loaded = LoadCompiledFilesStatus::loaded({item("a.swift"), item("b.swift")});
    const auto copy = loaded;
    EXPECT_EQ(copy.value(), loaded.value());  // one list, however many states hold it
    // Copies hold the same shared value pointer, so states that share a loaded list do not copy
    // it.
    EXPECT_EQ(copy.sharedValue(), loaded.sharedValue());
    // Equality compares the listed items, not the pointers, so two equal lists loaded separately
    // are equal.
    EXPECT_EQ(loaded, LoadCompiledFilesStatus::loaded({item("a.swift"), item("b.swift")}));
    EXPECT_NE(loaded, LoadCompiledFilesStatus::loaded({item("a.swift")}));
    EXPECT_NE(loaded, LoadCompiledFilesStatus::error("x"));
    EXPECT_EQ(LoadCompiledFilesStatus::loading(), LoadCompiledFilesStatus::loading());
    // Statuses without a list have no shared value.
    EXPECT_EQ(LoadCompiledFilesStatus::loading().sharedValue(), nullptr);
    // debugText names the case and lists the file URLs in order.
    EXPECT_EQ(loaded.debugText(), "loaded([file:///p/a.swift, file:///p/b.swift])");
}

// The selection takes a list's urls in any order, with some selected
// already or listed twice, as inserting them one by one does.
TEST(CreateSwiftCompilationDatabaseFeature, SelectingFilesInAnyOrderSelectsEachOnce) {
    std::vector<FileItem> sorted;
    // Fifty names from F100 to F149, so they sort in number order.
    for (int i = 0; i < 50; ++i)
        sorted.push_back(item("F" + std::to_string(100 + i) + ".swift"));
    std::vector<FileItem> reversed(sorted.rbegin(), sorted.rend());
    std::vector<FileItem> mixed;
    for (std::size_t i = 0; i < sorted.size(); ++i)
        mixed.push_back(sorted[(i * 17) % sorted.size()]);
    // sorted[3] once more, so one URL is listed twice.
    mixed.push_back(sorted[3]);
    for (const auto& items : {sorted, reversed, mixed}) {
        // Two files of the list already selected and two URLs outside it, sorting before and after
        // all the F names.
        const std::set<URL> before = {"file:///p/A.swift", sorted[10].url, sorted[30].url, "file:///p/Z.swift"};
        std::set<URL> expected = before;
        for (const auto& file : items)
            expected.insert(file.url);
        URLSet selection = urlSet(std::vector<URL>(before.begin(), before.end()));
        toggleSelectFileItems(selection, items, true);
        // The selection iterates in the same order as std::set, and each URL appears once whatever
        // the input order or repeats.
        EXPECT_EQ(std::vector<URL>(selection.begin(), selection.end()), std::vector<URL>(expected.begin(), expected.end()));
        toggleSelectFileItems(selection, items, false);
        // Toggling off removes every listed URL, including the two selected before the toggle on,
        // and keeps only those outside the list.
        EXPECT_EQ(selection, (URLSet{"file:///p/A.swift", "file:///p/Z.swift"}));
    }
}
