#pragma once

#include "browser/ItemScope.h"
#include "lsp/SymbolKind.h"
#include "project/ProjectConfig.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QLabel;
#include <QMessageBox>
class QSplitter;
class QStackedWidget;
class QStandardItemModel;
class QToolButton;
class QTreeView;
class QModelIndex;

namespace lorvane {

class CustomItemType;
class InspectorColumn;
class ItemsContentView;
class LanguageServerManager;
class LoadAllSymbolsAction;
class ModelData;
class ProgressCircle;
class ProjectManager;
class ReferenceLoadingSelection;
class ResponseWorkspaceSymbol;

// The project window: a splitter of the sidebar of item types, the content
// column (the item list of the sidebar's choice) and the detail column.
// Built from Qt widgets only; it reaches the open project through the
// project registry under openProjectID and everything else through its
// constructor. Main thread only.
class ItemsSplitView : public QWidget {
    Q_OBJECT

public:
    // What the sidebar has selected.
    struct NavigationSelection {
        enum class Case { allItems, customItemType, builtInItemType, projectSettings };
        Case selectionCase = Case::allItems;
        std::string customItemTypeID;              // customItemType only
        SymbolKind kind = SymbolKind::File;        // builtInItemType only

        static NavigationSelection allItems() { return {}; }
        static NavigationSelection customItemType(std::string id) {
            return {Case::customItemType, std::move(id), SymbolKind::File};
        }
        static NavigationSelection builtInItemType(SymbolKind kind) { return {Case::builtInItemType, {}, kind}; }
        static NavigationSelection projectSettings() { return {Case::projectSettings, {}, SymbolKind::File}; }

        bool operator==(const NavigationSelection& other) const {
            if (selectionCase != other.selectionCase)
                return false;
            if (selectionCase == Case::customItemType)
                return customItemTypeID == other.customItemTypeID;
            if (selectionCase == Case::builtInItemType)
                return kind == other.kind;
            return true;
        }
    };

    // The window's ties to the application.
    struct Actions {
        // Opens a link (the editor links of the items) with the desktop;
        // calls noApplication, on the main thread, when no application of
        // the desktop opens links of its scheme.
        std::function<void(const QUrl& url, std::function<void()> noApplication)> openUrl;
        // Opens the window "create-swift-compilation-database".
        std::function<void()> openCompilationDatabaseWizard;
        // Opens the window "typescript-server-config" for a configuration.
        std::function<void(const ProjectConfig&)> openServerSettings;
        // Before the project's ended server starts again: finds its launch
        // anew (what ran, or refused it, may have changed on disk), then
        // decides, as opening the project does, whether it starts (asking
        // the user when the settings need it); calls start once it may.
        std::function<void(std::function<void()> start)> decideServerRestart;
    };

    ItemsSplitView(std::string openProjectID, ModelData& modelData, LoadAllSymbolsAction& loadAllSymbolsAction,
                   Actions actions = {}, QWidget* parent = nullptr);
    ~ItemsSplitView() override;

    const std::string& openProjectID() const { return m_openProjectID; }
    ModelData& modelData() const { return m_modelData; }
    LoadAllSymbolsAction& loadAllSymbolsAction() const { return m_loadAllSymbolsAction; }

    // Puts widget into the detail column, replacing what was there; the
    // split view owns it. nullptr leaves the column empty.
    void setDetailColumn(QWidget* widget);
    QWidget* detailColumn() const { return m_detail; }
    // The inspector the window puts there when it is built; null once
    // another widget replaced it.
    InspectorColumn* inspectorColumn() const;
    // The loading of the selected item's callers and callees that every
    // write of the selection starts, with the loaders of every item selected.
    ReferenceLoadingSelection& referenceLoading() const { return *m_referenceLoading; }

    // The selected item's identifier text; empty when none.
    QString selectedItemIdentifier() const;
    // Selects the item as if the user had clicked its row. When it is not
    // among the rows, the content switches to "All items" with the filter
    // and scope cleared first. An identifier no item has deselects. The
    // identifier's bytes count (a path in it need not be UTF-8); the QString
    // form is for identifiers that are UTF-8 text.
    void selectItem(const std::optional<std::string>& identifier);
    void selectItem(const QString& identifier);

    // Makes the "Project Settings" content for the project's language; none
    // (or a Ruby project) leaves that content empty.
    void setSettingsPaneFactory(std::function<QWidget*(QWidget* parent)> factory);

    const std::optional<NavigationSelection>& navigationSelection() const { return m_navigationSelection; }
    void setNavigationSelection(std::optional<NavigationSelection> selection);
    // Reads the content column's item type again, also when the selection
    // stayed the same (a type edited in place, its field matches say).
    void refreshContent() { updateContent(); }

    const ItemScope& itemScope() const { return m_itemScope; }
    void setItemScope(ItemScope scope);

    // The reload: when the project folder is missing, shows the alert that
    // says so and loads nothing. Otherwise it watches the folder again if
    // its watch stopped and starts the language server again if it ended
    // (once decideServerRestart let it), then starts the whole-project load
    // now when the server has finished its initial indexing, else queues
    // the start ahead of the work already waiting for it (the empty tables
    // say that the load waits).
    void reloadAllSymbols();
    // Stores a finished load's items (the load's completion): sorted and
    // indexed on the background pool, then put in place in one later turn, which
    // drops the list selection when its item is gone and sends
    // loadedSymbolsStored.
    void storeLoadedSymbols(ResponseWorkspaceSymbol response);

    // Parts, for tests and for the other columns.
    QTreeView* sidebar() const { return m_sidebar; }
    QStandardItemModel* sidebarModel() const { return m_sidebarModel; }
    QSplitter* splitter() const { return m_splitter; }
    QStackedWidget* contentStack() const { return m_contentStack; }
    // The item list on show, or nullptr.
    ItemsContentView* itemsContentView() const;
    QToolButton* reloadButton() const { return m_reloadButton; }
    ProgressCircle* progressCircle() const { return m_progress; }
    // The open alert, or nullptr.
    QMessageBox* serverErrorAlert() const { return m_serverErrorAlert; }
    QMessageBox* compilationDatabaseAlert() const { return m_compilationDatabaseAlert; }
    QMessageBox* projectFolderAlert() const { return m_projectFolderAlert; }
    QMessageBox* editorLinkAlert() const { return m_editorLinkAlert; }
    // The text the content column shows for no selection or a missing type.
    QString contentMessage() const;

    // The column widths (minimum, ideal, maximum).
    static constexpr int sidebarMinimumWidth = 150;
    static constexpr int sidebarIdealWidth = 200;
    static constexpr int sidebarMaximumWidth = 400;
    // The width "No view selected." asks for, when the window has it.
    static constexpr int placeholderWidth = 600;

Q_SIGNALS:
    // The selected item changed: its identifier text, empty for none.
    void selectedItemChanged(const QString& identifier);
    // A finished load's items are stored (storeLoadedSymbols).
    void loadedSymbolsStored();
    // The sidebar's item-type section asks for the editor: create, update,
    // delete.
    void addItemTypeRequested();
    void editItemTypeRequested(const QString& id);
    void deleteItemTypeRequested(const QString& id);

private:
    void buildSidebar();
    void rebuildSidebarItems();
    void refreshCounts();
    void refreshItemTypeRows();
    void selectSidebarRow(const std::optional<NavigationSelection>& selection);
    void sidebarSelectionChanged();
    void showSidebarMenu(const QPoint& position);
    void updateContent();
    void updateToolbar();
    // Tells the item tables how far the load has come (their empty text).
    void refreshLoadState();
    void showAlerts();
    // The reload from the server's start on.
    void restartServerAndLoad();
    // The server-error alert's informative text: the error's message, then
    // what became of a reload it cut short, then how to start the server
    // again when it ended.
    QString serverErrorText() const;
    // "The project folder was moved or deleted: <path>", unless shown.
    void showProjectFolderAlert();
    // Opens an item's editor link, telling the user when nothing can.
    void openEditorLink(const QUrl& link);
    void showNoEditorAlert(const QUrl& link);
    // Says where an item is ("<path>:<line>") whose file has no editor link.
    void showNoEditorLinkAlert(const std::string& place);
    // message, then "The item is at:" and place on a line of its own.
    void showEditorLinkAlert(const QString& message, const std::string& place);
    void setSymbolListSelection(std::optional<std::string> identifier);
    ProjectManager* projectManager() const;
    LanguageServerManager* languageServerManager() const;
    std::shared_ptr<CustomItemType> customItemType(const std::string& id) const;

    std::string m_openProjectID;
    ModelData& m_modelData;
    LoadAllSymbolsAction& m_loadAllSymbolsAction;
    Actions m_actions;

    // The window's state.
    ItemScope m_itemScope = ItemScope::all();
    std::optional<NavigationSelection> m_navigationSelection = NavigationSelection::allItems();
    std::optional<std::string> m_symbolListSelection;
    // The reference loaders of every item selected here, and their loading.
    ReferenceLoadingSelection* m_referenceLoading = nullptr;

    std::function<QWidget*(QWidget* parent)> m_settingsPaneFactory;

    QSplitter* m_splitter = nullptr;
    QTreeView* m_sidebar = nullptr;
    QStandardItemModel* m_sidebarModel = nullptr;
    QToolButton* m_reloadButton = nullptr;
    ProgressCircle* m_progress = nullptr;
    QStackedWidget* m_contentStack = nullptr;
    QWidget* m_detailHolder = nullptr;
    QWidget* m_detail = nullptr;
    QPointer<InspectorColumn> m_inspectorColumn;
    // The pages of the content stack, one per group.
    QLabel* m_placeholder = nullptr;
    QWidget* m_groupPages[4] = {};
    ItemsContentView* m_lists[3] = {};
    QLabel* m_missingType = nullptr;
    QWidget* m_settingsPane = nullptr;
    int m_shownGroup = -1;
    QPointer<QMessageBox> m_serverErrorAlert;
    QPointer<QMessageBox> m_compilationDatabaseAlert;
    QPointer<QMessageBox> m_projectFolderAlert;
    QPointer<QMessageBox> m_editorLinkAlert;
    // The last reload ended without a result because its language server
    // went away, and the items from before it are still listed.
    bool m_reloadCutShort = false;
    bool m_updatingSidebarSelection = false;
};

}  // namespace lorvane
