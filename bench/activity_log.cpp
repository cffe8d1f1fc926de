// Reading a large activity log: the whole parse (read, inflate, lex, parse)
// against reading and inflating the same file alone, and the parse's peak
// memory against the log's uncompressed size; the same at two sizes ten
// times apart, for a build and for one large list of small objects; and
// judging texts of one long run as they come, at two sizes.
//
// The log (about 100 MB of SLF text, GeneratedActivityLog.h) is generated
// once and kept gzipped in the temporary folder. Peak memory is measured in a
// fresh process (this program run with --measure-peak), which parses the log
// once and reports its VmHWM from /proc/self/status, so nothing of the
// generator or of earlier runs counts.
#include "activitylog/ActivityParser.h"
#include "activitylog/Lexer.h"
#include "activitylog/LogInflater.h"
#include "platform/RegularFile.h"
#include "buildsteps/ParserBuildSteps.h"
#include "GeneratedActivityLog.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

using namespace lorvane::activitylog;
using namespace lorvane::bench;

namespace {

std::size_t statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stoul(line.substr(std::strlen(field)));
    return 0;
}

// Runs this program again to parse the log once; returns its VmHWM and its
// VmRSS before the parse, in bytes.
std::pair<std::size_t, std::size_t> measurePeakInChildProcess(const std::string& path,
                                                              const std::string& mode = "--measure-peak") {
    const std::string command = std::filesystem::read_symlink("/proc/self/exe").string() + " " + mode + " '" +
                                path + "'";
    FILE* child = popen(command.c_str(), "r");
    std::size_t peak = 0, baseline = 0;
    if (child) {
        if (std::fscanf(child, "%zu %zu", &peak, &baseline) != 2)
            peak = baseline = 0;
        pclose(child);
    }
    return {peak * 1024, baseline * 1024};
}

double seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Reads and inflates the log, and frees both; whether the whole text came out.
bool readAndInflate(const GeneratedLog& log) {
    auto bytes = lorvane::readRegularFile(log.path);
    auto text = bytes ? inflateLog(*bytes) : std::nullopt;
    if (!text || text->size() != log.uncompressedBytes)
        return false;
    benchmark::DoNotOptimize(text->data());
    return true;
}

// Parses the log once an iteration, freeing the tree each time: the best
// run's seconds, or none (the benchmark failed) when the log does not parse.
std::optional<double> bestParse(benchmark::State& state, const std::string& path) {
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto parsed = ActivityParser().parseLog(path, false, false);
        if (!parsed) {
            state.SkipWithError("parsing failed");
            return std::nullopt;
        }
        benchmark::DoNotOptimize(parsed.get());
        parsed.reset();
        best = std::min(best, seconds(std::chrono::steady_clock::now() - start));
    }
    return best;
}

void BM_InflateOnly(benchmark::State& state) {
    const GeneratedLog& log = theLog();
    for (auto _ : state) {
        if (!readAndInflate(log)) {
            state.SkipWithError("inflating failed");
            return;
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * log.uncompressedBytes));
}
BENCHMARK(BM_InflateOnly)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_ParseActivityLog(benchmark::State& state) {
    const GeneratedLog& log = theLog();
    // The inflate alone, timed here as well so that the ratio is a counter.
    // Both sides take their best run, and both runs include freeing what
    // they made (the file's bytes and the text; the tree).
    double inflateBest = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!readAndInflate(log)) {
            state.SkipWithError("inflating failed");
            return;
        }
        inflateBest = std::min(inflateBest, seconds(std::chrono::steady_clock::now() - start));
    }
    const std::optional<double> parseBest = bestParse(state, log.path);
    if (!parseBest)
        return;
    const auto [peak, baseline] = measurePeakInChildProcess(log.path);
    state.SetBytesProcessed(std::int64_t(state.iterations() * log.uncompressedBytes));
    state.counters["uncompressed_MB"] = double(log.uncompressedBytes) / 1e6;
    state.counters["sections"] = double(log.sections);
    state.counters["messages"] = double(log.messages);
    state.counters["x_inflate"] = *parseBest / inflateBest;
    state.counters["peak_MB"] = double(peak) / 1e6;
    state.counters["baseline_MB"] = double(baseline) / 1e6;
    state.counters["peak_x_size"] = double(peak) / double(log.uncompressedBytes);
}
BENCHMARK(BM_ParseActivityLog)->Unit(benchmark::kMillisecond)->MinTime(3);

// The parse followed by the build-step analysis, against the parse alone on
// the same log: time and peak memory.
lorvane::buildsteps::BuildStep parseAndBuildSteps(const std::string& path) {
    auto parsed = ActivityParser().parseLog(path, false, false);
    lorvane::buildsteps::ParserBuildSteps parser({.machineName = "bench"});
    return parser.parse(std::move(parsed));
}

void BM_ParseAndBuildSteps(benchmark::State& state) {
    const GeneratedLog& log = theLog();
    double parseBest = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto parsed = ActivityParser().parseLog(log.path, false, false);
        benchmark::DoNotOptimize(parsed.get());
        parsed.reset();
        parseBest = std::min(parseBest, seconds(std::chrono::steady_clock::now() - start));
    }
    double stepsBest = 1e9;
    double buildOfBest = 0;
    double freeOfBest = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto parsed = ActivityParser().parseLog(log.path, false, false);
        const auto parsedAt = std::chrono::steady_clock::now();
        std::optional<lorvane::buildsteps::BuildStep> main;
        main = lorvane::buildsteps::ParserBuildSteps({.machineName = "bench"}).parse(std::move(parsed));
        const auto builtAt = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(main->subSteps.size());
        main.reset();
        const auto end = std::chrono::steady_clock::now();
        if (seconds(end - start) < stepsBest) {
            stepsBest = seconds(end - start);
            buildOfBest = seconds(builtAt - parsedAt);
            freeOfBest = seconds(end - builtAt);
        }
    }
    const std::size_t steps = parseAndBuildSteps(log.path).flatten().size();
    const auto [parsePeak, parseBaseline] = measurePeakInChildProcess(log.path);
    const auto [stepsPeak, stepsBaseline] = measurePeakInChildProcess(log.path, "--measure-peak-steps");
    state.counters["flattened_steps"] = double(steps);
    state.counters["x_parse"] = stepsBest / parseBest;
    // Where the time over the parse goes, in the best run: making the steps
    // (which frees the log as it goes) and freeing them.
    state.counters["build_x_parse"] = buildOfBest / parseBest;
    state.counters["free_x_parse"] = freeOfBest / parseBest;
    state.counters["parse_peak_MB"] = double(parsePeak) / 1e6;
    state.counters["peak_MB"] = double(stepsPeak) / 1e6;
    state.counters["peak_x_parse"] = double(stepsPeak) / double(parsePeak);
}
BENCHMARK(BM_ParseAndBuildSteps)->Unit(benchmark::kMillisecond)->MinTime(3);

// Making the steps alone, from a log parsed before each run (which the
// making frees as it goes); the best run, for comparing changes to it.
void BM_BuildStepsOnly(benchmark::State& state) {
    const GeneratedLog& log = theLog();
    double best = 1e9;
    for (auto _ : state) {
        state.PauseTiming();
        auto parsed = ActivityParser().parseLog(log.path, false, false);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto main = lorvane::buildsteps::ParserBuildSteps({.machineName = "bench"}).parse(std::move(parsed));
        best = std::min(best, seconds(std::chrono::steady_clock::now() - start));
        state.PauseTiming();
        benchmark::DoNotOptimize(main.subSteps.size());
        main = {};
        state.ResumeTiming();
    }
    state.counters["best_ms"] = best * 1000;
}
BENCHMARK(BM_BuildStepsOnly)->Unit(benchmark::kMillisecond)->MinTime(5);

// Judging a text as it comes, in the pieces that the inflater hands over
// (64 KiB), for texts that are one long run: many class names read by one
// run of delimiters, one run of nulls, a number split by a run of blanks, and
// a long number before a run that reads it for each delimiter. Run at two
// sizes ten times apart, the time per byte (time_per_byte) stays the same: the
// judge reads each byte once, however the pieces cut the run. The text is
// made beforehand, so that only the judge is timed.
enum class LongRun { classNames, nulls, blanks, longNumber };

std::string longRunText(LongRun shape, std::size_t n) {
    switch (shape) {
    case LongRun::classNames:
        return "SLF01" + std::string(n, '%') + std::string(n, 'x');
    case LongRun::nulls:
        return "SLF" + std::string(n, '-') + " 0#";
    case LongRun::blanks:
        return "SLF1" + std::string(n, ' ') + "2#";
    case LongRun::longNumber:
        return "SLF" + std::string(n, '0') + "1" + std::string(n, '#') + " 0#";
    }
    return {};
}

void BM_JudgeLongRunInPieces(benchmark::State& state) {
    const std::string text = longRunText(static_cast<LongRun>(state.range(0)), std::size_t(state.range(1)));
    constexpr std::size_t piece = 64 * 1024;
    for (auto _ : state) {
        Lexer::TokenJudge judge;
        for (std::size_t size = std::min(piece, text.size());; size = std::min(size + piece, text.size())) {
            if (judge.judge(std::string_view(text).substr(0, size)) == false) {
                state.SkipWithError("the text was refused");
                return;
            }
            if (size == text.size())
                break;
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * text.size()));
    state.counters["time_per_byte"] = benchmark::Counter(
        double(text.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_JudgeLongRunInPieces)
    ->ArgNames({"shape", "n"})
    ->ArgsProduct({{int(LongRun::classNames), int(LongRun::nulls), int(LongRun::blanks), int(LongRun::longNumber)},
                   {1000000, 10000000}})
    ->Unit(benchmark::kMillisecond);

// Reading logs of one make at two sizes ten times apart, so that the time
// and the peak memory per byte of text can be compared: the generated build
// above (a tenth of its targets, and all of them), and one large list of
// small objects (a main section holding 200,000 or 2,000,000 empty steps).
enum class LogMake { build, smallObjects };

GeneratedLog writeListOfSmallObjects(const std::string& path, std::size_t count) {
    GeneratedLog log;
    log.path = path;
    SlfWriter out;
    out.integer(10);
    out.classRef("IDEActivityLogSection").integer(0).string("Xcode.IDEActivityLogDomainType.BuildLog");
    out.string("Build").string("Build").doubleValue(700000000.0).doubleValue(700000001.0);
    out.list(count);
    for (std::size_t n = 0; n < count; ++n)
        writeSection(out, SectionData{.sectionType = 1});
    out.string("").null().integer(0).integer(0).integer(0).string("").null();
    out.string("").string("").string("").string("");
    log.sections = count + 1;
    const std::string text = out.take();
    log.uncompressedBytes = text.size();
    std::ofstream(log.path, std::ios::binary) << compressed(text, Wrapper::gzip);
    return log;
}

void BM_ParseAtTwoSizes(benchmark::State& state) {
    const auto make = LogMake(state.range(0));
    const bool large = state.range(1) == 10;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "lorvane-bench";
    std::filesystem::create_directories(folder);
    const std::string path =
        (folder / ((make == LogMake::build ? "build-" : "small-objects-") + std::to_string(state.range(1)) +
                   ".xcactivitylog"))
            .string();
    const GeneratedLog log = make == LogMake::build ? writeGeneratedLog(path, large ? 220 : 22, 280)
                                                    : writeListOfSmallObjects(path, large ? 2000000 : 200000);
    const std::optional<double> best = bestParse(state, log.path);
    if (!best)
        return;
    const auto [peak, baseline] = measurePeakInChildProcess(log.path);
    state.counters["uncompressed_MB"] = double(log.uncompressedBytes) / 1e6;
    state.counters["sections"] = double(log.sections);
    state.counters["best_ms"] = *best * 1000;
    state.counters["ns_per_byte"] = *best * 1e9 / double(log.uncompressedBytes);
    state.counters["peak_MB"] = double(peak) / 1e6;
    state.counters["peak_over_baseline_x_size"] = double(peak - baseline) / double(log.uncompressedBytes);
}
BENCHMARK(BM_ParseAtTwoSizes)
    ->ArgNames({"make", "tenths"})
    ->ArgsProduct({{int(LogMake::build), int(LogMake::smallObjects)}, {1, 10}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--measure-peak-steps") == 0) {
        const std::size_t baseline = statusKilobytes("VmRSS:");
        const auto main = parseAndBuildSteps(argv[2]);
        std::printf("%zu %zu\n", statusKilobytes("VmHWM:"), baseline);
        return main.subSteps.empty() ? 1 : 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--measure-peak") == 0) {
        const std::size_t baseline = statusKilobytes("VmRSS:");
        auto log = ActivityParser().parseLog(argv[2], false, false);
        std::printf("%zu %zu\n", statusKilobytes("VmHWM:"), baseline);
        return log ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
