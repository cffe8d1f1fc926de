// Creating an item type in a TypeScript project served by
// typescript-language-server from tools/peers, and reading it back when the
// project is opened again.

#include "app/ProjectPage.h"
#include "app/support/AppTest.h"
#include "app/support/Folders.h"
#include "browser/CustomItemTypeController.h"
#include "browser/CustomItemTypeDefinition.h"
#include "browser/DynamicWorkspaceSymbolsList.h"
#include "browser/ItemTableModel.h"
#include "browser/ItemTypePreviewModel.h"
#include "browser/ItemsContentView.h"
#include "browser/ItemsSplitView.h"
#include "browser/PredicateEditor.h"
#include "lsp/support/FakeServer.h"
#include "project/LoadAllSymbolsAction.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"
#include "project/support/OpenProject.h"

#include <QComboBox>
#include <QListWidget>
#include <QTableView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace lorvane;
using namespace lorvane::test;
namespace fs = std::filesystem;

namespace {

// Picks the entry with exactly this text and emits activated by hand, because setCurrentIndex
// alone does not emit it and the editor may react only to a user's pick. A missing entry records a
// fatal failure but returns only from this helper, so the calling test goes on.
void choose(QComboBox* combo, const QString& text) {
    const int index = combo->findText(text);
    ASSERT_GE(index, 0);
    combo->setCurrentIndex(index);
    Q_EMIT combo->activated(index);
}

// Opens the folder through the welcome content and loads its items with the
// project window's reload.
ItemsSplitView* openAndLoad(TestApp& t, const fs::path& folder) {
    // The welcome content's open goes through the same route as a user's open, and the events are
    // drained so that the project page exists before it is looked up.
    t.welcome()->openProject(folderURL(folder));
    drainEvents();
    EXPECT_EQ(t.app.openProjectID(), folderURL(folder));
    // Either a missing main window or content that is not a ProjectPage gives null, with only the
    // EXPECT above to report it.
    auto* page = t.mainWindow() ? qobject_cast<ProjectPage*>(t.mainWindow()->content()) : nullptr;
    if (!page)
        return nullptr;
    ItemsSplitView* window = page->splitView();
    // Clicking the reload button starts the load of all symbols, as a user would.
    QTest::mouseClick(window->reloadButton(), Qt::LeftButton);
    // Both conditions are needed: symbols can already be present while the loader is still
    // working, and an idle loader alone could mean nothing has loaded. The wait is up to 120
    // seconds because a real server answers.
    const bool loaded = waitUntil(
        [&] {
            return !t.app.modelData().workspaceSymbols().empty() &&
                   t.app.loadAllSymbolsAction().stage() == LoadAllSymbolsAction::Stage::idle;
        },
        std::chrono::seconds(120));
    // On a timeout the page's status text is printed with the failure.
    EXPECT_TRUE(loaded) << page->statusText().toStdString();
    return loaded ? window : nullptr;
}

}  // namespace

TEST(CustomItemTypes, ACreatedTypeSelectsItsItemsAndIsReadBackWhenTheProjectOpensAgain) {
    ScopedUserSettings settings;
    TempDir dir;
    const fs::path folder = dir / "typescript project";
    // The fixture is copied into a folder whose name has a space, so the project's URL must encode
    // it.
    fs::copy(fixturesDir() / "typescript-project", folder, fs::copy_options::recursive);
    // Two functions begin with "get" and fetchNothing does not, so the predicate below should keep
    // getAnswer42 and getSeven. getSeven's name holds no digit, so the value 7 expected for it
    // later comes from text beyond its name.
    writeFile(folder / "src/getters.ts",
              "export function getAnswer42(): number {\n  return 42;\n}\n\n"
              "export function getSeven(): number {\n  return 7;\n}\n\n"
              "export function fetchNothing(): void {}\n");
    ASSERT_TRUE(approveTypescriptPeerConfig(folder)) << "typescript-language-server is missing: run tools/setup";
    TestApp t;
    ItemsSplitView* window = openAndLoad(t, folder);
    ASSERT_NE(window, nullptr);
    // Safe to take the page here only because openAndLoad returned a window, which needs a page.
    auto* page = qobject_cast<ProjectPage*>(t.mainWindow()->content());

    // The sidebar's "plus".
    Q_EMIT window->addItemTypeRequested();
    CustomItemTypeDefinition* sheet = page->itemTypes()->sheet();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClicks(sheet->nameField(), "Getters");
    PredicateEditor* predicate = sheet->predicateEditor();
    // Predicate row 0 reads: symbolName begins with "get".
    choose(predicate->keyCombo(0), "symbolName");
    choose(predicate->operatorCombo(0), "begins with");
    QTest::keyClicks(predicate->valueField(0), "get");
    sheet->addFieldMatchButton()->click();
    QTest::keyClicks(sheet->fieldMatchNameField(), "Number");
    QTest::keyClick(sheet->fieldMatchNameField(), Qt::Key_Return);
    // The named group "value" is what the field match shows: "42" for getAnswer42 and "7" for
    // getSeven.
    QTest::keyClicks(sheet->fieldMatchRegexField(), "(?<value>\\d+)");
    QTest::keyClick(sheet->fieldMatchRegexField(), Qt::Key_Return);

    // The preview already shows what the list will.
    QStringList previewed;
    // The preview's rows are read before committing, so the list after the commit can be compared
    // with them.
    for (int row = 0; row < sheet->previewModel()->rowCount(); ++row)
        previewed << sheet->previewModel()->data(sheet->previewModel()->index(row)).toString();
    EXPECT_EQ(previewed, (QStringList{"getAnswer42", "getSeven"}));
    sheet->commitButton()->click();
    drainEvents();

    // The registry is keyed by the folder URL, so the manager is the one this window's project
    // uses.
    ProjectManager& manager = *ProjectRegistry::shared().find(folderURL(folder))->projectManager;
    ASSERT_EQ(manager.customItemTypes().size(), 1u);
    const auto type = manager.customItemTypes()[0];
    // Committing a new type also selects it in the sidebar.
    ASSERT_TRUE(window->navigationSelection());
    EXPECT_EQ(window->navigationSelection()->customItemTypeID, type->id());
    // The list shows the type's rows, with its column.
    ItemsContentView* list = window->itemsContentView();
    ASSERT_NE(list, nullptr);
    const ItemTableModel* table = list->table()->tableModel();
    const int nameColumn = table->columnOf(ItemTableModel::Column::name);
    // The custom column is found by the field match's id, not its title, so the same lookup still
    // works after the rename below.
    const int numberColumn = table->columnOfCustomColumn(type->fieldMatches().at(0).id);
    ASSERT_GE(numberColumn, 0);
    EXPECT_EQ(table->headerData(numberColumn, Qt::Horizontal).toString(), "Number");
    QStringList names, values;
    for (int row = 0; row < table->rowCount(); ++row) {
        names << table->index(row, nameColumn).data().toString();
        values << table->index(row, numberColumn).data().toString();
    }
    EXPECT_EQ(names, (QStringList{"getAnswer42", "getSeven"}));
    EXPECT_EQ(values, (QStringList{"42", "7"}));

    // An update that only renames the field match changes the column's title.
    Q_EMIT window->editItemTypeRequested(QString::fromStdString(type->id()));
    sheet = page->itemTypes()->sheet();
    ASSERT_NE(sheet, nullptr);
    // The first field match must be selected before the name field edits it.
    sheet->fieldMatchList()->setCurrentRow(0);
    sheet->fieldMatchNameField()->setText("Digits");
    // setText does not emit textEdited, so the signal is sent by hand as typing would.
    Q_EMIT sheet->fieldMatchNameField()->textEdited("Digits");
    QTest::keyClick(sheet->fieldMatchNameField(), Qt::Key_Return);
    sheet->commitButton()->click();
    drainEvents();
    // The table model is fetched again from the view after the commit instead of reusing the
    // earlier pointer.
    table = window->itemsContentView()->table()->tableModel();
    EXPECT_EQ(table->headerData(table->columnOfCustomColumn(type->fieldMatches().at(0).id), Qt::Horizontal).toString(),
              "Digits");

    // Opened again through the open-project routine: read back from disk.
    const std::string id = type->id();
    t.app.returnToWelcome();
    drainEvents();
    ASSERT_NE(openAndLoad(t, folder), nullptr);
    const auto& reread = ProjectRegistry::shared().find(folderURL(folder))->projectManager->customItemTypes();
    ASSERT_EQ(reread.size(), 1u);
    // A different object with the same id, name, predicate, renamed field match and regex shows
    // that the type was read back from disk, not kept in memory.
    EXPECT_NE(reread[0], type);
    EXPECT_EQ(reread[0]->id(), id);
    EXPECT_EQ(reread[0]->name(), "Getters");
    EXPECT_EQ(reread[0]->predicate(), type->predicate());
    ASSERT_EQ(reread[0]->fieldMatches().size(), 1u);
    EXPECT_EQ(reread[0]->fieldMatches()[0].name, "Digits");
    EXPECT_EQ(reread[0]->fieldMatches()[0].regexString, "(?<value>\\d+)");
}
