#pragma once

#include <QLoggingCategory>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lorvane {

// The levels of the system log. "Default" is the normal level; Qt has no
// counterpart, so it is written as an info message.
enum class LogLevel { Debug, Info, Default, Error, Fault };

const char* logLevelName(LogLevel level);

// One logger per type: a Qt logging category named "<subsystem>.<category>",
// or "<subsystem>" alone when the category is empty. Messages keep their exact
// text; callers format them before logging.
class Logger {
public:
    Logger(std::string_view subsystem, std::string_view category);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    const std::string& name() const { return m_name; }
    const QLoggingCategory& category() const { return *m_category; }

    void log(LogLevel level, std::string_view message) const;
    void debug(std::string_view message) const { log(LogLevel::Debug, message); }
    void info(std::string_view message) const { log(LogLevel::Info, message); }
    void notice(std::string_view message) const { log(LogLevel::Default, message); }
    void error(std::string_view message) const { log(LogLevel::Error, message); }
    void fault(std::string_view message) const { log(LogLevel::Fault, message); }

private:
    std::string m_name;
    std::unique_ptr<QLoggingCategory> m_category;
};

struct LogRecord {
    std::string category;  // "<subsystem>.<category>"
    LogLevel level;
    std::string message;
};

// Receives every message of every logger, on the thread that logged it, in
// addition to the Qt message handler. Tests capture messages through it.
using LogSink = std::function<void(const LogRecord&)>;

// Adds a sink; returns a token for removeLogSink. Thread-safe. Calls of one
// sink never overlap.
int addLogSink(LogSink sink);
// Once it returns, the sink is not called again: a call under way on another
// thread is waited for.
void removeLogSink(int token);

}  // namespace lorvane
