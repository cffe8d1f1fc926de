#include "app/LorvaneApp.h"

#include "app/Alerts.h"
#include "app/CompilationDatabaseWindow.h"
#include "app/MainWindow.h"
#include "browser/TypescriptServerConfigView.h"
#include "lsp/LanguageServerManager.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "project/LoadAllSymbolsAction.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"
#include "project/ProjectRegistry.h"
#include "project/ServerSettings.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QVBoxLayout>

namespace lorvane {

namespace {

const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.main", "LorvaneApp");
    return instance;
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// A window showing one centred text with the default padding.
QWidget* textWindow(const QString& text) {
    auto* window = new QWidget();
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(plainLabel(text, window));
    return window;
}

QString describedEnvironment(const ProjectConfig& config) {
    const auto& environment = config.languageServerConfig.environment;
    if (!environment)
        return QStringLiteral("(inherited from Orrelin)");
    QStringList lines;
    for (const auto& [name, value] : *environment)
        lines << text::toQString(name + "=" + value);
    return lines.isEmpty() ? QStringLiteral("(empty)") : lines.join(QLatin1Char('\n'));
}

}  // namespace

AppEnvironment AppEnvironment::standard() {
    AppEnvironment environment;
    environment.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    environment.chooseFolder = [](QWidget* parent) -> std::optional<QString> {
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
        alert.message = QStringLiteral("The settings of “%1” start a program that Orrelin has not run for this "
                                       "folder before. Run it only if you trust where the folder came from.\n\n"
                                       "Program: %2\nArguments: %3\nEnvironment:\n%4")
                            .arg(text::toQString(request.folder), text::toQString(server.executablePath),
                                 arguments.isEmpty() ? QStringLiteral("(none)") : arguments.join(QLatin1Char(' ')),
                                 describedEnvironment(request.config));
        auto shared = std::make_shared<std::function<void(bool)>>(std::move(answer));
        alert.buttons.push_back({QStringLiteral("Run Server"), QMessageBox::AcceptRole, [shared] { (*shared)(true); }});
        alert.buttons.push_back(
            {QStringLiteral("Don't Run"), QMessageBox::RejectRole, [shared] { (*shared)(false); }, true});
        presentAlert(parent, std::move(alert));
    };
    environment.welcomeShown = [] {};
    return environment;
}

LorvaneApp::LorvaneApp(AppEnvironment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment)),
      m_compilationDatabaseViewFactory(makeCompilationDatabaseWindow) {
    m_sinceConstruction.start();
    declareWindows();
}

LorvaneApp::~LorvaneApp() = default;

void LorvaneApp::start() { openWindow(QStringLiteral("main")); }

void LorvaneApp::setOpenProjectID(std::optional<std::string> projectID) {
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
    if (!m_modelData)
        m_modelData = std::make_unique<ModelData>();
    return *m_modelData;
}

LoadAllSymbolsAction& LorvaneApp::loadAllSymbolsAction() {
    if (!m_loadAllSymbolsAction)
        m_loadAllSymbolsAction = std::make_unique<LoadAllSymbolsAction>();
    return *m_loadAllSymbolsAction;
}

std::shared_ptr<ProjectManager> LorvaneApp::openProjectManager() const {
    if (!m_openProjectID)
        return nullptr;
    const ProjectTools* tools = ProjectRegistry::shared().find(*m_openProjectID);
    return tools ? tools->projectManager : nullptr;
}

std::shared_ptr<void> LorvaneApp::openProjectCompilationDatabaseStore() const {
    if (!m_openProjectID)
        return nullptr;
    const ProjectTools* tools = ProjectRegistry::shared().find(*m_openProjectID);
    return tools ? tools->createSwiftCompilationDatabaseStore : nullptr;
}

void LorvaneApp::returnToWelcome() {
    if (const auto manager = openProjectManager())
        manager->stopFSEventStream();
    setOpenProjectID(std::nullopt);
    modelData().clearSymbols();
}

void LorvaneApp::saveTypescriptServerConfig(const std::optional<ProjectConfig>& presented,
                                            const ServerSettingsChange& change, QWidget* parent) {
    if (!presented)
        return;
    std::string error;
    const ProjectConfig saved = saveServerSettings(*presented, change, &error);
    if (error.empty() || !parent)
        return;
    Alert alert;
    alert.title = QStringLiteral("The settings could not be saved");
    alert.message = text::toQString("“" + configFilePath(saved.directory) + "” could not be written: " + error);
    presentAlert(parent, std::move(alert));
}

void LorvaneApp::noteWelcomePainted() {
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

    m_router.declare(QStringLiteral("fsevents"), QStringLiteral("FSEvents"), Kind::single, [](const QVariant&) {
        auto* window = new QWidget();
        window->setMinimumSize(1100, 480);
        return window;
    });

    m_router.declare(QStringLiteral("typescript-server-config"), QStringLiteral("Typescript Config"), Kind::group,
                     [this](const QVariant& value) {
                         std::optional<ProjectConfig> presented;
                         if (value.canConvert<ProjectConfig>())
                             presented = value.value<ProjectConfig>();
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
                     [](const QVariant&) {
                         auto* window = textWindow(QStringLiteral("You're running the latest available version."));
                         window->setFixedSize(300, 62);
                         return window;
                     });

    m_router.declare(QStringLiteral("create-swift-compilation-database"),
                     QStringLiteral("Create Swift Compilation Database"), Kind::single, [this](const QVariant&) {
                         const auto store = openProjectCompilationDatabaseStore();
                         if (!store || !m_compilationDatabaseViewFactory) {
                             QWidget* empty = textWindow(QStringLiteral("No Swift project is currently open."));
                             empty->setMinimumSize(420, 120);
                             return empty;
                         }
                         auto* window = m_compilationDatabaseViewFactory(store, *this);
                         window->setFixedSize(680, 500);
                         return window;
                     });
}

}  // namespace lorvane
