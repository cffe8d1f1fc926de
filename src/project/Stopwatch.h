#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// A small timer value with labelled intermediate marks and a one-line text
// rendering; used to time language-server requests.
class Stopwatch {
public:
    using Timestamp = std::chrono::system_clock::time_point;
    // The source of the current time; tests pass a fixed sequence.
    using Clock = std::function<Timestamp()>;

    struct Mark {
        Timestamp timestamp;
        std::string label;
    };

    explicit Stopwatch(std::string name, Clock clock = {});

    std::string name;
    std::optional<Timestamp> startAt;
    std::vector<Mark> marks;
    std::optional<Timestamp> endAt;

    // Starts (again): records the time and forgets earlier marks and any
    // earlier stop.
    void start();
    // Records a labelled mark, unless the stopwatch has been stopped.
    void mark(std::string label);
    // Records the end time; a second stop overwrites the first.
    void stop();

    // "Not started", "Not ended", or the intervals from start through the
    // marks to the end, and the whole, joined with ",".
    std::string summary(bool withName, bool withLabels, bool withDurations) const;

    // A header line "Name,<labels of the first stopwatch>" and one line of
    // durations per stopwatch, joined with line feeds; empty for no stopwatches.
    static std::string summaryTable(const std::vector<Stopwatch>& stopwatches);

    // "label: 250.00µs", "label", "250.00µs" or "".
    static std::string intervalText(bool withLabels, bool withDurations, std::string_view label, double seconds);

private:
    Timestamp now() const;
    Clock m_clock;
};

}  // namespace lorvane
