#pragma once

#include "platform/Log.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane::test {

// Records every log message while it lives. Thread-safe.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    // Whether some message equals text exactly (and, when given, came from the category).
    bool contains(std::string_view text, std::string_view category = {}) const;
    // Whether some message contains part.
    bool containsPart(std::string_view part) const;
    std::size_t count(std::string_view text) const;
    void clear();
    // All messages, one per line, for failure output.
    std::string dump() const;

private:
    mutable std::mutex m_mutex;
    std::vector<LogRecord> m_records;
    int m_token;
};

}  // namespace lorvane::test
