#include "platform/Log.h"

#include <QByteArray>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace lorvane {

namespace {

// A sink is called with its own lock held, so removing it waits for the calls
// under way on other threads: once removeLogSink returns, the sink is never
// called again and whatever it captured may go. The lock is recursive because
// a sink may log itself.
struct SinkEntry {
    explicit SinkEntry(LogSink function) : sink(std::move(function)) {}
    LogSink sink;
    std::recursive_mutex callMutex;
    bool removed = false;
};

struct SinkRegistry {
    std::mutex mutex;
    std::map<int, std::shared_ptr<SinkEntry>> sinks;
    int nextToken = 1;
};

SinkRegistry& registry() {
    static SinkRegistry instance;
    return instance;
}

}  // namespace

const char* logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Default: return "default";
    case LogLevel::Error: return "error";
    case LogLevel::Fault: return "fault";
    }
    return "default";
}

Logger::Logger(std::string_view subsystem, std::string_view category)
    : m_name(category.empty() ? std::string(subsystem)
                              : std::string(subsystem) + "." + std::string(category)) {
    // QLoggingCategory keeps the pointer to its name: m_name lives as long as the category.
    // Debug messages are off unless QT_LOGGING_RULES (or a rules file) turns
    // them on, for example QT_LOGGING_RULES="com.orrelin.lorvane.*.debug=true".
    m_category = std::make_unique<QLoggingCategory>(m_name.c_str(), QtInfoMsg);
}

void Logger::log(LogLevel level, std::string_view message) const {
    const QString text = QString::fromUtf8(message.data(), qsizetype(message.size()));
    switch (level) {
    case LogLevel::Debug:
        qCDebug((*m_category)).noquote() << text;
        break;
    case LogLevel::Info:
    case LogLevel::Default:
        qCInfo((*m_category)).noquote() << text;
        break;
    case LogLevel::Error:
        qCWarning((*m_category)).noquote() << text;
        break;
    case LogLevel::Fault:
        qCCritical((*m_category)).noquote() << text;
        break;
    }

    auto& reg = registry();
    std::vector<std::shared_ptr<SinkEntry>> sinks;
    {
        std::lock_guard lock(reg.mutex);
        if (reg.sinks.empty())
            return;
        sinks.reserve(reg.sinks.size());
        for (const auto& [token, entry] : reg.sinks)
            sinks.push_back(entry);
    }
    const LogRecord record{m_name, level, std::string(message)};
    for (const auto& entry : sinks) {
        std::lock_guard call(entry->callMutex);
        if (!entry->removed)
            entry->sink(record);
    }
}

int addLogSink(LogSink sink) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    const int token = reg.nextToken++;
    reg.sinks.emplace(token, std::make_shared<SinkEntry>(std::move(sink)));
    return token;
}

void removeLogSink(int token) {
    auto& reg = registry();
    std::shared_ptr<SinkEntry> entry;
    {
        std::lock_guard lock(reg.mutex);
        const auto it = reg.sinks.find(token);
        if (it == reg.sinks.end())
            return;
        entry = std::move(it->second);
        reg.sinks.erase(it);
    }
    std::lock_guard call(entry->callMutex);
    entry->removed = true;
}

}  // namespace lorvane
