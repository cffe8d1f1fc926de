#pragma once

#include "browser/EditorSupport.h"
#include "project/ProjectConfig.h"
#include "project/ServerSettings.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QPushButton;

namespace lorvane {

class TypescriptProjectExclusionsView;
class TypescriptServerConfigView;

// Opens a window of the application by its identifier.
using OpenWindow = std::function<void(const QString& windowID)>;

// The two saves of the TypeScript settings pane. Each looks the open project
// up when it runs, replaces the project manager's whole configuration with
// the changed one, makes sure the settings folder is there and writes
// "config.json". What is saved is approved to run only when the server
// settings it started from were trusted (approved, or the folder's
// defaults). A failed write keeps the configuration in memory and tells the
// user once per file and reason.
class ProjectSettingsSaver {
public:
    ProjectSettingsSaver(std::string openProjectID, QWidget* warningParent);

    void saveTypescriptServerSettings(const ServerSettingsChange& result);
    void saveExclusionPatterns(const std::vector<std::string>& patterns);

private:
    void save(const std::function<ProjectConfig(ProjectConfig)>& change);

    std::string m_openProjectID;
    QWidget* m_warningParent;
    SaveFailureWarning m_warning;
};

// "Typescript Project Settings" (the window shows the title): the server settings form, a divider and
// the exclusions editor, both saving into the project's configuration.
class TypescriptProjectSettingsPane : public QWidget {
    Q_OBJECT

public:
    static QString title() { return QStringLiteral("Typescript Project Settings"); }

    TypescriptProjectSettingsPane(std::string openProjectID, QWidget* parent = nullptr);

    TypescriptServerConfigView* serverForm() const { return m_form; }
    TypescriptProjectExclusionsView* exclusionsEditor() const { return m_exclusions; }

private:
    ProjectSettingsSaver m_saver;
    TypescriptServerConfigView* m_form;
    TypescriptProjectExclusionsView* m_exclusions;
};

// "Swift Project Settings" (the window shows the title): what a compilation database is, and a button
// that opens the window that writes one.
class SwiftProjectSettingsPane : public QWidget {
    Q_OBJECT

public:
    static QString title() { return QStringLiteral("Swift Project Settings"); }
    // The explanation, as rich text of our own (nothing from data in it).
    static const QString& explanation();
    static QString wizardWindowID() { return QStringLiteral("create-swift-compilation-database"); }

    SwiftProjectSettingsPane(OpenWindow openWindow, QWidget* parent = nullptr);

    QPushButton* wizardButton() const { return m_wizardButton; }

private:
    OpenWindow m_openWindow;
    QPushButton* m_wizardButton;
};

// The pane for the open project's server type: TypeScript, Swift, or none
// (nullptr) for Solargraph and for a project that is not open.
QWidget* makeProjectSettingsPane(const std::string& openProjectID, OpenWindow openWindow, QWidget* parent);

}  // namespace lorvane
