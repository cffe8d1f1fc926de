#include "buildsteps/ChromeTracerReporter.h"

#include "buildsteps/ReportEncoding.h"

#include <array>

namespace lorvane::buildsteps {

using Json = nlohmann::ordered_json;

namespace {

constexpr std::array<std::pair<TrackPhase, std::string_view>, 4> kPhases = {{
    {TrackPhase::thread, "M"},
    {TrackPhase::durationStart, "B"},
    {TrackPhase::durationEnd, "E"},
    {TrackPhase::complete, "X"},
}};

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
    if (ph != TrackPhase::thread) {
        container["cat"] = cat;
        container["ts"] = ts;
        container["id"] = id;
    }
    if (ph == TrackPhase::complete)
        container["dur"] = dur;
}

std::vector<TrackEvent> ChromeTracerReporter::createTrackEvents(const BuildStep& main) const {
    std::vector<TrackEvent> events;
    for (std::size_t i = 0; i < main.subSteps.size(); ++i)
        appendTargetEvents(main.subSteps[i], std::int64_t(i), events);
    return events;
}

void ChromeTracerReporter::appendTargetEvents(const BuildStep& target, std::int64_t index,
                                              std::vector<TrackEvent>& events) const {
    const double scale = m_microSecondsPerSecond;
    TrackEvent& threadName = events.emplace_back("thread_name", TrackPhase::thread, kProcess, index);
    threadName.args.emplace("name", target.title);
    events.emplace_back(target.title, TrackPhase::durationStart, kProcess, index, target.title,
                        target.startTimestamp * scale, index);
    events.emplace_back(target.title, TrackPhase::durationEnd, kProcess, index, target.title,
                        target.endTimestamp * scale, index);
    for (const BuildStep& step : target.subSteps) {
        TrackEvent& event = events.emplace_back(step.title, TrackPhase::complete, kProcess, index, target.title,
                                                step.startTimestamp * scale, index, step.duration * scale);
        event.args.emplace("signature", step.signature);
        event.args.emplace("type", std::string(rawValue(step.detailStepType)));
    }
}

void ChromeTracerReporter::report(const BuildValue& value, ReporterOutput& output, const std::string&) const {
    const std::vector<TrackEvent> events = createTrackEvents(requireBuildStep(value));
    Json document = Json::array();
    for (const TrackEvent& event : events) {
        Json object;
        event.encode(object);
        document.push_back(std::move(object));
    }
    writeReport(document, output);
}

}  // namespace lorvane::buildsteps
