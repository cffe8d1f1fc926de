#pragma once

#include "project/ModelData.h"

#include <QAbstractTableModel>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

class SymbolInformation;

// The rows and columns of the item table: row i shows the model's item at
// rows()[i]. Fixed columns (the removed marker, the kind when the table has
// one, name, container and the open button) come first, then the custom
// columns whose texts come from a function per column. Cells are made only
// when the view asks for them. Follows the model's signals: items appended
// insert rows, items changed in place update their rows, a stored list
// resets. Qt Core only; the view draws the marker and the button.
class ItemTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum class Column { removedIcon, kind, name, container, open, custom };
    // Roles beyond Qt's: whether the row's item is marked removed, and the
    // model row of its item.
    enum Role { RemovedRole = Qt::UserRole + 1, ModelRowRole };

    // An extra column: its identifier, title and cell text.
    struct CustomColumn {
        std::string id;
        QString title;
        std::function<std::string(const SymbolInformation&)> value;
    };

    // The texts of the fixed columns' headers; the removed marker's is empty.
    static QString title(Column column);

    ItemTableModel(ModelData& model, bool showKindColumn, QObject* parent = nullptr);

    bool showsKindColumn() const { return m_showKindColumn; }
    int fixedColumnCount() const { return m_showKindColumn ? 5 : 4; }
    Column columnKind(int column) const;
    // The column of a fixed kind, or -1 when the table has none.
    int columnOf(Column kind) const;
    const std::vector<CustomColumn>& customColumns() const { return m_customColumns; }
    // The column of the custom column id, or -1.
    int columnOfCustomColumn(std::string_view id) const;

    // Where the rows come from; refresh computes them.
    using RowSource = std::function<ModelData::Rows()>;
    void setRowSource(RowSource source) { m_rowSource = std::move(source); }
    // Computes the rows anew and resets the table.
    void refresh();

    // Brings the custom columns in line with wanted, matched by id: columns
    // no longer wanted are removed, the others updated in place (title and
    // value) and moved, new ones inserted, so that they stand in the wanted
    // order right after the fixed columns.
    void reconcileCustomColumns(std::vector<CustomColumn> wanted);

    const ModelData::Rows& rows() const { return m_rows; }
    // The item of a table row, or nullptr.
    std::shared_ptr<SymbolInformation> symbolAt(int row) const;
    // The table row of the first item with that identifier text, or none.
    std::optional<int> rowOfIdentifier(std::string_view id) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    // After every change of the rows (a refresh, rows inserted or updated):
    // the moment to bring the selection back.
    void rowsUpdated();

private:
    void symbolsAppended();
    void symbolsChanged(const std::vector<std::uint32_t>& changed);
    void setRows(ModelData::Rows rows);

    ModelData& m_model;
    bool m_showKindColumn;
    RowSource m_rowSource;
    ModelData::Rows m_rows;
    bool m_rowsAscending = true;
    std::vector<CustomColumn> m_customColumns;
};

}  // namespace lorvane
