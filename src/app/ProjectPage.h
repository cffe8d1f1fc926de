#pragma once

#include <QWidget>

#include <string>

namespace lorvane {

class CustomItemTypeController;
class ItemsSplitView;
class LorvaneApp;

// The main window's content while a project is open: the project window
// (ItemsSplitView) tied to the application's model, loader and windows.
class ProjectPage : public QWidget {
    Q_OBJECT

public:
    ProjectPage(LorvaneApp& app, std::string projectID, QWidget* parent = nullptr);

    ItemsSplitView* splitView() const { return m_splitView; }
    // Creates, edits and deletes the project's item types for the sidebar.
    CustomItemTypeController* itemTypes() const { return m_itemTypes; }
    // The project's folder path.
    QString folderText() const;
    // The language server's status line, as the item list shows it.
    QString statusText() const;

private:
    LorvaneApp& m_app;
    std::string m_projectID;
    ItemsSplitView* m_splitView;
    CustomItemTypeController* m_itemTypes;
};

}  // namespace lorvane
