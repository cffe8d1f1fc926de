#pragma once

#include "project/ProjectConfig.h"
#include "project/ServerSettings.h"

#include <QWidget>

#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

namespace lorvane {

// The form for where the TypeScript language server lies and which folders
// its process searches for programs (its PATH, where it finds node). It
// edits two texts and hands them out on "Save"; what they change is the
// creator's business. It always tells the user that a change applies after
// a restart.
class TypescriptServerConfigView : public QWidget {
    Q_OBJECT

public:
    using Result = ServerSettingsChange;
    using OnSave = std::function<void(const Result& result)>;

    TypescriptServerConfigView(const std::string& typescriptServerPath, const std::string& envPathPath,
                               OnSave onSave, QWidget* parent = nullptr);

    // The texts a creator starts the form with for a configuration: its
    // server path and the "PATH" of its non-empty environment; without a
    // configuration, or without such a "PATH", the defaults' values.
    static std::string initialServerPath(const ProjectConfig* config);
    static std::string initialEnvPath(const ProjectConfig* config);

    void setOnSave(OnSave onSave) { m_onSave = std::move(onSave); }

    QString typescriptServerPath() const;
    QString envPathPath() const;

    QLineEdit* serverPathField() const { return m_serverPath; }
    QLineEdit* envPathField() const { return m_envPath; }
    QPushButton* resetButton() const { return m_reset; }
    QPushButton* saveButton() const { return m_save; }

    // "Reset to defaults": the default server path and PATH; nothing saved.
    void resetToDefaults();
    // "Save": hands the two texts, as they stand, to onSave.
    void save();

private:
    QLineEdit* m_serverPath;
    QLineEdit* m_envPath;
    QPushButton* m_reset;
    QPushButton* m_save;
    OnSave m_onSave;
};

}  // namespace lorvane
