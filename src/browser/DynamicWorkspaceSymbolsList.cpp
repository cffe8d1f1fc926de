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
    void drawBackground(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text.clear();
        const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    }
};

// The first column: the "delete.right" image for an item marked removed.
class RemovedIconDelegate : public CellDelegate {
public:
    using CellDelegate::CellDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        drawBackground(painter, option, index);
        if (!index.data(ItemTableModel::RemovedRole).toBool())
            return;
        static const QIcon icon = themedIcon(QStringLiteral("edit-clear"), QStringLiteral("delete-right"));
        const QRect square(0, 0, 14, 14);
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
        const bool enabled = !index.data(ItemTableModel::RemovedRole).toBool();
        const QRect square(0, 0, 14, 14);
        icon.paint(painter, QRect(option.rect.center() - square.center(), square.size()), Qt::AlignCenter,
                   enabled ? QIcon::Normal : QIcon::Disabled);
    }

    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (event->type() != QEvent::MouseButtonRelease)
            return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !option.rect.contains(mouse->position().toPoint()))
            return false;
        if (index.data(ItemTableModel::RemovedRole).toBool())
            return true;
        m_table->openRow(index.row());
        return true;
    }

private:
    DynamicWorkspaceSymbolsList* m_table;
};

}  // namespace

DynamicWorkspaceSymbolsList::ColumnWidths DynamicWorkspaceSymbolsList::widths(ItemTableModel::Column column) {
    switch (column) {
    case ItemTableModel::Column::removedIcon: return {17, 17, 17};
    case ItemTableModel::Column::kind: return {50, 80, 0};
    case ItemTableModel::Column::name: return {100, 200, 0};
    case ItemTableModel::Column::container: return {50, 100, 0};
    case ItemTableModel::Column::open: return {33, 33, 33};
    case ItemTableModel::Column::custom: break;
    }
    return {20, 100, 0};
}

DynamicWorkspaceSymbolsList::DynamicWorkspaceSymbolsList(ModelData& model, bool showKindColumn,
                                                         SelectionBinding selection,
                                                         std::function<void(const QUrl&)> openUrl, QWidget* parent)
    : QTableView(parent),
      m_model(new ItemTableModel(model, showKindColumn, this)),
      m_selection(std::move(selection)),
      m_openUrl(std::move(openUrl)) {
    setObjectName(QStringLiteral("itemTable"));
    {
        // Setting the model replaces the selection: nothing to write.
        QScopedValueRollback<bool> guard(m_selectingItself, true);
        setModel(m_model);
    }
    setAlternatingRowColors(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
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

    setItemDelegate(new VerticallyCenteredTextFieldCell(this));
    setItemDelegateForColumn(m_model->columnOf(ItemTableModel::Column::removedIcon), new RemovedIconDelegate(this));
    setItemDelegateForColumn(m_model->columnOf(ItemTableModel::Column::open), new OpenButtonDelegate(this));
    for (int column = 0; column < m_model->fixedColumnCount(); ++column) {
        const ColumnWidths w = widths(m_model->columnKind(column));
        horizontalHeader()->resizeSection(column, w.width);
        if (w.maximum && w.maximum == w.minimum)
            horizontalHeader()->setSectionResizeMode(column, QHeaderView::Fixed);
    }
    // Qt has one minimum for all sections: each column's own bounds are
    // kept here.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int logical, int, int newSize) { clampSection(logical, newSize); });
    connect(m_model, &ItemTableModel::rowsUpdated, this, &DynamicWorkspaceSymbolsList::reselect);
}

void DynamicWorkspaceSymbolsList::clampSection(int logicalIndex, int newSize) {
    if (m_clamping)
        return;
    const ColumnWidths w = widths(m_model->columnKind(logicalIndex));
    int clamped = std::max(newSize, w.minimum);
    if (w.maximum)
        clamped = std::min(clamped, w.maximum);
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
        const int shift = int(std::count_if(removedVisual.begin(), removedVisual.end(),
                                            [&](int removed) { return removed < visual; }));
        if (!start || visual - shift < *start)
            start = visual - shift;
    }
    const int remaining = m_model->columnCount() - int(removedVisual.size());

    m_model->reconcileCustomColumns(std::move(wanted));

    const int first = start.value_or(remaining);
    const auto& columns = m_model->customColumns();
    for (std::size_t index = 0; index < columns.size(); ++index) {
        const int logical = fixed + int(index);
        const int target = std::min(first + int(index), header->count() - 1);
        if (header->visualIndex(logical) != target)
            header->moveSection(header->visualIndex(logical), target);
        const auto width = keptWidths.find(columns[index].id);
        header->resizeSection(logical, width != keptWidths.end() ? width->second : header->defaultSectionSize());
    }
}

void DynamicWorkspaceSymbolsList::reselect() {
    QScopedValueRollback<bool> guard(m_selectingItself, true);
    const std::optional<std::string> id = m_selection.get ? m_selection.get() : std::nullopt;
    const std::optional<int> row = id ? m_model->rowOfIdentifier(*id) : std::nullopt;
    if (row) {
        const QModelIndex index = m_model->index(*row, 0);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_rowShownSelected = true;
        return;
    }
    selectionModel()->clearSelection();
    const bool wasShown = m_rowShownSelected;
    m_rowShownSelected = false;
    if (wasShown && id && m_selection.set)
        m_selection.set(std::nullopt);
}

void DynamicWorkspaceSymbolsList::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QTableView::selectionChanged(selected, deselected);
    if (m_selectingItself)
        return;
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
        if (selectionModel()->hasSelection())
            clearSelection();
        else if (m_selection.set)
            m_selection.set(std::nullopt);
        return;
    }
    QTableView::mousePressEvent(event);
}

void DynamicWorkspaceSymbolsList::openRow(int row) {
    const auto symbol = m_model->symbolAt(row);
    if (!symbol || symbol->removed)
        return;
    openInEditor(symbol->location, m_openUrl);
}

}  // namespace lorvane
