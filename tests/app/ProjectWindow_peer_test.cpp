// The project window over a generated TypeScript project served by
// typescript-language-server from tools/peers: the reload, the counts, a
// file edited on disk and the status line.

#include "app/ProjectPage.h"
#include "app/support/AppTest.h"
#include "app/support/Folders.h"
#include "browser/ItemsContentView.h"
#include "browser/ItemsSplitView.h"
#include "lsp/SymbolInformation.h"
#include "lsp/support/FakeServer.h"
#include "lsp/support/StandIn.h"
#include "project/LoadAllSymbolsAction.h"
#include "project/ModelData.h"
#include "project/support/OpenProject.h"
#include "project/support/TypescriptProjectGenerator.h"

#include <QLabel>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using namespace lorvane;
using namespace lorvane::test;
namespace fs = std::filesystem;

namespace {

// Reads the badge count that a sidebar row stores under Qt::UserRole + 3. A row with no such data
// reads as 0 through QVariant::toInt.
int badgeOf(const QModelIndex& index) { return index.data(Qt::UserRole + 3).toInt(); }

}  // namespace

TEST(ProjectWindow, ReloadsCountsAndFollowsAnEditedFile) {
    ScopedUserSettings settings;
    TempDir dir;
    const fs::path folder = dir / "generated";
    // The generator's items are the expected set: every count checked below is derived from
    // generator.items().
    const TypescriptProjectGenerator generator(12);
    generator.write(folder);
    // Fails with a setup hint when the peer server is not configured for the folder.
    ASSERT_TRUE(approveTypescriptPeerConfig(folder)) << "typescript-language-server is missing: run tools/setup";
    TestApp t;
    t.welcome()->openProject(folderURL(folder));
    // Processes pending events, so that opening the project has replaced the main window's content
    // with a ProjectPage.
    drainEvents();
    auto* page = qobject_cast<ProjectPage*>(t.mainWindow()->content());
    ASSERT_NE(page, nullptr);
    ItemsSplitView* window = page->splitView();
    ModelData& model = t.app.modelData();
    LoadAllSymbolsAction& loader = t.app.loadAllSymbolsAction();
    const std::size_t expected = generator.items().size();

    // Pressed while the server still indexes: the load starts by itself.
    QTest::mouseClick(window->reloadButton(), Qt::LeftButton);
    // Allows up to 120 seconds: the load first waits for indexing, then fills the model with as
    // many symbols as the generator wrote items.
    ASSERT_TRUE(waitUntil([&] { return model.workspaceSymbols().size() == expected; }, std::chrono::seconds(120)))
        << model.workspaceSymbols().size();
    ASSERT_TRUE(waitUntil([&] { return loader.stage() == LoadAllSymbolsAction::Stage::idle; }));
    // The button is hidden during a load. isVisibleTo(window) checks it relative to the window,
    // whether or not the top-level window is on screen.
    ASSERT_TRUE(waitUntil([&] { return window->reloadButton()->isVisibleTo(window); }));

    // Again, at once now that indexing is over.
    QTest::mouseClick(window->reloadButton(), Qt::LeftButton);
    // Right after the click the stage has already left idle: with indexing over, the load starts
    // at once.
    EXPECT_NE(loader.stage(), LoadAllSymbolsAction::Stage::idle);
    EXPECT_FALSE(window->reloadButton()->isVisibleTo(window));
    ASSERT_TRUE(waitUntil([&] { return loader.stage() == LoadAllSymbolsAction::Stage::idle; },
                          std::chrono::seconds(120)));
    // A second load replaces the symbols rather than adding to them, so the count is still the
    // generated item count.
    EXPECT_EQ(model.workspaceSymbols().size(), expected);

    // The badges are the groups' sizes.
    const QStandardItemModel* sidebar = window->sidebarModel();
    // Row 0's badge counts every symbol in the model.
    EXPECT_EQ(badgeOf(sidebar->index(0, 0)), int(expected));
    std::map<SymbolKind, int> sizes;
    for (const auto& item : generator.items())
        ++sizes[item.kind];
    // Row 2 holds one child per entry of allSymbolKinds(), in the same order. A kind with no
    // generated item expects 0, and count() is used so that operator[] does not insert a zero
    // entry into sizes.
    const QModelIndex builtIn = sidebar->index(2, 0);
    for (int row = 0; row < sidebar->rowCount(builtIn); ++row) {
        const SymbolKind kind = allSymbolKinds()[std::size_t(row)];
        EXPECT_EQ(badgeOf(sidebar->index(row, 0, builtIn)), sizes.count(kind) ? sizes[kind] : 0)
            << displayName(kind);
    }

    ItemsContentView* list = window->itemsContentView();
    ASSERT_NE(list, nullptr);
    // The status line ends in "Ready" once the load has settled.
    EXPECT_TRUE(waitUntil([&] { return list->statusLabel()->text().endsWith(QStringLiteral("Ready")); }))
        << list->statusLabel()->text().toStdString();

    // A file edited on disk: the item renamed in it shows under its new
    // name, and the old name's row is marked removed.
    replaceInFile(folder / generator.file(3), "measure" + generator.number(3), "renamedLater");
    QAbstractItemModel* rows = list->table()->model();
    // Column 2 holds the name; the lambda returns the first matching row, or -1 when none matches.
    auto rowNamed = [&](const QString& name) {
        for (int row = 0; row < rows->rowCount(); ++row) {
            if (rows->index(row, 2).data().toString() == name)
                return row;
        }
        return -1;
    };
    // Column 0 under Qt::UserRole + 1 marks a removed row. A -1 from rowNamed counts as not
    // removed.
    auto removed = [&](int row) { return row >= 0 && rows->index(row, 0).data(Qt::UserRole + 1).toBool(); };
    EXPECT_TRUE(waitUntil(
        [&] {
            // Both must hold at the same time: the new name is present, and the old name's row is
            // still listed but marked removed.
            return rowNamed(QStringLiteral("renamedLater")) >= 0 &&
                   removed(rowNamed(QString::fromStdString("measure" + generator.number(3))));
        },
        std::chrono::seconds(60)))
        << rows->rowCount();
    // The renamed item is a live row, not one marked removed.
    EXPECT_FALSE(removed(rowNamed(QStringLiteral("renamedLater"))));
}
