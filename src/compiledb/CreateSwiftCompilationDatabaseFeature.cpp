/*
 * Implements the wizard's reducer, plus small helpers for its statuses, selection and debug
 * output. operator() first copies a Binding into selectedScheme, then reduce visits the action
 * variant with one handler per action type. Setter actions write one state field and start no
 * work. The five start actions check the step's status and, when allowed, return an effect built
 * from copies of projectConfig and state values. Effects report back only by sending setter
 * actions, which come through this same reducer, so the reducer alone ever changes the state.
 */
#include "compiledb/CreateSwiftCompilationDatabaseFeature.h"

#include "compiledb/CreateSwiftCompilationDatabaseEffects.h"

#include <chrono>
#include <cstdio>

namespace lorvane::compiledb {

using Feature = CreateSwiftCompilationDatabaseFeature;
using State = Feature::State;
using Action = Feature::Action;
using Step = Feature::Step;

namespace {

// Merges the lambdas into one visitor, so std::visit calls the one whose parameter matches the
// held action; an action type with no handler makes the visit fail to compile.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
// Older compilers deduce aggregate bases only with a guide.
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// System-clock time since the epoch in fractional seconds; the clock used when the feature's now
// is empty.
double secondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Enumerator names for debugText; the empty result after the switch is reached only by a value
// outside the four steps.
std::string_view stepName(Step step) {
    switch (step) {
    case Step::projectFileAndScheme: return "projectFileAndScheme";
    case Step::buildProject: return "buildProject";
    case Step::findBuildLog: return "findBuildLog";
    case Step::writeCompilationDatabase: return "writeCompilationDatabase";
    }
    return "";
}

}  // namespace

// Joins the scheme names with ", " inside brackets: schemes A and B give "[A, B]", and no schemes
// give "[]".
std::string LoadXcodeSchemesStatus::describe(const std::vector<XcodeProjectScheme>& schemes) {
    std::string text;
    for (const auto& scheme : schemes)
        text += (text.empty() ? "" : ", ") + scheme.name;
    return "[" + text + "]";
}

std::string LoadCompiledFilesStatus::describe(const std::vector<FileItem>& files) {
    std::string text;
    for (const auto& file : files)
        text += (text.empty() ? "" : ", ") + file.url;
    return "[" + text + "]";
}

// Only views of the urls are gathered; insert and erase copy the text into the set's own buffer,
// so the views need to last only for the call.
void toggleSelectFileItems(URLSet& selection, const std::vector<FileItem>& items, bool selected) {
    std::vector<std::string_view> urls;
    urls.reserve(items.size());
    for (const FileItem& item : items)
        urls.push_back(item.url);
    if (selected)
        selection.insert(std::move(urls));
    else
        selection.erase(std::move(urls));
}

std::string_view Feature::title(Step step) {
    switch (step) {
    case Step::projectFileAndScheme: return "Find Scheme";
    case Step::buildProject: return "Build Project";
    case Step::findBuildLog: return "Find Build Log";
    case Step::writeCompilationDatabase: return "Write Output";
    }
    return "";
}

// "%.0f" rounds to the nearest whole number and prints no decimal point: 12.6 gives "13".
std::string Feature::buildIDFromSeconds(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", seconds);
    return text;
}

void Feature::applyBinding(State& state, const Action& action) {
    if (const auto* binding = std::get_if<Binding>(&action))
        state.selectedScheme = binding->selectedScheme;
}

// The binding reducer runs first, so reduce's Binding handler only returns no effect.
Feature::Effect Feature::operator()(State& state, const Action& action) const {
    applyBinding(state, action);
    return reduce(state, action);
}

Feature::Effect Feature::reduce(State& state, const Action& action) const {
    return std::visit(
        Overloaded{
            [](const Binding&) { return Effect::none(); },
            [&](const HoverStep& a) { state.hoveredStep = a.step; return Effect::none(); },
            [&](const SelectStep& a) { state.selectedStep = a.step; return Effect::none(); },
            [&](const SetBuildID& a) { state.buildID = a.buildID; return Effect::none(); },
            [&](const SetFindXcodeActivityLogStatus& a) {
                state.findXcodeActivityLogStatus = a.status;
                return Effect::none();
            },
            [&](const SetFindXcodeProjectStatus& a) { state.findXcodeprojStatus = a.status; return Effect::none(); },
            [&](const SetLoadCompiledFilesStatus& a) {
                state.loadCompiledFilesStatus = a.status;
                return Effect::none();
            },
            [&](const SetLoadXcodeSchemesStatus& a) {
                state.loadXcodeSchemesStatus = a.status;
                return Effect::none();
            },
            [&](const SetProjectName& a) { state.projectName = a.name; return Effect::none(); },
            [&](const SetWriteCompilationDatabaseStatus& a) {
                state.writeCompilationDatabaseStatus = a.status;
                return Effect::none();
            },
            [&](const ToggleSelectFileItems& a) {
                toggleSelectFileItems(state.selectedFiles, a.items.items(), a.selected);
                // Resetting the write status lets WriteCompilationDatabaseToDisk pass its guard
                // again, so a done or failed write can be repeated with the new selection.
                state.writeCompilationDatabaseStatus = WriteCompilationDatabaseStatus::notStarted();
                return Effect::none();
            },
            [&](const FindCompiledFiles&) {
                // Runs only once the activity log has been found; otherwise the action is ignored.
                // The effect takes its own copies of the config, log URL and project name.
                const URL* log = state.findXcodeActivityLogStatus.value();
                if (!log)
                    return Effect::none();
                return findCompiledFilesEffect(projectConfig, *log, state.projectName);
            },
            [&](const FindXcodeActivityLog&) {
                const auto& logStatus = state.findXcodeActivityLogStatus;
                const URL* projectFile = state.findXcodeprojStatus.value();
                // Starts only when the log lookup has not started or has failed, so a running or
                // finished lookup is never started twice, and only after the project file was
                // found.
                if (!(logStatus.isNotStarted() || logStatus.hasFailed()) || !projectFile)
                    return Effect::none();
                return findXcodeActivityLogEffect(*projectFile, state.buildID);
            },
            [&](const FindXcodeprojFile&) {
                const auto& status = state.findXcodeprojStatus;
                // Same rule: a running or successful search is not started again, a failed one is
                // retried.
                if (!status.isNotStarted() && !status.hasFailed())
                    return Effect::none();
                return findXcodeprojFileEffect(projectConfig);
            },
            [&](const GenerateBuildID&) {
                // The injected clock wins when set; otherwise the system clock.
                state.buildID = buildIDFromSeconds(now ? now() : secondsSince1970());
                return Effect::none();
            },
            [&](const HideBuildCommandCopied&) { state.showBuildCommandCopied = false; return Effect::none(); },
            [&](const LoadXcodeSchemesAndProjectName&) {
                // The scheme listing needs the found project file; before that the action does
                // nothing.
                const URL* projectFile = state.findXcodeprojStatus.value();
                if (!projectFile)
                    return Effect::none();
                return loadXcodeSchemesAndProjectNameEffect(projectConfig, *projectFile, schemeListingTimeLimit);
            },
            [&](const Reset&) {
                // A fresh State clears every status, the selection, the build ID and the scheme,
                // while projectName and the copied flag carry over. projectName is moved out
                // before the assignment replaces state.
                State reset;
                reset.projectName = std::move(state.projectName);
                reset.showBuildCommandCopied = state.showBuildCommandCopied;
                state = std::move(reset);
                return Effect::none();
            },
            [&](const ShowBuildCommandCopied&) { state.showBuildCommandCopied = true; return Effect::none(); },
            [&](const WriteCompilationDatabaseToDisk&) {
                const auto& status = state.writeCompilationDatabaseStatus;
                // sharedValue keeps the loaded list alive even if its status is replaced while the
                // write runs, and FileItemList shares that list instead of copying it. The write
                // starts only when its status is not started or failed and files were loaded.
                auto files = state.loadCompiledFilesStatus.sharedValue();
                if ((!status.isNotStarted() && !status.hasFailed()) || !files)
                    return Effect::none();
                return writeCompilationDatabaseToDiskEffect(projectConfig, FileItemList(std::move(files)),
                                                            state.selectedFiles);
            },
        },
        action);
}

// One line per action; the status setters embed the status's own debugText, such as
// "setFindXcodeProjectStatus(found(...))".
std::string debugText(const Action& action) {
    return std::visit(
        Overloaded{
            [](const Feature::Binding& a) {
                // An empty optional shows as "none".
                return "binding(" + (a.selectedScheme ? *a.selectedScheme : std::string("none")) + ")";
            },
            [](const Feature::HoverStep& a) {
                return "hoverStep(" + std::string(a.step ? stepName(*a.step) : "none") + ")";
            },
            [](const Feature::SelectStep& a) { return "selectStep(" + std::string(stepName(a.step)) + ")"; },
            [](const Feature::SetBuildID& a) { return "setBuildID(" + a.buildID + ")"; },
            [](const Feature::SetFindXcodeActivityLogStatus& a) {
                return "setFindXcodeActivityLogStatus(" + a.status.debugText() + ")";
            },
            [](const Feature::SetFindXcodeProjectStatus& a) {
                return "setFindXcodeProjectStatus(" + a.status.debugText() + ")";
            },
            [](const Feature::SetLoadCompiledFilesStatus& a) {
                return "setLoadCompiledFilesStatus(" + a.status.debugText() + ")";
            },
            [](const Feature::SetLoadXcodeSchemesStatus& a) {
                return "setLoadXcodeSchemesStatus(" + a.status.debugText() + ")";
            },
            [](const Feature::SetProjectName& a) { return "setProjectName(" + a.name + ")"; },
            [](const Feature::SetWriteCompilationDatabaseStatus& a) {
                return "setWriteCompilationDatabaseStatus(" + a.status.debugText() + ")";
            },
            [](const Feature::ToggleSelectFileItems& a) {
                // Only the number of items is shown, whatever the list holds:
                // "toggleSelectFileItems(3 items, true)".
                return "toggleSelectFileItems(" + std::to_string(a.items.size()) + " items, " +
                       (a.selected ? "true" : "false") + ")";
            },
            [](const Feature::FindCompiledFiles&) { return std::string("findCompiledFiles"); },
            [](const Feature::FindXcodeActivityLog&) { return std::string("findXcodeActivityLog"); },
            [](const Feature::FindXcodeprojFile&) { return std::string("findXcodeprojFile"); },
            [](const Feature::GenerateBuildID&) { return std::string("generateBuildID"); },
            [](const Feature::HideBuildCommandCopied&) { return std::string("hideBuildCommandCopied"); },
            [](const Feature::LoadXcodeSchemesAndProjectName&) { return std::string("loadXcodeSchemesAndProjectName"); },
            [](const Feature::Reset&) { return std::string("reset"); },
            [](const Feature::ShowBuildCommandCopied&) { return std::string("showBuildCommandCopied"); },
            [](const Feature::WriteCompilationDatabaseToDisk&) { return std::string("writeCompilationDatabaseToDisk"); },
        },
        action);
}

}  // namespace lorvane::compiledb
