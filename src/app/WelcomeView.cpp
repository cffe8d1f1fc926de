/*
 * Builds the welcome content and carries out the opening of a project folder. The constructor lays
 * out the header, the Open project and link buttons, and a RecentProjectsList from the stored
 * data; choosing a folder or a recent row leads to openProject. openProject checks the folder,
 * loads and saves its settings, creates the server manager, file-event handler and source cache,
 * registers them under the folder URL, and asks decideServerLaunch whether the server may run. If
 * allowed, startServerAndFinish starts the server, marks the project open in the model and the
 * app, and stores it in the recent projects. Errors show as alerts whose dismissal resets the
 * view's alert state.
 */
#include "app/WelcomeView.h"

#include "compiledb/CreateSwiftCompilationDatabaseStore.h"

#include "app/Alerts.h"
#include "app/LorvaneApp.h"
#include "app/RecentProjectsList.h"
#include "browser/TextStyles.h"
#include "lsp/LSPServer.h"
#include "lsp/LanguageServerManager.h"
#include "lsp/SystemInfo.h"
#include "platform/FileUrl.h"
#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/Text.h"
#include "project/FSEventsHandler.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"
#include "project/ProjectRegistry.h"
#include "project/ServerTrust.h"
#include "project/SourceCache.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

#include <dirent.h>

#include <filesystem>
#include <system_error>

namespace lorvane {

namespace {

namespace fs = std::filesystem;

// Whether a modal dialog on show blocks the input of widget's window: one
// modal to the whole application, or to that window or a window it belongs to.
bool isBlockedByModalDialog(const QWidget* widget) {
    // Goes through every visible modal top-level other than widget's own window. An
    // application-modal one blocks at once; a window-modal one blocks when widget's window is in
    // its chain of parent windows.
    const QWidget* window = widget->window();
    for (const QWidget* top : QApplication::topLevelWidgets()) {
        if (top == window || !top->isVisible() || top->windowModality() == Qt::NonModal)
            continue;
        if (top->windowModality() == Qt::ApplicationModal)
            return true;
        // Each step climbs from a window to that window's parent, so a dialog opened from a dialog
        // of widget's window is found too.
        for (const QWidget* parent = top->parentWidget(); parent; parent = parent->window()->parentWidget()) {
            if (parent->window() == window)
                return true;
        }
    }
    return false;
}

// One logger for this file, created on first use.
const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.main", "WelcomeView");
    return instance;
}

QLabel* plainLabel(const QString& text, TextStyle style, QWidget* parent) {
    // Plain text, so a name that contains markup characters shows exactly as written.
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(fontFor(style));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Whether the folder is there and can be listed.
bool isReadableFolder(const std::string& path) {
    // is_directory with an error code reports failure as false rather than throwing. opendir then
    // checks that the folder may be listed, and the handle is closed at once.
    std::error_code error;
    if (!fs::is_directory(path, error))
        return false;
    DIR* listing = ::opendir(path.c_str());
    if (!listing)
        return false;
    ::closedir(listing);
    return true;
}

// Wraps text in typographic double quotes for alert messages.
QString inQuotes(const std::string& text) { return QStringLiteral("“") + text::toQString(text) + QStringLiteral("”"); }

}  // namespace

const QUrl& WelcomeView::featuresUrl() {
    // Each link target is built once and returned by reference, so pointers to it stay valid.
    static const QUrl url(QStringLiteral("https://orrelin.com/lorvane/features"));
    return url;
}

const QUrl& WelcomeView::changelogUrl() {
    static const QUrl url(QStringLiteral("https://orrelin.com/lorvane/changelog"));
    return url;
}

const QUrl& WelcomeView::emailUrl() {
    static const QUrl url(QStringLiteral("mailto:lorvane@orrelin.com"));
    return url;
}

std::string folderPathOfURL(const std::string& folderURL) {
    std::string path = fileurl::decodedPath(folderURL);
    // Trailing slashes are dropped except for a lone root: a URL decoded to "/a/b/" gives "/a/b",
    // and "/" stays "/".
    while (path.size() > 1 && path.ends_with('/'))
        path.pop_back();
    return path;
}

QString missingServerMessage(const std::string& path, ProjectConfig::CodeLanguage language) {
    std::string message = "This project has its language server configured to `" + path +
                          "`, but that file path doesn't exist on disk.";
    // The npm hint is added only for JavaScript and TypeScript projects.
    if (language == ProjectConfig::CodeLanguage::javascript || language == ProjectConfig::CodeLanguage::typescript)
        message += " If you haven't installed it, you can do so by running `npm install -g "
                   "typescript-language-server typescript` in your terminal.";
    return text::toQString(message);
}

WelcomeView::WelcomeView(LorvaneApp& app, QWidget* parent) : QWidget(parent), m_app(app) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // The left column centres the header and buttons vertically with stretches on both sides; the
    // right column is the fixed-width recent list.
    auto* left = new QVBoxLayout();
    left->setContentsMargins(20, 20, 20, 20);
    left->addStretch(1);
    auto* header = new QVBoxLayout();
    header->setSpacing(6);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("appIcon"));
    icon->setPixmap(QIcon(QStringLiteral(":/AppIcon.svg")).pixmap(QSize(100, 100)));
    icon->setFixedSize(100, 100);
    icon->setScaledContents(true);
    header->addWidget(icon, 0, Qt::AlignHCenter);
    auto* name = plainLabel(QStringLiteral("Orrelin"), TextStyle::largeTitle, this);
    name->setWordWrap(true);
    header->addWidget(name);
    auto* version = plainLabel(text::toQString("Version " + appVersion()), TextStyle::headline, this);
    version->setObjectName(QStringLiteral("versionLine"));
    QFont light = version->font();
    light.setWeight(QFont::Light);
    version->setFont(light);
    version->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(version);
    left->addLayout(header);
    left->addSpacing(20);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_openButton = new QPushButton(QStringLiteral("Open project"), this);
    m_openButton->setDefault(true);
    buttons->addWidget(m_openButton);
    const std::pair<QString, const QUrl*> links[] = {
        {QStringLiteral("See features"), &featuresUrl()},
        {QStringLiteral("View changelog"), &changelogUrl()},
        {QStringLiteral("Email me"), &emailUrl()},
    };
    for (const auto& [title, url] : links) {
        auto* button = new QPushButton(title, this);
        // Each button keeps its own copy of the URL, and opens it only when the environment
        // provides openUrl.
        connect(button, &QPushButton::clicked, this, [this, url = *url] {
            if (m_app.environment().openUrl)
                m_app.environment().openUrl(url);
        });
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    left->addLayout(buttons);
    left->addStretch(1);
    row->addLayout(left, 1);

    // A recent row opens by its stored URL and goes through the same checks as a chosen folder.
    m_recents = RecentProjectsList::fromStoredData(
        readRecentProjectsData(), [this](const RecentProject& project) { openProject(project.url); }, this);
    row->addWidget(m_recents);

    connect(m_openButton, &QPushButton::clicked, this, &WelcomeView::chooseAndOpenProject);
    // Return anywhere in the content is "Open project" (the recent-projects
    // list keeps Return for its rows).
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // Shortcuts are matched before the input a modal dialog blocks
            // is dropped: Return belongs to the dialog then.
            if (!isBlockedByModalDialog(this))
                chooseAndOpenProject();
        });
    }
}

void WelcomeView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // Tells the app once, on the first paint, that the welcome content has been drawn; later
    // paints only draw.
    if (!m_painted) {
        m_painted = true;
        m_app.noteWelcomePainted();
    }
}

void WelcomeView::chooseAndOpenProject() {
    // Does nothing when the environment has no folder chooser or the choice is cancelled.
    if (!m_app.environment().chooseFolder)
        return;
    const std::optional<QString> folder = m_app.environment().chooseFolder(this);
    if (!folder)
        return;
    openProject(fileurl::fileUrlFromPath(text::fromQString(*folder), true));
}

void WelcomeView::openProject(const std::string& folderURL) {
    // Clears what an earlier attempt left behind: its config, so a later error alert offers no
    // settings for it, and any server error in the model.
    m_lastAttemptedProjectConfig.reset();
    ModelData& model = m_app.modelData();
    model.setServerError(std::nullopt);
    model.setShowServerError(false);

    const std::string folderPath = folderPathOfURL(folderURL);
    // A recent project's folder may have gone since, or a chosen one been
    // removed: say so rather than call it unsupported.
    if (!isReadableFolder(folderPath)) {
        presentGoneFolderAlert(folderPath);
        return;
    }
    if (ProjectManager::detectLanguage(folderPath) == ProjectConfig::CodeLanguage::unknown) {
        // Stays set until the unsupported-project alert is dismissed.
        m_errorOpeningProject = true;
        presentUnsupportedAlert();
        return;
    }

    // An earlier open of the folder that did not finish (a failed start)
    // left its entry: its watcher and server end before new ones start.
    if (ProjectRegistry::shared().find(folderURL))
        m_app.endProject(folderURL);

    // The loaded config gets the folder path as its directory before anything else reads it; the
    // server manager below takes its directory from there.
    const std::shared_ptr<ProjectManager> manager = ProjectManager::load(folderPath, &model);
    {
        ProjectConfig opened = manager->config();
        opened.directory = folderPath;
        manager->setConfig(std::move(opened));
    }
    if (!manager->movedAsideFiles().empty() || !manager->linkedSettings().empty()) {
        // A single warning lists each linked-settings notice, then each unreadable file and where
        // it was moved, then that defaults are used; the open goes on.
        QStringList lines;
        for (const SettingsLink& link : manager->linkedSettings())
            lines << text::toQString(link.notice());
        for (const auto& moved : manager->movedAsideFiles())
            lines << inQuotes(moved.path) + QStringLiteral(" could not be read and was moved to ") +
                         inQuotes(moved.movedPath) + QStringLiteral(".");
        lines << QStringLiteral("The project opens with default settings.");
        presentAlert(this, Alert{QStringLiteral("Project settings could not be read"), lines.join(QLatin1Char('\n')),
                                 QMessageBox::Warning, {}, {}, {}});
    }

    auto serverManager = makeSharedQObject<LanguageServerManager>(manager->config().languageServerConfig,
                                                                  manager->config().directory);
    // A server's errors count only while its project is the model's (a left
    // project's server may still be ending).
    serverManager->setDoUponServerErrorThunk([modelPointer = QPointer<ModelData>(&model),
                                              folderURL](const ServerError& error) {
        if (!modelPointer)
            return;
        if (modelPointer->projectID() != folderURL) {
            logger().notice("Dropped a server error of " + folderURL + ", which is not open: " + error.message());
            return;
        }
        modelPointer->setServerError(error);
        modelPointer->setShowServerError(true);
    });

    auto fsEventsHandler = std::make_shared<FSEventsHandler>(folderURL, &model);

    // Settings behind a symbolic link were told of above and stay unwritten.
    std::string failure;
    // Linked settings count as written with nothing done. Otherwise the config directory is
    // created: if that fails, failedPath names the directory; if not, the config is saved and
    // failedPath names the file instead.
    bool written = manager->isConfigLinked() || manager->createConfigDirectoryIfNeeded(&failure);
    std::string failedPath = configDirectoryPath(folderPath);
    if (written && !manager->isConfigLinked()) {
        written = manager->config().save(&failure);
        failedPath = configFilePath(folderPath);
    }
    // A failed write only warns: the project still opens.
    if (!written) {
        presentAlert(this, Alert{QStringLiteral("The project settings could not be saved"),
                                 inQuotes(failedPath) + QStringLiteral(" could not be written: ") +
                                     text::toQString(failure) +
                                     QStringLiteral("\nThe project opens, but changes to its settings are not kept."),
                                 QMessageBox::Warning, {}, {}, {}});
    }

    // Each file event is posted to the main thread and handled only while the handler is still
    // alive; the weak pointer keeps the manager from owning the handler.
    manager->setFSEventHandler([handler = std::weak_ptr<FSEventsHandler>(fsEventsHandler)](const FileSystemEvent& event) {
        postToMain(applicationContext(), [handler, event] {
            if (const auto alive = handler.lock())
                alive->handle(event);
        });
    });
    manager->startFSEventStream();

    ProjectTools tools;
    tools.projectManager = manager;
    tools.languageServerManager = serverManager;
    tools.fsEventsHandler = fsEventsHandler;
    tools.sourceCache = std::make_shared<SourceCache>();
    // Only SourceKit-LSP projects get a store for creating a Swift compilation database.
    if (manager->config().languageServerConfig.serverType == ProjectConfig::LanguageServer::sourceKitLSP)
        compiledb::setCreateSwiftCompilationDatabaseStore(
            tools, compiledb::makeCreateSwiftCompilationDatabaseStore(manager->config()));
    // Registered before the launch decision, so that startServerAndFinish can find the tools by
    // folder URL and check that the server is still the one asked about.
    ProjectRegistry::shared().registerProject(folderURL, std::move(tools));

    // Kept for the Edit Server Settings button of a later error alert.
    m_lastAttemptedProjectConfig = manager->config();

    QPointer<WelcomeView> self(this);
    // The answer may come after a trust prompt. It is dropped if this view is gone, a refusal is
    // reported as a start error, and the manager is passed on only if it still exists.
    decideServerLaunch(m_app, this, manager->config(), serverManager,
                       [self, folderURL, folderPath, asked = std::weak_ptr<LanguageServerManager>(serverManager)](
                           bool start) {
                           if (!self)
                               return;
                           if (!start) {
                               self->reportStartError(QStringLiteral("The language server was not started."));
                               return;
                           }
                           self->startServerAndFinish(folderURL, folderPath, asked.lock());
                       });
}

void WelcomeView::startServerAndFinish(const std::string& folderURL, const std::string& folderPath,
                                       const std::shared_ptr<LanguageServerManager>& serverManager) {
    // Only the server that was asked about starts: a later open of the folder
    // (from another window) has one of its own, found anew, and asks for it.
    const ProjectTools* tools = ProjectRegistry::shared().find(folderURL);
    // A missing registration, a gone manager or a different manager under the URL ends the open
    // here without a message.
    if (!tools || !serverManager || tools->languageServerManager != serverManager)
        return;
    const std::shared_ptr<ProjectManager> manager = tools->projectManager;
    // A server that fails to start otherwise (its files changed since they
    // were found) ends as a refused one does: the project opens and says why.
    std::optional<ServerError> failure;
    try {
        serverManager->startServer();
    } catch (const ServerStartError& error) {
        logger().error(std::string("Could not start the language server: ") + error.what());
        // A missing server file stops the open with an alert, and the project is not marked open;
        // other start failures are kept while the open goes on.
        if (error.missingFilePath()) {
            reportStartError(missingServerMessage(*error.missingFilePath(), manager->config().language));
            return;
        }
        failure = ServerError::startFailed(error.what());
    } catch (const std::exception& error) {
        logger().error(std::string("Could not start the language server: ") + error.what());
        failure = ServerError::startFailed(error.what());
    }

    ModelData& model = m_app.modelData();
    // The model's project ID is the one the error handler from openProject compares against.
    model.setProjectID(folderURL);
    // The main windows replace this content, once control is back in the
    // event loop.
    m_app.setOpenProjectID(folderURL);

    // The folder name is capitalized word by word, so "my app" becomes "My App"; the updated list
    // moves an entry with the same URL to the front or adds this one there.
    const std::string name = capitalized(fs::path(folderPath).filename().string());
    storeRecentProjects(updatedRecentProjects(readRecentProjects(), RecentProject{name, folderURL}));

    std::vector<ModelData::TopLevelScope> scopes;
    for (const std::string& url : manager->topLevelDirectories()) {
        // Each top-level directory becomes a scope named by its last component plus a slash: the
        // folder "/x/src/" gives "src/".
        const std::string path = folderPathOfURL(url);
        scopes.push_back({fs::path(path).filename().string() + "/", url});
    }
    model.setTopLevelScopes(std::move(scopes));
    checkCompilationDatabase(folderPath, manager->config());
    // Forwarded only after the model's project ID is folderURL, the condition that the error
    // handler set in openProject checks.
    if (failure)
        serverManager->forwardServerError(*failure);
}

void decideServerLaunch(LorvaneApp& app, QWidget* parent, const ProjectConfig& config,
                        const std::shared_ptr<LanguageServerManager>& serverManager,
                        std::function<void(bool start)> decided) {
    // What is shown, approved and run is what the server manager found.
    const ServerLaunch& launch = serverManager->launch();
    const RunningProgram program(launch);
    if (launch.error) {
        // Nothing of it can start: nothing is asked or approved, and the
        // start says why.
        decided(true);
        return;
    }
    if (ServerTrust::isTrustedDefault(config, program)) {
        ServerTrust::approve(config, program);
        decided(true);
        return;
    }
    if (ServerTrust::isApproved(config, program)) {
        decided(true);
        return;
    }
    if (!app.environment().trustPrompt) {
        decided(false);
        return;
    }
    app.environment().trustPrompt(
        parent, TrustRequest{config.directory, config, program.path, program.interpreters},
        [config, program, launch, asked = std::weak_ptr<LanguageServerManager>(serverManager),
         decided = std::move(decided)](bool run) {
            // Approval is stored whenever the user agrees, even when the answer is then dropped.
            if (run)
                ServerTrust::approve(config, program);
            // A launch found anew meanwhile is not the one that was asked about.
            if (const auto manager = asked.lock(); manager && manager->launch() != launch)
                return;
            // If the manager is gone the answer still goes through, and startServerAndFinish then
            // finds no manager.
            decided(run);
        });
}

void WelcomeView::checkCompilationDatabase(const std::string& folderPath, const ProjectConfig& config) {
    // Only for SourceKit-LSP: a folder without compile_commands.json, or one where the check
    // itself fails, raises the model's flag for the create-database alert.
    if (config.languageServerConfig.serverType != ProjectConfig::LanguageServer::sourceKitLSP)
        return;
    std::error_code error;
    if (!fs::exists(fs::path(folderPath) / "compile_commands.json", error))
        m_app.modelData().setShowCreateCompilationDatabaseAlert(true);
}

void WelcomeView::reportStartError(QString body) {
    // Stores the title and body, marks the alert as shown, then presents it.
    m_errorAlertBody = std::move(body);
    m_errorAlertTitle = QStringLiteral("Error running language server.");
    m_showErrorAlert = true;
    presentErrorAlert();
}

void WelcomeView::presentErrorAlert() {
    QPointer<WelcomeView> self(this);
    Alert alert;
    alert.title = m_errorAlertTitle;
    alert.message = m_errorAlertBody;
    // Dismissal clears the stored alert state, if the view still exists.
    alert.onDismiss = [self] {
        if (!self)
            return;
        self->m_showErrorAlert = false;
        self->m_errorAlertBody.clear();
        self->m_errorAlertTitle.clear();
    };
    // The settings button appears only when an attempt got far enough to record its config; it
    // opens the server-config window with that config.
    if (const auto config = m_lastAttemptedProjectConfig) {
        QPointer<LorvaneApp> app(&m_app);
        alert.buttons.push_back({QStringLiteral("Edit Server Settings…"), QMessageBox::ActionRole, [app, config] {
                                     if (app)
                                         app->openWindow(QStringLiteral("typescript-server-config"),
                                                         QVariant::fromValue(*config));
                                 }});
    }
    alert.buttons.push_back({QStringLiteral("Ok"), QMessageBox::AcceptRole, {}, true});
    presentAlert(this, std::move(alert));
}

void WelcomeView::presentUnsupportedAlert() {
    QPointer<WelcomeView> self(this);
    Alert alert;
    alert.title = QStringLiteral("Unsupported Project");
    alert.message = QStringLiteral("This directory doesn't have any source files that Orrelin currently supports.");
    // Dismissal clears m_errorOpeningProject, which openProject set before showing this alert.
    alert.onDismiss = [self] {
        if (self)
            self->m_errorOpeningProject = false;
    };
    presentAlert(this, std::move(alert));
}

void WelcomeView::presentGoneFolderAlert(const std::string& folderPath) {
    // Shown when the folder is missing or cannot be listed; no state is kept for it.
    Alert alert;
    alert.title = QStringLiteral("Project folder not found");
    alert.message = inQuotes(folderPath) + QStringLiteral(" doesn't exist or can't be read.");
    presentAlert(this, std::move(alert));
}

}  // namespace lorvane
