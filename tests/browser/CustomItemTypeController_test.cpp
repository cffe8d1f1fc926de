/*
 * Tests the controller that creates, updates and deletes custom item types for a registered
 * project, driving its sheet and confirmation box as a user would. Each test builds a Fixture that
 * registers a ProjectManager under a project id, shows a parent window, and wires the controller's
 * navigation to a selection kept in the fixture. The tests then check four things: the manager's
 * in-memory list, the item-type file read back from disk, that selection, and the itemTypeChanged
 * signal. drainEvents follows each click so queued handling finishes before the checks, and the
 * last tests cover the warning shown when a save fails.
 */
#include "browser/CustomItemTypeController.h"

#include "browser/CustomItemTypeDefinition.h"
#include "browser/EditorSupport.h"
#include "project/CustomItemTypesFile.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"
#include "project/ProjectRegistry.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace lorvane;
using namespace lorvane::test;
namespace fs = std::filesystem;

namespace {

// A registered project, a window and the controller, with the window's
// sidebar selection kept here.
struct Fixture {
    // Registers the manager in the shared registry before building the controller, so the project
    // is already listed when the controller is given only projectID. The navigation pair reads and
    // writes the fixture's selection, letting tests set the sidebar choice and check it directly.
    Fixture() {
        ProjectConfig config;
        config.directory = dir.path().string();
        ProjectTools tools;
        tools.projectManager = std::make_shared<ProjectManager>(config, &model);
        manager = tools.projectManager;
        ProjectRegistry::shared().registerProject(projectID, tools);
        // Sized and shown so the window-modal sheet and message boxes have a visible parent to
        // attach to.
        window.resize(900, 600);
        window.show();
        controller = new CustomItemTypeController(projectID, &model, &window);
        controller->setNavigation({[this] { return selection; },
                                   [this](const std::optional<std::string>& id) { selection = id; }});
    }
    // Closes any message box or dialog still open so a test that fails midway leaves no modal
    // window behind, then clears the shared registry so the next fixture can register the same
    // projectID again.
    ~Fixture() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget) || qobject_cast<QDialog*>(widget))
                widget->close();
        ProjectRegistry::shared().reset();
    }

    // Builds a type with an empty AND predicate, case insensitive and without field matches, and
    // adds it through the manager only; as the first test shows, this writes no file. Returns the
    // shared pointer so tests can compare object identity later.
    std::shared_ptr<CustomItemType> addStored(const std::string& id, const std::string& name) {
        auto type = std::make_shared<CustomItemType>(id, name, Predicate::emptyAnd(), false,
                                                     std::vector<CustomItemTypeFieldMatch>{});
        manager->addCustomItemType(type);
        return type;
    }

    // Reads the item-type file back from the project directory rather than asking the manager, so
    // the names are what was actually saved, in file order.
    std::vector<std::string> storedNames() const {
        std::vector<std::string> names;
        for (const auto& type : readCustomItemTypes(customItemTypesFilePath(dir.path().string())).itemTypes)
            names.push_back(type->name());
        return names;
    }

    // IDs from the manager's in-memory list in order, which stays as changed whether or not the
    // file could be written.
    std::vector<std::string> listedIDs() const {
        std::vector<std::string> ids;
        for (const auto& type : manager->customItemTypes())
            ids.push_back(type->id());
        return ids;
    }

    // Returns the first visible warning-icon box under the window, skipping the controller's own
    // deletion confirmation so only save-failure warnings count; nullptr when none is shown.
    QMessageBox* warning() const {
        for (QMessageBox* box : window.findChildren<QMessageBox*>())
            if (box->isVisible() && box->icon() == QMessageBox::Warning && box != controller->deletionConfirmation())
                return box;
        return nullptr;
    }

    // Clicks each button whose text equals the argument; "Cancel" also matches any reject-role
    // button, so the test doesn't depend on that button's exact label. Draining events afterwards
    // lets the box's result be handled before the caller checks anything.
    void confirm(const QString& button) {
        QMessageBox* box = controller->deletionConfirmation();
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button || (box->buttonRole(b) == QMessageBox::RejectRole && button == "Cancel"))
                b->click();
        drainEvents();
    }

    TempDir dir;
    std::string projectID = "file:///project/";
    ModelData model;
    std::shared_ptr<ProjectManager> manager;
    QWidget window;
    CustomItemTypeController* controller;
    // Sidebar selection as the navigation callbacks see it; nullopt means nothing is selected.
    std::optional<std::string> selection;
};

}  // namespace

// First cancels a create sheet to show it changes nothing, then commits a type named "Getters" and
// expects it appended after "First", selected, saved and announced once.
TEST(CustomItemTypeController, CreateAppendsSavesAndSelectsTheNewType) {
    Fixture f;
    f.addStored("cit_first", "First");
    QSignalSpy changed(f.controller, &CustomItemTypeController::itemTypeChanged);
    // Cancelled: nothing added, nothing written.
    f.controller->showCreateSheet();
    ASSERT_NE(f.controller->sheet(), nullptr);
    f.controller->sheet()->cancelButton()->click();
    drainEvents();
    EXPECT_FALSE(f.controller->isShowingCreateSheet());
    EXPECT_EQ(f.manager->customItemTypes().size(), 1u);
    // Cancelling wrote no file, and neither did addStored, so the file is still absent at this
    // point.
    EXPECT_FALSE(fs::exists(customItemTypesFilePath(f.dir.path().string())));
    EXPECT_TRUE(changed.isEmpty());

    f.controller->showCreateSheet();
    CustomItemTypeDefinition* sheet = f.controller->sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(f.controller->isShowingCreateSheet());
    // The sheet is a window-modal child of the fixture's window with 16-pixel margins on every
    // side.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &f.window);
    EXPECT_EQ(sheet->layout()->contentsMargins(), QMargins(16, 16, 16, 16));
    QTest::keyClicks(sheet->nameField(), "Getters");
    sheet->commitButton()->click();
    drainEvents();

    EXPECT_FALSE(f.controller->isShowingCreateSheet());
    // Committing both hides the sheet and drops the controller's reference to it.
    EXPECT_EQ(f.controller->sheet(), nullptr);
    ASSERT_EQ(f.manager->customItemTypes().size(), 2u);
    const auto created = f.manager->customItemTypes().back();
    EXPECT_EQ(created->name(), "Getters");
    EXPECT_EQ(f.selection, created->id());
    // Both names are in the file, so saving writes the manager's whole list, including "First",
    // which until now lived only in memory.
    EXPECT_EQ(f.storedNames(), (std::vector<std::string>{"First", "Getters"}));
    ASSERT_EQ(changed.size(), 1);
    // The signal's first argument carries the new type's id as a string.
    EXPECT_EQ(changed[0][0].toString().toStdString(), created->id());
}

// Edits "cit_b" while "cit_a" is selected: the list keeps its order and objects, the selection
// moves to the edited type, and the file gets the new name.
TEST(CustomItemTypeController, UpdateKeepsTheListAndSelectsTheEditedType) {
    Fixture f;
    f.addStored("cit_a", "A");
    const auto b = f.addStored("cit_b", "B");
    f.selection = "cit_a";
    QSignalSpy changed(f.controller, &CustomItemTypeController::itemTypeChanged);
    QSignalSpy listChanged(f.manager.get(), &ProjectManager::customItemTypesChanged);
    f.controller->showUpdateSheet("cit_b");
    ASSERT_NE(f.controller->sheet(), nullptr);
    EXPECT_EQ(f.controller->itemTypeBeingUpdated(), b);
    EXPECT_EQ(f.controller->sheet()->commitButton()->text(), "Update");
    // QLineEdit::setText does not emit textEdited, so the test emits it by hand to mimic typing.
    f.controller->sheet()->nameField()->setText("B2");
    Q_EMIT f.controller->sheet()->nameField()->textEdited("B2");
    f.controller->sheet()->commitButton()->click();
    drainEvents();

    EXPECT_EQ(f.controller->itemTypeBeingUpdated(), nullptr);
    EXPECT_EQ(f.listedIDs(), (std::vector<std::string>{"cit_a", "cit_b"}));
    // The same shared pointer sits at index 1, showing the update writes into the existing object
    // rather than replacing it.
    EXPECT_EQ(f.manager->customItemTypes()[1], b);
    EXPECT_EQ(f.selection, "cit_b");
    EXPECT_EQ(f.storedNames(), (std::vector<std::string>{"A", "B2"}));
    EXPECT_TRUE(listChanged.isEmpty()) << "an update changes no list entry";
    ASSERT_EQ(changed.size(), 1) << "the content column still reads the type again";
}

// Deleting goes through a window-modal confirmation whose "Delete" button has the destructive
// role; Cancel leaves the list alone.
TEST(CustomItemTypeController, DeleteAsksFirstAndRemovesEveryTypeWithTheID) {
    Fixture f;
    f.addStored("cit_a", "A");
    f.addStored("cit_b", "B");
    f.selection = "cit_b";
    f.controller->askToDelete("cit_a");
    QMessageBox* box = f.controller->deletionConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(f.controller->isShowingDeletionConfirmation());
    EXPECT_EQ(box->text(), "Delete custom item type?");
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    QAbstractButton* deleteButton = nullptr;
    for (QAbstractButton* button : box->buttons())
        if (button->text() == "Delete")
            deleteButton = button;
    ASSERT_NE(deleteButton, nullptr);
    EXPECT_EQ(box->buttonRole(deleteButton), QMessageBox::DestructiveRole);

    f.confirm("Cancel");
    EXPECT_FALSE(f.controller->isShowingDeletionConfirmation());
    EXPECT_EQ(f.listedIDs(), (std::vector<std::string>{"cit_a", "cit_b"}));

    // A second object carrying the same id goes too; another selection stays.
    auto twin = std::make_shared<CustomItemType>("cit_a", "A twin", Predicate::emptyAnd(), false,
                                                 std::vector<CustomItemTypeFieldMatch>{});
    // Copies the list, appends a second object with the id "cit_a" and sets the list back, so two
    // entries share that id.
    auto list = f.manager->customItemTypes();
    list.push_back(twin);
    f.manager->setCustomItemTypes(list);
    f.controller->askToDelete("cit_a");
    // The confirmation's detail is the first entry with the id, the original "A", not the twin
    // appended after it.
    EXPECT_EQ(f.controller->deletionDetail()->name(), "A");
    f.confirm("Delete");
    // Both entries with "cit_a" are gone, and the selection of "cit_b" stays because it wasn't the
    // deleted id.
    EXPECT_EQ(f.listedIDs(), std::vector<std::string>{"cit_b"});
    EXPECT_EQ(f.selection, "cit_b");
    EXPECT_EQ(f.storedNames(), std::vector<std::string>{"B"});

    // Deleting the selected type clears the selection.
    f.controller->askToDelete("cit_b");
    EXPECT_EQ(f.controller->deletionDetail()->id(), "cit_b");
    f.confirm("Delete");
    EXPECT_TRUE(f.listedIDs().empty());
    // Deleting the type that is selected resets the selection to nullopt through the navigation
    // setter.
    EXPECT_EQ(f.selection, std::nullopt);
    EXPECT_TRUE(f.storedNames().empty());
}

// A failed write of the item-type file keeps the list in memory and tells the
// user once per reason, until a save succeeds.
TEST(CustomItemTypeController, AFailedSaveWarnsOnceAndKeepsTheChange) {
    Fixture f;
    LogCapture log;
    // A file where the settings folder belongs: nothing can be written there.
    const fs::path folder = f.dir / "ProjectConfig.orrelinlorvproj";
    writeFile(folder, "");
    const auto a = f.addStored("cit_a", "A");
    // This save fails because the folder path is a plain file; the warning must use plain text so
    // the path shows as written.
    f.controller->save(a);
    QMessageBox* warning = f.warning();
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->textFormat(), Qt::PlainText);
    EXPECT_NE(warning->text().indexOf("customItemTypes.orrelinitemtypes"), -1) << warning->text().toStdString();
    // The failed write leaves the in-memory list as it was changed.
    EXPECT_EQ(f.listedIDs(), std::vector<std::string>{"cit_a"});
    warning->close();
    drainEvents();

    const auto b = f.addStored("cit_b", "B");
    f.controller->save(b);
    EXPECT_EQ(f.warning(), nullptr) << "the same failure is only logged";
    // At least two log records, since each of the two failed saves is logged even though only the
    // first one shows a box.
    EXPECT_GE(log.records().size(), 2u);
    EXPECT_EQ(f.listedIDs(), (std::vector<std::string>{"cit_a", "cit_b"}));

    // With the blocking file gone the save can write, and it stores both types, including "A" from
    // the earlier failed save.
    fs::remove(folder);
    f.controller->save(b);
    EXPECT_EQ(f.storedNames(), (std::vector<std::string>{"A", "B"}));
    // remove_all is needed because the path is now a real folder holding the file; writing the
    // blocking file again makes the next save fail, and because a success came in between, the
    // warning shows again.
    fs::remove_all(folder);
    writeFile(folder, "");
    f.controller->save(b);
    EXPECT_NE(f.warning(), nullptr) << "after a success the failure is news again";
}

TEST(SaveFailureWarning, NamesTheFileAndTheReason) {
    // The message quotes the path, adds the reason after a colon, then a blank line and a note
    // that the change lasts until the application quits.
    EXPECT_EQ(SaveFailureWarning::message("/p/config.json", "Read-only file system").toStdString(),
              "“/p/config.json” could not be written: Read-only file system\n\n"
              "The change stays in effect until Orrelin quits.");
}
