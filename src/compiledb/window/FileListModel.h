#pragma once

#include "compiledb/FileItem.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <vector>

namespace lorvane::compiledb {

// The compiled files of the file step as rows with a checkbox. It keeps the
// listed items; whether a row is ticked is read from the wizard's selection
// when the row is drawn, and ticking a row only asks for the change: the row
// follows when the selection does. A change of the selection is not
// signalled as changed data, since a QListView lays out every row again
// after any change of data: the view showing the list repaints it instead.
class FileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { folderRole = Qt::UserRole + 1, fullNameRole, fullFolderRole };

    FileListModel(std::function<bool(const URL&)> isSelected, std::function<void(const FileItem&, bool)> setSelected,
                  QObject* parent = nullptr);

    // A new list, or none; the model resets only when it differs from the
    // one shown (the same shared list is recognised at once).
    void setItems(std::shared_ptr<const std::vector<FileItem>> items);
    const std::vector<FileItem>& items() const { return *m_items; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Names {
        QString name, folder;
    };
    std::shared_ptr<const std::vector<FileItem>> m_items = std::make_shared<const std::vector<FileItem>>();
    std::vector<Names> m_names;
    std::function<bool(const URL&)> m_isSelected;
    std::function<void(const FileItem&, bool)> m_setSelected;
};

// Draws a row as its checkbox, the file name elided in the middle and the
// folder, in the caption font and the secondary colour, elided at its head;
// the name keeps its width before the folder gives way. The tooltip is the
// full text of the part under the pointer.
class FileRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    struct Layout {
        QRect check, name, folder;
        QString elidedName, elidedFolder;
    };
    Layout layout(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

}  // namespace lorvane::compiledb
