/*
 * Wires the application together. AppEnvironment::standard supplies the real desktop hooks.
 * LorvaneApp holds the run-wide models, tracks the open project through its ID in ProjectRegistry,
 * and declares each window kind to the WindowRouter, whose factories build widgets on demand.
 * endProject stops a project's services before unregistering it, and quitting ends every
 * registered project. Update checks come in two forms: a background one gated per calendar day
 * through QSettings, and a menu one that also reports when there is no update.
 */
#include "app/LorvaneApp.h"

#include "app/Alerts.h"
#include "app/CheckForNewVersionAction.h"
#include "app/DeveloperModelData.h"
#include "app/FSEventsList.h"
#include "app/CompilationDatabaseWindow.h"
#include "app/MainWindow.h"
#include "app/NewVersionAvailableView.h"
#include "app/TestParseActivityLog.h"
#include "browser/TypescriptServerConfigView.h"
#include "lsp/LanguageServerManager.h"
#include "lsp/ServerShutdown.h"
#include "lsp/SystemInfo.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "project/LoadAllSymbolsAction.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"
#include "project/ProjectRegistry.h"
#include "project/ServerSettings.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QProcess>
#include <QFileDialog>
#include <QLabel>
#include <QSettings>
#include <QVBoxLayout>

#include <cmath>
#include <iostream>

namespace lorvane {

namespace {

// A function-local static, built on first use and then shared by every log call in this file.
const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.main", "LorvaneApp");
    return instance;
}

// Centred and word-wrapped, so longer messages fit inside small fixed-size windows such as the 300
// by 62 update window.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// A window showing one centred text with the default padding.
QWidget* textWindow(const QString& text) {
    // Created without a parent, so it is a top-level window until fillCompilationDatabaseWindow
    // adds it to a layout and reparents it.
    auto* window = new QWidget();
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(plainLabel(text, window));
    return window;
}

QString describedEnvironment(const ProjectConfig& config) {
    const auto& environment = config.languageServerConfig.environment;
    // A missing environment means the server inherits this process's environment; a present but
    // empty one is shown as "(empty)" instead.
    if (!environment)
        return QStringLiteral("(inherited from Orrelin)");
    QStringList lines;
    // One "NAME=value" line per variable, in the map's iteration order.
    for (const auto& [name, value] : *environment)
        lines << text::toQString(name + "=" + value);
    return lines.isEmpty() ? QStringLiteral("(empty)") : lines.join(QLatin1Char('\n'));
}

}  // namespace

AppEnvironment AppEnvironment::standard() {
    AppEnvironment environment;
    // A failure to open is only logged; the caller is not told.
    environment.openUrl = [](const QUrl& url) {
        if (!QDesktopServices::openUrl(url))
            logger().error("No application opened " + url.toString().toStdString());
    };
    environment.openAppLink = [](const QUrl& url, std::function<void()> noApplication) {
        // The desktop's registry of scheme handlers answers first: xdg-open
        // itself starts and succeeds without one.
        auto* query = new QProcess();
        // Captured by value, so the closure outlives this function. handlerKnownMissing skips
        // openUrl entirely and goes straight to noApplication.
        const auto open = [url, noApplication](bool handlerKnownMissing) {
            if (handlerKnownMissing || !QDesktopServices::openUrl(url)) {
                logger().error("No application opened " + url.toString().toStdString());
                if (noApplication)
                    noApplication();
            }
        };
        QObject::connect(query, &QProcess::finished, query, [query, open](int, QProcess::ExitStatus status) {
            // Empty output from a normally exiting xdg-mime means no default handler is registered
            // for the scheme. A crash does not count as missing, so openUrl is still tried.
            const bool missing = status == QProcess::NormalExit && query->readAllStandardOutput().trimmed().isEmpty();
            query->deleteLater();
            open(missing);
        });
        QObject::connect(query, &QProcess::errorOccurred, query, [query, open](QProcess::ProcessError error) {
            // A process that fails to start never emits finished, so this handler is the one that
            // deletes it in that case and still tries openUrl.
            if (error != QProcess::FailedToStart)
                return;
            query->deleteLater();
            open(false);
        });
        query->start(QStringLiteral("xdg-mime"),
                     {QStringLiteral("query"), QStringLiteral("default"),
                      QStringLiteral("x-scheme-handler/") + url.scheme()});
    };
    environment.chooseFolder = [](QWidget* parent) -> std::optional<QString> {
        // A cancelled dialog returns an empty string, which is mapped to nullopt.
        const QString folder = QFileDialog::getExistingDirectory(parent, QString(), QString(),
                                                                 QFileDialog::ShowDirsOnly);
        if (folder.isEmpty())
            return std::nullopt;
        return folder;
    };
    environment.trustPrompt = [](QWidget* parent, const TrustRequest& request, std::function<void(bool)> answer) {
        Alert alert;
        alert.title = QStringLiteral("Run this project's language server?");
        const auto& server = request.config.languageServerConfig;
        QStringList arguments;
        for (const auto& argument : server.launchArguments)
            arguments << text::toQString(argument);
        QString interpreters;
        for (const auto& interpreter : request.interpreters)
            interpreters += QStringLiteral("Interpreter: ") + text::toQString(interpreter) + QLatin1Char('\n');
        alert.message = QStringLiteral("The settings of “%1” start a program that Orrelin has not run for this "
                                       "folder before. Run it only if you trust where the folder came from.\n\n"
                                       "Program: %2\n%3Arguments: %4\nEnvironment:\n%5")
                            .arg(text::toQString(request.folder), text::toQString(request.program), interpreters,
                                 arguments.isEmpty() ? QStringLiteral("(none)") : arguments.join(QLatin1Char(' ')),
                                 describedEnvironment(request.config));
        // Shared ownership lets both button callbacks call the same answer function object.
        auto shared = std::make_shared<std::function<void(bool)>>(std::move(answer));
        alert.buttons.push_back({QStringLiteral("Run Server"), QMessageBox::AcceptRole, [shared] { (*shared)(true); }});
        alert.buttons.push_back(
            {QStringLiteral("Don't Run"), QMessageBox::RejectRole, [shared] { (*shared)(false); }, true});
        // The question is the asking content's: when another project
        // replaces it, the question goes too.
        alert.owner = parent;
        presentAlert(parent, std::move(alert));
    };
    // Does nothing in the standard environment; welcomeContentShown still calls it after the
    // update check.
    environment.welcomeShown = [] {};
    environment.chooseActivityLog = [](QWidget* parent) -> std::optional<QString> {
        const QString file = QFileDialog::getOpenFileName(
            parent, QStringLiteral("Choose a build log"), QString(),
            QStringLiteral("Xcode activity logs (*.xcactivitylog);;All files (*)"));
        if (file.isEmpty())
            return std::nullopt;
        return file;
    };
    // Taken from a build-time macro. An empty value turns off both update checks.
    environment.updateBaseUrl = QStringLiteral(LORVANE_UPDATE_BASE_URL);
    // Milliseconds divided by 1000 keep the fraction: 1500 ms gives 1.5 seconds.
    environment.now = [] { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    return environment;
}

LorvaneApp::LorvaneApp(AppEnvironment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment)),
      m_compilationDatabaseViewFactory(makeCompilationDatabaseWindow) {
    // Started first, so noteWelcomePainted measures from construction.
    m_sinceConstruction.start();
    // Windows are declared in the constructor, so openWindow works before start is called.
    declareWindows();
    // Quitting leaves no language server behind.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &LorvaneApp::endAllProjects);
}

LorvaneApp::~LorvaneApp() = default;

void LorvaneApp::start() { openWindow(QStringLiteral("main")); }

void LorvaneApp::setOpenProjectID(std::optional<std::string> projectID) {
    // Emits only on a real change, so windows that follow the project are not rebuilt needlessly.
    if (projectID == m_openProjectID)
        return;
    m_openProjectID = std::move(projectID);
    Q_EMIT openProjectIDChanged();
}

void LorvaneApp::setShowNoNewVersionAlert(bool show) {
    if (show == m_showNoNewVersionAlert)
        return;
    m_showNoNewVersionAlert = show;
    Q_EMIT showNoNewVersionAlertChanged(show);
}

ModelData& LorvaneApp::modelData() {
    // Created lazily on first request and kept for the whole run.
    if (!m_modelData)
        m_modelData = std::make_unique<ModelData>();
    return *m_modelData;
}

LoadAllSymbolsAction& LorvaneApp::loadAllSymbolsAction() {
    if (!m_loadAllSymbolsAction)
        m_loadAllSymbolsAction = std::make_unique<LoadAllSymbolsAction>();
    return *m_loadAllSymbolsAction;
}

DeveloperModelData& LorvaneApp::developerModelData() {
    if (!m_developerModelData)
        m_developerModelData = std::make_unique<DeveloperModelData>();
    return *m_developerModelData;
}

std::shared_ptr<ProjectManager> LorvaneApp::openProjectManager() const {
    if (!m_openProjectID)
        return nullptr;
    // An ID that is no longer registered gives null, just like having no open project.
    const ProjectTools* tools = ProjectRegistry::shared().find(*m_openProjectID);
    return tools ? tools->projectManager : nullptr;
}

std::shared_ptr<void> LorvaneApp::openProjectCompilationDatabaseStore() const {
    if (!m_openProjectID)
        return nullptr;
    const ProjectTools* tools = ProjectRegistry::shared().find(*m_openProjectID);
    // The store is type-erased as shared_ptr<void>, and only the compilation-database factory uses
    // it.
    return tools ? tools->createSwiftCompilationDatabaseStore : nullptr;
}

void LorvaneApp::returnToWelcome() {
    if (m_openProjectID)
        endProject(*m_openProjectID);
    // The project's load, if one runs, is of no use any more; the next
    // project's window must find the loader idle.
    loadAllSymbolsAction().cancel();
    // The ID is cleared after the project ends, so listeners to openProjectIDChanged find no open
    // project when they ask.
    setOpenProjectID(std::nullopt);
    modelData().clearSymbols();
}

void LorvaneApp::endProject(const std::string& projectID) {
    // The services end while the project is still registered: the windows
    // that still show it hear of its client going, and may ask the project
    // about it. Only then does its entry go.
    const ProjectTools* registered = ProjectRegistry::shared().find(projectID);
    if (!registered)
        return;
    // The entry is copied, so the tools' shared pointers stay held even if the registry changes
    // during the calls below.
    const ProjectTools tools = *registered;
    if (tools.projectManager)
        tools.projectManager->stopFSEventStream();
    if (tools.languageServerManager)
        tools.languageServerManager->shutdownServer();
    ProjectRegistry::shared().remove(projectID);
}

void LorvaneApp::endAllProjects() {
    // IDs are collected first because endProject removes registry entries, so the loop must not
    // walk openProjects while ending them.
    std::vector<std::string> projectIDs;
    for (const auto& [projectID, tools] : ProjectRegistry::shared().openProjects)
        projectIDs.push_back(projectID);
    for (const auto& projectID : projectIDs)
        endProject(projectID);
    // Called once, after every shutdown has started, so the servers can end side by side rather
    // than one after another.
    ServerShutdown::finishAll();
}

void LorvaneApp::saveTypescriptServerConfig(const std::optional<ProjectConfig>& presented,
                                            const ServerSettingsChange& change, QWidget* parent) {
    if (!presented)
        return;
    std::string error;
    // The returned config is used only for its directory in the failure message.
    const ProjectConfig saved = saveServerSettings(*presented, change, &error);
    // On success, or when the window is already gone, no alert is shown.
    if (error.empty() || !parent)
        return;
    Alert alert;
    alert.title = QStringLiteral("The settings could not be saved");
    alert.message = text::toQString("“" + configFilePath(saved.directory) + "” could not be written: " + error);
    presentAlert(parent, std::move(alert));
}

void LorvaneApp::welcomeContentShown() {
    checkForUpdatesInBackground();
    if (m_environment.welcomeShown)
        m_environment.welcomeShown();
}

bool LorvaneApp::backgroundCheckAllowed(double lastRun, double now) {
    // Beyond some 3 million years a date no longer fits; such a value is no
    // time of today.
    constexpr double kLatest = 1e14;
    // !(x > 0) and !(x < limit) also catch NaN. A never-set, negative, NaN or absurd lastRun, or a
    // non-finite now, allows the check. At 1e14 seconds, times 1000, the value still fits in
    // qint64.
    if (!(lastRun > 0) || lastRun > kLatest || !(std::fabs(now) < kLatest))
        return true;
    // fromMSecsSinceEpoch gives local time, so dates compare in the user's time zone. Example:
    // 23:59 yesterday and 00:01 today are different dates, so a check is allowed only two minutes
    // later.
    const QDate last = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(lastRun * 1000.0)).date();
    const QDate today = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(now * 1000.0)).date();
    return last != today;
}

void LorvaneApp::checkForUpdatesInBackground() {
    if (m_environment.updateBaseUrl.isEmpty() || !m_environment.now)
        return;
    bool isNumber = false;
    // A missing or non-numeric setting leaves isNumber false and is treated as never run.
    double lastRun = QSettings(QStringLiteral("Orrelin"), QStringLiteral("Lorvane"))
                         .value(kBackgroundCheckLastRunKey)
                         .toDouble(&isNumber);
    if (!isNumber || !std::isfinite(lastRun))
        lastRun = 0;
    if (!backgroundCheckAllowed(lastRun, m_environment.now()))
        return;
    const CheckForNewVersionAction check(m_environment.updateBaseUrl, m_environment.updateTransferTimeout);
    QPointer<LorvaneApp> self(this);
    // The QPointer makes a result that arrives after the app is destroyed do nothing; a failure is
    // ignored.
    check(this, false, [self](const VersionDefinition& definition) {
        if (self)
            self->recordUpdateCheckAndShowNewVersion(definition);
    }, [] {});
}

void LorvaneApp::recordUpdateCheckAndShowNewVersion(const VersionDefinition& definition) {
    // The time is recorded only when a release is offered, so a day without a new version does not
    // use up that day's check.
    QSettings(QStringLiteral("Orrelin"), QStringLiteral("Lorvane"))
        .setValue(kBackgroundCheckLastRunKey, m_environment.now ? m_environment.now() : 0.0);
    openWindow(QStringLiteral("new-version-available"), QVariant::fromValue(definition));
}

void LorvaneApp::checkForUpdates() {
    // No clock is needed here, because nothing is recorded.
    if (m_environment.updateBaseUrl.isEmpty())
        return;
    const CheckForNewVersionAction check(m_environment.updateBaseUrl, m_environment.updateTransferTimeout);
    QPointer<LorvaneApp> self(this);
    check(
        this, true,
        [self](const VersionDefinition& definition) {
            if (self)
                self->openWindow(QStringLiteral("new-version-available"), QVariant::fromValue(definition));
        },
        [self] {
            if (self)
                self->setShowNoNewVersionAlert(true);
        });
}

void LorvaneApp::deleteAllCustomItemTypes() {
    const auto manager = openProjectManager();
    if (!manager)
        return;
    // Clears the types in memory first, then persists the empty list.
    manager->setCustomItemTypes({});
    manager->saveCustomItemTypes();
}

void LorvaneApp::openFSEventsBrowser() { openWindow(QStringLiteral("fsevents")); }

void LorvaneApp::removeUserDefault(const QString& key) {
    // Uses the same organisation and application names as the update-check setting.
    QSettings(QStringLiteral("Orrelin"), QStringLiteral("Lorvane")).remove(key);
}

void LorvaneApp::testParseActivityLog(QWidget* parent) {
    // Both choosers are required; cancelling either one ends the command silently.
    if (!m_environment.chooseActivityLog || !m_environment.chooseFolder)
        return;
    const std::optional<QString> log = m_environment.chooseActivityLog(parent);
    if (!log)
        return;
    const std::optional<QString> folder = m_environment.chooseFolder(parent);
    if (!folder)
        return;
    // A developer tool: it holds the interface until it has printed.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Runs synchronously on the main thread and writes to the process's standard streams.
    lorvane::testParseActivityLog(text::fromQString(*log), text::fromQString(*folder), std::cout, std::cerr);
    QApplication::restoreOverrideCursor();
}

std::optional<std::string> LorvaneApp::openProjectDirectory() const {
    const auto manager = openProjectManager();
    if (!manager)
        return std::nullopt;
    // With no manager the result is none, so the fsevents window shows paths unchanged.
    return manager->config().directory;
}

void LorvaneApp::noteWelcomePainted() {
    // Only the first paint is recorded; later calls return at once, so the log line and signal
    // appear only once.
    if (m_firstWelcomePaintMs)
        return;
    m_firstWelcomePaintMs = m_sinceConstruction.elapsed();
    logger().info("First paint of the welcome content after " + std::to_string(*m_firstWelcomePaintMs) + " ms");
    Q_EMIT welcomeFirstPainted(*m_firstWelcomePaintMs);
}

void LorvaneApp::declareWindows() {
    using Kind = WindowRouter::Kind;
    m_router.declare(QStringLiteral("main"), QStringLiteral("Orrelin"), Kind::group,
                     [this](const QVariant&) { return new MainWindow(*this); });

    m_router.declare(QStringLiteral("fsevents"), QStringLiteral("FSEvents"), Kind::single, [this](const QVariant&) {
        // The window starts with the current project directory. Because the connection below uses
        // the window as its context, it ends when the window is destroyed.
        auto* window = new FSEventsList(developerModelData(), openProjectDirectory());
        window->setMinimumSize(1100, 480);
        // It follows the project that is open.
        connect(this, &LorvaneApp::openProjectIDChanged, window,
                [this, window] { window->setProjectDirectory(openProjectDirectory()); });
        return window;
    });

    m_router.declare(QStringLiteral("typescript-server-config"), QStringLiteral("Typescript Config"), Kind::group,
                     [this](const QVariant& value) {
                         // An empty or unconvertible value leaves presented empty. The form then
                         // gets a null config, and its saves do nothing.
                         std::optional<ProjectConfig> presented;
                         if (value.canConvert<ProjectConfig>())
                             presented = value.value<ProjectConfig>();
                         // The pointer into presented is valid only inside this lambda; the view
                         // takes its initial strings here.
                         const ProjectConfig* config = presented ? &*presented : nullptr;
                         auto* window = new QWidget();
                         auto* layout = new QVBoxLayout(window);
                         auto* form = new TypescriptServerConfigView(
                             TypescriptServerConfigView::initialServerPath(config),
                             TypescriptServerConfigView::initialEnvPath(config), nullptr, window);
                         layout->addWidget(form);
                         // The window's copy of the configuration never changes.
                         QPointer<QWidget> alive(window);
                         form->setOnSave([this, presented, alive](const ServerSettingsChange& change) {
                             saveTypescriptServerConfig(presented, change, alive);
                         });
                         return window;
                     });

    m_router.declare(QStringLiteral("new-version-available"), QStringLiteral("Software Update"), Kind::group,
                     [this](const QVariant& value) -> QWidget* {
                         // A value without a VersionDefinition opens the fixed-size text saying
                         // this is the latest version.
                         if (!value.canConvert<VersionDefinition>()) {
                             auto* window =
                                 textWindow(QStringLiteral("You're running the latest available version."));
                             window->setFixedSize(300, 62);
                             return window;
                         }
                         const auto definition = value.value<VersionDefinition>();
                         // Passes the environment's openUrl, so the view's links open through the
                         // replaceable hook.
                         return new NewVersionAvailableView(definition.identifier, definition.notes,
                                                            definition.directDownload, appVersion(),
                                                            m_environment.openUrl);
                     });

    m_router.declare(QStringLiteral("create-swift-compilation-database"),
                     QStringLiteral("Create Swift Compilation Database"), Kind::single, [this](const QVariant&) {
                         auto* window = new QWidget();
                         auto* layout = new QVBoxLayout(window);
                         layout->setContentsMargins(0, 0, 0, 0);
                         // Filled at once for the project open now.
                         fillCompilationDatabaseWindow(window);
                         // It follows the project that is open. Queued: the
                         // wizard's own "Close current project" leaves it.
                         connect(this, &LorvaneApp::openProjectIDChanged, window,
                                 [this, window] { fillCompilationDatabaseWindow(window); }, Qt::QueuedConnection);
                         return window;
                     });
}

void LorvaneApp::fillCompilationDatabaseWindow(QWidget* window) {
    QLayout* layout = window->layout();
    // takeAt(0) until it returns null removes every item. Old widgets are hidden at once and
    // deleted later, so a widget whose code is still running is not destroyed under it.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        // Deleting the layout item frees only the item; its widget is already scheduled through
        // deleteLater.
        delete item;
    }
    const auto store = openProjectCompilationDatabaseStore();
    // Without a store or a factory, the window shows a message and becomes resizable again.
    // setMaximumSize undoes an earlier setFixedSize.
    if (!store || !m_compilationDatabaseViewFactory) {
        layout->addWidget(textWindow(QStringLiteral("No Swift project is currently open.")));
        window->setMinimumSize(420, 120);
        window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        return;
    }
    layout->addWidget(m_compilationDatabaseViewFactory(store, *this));
    // setFixedSize sets the minimum and maximum to 680 by 500, which locks the wizard's size.
    window->setFixedSize(680, 500);
}

}  // namespace lorvane
