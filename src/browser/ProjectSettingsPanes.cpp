/*
 * Builds the project settings panes and saves their edits into the open project's configuration.
 * makeProjectSettingsPane picks a pane by the project's language server type. The TypeScript pane
 * wires its server form and exclusions editor to a ProjectSettingsSaver. On each call, save looks
 * the project manager up in ProjectRegistry, applies a change function to the current config,
 * writes it to disk and approves it again when the starting config was trusted. The Swift pane
 * only explains and hands a window identifier to its OpenWindow callback.
 */
#include "browser/ProjectSettingsPanes.h"

#include "browser/TextStyles.h"
#include "browser/TypescriptProjectExclusionsView.h"
#include "browser/TypescriptServerConfigView.h"
#include "platform/Log.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"
#include "project/ProjectRegistry.h"
#include "project/ServerTrust.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace lorvane {

namespace {

const Logger& logger() {
    static const Logger logger("com.orrelin.lorvane.browser", "ProjectSettings");
    return logger;
}

// Null when the identifier is not registered, so every caller checks before using the manager.
ProjectManager* projectManagerOf(const std::string& openProjectID) {
    const ProjectTools* tools = ProjectRegistry::shared().find(openProjectID);
    return tools ? tools->projectManager.get() : nullptr;
}

}  // namespace

ProjectSettingsSaver::ProjectSettingsSaver(std::string openProjectID, QWidget* warningParent)
    : m_openProjectID(std::move(openProjectID)), m_warningParent(warningParent),
      m_warning(logger(), QStringLiteral("The settings could not be saved")) {}

void ProjectSettingsSaver::save(const std::function<ProjectConfig(ProjectConfig)>& change) {
    ProjectManager* manager = projectManagerOf(m_openProjectID);
    if (!manager) {
        logger().error("No open project " + m_openProjectID + " to save the settings of");
        return;
    }
    const ProjectConfig startedFrom = manager->config();
    // Trust is judged on the config before the change, so a trusted project keeps its approval
    // after an edit, while saving never approves an untrusted one.
    const bool trusted = ServerTrust::isTrusted(startedFrom);
    manager->setConfig(change(startedFrom));

    // Looked up again after setConfig rather than reusing the pointer; if the project is no longer
    // registered, nothing is written or reported.
    manager = projectManagerOf(m_openProjectID);
    if (!manager)
        return;
    const ProjectConfig& config = manager->config();
    // Taken before writing so that both the failure warning and the success report name the same
    // file.
    const std::string path = configFilePath(config.directory);
    std::string error;
    // The config is saved only once its folder exists; either step fills error, and an empty error
    // is shown as "unknown error". The in-memory config set above stays changed whichever way this
    // goes.
    if (!manager->createConfigDirectoryIfNeeded(&error) || !config.save(&error)) {
        m_warning.failed(m_warningParent, path, error.empty() ? std::string("unknown error") : error);
        return;
    }
    m_warning.succeeded(path);
    if (trusted)
        ServerTrust::approve(config);
}

void ProjectSettingsSaver::saveTypescriptServerSettings(const ServerSettingsChange& result) {
    // result is captured by reference, which holds because save calls the change before it
    // returns.
    save([&](ProjectConfig config) { return withServerSettings(std::move(config), result); });
}

void ProjectSettingsSaver::saveExclusionPatterns(const std::vector<std::string>& patterns) {
    save([&](ProjectConfig config) {
        // The whole list replaces the old one, empty patterns included.
        config.exclusionPatterns = patterns;
        return config;
    });
}

TypescriptProjectSettingsPane::TypescriptProjectSettingsPane(std::string openProjectID, QWidget* parent)
    : QWidget(parent), m_saver(openProjectID, this) {
    setWindowTitle(title());
    const ProjectManager* manager = projectManagerOf(openProjectID);
    // Without an open project the pane shows a default config; its saves then log an error and
    // write nothing.
    const ProjectConfig config = manager ? manager->config() : ProjectConfig{};

    auto* layout = new QVBoxLayout(this);
    m_form = new TypescriptServerConfigView(
        TypescriptServerConfigView::initialServerPath(&config), TypescriptServerConfigView::initialEnvPath(&config),
        [this](const ServerSettingsChange& result) { m_saver.saveTypescriptServerSettings(result); }, this);
    layout->addWidget(m_form);
    layout->addWidget(divider(this));
    m_exclusions = new TypescriptProjectExclusionsView(
        config.exclusionPatterns,
        [this](const std::vector<std::string>& patterns) { m_saver.saveExclusionPatterns(patterns); }, QString(), this);
    // The empty text is replaced inside the view by the joined patterns; stretch 1 gives the
    // editor the spare height.
    layout->addWidget(m_exclusions, 1);
}

const QString& SwiftProjectSettingsPane::explanation() {
    static const QString text = QStringLiteral(
        "Swift supports depends on a compilation database: a file named <code>compile_commands.json</code> in the "
        "root of your project listing all the relevant source files and the commands with which they're compiled. "
        "Xcode doesn't have a way of generating one automatically, but Orrelin can create one for you by running a "
        "clean build and parsing the build logs.");
    return text;
}

SwiftProjectSettingsPane::SwiftProjectSettingsPane(OpenWindow openWindow, QWidget* parent)
    : QWidget(parent), m_openWindow(std::move(openWindow)) {
    setWindowTitle(title());
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(explanation(), this);
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    layout->addWidget(text);
    m_wizardButton = new QPushButton(QStringLiteral("Open compilation database wizard…"), this);
    // Keeps the button from becoming the default one that Enter presses when it has the focus.
    m_wizardButton->setAutoDefault(false);
    layout->addWidget(m_wizardButton, 0, Qt::AlignLeft);
    layout->addWidget(divider(this));
    layout->addStretch(1);
    connect(m_wizardButton, &QPushButton::clicked, this, [this] {
        // An empty OpenWindow leaves the button doing nothing.
        if (m_openWindow)
            m_openWindow(wizardWindowID());
    });
}

QWidget* makeProjectSettingsPane(const std::string& openProjectID, OpenWindow openWindow, QWidget* parent) {
    const ProjectManager* manager = projectManagerOf(openProjectID);
    if (!manager)
        return nullptr;
    // Only TypeScript and SourceKit-LSP projects get a pane; any other server type, like an
    // unregistered project, gives null.
    switch (manager->config().languageServerConfig.serverType) {
    case LanguageServer::typescript: return new TypescriptProjectSettingsPane(openProjectID, parent);
    case LanguageServer::sourceKitLSP: return new SwiftProjectSettingsPane(std::move(openWindow), parent);
    default: return nullptr;
    }
}

}  // namespace lorvane
