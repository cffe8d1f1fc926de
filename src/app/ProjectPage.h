#pragma once

#include <QWidget>

#include <string>

class QLabel;

namespace lorvane {

class LorvaneApp;

// The main window's content while a project is open: the project's folder
// and its language server's status line, kept current.
class ProjectPage : public QWidget {
    Q_OBJECT

public:
    ProjectPage(LorvaneApp& app, std::string projectID, QWidget* parent = nullptr);

    QString folderText() const;
    QString statusText() const;

private:
    void refresh();

    LorvaneApp& m_app;
    std::string m_projectID;
    QLabel* m_folder;
    QLabel* m_status;
};

}  // namespace lorvane
