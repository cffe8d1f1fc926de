/*
 * The item table's view and its parts: a header that fits fixed-width column titles by shrinking
 * their font or cutting them, two delegates that paint the removed marker and the open button, and
 * the table itself. The table keeps each column within the bounds from widths(), and fitColumns
 * shares the free width among the flexible columns. The flags m_fitting and m_clamping tell the
 * table's own resizeSection calls apart from the user's drags, since every resize comes back
 * through sectionResized. Selection runs both ways: a user's selection reaches the binding through
 * selectionChanged, and the model's rowsUpdated reaches reselect and then showSelection, which
 * select under m_selectingItself so nothing is written back.
 */
#include "browser/DynamicWorkspaceSymbolsList.h"

#include "browser/EditorLink.h"
#include "browser/Icons.h"
#include "browser/VerticallyCenteredTextFieldCell.h"
#include "lsp/SymbolInformation.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QStyleOption>
#include <QStyledItemDelegate>

#include <algorithm>

namespace lorvane {

namespace {

// A delegate that draws a cell's background and selection as the style
// does, and its own content over them.
class CellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Draws what the style would draw for the cell, such as the alternating fill, selection and
    // focus, but not its text, which is cleared first; the subclasses paint their icon over it.
    void drawBackground(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text.clear();
        // A delegate used without a widget in its option falls back to the application's style.
        const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    }
};

// The first column: the "delete.right" image for an item marked removed.
class RemovedIconDelegate : public CellDelegate {
public:
    using CellDelegate::CellDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Every row gets its background and selection; only a removed row also gets the icon.
        drawBackground(painter, option, index);
        if (!index.data(ItemTableModel::RemovedRole).toBool())
            return;
        // Built once, on first paint, and shared by every instance.
        static const QIcon icon = themedIcon(QStringLiteral("edit-clear"), QStringLiteral("delete-right"));
        const QRect square(0, 0, 14, 14);
        // Centres a 14×14 square in the cell: for a cell at (100,48) sized 17×24 the centre is
        // (108,59), the square's centre is (6,6), so the icon sits at (102,53).
        icon.paint(painter, QRect(option.rect.center() - square.center(), square.size()));
    }
};

// The open button: the "arrow.up.forward" image, disabled for an item marked
// removed; a click on an enabled one opens the item.
class OpenButtonDelegate : public CellDelegate {
public:
    OpenButtonDelegate(DynamicWorkspaceSymbolsList* table) : CellDelegate(table), m_table(table) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        drawBackground(painter, option, index);
        static const QIcon icon = themedIcon(QStringLiteral("go-up"), QStringLiteral("arrow-up-forward"));
        // The icon is drawn for every row; a removed row gets the disabled look.
        const bool enabled = !index.data(ItemTableModel::RemovedRole).toBool();
        const QRect square(0, 0, 14, 14);
        icon.paint(painter, QRect(option.rect.center() - square.center(), square.size()), Qt::AlignCenter,
                   enabled ? QIcon::Normal : QIcon::Disabled);
    }

    // Only a left-button release inside the cell counts, so a press still reaches the view and
    // selects the row as usual.
    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (event->type() != QEvent::MouseButtonRelease)
            return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !option.rect.contains(mouse->position().toPoint()))
            return false;
        // A click on a removed row's button is consumed without opening anything.
        if (index.data(ItemTableModel::RemovedRole).toBool())
            return true;
        m_table->openRow(index.row());
        return true;
    }

private:
    DynamicWorkspaceSymbolsList* m_table;
};

}  // namespace

// The cutting is done by shownTitle in initStyleOptionForIndex, so the style is kept from cutting
// again in a different font.
ItemTableHeader::ItemTableHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    // A title too long for its column is cut (here, in the title's own
    // font); its tooltip is the whole title.
    setTextElideMode(Qt::ElideNone);
}

void ItemTableHeader::initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const {
    QHeaderView::initStyleOptionForIndex(option, logicalIndex);
    // Cut, if at all, in the font the title is drawn in.
    option->fontMetrics = QFontMetrics(sectionFont(logicalIndex));
    // The style then draws this already-cut text.
    option->text = shownTitle(logicalIndex);
}

int ItemTableHeader::titleRoom(int logicalIndex) const {
    // Can be negative for a very narrow section; shownTitle clamps it to 0.
    return sectionSize(logicalIndex) - 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
}

// Steps down by half a point while the title plus one pixel is wider than the room and the next
// step stays at or above 6 points; for example, a 10-point font stops after at most 8 steps, and a
// title that still does not fit at 6 points is cut by shownTitle.
QFont ItemTableHeader::sectionFont(int logicalIndex) const {
    QFont shown = font();
    // Only a column the user cannot widen gets a smaller font; the others
    // cut their titles.
    if (!model() || sectionResizeMode(logicalIndex) != QHeaderView::Fixed)
        return shown;
    const QString title = model()->headerData(logicalIndex, orientation()).toString();
    const int room = titleRoom(logicalIndex);
    // Down to a legible floor; below it the title is cut.
    const qreal floor = shown.pointSizeF() > 0 ? 6.0 : 0.0;
    while (floor > 0 && shown.pointSizeF() - 0.5 >= floor && QFontMetricsF(shown).horizontalAdvance(title) + 1 > room)
        shown.setPointSizeF(shown.pointSizeF() - 0.5);
    return shown;
}

QString ItemTableHeader::shownTitle(int logicalIndex) const {
    if (!model())
        return QString();
    const QString title = model()->headerData(logicalIndex, orientation()).toString();
    // Cuts in the same font that sectionFont chose, so a fixed column's title is cut only when
    // even the floor size is too wide.
    return QFontMetricsF(sectionFont(logicalIndex))
        .elidedText(title, Qt::ElideRight, std::max(titleRoom(logicalIndex), 0));
}

void ItemTableHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    painter->save();
    // The style draws the title in the painter's font; save and restore keep the smaller font from
    // reaching the next section.
    painter->setFont(sectionFont(logicalIndex));
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
}

// Bounds as {minimum, width, maximum}; maximum 0 marks a flexible column, and equal minimum and
// maximum (the removed icon at 17, the open button at 33) mark a fixed one.
DynamicWorkspaceSymbolsList::ColumnWidths DynamicWorkspaceSymbolsList::widths(ItemTableModel::Column column) {
    switch (column) {
    case ItemTableModel::Column::removedIcon: return {17, 17, 17};
    case ItemTableModel::Column::kind: return {50, 80, 0};
    case ItemTableModel::Column::name: return {100, 200, 0};
    case ItemTableModel::Column::container: return {50, 100, 0};
    case ItemTableModel::Column::open: return {33, 33, 33};
    case ItemTableModel::Column::custom: break;
    }
    // Custom columns, and any kind not listed above, get 20 to 100 with no maximum.
    return {20, 100, 0};
}

DynamicWorkspaceSymbolsList::DynamicWorkspaceSymbolsList(ModelData& model, bool showKindColumn,
                                                         SelectionBinding selection,
                                                         std::function<void(const QUrl&)> openUrl, QWidget* parent)
    : QTableView(parent),
      m_modelData(model),
      m_model(new ItemTableModel(model, showKindColumn, this)),
      m_selection(std::move(selection)),
      m_openUrl(std::move(openUrl)) {
    setObjectName(QStringLiteral("itemTable"));
    // Set before the model so that the new header is the one that takes the model.
    setHorizontalHeader(new ItemTableHeader(this));
    {
        // Setting the model replaces the selection: nothing to write.
        QScopedValueRollback<bool> guard(m_selectingItself, true);
        setModel(m_model);
    }
    setAlternatingRowColors(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab and Shift+Tab go on to the next control, as everywhere; the arrows
    // move within the rows.
    setTabKeyNavigation(false);
    setSortingEnabled(false);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(24);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setMinimumSectionSize(17);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // The default delegate for every column that has no delegate of its own.
    setItemDelegate(new VerticallyCenteredTextFieldCell(this));
    setItemDelegateForColumn(m_model->columnOf(ItemTableModel::Column::removedIcon), new RemovedIconDelegate(this));
    setItemDelegateForColumn(m_model->columnOf(ItemTableModel::Column::open), new OpenButtonDelegate(this));
    // Only the fixed columns are sized here; custom columns get their width in setCustomColumns.
    for (int column = 0; column < m_model->fixedColumnCount(); ++column) {
        const ColumnWidths w = widths(m_model->columnKind(column));
        horizontalHeader()->resizeSection(column, w.width);
        // A fixed resize mode also makes sectionFont shrink that column's title.
        if (w.maximum && w.maximum == w.minimum)
            horizontalHeader()->setSectionResizeMode(column, QHeaderView::Fixed);
    }
    // Qt has one minimum for all sections: each column's own bounds are
    // kept here.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int logical, int, int newSize) { sectionResized(logical, newSize); });
    // A column added or removed makes the flexible columns share the width again.
    connect(horizontalHeader(), &QHeaderView::sectionCountChanged, this, &DynamicWorkspaceSymbolsList::fitColumns);
    connect(m_model, &ItemTableModel::rowsUpdated, this, &DynamicWorkspaceSymbolsList::reselect);
}

// "Fixed:" followed by the kind's number, or "CustomColumn:" followed by the custom id; an index
// past the custom columns gives an empty key.
std::string DynamicWorkspaceSymbolsList::columnKey(int logicalIndex) const {
    const ItemTableModel::Column kind = m_model->columnKind(logicalIndex);
    if (kind != ItemTableModel::Column::custom)
        return "Fixed:" + std::to_string(int(kind));
    const std::size_t index = std::size_t(logicalIndex - m_model->fixedColumnCount());
    const auto& columns = m_model->customColumns();
    return index < columns.size() ? "CustomColumn:" + columns[index].id : std::string();
}

void DynamicWorkspaceSymbolsList::sectionResized(int logicalIndex, int newSize) {
    // Clamping resizes the section again, which re-enters here with m_clamping set and returns
    // early; the outer call then records the drag.
    clampSection(logicalIndex, newSize);
    if (m_fitting || m_clamping)
        return;
    // Sized from outside the table (the user's drag): it keeps that width,
    // the other flexible columns share what is left.
    m_userSized.insert(columnKey(logicalIndex));
    fitColumns();
}

// Example: a viewport of 600, fixed columns 17 + 33 = 50 taken, flexible kind 80, name 200 and
// container 100 preferring 380: the difference is 170, the share 56, and the last column takes 170
// − 112 = 58, giving 136, 256 and 158.
void DynamicWorkspaceSymbolsList::fitColumns() {
    if (m_fitting)
        return;
    QHeaderView* header = horizontalHeader();
    const int available = viewport()->width();
    // The viewport has no width before the table is laid out.
    if (available <= 0)
        return;
    std::vector<int> flexible;
    int taken = 0;
    int preferred = 0;
    for (int logical = 0; logical < header->count(); ++logical) {
        if (header->isSectionHidden(logical))
            continue;
        const ColumnWidths w = widths(m_model->columnKind(logical));
        // Hidden columns were skipped above; user-sized and bounded columns count with their
        // current width.
        if (w.maximum == 0 && !m_userSized.count(columnKey(logical))) {
            flexible.push_back(logical);
            preferred += w.width;
        } else {
            taken += header->sectionSize(logical);
        }
    }
    if (flexible.empty())
        return;
    // Also makes the sectionResized calls caused below leave m_userSized alone and return before
    // fitting again.
    QScopedValueRollback<bool> guard(m_fitting, true);
    // Each grows (or shrinks, down to its minimum) from its own width by an
    // equal share of the difference.
    const int difference = available - taken - preferred;
    const int count = int(flexible.size());
    // Integer division truncates toward zero; the remainder goes to the last column. When the
    // difference is negative, minimums can win and the columns then overflow the viewport, for
    // example at 300 wide: kind max(80 − 43, 50) = 50.
    const int share = difference / count;
    for (int index = 0; index < count; ++index) {
        const ColumnWidths w = widths(m_model->columnKind(flexible[std::size_t(index)]));
        const int extra = index == count - 1 ? difference - share * (count - 1) : share;
        header->resizeSection(flexible[std::size_t(index)], std::max(w.width + extra, w.minimum));
    }
}

void DynamicWorkspaceSymbolsList::resizeEvent(QResizeEvent* event) {
    // Fitted after the base class so that the viewport already has its new width.
    QTableView::resizeEvent(event);
    fitColumns();
}

void DynamicWorkspaceSymbolsList::setLoadState(LoadState state) {
    if (state == m_loadState)
        return;
    m_loadState = state;
    // Only the viewport is repainted, which is where the placeholder is drawn.
    viewport()->update();
}

QString DynamicWorkspaceSymbolsList::placeholderText() const {
    // Decided by the model's items, not by the table's rows.
    if (!m_modelData.workspaceSymbols().empty())
        return QString();
    switch (m_loadState) {
    case LoadState::notLoaded: return QStringLiteral("No items loaded yet. Press Reload to index the project.");
    case LoadState::queued: return QStringLiteral("The items load once the language server is ready.");
    case LoadState::loading: return QStringLiteral("Loading the project's items…");
    case LoadState::loaded: return QStringLiteral("The language server found no items in this project.");
    }
    // Reached only for a value outside the enumeration.
    return QString();
}

void DynamicWorkspaceSymbolsList::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    const QString text = placeholderText();
    if (text.isEmpty())
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    // Drawn over the table's own painting, inset by 12 pixels and wrapped within that rectangle.
    painter.drawText(viewport()->rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, text);
}

void DynamicWorkspaceSymbolsList::clampSection(int logicalIndex, int newSize) {
    if (m_clamping)
        return;
    const ColumnWidths w = widths(m_model->columnKind(logicalIndex));
    // Example: the name column dragged to 60 becomes 100; a column with maximum 0 has no upper
    // bound, and the open column always returns to 33.
    int clamped = std::max(newSize, w.minimum);
    if (w.maximum)
        clamped = std::min(clamped, w.maximum);
    // Sizes already within bounds cause no second resize.
    if (clamped == newSize)
        return;
    QScopedValueRollback<bool> guard(m_clamping, true);
    horizontalHeader()->resizeSection(logicalIndex, clamped);
}

void DynamicWorkspaceSymbolsList::setCustomColumns(std::vector<ItemTableModel::CustomColumn> wanted) {
    QHeaderView* header = horizontalHeader();
    const int fixed = m_model->fixedColumnCount();
    const auto& current = m_model->customColumns();
    auto isWanted = [&](const std::string& id) {
        return std::any_of(wanted.begin(), wanted.end(),
                           [&](const ItemTableModel::CustomColumn& column) { return column.id == id; });
    };
    // Where the block goes: the screen position of the first custom column
    // that stays, counted without the columns that go.
    std::map<std::string, int> keptWidths;
    std::optional<int> start;
    std::vector<int> removedVisual;
    for (std::size_t index = 0; index < current.size(); ++index) {
        const int logical = fixed + int(index);
        if (isWanted(current[index].id))
            keptWidths[current[index].id] = header->sectionSize(logical);
        else
            removedVisual.push_back(header->visualIndex(logical));
    }
    for (std::size_t index = 0; index < current.size(); ++index) {
        if (!isWanted(current[index].id))
            continue;
        const int visual = header->visualIndex(fixed + int(index));
        // A kept column's screen position after the removal: for example, with kept columns at 5
        // and 7 and a removed one at 2, they move to 4 and 6, and the block starts at 4.
        const int shift = int(std::count_if(removedVisual.begin(), removedVisual.end(),
                                            [&](int removed) { return removed < visual; }));
        if (!start || visual - shift < *start)
            start = visual - shift;
    }
    // Counted before the reconcile; when no custom column remains, the block goes after all the
    // others.
    const int remaining = m_model->columnCount() - int(removedVisual.size());

    // The table places and sizes the columns here; then they share the width.
    m_fitting = true;
    m_model->reconcileCustomColumns(std::move(wanted));

    const int first = start.value_or(remaining);
    const auto& columns = m_model->customColumns();
    for (std::size_t index = 0; index < columns.size(); ++index) {
        const int logical = fixed + int(index);
        // Moving each column in turn to first + index builds the block in the order of
        // customColumns(); the target stays within the header.
        const int target = std::min(first + int(index), header->count() - 1);
        if (header->visualIndex(logical) != target)
            header->moveSection(header->visualIndex(logical), target);
        const auto width = keptWidths.find(columns[index].id);
        // A new column gets the custom default width of 100.
        header->resizeSection(logical, width != keptWidths.end() ? width->second : widths(ItemTableModel::Column::custom).width);
    }
    m_fitting = false;
    fitColumns();
}

void DynamicWorkspaceSymbolsList::reselect() {
    const bool wasShown = m_rowShownSelected;
    showSelection();
    const std::optional<std::string> id = m_selection.get ? m_selection.get() : std::nullopt;
    // Example: the binding holds an item whose row was shown selected; after an update without
    // that item the row is deselected and the binding is cleared. An item that was never shown
    // selected here stays in the binding.
    if (wasShown && !m_rowShownSelected && id && m_selection.set)
        m_selection.set(std::nullopt);
}

void DynamicWorkspaceSymbolsList::showSelection() {
    // Keeps selectionChanged from writing the binding back while the table selects by itself.
    QScopedValueRollback<bool> guard(m_selectingItself, true);
    const std::optional<std::string> id = m_selection.get ? m_selection.get() : std::nullopt;
    const std::optional<int> row = id ? m_model->rowOfIdentifier(*id) : std::nullopt;
    if (row) {
        const QModelIndex index = m_model->index(*row, 0);
        // Selects the whole row and makes it current, so the arrow keys move on from it.
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_rowShownSelected = true;
        return;
    }
    selectionModel()->clearSelection();
    m_rowShownSelected = false;
}

void DynamicWorkspaceSymbolsList::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QTableView::selectionChanged(selected, deselected);
    if (m_selectingItself)
        return;
    // Writes the first selected row's identifier, or none when nothing is selected or the row has
    // no item.
    const QModelIndexList rows = selectionModel()->selectedRows();
    m_rowShownSelected = !rows.isEmpty();
    std::optional<std::string> id;
    if (!rows.isEmpty()) {
        if (const auto symbol = m_model->symbolAt(rows.first().row()))
            id = symbol->id();
    }
    if (m_selection.set)
        m_selection.set(std::move(id));
}

void DynamicWorkspaceSymbolsList::mousePressEvent(QMouseEvent* event) {
    // A click below the rows selects nothing.
    if (!indexAt(event->position().toPoint()).isValid()) {
        // Clearing a selection reaches the binding through selectionChanged; without one, none is
        // written directly, so an item chosen elsewhere is deselected too.
        if (selectionModel()->hasSelection())
            clearSelection();
        else if (m_selection.set)
            m_selection.set(std::nullopt);
        // The base class never sees this press.
        return;
    }
    QTableView::mousePressEvent(event);
}

void DynamicWorkspaceSymbolsList::openRow(int row) {
    const auto symbol = m_model->symbolAt(row);
    // Checked again because openRow is public and may be called for any row.
    if (!symbol || symbol->removed)
        return;
    openInEditor(symbol->location, m_openUrl, m_noLink);
}

}  // namespace lorvane
