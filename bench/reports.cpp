// The JSON reports of a large build: each report writer (the document built,
// checked, encoded and written through a FileOutput into a temporary folder)
// beside the plain building and dumping of the same document into a string.
// The step tree of the shared ~100 MB generated log is made once, outside the
// timed loops; so are the flat list and the events of the plain dumps.
#include "GeneratedActivityLog.h"

#include "activitylog/ActivityParser.h"
#include "buildsteps/ChromeTracerReporter.h"
#include "buildsteps/JsonReporter.h"
#include "buildsteps/ParserBuildSteps.h"
#include "platform/StandardOutput.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>

using namespace lorvane;
using namespace lorvane::buildsteps;
using Json = nlohmann::ordered_json;

namespace {

const BuildStep& theSteps() {
    static const BuildStep steps = [] {
        const auto log = activitylog::ActivityParser().parseLog(bench::theLog().path, false, false);
        return ParserBuildSteps({.machineName = "BenchMac"}).parse(*log);
    }();
    return steps;
}

const BuildValue& theValue() {
    static const BuildValue value(theSteps());
    return value;
}

template <class Item>
Json arrayOf(const std::vector<Item>& items) {
    Json document = Json::array();
    for (const Item& item : items) {
        Json object;
        item.encode(object);
        document.push_back(std::move(object));
    }
    return document;
}

void dumped(benchmark::State& state, const Json& document) {
    std::string text = document.dump(2);
    state.counters["MB"] = double(text.size()) / 1e6;
    benchmark::DoNotOptimize(text);
}

void runReport(benchmark::State& state, const LogReporter& reporter) {
    const BuildValue& value = theValue();
    const auto folder = std::filesystem::temp_directory_path() / ("lorvane-bench-reports-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ostringstream printed;
    ScopedStandardOutput quiet(printed);
    std::size_t count = 0;
    for (auto _ : state) {
        FileOutput output((folder / ("report-" + std::to_string(count++) + ".json")).string());
        reporter.report(value, output, "");
        state.PauseTiming();
        state.counters["MB"] = double(std::filesystem::file_size(output.path())) / 1e6;
        std::filesystem::remove(output.path());
        printed.str("");
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
}

void BM_JsonReport(benchmark::State& state) { runReport(state, JsonReporter()); }

void BM_PlainJsonDump(benchmark::State& state) {
    const BuildStep& steps = theSteps();
    for (auto _ : state) {
        Json document;
        steps.encode(document);
        dumped(state, document);
    }
}

void BM_FlatJsonReport(benchmark::State& state) { runReport(state, FlatJsonReporter()); }

void BM_PlainFlatJsonDump(benchmark::State& state) {
    const std::vector<BuildStep> list = theSteps().flatten();
    for (auto _ : state)
        dumped(state, arrayOf(list));
}

void BM_ChromeTracerReport(benchmark::State& state) { runReport(state, ChromeTracerReporter()); }

void BM_PlainChromeTracerDump(benchmark::State& state) {
    const std::vector<TrackEvent> events = ChromeTracerReporter().createTrackEvents(theSteps());
    for (auto _ : state)
        dumped(state, arrayOf(events));
}

}  // namespace

BENCHMARK(BM_JsonReport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainJsonDump)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlatJsonReport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFlatJsonDump)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChromeTracerReport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainChromeTracerDump)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
