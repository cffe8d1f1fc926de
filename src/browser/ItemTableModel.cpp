/*
 * Presents the model rows chosen by a row source as a Qt table. m_rows maps each table row to an
 * index into the model's workspace symbols. refresh, symbolsAppended and symbolsChanged each
 * recompute m_rows through the row source, then tell the views in the narrowest way the difference
 * allows (a reset, an insert at the end, or a dataChanged over the touched rows), and then emit
 * rowsUpdated. columnKind maps column numbers to kinds, with custom columns after the fixed ones.
 * Without a row source every recompute gives no rows.
 */
#include "browser/ItemTableModel.h"

#include "lsp/SymbolInformation.h"
#include "lsp/SymbolKind.h"
#include "platform/Text.h"

#include <algorithm>
#include <unordered_set>

namespace lorvane {

// Custom titles come from m_customColumns through headerData, so custom gets an empty text here.
QString ItemTableModel::title(Column column) {
    switch (column) {
    case Column::removedIcon: return QString();
    case Column::kind: return QStringLiteral("Kind");
    case Column::name: return QStringLiteral("Name");
    case Column::container: return QStringLiteral("Container");
    case Column::open: return QStringLiteral("Open");
    case Column::custom: break;
    }
    return QString();
}

ItemTableModel::ItemTableModel(ModelData& model, bool showKindColumn, QObject* parent)
    : QAbstractTableModel(parent), m_model(model), m_showKindColumn(showKindColumn) {
    // A reset of the model's symbols recomputes everything.
    connect(&model, &ModelData::symbolsReset, this, &ItemTableModel::refresh);
    connect(&model, &ModelData::symbolsAppended, this, &ItemTableModel::symbolsAppended);
    connect(&model, &ModelData::symbolsChanged, this, &ItemTableModel::symbolsChanged);
}

ItemTableModel::Column ItemTableModel::columnKind(int column) const {
    // Indexed by column number: with the kind column, column 2 is name; without it, column 1 is.
    static constexpr Column withKind[] = {Column::removedIcon, Column::kind, Column::name, Column::container,
                                          Column::open};
    static constexpr Column withoutKind[] = {Column::removedIcon, Column::name, Column::container, Column::open};
    // Negative and out-of-range numbers map to custom, so callers must check the range before
    // indexing the custom list.
    if (column < 0 || column >= fixedColumnCount())
        return Column::custom;
    return m_showKindColumn ? withKind[column] : withoutKind[column];
}

int ItemTableModel::columnOf(Column kind) const {
    for (int column = 0; column < fixedColumnCount(); ++column) {
        if (columnKind(column) == kind)
            return column;
    }
    return -1;
}

int ItemTableModel::columnOfCustomColumn(std::string_view id) const {
    for (std::size_t index = 0; index < m_customColumns.size(); ++index) {
        if (m_customColumns[index].id == id)
            return fixedColumnCount() + int(index);
    }
    return -1;
}

void ItemTableModel::refresh() {
    // The rows are computed before beginResetModel, so views never see a half-built list.
    ModelData::Rows rows = m_rowSource ? m_rowSource() : ModelData::Rows{};
    beginResetModel();
    setRows(std::move(rows));
    endResetModel();
    Q_EMIT rowsUpdated();
}

void ItemTableModel::setRows(ModelData::Rows rows) {
    m_rows = std::move(rows);
    // Cached so that rowOfIdentifier can binary search; a row source with an order of its own
    // falls back to a linear scan.
    m_rowsAscending = std::is_sorted(m_rows.begin(), m_rows.end());
}

void ItemTableModel::symbolsAppended() {
    ModelData::Rows rows = m_rowSource ? m_rowSource() : ModelData::Rows{};
    // Items added at the model's end land at the table's end unless the rows
    // follow an order of their own; then the table starts over.
    if (rows.size() < m_rows.size() || !std::equal(m_rows.begin(), m_rows.end(), rows.begin())) {
        beginResetModel();
        setRows(std::move(rows));
        endResetModel();
    } else if (rows.size() > m_rows.size()) {
        // The inserted range is inclusive: the first new table row through the last.
        beginInsertRows(QModelIndex(), int(m_rows.size()), int(rows.size()) - 1);
        setRows(std::move(rows));
        endInsertRows();
    }
    Q_EMIT rowsUpdated();
}

void ItemTableModel::symbolsChanged(const std::vector<std::uint32_t>& changed) {
    ModelData::Rows rows = m_rowSource ? m_rowSource() : ModelData::Rows{};
    // Any difference, a reorder included, resets the table instead of being diffed.
    if (rows != m_rows) {
        beginResetModel();
        setRows(std::move(rows));
        endResetModel();
        Q_EMIT rowsUpdated();
        return;
    }
    // The rows stay; redraw those whose items changed.
    const std::unordered_set<std::uint32_t> touched(changed.begin(), changed.end());
    int first = -1;
    int last = -1;
    for (std::size_t index = 0; index < m_rows.size(); ++index) {
        if (!touched.count(m_rows[index]))
            continue;
        if (first < 0)
            first = int(index);
        last = int(index);
    }
    // A single dataChanged spans the first to the last touched row, including unchanged rows in
    // between: touched items at table rows 3 and 8 redraw rows 3 to 8 across all columns.
    if (first >= 0)
        Q_EMIT dataChanged(index(first, 0), index(last, columnCount() - 1));
    Q_EMIT rowsUpdated();
}

void ItemTableModel::reconcileCustomColumns(std::vector<CustomColumn> wanted) {
    const int fixed = fixedColumnCount();
    auto isWanted = [&](const std::string& id) {
        return std::any_of(wanted.begin(), wanted.end(), [&](const CustomColumn& column) { return column.id == id; });
    };
    // Removes from the back so that the indices still to be visited stay valid.
    for (int index = int(m_customColumns.size()) - 1; index >= 0; --index) {
        if (isWanted(m_customColumns[std::size_t(index)].id))
            continue;
        beginRemoveColumns(QModelIndex(), fixed + index, fixed + index);
        m_customColumns.erase(m_customColumns.begin() + index);
        endRemoveColumns();
    }
    for (std::size_t target = 0; target < wanted.size(); ++target) {
        CustomColumn& column = wanted[target];
        // Searches only from target on, since the columns before target already stand in their
        // wanted places.
        auto found = std::find_if(m_customColumns.begin() + std::ptrdiff_t(target), m_customColumns.end(),
                                  [&](const CustomColumn& existing) { return existing.id == column.id; });
        if (found == m_customColumns.end()) {
            beginInsertColumns(QModelIndex(), fixed + int(target), fixed + int(target));
            m_customColumns.insert(m_customColumns.begin() + std::ptrdiff_t(target), std::move(column));
            endInsertColumns();
            continue;
        }
        const std::size_t from = std::size_t(found - m_customColumns.begin());
        found->title = column.title;
        found->value = std::move(column.value);
        if (from != target) {
            // Every column before target is already placed, so from is always greater than target;
            // for a leftward move Qt's destination is the new index itself, fixed plus target.
            beginMoveColumns(QModelIndex(), fixed + int(from), fixed + int(from), QModelIndex(), fixed + int(target));
            CustomColumn moved = std::move(m_customColumns[from]);
            m_customColumns.erase(m_customColumns.begin() + std::ptrdiff_t(from));
            m_customColumns.insert(m_customColumns.begin() + std::ptrdiff_t(target), std::move(moved));
            endMoveColumns();
        }
        // The header is refreshed even when nothing moved, since the title may have changed.
        Q_EMIT headerDataChanged(Qt::Horizontal, fixed + int(target), fixed + int(target));
    }
    // A column whose value function changed shows new texts.
    if (!m_rows.empty() && !m_customColumns.empty())
        Q_EMIT dataChanged(index(0, fixed), index(int(m_rows.size()) - 1, columnCount() - 1));
}

std::shared_ptr<SymbolInformation> ItemTableModel::symbolAt(int row) const {
    if (row < 0 || std::size_t(row) >= m_rows.size())
        return nullptr;
    const auto& symbols = m_model.workspaceSymbols();
    const std::uint32_t modelRow = m_rows[std::size_t(row)];
    // A model row past the symbol list gives nullptr rather than an out-of-range read.
    return modelRow < symbols.size() ? symbols[modelRow] : nullptr;
}

std::optional<int> ItemTableModel::rowOfIdentifier(std::string_view id) const {
    // The model resolves the identifier to its first row; the table then looks for that row among
    // its own.
    const std::optional<std::uint32_t> modelRow = m_model.rowOfID(id);
    if (!modelRow)
        return std::nullopt;
    if (m_rowsAscending) {
        // Binary search is valid only while m_rows is ascending, as setRows records.
        const auto it = std::lower_bound(m_rows.begin(), m_rows.end(), *modelRow);
        if (it != m_rows.end() && *it == *modelRow)
            return int(it - m_rows.begin());
        return std::nullopt;
    }
    const auto it = std::find(m_rows.begin(), m_rows.end(), *modelRow);
    if (it == m_rows.end())
        return std::nullopt;
    return int(it - m_rows.begin());
}

int ItemTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ItemTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : fixedColumnCount() + int(m_customColumns.size());
}

QVariant ItemTableModel::data(const QModelIndex& index, int role) const {
    const std::shared_ptr<SymbolInformation> symbol = symbolAt(index.row());
    if (!symbol)
        return QVariant();
    // RemovedRole and ModelRowRole are answered for any column of the row.
    if (role == RemovedRole)
        return symbol->removed;
    if (role == ModelRowRole)
        return qulonglong(m_rows[std::size_t(index.row())]);
    if (role == Qt::AccessibleTextRole || role == Qt::ToolTipRole) {
        // The marker and the button are images: these are their names.
        const Column kind = columnKind(index.column());
        if (kind == Column::removedIcon)
            return symbol->removed ? QStringLiteral("Symbol removed") : QVariant();
        if (kind == Column::open)
            return QStringLiteral("Open symbol");
        // A text cell's tooltip is its whole text, for a cell too narrow for it.
        if (role == Qt::ToolTipRole && kind != Column::kind) {
            const QString text = data(index, Qt::DisplayRole).toString();
            return text.isEmpty() ? QVariant() : QVariant(text);
        }
        // Kind's accessible text is its display text; its tooltip is empty.
        return role == Qt::AccessibleTextRole ? data(index, Qt::DisplayRole) : QVariant();
    }
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (columnKind(index.column())) {
    case Column::removedIcon:
    case Column::open: return QVariant();
    case Column::kind: return text::toQString(displayName(symbol->kind));
    case Column::name: return text::toQString(symbol->name);
    case Column::container: return symbol->containerName ? text::toQString(*symbol->containerName) : QString();
    case Column::custom: {
        // The column number minus the fixed count indexes the custom list: with the kind column,
        // column 6 is the second custom column.
        const auto& column = m_customColumns[std::size_t(index.column() - fixedColumnCount())];
        // A column with no value function shows empty cells.
        return column.value ? text::toQString(column.value(*symbol)) : QString();
    }
    }
    return QVariant();
}

QVariant ItemTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return QVariant();
    // Custom headers give the same title for the display and tooltip roles.
    if (section >= fixedColumnCount() && section < columnCount())
        return m_customColumns[std::size_t(section - fixedColumnCount())].title;
    // Sections outside the fixed range reach title as custom, which gives an empty header.
    return title(columnKind(section));
}

}  // namespace lorvane
