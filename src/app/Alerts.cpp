#include "app/Alerts.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <deque>

namespace lorvane {

namespace {

// The alerts waiting on one window; a child of that window.
class AlertQueue : public QObject {
public:
    explicit AlertQueue(QWidget* window) : QObject(window), m_window(window) {
        setObjectName(QStringLiteral("alertQueue"));
    }

    void push(Alert alert) {
        QObject* owner = alert.owner.data();
        if (owner)
            connect(owner, &QObject::destroyed, this, &AlertQueue::ownerGone, Qt::UniqueConnection);
        m_waiting.push_back({std::move(alert), owner});
        showNext();
    }

    QMessageBox* shown() const { return m_shown; }

private:
    // An alert and the object it belongs to, if any (compared by address
    // once it is gone).
    struct Waiting {
        Alert alert;
        const QObject* owner;
    };

    void showNext() {
        if (m_shown || m_waiting.empty())
            return;
        Alert alert = std::move(m_waiting.front().alert);
        m_shownOwner = m_waiting.front().owner;
        m_waiting.pop_front();
        QMessageBox* box = makeAlertBox(m_window, alert);
        m_shown = box;
        // Each button runs the dismissal, then its action, then the next alert.
        QObject::connect(box, &QMessageBox::buttonClicked, box,
                         [alert](QAbstractButton* clicked) {
                             const QVariant tag = clicked->property("alertButtonIndex");
                             const int index = tag.isValid() ? tag.toInt() : -1;
                             if (alert.onDismiss)
                                 alert.onDismiss();
                             if (index >= 0 && std::size_t(index) < alert.buttons.size() &&
                                 alert.buttons[std::size_t(index)].action)
                                 alert.buttons[std::size_t(index)].action();
                         });
        QObject::connect(box, &QMessageBox::finished, this, [this, box] {
            if (m_shown == box) {
                m_shown = nullptr;
                m_shownOwner = nullptr;
            }
            box->deleteLater();
            showNext();
        });
        box->open();
    }

    // The owner's alerts go with it: the waiting ones are dropped, the shown
    // one closes with none of its actions run.
    void ownerGone(QObject* owner) {
        std::erase_if(m_waiting, [owner](const Waiting& waiting) { return waiting.owner == owner; });
        if (m_shown && m_shownOwner == owner) {
            QObject::disconnect(m_shown, &QMessageBox::buttonClicked, nullptr, nullptr);
            m_shown->done(QDialog::Rejected);
        }
    }

    QWidget* m_window;
    std::deque<Waiting> m_waiting;
    QPointer<QMessageBox> m_shown;
    const QObject* m_shownOwner = nullptr;
};

AlertQueue* queueOf(QWidget* window, bool create) {
    auto* queue = window->findChild<AlertQueue*>(QStringLiteral("alertQueue"), Qt::FindDirectChildrenOnly);
    if (!queue && create)
        queue = new AlertQueue(window);
    return queue;
}

}  // namespace

QMessageBox* makeAlertBox(QWidget* parent, const Alert& alert) {
    auto* box = new QMessageBox(parent);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(alert.icon);
    box->setWindowTitle(alert.title);
    box->setTextFormat(Qt::PlainText);
    box->setText(alert.title);
    if (!alert.message.isEmpty())
        box->setInformativeText(alert.message);
    if (alert.buttons.empty()) {
        box->addButton(QMessageBox::Ok);
    } else {
        for (std::size_t index = 0; index < alert.buttons.size(); ++index) {
            const AlertButton& button = alert.buttons[index];
            QPushButton* made = box->addButton(button.text, button.role);
            made->setProperty("alertButtonIndex", int(index));
            if (button.isDefault)
                box->setDefaultButton(made);
        }
    }
    // Messages carry paths and texts from files: never read as markup.
    for (QLabel* label : box->findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        if (label->text() == alert.title) {
            QFont bold = label->font();
            bold.setBold(true);
            label->setFont(bold);
        } else if (label->text() == alert.message) {
            // Paths are long: a wider column than the box's default.
            label->setMinimumWidth(380);
        }
    }
    return box;
}

void presentAlert(QWidget* anchor, Alert alert) {
    QWidget* window = anchor->window();
    queueOf(window, true)->push(std::move(alert));
}

QMessageBox* shownAlert(QWidget* window) {
    AlertQueue* queue = queueOf(window->window(), false);
    return queue ? queue->shown() : nullptr;
}

}  // namespace lorvane
