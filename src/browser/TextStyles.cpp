/*
 * Derives fonts and text colours from the application's font and palette and builds small widgets
 * with them. fontFor scales the application font through a per-style table of size factors and
 * weights. applyTone fades the text colour by alpha, and plainTextLabel combines both on a new
 * label.
 */
#include "browser/TextStyles.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace lorvane {

QFont fontFor(TextStyle style) {
    struct Entry {
        TextStyle style;
        double scale;  // of the application font's size
        QFont::Weight weight;
    };
    static constexpr Entry kTable[] = {
        {TextStyle::largeTitle, 2.0, QFont::Normal}, {TextStyle::title2, 1.65, QFont::Normal},
        {TextStyle::title3, 1.5, QFont::Normal},     {TextStyle::headline, 1.0, QFont::DemiBold},
        {TextStyle::body, 1.0, QFont::Normal},       {TextStyle::callout, 0.92, QFont::Normal},
        {TextStyle::caption, 0.85, QFont::Normal},
    };
    QFont font = QApplication::font();
    // A style missing from the table gives the application font unchanged.
    for (const Entry& entry : kTable) {
        if (entry.style != style)
            continue;
        // A font sized in pixels reports a point size of -1, so 10 points stands in; title2 then
        // becomes 16.5 points.
        const double points = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
        font.setPointSizeF(points * entry.scale);
        font.setWeight(entry.weight);
    }
    return font;
}

void applyTone(QWidget* widget, TextTone tone) {
    if (!widget)
        return;
    QPalette palette = widget->palette();
    // Starts from the application palette, not the widget's, so applying a tone twice does not
    // fade the colour twice.
    QColor color = QApplication::palette().color(QPalette::WindowText);
    // Alpha 1.0 for primary, 0.55 for secondary and 0.4 for tertiary.
    color.setAlphaF(tone == TextTone::primary ? 1.0 : tone == TextTone::secondary ? 0.55 : 0.4);
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    // The Text role is set too so that editable widgets follow the tone.
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QLabel* plainTextLabel(const QString& text, TextStyle style, TextTone tone, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(fontFor(style));
    applyTone(label, tone);
    return label;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace lorvane
