/*
 * Small editor helpers: a secondary text colour, a focus-change filter and a save-failure warning.
 * FocusCommitFilter is a child QObject installed as the event filter of its widget, and Pause
 * objects raise a counter that silences it while they live. SaveFailureWarning remembers each
 * (path, reason) pair it has shown: failed logs, then opens a box only for a new pair, and
 * succeeded forgets every pair of that path.
 */
#include "browser/EditorSupport.h"

#include "platform/Log.h"
#include "platform/Text.h"

#include <QFocusEvent>
#include <QMessageBox>
#include <QPalette>
#include <QWidget>

namespace lorvane {

QColor secondaryTextColor(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }

FocusCommitFilter::FocusCommitFilter(QWidget* widget, Handler handler)
    : QObject(widget), m_handler(std::move(handler)) {
    widget->installEventFilter(this);
}

FocusCommitFilter* FocusCommitFilter::install(QWidget* widget, Handler handler) {
    return new FocusCommitFilter(widget, std::move(handler));
}

void FocusCommitFilter::removeAll(QObject* root) {
    // findChildren searches recursively, so filters on nested widgets are deleted too.
    for (FocusCommitFilter* filter : root->findChildren<FocusCommitFilter*>())
        delete filter;
}

bool FocusCommitFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut)
        return false;
    // A counter rather than a flag, so nested Pauses work: the handler runs again only when every
    // Pause is gone.
    if (m_paused > 0 || static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason)
        return false;
    if (m_handler)
        m_handler(event->type() == QEvent::FocusIn ? Change::gained : Change::lost);
    // Always false: the focus event still reaches the widget.
    return false;
}

// The QPointer becomes null if the filter is deleted first, so the destructor then skips the
// decrement.
FocusCommitFilter::Pause::Pause(FocusCommitFilter* filter) : m_filter(filter) {
    if (m_filter)
        ++m_filter->m_paused;
}

FocusCommitFilter::Pause::~Pause() {
    if (m_filter)
        --m_filter->m_paused;
}

QString SaveFailureWarning::message(const std::string& path, const std::string& reason) {
    return text::toQString("“" + path + "” could not be written: " + reason +
                           "\n\nThe change stays in effect until Orrelin quits.");
}

void SaveFailureWarning::failed(QWidget* parent, const std::string& path, const std::string& reason) {
    m_logger.error("Could not write " + path + ": " + reason);
    // insert reports false for a pair already in the set: the failure is logged above but no
    // second box opens.
    if (!m_shown.insert({path, reason}).second)
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, m_title, message(path, reason), QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    // With open() and WA_DeleteOnClose the caller is not blocked and the box frees itself when
    // closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (parent)
        box->setWindowModality(Qt::WindowModal);
    box->open();
}

void SaveFailureWarning::succeeded(const std::string& path) {
    // Every reason recorded for this path goes, so the next failure of that file is shown again.
    std::erase_if(m_shown, [&](const auto& entry) { return entry.first == path; });
}

}  // namespace lorvane
