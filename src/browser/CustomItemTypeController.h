#pragma once

#include "browser/CustomItemTypeDefinition.h"
#include "browser/EditorSupport.h"
#include "project/CustomItemType.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>


class QWidget;

namespace lorvane {


class ModelData;
class ProjectManager;

// What the project window does with its user-defined item types: it opens
// the editor sheets for creating and changing one, asks before deleting one,
// and stores the results in the open project's item types and their file.
// The window connects its sidebar to the three requests and hands it the
// sidebar selection through Navigation.
class CustomItemTypeController : public QObject {
    Q_OBJECT

public:
    // The window's sidebar selection, as far as item types go.
    struct Navigation {
        // The id of the selected item type; none when something else or
        // nothing is selected.
        std::function<std::optional<std::string>()> selectedItemType;
        // Selects an item type by id, or clears the selection (none).
        std::function<void(const std::optional<std::string>& id)> selectItemType;
    };

    // openProjectID is the registry key of the window's project; window is
    // where the sheets and messages appear.
    CustomItemTypeController(std::string openProjectID, ModelData* modelData, QWidget* window);
    ~CustomItemTypeController() override;

    void setNavigation(Navigation navigation) { m_navigation = std::move(navigation); }

    // The sidebar's requests.
    void showCreateSheet();
    void showUpdateSheet(const QString& id);
    void askToDelete(const QString& id);

    // The operations behind them.
    void save(const std::shared_ptr<CustomItemType>& type);
    void remove(const std::shared_ptr<CustomItemType>& type);

    // The sheet or confirmation on screen, or nullptr.
    CustomItemTypeDefinition* sheet() const { return m_sheet; }
    QMessageBox* deletionConfirmation() const { return m_confirmation; }
    bool isShowingCreateSheet() const { return m_isShowingCreateSheet; }
    const std::shared_ptr<CustomItemType>& itemTypeBeingUpdated() const { return m_beingUpdated; }
    bool isShowingDeletionConfirmation() const { return m_isShowingDeletionConfirmation; }
    const std::shared_ptr<CustomItemType>& deletionDetail() const { return m_deletionDetail; }

Q_SIGNALS:
    // After a create, update or delete of the type with this id, once the
    // list and its file are done with: the content column reads the type
    // again even when the selection stayed the same.
    void itemTypeChanged(const QString& id);

private:
    ProjectManager* projectManager() const;
    std::shared_ptr<CustomItemType> findType(const QString& id) const;
    void present(CustomItemTypeDefinition* sheet);
    void writeFile();

    std::string m_openProjectID;
    QPointer<ModelData> m_modelData;
    QPointer<QWidget> m_window;
    Navigation m_navigation;
    SaveFailureWarning m_saveWarning;

    bool m_isShowingCreateSheet = false;
    std::shared_ptr<CustomItemType> m_beingUpdated;
    bool m_isShowingDeletionConfirmation = false;
    std::shared_ptr<CustomItemType> m_deletionDetail;
    QPointer<CustomItemTypeDefinition> m_sheet;
    QPointer<QMessageBox> m_confirmation;
};

}  // namespace lorvane
