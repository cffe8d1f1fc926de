// Collecting the compiled files of a build for the compilation database: the
// whole road (parse, collect, keep the project's files, sort, write the JSON
// of all of them) against the parse of the same log alone. The log holds
// 20,000 Swift compile steps under the driver sections of 20 targets; it is
// generated once into the temporary folder. As in the wizard, the log is
// parsed and its files collected on an effect's thread, which frees the log
// meanwhile and after, and the files are selected and written on another.
//
// The project folder is generated once beside the log, with the 20,000
// files on disk, so that each file is looked at as a real project's is
// (files_on_disk:1); files_on_disk:0 runs the same over a folder that does
// not exist, where no file is looked at.
#include "activitylog/ActivityParser.h"
#include "compiledb/CompilationDatabase.h"
#include "compiledb/CompiledFiles.h"
#include "compiledb/CreateSwiftCompilationDatabaseFeature.h"
#include "platform/SerialQueue.h"
#include "project/ProjectConfig.h"
#include "../tests/activitylog/support/SlfWriter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <system_error>

#include <unistd.h>

using namespace lorvane;
using namespace lorvane::activitylog;
using namespace lorvane::activitylog::test;
using namespace lorvane::compiledb;

namespace {

constexpr int kTargets = 20;
constexpr int kFilesPerTarget = 1000;

std::filesystem::path benchFolder() {
    const auto folder = std::filesystem::temp_directory_path() / "lorvane-bench";
    std::filesystem::create_directories(folder);
    return folder;
}

std::string sourceFile(const std::string& project, int target, int file) {
    return project + "/Sources/Module" + std::to_string(target) + "/File" + std::to_string(file) + ".swift";
}

// A project whose build log lists its files.
struct BenchProject {
    std::string directory;
    std::string log;
};

std::string commandLine(const std::string& project, int target) {
    return "/Applications/Xcode.app/Contents/Developer/Toolchains/XcodeDefault.xctoolchain/usr/bin/swiftc -module-name "
           "Module" + std::to_string(target) +
           " -Onone -enforce-exclusivity=checked -DDEBUG -sdk /Applications/Xcode.app/Contents/Developer/Platforms/"
           "MacOSX.platform/Developer/SDKs/MacOSX14.0.sdk -target arm64-apple-macos14.0 -g -module-cache-path "
           "/Users/dev/Library/Developer/Xcode/DerivedData/ModuleCache.noindex -swift-version 5 -I " +
           project + "/Build/Products/Debug -F " + project + "/Build/Products/Debug -c -j10";
}

// The log of a build of project, written once as name in the bench folder.
std::string logPath(const std::string& project, const std::string& name) {
    const std::string path = (benchFolder() / name).string();
    if (std::filesystem::exists(path))
        return path;
    SectionData main;
    main.title = "Build BenchApp";
    for (int t = 0; t < kTargets; ++t) {
        SectionData driver;
        driver.className = "IDEActivityLogCommandInvocationSection";
        driver.title = "Compile BenchApp Module" + std::to_string(t) + " (in target 'Module" + std::to_string(t) + "')";
        driver.signature = "SwiftDriver\\ Compilation Module" + std::to_string(t) + " normal arm64 com.apple.xcode.tools.swift.compiler";
        driver.commandDetailDesc = "cd " + project + "\r    builtin-SwiftDriver -- " + commandLine(project, t) + "\r";
        for (int f = 0; f < kFilesPerTarget; ++f) {
            const std::string file = sourceFile(project, t, f);
            SectionData step;
            step.className = "IDEActivityLogCommandInvocationSection";
            step.title = "Compile File" + std::to_string(f) + ".swift (in target 'Module" + std::to_string(t) + "')";
            step.signature = "SwiftCompile normal arm64 " + file + " (in target 'Module" + std::to_string(t) + "')";
            step.location = {.className = "DVTDocumentLocation", .documentURLString = "file://" + file};
            step.commandDetailDesc = "cd " + project + "\r    " + commandLine(project, t) + " -primary-file " + file;
            driver.subSections.push_back(std::move(step));
        }
        main.subSections.push_back(std::move(driver));
    }
    std::ofstream(path, std::ios::binary) << compressed(writeLog(10, main), Wrapper::gzip);
    return path;
}

// A project folder that does not exist on this machine.
BenchProject missingProject() {
    const std::string directory = "/Users/dev/Projects/BenchApp";
    return {directory, logPath(directory, "compiled_files-v1.xcactivitylog")};
}

// The project folder with every file of the log on disk, made once: it is
// filled under another name and then renamed, so that it is whole whenever
// it exists.
BenchProject projectOnDisk() {
    const std::string directory = (benchFolder() / "BenchApp").string();
    if (!std::filesystem::exists(directory)) {
        const auto partial = benchFolder() / ("BenchApp.partial-" + std::to_string(::getpid()));
        std::filesystem::remove_all(partial);
        for (int t = 0; t < kTargets; ++t) {
            std::filesystem::create_directories(partial / "Sources" / ("Module" + std::to_string(t)));
            for (int f = 0; f < kFilesPerTarget; ++f)
                std::ofstream(sourceFile(partial.string(), t, f)) << "struct File" << f << " {}\n";
        }
        std::error_code error;
        // Another run may have made it meanwhile.
        std::filesystem::rename(partial, directory, error);
        if (error)
            std::filesystem::remove_all(partial);
    }
    return {directory, logPath(directory, "compiled_files-on-disk-v1.xcactivitylog")};
}

void BM_ParseLogOnly(benchmark::State& state) {
    const std::string path = missingProject().log;
    for (auto _ : state) {
        auto log = ActivityParser().parseLog(path, false, false);
        benchmark::DoNotOptimize(log);
    }
}
BENCHMARK(BM_ParseLogOnly)->Unit(benchmark::kMillisecond);

double seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// The parse alone on the effect thread, freeing the log included.
double parseAlone(SerialQueue& effect, const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    std::promise<void> done;
    effect.post([&] {
        auto log = ActivityParser().parseLog(path, false, false);
        benchmark::DoNotOptimize(log.get());
        log.reset();
        done.set_value();
    });
    done.get_future().wait();
    return seconds(std::chrono::steady_clock::now() - start);
}

// The phases of one whole road, in seconds.
struct Road {
    double parse = 0;
    double collect = 0;
    double select = 0;
    double write = 0;
    // What freeing the log took beyond the select and the write.
    double freeLog = 0;
    double total() const { return parse + collect + select + write + freeLog; }
};

void BM_FindCompiledFiles(benchmark::State& state) {
    const BenchProject project = state.range(0) ? projectOnDisk() : missingProject();
    const std::string& path = project.log;
    ProjectConfig config;
    config.directory = project.directory;
    config.language = ProjectConfig::CodeLanguage::swift;
    // The wizard's effects run on a thread of their own, and what that thread
    // allocates comes from its own heap, apart from the main thread's.
    SerialQueue effect;
    CreateSwiftCompilationDatabaseFeature wizard;
    wizard.projectConfig = config;
    // The parse alone is timed here as well, so that the ratio is a counter:
    // a run of it before each whole road, so that both sides meet the same
    // load of the machine; both take their best run.
    double parseBest = parseAlone(effect, path);
    Road best{.parse = 1e9};
    std::size_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        parseBest = std::min(parseBest, parseAlone(effect, path));
        state.ResumeTiming();
        Road road;
        auto mark = std::chrono::steady_clock::now();
        const auto lap = [&mark](double& phase) {
            const auto now = std::chrono::steady_clock::now();
            phase = seconds(now - mark);
            mark = now;
        };
        // The effect parses the log and collects the files (freeing the log's
        // sections meanwhile), hands them on, and then frees the rest of the
        // log, while the main thread takes the files.
        std::promise<LoadCompiledFilesStatus> found;
        std::promise<void> freed;
        double parsed = 0;
        effect.post([&] {
            auto log = ActivityParser().parseLog(path, false, false);
            parsed = seconds(std::chrono::steady_clock::now() - mark);
            found.set_value(
                LoadCompiledFilesStatus::loaded(projectCompiledFiles(*log, driverTitlePrefix("BenchApp"), config)));
            log.reset();
            freed.set_value();
        });
        CreateSwiftCompilationDatabaseFeature::State shown;
        wizard.reduce(shown, CreateSwiftCompilationDatabaseFeature::SetLoadCompiledFilesStatus{found.get_future().get()});
        lap(road.collect);
        road.parse = parsed;
        road.collect -= parsed;
        // "Select all", as the wizard's controls send it and its reducer
        // takes it.
        wizard.reduce(shown, CreateSwiftCompilationDatabaseFeature::ToggleSelectFileItems{
                                 FileItemList(shown.loadCompiledFilesStatus.sharedValue()), true});
        lap(road.select);
        const std::vector<FileItem>& files = *shown.loadCompiledFilesStatus.value();
        // The text of the file, as the wizard's write makes it.
        const QByteArray json = compilationDatabaseBytes(files, shown.selectedFiles);
        benchmark::DoNotOptimize(json);
        lap(road.write);
        freed.get_future().wait();
        lap(road.freeLog);
        written = files.size();
        if (road.total() < best.total())
            best = road;
    }
    state.counters["files"] = double(written);
    state.counters["x_parse"] = best.total() / parseBest;
    // Where the best road's time went, in milliseconds.
    state.counters["parse_ms"] = best.parse * 1e3;
    state.counters["collect_ms"] = best.collect * 1e3;
    state.counters["free_ms"] = best.freeLog * 1e3;
    state.counters["select_ms"] = best.select * 1e3;
    state.counters["write_ms"] = best.write * 1e3;
    state.counters["alone_ms"] = parseBest * 1e3;
}
BENCHMARK(BM_FindCompiledFiles)
    ->ArgName("files_on_disk")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
