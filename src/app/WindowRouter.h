#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

namespace lorvane {

// Opens the application's windows by identifier, with or without a
// presented value. A window group opens one window per distinct value (an
// equal value raises the window already open; without a value each call
// opens a new one); a single window exists at most once and is raised when
// opened again. Main thread only.
class WindowRouter : public QObject {
    Q_OBJECT

public:
    enum class Kind { group, single };
    // Makes a window's top-level widget for a value (invalid for none).
    using Factory = std::function<QWidget*(const QVariant& value)>;

    explicit WindowRouter(QObject* parent = nullptr);
    ~WindowRouter() override;

    // Declares a window; declaring an identifier again replaces its factory
    // (for windows opened afterwards).
    void declare(const QString& id, const QString& title, Kind kind, Factory factory);
    bool isDeclared(const QString& id) const { return m_windows.count(id) != 0; }

    // Opens (or raises) the window; returns it, or nullptr for an identifier
    // that was not declared (logged).
    QWidget* openWindow(const QString& id, const QVariant& value = QVariant());

    // The windows of that identifier that are open now, oldest first.
    std::vector<QWidget*> openWindows(const QString& id) const;

Q_SIGNALS:
    void windowOpened(const QString& id, QWidget* window);

private:
    struct Declared {
        QString title;
        Kind kind;
        Factory factory;
        std::vector<std::pair<QVariant, QPointer<QWidget>>> open;
    };
    std::map<QString, Declared> m_windows;
};

}  // namespace lorvane
