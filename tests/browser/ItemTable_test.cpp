/*
 * Drives the symbol table widget against a live ModelData. The fixture shows four items in a
 * DynamicWorkspaceSymbolsList, keeps its selection in a field through a get/set binding, and
 * collects every URL the open button asks for. The tests check fixed and custom columns, how free
 * width is shared while user-sized widths are kept, and accessible names and tooltips. They check
 * that model edits arrive as inserts and data changes rather than resets, and that only user
 * clicks write the selection. They also check the editor links and the scope bar's colours and
 * buttons.
 */
#include "browser/DynamicWorkspaceSymbolsList.h"
#include "browser/ItemScopeBarView.h"
#include "browser/VerticallyCenteredTextFieldCell.h"

#include "project/support/Items.h"

#include <QHeaderView>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace lorvane;
using test::item;
using Column = ItemTableModel::Column;

namespace {

// A table over a model of items, all rows shown, with the selection held here.
struct TableFixture {
    explicit TableFixture(bool showKindColumn = false) {
        model.setWorkspaceSymbols({item("alpha", SymbolKind::Class, "file:///p/a.ts", "Outer"),
                                   item("beta", SymbolKind::Method, "file:///p/a.ts"),
                                   item("gamma", SymbolKind::Function, "file:///p/b%20c.ts", std::nullopt, 9),
                                   item("delta", SymbolKind::Function, "file:///p/d;?%25#.ts")});
        // get reads the fixture's selection; set stores it and appends it to writes. This lets
        // tests tell a click that writes apart from an update that only reselects.
        DynamicWorkspaceSymbolsList::SelectionBinding binding;
        binding.get = [this] { return selection; };
        binding.set = [this](std::optional<std::string> id) {
            selection = id;
            writes.push_back(id);
        };
        // Each URL the table asks to open is appended to opened. The lambdas capture this, so the
        // fixture must stay where it was built.
        table = std::make_unique<DynamicWorkspaceSymbolsList>(model, showKindColumn, binding,
                                                              [this](const QUrl& url) { opened.push_back(url); });
        // The row source is called on each refresh, so assigning filter later and calling refresh
        // re-runs it; with no filter every row is shown.
        table->tableModel()->setRowSource([this] { return filter ? filter(model) : model.allRows(); });
        table->tableModel()->refresh();
        // A fixed size keeps column widths and cell centres the same from run to run.
        table->resize(900, 400);
        table->show();
    }

    // Walks visual positions and maps each to its logical column, so headers come out in on-screen
    // order, which follows any section the user moved.
    std::vector<std::string> headers() const {
        std::vector<std::string> out;
        const QHeaderView* header = table->horizontalHeader();
        for (int visual = 0; visual < header->count(); ++visual)
            out.push_back(table->model()
                              ->headerData(header->logicalIndex(visual), Qt::Horizontal)
                              .toString()
                              .toStdString());
        return out;
    }
    // Centre of a cell in viewport coordinates, the point QTest clicks at.
    QPoint cellCentre(int row, int column) const {
        return table->visualRect(table->model()->index(row, column)).center();
    }
    // Id of the symbol shown at a table row, for comparing against the stored selection.
    std::string idOfRow(int row) const { return table->tableModel()->symbolAt(row)->id(); }

    ModelData model;
    std::optional<std::string> selection;
    std::vector<std::optional<std::string>> writes;
    std::vector<QUrl> opened;
    // Optional row filter; empty means every row.
    std::function<ModelData::Rows(const ModelData&)> filter;
    std::unique_ptr<DynamicWorkspaceSymbolsList> table;
};

// A custom column whose every cell shows the same fixed text, enough to follow its title, value
// and width as its id moves between sets.
ItemTableModel::CustomColumn custom(const std::string& id, const QString& title, const std::string& text = {}) {
    return {id, title, [text](const SymbolInformation&) { return text; }};
}

}  // namespace

TEST(ItemTable, FixedColumnsWithAndWithoutKindAndTheirWidths) {
    TableFixture without(false);
    // The untitled first column, Name, Container and Open are always there; Kind appears only when
    // the fixture asks for it.
    EXPECT_EQ(without.headers(), (std::vector<std::string>{"", "Name", "Container", "Open"}));
    TableFixture with(true);
    EXPECT_EQ(with.headers(), (std::vector<std::string>{"", "Kind", "Name", "Container", "Open"}));
    QHeaderView* header = with.table->horizontalHeader();
    // With Kind shown, index 0 is the untitled column at 17 and index 4 is Open at 33; neither
    // takes part in sharing width.
    EXPECT_EQ(header->sectionSize(0), 17);
    EXPECT_EQ(header->sectionSize(4), 33);
    // The widths the others start from before they share the free width.
    EXPECT_EQ(DynamicWorkspaceSymbolsList::widths(Column::kind).width, 80);
    EXPECT_EQ(DynamicWorkspaceSymbolsList::widths(Column::name).width, 200);
    EXPECT_EQ(DynamicWorkspaceSymbolsList::widths(Column::container).width, 100);
    // Each column keeps its own bounds, though Qt has one minimum for all.
    header->resizeSection(2, 40);
    EXPECT_EQ(header->sectionSize(2), 100);
    header->resizeSection(4, 80);
    EXPECT_EQ(header->sectionSize(4), 33);
    header->resizeSection(1, 400);
    EXPECT_EQ(header->sectionSize(1), 400);

    // With Kind shown, columns 1 to 3 are Kind, Name and Container, and the kind cell holds the
    // kind's display name.
    const QAbstractItemModel* model = with.table->model();
    EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("Class"));
    EXPECT_EQ(model->index(0, 2).data().toString(), QStringLiteral("alpha"));
    EXPECT_EQ(model->index(0, 3).data().toString(), QStringLiteral("Outer"));
    EXPECT_EQ(model->index(1, 3).data().toString(), QString()) << "no container: an empty cell";
}

TEST(ItemTable, CustomColumnsAreReconciledByIdAndKeepTheirWidth) {
    TableFixture t;
    QHeaderView* header = t.table->horizontalHeader();
    // Counting resets shows that changing custom columns goes through column insert, move and
    // remove rather than a model reset.
    QSignalSpy resets(t.table->model(), &QAbstractItemModel::modelReset);
    t.table->setCustomColumns({custom("a", "A"), custom("b", "B", "one")});
    EXPECT_EQ(t.headers(), (std::vector<std::string>{"", "Name", "Container", "Open", "A", "B"}));
    // Custom columns follow the fixed ones in the order given. Column b is set to 151 so later
    // steps can check that its width follows its id.
    header->resizeSection(t.table->tableModel()->columnOfCustomColumn("b"), 151);

    // a, b → b, c: a goes, b stays first with its width and new title and value, c follows.
    t.table->setCustomColumns({custom("b", "B2", "two"), custom("c", "C")});
    EXPECT_EQ(t.headers(), (std::vector<std::string>{"", "Name", "Container", "Open", "B2", "C"}));
    const int b = t.table->tableModel()->columnOfCustomColumn("b");
    EXPECT_EQ(header->sectionSize(b), 151);
    EXPECT_EQ(t.table->model()->index(0, b).data().toString(), QStringLiteral("two"));

    // → c, b: c moves ahead, b keeps its width.
    t.table->setCustomColumns({custom("c", "C"), custom("b", "B2")});
    EXPECT_EQ(t.headers(), (std::vector<std::string>{"", "Name", "Container", "Open", "C", "B2"}));
    EXPECT_EQ(header->sectionSize(t.table->tableModel()->columnOfCustomColumn("b")), 151);
    EXPECT_EQ(resets.count(), 0) << "columns are inserted, moved and removed, not reset";

    // Dragged ahead of Name by the user, the block starts there.
    header->moveSection(header->visualIndex(t.table->tableModel()->columnOfCustomColumn("c")), 1);
    t.table->setCustomColumns({custom("b", "B2"), custom("d", "D"), custom("c", "C")});
    EXPECT_EQ(t.headers(), (std::vector<std::string>{"", "B2", "D", "C", "Name", "Container", "Open"}));

    // An empty list removes every custom column and leaves the fixed ones as they were.
    t.table->setCustomColumns({});
    EXPECT_EQ(t.headers(), (std::vector<std::string>{"", "Name", "Container", "Open"}));
}

TEST(ItemTable, ColumnsWithoutAMaximumShareTheFreeWidthAndADraggedOneKeepsItsOwn) {
    TableFixture t(true);
    t.table->setCustomColumns({custom("a", "A")});
    QHeaderView* header = t.table->horizontalHeader();
    const ItemTableModel& model = *t.table->tableModel();
    // Columns are looked up by kind and id rather than hard-coded, because Kind and the custom
    // column shift the indices.
    const int kind = model.columnOf(Column::kind);
    const int name = model.columnOf(Column::name);
    const int container = model.columnOf(Column::container);
    const int a = model.columnOfCustomColumn("a");
    // Sums every section's width, so the total can be compared with the viewport to show the free
    // width is used up exactly.
    const auto total = [&] {
        int sum = 0;
        for (int column = 0; column < header->count(); ++column)
            sum += header->sectionSize(column);
        return sum;
    };
    // Each flexible column grows from its own width by the same share.
    for (const int width : {1400, 900}) {
        t.table->resize(width, 400);
        EXPECT_EQ(total(), t.table->viewport()->width()) << width;
        // The share is read off Kind, which starts at 80. Name (200), Container (100) and a (100)
        // must each grow by about the same amount, a with a looser tolerance, while Open stays at
        // 33.
        const int share = header->sectionSize(kind) - 80;
        EXPECT_GT(share, 0) << width;
        EXPECT_NEAR(header->sectionSize(name) - 200, share, 1);
        EXPECT_NEAR(header->sectionSize(container) - 100, share, 1);
        EXPECT_NEAR(header->sectionSize(a) - 100, share, 3);
        EXPECT_EQ(header->sectionSize(model.columnOf(Column::open)), 33);
    }
    // Narrower than their widths: they give up the same share, none below
    // its minimum, and the table scrolls.
    t.table->resize(200, 400);
    EXPECT_EQ(header->sectionSize(kind), 50);
    EXPECT_LT(header->sectionSize(name), 200);
    EXPECT_GE(header->sectionSize(name), 100);

    // A column the user sized keeps its width; the others fill around it.
    t.table->resize(1400, 400);
    header->resizeSection(name, 150);
    t.table->resize(1100, 400);
    EXPECT_EQ(header->sectionSize(name), 150);
    EXPECT_EQ(total(), t.table->viewport()->width());
}

TEST(ItemTable, OpenTitleFitsItsColumnAndImagesHaveAccessibleNames) {
    TableFixture t;
    // The cast checks that the table's header is an ItemTableHeader, which can report a section's
    // shown title and font.
    auto* header = qobject_cast<ItemTableHeader*>(t.table->horizontalHeader());
    ASSERT_NE(header, nullptr);
    const int open = t.table->tableModel()->columnOf(Column::open);
    // Open's title is drawn whole in a smaller font instead of being elided. Name's title fits, so
    // its font equals the header's own.
    EXPECT_EQ(header->shownTitle(open), QStringLiteral("Open")) << "whole, in a smaller font";
    const int name = t.table->tableModel()->columnOf(Column::name);
    EXPECT_EQ(header->sectionFont(name), header->font()) << "a title that fits keeps the header's font";

    const QAbstractItemModel* model = t.table->model();
    const int marker = t.table->tableModel()->columnOf(Column::removedIcon);
    // markSymbolsRemoved takes a decoded file path, not a URI. It marks alpha and beta, rows 0 and
    // 1, which are both in a.ts.
    t.model.markSymbolsRemoved("/p/a.ts");
    EXPECT_EQ(model->index(0, marker).data(Qt::AccessibleTextRole).toString(), QStringLiteral("Symbol removed"));
    // Row 2 is gamma in b c.ts and has no marker, so its accessible text is an invalid variant
    // rather than an empty string.
    EXPECT_FALSE(model->index(2, marker).data(Qt::AccessibleTextRole).isValid()) << "no marker, no name";
    // The open button's accessible name and its tooltip are the same text.
    EXPECT_EQ(model->index(2, open).data(Qt::AccessibleTextRole).toString(), QStringLiteral("Open symbol"));
    EXPECT_EQ(model->index(2, open).data(Qt::ToolTipRole).toString(), QStringLiteral("Open symbol"));
    // A title or a name too long for its column has its whole text as a tooltip.
    const QString title = QStringLiteral("Declaration of the item as written in its file ") + QString(300, QLatin1Char('x'));
    t.table->setCustomColumns({custom("d", title)});
    EXPECT_EQ(model->headerData(t.table->tableModel()->columnOfCustomColumn("d"), Qt::Horizontal, Qt::ToolTipRole)
                  .toString(),
              title);
    EXPECT_TRUE(header->shownTitle(t.table->tableModel()->columnOfCustomColumn("d")).endsWith(QStringLiteral("…")));
    // Name cells carry their name as a tooltip even when it fits, as gamma's does here.
    EXPECT_EQ(model->index(2, name).data(Qt::ToolTipRole).toString(), QStringLiteral("gamma"));
}

TEST(ItemTable, AnEmptyModelSaysNothingIsLoadedYet) {
    TableFixture t;
    EXPECT_EQ(t.table->placeholderText(), QString()) << "items loaded";
    // Emptying the model replaces the empty placeholder with the prompt to reload.
    t.model.setWorkspaceSymbols({});
    EXPECT_EQ(t.table->placeholderText(), QStringLiteral("No items loaded yet. Press Reload to index the project."));
}

TEST(ItemTable, FollowsTheModelWithoutResetting) {
    TableFixture t;
    QSignalSpy resets(t.table->model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(t.table->model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(t.table->model(), &QAbstractItemModel::dataChanged);

    // A re-indexed file: its items are marked removed, its new items appended.
    t.model.markSymbolsRemoved("/p/a.ts");
    t.model.addSymbol(item("alpha2", SymbolKind::Class, "file:///p/a.ts"));
    t.model.setShowServerError(true);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(t.table->model()->rowCount(), 5);
    // Row 0 is alpha, flagged removed through RemovedRole; row 4 is the appended alpha2, which is
    // not.
    EXPECT_TRUE(t.table->model()->index(0, 1).data(ItemTableModel::RemovedRole).toBool());
    EXPECT_FALSE(t.table->model()->index(4, 1).data(ItemTableModel::RemovedRole).toBool());

    // Replacing the whole symbol list is the change here that resets the model and empties it.
    t.model.setWorkspaceSymbols({});
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(t.table->model()->rowCount(), 0);
}

TEST(ItemTable, ClicksWriteTheSelectionAndUpdatesSelectAgainWithoutWriting) {
    TableFixture t;
    // Without Kind, column 1 is Name; clicking row 2 writes gamma's id through the binding.
    QTest::mouseClick(t.table->viewport(), Qt::LeftButton, {}, t.cellCentre(2, 1));
    ASSERT_EQ(t.selection, t.idOfRow(2));

    // An update selects the row again and writes nothing back.
    t.writes.clear();
    // refresh re-reads the rows and selects the stored id's row again. writes stays empty because
    // selecting on an update must not call set.
    t.table->tableModel()->refresh();
    EXPECT_TRUE(t.writes.empty());
    EXPECT_EQ(t.table->selectionModel()->selectedRows().value(0).row(), 2);

    // The update's own selection of a row already selected raises no
    // change; the user's next click must still be written.
    t.selection = t.idOfRow(2);
    t.table->reselect();
    QTest::mouseClick(t.table->viewport(), Qt::LeftButton, {}, t.cellCentre(1, 1));
    EXPECT_EQ(t.selection, t.idOfRow(1));

    // Filtered out: the table deselects and writes none.
    const std::string beta = t.idOfRow(1);
    // Rows 0 and 2 are alpha and gamma, which hides beta, the selected row. refresh then clears
    // the selection and writes exactly one nullopt.
    t.filter = [](const ModelData&) { return ModelData::Rows{0, 2}; };
    t.writes.clear();
    t.table->tableModel()->refresh();
    EXPECT_TRUE(t.table->selectionModel()->selectedRows().isEmpty());
    EXPECT_EQ(t.writes, (std::vector<std::optional<std::string>>{std::nullopt}));

    // A selection the table never showed stays when its row is absent.
    t.selection = beta;
    // beta is set directly while its row is filtered out, unlike the previous step where the table
    // had it selected and then lost it.
    t.writes.clear();
    t.table->tableModel()->refresh();
    EXPECT_TRUE(t.writes.empty());
    EXPECT_EQ(t.selection, beta);

    // A click below the rows selects nothing.
    QTest::mouseClick(t.table->viewport(), Qt::LeftButton, {}, QPoint(100, 380));
    // The click point lies below the two filtered rows, so it clears the selection and writes
    // nullopt.
    EXPECT_EQ(t.selection, std::nullopt);
}

TEST(ItemTable, OpenButtonOpensTheEditorLinkAndIsDisabledForRemovedItems) {
    TableFixture t;
    const int open = t.table->tableModel()->columnOf(Column::open);
    // Rows 2 and 3 are gamma and delta. Each link carries the path, one more than the item's line,
    // and column 1: gamma's 9 gives :10:1. The space and the characters ;?%# are percent-encoded.
    QTest::mouseClick(t.table->viewport(), Qt::LeftButton, {}, t.cellCentre(2, open));
    QTest::mouseClick(t.table->viewport(), Qt::LeftButton, {}, t.cellCentre(3, open));
    ASSERT_EQ(t.opened.size(), 2u);
    EXPECT_EQ(t.opened[0].toString(QUrl::FullyEncoded), QStringLiteral("vscode://file//p/b%20c.ts:10:1"));
    EXPECT_EQ(t.opened[1].toString(QUrl::FullyEncoded), QStringLiteral("vscode://file//p/d%3B%3F%25%23.ts:1:1"));

    // Once b c.ts is marked removed, clicking gamma's button again opens nothing, so opened stays
    // at two.
    t.model.markSymbolsRemoved("/p/b c.ts");
    QTest::mouseClick(t.table->viewport(), Qt::LeftButton, {}, t.cellCentre(2, open));
    EXPECT_EQ(t.opened.size(), 2u);
}

TEST(VerticallyCenteredTextFieldCell, CentresTheTextAndKeepsANegativeOffset) {
    struct Case {
        QRectF base;
        qreal textHeight;
        QRectF expected;
    };
    // x and width stay as they are, and y is centred on height. (24 - 16) / 2 = 4 moves y from 10
    // to 14. Equal heights keep 10. A 12-high base gives (12 - 16) / 2 = -2, so y is 8 and the
    // negative offset is not clamped.
    const Case cases[] = {
        {QRectF(4, 10, 100, 24), 16, QRectF(4, 14, 100, 16)},
        {QRectF(4, 10, 100, 16), 16, QRectF(4, 10, 100, 16)},
        {QRectF(4, 10, 100, 12), 16, QRectF(4, 8, 100, 16)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VerticallyCenteredTextFieldCell::centredTitleRect(c.base, c.textHeight), c.expected);
}

TEST(VerticallyCenteredTextFieldCell, TextKeepsAGapToTheColumnsBesideItInANarrowTable) {
    TableFixture t(true);
    t.table->resize(200, 400);  // every flexible column at its minimum
    auto* cell = qobject_cast<VerticallyCenteredTextFieldCell*>(t.table->itemDelegate());
    ASSERT_NE(cell, nullptr);
    const ItemTableModel& model = *t.table->tableModel();
    // Each text column must leave at least one pixel between its text and each edge of its cell,
    // even at minimum widths.
    for (const Column column : {Column::kind, Column::name, Column::container}) {
        const QModelIndex index = t.table->model()->index(1, model.columnOf(column));
        // The option is filled from the viewport, the table widget and the cell's visual rect, so
        // titleRect works from the cell's real geometry.
        QStyleOptionViewItem option;
        option.initFrom(t.table->viewport());
        option.widget = t.table.get();
        option.rect = t.table->visualRect(index);
        const QRectF text = cell->titleRect(option, index);
        EXPECT_GE(text.left(), option.rect.left() + 1) << int(column);
        EXPECT_LE(text.right(), option.rect.right() - 1) << int(column);
    }
}

TEST(ItemScopeBar, FillAndTextColoursFollowTheState) {
    using Style = ItemScopeBarButtonStyle;
    struct Case {
        Style::Appearance appearance;
        bool selected, pressed, hovered;
        float grey, alpha;
    };
    // grey is the fill's red channel: 0.1 in light and 1.0 in dark. Alpha rises from idle (0)
    // through hovered to selected or pressed, and in dark a selected button that is also hovered
    // takes the selected value.
    const Case cases[] = {
        {Style::Appearance::light, true, false, false, 0.1f, 0.25f},
        {Style::Appearance::light, false, true, false, 0.1f, 0.25f},
        {Style::Appearance::light, false, false, true, 0.1f, 0.1f},
        {Style::Appearance::light, false, false, false, 0.1f, 0.0f},
        {Style::Appearance::dark, true, false, true, 1.0f, 0.15f},
        {Style::Appearance::dark, false, false, true, 1.0f, 0.05f},
        {Style::Appearance::dark, false, false, false, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        const QColor fill = Style::fillColor(c.appearance, c.selected, c.pressed, c.hovered);
        EXPECT_NEAR(fill.redF(), c.grey, 0.01);
        EXPECT_NEAR(fill.alphaF(), c.alpha, 0.01);
    }
    // The text keeps the given colour at 0.8 alpha, and takes full alpha when the last flag is
    // set.
    EXPECT_NEAR(Style::textColor(Qt::black, false, false).alphaF(), 0.8, 0.01);
    EXPECT_NEAR(Style::textColor(Qt::black, false, true).alphaF(), 1.0, 0.01);
    // A window colour of 30, 30, 30 is classed as the dark appearance.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    EXPECT_EQ(Style::appearanceOf(dark), Style::Appearance::dark);
}

TEST(ItemScopeBar, ShowsTheSelectedScopeByNameAndReportsClicks) {
    ItemScopeBarView bar;
    // With no scopes there are no buttons, but the label still reads "Scope:".
    bar.setScopes({}, ItemScope::all());
    EXPECT_TRUE(bar.buttons().empty());
    EXPECT_EQ(bar.label()->text(), QStringLiteral("Scope:"));

    // other shares only its name with the src/ top-level scope and points elsewhere, yet the bar
    // selects the src/ button by matching names.
    ItemScope other{"src/", nullptr, std::string("/elsewhere/")};
    bar.setScopes({ItemScope::all(), ItemScope::topLevel({"src/", "file:///p/src/"})}, other);
    ASSERT_EQ(bar.buttons().size(), 2u);
    EXPECT_FALSE(bar.buttons()[0]->isSelected());
    EXPECT_TRUE(bar.buttons()[1]->isSelected()) << "the same name is the same scope";
    EXPECT_EQ(bar.buttons()[1]->text(), QStringLiteral("src/"));

    std::vector<std::string> selected;
    // scopeSelected carries the clicked scope; clicking the first button reports All.
    QObject::connect(&bar, &ItemScopeBarView::scopeSelected,
                     [&](const ItemScope& scope) { selected.push_back(scope.name); });
    bar.show();
    QTest::mouseClick(bar.buttons()[0], Qt::LeftButton);
    EXPECT_EQ(selected, (std::vector<std::string>{"All"}));
}
