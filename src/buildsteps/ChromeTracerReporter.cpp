/*
 * Turns a build-step tree into Chrome trace events and writes them as one JSON array. The phase
 * table maps each TrackPhase to its one-letter code in both directions. forEachTrackEvent walks
 * the main step's targets and hands each event to a visitor. report encodes each event as it
 * arrives, checking the heap before each one, while createTrackEvents copies every event into a
 * vector. Every event shares one process id, and each target's index serves as its thread id.
 */
#include "buildsteps/ChromeTracerReporter.h"

#include "buildsteps/ReportEncoding.h"
#include "platform/MemoryLimit.h"

#include <array>

namespace lorvane::buildsteps {

using Json = nlohmann::ordered_json;

namespace {

// Both rawValue and trackPhaseFromRawValue scan this one table, so each phase and its code stay
// paired in a single place.
constexpr std::array<std::pair<TrackPhase, std::string_view>, 4> kPhases = {{
    {TrackPhase::thread, "M"},
    {TrackPhase::durationStart, "B"},
    {TrackPhase::durationEnd, "E"},
    {TrackPhase::complete, "X"},
}};

// The pid of every event, which puts all targets under a single process in the viewer.
constexpr std::int64_t kProcess = 1;

}  // namespace

std::string_view rawValue(TrackPhase phase) {
    for (const auto& [candidate, text] : kPhases)
        if (candidate == phase)
            return text;
    return {};
}

std::optional<TrackPhase> trackPhaseFromRawValue(std::string_view text) {
    for (const auto& [phase, candidate] : kPhases)
        if (candidate == text)
            return phase;
    return std::nullopt;
}

void TrackEvent::encode(Json& container) const {
    container = Json::object();
    container["name"] = name;
    container["ph"] = std::string(rawValue(ph));
    container["pid"] = pid;
    container["tid"] = tid;
    if (!args.empty())
        container["args"] = args;
    // Metadata events that name a thread carry no category, time or id.
    if (ph != TrackPhase::thread) {
        container["cat"] = cat;
        container["ts"] = ts;
        container["id"] = id;
    }
    if (ph == TrackPhase::complete)
        container["dur"] = dur;
}

void ChromeTracerReporter::forEachTrackEvent(const BuildStep& main,
                                             const std::function<void(const TrackEvent&)>& visit) const {
    // Step times are scaled here, so a startTimestamp of 1.5 with the default 1'000'000 becomes ts
    // 1500000.
    const double scale = m_microSecondsPerSecond;
    // These three scratch events are overwritten on each pass; their args maps keep the same keys,
    // so each value is replaced rather than piling up.
    TrackEvent threadName("thread_name", TrackPhase::thread, kProcess, 0);
    TrackEvent span({}, TrackPhase::durationStart, kProcess, 0);
    TrackEvent step({}, TrackPhase::complete, kProcess, 0);
    for (std::size_t i = 0; i < main.subSteps.size(); ++i) {
        const BuildStep& target = main.subSteps[i];
        const auto index = std::int64_t(i);

        threadName.tid = index;
        threadName.args["name"] = target.title;
        visit(threadName);

        span.name = target.title;
        span.tid = span.id = index;
        span.cat = target.title;
        // Resetting the phase is needed because the previous target left span at durationEnd.
        span.ph = TrackPhase::durationStart;
        span.ts = target.startTimestamp * scale;
        visit(span);
        // The end event reuses the begin event's name, cat, tid and id, changing only the phase
        // and the time.
        span.ph = TrackPhase::durationEnd;
        span.ts = target.endTimestamp * scale;
        visit(span);

        step.tid = step.id = index;
        step.cat = target.title;
        for (const BuildStep& sub : target.subSteps) {
            step.name = sub.title;
            step.ts = sub.startTimestamp * scale;
            // The duration comes from the sub-step's own duration field, not from its end minus
            // its start.
            step.dur = sub.duration * scale;
            step.args["signature"] = sub.signature;
            step.args["type"] = rawValue(sub.detailStepType);
            visit(step);
        }
    }
}

std::vector<TrackEvent> ChromeTracerReporter::createTrackEvents(const BuildStep& main) const {
    std::vector<TrackEvent> events;
    forEachTrackEvent(main, [&](const TrackEvent& event) { events.push_back(event); });
    return events;
}

void ChromeTracerReporter::report(const BuildValue& value, ReporterOutput& output, const std::string&) const {
    const BuildStep& main = requireBuildStep(value);
    Json document = Json::array();
    forEachTrackEvent(main, [&](const TrackEvent& event) {
        memory::checkHeap();
        Json object;
        event.encode(object);
        document.push_back(std::move(object));
    });
    // The finished array is moved into writeReport.
    writeReport(std::move(document), output);
}

}  // namespace lorvane::buildsteps
