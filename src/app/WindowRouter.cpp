/*
 * Keeps, per declared identifier, a title, a kind, a factory and the list of windows it opened,
 * each paired with the value it presents. openWindow first drops entries whose window is gone,
 * then raises a matching open window or makes a new one through the factory. New windows delete
 * themselves on close, which turns their QPointer null, and that is how closed windows leave the
 * lists.
 */
#include "app/WindowRouter.h"

#include "platform/Log.h"
#include "platform/Text.h"

#include <algorithm>

namespace lorvane {

namespace {

const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.main", "WindowRouter");
    return instance;
}

}  // namespace

WindowRouter::WindowRouter(QObject* parent) : QObject(parent) {}

WindowRouter::~WindowRouter() {
    // Entries of closed windows hold null pointers here, and deleting those does nothing.
    for (auto& [id, declared] : m_windows) {
        for (auto& [value, window] : declared.open)
            delete window.data();
    }
}

void WindowRouter::declare(const QString& id, const QString& title, Kind kind, Factory factory) {
    Declared& declared = m_windows[id];
    declared.title = title;
    declared.kind = kind;
    declared.factory = std::move(factory);
}

QWidget* WindowRouter::openWindow(const QString& id, const QVariant& value) {
    const auto found = m_windows.find(id);
    if (found == m_windows.end()) {
        logger().error("No window is declared with the id " + text::fromQString(id));
        return nullptr;
    }
    Declared& declared = found->second;
    // Without this pruning, a closed single window would still match and be raised instead of made
    // anew.
    std::erase_if(declared.open, [](const auto& entry) { return entry.second.isNull(); });
    for (const auto& [openValue, window] : declared.open) {
        // In a group an invalid value matches nothing, so each call without a value opens a new
        // window; a single window matches any value.
        const bool same = declared.kind == Kind::single || (value.isValid() && openValue == value);
        if (same) {
            window->show();
            window->raise();
            window->activateWindow();
            return window;
        }
    }
    QWidget* window = declared.factory(value);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(id);
    // A title the factory set is kept; the declared title only fills an empty one.
    if (window->windowTitle().isEmpty())
        window->setWindowTitle(declared.title);
    declared.open.emplace_back(value, window);
    window->show();
    Q_EMIT windowOpened(id, window);
    return window;
}

std::vector<QWidget*> WindowRouter::openWindows(const QString& id) const {
    std::vector<QWidget*> windows;
    // Being const, this skips null entries without pruning them.
    if (const auto found = m_windows.find(id); found != m_windows.end()) {
        for (const auto& [value, window] : found->second.open)
            if (window)
                windows.push_back(window);
    }
    return windows;
}

}  // namespace lorvane
