#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace lorvane {

// One button of an alert and what it does after the alert's own dismissal.
struct AlertButton {
    QString text;
    QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
    std::function<void()> action;
    bool isDefault = false;
};

// An alert: a title, a message shown verbatim, and its buttons (none: one
// "OK"). onDismiss runs first whichever button ends it, so each alert clears
// its own state.
struct Alert {
    QString title;
    QString message;
    QMessageBox::Icon icon = QMessageBox::Warning;
    std::vector<AlertButton> buttons;
    std::function<void()> onDismiss;
    // When set, the alert belongs to this object and goes with it: waiting,
    // it is never shown; shown, it closes without running onDismiss or any
    // button's action.
    QPointer<QObject> owner;
};

// The message box of an alert, window-modal to parent's window, every text
// plain. Not shown.
QMessageBox* makeAlertBox(QWidget* parent, const Alert& alert);

// Shows alert on anchor's window, after the alerts already shown there have
// been dismissed, one at a time.
void presentAlert(QWidget* anchor, Alert alert);

// The alert box shown now on window, or nullptr.
QMessageBox* shownAlert(QWidget* window);

}  // namespace lorvane
