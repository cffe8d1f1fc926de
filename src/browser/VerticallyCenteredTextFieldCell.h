#pragma once

#include <QRectF>
#include <QStyledItemDelegate>

class QStyle;

namespace lorvane {

// Draws a cell's single line of text centred vertically in the cell
// instead of at the top, in the system font at 13 points (macOS points: 13
// pixels here), without wrapping,
// and places an editor where the text is drawn. A cell whose item is marked
// removed (ItemTableModel::RemovedRole) draws its text in the secondary
// colour.
class VerticallyCenteredTextFieldCell : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int pixelSize = 13;

    explicit VerticallyCenteredTextFieldCell(QObject* parent = nullptr);

    // The base text rectangle moved so that a text naturalHeight tall sits
    // with equal room above and below; a rectangle lower than the text gets
    // a negative offset (the text reaches out of it by equal amounts).
    static QRectF centredTitleRect(const QRectF& base, qreal naturalHeight);

    // The text rectangle of a cell: the style's text rectangle inside the
    // style's text margins, centred.
    QRectF titleRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

protected:
    static QRectF textRect(const QStyleOptionViewItem& initialised, const QStyle* style);
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace lorvane
