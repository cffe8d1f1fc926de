// The JSON reports of a large build, and the HTML report folder beside the
// JSON report of the same tree: each report writer (the document built,
// checked, encoded and written through a FileOutput into a temporary folder)
// beside the plain building and dumping of the same document into a string.
// The step tree of the shared ~100 MB generated log is made once, outside the
// timed loops; so are the flat list and the events of the plain dumps.
// BM_HtmlOverviewLoad opens the HTML report's overview in headless Chromium.
#include "GeneratedActivityLog.h"

#include "activitylog/ActivityParser.h"
#include "buildsteps/ChromeTracerReporter.h"
#include "buildsteps/HtmlReporter.h"
#include "buildsteps/JsonReporter.h"
#include "buildsteps/ParserBuildSteps.h"
#include "platform/StandardOutput.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

using namespace lorvane;
using namespace lorvane::buildsteps;
using Json = nlohmann::ordered_json;

namespace {

// The one tree that every benchmark reads: a second copy would leave the
// reports less freed memory to reuse than the plain dumps.
const BuildValue& theValue() {
    static const BuildValue value = [] {
        const auto log = activitylog::ActivityParser().parseLog(bench::theLog().path, false, false);
        return BuildValue(ParserBuildSteps({.machineName = "BenchMac"}).parse(*log));
    }();
    return value;
}

const BuildStep& theSteps() { return std::get<BuildStep>(theValue()); }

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

// The same report handed to an output that only keeps the bytes: what the
// writer itself adds to the plain dump, without the file system.
class KeptBytes : public ReporterOutput {
public:
    void write(const ReportValue& value) override { bytes = std::get<std::string>(value).size(); }
    std::size_t bytes = 0;
};

void runReportInMemory(benchmark::State& state, const LogReporter& reporter) {
    const BuildValue& value = theValue();
    KeptBytes output;
    for (auto _ : state)
        reporter.report(value, output, "");
    state.counters["MB"] = double(output.bytes) / 1e6;
}

void BM_JsonReport(benchmark::State& state) { runReport(state, JsonReporter()); }

std::uintmax_t bytesIn(const std::filesystem::path& folder) {
    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            bytes += entry.file_size();
    return bytes;
}

// The whole report folder: pages, data scripts and libraries.
void BM_HtmlReport(benchmark::State& state) {
    const BuildValue& value = theValue();
    const auto folder = std::filesystem::temp_directory_path() / ("lorvane-bench-html-" + std::to_string(::getpid()));
    std::ostringstream printed;
    ScopedStandardOutput quiet(printed);
    StandardOutput output;
    for (auto _ : state) {
        HtmlReporter().report(value, output, folder.string());
        state.PauseTiming();
        state.counters["MB"] = double(bytesIn(folder)) / 1e6;
        std::filesystem::remove_all(folder);
        printed.str("");
        state.ResumeTiming();
    }
}

// The overview of the HTML report opened from disk in headless Chromium, as
// a user opens it. "load_s" is when its load event fires, from the start of
// the navigation, as the page itself measures it; "data_MB" what its data
// scripts weigh. The wall time of an iteration includes Chromium's start.
void BM_HtmlOverviewLoad(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("lorvane-bench-overview-" + std::to_string(::getpid()));
    {
        std::ostringstream printed;
        ScopedStandardOutput quiet(printed);
        StandardOutput output;
        HtmlReporter().report(theValue(), output, folder.string());
    }
    std::string page;
    {
        std::ifstream in(folder / "index.html", std::ios::binary);
        page.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Written into the page by its load event's first listener.
    page.insert(page.find("<head>") + 6,
                "<script>window.addEventListener('load', () => { document.documentElement.dataset.loaded ="
                " performance.now(); });</script>");
    std::ofstream(folder / "bench_index.html", std::ios::binary) << page;
    double data = 0;
    for (const char* script : {"js/targets.js", "js/top_files.js", "js/file_counts.js"})
        data += double(fs::file_size(folder / script));
    const fs::path profile = folder.string() + "-profile";
    const std::string command = "chromium --headless --no-sandbox --disable-gpu --user-data-dir=" + profile.string() +
                                " --dump-dom file://" + (folder / "bench_index.html").string() + " 2>/dev/null";
    double loaded = 0;
    for (auto _ : state) {
        std::string dom;
        if (FILE* chromium = ::popen(command.c_str(), "r")) {
            char buffer[1 << 16];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, chromium)) > 0;)
                dom.append(buffer, n);
            ::pclose(chromium);
        }
        std::smatch match;
        if (!std::regex_search(dom, match, std::regex(R"(data-loaded="([0-9.]+))"))) {
            state.SkipWithError("the overview did not load (is chromium installed?)");
            break;
        }
        loaded = std::stod(match[1].str()) / 1000;
    }
    state.counters["load_s"] = loaded;
    state.counters["data_MB"] = data / 1e6;
    fs::remove_all(folder);
    fs::remove_all(profile);
}

void BM_JsonReportInMemory(benchmark::State& state) { runReportInMemory(state, JsonReporter()); }

void BM_PlainJsonDump(benchmark::State& state) {
    const BuildStep& steps = theSteps();
    for (auto _ : state) {
        Json document;
        steps.encode(document);
        dumped(state, document);
    }
}

void BM_FlatJsonReport(benchmark::State& state) { runReport(state, FlatJsonReporter()); }
void BM_FlatJsonReportInMemory(benchmark::State& state) { runReportInMemory(state, FlatJsonReporter()); }

void BM_PlainFlatJsonDump(benchmark::State& state) {
    const std::vector<BuildStep> list = theSteps().flatten();
    for (auto _ : state)
        dumped(state, arrayOf(list));
}

void BM_ChromeTracerReport(benchmark::State& state) { runReport(state, ChromeTracerReporter()); }
void BM_ChromeTracerReportInMemory(benchmark::State& state) { runReportInMemory(state, ChromeTracerReporter()); }

void BM_PlainChromeTracerDump(benchmark::State& state) {
    const std::vector<TrackEvent> events = ChromeTracerReporter().createTrackEvents(theSteps());
    for (auto _ : state)
        dumped(state, arrayOf(events));
}

}  // namespace

BENCHMARK(BM_JsonReport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HtmlReport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HtmlOverviewLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_JsonReportInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainJsonDump)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlatJsonReport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlatJsonReportInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFlatJsonDump)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChromeTracerReport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChromeTracerReportInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainChromeTracerDump)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
