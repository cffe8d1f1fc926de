#include "platform/Log.h"

#include <QByteArray>

#include <map>
#include <mutex>

namespace lorvane {

namespace {

struct SinkRegistry {
    std::mutex mutex;
    std::map<int, LogSink> sinks;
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
    m_category = std::make_unique<QLoggingCategory>(m_name.c_str());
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
    std::map<int, LogSink> sinks;
    {
        std::lock_guard lock(reg.mutex);
        if (reg.sinks.empty())
            return;
        sinks = reg.sinks;
    }
    const LogRecord record{m_name, level, std::string(message)};
    for (auto& [token, sink] : sinks)
        sink(record);
}

int addLogSink(LogSink sink) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    const int token = reg.nextToken++;
    reg.sinks.emplace(token, std::move(sink));
    return token;
}

void removeLogSink(int token) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.sinks.erase(token);
}

}  // namespace lorvane
