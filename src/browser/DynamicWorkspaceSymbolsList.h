#pragma once

#include "browser/ItemTableModel.h"

#include <QHeaderView>
#include <QTableView>
#include <QUrl>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lorvane {

class ModelData;

// The item table's column headers. A title wider than a column of fixed
// width (the "Open" column is 33 wide) is drawn in a font small enough to
// fit whole; other titles are cut with "…".
class ItemTableHeader : public QHeaderView {
    Q_OBJECT

public:
    explicit ItemTableHeader(QWidget* parent = nullptr);

    // The font of a section's title: the header's, or smaller until the
    // title fits between the section's margins.
    QFont sectionFont(int logicalIndex) const;
    // The room a section's title has.
    int titleRoom(int logicalIndex) const;
    // A section's title as drawn: cut with "…" where it does not fit.
    QString shownTitle(int logicalIndex) const;

protected:
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override;
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

// The item table: one row per item of an ItemTableModel, with the removed
// marker, the kind (when made with it), name, container, the open button and
// the custom columns. Single selection, alternating rows, no sorting. The
// selection follows a binding of the selected item's identifier text: a row
// the user selects is written to it, and after every update of the rows the
// table selects the binding's item again, or deselects when it is not among
// them (writing none when a row had been selected). As the table's width
// changes, the columns without a maximum width (kind, name, container, the
// custom columns) share the width the others leave, unless the user dragged
// them to a width of their own.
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
    // Follows a new value of the binding: selects its item, or deselects
    // without writing (the item was chosen elsewhere, in a list that shows
    // it). A later update then has no row of its own to give up.
    void showSelection();

    // Opens the item of a row in the editor (the open button's action).
    void openRow(int row);
    // Told where an item is ("<path>:<line>") when its open button can make
    // no editor link for it.
    void setNoEditorLink(std::function<void(const std::string& place)> noLink) { m_noLink = std::move(noLink); }

    // How far the whole-project load has come, as the empty table tells it;
    // queued: Reload was pressed and the load waits for the language server.
    enum class LoadState { notLoaded, queued, loading, loaded };
    LoadState loadState() const { return m_loadState; }
    void setLoadState(LoadState state);

    // What the empty table says while the model has no items: that nothing
    // is loaded yet, that a load waits for the server, that a load runs, or
    // that the last load found nothing;
    // empty while the model has items.
    QString placeholderText() const;

    // Shares the free width among the flexible columns.
    void fitColumns();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

private:
    void clampSection(int logicalIndex, int newSize);
    void sectionResized(int logicalIndex, int newSize);
    // A column's name that outlives its index: its kind, or its custom id.
    std::string columnKey(int logicalIndex) const;

    ModelData& m_modelData;
    ItemTableModel* m_model;
    SelectionBinding m_selection;
    std::function<void(const QUrl&)> m_openUrl;
    std::function<void(const std::string& place)> m_noLink;
    // Set while the table selects or deselects a row itself.
    bool m_selectingItself = false;
    // Whether a row is shown selected.
    bool m_rowShownSelected = false;
    LoadState m_loadState = LoadState::notLoaded;
    bool m_clamping = false;
    // Set while the table sizes its columns itself.
    bool m_fitting = false;
    // The columns the user gave a width.
    std::set<std::string> m_userSized;
};

}  // namespace lorvane
