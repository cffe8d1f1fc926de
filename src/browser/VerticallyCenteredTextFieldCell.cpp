#include "browser/VerticallyCenteredTextFieldCell.h"

#include "browser/ItemTableModel.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

namespace lorvane {

VerticallyCenteredTextFieldCell::VerticallyCenteredTextFieldCell(QObject* parent) : QStyledItemDelegate(parent) {}

QRectF VerticallyCenteredTextFieldCell::centredTitleRect(const QRectF& base, qreal naturalHeight) {
    return QRectF(base.x(), base.y() + (base.height() - naturalHeight) * 0.5, base.width(), naturalHeight);
}

void VerticallyCenteredTextFieldCell::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    option->font.setPointSizeF(pointSize);
    option->fontMetrics = QFontMetrics(option->font);
    option->features &= ~QStyleOptionViewItem::WrapText;
    option->displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
}

QRectF VerticallyCenteredTextFieldCell::titleRect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    const QRectF base = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
    return centredTitleRect(base, QFontMetricsF(opt.font).height());
}

void VerticallyCenteredTextFieldCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    // The background and selection as the style draws them, the text here.
    opt.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    const QRectF base = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
    const QRectF rect = centredTitleRect(base, QFontMetricsF(opt.font).height());
    const bool removed = index.data(ItemTableModel::RemovedRole).toBool();
    const bool selected = opt.state & QStyle::State_Selected;
    QColor color = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    if (removed && !selected)
        color = opt.palette.color(QPalette::PlaceholderText);
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(color);
    painter->setClipRect(opt.rect);
    const QString shown = QFontMetricsF(opt.font).elidedText(text, Qt::ElideRight, rect.width());
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
    painter->restore();
}

void VerticallyCenteredTextFieldCell::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                           const QModelIndex& index) const {
    editor->setGeometry(titleRect(option, index).toAlignedRect());
}

}  // namespace lorvane
