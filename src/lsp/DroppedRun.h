#pragma once

#include "platform/Log.h"

#include <cstddef>
#include <string>
#include <utility>

namespace lorvane {

// A run of like things that a reader drops from what a server sends (bytes
// that form no frame, bodies that are not messages, answers that no request
// awaits), logged as a run rather than piece by piece: the piece that begins
// the run in its own words, and, when the run ends, "Dropped <size> <what>"
// unless that first record already told all of it. A run ends at the next
// thing that does not belong to it (end), at the end of the stream, and at
// the latest when its reader goes. Not thread-safe: one thread at a time.
class DroppedRun {
public:
    explicit DroppedRun(std::string what) : m_what(std::move(what)) {}
    ~DroppedRun() { end(); }
    DroppedRun(const DroppedRun&) = delete;
    DroppedRun& operator=(const DroppedRun&) = delete;

    // Adds amount to the run, beginning one without a record of its own when
    // none is under way; its end goes to logger.
    void add(const Logger& logger, std::size_t amount) {
        begin(logger);
        m_size += amount;
    }

    // Adds a piece of amount that record() describes. When the run has no
    // record yet (the piece begins it, or it began with pieces that have
    // none), record() is built and logged at level, and tells of amount;
    // otherwise the piece is only counted.
    template <class Record>
    void add(const Logger& logger, std::size_t amount, LogLevel level, Record&& record) {
        begin(logger);
        if (!m_recorded) {
            m_recorded = true;
            m_told += amount;
            logger.log(level, record());
        }
        m_size += amount;
    }

    bool underWay() const { return m_logger != nullptr; }

    // Ends the run: logs its size when its first record did not tell all of it.
    void end();

private:
    void begin(const Logger& logger) {
        if (!m_logger)
            m_logger = &logger;
    }

    std::string m_what;
    const Logger* m_logger = nullptr;  // set while a run is under way
    std::size_t m_size = 0;
    std::size_t m_told = 0;  // what the run's record told of
    bool m_recorded = false;
};

}  // namespace lorvane
