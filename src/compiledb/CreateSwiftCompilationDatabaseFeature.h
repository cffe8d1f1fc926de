#pragma once

#include "compiledb/FileItem.h"
#include "compiledb/Store.h"
#include "project/ProjectConfig.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lorvane::compiledb {

// The state of one wizard step's work: not started, running, succeeded with
// a value, or failed with a message. Self names the cases. Copies share the
// success value (a list of compiled files can be long), so copying a status
// costs the same whatever its value holds, and so does comparing two copies.
template <class Self, class Value>
class StepStatus {
public:
    enum class Case { notStarted, running, success, failure };

    Case kind() const { return m_case; }
    bool isNotStarted() const { return m_case == Case::notStarted; }
    // Has the failure case, whatever its message.
    bool hasFailed() const { return m_case == Case::failure; }
    // The success case's value, or nullptr.
    const Value* value() const { return m_case == Case::success ? m_value.get() : nullptr; }
    // The same, shared: it stays valid after the status is replaced.
    std::shared_ptr<const Value> sharedValue() const { return m_case == Case::success ? m_value : nullptr; }
    // The failure case's message, or nullptr.
    const std::string* message() const { return m_case == Case::failure ? &m_message : nullptr; }

    static Self notStarted() { return make(Case::notStarted); }

    bool operator==(const StepStatus& other) const {
        return m_case == other.m_case && m_message == other.m_message &&
               (m_value == other.m_value || (m_value && other.m_value && *m_value == *other.m_value));
    }

    // "found(file:///p/App.xcodeproj/)", for logs and test failures.
    std::string debugText() const {
        std::string text(Self::caseNames[std::size_t(m_case)]);
        if (m_case == Case::failure)
            text += "(" + m_message + ")";
        if (m_case == Case::success)
            text.append("(").append(Self::describe(*m_value)).append(")");
        return text;
    }

protected:
    static Self make(Case c, Value value = {}, std::string message = {}) {
        Self status;
        StepStatus& base = status;
        base.m_case = c;
        if (c == Case::success)
            base.m_value = std::make_shared<const Value>(std::move(value));
        base.m_message = std::move(message);
        return status;
    }

private:
    Case m_case = Case::notStarted;
    std::shared_ptr<const Value> m_value;  // set in the success case only
    std::string m_message;
};

// One scheme of the project file; identified by its name.
struct XcodeProjectScheme {
    std::string name;

    const std::string& id() const { return name; }
    bool operator==(const XcodeProjectScheme&) const = default;
};

struct FindXcodeprojStatus : StepStatus<FindXcodeprojStatus, URL> {
    static constexpr std::array<std::string_view, 4> caseNames{"notStarted", "finding", "found", "notFound"};
    static FindXcodeprojStatus finding() { return make(Case::running); }
    // The ".xcodeproj" file.
    static FindXcodeprojStatus found(URL projectFile) { return make(Case::success, std::move(projectFile)); }
    static FindXcodeprojStatus notFound(std::string message) { return make(Case::failure, {}, std::move(message)); }
    static std::string describe(const URL& url) { return url; }
};

struct LoadXcodeSchemesStatus : StepStatus<LoadXcodeSchemesStatus, std::vector<XcodeProjectScheme>> {
    static constexpr std::array<std::string_view, 4> caseNames{"notStarted", "loading", "loaded", "error"};
    static LoadXcodeSchemesStatus loading() { return make(Case::running); }
    // The schemes in the listing's order.
    static LoadXcodeSchemesStatus loaded(std::vector<XcodeProjectScheme> schemes) {
        return make(Case::success, std::move(schemes));
    }
    static LoadXcodeSchemesStatus error(std::string message) { return make(Case::failure, {}, std::move(message)); }
    static std::string describe(const std::vector<XcodeProjectScheme>& schemes);
};

struct FindXcodeActivityLogStatus : StepStatus<FindXcodeActivityLogStatus, URL> {
    static constexpr std::array<std::string_view, 4> caseNames{"notStarted", "finding", "found", "notFound"};
    static FindXcodeActivityLogStatus finding() { return make(Case::running); }
    // The activity log file.
    static FindXcodeActivityLogStatus found(URL log) { return make(Case::success, std::move(log)); }
    static FindXcodeActivityLogStatus notFound(std::string message) {
        return make(Case::failure, {}, std::move(message));
    }
    static std::string describe(const URL& url) { return url; }
};

struct LoadCompiledFilesStatus : StepStatus<LoadCompiledFilesStatus, std::vector<FileItem>> {
    static constexpr std::array<std::string_view, 4> caseNames{"notStarted", "loading", "loaded", "error"};
    static LoadCompiledFilesStatus loading() { return make(Case::running); }
    // The compiled files, sorted by path.
    static LoadCompiledFilesStatus loaded(std::vector<FileItem> files) { return make(Case::success, std::move(files)); }
    static LoadCompiledFilesStatus error(std::string message) { return make(Case::failure, {}, std::move(message)); }
    static std::string describe(const std::vector<FileItem>& files);
};

struct WriteCompilationDatabaseStatus : StepStatus<WriteCompilationDatabaseStatus, URL> {
    static constexpr std::array<std::string_view, 4> caseNames{"notStarted", "writing", "done", "error"};
    static WriteCompilationDatabaseStatus writing() { return make(Case::running); }
    // The file written.
    static WriteCompilationDatabaseStatus done(URL file) { return make(Case::success, std::move(file)); }
    static WriteCompilationDatabaseStatus error(std::string message) {
        return make(Case::failure, {}, std::move(message));
    }
    static std::string describe(const URL& url) { return url; }
};

// The wizard that writes "compile_commands.json" for a Swift project that
// Xcode builds: find the project file and pick a scheme, show a clean-build
// command for the user to run, find that build's log and collect the files it
// compiled, write the chosen ones.
struct CreateSwiftCompilationDatabaseFeature {
    // How long the scheme listing may run before it is stopped.
    static constexpr std::chrono::milliseconds kSchemeListingTimeLimit = std::chrono::minutes(2);

    using FileItem = compiledb::FileItem;
    using XcodeProjectScheme = compiledb::XcodeProjectScheme;

    enum class Step { projectFileAndScheme, buildProject, findBuildLog, writeCompilationDatabase };
    static constexpr std::array<Step, 4> allSteps{Step::projectFileAndScheme, Step::buildProject, Step::findBuildLog,
                                                  Step::writeCompilationDatabase};
    // "Find Scheme", "Build Project", "Find Build Log", "Write Output".
    static std::string_view title(Step step);

    struct State {
        using FindXcodeprojStatus = compiledb::FindXcodeprojStatus;
        using LoadXcodeSchemesStatus = compiledb::LoadXcodeSchemesStatus;
        using FindXcodeActivityLogStatus = compiledb::FindXcodeActivityLogStatus;
        using LoadCompiledFilesStatus = compiledb::LoadCompiledFilesStatus;
        using WriteCompilationDatabaseStatus = compiledb::WriteCompilationDatabaseStatus;

        std::optional<Step> hoveredStep;
        // Seconds since 1970 as decimal text; names the build's folders.
        std::string buildID;
        Step selectedStep = Step::projectFileAndScheme;
        std::string projectName;
        std::optional<std::string> selectedScheme;  // bindable
        URLSet selectedFiles;
        bool showBuildCommandCopied = false;
        FindXcodeprojStatus findXcodeprojStatus;
        LoadXcodeSchemesStatus loadXcodeSchemesStatus;
        FindXcodeActivityLogStatus findXcodeActivityLogStatus;
        LoadCompiledFilesStatus loadCompiledFilesStatus;
        WriteCompilationDatabaseStatus writeCompilationDatabaseStatus;

        bool operator==(const State&) const = default;
    };

    // The actions, each a type of its own; Action holds one of them.
    struct Binding { std::optional<std::string> selectedScheme; bool operator==(const Binding&) const = default; };
    struct HoverStep { std::optional<Step> step; bool operator==(const HoverStep&) const = default; };
    struct SelectStep { Step step; bool operator==(const SelectStep&) const = default; };
    struct SetBuildID { std::string buildID; bool operator==(const SetBuildID&) const = default; };
    struct SetFindXcodeActivityLogStatus {
        FindXcodeActivityLogStatus status;
        bool operator==(const SetFindXcodeActivityLogStatus&) const = default;
    };
    struct SetFindXcodeProjectStatus {
        FindXcodeprojStatus status;
        bool operator==(const SetFindXcodeProjectStatus&) const = default;
    };
    struct SetLoadCompiledFilesStatus {
        LoadCompiledFilesStatus status;
        bool operator==(const SetLoadCompiledFilesStatus&) const = default;
    };
    struct SetLoadXcodeSchemesStatus {
        LoadXcodeSchemesStatus status;
        bool operator==(const SetLoadXcodeSchemesStatus&) const = default;
    };
    struct SetProjectName { std::string name; bool operator==(const SetProjectName&) const = default; };
    struct SetWriteCompilationDatabaseStatus {
        WriteCompilationDatabaseStatus status;
        bool operator==(const SetWriteCompilationDatabaseStatus&) const = default;
    };
    struct ToggleSelectFileItems {
        // Shared with the loaded list when it is the whole of it.
        FileItemList items;
        bool selected = false;
        bool operator==(const ToggleSelectFileItems&) const = default;
    };
    struct FindCompiledFiles { bool operator==(const FindCompiledFiles&) const = default; };
    struct FindXcodeActivityLog { bool operator==(const FindXcodeActivityLog&) const = default; };
    struct FindXcodeprojFile { bool operator==(const FindXcodeprojFile&) const = default; };
    struct GenerateBuildID { bool operator==(const GenerateBuildID&) const = default; };
    struct HideBuildCommandCopied { bool operator==(const HideBuildCommandCopied&) const = default; };
    struct LoadXcodeSchemesAndProjectName { bool operator==(const LoadXcodeSchemesAndProjectName&) const = default; };
    struct Reset { bool operator==(const Reset&) const = default; };
    struct ShowBuildCommandCopied { bool operator==(const ShowBuildCommandCopied&) const = default; };
    struct WriteCompilationDatabaseToDisk { bool operator==(const WriteCompilationDatabaseToDisk&) const = default; };

    using Action = std::variant<Binding, HoverStep, SelectStep, SetBuildID, SetFindXcodeActivityLogStatus,
                                SetFindXcodeProjectStatus, SetLoadCompiledFilesStatus, SetLoadXcodeSchemesStatus,
                                SetProjectName, SetWriteCompilationDatabaseStatus, ToggleSelectFileItems,
                                FindCompiledFiles, FindXcodeActivityLog, FindXcodeprojFile, GenerateBuildID,
                                HideBuildCommandCopied, LoadXcodeSchemesAndProjectName, Reset, ShowBuildCommandCopied,
                                WriteCompilationDatabaseToDisk>;
    using Effect = compiledb::Effect<Action>;
    using Send = compiledb::Send<Action>;

    // A copy of the open project's settings, taken when the store is made.
    ProjectConfig projectConfig;
    std::chrono::milliseconds schemeListingTimeLimit = kSchemeListingTimeLimit;
    // The clock of generateBuildID: seconds since 1970.
    std::function<double()> now{};

    // The store's binding reducer: writes a Binding's value into
    // selectedScheme, ignores every other action. Never starts work.
    static void applyBinding(State& state, const Action& action);
    // The wizard's own reducer: changes the state and may start one of the
    // five effects, each with copies of the values it needs.
    Effect reduce(State& state, const Action& action) const;
    // applyBinding, then reduce: what the store runs.
    Effect operator()(State& state, const Action& action) const;

    // The current time in seconds formatted with "%.0f".
    static std::string buildIDFromSeconds(double seconds);
};

// What ToggleSelectFileItems does to the selection: adds the items' urls when
// selected is true, else removes them. Items in url order, as a whole list
// sorted by path mostly is, take time linear in their number and the
// selection's size.
void toggleSelectFileItems(URLSet& selection, const std::vector<FileItem>& items, bool selected);

// "findXcodeprojFile", "setFindXcodeProjectStatus(found(...))", ...: for logs
// and test failures.
std::string debugText(const CreateSwiftCompilationDatabaseFeature::Action& action);

using CreateSwiftCompilationDatabaseState = CreateSwiftCompilationDatabaseFeature::State;
using CreateSwiftCompilationDatabaseAction = CreateSwiftCompilationDatabaseFeature::Action;

}  // namespace lorvane::compiledb
