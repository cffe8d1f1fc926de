/*
 * Turns the wizard window's presses into actions sent to the shared store, and works out from the
 * store's state what the window shows: which "Next step" buttons are enabled, the build command
 * block, the scheme listing command, file selection marks and the write preview. The clipboard and
 * the delayed call can be passed in; when the constructor gets null for either, it uses the Qt
 * clipboard and QTimer. Presses that move to another step send two actions in a fixed order.
 * Copying shows "Copied!" at once and hides it later through a guarded pointer to the store.
 */
#include "compiledb/CreateSwiftCompilationDatabaseControls.h"

#include "compiledb/BuildCommand.h"
#include "compiledb/CompilationDatabase.h"
#include "compiledb/WizardLogger.h"
#include "platform/Text.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

namespace lorvane::compiledb {

using Feature = CreateSwiftCompilationDatabaseFeature;

void SystemClipboard::setText(const std::string& text) {
    // QGuiApplication::clipboard needs a GUI application, and the cast gives null when the running
    // instance is only a QCoreApplication or there is none.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        wizardLogger().error("No clipboard without a graphical application; the build command was not copied.");
        return;
    }
    QGuiApplication::clipboard()->setText(text::toQString(text));
}

void TimerDelayedCall::after(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) {
    QTimer::singleShot(delay, context, std::move(fn));
}

// Both the project file and a scheme must be present; the remaining "none" case, a name that
// cannot be quoted, comes from buildCommandLines's own result.
std::optional<std::string> buildCommandText(const Feature::State& state) {
    const URL* projectFile = state.findXcodeprojStatus.value();
    if (!projectFile || !state.selectedScheme)
        return std::nullopt;
    return buildCommandLines(*state.selectedScheme, *projectFile, state.buildID);
}

CreateSwiftCompilationDatabaseControls::CreateSwiftCompilationDatabaseControls(
    std::shared_ptr<CreateSwiftCompilationDatabaseStore> store, std::shared_ptr<Clipboard> clipboard,
    std::shared_ptr<DelayedCall> delayedCall)
    : m_store(std::move(store)),
      m_clipboard(clipboard ? std::move(clipboard) : std::make_shared<SystemClipboard>()),
      m_delayedCall(delayedCall ? std::move(delayedCall) : std::make_shared<TimerDelayedCall>()) {}

void CreateSwiftCompilationDatabaseControls::send(Feature::Action action) {
    m_store->send(std::move(action));
}

void CreateSwiftCompilationDatabaseControls::windowAppeared() { send(Feature::FindXcodeprojFile{}); }

void CreateSwiftCompilationDatabaseControls::selectStep(Step step) { send(Feature::SelectStep{step}); }

void CreateSwiftCompilationDatabaseControls::hoverStep(std::optional<Step> step) { send(Feature::HoverStep{step}); }

void CreateSwiftCompilationDatabaseControls::startFindingProjectFile() { send(Feature::FindXcodeprojFile{}); }

void CreateSwiftCompilationDatabaseControls::selectScheme(const std::string& name) {
    send(Feature::Binding{name});
}

void CreateSwiftCompilationDatabaseControls::schemeStepNext() {
    // The build id is generated before the step changes, so the build step's command is built from
    // the new id when it first shows.
    send(Feature::GenerateBuildID{});
    send(Feature::SelectStep{Step::buildProject});
}

void CreateSwiftCompilationDatabaseControls::copyBuildCommand() {
    const auto command = buildCommandText(state());
    if (!command)
        return;
    m_clipboard->setText(*command);
    send(Feature::ShowBuildCommandCopied{});
    // The QPointer turns null if the store is destroyed before the delay runs out, and passing the
    // store as the timer's context also drops the call in that case.
    QPointer<CreateSwiftCompilationDatabaseStore> store(m_store.get());
    m_delayedCall->after(kBuildCommandCopiedDuration, m_store.get(), [store] {
        if (store)
            store->send(Feature::HideBuildCommandCopied{});
    });
}

void CreateSwiftCompilationDatabaseControls::buildStepNext() {
    // The step changes first, so the log step is on screen while the search sends its status
    // updates.
    send(Feature::SelectStep{Step::findBuildLog});
    send(Feature::FindXcodeActivityLog{});
}

void CreateSwiftCompilationDatabaseControls::tryFindingBuildLogAgain() { send(Feature::FindXcodeActivityLog{}); }

void CreateSwiftCompilationDatabaseControls::toggleLoadedFiles(bool selected) {
    // The loaded list itself, not a copy: it can hold a whole build's files.
    send(Feature::ToggleSelectFileItems{FileItemList(state().loadCompiledFilesStatus.sharedValue()), selected});
}

void CreateSwiftCompilationDatabaseControls::selectAllFiles() { toggleLoadedFiles(true); }

void CreateSwiftCompilationDatabaseControls::selectNoFiles() { toggleLoadedFiles(false); }

void CreateSwiftCompilationDatabaseControls::setFileSelected(const FileItem& item, bool selected) {
    send(Feature::ToggleSelectFileItems{{item}, selected});
}

void CreateSwiftCompilationDatabaseControls::fileStepNext() {
    // The write step is shown before the write starts, so its status and any preview appear there.
    send(Feature::SelectStep{Step::writeCompilationDatabase});
    send(Feature::WriteCompilationDatabaseToDisk{});
}

void CreateSwiftCompilationDatabaseControls::startOver() { send(Feature::Reset{}); }

bool CreateSwiftCompilationDatabaseControls::canLeaveSchemeStep() const {
    return state().findXcodeprojStatus.value() && state().selectedScheme.has_value();
}

std::string CreateSwiftCompilationDatabaseControls::buildCommandBlockText() const {
    if (const auto command = buildCommandText(state()))
        return *command;
    // This repeats the first test of buildCommandText, so when it passes, the only reason left for
    // a missing command is a name that cannot be quoted.
    if (!state().findXcodeprojStatus.value() || !state().selectedScheme)
        return std::string(kNoProjectFileText);
    return std::string(kUnquotableCommandMessage);
}

std::string CreateSwiftCompilationDatabaseControls::schemeListingCommandText() const {
    const URL* projectFile = state().findXcodeprojStatus.value();
    // Without a project file there is nothing to show, so the text is empty instead of the
    // unquotable-name message.
    if (!projectFile)
        return {};
    return compiledb::schemeListingCommandText(*projectFile).value_or(std::string(kUnquotableCommandMessage));
}

bool CreateSwiftCompilationDatabaseControls::isFileSelected(const FileItem& item) const {
    // Selection is kept by url, so two items with the same url share one mark.
    return state().selectedFiles.contains(item.url);
}

std::string CreateSwiftCompilationDatabaseControls::compilationDatabasePreview() const {
    return compiledb::compilationDatabasePreview(state());
}

}  // namespace lorvane::compiledb
