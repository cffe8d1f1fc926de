#pragma once

#include "compiledb/CreateSwiftCompilationDatabaseStore.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lorvane::compiledb {

// The system clipboard, as far as the wizard uses it.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces the clipboard's content with text as its only item.
    virtual void setText(const std::string& text) = 0;
};

// QGuiApplication's clipboard; without a GUI application the copy is logged
// and dropped.
class SystemClipboard : public Clipboard {
public:
    void setText(const std::string& text) override;
};

// Runs a function later on the main thread, unless context is gone by then.
class DelayedCall {
public:
    virtual ~DelayedCall() = default;
    virtual void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) = 0;
};

// QTimer::singleShot.
class TimerDelayedCall : public DelayedCall {
public:
    void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) override;
};

// The build command to paste, or none: without a found project file or a
// chosen scheme, or when a name cannot be written in a shell command.
std::optional<std::string> buildCommandText(const CreateSwiftCompilationDatabaseFeature::State& state);

// What the wizard's controls send, and what they show that is worked out
// from the state. The window calls only these. Main thread only.
class CreateSwiftCompilationDatabaseControls {
public:
    using Step = CreateSwiftCompilationDatabaseFeature::Step;
    using State = CreateSwiftCompilationDatabaseFeature::State;

    // How long "Copied!" stays after "Copy command".
    static constexpr std::chrono::milliseconds kBuildCommandCopiedDuration{2500};
    // The build step's block when there is no project file or scheme.
    static constexpr std::string_view kNoProjectFileText = "No `xcodeproj` file found; go back to the previous step";

    explicit CreateSwiftCompilationDatabaseControls(std::shared_ptr<CreateSwiftCompilationDatabaseStore> store,
                                                    std::shared_ptr<Clipboard> clipboard = nullptr,
                                                    std::shared_ptr<DelayedCall> delayedCall = nullptr);

    const State& state() const { return m_store->state(); }

    // The window comes on screen.
    void windowAppeared();
    // A step of the step list.
    void selectStep(Step step);
    // The pointer entered a step's button (none: it left).
    void hoverStep(std::optional<Step> step);
    // "Start" before the search, "Try again" after the project file was not found.
    void startFindingProjectFile();
    // A scheme's radio button.
    void selectScheme(const std::string& name);
    // "Next step" of the scheme step: a new build id, then the build step.
    void schemeStepNext();
    // "Copy command": the command to the clipboard, "Copied!" for 2.5 seconds.
    // Does nothing without a command.
    void copyBuildCommand();
    // "Next step" of the build step: the log step, then the search for the log.
    void buildStepNext();
    // "Try again" after the build log was not found.
    void tryFindingBuildLogAgain();
    // "Select all", "Select none": every loaded file.
    void selectAllFiles();
    void selectNoFiles();
    // One file's toggle.
    void setFileSelected(const FileItem& item, bool selected);
    // "Next step" of the file step: the write step, then the write.
    void fileStepNext();
    // "Start Over".
    void startOver();

    // Whether the scheme step's "Next step" is enabled: project file found and a scheme chosen.
    bool canLeaveSchemeStep() const;
    // The build step's block: the command, or why there is none.
    std::string buildCommandBlockText() const;
    bool canCopyBuildCommand() const { return buildCommandText(state()).has_value(); }
    // The scheme step's failed command, as run in the project folder.
    std::string schemeListingCommandText() const;
    bool isFileSelected(const FileItem& item) const;
    // Whether the file step's "Next step" is enabled: some file selected.
    bool canLeaveFileStep() const { return !state().selectedFiles.empty(); }
    // The write step's preview after a failed write.
    std::string compilationDatabasePreview() const;

private:
    void send(CreateSwiftCompilationDatabaseFeature::Action action);
    void toggleLoadedFiles(bool selected);

    std::shared_ptr<CreateSwiftCompilationDatabaseStore> m_store;
    std::shared_ptr<Clipboard> m_clipboard;
    std::shared_ptr<DelayedCall> m_delayedCall;
};

}  // namespace lorvane::compiledb
