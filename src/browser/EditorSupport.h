#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <set>
#include <string>
#include <utility>

class QPalette;
class QWidget;

namespace lorvane {

class Logger;

// The colour of secondary texts (explanations, placeholders for missing values).
QColor secondaryTextColor(const QPalette& palette);

// Calls a function each time the watched widget gains or loses the keyboard
// focus because of something done inside the window: a click, Tab, a shortcut
// or code moving it. A window becoming active or inactive moves no focus
// within it, so those changes (Qt::ActiveWindowFocusReason) are left out:
// otherwise a modal message that the call itself raised would trigger it again
// as it appears and goes.
class FocusCommitFilter : public QObject {
    Q_OBJECT

public:
    enum class Change { gained, lost };
    using Handler = std::function<void(Change change)>;

    // Watches widget until either is destroyed; owned by widget.
    static FocusCommitFilter* install(QWidget* widget, Handler handler);
    // Removes every filter installed on root and the widgets inside it. A
    // widget's destructor calls this first: its children lose the focus only
    // after its own members are gone.
    static void removeAll(QObject* root);

    // While held, focus changes call nothing (for focus moved by code that
    // must not count as the user's).
    class Pause {
    public:
        explicit Pause(FocusCommitFilter* filter);
        ~Pause();
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;

    private:
        QPointer<FocusCommitFilter> m_filter;
    };

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FocusCommitFilter(QWidget* widget, Handler handler);
    Handler m_handler;
    int m_paused = 0;
};

// Tells the user once that a settings file could not be written, and logs
// every failure. The same file and reason are not shown again until a save of
// that file succeeds; the message does not block the caller.
class SaveFailureWarning {
public:
    SaveFailureWarning(const Logger& logger, QString title) : m_logger(logger), m_title(std::move(title)) {}

    void failed(QWidget* parent, const std::string& path, const std::string& reason);
    void succeeded(const std::string& path);

    // The message for a failure, as shown.
    static QString message(const std::string& path, const std::string& reason);

private:
    const Logger& m_logger;
    QString m_title;
    std::set<std::pair<std::string, std::string>> m_shown;
};

}  // namespace lorvane
