/*
 * Carries out the sidebar's item-type requests for one project window, with at most one editor
 * sheet and at most one delete confirmation open at a time. Each request looks the type up by id
 * in the project's list, which is found through the registry. The sheet's callbacks and the
 * confirmation's Delete button lead to save or remove. Both change that list, update the sidebar
 * selection through Navigation, write the list's file and then emit itemTypeChanged.
 */
#include "browser/CustomItemTypeController.h"

#include "browser/CustomItemTypeDefinition.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "project/CustomItemTypesFile.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"
#include "project/ProjectRegistry.h"

#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace lorvane {

namespace {

// Created on first use and shared by every later call.
const Logger& logger() {
    static const Logger logger("com.orrelin.lorvane.browser", "CustomItemTypes");
    return logger;
}

}  // namespace

CustomItemTypeController::CustomItemTypeController(std::string openProjectID, ModelData* modelData, QWidget* window)
    : QObject(window), m_openProjectID(std::move(openProjectID)), m_modelData(modelData), m_window(window),
      m_saveWarning(logger(), QStringLiteral("The item types could not be saved")) {}

// Sheets and confirmations are parented to the window, not to the controller, so the controller
// releases any that are still open.
CustomItemTypeController::~CustomItemTypeController() {
    if (m_sheet)
        m_sheet->deleteLater();
    if (m_confirmation)
        m_confirmation->deleteLater();
}

// Looked up on every call rather than held, so a project that has left the registry gives nullptr
// and a logged error, and the callers then leave the list alone.
ProjectManager* CustomItemTypeController::projectManager() const {
    const ProjectTools* tools = ProjectRegistry::shared().find(m_openProjectID);
    if (!tools || !tools->projectManager) {
        logger().error("No open project " + m_openProjectID + " for its item types");
        return nullptr;
    }
    return tools->projectManager.get();
}

// Linear search by id that skips null entries. A missing project or id gives nullptr, and the
// sheet and confirmation requests then return without showing anything.
std::shared_ptr<CustomItemType> CustomItemTypeController::findType(const QString& id) const {
    ProjectManager* manager = projectManager();
    if (!manager)
        return nullptr;
    const std::string wanted = text::fromQString(id);
    for (const auto& type : manager->customItemTypes())
        if (type && type->id() == wanted)
            return type;
    return nullptr;
}

void CustomItemTypeController::present(CustomItemTypeDefinition* sheet) {
    m_sheet = sheet;
    sheet->setWindowModality(Qt::WindowModal);
    // Runs however the sheet ends. The pointer is cleared only if it still names this sheet, and
    // the dialog is deleted after its signal returns.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_sheet == sheet)
            m_sheet = nullptr;
        sheet->deleteLater();
    });
    sheet->open();
}

void CustomItemTypeController::showCreateSheet() {
    if (m_sheet)
        return;
    // The flag flips on each call that finds no sheet on screen. If it was still set, this call
    // only clears it and opens nothing.
    m_isShowingCreateSheet = !m_isShowingCreateSheet;
    if (!m_isShowingCreateSheet)
        return;
    // The sheet's callbacks may run after the controller is gone, and the QPointer turns them into
    // no-ops then.
    QPointer<CustomItemTypeController> self(this);
    auto mode = CustomItemTypeDefinition::Mode::create(
        [self] {
            if (self)
                self->m_isShowingCreateSheet = false;
        },
        [self](const std::shared_ptr<CustomItemType>& type) {
            if (self)
                self->save(type);
        });
    present(new CustomItemTypeDefinition(std::move(mode), m_modelData, m_window));
}

void CustomItemTypeController::showUpdateSheet(const QString& id) {
    if (m_sheet)
        return;
    auto type = findType(id);
    if (!type)
        return;
    // Kept for itemTypeBeingUpdated until the sheet's dismiss callback resets it.
    m_beingUpdated = type;
    QPointer<CustomItemTypeController> self(this);
    auto mode = CustomItemTypeDefinition::Mode::update(
        [self] {
            if (self)
                self->m_beingUpdated.reset();
        },
        type,
        [self](const std::shared_ptr<CustomItemType>& updated) {
            if (self)
                self->save(updated);
        });
    present(new CustomItemTypeDefinition(std::move(mode), m_modelData, m_window));
}

void CustomItemTypeController::askToDelete(const QString& id) {
    if (m_confirmation)
        return;
    auto type = findType(id);
    if (!type)
        return;
    // m_deletionDetail keeps the type last asked about; only the flag is cleared when the box
    // finishes.
    m_deletionDetail = type;
    m_isShowingDeletionConfirmation = true;

    auto* box = new QMessageBox(m_window);
    box->setWindowTitle(QStringLiteral("Delete custom item type?"));
    box->setText(QStringLiteral("Delete custom item type?"));
    box->setTextFormat(Qt::PlainText);
    box->setIcon(QMessageBox::Warning);
    QPushButton* deleteButton = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    box->setWindowModality(Qt::WindowModal);
    m_confirmation = box;
    // The type the dialog was shown for, whatever "Delete…" comes later.
    std::weak_ptr<CustomItemType> shownFor = type;
    // Runs for Delete, Cancel and Escape alike. Only a click on the Delete button confirms, and a
    // type freed in the meantime is not removed.
    connect(box, &QMessageBox::finished, this, [this, box, deleteButton, shownFor] {
        m_isShowingDeletionConfirmation = false;
        const bool confirmed = box->clickedButton() == deleteButton;
        m_confirmation = nullptr;
        box->deleteLater();
        if (confirmed)
            if (auto type = shownFor.lock())
                remove(type);
    });
    box->open();
}

void CustomItemTypeController::save(const std::shared_ptr<CustomItemType>& type) {
    if (!type)
        return;
    // In update mode this is the same object the sheet already changed. Without a project the type
    // is still selected and the signal still sent, but no file is written.
    if (ProjectManager* manager = projectManager())
        manager->addCustomItemType(type);
    if (m_navigation.selectItemType)
        m_navigation.selectItemType(type->id());
    writeFile();
    Q_EMIT itemTypeChanged(text::toQString(type->id()));
}

void CustomItemTypeController::remove(const std::shared_ptr<CustomItemType>& type) {
    if (!type)
        return;
    const std::string id = type->id();
    // Cleared only when both callbacks are set and the selection names this id, so the sidebar
    // does not keep pointing at a removed type.
    if (m_navigation.selectedItemType && m_navigation.selectItemType) {
        const auto selected = m_navigation.selectedItemType();
        if (selected && *selected == id)
            m_navigation.selectItemType(std::nullopt);
    }
    if (ProjectManager* manager = projectManager()) {
        // Drops both the object itself and any other entry that has the same id.
        CustomItemTypeList remaining;
        for (const auto& element : manager->customItemTypes())
            if (element != type && element->id() != id)
                remaining.push_back(element);
        manager->setCustomItemTypes(std::move(remaining));
    }
    writeFile();
    Q_EMIT itemTypeChanged(text::toQString(id));
}

void CustomItemTypeController::writeFile() {
    ProjectManager* manager = projectManager();
    if (!manager)
        return;
    // Computed before saving so the warning can name the path on success and on failure.
    const std::string path = customItemTypesFilePath(manager->config().directory);
    std::string error;
    if (manager->saveCustomItemTypes(&error)) {
        m_saveWarning.succeeded(path);
        return;
    }
    // The list in memory stays as changed; the user learns that the file
    // does not have it.
    m_saveWarning.failed(m_window, path, error.empty() ? std::string("unknown error") : error);
}

}  // namespace lorvane
