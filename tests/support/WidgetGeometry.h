#pragma once

// Header-only: for the widget tests (the support library has no QtWidgets).

#include <QAbstractScrollArea>
#include <QWidget>

#include <string>
#include <vector>

namespace lorvane::test {

// The shown widgets under root that stick out of their parent, as
// "<class> <object name> <rect> in <parent rect>". What a scroll area
// scrolls may be larger than its viewport, except sideways when the area
// cannot scroll sideways. Nothing here depends on the fonts: only whether
// one rectangle holds another.
inline std::vector<std::string> overflowingWidgets(const QWidget* root) {
    const auto describe = [](const QWidget* widget, const QRect& rect, const QRect& room) {
        return std::string(widget->metaObject()->className()) + " '" + widget->objectName().toStdString() + "' " +
               std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " + std::to_string(rect.width()) + "x" +
               std::to_string(rect.height()) + " in " + std::to_string(room.width()) + "x" +
               std::to_string(room.height());
    };
    std::vector<std::string> out;
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        if (widget->isWindow() || !widget->isVisibleTo(root))
            continue;
        const QWidget* parent = widget->parentWidget();
        const QRect rect = widget->geometry();
        const QRect room = parent->rect();
        const auto* area = parent->parentWidget() ? qobject_cast<const QAbstractScrollArea*>(parent->parentWidget())
                                                  : nullptr;
        if (area && area->viewport() == parent) {
            if (area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
                (rect.left() < 0 || rect.right() > room.right()))
                out.push_back(describe(widget, rect, room));
            continue;
        }
        if (!room.contains(rect))
            out.push_back(describe(widget, rect, room));
    }
    return out;
}

}  // namespace lorvane::test
