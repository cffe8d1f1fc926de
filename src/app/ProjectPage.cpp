/*
 * Builds the content of an open project: an ItemsSplitView for the project ID, plus a
 * CustomItemTypeController wired to the view's navigation selection and item-type signals. The
 * callbacks handed to the view reach the application through a QPointer and do nothing once it is
 * destroyed. The server-restart callback looks up the project's tools in ProjectRegistry by ID on
 * each call instead of holding them. folderText and statusText are derived from the project ID and
 * the registry each time they are asked for.
 */
#include "app/ProjectPage.h"

#include "app/LorvaneApp.h"
#include "app/WelcomeView.h"
#include "browser/CustomItemTypeController.h"
#include "browser/ItemsSplitView.h"
#include "browser/ProjectSettingsPanes.h"
#include "lsp/LanguageServerManager.h"
#include "platform/Text.h"
#include "project/LanguageServerStatus.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"
#include "project/ProjectRegistry.h"

#include <QPointer>
#include <QVBoxLayout>

namespace lorvane {

ProjectPage::ProjectPage(LorvaneApp& app, std::string projectID, QWidget* parent)
    : QWidget(parent), m_app(app), m_projectID(std::move(projectID)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QPointer<LorvaneApp> guarded(&app);
    ItemsSplitView::Actions actions;
    // Prefers the environment's app-link opener, passing on the noApplication fallback. Otherwise
    // it uses the plain URL opener. With neither set, nothing happens.
    actions.openUrl = [guarded](const QUrl& url, std::function<void()> noApplication) {
        if (!guarded)
            return;
        if (guarded->environment().openAppLink)
            guarded->environment().openAppLink(url, std::move(noApplication));
        else if (guarded->environment().openUrl)
            guarded->environment().openUrl(url);
    };
    actions.openCompilationDatabaseWizard = [guarded] {
        if (guarded)
            guarded->openWindow(QStringLiteral("create-swift-compilation-database"));
    };
    actions.openServerSettings = [guarded](const ProjectConfig& config) {
        if (guarded)
            guarded->openWindow(QStringLiteral("typescript-server-config"), QVariant::fromValue(config));
    };
    QPointer<ProjectPage> page(this);
    // The project ID is captured by copy. The call returns without ever calling start if the
    // application, the page, the project's tools, its language server manager or its project
    // manager is gone.
    actions.decideServerRestart = [guarded, page, projectID = m_projectID](std::function<void()> start) {
        const ProjectTools* tools = ProjectRegistry::shared().find(projectID);
        if (!guarded || !page || !tools || !tools->languageServerManager || !tools->projectManager)
            return;
        // Worked out anew, as opening the folder does: what ran last (or was
        // refused) may have changed on disk since.
        const std::shared_ptr<LanguageServerManager> manager = tools->languageServerManager;
        manager->findLaunchAnew();
        // The settings that the manager runs, which an edit since has not
        // changed.
        ProjectConfig config = tools->projectManager->config();
        // The project's config is overlaid with the manager's own server config and directory, so
        // the decision is about what the manager would actually launch.
        config.languageServerConfig = manager->config();
        config.directory = manager->directory();
        decideServerLaunch(*guarded, page, config, manager,
                           [start = std::move(start), asked = std::weak_ptr<LanguageServerManager>(manager)](
                               bool approved) {
                               if (approved) {
                                   start();
                               } else if (const auto manager = asked.lock()) {
                                   manager->forwardServerError(
                                       ServerError::startFailed("The language server was not started."));
                               }
                           });
    };
    m_splitView = new ItemsSplitView(m_projectID, app.modelData(), app.loadAllSymbolsAction(), std::move(actions), this);
    layout->addWidget(m_splitView);
    // The page's title is the project's folder path.
    setWindowTitle(folderText());

    ItemsSplitView* view = m_splitView;
    using Selection = ItemsSplitView::NavigationSelection;
    m_itemTypes = new CustomItemTypeController(m_projectID, &app.modelData(), this);
    // The getter gives the selected custom item type's ID only when the selection is of that case;
    // any other selection, or none, gives nullopt.
    m_itemTypes->setNavigation({[view]() -> std::optional<std::string> {
                                    const auto& selection = view->navigationSelection();
                                    if (selection && selection->selectionCase == Selection::Case::customItemType)
                                        return selection->customItemTypeID;
                                    return std::nullopt;
                                },
                                [view](const std::optional<std::string>& id) {
                                    // An ID selects that custom item type, and nullopt clears the
                                    // navigation selection.
                                    view->setNavigationSelection(id ? std::optional(Selection::customItemType(*id))
                                                                    : std::nullopt);
                                }});
    // Create, edit and delete requests from the view go to the controller, and any item-type
    // change refreshes the view.
    connect(view, &ItemsSplitView::addItemTypeRequested, m_itemTypes, &CustomItemTypeController::showCreateSheet);
    connect(view, &ItemsSplitView::editItemTypeRequested, m_itemTypes, &CustomItemTypeController::showUpdateSheet);
    connect(view, &ItemsSplitView::deleteItemTypeRequested, m_itemTypes, &CustomItemTypeController::askToDelete);
    connect(m_itemTypes, &CustomItemTypeController::itemTypeChanged, view, &ItemsSplitView::refreshContent);
    // Each settings pane is built for this project, and its window-open requests reach the
    // application only while it exists.
    view->setSettingsPaneFactory([projectID = m_projectID, guarded](QWidget* parent) {
        return makeProjectSettingsPane(
            projectID,
            [guarded](const QString& windowID) {
                if (guarded)
                    guarded->openWindow(windowID);
            },
            parent);
    });
}

QString ProjectPage::folderText() const { return text::toQString(folderPathOfURL(m_projectID)); }

QString ProjectPage::statusText() const {
    const ProjectTools* tools = ProjectRegistry::shared().find(m_projectID);
    // An empty string when the project has no registered tools or no language server manager.
    if (!tools || !tools->languageServerManager)
        return QString();
    return text::toQString(languageServerStatusLine(m_app.modelData(), *tools->languageServerManager));
}

}  // namespace lorvane
