/*
 * Collects log records through a sink registered in the constructor and removed by its token in
 * the destructor. The sink and every query take the same mutex, so records may arrive from any
 * thread while a test reads them. Queries scan the records in the order they arrived.
 */
#include "support/LogCapture.h"

namespace lorvane::test {

LogCapture::LogCapture() {
    // The sink holds this, so the destructor must remove it before m_records and m_mutex are
    // destroyed.
    m_token = addLogSink([this](const LogRecord& record) {
        std::lock_guard lock(m_mutex);
        m_records.push_back(record);
    });
}

LogCapture::~LogCapture() { removeLogSink(m_token); }

std::vector<LogRecord> LogCapture::records() const {
    std::lock_guard lock(m_mutex);
    // A copy taken under the lock, so the caller can read it while more records arrive.
    return m_records;
}

bool LogCapture::contains(std::string_view text, std::string_view category) const {
    std::lock_guard lock(m_mutex);
    // An empty category, the default, matches a record of any category.
    for (const auto& r : m_records)
        if (r.message == text && (category.empty() || r.category == category))
            return true;
    return false;
}

bool LogCapture::containsPart(std::string_view part) const {
    std::lock_guard lock(m_mutex);
    for (const auto& r : m_records)
        if (r.message.find(part) != std::string::npos)
            return true;
    return false;
}

std::size_t LogCapture::count(std::string_view text) const {
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const auto& r : m_records)
        if (r.message == text)
            ++n;
    return n;
}

void LogCapture::clear() {
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

std::string LogCapture::dump() const {
    std::lock_guard lock(m_mutex);
    std::string out;
    for (const auto& r : m_records)
        out += "[" + r.category + "] " + logLevelName(r.level) + ": " + r.message + "\n";
    return out;
}

}  // namespace lorvane::test
