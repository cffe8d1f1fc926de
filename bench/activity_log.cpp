// Reading a large activity log: the whole parse (read, inflate, lex, parse)
// against reading and inflating the same file alone, and the parse's peak
// memory against the log's uncompressed size.
//
// The log (about 100 MB of SLF text: build targets with compile and other
// steps, warnings with text locations) is generated once and kept gzipped in
// the temporary folder. Peak memory is measured in a fresh process (this
// program run with --measure-peak), which parses the log once and reports its
// VmHWM from /proc/self/status, so nothing of the generator or of earlier runs
// counts.
#include "activitylog/ActivityParser.h"
#include "activitylog/LogInflater.h"
#include "platform/RegularFile.h"
#include "../tests/activitylog/support/SlfWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

using namespace lorvane::activitylog;
using namespace lorvane::activitylog::test;

namespace {

constexpr std::size_t kTargetBytes = 100u * 1000 * 1000;

struct GeneratedLog {
    std::string path;
    std::size_t uncompressedBytes = 0;
    std::size_t sections = 0;
    std::size_t messages = 0;
};

std::string uuid(std::mt19937_64& random) {
    char text[40];
    const std::uint64_t a = random(), b = random();
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", unsigned(a >> 32), unsigned(a >> 16) & 0xffff,
                  unsigned(a) & 0xffff, unsigned(b >> 48), static_cast<unsigned long long>(b & 0xffffffffffffull));
    return text;
}

std::string hex(std::mt19937_64& random, int digits) {
    static const char alphabet[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < digits; ++i)
        text += alphabet[random() % 16];
    return text;
}

SectionData step(std::mt19937_64& random, const std::string& target, int index, double& clock,
                 std::size_t& messageCount) {
    const std::string file = "File" + std::to_string(index);
    const std::string source = "/Users/dev/Projects/BenchApp/Sources/" + target + "/" + file + ".swift";
    SectionData section;
    section.className = "IDEActivityLogCommandInvocationSection";
    section.sectionType = 2;
    section.domainType = "com.apple.dt.IDE.BuildLogSection";
    section.timeStartedRecording = clock;
    clock += double(random() % 1000) / 1000.0;
    section.timeStoppedRecording = clock;
    section.uniqueIdentifier = uuid(random);
    section.localizedResultString = "Succeeded";
    section.xcbuildSignature = hex(random, 32);
    const bool compile = random() % 5 < 2;
    if (compile) {
        section.title = "Compile " + file + ".swift (in target '" + target + "' from project 'BenchApp')";
        section.signature = "SwiftCompile normal arm64 " + source + " (in target '" + target + "')";
        section.location = {.className = "DVTDocumentLocation", .documentURLString = "file://" + source};
        section.commandDetailDesc =
            "cd /Users/dev/Projects/BenchApp\n/Applications/Xcode.app/Contents/Developer/Toolchains/"
            "XcodeDefault.xctoolchain/usr/bin/swift-frontend -frontend -c -primary-file " +
            source + " -emit-module-path /Users/dev/Library/Developer/Xcode/DerivedData/BenchApp-" + hex(random, 28) +
            "/Build/Intermediates.noindex/" + target + ".build/Debug/" + file +
            ".swiftmodule -target arm64-apple-macos13.0 -Onone -module-name " + target;
        const int warnings = int(random() % 6);
        for (int w = 0; w < warnings; ++w) {
            MessageData message;
            message.title = "Variable 'value" + std::to_string(random() % 100) +
                            "' was never mutated; consider changing to 'let' constant";
            message.timeEmitted = std::uint64_t(clock);
            message.rangeEndInSectionText = random() % 100000;
            message.rangeStartInSectionText = random() % 100000;
            message.severity = 1;
            message.type = "com.apple.dt.IDE.diagnostic";
            const std::uint64_t line = random() % 500;
            message.location = {.documentURLString = "file://" + source,
                                .timestamp = clock,
                                .textNumbers = {line, 8, line, 12, 18446744073709551615ull, 0, 1}};
            if (w == 0 && random() % 4 == 0) {
                MessageData note;
                note.className = "IDEClangDiagnosticActivityLogMessage";
                note.title = "Replace 'var' with 'let'";
                note.type = "com.apple.dt.IDE.diagnostic";
                message.subMessages.push_back(std::move(note));
                ++messageCount;
            }
            section.messages.push_back(std::move(message));
            ++messageCount;
        }
    } else {
        static const char* const kinds[] = {"WriteAuxiliaryFile", "CpResource", "ProcessInfoPlistFile", "Touch",
                                            "CodeSign"};
        const std::string kind = kinds[random() % 5];
        section.title = kind + " " + file + ".json";
        section.signature = kind + " /Users/dev/Projects/BenchApp/Build/" + target + "/" + file + ".json";
        section.commandDetailDesc = "builtin-" + kind + " " + file + ".json";
    }
    return section;
}

GeneratedLog generatedLog() {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "lorvane-bench";
    std::filesystem::create_directories(folder);
    GeneratedLog log;
    log.path = (folder / "activity_log-v1.xcactivitylog").string();
    const std::string summary = log.path + ".summary";
    if (std::ifstream in(summary); in && std::filesystem::exists(log.path)) {
        in >> log.uncompressedBytes >> log.sections >> log.messages;
        if (log.uncompressedBytes > 0)
            return log;
    }

    std::mt19937_64 random(42);
    SlfWriter out;
    out.integer(10);
    // The main section, written by hand so that its targets can be written one at a time.
    out.classRef("IDEActivityLogSection").integer(0).string("Xcode.IDEActivityLogDomainType.BuildLog");
    out.string("Build BenchApp").string("Build BenchApp").doubleValue(700000000.0).doubleValue(700003600.0);
    const std::size_t targets = 220;
    out.list(targets);
    double clock = 700000000.0;
    for (std::size_t t = 0; t < targets; ++t) {
        const std::string target = "Target" + std::to_string(t);
        SectionData group;
        group.className = "IDEActivityLogMajorGroupSection";
        group.sectionType = 1;
        group.domainType = "com.apple.dt.IDE.BuildLogSection";
        group.title = "Build target " + target + " of project BenchApp with configuration Debug";
        group.timeStartedRecording = clock;
        const int steps = 560;
        for (int s = 0; s < steps; ++s)
            group.subSections.push_back(step(random, target, s, clock, log.messages));
        group.timeStoppedRecording = clock;
        group.uniqueIdentifier = uuid(random);
        writeSection(out, group);
        log.sections += 1 + group.subSections.size();
    }
    out.string("").null().integer(0).integer(0).integer(0).string("").null();
    out.string("").string(uuid(random)).string("Build succeeded").string("");
    ++log.sections;

    const std::string text = out.take();
    log.uncompressedBytes = text.size();
    std::ofstream(log.path, std::ios::binary) << compressed(text, Wrapper::gzip);
    std::ofstream(summary) << log.uncompressedBytes << ' ' << log.sections << ' ' << log.messages;
    return log;
}

const GeneratedLog& theLog() {
    static const GeneratedLog log = generatedLog();
    return log;
}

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
std::pair<std::size_t, std::size_t> measurePeakInChildProcess(const std::string& path) {
    const std::string command = std::filesystem::read_symlink("/proc/self/exe").string() + " --measure-peak '" +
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
    double parseBest = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto parsed = ActivityParser().parseLog(log.path, false, false);
        if (!parsed) {
            state.SkipWithError("parsing failed");
            return;
        }
        benchmark::DoNotOptimize(parsed.get());
        parsed.reset();
        parseBest = std::min(parseBest, seconds(std::chrono::steady_clock::now() - start));
    }
    const auto [peak, baseline] = measurePeakInChildProcess(log.path);
    state.SetBytesProcessed(std::int64_t(state.iterations() * log.uncompressedBytes));
    state.counters["uncompressed_MB"] = double(log.uncompressedBytes) / 1e6;
    state.counters["sections"] = double(log.sections);
    state.counters["messages"] = double(log.messages);
    state.counters["x_inflate"] = parseBest / inflateBest;
    state.counters["peak_MB"] = double(peak) / 1e6;
    state.counters["baseline_MB"] = double(baseline) / 1e6;
    state.counters["peak_x_size"] = double(peak) / double(log.uncompressedBytes);
}
BENCHMARK(BM_ParseActivityLog)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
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
