/*
 * Records the time at start, at labelled marks and at stop, then renders the intervals between
 * them as comma-separated text. start() resets the marks and any end, mark() adds to the list
 * until stop(), and summary() reads the optionals and marks in that order. summaryTable() builds
 * on summary() to lay several stopwatches out as lines of one table. Times come from an injected
 * clock when one is given.
 */
#include "project/Stopwatch.h"

#include <charconv>

namespace lorvane {

namespace {

constexpr std::string_view kArrow = " \u2192 ";
constexpr std::string_view kMicroseconds = "\u00B5s";

double secondsBetween(Stopwatch::Timestamp from, Stopwatch::Timestamp to) {
    return std::chrono::duration<double>(to - from).count();
}

// "%.2f" of the value, independent of the process locale.
std::string twoDecimals(double value) {
    // A fixed-notation value too long for this buffer (a huge number) makes to_chars fail, and the
    // text is then "nan".
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    if (result.ec != std::errc())
        return "nan";
    return std::string(buffer, result.ptr);
}

}  // namespace

Stopwatch::Stopwatch(std::string name, Clock clock) : name(std::move(name)), m_clock(std::move(clock)) {}

Stopwatch::Timestamp Stopwatch::now() const {
    // An empty clock falls back to the system clock, so a default-built stopwatch needs no clock
    // passed in.
    return m_clock ? m_clock() : std::chrono::system_clock::now();
}

void Stopwatch::start() {
    startAt = now();
    marks.clear();
    endAt.reset();
}

void Stopwatch::mark(std::string label) {
    // Once stopped, later marks are dropped so the last interval stays "last mark → End"; start()
    // clears endAt and accepts marks again.
    if (endAt)
        return;
    marks.push_back(Mark{now(), std::move(label)});
}

void Stopwatch::stop() {
    endAt = now();
}

std::string Stopwatch::intervalText(bool withLabels, bool withDurations, std::string_view label, double seconds) {
    std::string text;
    if (withLabels)
        text += label;
    if (withLabels && withDurations)
        text += ": ";
    if (withDurations) {
        // Seconds become microseconds with two decimals: 0.00025 s gives "250.00", so the text is
        // "label: 250.00µs".
        text += twoDecimals(seconds * 1'000'000.0);
        text += kMicroseconds;
    }
    return text;
}

std::string Stopwatch::summary(bool withName, bool withLabels, bool withDurations) const {
    if (!startAt)
        return "Not started";
    if (!endAt)
        return "Not ended";
    const std::string whole = std::string("Start") + std::string(kArrow) + "End";
    // With no marks the result is only the whole interval, and the name is left out even when
    // withName is set.
    if (marks.empty())
        return intervalText(withLabels, withDurations, whole, secondsBetween(*startAt, *endAt));

    std::vector<std::string> items;
    if (withName)
        items.push_back(name);
    items.push_back(intervalText(withLabels, withDurations, "Start" + std::string(kArrow) + marks.front().label,
                                 secondsBetween(*startAt, marks.front().timestamp)));
    for (std::size_t i = 1; i < marks.size(); ++i) {
        const Mark& a = marks[i - 1];
        const Mark& b = marks[i];
        items.push_back(intervalText(withLabels, withDurations, a.label + std::string(kArrow) + b.label,
                                     secondsBetween(a.timestamp, b.timestamp)));
    }
    items.push_back(intervalText(withLabels, withDurations, marks.back().label + std::string(kArrow) + "End",
                                 secondsBetween(marks.back().timestamp, *endAt)));
    // The whole interval always closes the list, after the per-mark intervals.
    items.push_back(intervalText(withLabels, withDurations, whole, secondsBetween(*startAt, *endAt)));

    std::string line;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            line += ',';
        line += items[i];
    }
    return line;
}

std::string Stopwatch::summaryTable(const std::vector<Stopwatch>& stopwatches) {
    if (stopwatches.empty())
        return {};
    // The header takes labels from the first stopwatch only, so columns line up only when every
    // stopwatch has the same number of marks as the first.
    std::string table = "Name," + stopwatches.front().summary(false, true, false);
    for (const Stopwatch& stopwatch : stopwatches) {
        table += '\n';
        table += stopwatch.summary(true, false, true);
    }
    return table;
}

}  // namespace lorvane
