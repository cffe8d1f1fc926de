/*
 * Shows the file step's compiled files as a list with one checkbox per row, and draws each row.
 * The model keeps a shared, immutable list of file items plus a parallel vector of name and folder
 * strings built once per new list. It asks one callback whether a row is ticked and forwards ticks
 * to another. The delegate works out each row's layout in one method, and both painting and
 * tooltips use it, so the part under the pointer is the part that was drawn there.
 */
#include "compiledb/window/FileListModel.h"

#include "compiledb/window/WizardBlocks.h"
#include "platform/Text.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace lorvane::compiledb {

namespace {

// Gap in pixels between the end of the drawn name and the start of the folder.
constexpr int kSpacing = 8;

}  // namespace

FileListModel::FileListModel(std::function<bool(const URL&)> isSelected,
                             std::function<void(const FileItem&, bool)> setSelected, QObject* parent)
    : QAbstractListModel(parent), m_isSelected(std::move(isSelected)), m_setSelected(std::move(setSelected)) {}

// A null list becomes an empty one, so m_items is never null and the other methods can dereference
// it without checking.
void FileListModel::setItems(std::shared_ptr<const std::vector<FileItem>> items) {
    if (!items)
        items = std::make_shared<const std::vector<FileItem>>();
    // Same shared list: nothing changed, so there is nothing to do.
    if (items == m_items)
        return;
    // Equal contents under a new pointer: the new pointer is adopted so the next call can take the
    // identity check, but there is no reset, and the cached names still match.
    if (*items == *m_items) {
        m_items = std::move(items);
        return;
    }
    beginResetModel();
    m_items = std::move(items);
    // m_names stays index-for-index with m_items, and data() relies on that.
    m_names.clear();
    m_names.reserve(m_items->size());
    for (const FileItem& item : *m_items) {
        auto [name, folder] = fileNameAndFolder(item.url);
        m_names.push_back({text::toQString(name), text::toQString(folder)});
    }
    endResetModel();
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_items->size());
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    // Rows past the end can be asked for after the list shrinks; they get an empty value.
    if (!index.isValid() || index.row() >= int(m_items->size()))
        return {};
    const Names& names = m_names[std::size_t(index.row())];
    switch (role) {
    // The display and folder roles hand the texts through oneLine for drawing, while the full
    // roles return the stored text unchanged for tooltips.
    case Qt::DisplayRole: return oneLine(text::fromQString(names.name));
    case folderRole: return oneLine(text::fromQString(names.folder));
    case fullNameRole: return names.name;
    case fullFolderRole: return names.folder;
    case Qt::CheckStateRole:
        // Ticked state is read from the selection callback each time, never cached.
        return m_isSelected((*m_items)[std::size_t(index.row())].url) ? Qt::Checked : Qt::Unchecked;
    default: return {};
    }
}

bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= int(m_items->size()))
        return false;
    // Copied: the call can replace the list.
    const FileItem item = (*m_items)[std::size_t(index.row())];
    // Returns true without emitting dataChanged; the ticked state is read again on the next paint.
    m_setSelected(item, value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Rows are checkable but not selectable, so a click only toggles the box.
    return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
}

// Example: a row 300 wide at x 0, a checkbox ending at 20 and a margin of 2 give a text area from
// 23 to 297 (width 275). A name 100 wide occupies 23..123, and the folder starts at 132 with width
// 166. A name filling all 275 pushes folderLeft to 298, which leaves the folder a width of 0.
FileRowDelegate::Layout FileRowDelegate::layout(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    Layout result;
    result.check = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, widget);
    // The texts take the rest of the row after the checkbox.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, &opt, widget) + 1;
    const QRect text = opt.rect.adjusted(result.check.right() + 1 - opt.rect.left() + margin, 0, -margin, 0);

    const QString name = index.data(Qt::DisplayRole).toString();
    const QString folder = index.data(FileListModel::folderRole).toString();
    const QFontMetrics nameMetrics(opt.font);
    const QFontMetrics folderMetrics(wizardFont(WizardFont::caption));
    result.elidedName = nameMetrics.elidedText(name, Qt::ElideMiddle, text.width());
    const int nameWidth = std::min(nameMetrics.horizontalAdvance(result.elidedName) + 1, text.width());
    result.name = QRect(text.left(), text.top(), nameWidth, text.height());
    // Clamping to the text area's end, together with max(0, …) below, keeps the folder's width
    // from going negative.
    const int folderLeft = std::min(result.name.right() + 1 + kSpacing, text.right() + 1);
    result.folder = QRect(folderLeft, text.top(), std::max(0, text.right() + 1 - folderLeft), text.height());
    result.elidedFolder = folderMetrics.elidedText(folder, Qt::ElideLeft, result.folder.width());
    return result;
}

void FileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const Layout parts = layout(option, index);

    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
    QStyleOptionViewItem check = opt;
    check.rect = parts.check;
    // The focus flag is dropped from the checkbox so no focus frame is drawn on it. The on or off
    // state comes from the checkState that initStyleOption read from CheckStateRole.
    check.state = check.state & ~QStyle::State_HasFocus;
    check.state |= opt.checkState == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
    style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter, widget);

    // save and restore keep the font and pen changes from leaking into the painter the view
    // reuses.
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(QPalette::Text));
    painter->drawText(parts.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, parts.elidedName);
    painter->setFont(wizardFont(WizardFont::caption));
    painter->setPen(secondaryColor(opt.palette));
    painter->drawText(parts.folder, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, parts.elidedFolder);
    painter->restore();
}

QSize FileRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Every row has the same height, so the view need not measure each.
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Rows are at least one line of text plus 6 pixels high.
    size.setHeight(std::max(size.height(), QFontMetrics(option.font).height() + 6));
    return size;
}

bool FileRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                const QModelIndex& index) {
    // Other help events, and invalid indexes, go to the base class.
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const Layout parts = layout(option, index);
    // The folder's rectangle shows the full folder; anywhere else, the checkbox included, shows
    // the full name.
    const QString text = parts.folder.contains(event->pos()) ? index.data(FileListModel::fullFolderRole).toString()
                                                             : index.data(FileListModel::fullNameRole).toString();
    QToolTip::showText(event->globalPos(), plainToolTip(text), view);
    return true;
}

}  // namespace lorvane::compiledb
