#pragma once

#include "buildsteps/LogReporter.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane::buildsteps {

// The phase of an event of Chrome's Trace Event Format.
enum class TrackPhase {
    thread,         // "M": metadata (a thread's name)
    durationStart,  // "B"
    durationEnd,    // "E"
    complete,       // "X": an event with its own duration
};

std::string_view rawValue(TrackPhase phase);
// The phase whose raw value is exactly text, or none.
std::optional<TrackPhase> trackPhaseFromRawValue(std::string_view text);

// One event of the timeline. Times are microseconds (since 1970 for ts).
struct TrackEvent {
    TrackEvent(std::string name, TrackPhase ph, std::int64_t pid, std::int64_t tid, std::string cat = {},
               double ts = 0, std::int64_t id = 0, double dur = 0)
        : name(std::move(name)), ph(ph), pid(pid), tid(tid), cat(std::move(cat)), ts(ts), id(id), dur(dur) {}

    std::string name;
    TrackPhase ph;
    std::int64_t pid;
    std::int64_t tid;
    std::string cat;
    double ts;
    std::int64_t id;
    double dur;
    std::map<std::string, std::string> args{};

    // name, ph, pid and tid always; args when there are any; cat, ts and id
    // except on a thread event; dur only on a complete event. (The report
    // encoding refuses a non-finite time.)
    void encode(nlohmann::ordered_json& container) const;
};

// A build-step tree as a timeline for a trace viewer: one thread per target
// (named by its title, spanned by a begin and an end event) with one complete
// event per direct sub-step. The document is the bare array of events.
class ChromeTracerReporter : public LogReporter {
public:
    explicit ChromeTracerReporter(double microSecondsPerSecond = 1'000'000.0)
        : m_microSecondsPerSecond(microSecondsPerSecond) {}

    double microSecondsPerSecond() const { return m_microSecondsPerSecond; }

    void report(const BuildValue& value, ReporterOutput& output, const std::string& rootOutput) const override;

    // The events of every target of main, in order; the main step itself
    // gives none.
    std::vector<TrackEvent> createTrackEvents(const BuildStep& main) const;

private:
    // Calls visit with each event of the build, in order. The events passed
    // are scratch objects reused from call to call, so that a report makes no
    // copy of the whole list.
    void forEachTrackEvent(const BuildStep& main, const std::function<void(const TrackEvent&)>& visit) const;

    double m_microSecondsPerSecond;
};

}  // namespace lorvane::buildsteps
