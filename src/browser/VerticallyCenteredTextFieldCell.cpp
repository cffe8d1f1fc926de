/*
 * An item delegate that paints each cell's text as one elided line, centred vertically inside the
 * style's text rectangle, and puts an editor on that same rectangle. initStyleOption fixes the
 * pixel size, turns off wrapping and sets the alignment. textRect turns an option prepared that
 * way into the inset, centred rectangle. paint and titleRect both prepare a copy of the option
 * before calling textRect, so the drawn text and the editor line up.
 */
#include "browser/VerticallyCenteredTextFieldCell.h"

#include "browser/ItemTableModel.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

namespace lorvane {

VerticallyCenteredTextFieldCell::VerticallyCenteredTextFieldCell(QObject* parent) : QStyledItemDelegate(parent) {}

QRectF VerticallyCenteredTextFieldCell::centredTitleRect(const QRectF& base, qreal naturalHeight) {
    // Example: a base at y 10 that is 30 tall, with text 16 tall, gives y = 10 + (30 − 16) × 0.5 =
    // 17, leaving 7 above and 7 below.
    return QRectF(base.x(), base.y() + (base.height() - naturalHeight) * 0.5, base.width(), naturalHeight);
}

void VerticallyCenteredTextFieldCell::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    option->font.setPixelSize(pixelSize);
    // The metrics are rebuilt after the size change, so the style measures with the 13-pixel font
    // and not the font the base class stored.
    option->fontMetrics = QFontMetrics(option->font);
    // With wrapping cleared, each cell keeps to one line; paint elides long text instead of
    // wrapping it.
    option->features &= ~QStyleOptionViewItem::WrapText;
    option->displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
}

QRectF VerticallyCenteredTextFieldCell::titleRect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    return textRect(opt, style);
}

QRectF VerticallyCenteredTextFieldCell::textRect(const QStyleOptionViewItem& opt, const QStyle* style) {
    // The style's text rectangle runs from edge to edge of the cell; keep
    // the margin the style leaves around a cell's text, so that a text cut
    // to a narrow column never runs into the one beside it.
    const qreal margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, &opt, opt.widget) + 1;
    const QRectF base =
        style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget).adjusted(margin, 0, -margin, 0);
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

    const QRectF rect = textRect(opt, style);
    const bool removed = index.data(ItemTableModel::RemovedRole).toBool();
    const bool selected = opt.state & QStyle::State_Selected;
    QColor color = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    // A removed item that is selected keeps the highlighted text colour, so it stays readable on
    // the selection.
    if (removed && !selected)
        color = opt.palette.color(QPalette::PlaceholderText);
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(color);
    // The clip keeps the text inside the cell when the centred rectangle is taller than the cell
    // and reaches beyond it.
    painter->setClipRect(opt.rect);
    const QString shown = QFontMetricsF(opt.font).elidedText(text, Qt::ElideRight, rect.width());
    // AlignTop is used because centredTitleRect has already centred the rectangle vertically.
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
    painter->restore();
}

void VerticallyCenteredTextFieldCell::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                           const QModelIndex& index) const {
    // toAlignedRect rounds outwards to whole pixels, so the editor covers the whole text
    // rectangle.
    editor->setGeometry(titleRect(option, index).toAlignedRect());
}

}  // namespace lorvane
