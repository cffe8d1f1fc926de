/*
 * The Create Swift Compilation Database wizard window: a fixed column of step buttons on the left
 * and a stack of scrollable panes on the right, one per step. All of it is drawn from the store's
 * state. The constructor builds the parts that never change and connects stateChanged to render.
 * On each change, render restyles the step buttons, shows the selected pane and asks each pane to
 * update. A pane rebuilds its content only when its input struct differs from the last one kept;
 * otherwise only check marks, enabled flags and the file list are refreshed in place. Clicks and
 * hovers are passed on to m_controls rather than changing any widget directly.
 */
#include "compiledb/window/CreateSwiftCompilationDatabase.h"

#include "compiledb/BuildCommand.h"
#include "compiledb/window/FileListModel.h"
#include "compiledb/window/WizardBlocks.h"
#include "platform/Text.h"

#include <QButtonGroup>
#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QListView>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace lorvane::compiledb {

using Feature = CreateSwiftCompilationDatabaseFeature;
using State = Feature::State;
using Step = Feature::Step;

// What each pane's content is built from; a pane is built again only when
// its input changed.
struct CreateSwiftCompilationDatabase::SchemeInput {
    // The scheme pane is rebuilt from these two statuses only; the selected scheme is left out
    // because its check marks are set in place without a rebuild.
    FindXcodeprojStatus project;
    LoadXcodeSchemesStatus schemes;
    bool operator==(const SchemeInput&) const = default;
};

struct CreateSwiftCompilationDatabase::LogInput {
    FindXcodeActivityLogStatus log;
    // Only the kind and message of the files status are kept, not the file list itself. A new list
    // therefore reaches the view through m_files without rebuilding the pane.
    LoadCompiledFilesStatus::Case files;
    std::string filesMessage;
    bool operator==(const LogInput&) const = default;
};

struct CreateSwiftCompilationDatabase::WriteInput {
    WriteCompilationDatabaseStatus status;
    // Kept empty unless the write failed, so a changing preview rebuilds the pane only while the
    // failure text is on screen.
    std::string preview;  // only after a failed write
    bool operator==(const WriteInput&) const = default;
};

namespace {

// Whether input differs from the last one kept; keeps it when it does.
template <class Input>
bool takeIfChanged(std::unique_ptr<Input>& last, Input input) {
    // On the first call last is null, so the input is always taken and the pane is built. An equal
    // input leaves the pane as it is.
    if (last && *last == input)
        return false;
    last = std::make_unique<Input>(std::move(input));
    return true;
}

QPushButton* button(const char* text, QWidget* parent) {
    // A fixed policy keeps each button at its text's width instead of stretching across its row.
    auto* result = new QPushButton(QString::fromUtf8(text), parent);
    result->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return result;
}

// A row whose last widget sits at the right edge.
QHBoxLayout* buttonRow(QBoxLayout* pane) {
    // Zero margins keep the row flush with the pane's other content. Callers add a stretch before
    // the last widget, as in copy, indicator, stretch, Next, to push it to the right.
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    pane->addLayout(row);
    return row;
}

}  // namespace

CreateSwiftCompilationDatabase::CreateSwiftCompilationDatabase(std::function<void()> dismiss,
                                                               std::shared_ptr<Store> store,
                                                               std::function<void()> onFinish, Environment environment,
                                                               QWidget* parent)
    : QWidget(parent),
      m_dismiss(std::move(dismiss)),
      m_store(std::move(store)),
      m_onFinish(std::move(onFinish)),
      m_environment(std::move(environment)),
      m_controls(m_store, m_environment.clipboard, m_environment.delayedCall) {
    // Without an injected opener, Reveal in Finder falls back to the desktop's default handler for
    // the folder URL.
    if (!m_environment.openUrl)
        m_environment.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };

    // Two columns: the steps at a fixed 160 wide and the panes at a fixed 480, so changing content
    // never resizes the window sideways.
    auto* columns = new QHBoxLayout(this);
    columns->setSpacing(14);
    columns->setAlignment(Qt::AlignTop);

    auto* stepColumn = new QWidget(this);
    stepColumn->setFixedWidth(160);
    auto* stepLayout = new QVBoxLayout(stepColumn);
    stepLayout->setContentsMargins(0, 0, 0, 0);
    stepLayout->setSpacing(0);
    buildStepList(stepLayout);
    columns->addWidget(stepColumn);

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("stepPane"));
    m_stack->setFixedWidth(480);
    columns->addWidget(m_stack);
    // The first pane chooses its own stack for each status; the others are
    // stacks spaced 14 apart.
    for (std::size_t i = 0; i < m_pages.size(); ++i)
        m_pages[i] = addPage(i == 0 ? 0 : 14);

    // The build step's parts never change; only their texts and states do.
    auto* build = static_cast<QBoxLayout*>(m_pages[1]->layout());
    build->addWidget(
        markdownLabel("Building your project updates SourceKit's index of your source files.", m_pages[1]));
    build->addWidget(markdownLabel("Open a terminal and run the following command:", m_pages[1]));
    // The command block keeps its natural width and scrolls sideways only. Its height is fixed in
    // renderBuildProject each time the block is replaced.
    m_commandScroll = new QScrollArea(m_pages[1]);
    m_commandScroll->setFrameShape(QFrame::NoFrame);
    m_commandScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_commandScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_commandScroll->setWidgetResizable(false);
    build->addWidget(m_commandScroll);
    build->addWidget(
        markdownLabel("Go to the next step once the build finishes successfully (your terminal "
                      "output should say `** BUILD SUCCEEDED **` at the bottom).",
                      m_pages[1]));
    auto* copyRow = buttonRow(build);
    m_copy = button("Copy command", m_pages[1]);
    connect(m_copy, &QPushButton::clicked, this, [this] { m_controls.copyBuildCommand(); });
    copyRow->addWidget(m_copy);
    // The indicator always keeps its place in the row and is shown or hidden through its opacity,
    // which starts at 0. The Next button therefore never shifts when it appears.
    m_copied = new QWidget(m_pages[1]);
    m_copied->setObjectName(QStringLiteral("copiedIndicator"));
    auto* copiedLayout = new QHBoxLayout(m_copied);
    copiedLayout->setContentsMargins(0, 0, 0, 0);
    copiedLayout->setSpacing(4);
    auto* check = new QLabel(m_copied);
    check->setPixmap(wizardIcon("checkmark").pixmap(QSize(14, 14)));
    copiedLayout->addWidget(check);
    auto* copiedText = new QLabel(QStringLiteral("Copied!"), m_copied);
    QPalette secondary = copiedText->palette();
    secondary.setColor(QPalette::WindowText, secondaryColor(palette()));
    copiedText->setPalette(secondary);
    copiedLayout->addWidget(copiedText);
    m_copiedOpacity = new QGraphicsOpacityEffect(m_copied);
    m_copiedOpacity->setOpacity(0);
    m_copied->setGraphicsEffect(m_copiedOpacity);
    // Animates the opacity effect, not the widget itself; its duration comes from the environment.
    m_copiedFade = new QPropertyAnimation(m_copiedOpacity, "opacity", this);
    m_copiedFade->setDuration(int(m_environment.fadeDuration.count()));
    m_copiedFade->setEasingCurve(QEasingCurve::OutCubic);
    copyRow->addWidget(m_copied);
    copyRow->addStretch(1);
    auto* buildNext = button("Next step", m_pages[1]);
    connect(buildNext, &QPushButton::clicked, this, [this] { m_controls.buildStepNext(); });
    copyRow->addWidget(buildNext);
    build->addStretch(1);

    // The log step's introduction stays; the part below it is rebuilt.
    m_files = new FileListModel(
        [this](const URL& url) { return m_store->state().selectedFiles.contains(url); },
        [this](const FileItem& item, bool selected) { m_controls.setFileSelected(item, selected); }, this);
    // The introduction is added once; replaceContent later appends the rebuilt content after it,
    // at the end of the page's stack.
    m_pages[2]->layout()->addWidget(
        markdownLabel("Orrelin finds files that were compiled by looking at an Xcode build log to "
                      "generate a compilation database.",
                      m_pages[2]));

    // The first render builds every pane's initial content before any state change arrives.
    connect(m_store.get(), &StoreBase::stateChanged, this, &CreateSwiftCompilationDatabase::render);
    render();
}

CreateSwiftCompilationDatabase::~CreateSwiftCompilationDatabase() = default;

// One button per step, numbered from one: step 0 shows "1." and is named "step1". Each is stored
// at its step's index so render can restyle it.
void CreateSwiftCompilationDatabase::buildStepList(QBoxLayout* layout) {
    for (Step step : Feature::allSteps) {
        const int number = int(step) + 1;
        auto* stepButton =
            new StepButton(QStringLiteral("%1.").arg(number), text::toQString(Feature::title(step)), this);
        stepButton->setObjectName(QStringLiteral("step%1").arg(number));
        connect(stepButton, &QAbstractButton::clicked, this, [this, step] { m_controls.selectStep(step); });
        // Leaving clears the hover only if this step is still the hovered one. If another step's
        // hover already arrived, that hover is kept.
        connect(stepButton, &StepButton::hovered, this, [this, step](bool inside) {
            if (inside)
                m_controls.hoverStep(step);
            else if (m_store->state().hoveredStep == step)
                m_controls.hoverStep(std::nullopt);
        });
        layout->addWidget(stepButton);
        m_stepButtons[std::size_t(step)] = stepButton;
    }
    layout->addStretch(1);

    // Sits below the stretch so that it stays at the bottom of the step column.
    auto* startOver = new QPushButton(QStringLiteral("Start Over"), this);
    startOver->setObjectName(QStringLiteral("startOver"));
    connect(startOver, &QPushButton::clicked, this, [this] { m_controls.startOver(); });
    auto* note = new QLabel(QStringLiteral("It's perfectly safe to do so; this wizard is idempotent."), this);
    note->setTextFormat(Qt::MarkdownText);
    note->setFont(wizardFont(WizardFont::caption2));
    note->setAlignment(Qt::AlignHCenter);
    note->setWordWrap(true);
    QPalette secondary = note->palette();
    secondary.setColor(QPalette::WindowText, secondaryColor(palette()));
    note->setPalette(secondary);
    auto* bottom = new QVBoxLayout();
    bottom->setSpacing(8);
    bottom->addWidget(startOver);
    bottom->addWidget(note);
    layout->addLayout(bottom);
}

// A page of the pane stack: a scroll area, so that long content scrolls
// while the window keeps its size.
QWidget* CreateSwiftCompilationDatabase::addPage(int spacing) {
    // paneStack must leave page with a box layout: the constructor and replaceContent both cast
    // page->layout() to QBoxLayout.
    auto* scroll = new QScrollArea(m_stack);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new QWidget(scroll);
    scroll->setWidget(page);
    m_stack->addWidget(scroll);
    paneStack(page, spacing);
    return page;
}

// Puts new content at the end of page in place of current (deleted later: a
// button of the old content may be the one sending the action that got us
// here), and gives its stack. The caller shows the content once it is
// filled, so that it appears whole and at once.
QBoxLayout* CreateSwiftCompilationDatabase::replaceContent(QWidget*& current, QWidget* page) {
    // Hidden at once so the old content leaves the screen now, even though it is deleted later.
    if (current) {
        current->hide();
        page->layout()->removeWidget(current);
        current->deleteLater();
    }
    // Stretch factor 1 gives the content all the page's remaining height, which the file list and
    // the write preview fill.
    current = new QWidget(page);
    static_cast<QBoxLayout*>(page->layout())->addWidget(current, 1);
    return paneStack(current);
}

// Spontaneous show events come from the window system, such as restoring a minimized window; only
// a show done by the application reports windowAppeared.
void CreateSwiftCompilationDatabase::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        m_controls.windowAppeared();
}

// Only the folder part is used. A URL whose folder comes back empty opens nothing.
void CreateSwiftCompilationDatabase::revealInFinder(const URL& url) {
    const auto [name, folder] = fileNameAndFolder(url);
    if (folder.empty())
        return;
    m_environment.openUrl(QUrl::fromLocalFile(text::toQString(folder)));
}

// The finish callback runs before the window is dismissed.
void CreateSwiftCompilationDatabase::closeCurrentProject() {
    if (m_onFinish)
        m_onFinish();
    if (m_dismiss)
        m_dismiss();
}

// Panes are indexed by step value, so the order of pages in m_stack must match Feature::allSteps.
void CreateSwiftCompilationDatabase::render() {
    const State& state = m_store->state();
    for (Step step : Feature::allSteps)
        m_stepButtons[std::size_t(step)]->setStepStyle(
            StepStyle{StepStyle::modeFor(step, state.selectedStep, state.hoveredStep)});
    m_stack->setCurrentIndex(int(state.selectedStep));
    renderFindScheme(state);
    renderBuildProject(state);
    renderFindBuildLog(state);
    renderWriteOutput(state);
}

// Both pointers are cleared before a rebuild because their widgets go with the old content. When
// the new content has no scheme picker, they stay null and the updates below are skipped.
void CreateSwiftCompilationDatabase::renderFindScheme(const State& state) {
    if (takeIfChanged(m_schemeInput, SchemeInput{state.findXcodeprojStatus, state.loadXcodeSchemesStatus})) {
        ++m_buildCounts.findScheme;
        m_schemes = nullptr;
        m_schemeNext = nullptr;
        QBoxLayout* pane = replaceContent(m_schemeContent, m_pages[0]);
        QWidget* content = m_schemeContent;
        const URL* projectFile = state.findXcodeprojStatus.value();
        // Branch order matters: not started, then failure, then still searching (no file yet),
        // then found. A failed status is reported before any value is checked.
        if (state.findXcodeprojStatus.isNotStarted()) {
            pane->addWidget(markdownLabel(
                "The next few steps will run a clean build of your Xcode project to update sourcekit's index on "
                "disk. "
                "Then it'll write a compilation database (a JSON file) to your project's root directory, which "
                "sourcekit will use to determine which files to fully process.",
                content));
            pane->addWidget(markdownLabel(
                "First, we'll start by finding your `.xcodeproj` file and selecting a schema to build.", content));
            auto* start = button("Start", content);
            connect(start, &QPushButton::clicked, this, [this] { m_controls.startFindingProjectFile(); });
            pane->addWidget(start);
        } else if (const std::string* message = state.findXcodeprojStatus.message()) {
            pane->addWidget(plainLabel(text::toQString(*message), content));
            auto* retry = button("Try again", content);
            connect(retry, &QPushButton::clicked, this, [this] { m_controls.startFindingProjectFile(); });
            pane->addWidget(retry);
        } else if (!projectFile) {
            pane->addWidget(progressRow(
                QStringLiteral("Looking for an `.xcodeproj` file in the opened project directory."), content));
        } else {
            pane->addWidget(markdownLabel("Found an `.xcodeproj` file in the opened project directory:", content));
            pane->addWidget(fileRow(
                *projectFile, [this](const URL& url) { revealInFinder(url); }, content));
            pane->addWidget(divider(content));
            const auto& schemes = state.loadXcodeSchemesStatus;
            if (schemes.isNotStarted()) {
                pane->addWidget(
                    markdownLabel("Finding Xcode project schemes has not started (you should not see this).", content));
            } else if (const auto* list = schemes.value()) {
                auto* picker = new QVBoxLayout();
                picker->setSpacing(4);
                pane->addLayout(picker);
                picker->addWidget(plainLabel(QStringLiteral("Select a scheme:"), content));
                // Neither the group nor the buttons are exclusive, so Qt never unchecks siblings
                // itself; every check mark comes from state.selectedScheme in the loop below.
                m_schemes = new QButtonGroup(content);
                m_schemes->setExclusive(false);
                for (const XcodeProjectScheme& scheme : *list) {
                    auto* radio = new ElidedRadioButton(plainButtonText(oneLine(scheme.name)), content);
                    radio->setAutoExclusive(false);
                    radio->setToolTip(plainToolTip(text::toQString(scheme.name)));
                    m_schemes->addButton(radio);
                    connect(radio, &QRadioButton::clicked, this, [this, name = scheme.name] {
                        m_controls.selectScheme(name);
                        // A click on the option already on turns it off; the state says it stays on.
                        renderFindScheme(m_store->state());
                    });
                    picker->addWidget(radio);
                }
                auto* caption = markdownLabel(
                    "Orrelin will build your project using the selected "
                    "scheme to update its SourceKit index database.",
                    content);
                caption->setFont(wizardFont(WizardFont::caption));
                pane->addWidget(caption);
                auto* row = buttonRow(pane);
                row->addStretch(1);
                m_schemeNext = button("Next step", content);
                connect(m_schemeNext, &QPushButton::clicked, this, [this] { m_controls.schemeStepNext(); });
                row->addWidget(m_schemeNext);
            } else if (const std::string* error = schemes.message()) {
                pane->addWidget(markdownLabel("There was an error loading Xcode project schemes:", content));
                pane->addWidget(errorLabel(*error, content));
                pane->addWidget(markdownLabel(
                    "This came from running the following command in the project's root directory:", content));
                pane->addWidget(commandBlock(m_controls.schemeListingCommandText(), content));
            } else {
                pane->addWidget(progressRow(QStringLiteral("Looking for Xcode project schemes in ") +
                                                markdownCodeSpan(projectFileName(*projectFile)) + QStringLiteral("."),
                                            content));
            }
        }
        pane->addStretch(1);
        content->show();
    }
    // Buttons were added in list order, so button i shows scheme i. The loop stops at the shorter
    // of the two and does nothing without a list.
    if (m_schemes) {
        const auto* list = state.loadXcodeSchemesStatus.value();
        const auto buttons = m_schemes->buttons();
        for (qsizetype i = 0; list && i < buttons.size() && std::size_t(i) < list->size(); ++i)
            buttons[i]->setChecked(state.selectedScheme == (*list)[std::size_t(i)].name);
    }
    // Re-evaluated on every render, because a selection changes it without rebuilding the pane.
    if (m_schemeNext)
        m_schemeNext->setEnabled(m_controls.canLeaveSchemeStep());
}

// The block is rebuilt only when the command text differs from the one last shown, compared as
// optionals.
void CreateSwiftCompilationDatabase::renderBuildProject(const State& state) {
    std::optional<std::string> command = m_controls.buildCommandBlockText();
    if (command != m_commandShown) {
        ++m_buildCounts.buildProject;
        m_commandShown = command;
        QWidget* block = commandBlock(*command, m_commandScroll);
        m_commandScroll->setWidget(block);  // deletes the old block
        // Kept so that the shown command's label can be reached without searching the block again.
        m_commandLabel = block->findChild<QLabel*>();
        block->adjustSize();
        // Vertical scrolling is off, so the area is sized to the block plus 18; a block 40 high
        // gives an area 58 high.
        m_commandScroll->setFixedHeight(block->sizeHint().height() + 18);
        m_copy->setEnabled(m_controls.canCopyBuildCommand());
    }
    // The first time there is no previous value, so the opacity jumps to its target. Later changes
    // fade from the current opacity, so a fade cut short reverses from where it stopped.
    if (m_copiedShown != state.showBuildCommandCopied) {
        const bool first = !m_copiedShown.has_value();
        m_copiedShown = state.showBuildCommandCopied;
        const qreal target = state.showBuildCommandCopied ? 1 : 0;
        m_copiedFade->stop();
        if (first) {
            m_copiedOpacity->setOpacity(target);
        } else {
            m_copiedFade->setStartValue(m_copiedOpacity->opacity());
            m_copiedFade->setEndValue(target);
            m_copiedFade->start();
        }
    }
}

void CreateSwiftCompilationDatabase::renderFindBuildLog(const State& state) {
    const auto& filesStatus = state.loadCompiledFilesStatus;
    // Rebuilds when the log status, the kind of the files status or its message changes. A failure
    // with a new message also counts as a change.
    if (takeIfChanged(m_logInput, LogInput{state.findXcodeActivityLogStatus, filesStatus.kind(),
                                           filesStatus.message() ? *filesStatus.message() : std::string()})) {
        ++m_buildCounts.findBuildLog;
        // Cleared for the same reason as the scheme pointers: the old list and button are deleted
        // with the old content.
        m_fileList = nullptr;
        m_fileNext = nullptr;
        QBoxLayout* pane = replaceContent(m_logContent, m_pages[2]);
        QWidget* content = m_logContent;
        const auto& logStatus = state.findXcodeActivityLogStatus;
        if (logStatus.isNotStarted()) {
            pane->addWidget(
                markdownLabel("Finding Xcode activity log has not started (you should not see this).", content));
        } else if (const std::string* message = logStatus.message()) {
            pane->addWidget(markdownLabel("No Xcode activity log file could be found:", content));
            pane->addWidget(errorLabel(*message, content));
            auto* retry = button("Try again", content);
            connect(retry, &QPushButton::clicked, this, [this] { m_controls.tryFindingBuildLogAgain(); });
            pane->addWidget(retry);
        } else if (const URL* log = logStatus.value()) {
            pane->addWidget(fileRow(
                *log, [this](const URL& url) { revealInFinder(url); }, content));
            pane->addWidget(divider(content));
            if (filesStatus.isNotStarted()) {
                pane->addWidget(
                    markdownLabel("Loading compiled files has not started (you should not see this).", content));
            } else if (const std::string* error = filesStatus.message()) {
                pane->addWidget(
                    markdownLabel("There was an error parsing the build log to determine "
                                  "files that were compiled:",
                                  content));
                pane->addWidget(errorLabel(*error, content));
            } else if (filesStatus.value()) {
                pane->addWidget(
                    markdownLabel("The files listed below were compiled according to the build log. Select the "
                                  "files you want added to the compilation database so that Orrelin can fully "
                                  "parse them.",
                                  content));
                m_fileList = new QListView(content);
                m_fileList->setObjectName(QStringLiteral("fileList"));
                m_fileList->setUniformItemSizes(true);
                m_fileList->setSelectionMode(QAbstractItemView::NoSelection);
                m_fileList->setEditTriggers(QAbstractItemView::NoEditTriggers);
                m_fileList->setItemDelegate(new FileRowDelegate(m_fileList));
                m_fileList->setModel(m_files);
                pane->addWidget(m_fileList, 1);
                auto* row = buttonRow(pane);
                auto* all = button("Select all", content);
                connect(all, &QPushButton::clicked, this, [this] { m_controls.selectAllFiles(); });
                row->addWidget(all);
                auto* none = button("Select none", content);
                connect(none, &QPushButton::clicked, this, [this] { m_controls.selectNoFiles(); });
                row->addWidget(none);
                row->addStretch(1);
                m_fileNext = button("Next step", content);
                connect(m_fileNext, &QPushButton::clicked, this, [this] { m_controls.fileStepNext(); });
                row->addWidget(m_fileNext);
            } else {
                pane->addWidget(progressRow(
                    QStringLiteral("Parsing the build log to determine files that were compiled…"), content));
            }
        } else {
            pane->addWidget(
                progressRow(QStringLiteral("Looking for Xcode activity log from the most-recent build…"), content));
        }
        // With a file list, the list's own stretch fills the page; otherwise a stretch keeps the
        // labels at the top.
        if (!m_fileList)
            pane->addStretch(1);
        content->show();
    }
    // Runs on every render, rebuilt or not, so the model follows the latest shared file list.
    m_files->setItems(filesStatus.sharedValue());
    // The rows read the selection when drawn: those on screen are drawn again.
    if (m_fileList)
        m_fileList->viewport()->update();
    // Re-evaluated on every render, since toggling a file does not rebuild the pane.
    if (m_fileNext)
        m_fileNext->setEnabled(m_controls.canLeaveFileStep());
}

void CreateSwiftCompilationDatabase::renderWriteOutput(const State& state) {
    const auto& status = state.writeCompilationDatabaseStatus;
    // The preview is computed only for a failed write, so a successful or pending write never
    // builds it.
    if (!takeIfChanged(m_writeInput, WriteInput{status, status.hasFailed() ? m_controls.compilationDatabasePreview()
                                                                           : std::string()}))
        return;
    ++m_buildCounts.writeOutput;
    QBoxLayout* pane = replaceContent(m_writeContent, m_pages[3]);
    QWidget* content = m_writeContent;
    if (status.isNotStarted()) {
        pane->addWidget(
            markdownLabel("Writing compilation database has not started (you should not see this).", content));
    } else if (const URL* written = status.value()) {
        pane->addWidget(markdownLabel("Compilation database written to `compile_commands.json`.", content));
        pane->addWidget(fileRow(
            *written, [this](const URL& url) { revealInFinder(url); }, content));
        // Closing the project is offered only when a finish callback exists; otherwise the user is
        // told to close the window.
        if (m_onFinish) {
            pane->addWidget(
                markdownLabel("Close and re-open the current project to start using "
                              "your compilation database:",
                              content));
            auto* close = button("Close current project", content);
            connect(close, &QPushButton::clicked, this, [this] { closeCurrentProject(); });
            pane->addWidget(close);
        } else {
            pane->addWidget(markdownLabel("You can now close this window.", content));
        }
    } else if (const std::string* message = status.message()) {
        pane->addWidget(markdownLabel("An error occurred while writing a compilation database to disk:", content));
        pane->addWidget(errorLabel(*message, content));
        pane->addWidget(markdownLabel(
            "The output below is what would've been written to disk. Inspect the output, and if it looks good, you "
            "can manually write it to a `compile_commands.json` file in your project's root directory.",
            content));
        auto* outline = new OutlinedFrame(content);
        auto* outlineLayout = new QVBoxLayout(outline);
        outlineLayout->setContentsMargins(5, 5, 5, 5);
        auto* preview = new QScrollArea(outline);
        preview->setObjectName(QStringLiteral("preview"));
        preview->setFrameShape(QFrame::NoFrame);
        preview->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        preview->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // Shows the preview captured in m_writeInput, so the text on screen is the one the change
        // check compared.
        preview->setWidget(commandBlock(m_writeInput->preview, preview));
        outlineLayout->addWidget(preview);
        pane->addWidget(outline, 1);
    } else {
        pane->addWidget(progressRow(QStringLiteral("Writing compilation database to disk…"), content));
    }
    // After a failure the outlined preview holds stretch 1 and fills the page, so no trailing
    // stretch is added.
    if (!status.hasFailed())
        pane->addStretch(1);
    content->show();
}

}  // namespace lorvane::compiledb
