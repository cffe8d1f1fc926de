#pragma once

#include "compiledb/CreateSwiftCompilationDatabaseControls.h"
#include "compiledb/window/WizardStyle.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QBoxLayout;
class QButtonGroup;
class QGraphicsOpacityEffect;
class QLabel;
class QListView;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace lorvane::compiledb {

class FileListModel;
class StepButton;

// The wizard window's ties to the desktop, replaceable in tests.
struct CreateSwiftCompilationDatabaseEnvironment {
    std::shared_ptr<Clipboard> clipboard;         // default: the system clipboard
    std::shared_ptr<DelayedCall> delayedCall;     // default: a timer
    std::function<void(const QUrl&)> openUrl;     // default: QDesktopServices
    std::chrono::milliseconds fadeDuration{150};  // of "Copied!"
};

// The window of the compilation-database wizard: the step list on the left,
// the pane of the selected step on the right. It shows the open project's
// wizard store and sends its gestures through the wizard's controls; the
// store outlives it, so a reopened window shows the same step and statuses.
// Main thread only.
class CreateSwiftCompilationDatabase : public QWidget {
    Q_OBJECT
public:
    using Store = CreateSwiftCompilationDatabaseStore;
    using Step = CreateSwiftCompilationDatabaseFeature::Step;

    using Environment = CreateSwiftCompilationDatabaseEnvironment;

    // dismiss closes the hosting window; onFinish, when set, is run by
    // "Close current project" before dismiss.
    CreateSwiftCompilationDatabase(std::function<void()> dismiss, std::shared_ptr<Store> store,
                                   std::function<void()> onFinish, Environment environment = {},
                                   QWidget* parent = nullptr);
    ~CreateSwiftCompilationDatabase() override;

    CreateSwiftCompilationDatabaseControls& controls() { return m_controls; }
    // Opens the folder that holds the file (file managers take a request to
    // select one file only over D-Bus).
    void revealInFinder(const URL& url);

    // How often each pane's content was built, for tests of the redraw.
    struct BuildCounts {
        int findScheme = 0, buildProject = 0, findBuildLog = 0, writeOutput = 0;
    };
    const BuildCounts& buildCounts() const { return m_buildCounts; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct SchemeInput;
    struct LogInput;
    struct WriteInput;

    void buildStepList(QBoxLayout* layout);
    QWidget* addPage(int spacing);
    void render();
    void renderFindScheme(const CreateSwiftCompilationDatabaseFeature::State& state);
    void renderBuildProject(const CreateSwiftCompilationDatabaseFeature::State& state);
    void renderFindBuildLog(const CreateSwiftCompilationDatabaseFeature::State& state);
    void renderWriteOutput(const CreateSwiftCompilationDatabaseFeature::State& state);
    QBoxLayout* replaceContent(QWidget*& current, QWidget* page);
    void closeCurrentProject();

    std::function<void()> m_dismiss;
    std::shared_ptr<Store> m_store;
    std::function<void()> m_onFinish;
    Environment m_environment;
    CreateSwiftCompilationDatabaseControls m_controls;
    BuildCounts m_buildCounts;

    std::array<StepButton*, 4> m_stepButtons{};
    QStackedWidget* m_stack = nullptr;
    std::array<QWidget*, 4> m_pages{};

    // Find Scheme
    std::unique_ptr<SchemeInput> m_schemeInput;
    QWidget* m_schemeContent = nullptr;
    QButtonGroup* m_schemes = nullptr;
    QPushButton* m_schemeNext = nullptr;

    // Build Project
    std::optional<std::string> m_commandShown;
    QLabel* m_commandLabel = nullptr;
    QScrollArea* m_commandScroll = nullptr;
    QPushButton* m_copy = nullptr;
    QWidget* m_copied = nullptr;
    QGraphicsOpacityEffect* m_copiedOpacity = nullptr;
    QPropertyAnimation* m_copiedFade = nullptr;
    std::optional<bool> m_copiedShown;

    // Find Build Log
    std::unique_ptr<LogInput> m_logInput;
    QWidget* m_logContent = nullptr;
    FileListModel* m_files = nullptr;
    QListView* m_fileList = nullptr;
    QPushButton* m_fileNext = nullptr;

    // Write Output
    std::unique_ptr<WriteInput> m_writeInput;
    QWidget* m_writeContent = nullptr;
};

}  // namespace lorvane::compiledb
