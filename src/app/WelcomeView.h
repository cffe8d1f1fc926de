#pragma once

#include "app/RecentProjects.h"
#include "project/ProjectConfig.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QPushButton;

namespace lorvane {

class LanguageServerManager;
class LorvaneApp;
class RecentProjectsList;

// The main window's content while no project is open: the application's
// icon, name and version, "Open project" (Return), three links, and the
// recent projects on the right. It runs the open-project routine and shows
// the alerts through which an open fails.
class WelcomeView : public QWidget {
    Q_OBJECT

public:
    // The fixed addresses of the three links.
    static const QUrl& featuresUrl();
    static const QUrl& changelogUrl();
    static const QUrl& emailUrl();

    explicit WelcomeView(LorvaneApp& app, QWidget* parent = nullptr);

    // Opens the project folder at folderURL (a file URL text ending in "/").
    void openProject(const std::string& folderURL);
    // "Open project": asks for a folder and opens it.
    void chooseAndOpenProject();

    // Sets ModelData's compilation-database alert flag for a Swift project
    // without "compile_commands.json".
    void checkCompilationDatabase(const std::string& folderPath, const ProjectConfig& config);

    // The alert state.
    bool errorOpeningProject() const { return m_errorOpeningProject; }
    bool showErrorAlert() const { return m_showErrorAlert; }
    const QString& errorAlertTitle() const { return m_errorAlertTitle; }
    const QString& errorAlertBody() const { return m_errorAlertBody; }
    const std::optional<ProjectConfig>& lastAttemptedProjectConfig() const { return m_lastAttemptedProjectConfig; }

    RecentProjectsList* recentProjectsList() const { return m_recents; }
    QPushButton* openButton() const { return m_openButton; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The open routine from the launch on, once the launch of serverManager
    // may go ahead; nothing when the folder's entry holds another manager.
    void startServerAndFinish(const std::string& folderURL, const std::string& folderPath,
                              const std::shared_ptr<LanguageServerManager>& serverManager);
    void reportStartError(QString body);
    void presentErrorAlert();
    void presentUnsupportedAlert();
    void presentGoneFolderAlert(const std::string& folderPath);

    LorvaneApp& m_app;
    RecentProjectsList* m_recents = nullptr;
    QPushButton* m_openButton = nullptr;
    bool m_painted = false;

    bool m_errorOpeningProject = false;
    bool m_showErrorAlert = false;
    QString m_errorAlertTitle;
    QString m_errorAlertBody;
    std::optional<ProjectConfig> m_lastAttemptedProjectConfig;
};

// Decides whether the launch that serverManager found for config's folder
// starts, as opening the project and a Reload of an ended server decide it:
// the folder's trusted defaults and approved settings start at once, and so
// does a launch that can't run (its start says why; nothing is asked or
// approved); others are asked about with the application's prompt (parent's),
// whose "Run Server" approves what it named. decided gets true when the
// launch starts, false when the user said no or there is no prompt; it is
// not called for an answer about a launch that the manager found anew since.
void decideServerLaunch(LorvaneApp& app, QWidget* parent, const ProjectConfig& config,
                        const std::shared_ptr<LanguageServerManager>& serverManager,
                        std::function<void(bool start)> decided);

// The folder path of a folder URL text: decoded, without the trailing "/"
// (the root stays "/").
std::string folderPathOfURL(const std::string& folderURL);

// The body of the start-error alert for a server program that is not there.
QString missingServerMessage(const std::string& path, ProjectConfig::CodeLanguage language);

}  // namespace lorvane
