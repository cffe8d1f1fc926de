#include "browser/TextStyles.h"

#include <QApplication>

namespace lorvane {

QFont fontFor(TextStyle style) {
    struct Entry {
        TextStyle style;
        double scale;  // of the application font's size
        QFont::Weight weight;
    };
    static constexpr Entry kTable[] = {
        {TextStyle::largeTitle, 2.0, QFont::Normal},  {TextStyle::title3, 1.5, QFont::Normal},
        {TextStyle::headline, 1.0, QFont::DemiBold}, {TextStyle::body, 1.0, QFont::Normal},
        {TextStyle::caption, 0.85, QFont::Normal},
    };
    QFont font = QApplication::font();
    for (const Entry& entry : kTable) {
        if (entry.style != style)
            continue;
        const double points = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
        font.setPointSizeF(points * entry.scale);
        font.setWeight(entry.weight);
    }
    return font;
}

}  // namespace lorvane
