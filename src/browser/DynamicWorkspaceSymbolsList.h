#pragma once

#include "browser/ItemTableModel.h"

#include <QTableView>
#include <QUrl>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

class ModelData;

// The item table: one row per item of an ItemTableModel, with the removed
// marker, the kind (when made with it), name, container, the open button and
// the custom columns. Single selection, alternating rows, no sorting. The
// selection follows a binding of the selected item's identifier text: a row
// the user selects is written to it, and after every update of the rows the
// table selects the binding's item again, or deselects when it is not among
// them (writing none when a row had been selected).
class DynamicWorkspaceSymbolsList : public QTableView {
    Q_OBJECT

public:
    struct ColumnWidths {
        int minimum;
        int width;
        int maximum;  // 0: none
    };
    static ColumnWidths widths(ItemTableModel::Column column);

    // Reads and writes the selected item's identifier text.
    struct SelectionBinding {
        std::function<std::optional<std::string>()> get;
        std::function<void(std::optional<std::string>)> set;
    };

    DynamicWorkspaceSymbolsList(ModelData& model, bool showKindColumn, SelectionBinding selection,
                                std::function<void(const QUrl&)> openUrl, QWidget* parent = nullptr);

    ItemTableModel* tableModel() const { return m_model; }

    // Reconciles the custom columns with wanted: afterwards they stand as
    // one block in the wanted order, starting where the first remaining
    // custom column stood on screen (after the others when none remains);
    // columns kept keep their width.
    void setCustomColumns(std::vector<ItemTableModel::CustomColumn> wanted);

    // Selects the binding's item, or deselects (see above).
    void reselect();

    // Opens the item of a row in the editor (the open button's action).
    void openRow(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

private:
    void clampSection(int logicalIndex, int newSize);

    ItemTableModel* m_model;
    SelectionBinding m_selection;
    std::function<void(const QUrl&)> m_openUrl;
    // Set while the table selects or deselects a row itself.
    bool m_selectingItself = false;
    // Whether a row is shown selected.
    bool m_rowShownSelected = false;
    bool m_clamping = false;
};

}  // namespace lorvane
