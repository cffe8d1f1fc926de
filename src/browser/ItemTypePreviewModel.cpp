/*
 * Lists the names of the items that a predicate selects, as a flat Qt list model whose rows are
 * row numbers into the model data's item list. Each setter stores its value and re-evaluates only
 * when the value really changes, and the model data's reset, append and change signals re-evaluate
 * as well. evaluate() resets the whole Qt model and fills the rows only while the model is shown
 * and has model data. symbolAt() and rowOf() translate between the model's rows and the item
 * list's rows.
 */
#include "browser/ItemTypePreviewModel.h"

#include "platform/Text.h"

#include <algorithm>

namespace lorvane {

// The predicate starts as Predicate::emptyAnd(), and the list starts hidden, so nothing is
// evaluated until setShown(true).
ItemTypePreviewModel::ItemTypePreviewModel(ModelData* modelData, QObject* parent)
    : QAbstractListModel(parent), m_modelData(modelData), m_predicate(Predicate::emptyAnd()) {
    // Without model data no signal is connected, and evaluate() keeps the list empty.
    if (!modelData)
        return;
    connect(modelData, &ModelData::symbolsReset, this, &ItemTypePreviewModel::evaluate);
    connect(modelData, &ModelData::symbolsAppended, this, &ItemTypePreviewModel::evaluate);
    connect(modelData, &ModelData::symbolsChanged, this, &ItemTypePreviewModel::evaluate);
}

void ItemTypePreviewModel::setPredicate(const Predicate& predicate) {
    if (predicate == m_predicate)
        return;
    m_predicate = predicate;
    evaluate();
}

void ItemTypePreviewModel::setCaseSensitive(bool isCaseSensitive) {
    if (isCaseSensitive == m_isCaseSensitive)
        return;
    m_isCaseSensitive = isCaseSensitive;
    evaluate();
}

void ItemTypePreviewModel::setShown(bool shown) {
    if (shown == m_shown)
        return;
    m_shown = shown;
    evaluate();
}

void ItemTypePreviewModel::evaluate() {
    beginResetModel();
    m_rows.clear();
    // While hidden, the rows stay cleared, the model data is not asked and the evaluation counter
    // does not grow; views still receive the reset and resultsReset.
    if (m_shown && m_modelData) {
        // The item list's own evaluation, for a predicate of either kind.
        m_rows = m_modelData->rowsMatchingPredicate(m_predicate, m_isCaseSensitive);
        ++m_evaluations;
    }
    endResetModel();
    Q_EMIT resultsReset();
}

int ItemTypePreviewModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invalid root parent has rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

std::shared_ptr<SymbolInformation> ItemTypePreviewModel::symbolAt(int row) const {
    if (!m_modelData || row < 0 || std::size_t(row) >= m_rows.size())
        return nullptr;
    const auto& symbols = m_modelData->workspaceSymbols();
    const std::uint32_t index = m_rows[std::size_t(row)];
    // A stored row number can exceed the current item list after the items were replaced, and such
    // a row gives nullptr rather than another item.
    return index < symbols.size() ? symbols[index] : nullptr;
}

int ItemTypePreviewModel::rowOf(const std::string& id) const {
    if (!m_modelData)
        return -1;
    const auto modelRow = m_modelData->rowOfID(id);
    if (!modelRow)
        return -1;
    // The identifier is first mapped to its row in the item list, then found among the listed
    // rows; with rows {4, 9, 12}, an identifier at item row 9 gives row 1.
    const auto found = std::find(m_rows.begin(), m_rows.end(), *modelRow);
    return found == m_rows.end() ? -1 : int(found - m_rows.begin());
}

QVariant ItemTypePreviewModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    const auto symbol = symbolAt(index.row());
    return symbol ? QVariant(text::toQString(symbol->name)) : QVariant();
}

}  // namespace lorvane
