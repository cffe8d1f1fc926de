#pragma once

#include "compiledb/FileItem.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <functional>
#include <vector>

namespace lorvane::compiledb {

// The compiled files of the file step as rows with a checkbox. It keeps a
// copy of the listed items; whether a row is ticked is read from the
// wizard's selection when the row is drawn, and ticking a row only asks for
// the change: the row follows when the selection does.
class FileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { folderRole = Qt::UserRole + 1, fullNameRole, fullFolderRole };

    FileListModel(std::function<bool(const URL&)> isSelected, std::function<void(const FileItem&, bool)> setSelected,
                  QObject* parent = nullptr);

    // A new list (the model resets only when it differs from the one shown).
    void setItems(const std::vector<FileItem>& items);
    const std::vector<FileItem>& items() const { return m_items; }
    // The selection changed: the checkboxes are drawn again.
    void selectionChanged();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Names {
        QString name, folder;
    };
    std::vector<FileItem> m_items;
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
