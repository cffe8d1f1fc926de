#pragma once

#include "app/VersionDefinition.h"
#include "app/WindowRouter.h"
#include "project/ProjectConfig.h"

#include <QElapsedTimer>
#include <QMetaType>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

Q_DECLARE_METATYPE(lorvane::ProjectConfig)

namespace lorvane {

class DeveloperModelData;
class LoadAllSymbolsAction;
class ModelData;
class ProjectManager;
struct ServerSettingsChange;

// What the prompt before launching unapproved server settings shows.
struct TrustRequest {
    std::string folder;
    ProjectConfig config;
    // The program that runs, and the interpreters that the system looks up
    // for it, in the order found (LanguageServerManager::launch).
    std::string program;
    std::vector<std::string> interpreters = {};
};

// The application's ties to the outside, replaceable in tests.
struct AppEnvironment {
    // Opens a web page or e-mail address in its application.
    std::function<void(const QUrl& url)> openUrl;
    // Opens a link whose scheme an installed application handles (the
    // editor links, vscode://); calls noApplication on the main thread when
    // the desktop has no application for the scheme or could not start it.
    // Unset: openUrl opens it.
    std::function<void(const QUrl& url, std::function<void()> noApplication)> openAppLink;
    // Asks for a project folder; none when the user cancels.
    std::function<std::optional<QString>(QWidget* parent)> chooseFolder;
    // Asks whether to run server settings that are neither the folder's
    // defaults nor approved; calls answer (true: run) exactly once, possibly
    // later. parent is the window that opens the project.
    std::function<void(QWidget* parent, const TrustRequest& request, std::function<void(bool run)> answer)>
        trustPrompt;
    // Runs each time the welcome content is shown, after the background
    // update check has been started.
    std::function<void()> welcomeShown;
    // Asks for a build log for the developer menu's test parse; none when
    // the user cancels.
    std::function<std::optional<QString>(QWidget* parent)> chooseActivityLog;

    // The update server ("https://host"); empty: no update checks.
    QString updateBaseUrl;
    // How long an update check may go without progress.
    std::chrono::milliseconds updateTransferTimeout{60000};
    // The current time in seconds since 1970 (the background check's gate).
    std::function<double()> now;

    // The real ones: the desktop's URL opener, the folder and file dialogs, a
    // window-modal prompt, the maker's update server and the system clock.
    static AppEnvironment standard();
};

// The application: owns what lives for the whole run (which project is open,
// the one model, the whole-project loader) and declares its windows: "main"
// ("Orrelin", one per New Window), "fsevents", "typescript-server-config"
// (one per configuration), "new-version-available" (one per version) and
// "create-swift-compilation-database". Main thread only.
class LorvaneApp : public QObject {
    Q_OBJECT

public:
    // The content of the compilation-database window for the open Swift
    // project's store: the wizard unless replaced. The window closes through
    // the content's window().
    using CompilationDatabaseViewFactory = std::function<QWidget*(const std::shared_ptr<void>& store, LorvaneApp& app)>;

    explicit LorvaneApp(AppEnvironment environment = AppEnvironment::standard(), QObject* parent = nullptr);
    ~LorvaneApp() override;

    // Opens the first main window.
    void start();

    const AppEnvironment& environment() const { return m_environment; }
    WindowRouter& router() { return m_router; }
    QWidget* openWindow(const QString& id, const QVariant& value = QVariant()) {
        return m_router.openWindow(id, value);
    }

    // The open project's folder URL text (ending in "/"), its registry key.
    const std::optional<std::string>& openProjectID() const { return m_openProjectID; }
    void setOpenProjectID(std::optional<std::string> projectID);

    bool showNoNewVersionAlert() const { return m_showNoNewVersionAlert; }
    void setShowNoNewVersionAlert(bool show);

    // Made when first asked for; the same for every project of the run.
    ModelData& modelData();
    LoadAllSymbolsAction& loadAllSymbolsAction();
    DeveloperModelData& developerModelData();

    // The open project's manager and compilation-database store, or null.
    std::shared_ptr<ProjectManager> openProjectManager() const;
    std::shared_ptr<void> openProjectCompilationDatabaseStore() const;

    // Leaves the open project for the welcome content: the project is ended
    // (endProject) and the model's items go.
    void returnToWelcome();
    // Ends a project: stops its file-event stream, ends its language server
    // the protocol's way, without waiting for it, and then removes its
    // registry entry. Opening the folder again starts afresh.
    static void endProject(const std::string& projectID);
    // Ends every registered project and waits until their servers are gone;
    // runs when the application quits.
    void endAllProjects();

    // The save of the "typescript-server-config" window for the configuration
    // it was opened with (none: nothing). Writes the file only; a failure is
    // told in a warning on parent.
    void saveTypescriptServerConfig(const std::optional<ProjectConfig>& presented, const ServerSettingsChange& change,
                                    QWidget* parent);

    // The welcome content came on screen: runs the background update check,
    // then the environment's welcomeShown.
    void welcomeContentShown();

    // The background update check: at most one offered release per calendar
    // day, gated on the user setting "NewVersionBackgroundCheckLastRun".
    void checkForUpdatesInBackground();
    // Whether a background check may run at now, given the time of the last
    // offer (seconds since 1970; 0 or less: none). Both are local dates.
    static bool backgroundCheckAllowed(double lastRun, double now);
    // The background check's offer: records now and opens "new-version-available".
    void recordUpdateCheckAndShowNewVersion(const VersionDefinition& definition);

    // The menu commands.
    // "Check for Updates…": a newer release opens its window, none raises
    // the "No updates available." alert, a failure shows nothing.
    void checkForUpdates();
    void deleteAllCustomItemTypes();
    void openFSEventsBrowser();
    static void removeUserDefault(const QString& key);
    // Asks for a build log and a project folder, then prints the project's
    // compiled Swift files to standard output; blocks until done.
    void testParseActivityLog(QWidget* parent);

    static constexpr const char* kBackgroundCheckLastRunKey = "NewVersionBackgroundCheckLastRun";

    void setCompilationDatabaseViewFactory(CompilationDatabaseViewFactory factory) {
        m_compilationDatabaseViewFactory = std::move(factory);
    }

    // Milliseconds from construction to the first paint of a welcome
    // content; none before.
    std::optional<qint64> firstWelcomePaintMs() const { return m_firstWelcomePaintMs; }
    void noteWelcomePainted();

Q_SIGNALS:
    void openProjectIDChanged();
    void showNoNewVersionAlertChanged(bool show);
    void welcomeFirstPainted(qint64 milliseconds);

private:
    void declareWindows();
    // Puts into the compilation-database window the wizard of the open
    // project's store, or the text that no Swift project is open.
    void fillCompilationDatabaseWindow(QWidget* window);
    std::optional<std::string> openProjectDirectory() const;

    AppEnvironment m_environment;
    QElapsedTimer m_sinceConstruction;
    std::optional<qint64> m_firstWelcomePaintMs;
    std::optional<std::string> m_openProjectID;
    bool m_showNoNewVersionAlert = false;
    std::unique_ptr<ModelData> m_modelData;
    std::unique_ptr<LoadAllSymbolsAction> m_loadAllSymbolsAction;
    std::unique_ptr<DeveloperModelData> m_developerModelData;
    CompilationDatabaseViewFactory m_compilationDatabaseViewFactory;
    WindowRouter m_router;
};

}  // namespace lorvane
