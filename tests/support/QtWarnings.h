/*
 * Installs a static Qt message handler that appends warnings and more severe messages to the
 * instance named by s_current, and restores the previous handler when the instance goes.
 */
#pragma once

#include <QtGlobal>

#include <mutex>
#include <string>
#include <vector>

namespace lorvane::test {

// Records the warnings that Qt itself writes while it lives (not the
// application's own categories).
class QtWarnings {
public:
    QtWarnings() {
        s_current = this;
        // record never calls the previous handler, so while this lives Qt's messages are not
        // passed on to it.
        m_previous = qInstallMessageHandler(&QtWarnings::record);
    }
    ~QtWarnings() {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QtWarnings(const QtWarnings&) = delete;
    QtWarnings& operator=(const QtWarnings&) = delete;

    std::vector<std::string> texts() const {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        const std::string category = context.category ? context.category : "";
        // Debug and info messages, and any category starting "com.orrelin.", are dropped.
        if (type == QtDebugMsg || type == QtInfoMsg || category.starts_with("com.orrelin."))
            return;
        // Qt may log from any thread, so texts() and record share the mutex.
        std::lock_guard lock(s_current->m_mutex);
        s_current->m_texts.push_back(text.toStdString());
    }

    static inline QtWarnings* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

}  // namespace lorvane::test
