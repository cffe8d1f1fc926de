// A whole-project load of a generated 2,000-file TypeScript project through
// typescript-language-server from tools/peers: the wall time of the load, the
// CPU time Lorvane spends on it (this process, every thread) and the CPU time
// the server spends on it (its process and all its descendants). The figure to
// read is lorvane_per_server: Lorvane's share of the work, aimed at 0.1 or less.
// longest_answer_ms is the longest the main thread spent on one piece of work
// posted to the application object during the load: an answer's handler (the
// clients parse and decode elsewhere), a notification, or a background result;
// aimed under 16 ms, one frame. longest_event_ms is the longest of any event
// on the main thread, the store of the whole load's items included (built on
// the background pool, put in place in one turn); longest_event_cpu_ms the same in
// the main thread's CPU time.
//
// Opening a folder whose settings file is hostile but under the size bound:
// config.json or the item-type file holding "[" nested to just under 16 MiB,
// or valid JSON of the wrong shape of that size. longest_event_ms is the one
// main-thread event that reads it; peak_MiB the most heap in use at once
// above what was in use before, and per_file that over the file's size.
#include "../tests/project/support/OpenProject.h"
#include "../tests/project/support/TypescriptProjectGenerator.h"
#include "TypescriptServer.h"

#include "lsp/LanguageServerManager.h"
#include "lsp/LauncherSupport.h"
#include "platform/FileUrl.h"
#include "platform/MemoryLimit.h"
#include "project/CustomItemTypesFile.h"
#include "project/LoadAllSymbolsAction.h"
#include "project/ModelData.h"
#include "project/ProjectConfig.h"
#include "project/ProjectManager.h"
#include "project/ProjectRegistry.h"
#include "project/ProjectWindowStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

using namespace lorvane;
namespace fs = std::filesystem;

namespace {

constexpr int kFileCount = 2000;

using bench::TimingApplication;

TimingApplication* timingApplication() { return static_cast<TimingApplication*>(QCoreApplication::instance()); }

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct ProcStat {
    std::int64_t parent = 0;
    std::uint64_t ticks = 0;  // utime + stime + cutime + cstime
};

// The fields of /proc/<pid>/stat that matter here; none when it is gone.
std::optional<ProcStat> readStat(std::int64_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> values;
    for (std::string value; fields >> value;)
        values.push_back(value);
    // After the name: state(3) ppid(4) ... utime(14) stime(15) cutime(16) cstime(17).
    if (values.size() < 15)
        return std::nullopt;
    ProcStat stat;
    stat.parent = std::stoll(values[1]);
    for (int field = 14; field <= 17; ++field)
        stat.ticks += std::stoull(values[std::size_t(field - 3)]);
    return stat;
}

// CPU seconds of root and every live descendant.
double processTreeCpuSeconds(std::int64_t root) {
    std::map<std::int64_t, ProcStat> all;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (const auto stat = readStat(std::stoll(name)))
            all.emplace(std::stoll(name), *stat);
    }
    std::vector<std::int64_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, stat] : all)
            if (stat.parent == tree[i])
                tree.push_back(pid);
    std::uint64_t ticks = 0;
    for (const auto pid : tree)
        if (const auto it = all.find(pid); it != all.end())
            ticks += it->second.ticks;
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

void BM_LoadTypescriptProject(benchmark::State& state) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    ModelData model;
    const auto project = bench::openGeneratedProject(folder, kFileCount, model);
    if (!project) {
        state.SkipWithError("typescript-language-server or node is missing: run tools/setup");
        return;
    }
    const std::string& projectID = project->projectID;
    const auto& manager = project->manager;
    const bool started = bench::startServer(*manager);
    const auto pid = manager->lspServer() ? manager->lspServer()->pid() : std::nullopt;
    if (!started || !pid) {
        state.SkipWithError("the server did not start");
        return;
    }

    LoadAllSymbolsAction action;
    double wall = 0, lorvaneCpu = 0, serverCpu = 0;
    std::size_t items = 0;
    for (auto _ : state) {
        const double serverBefore = processTreeCpuSeconds(*pid);
        const double cpuBefore = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        bool stored = false;
        timingApplication()->longest = {};
        timingApplication()->longestEvent = {};
        timingApplication()->longestEventCpuMs = 0;
        timingApplication()->timing = true;
        action.start(projectID, [&](ResponseWorkspaceSymbol& response) {
            storeLoadedSymbolsInBackground(model, projectID, std::move(response.result), 0, [&] { stored = true; });
        });
        bench::waitFor(&action, &LoadAllSymbolsAction::stageChanged,
                       [&] { return action.stage() == LoadAllSymbolsAction::Stage::idle; });
        // The items are put in place in a later turn.
        while (!stored)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        timingApplication()->timing = false;
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        lorvaneCpu = processCpuSeconds() - cpuBefore;
        serverCpu = processTreeCpuSeconds(*pid) - serverBefore;
        items = model.workspaceSymbols().size();
        state.SetIterationTime(wall);
    }
    state.counters["files"] = kFileCount;
    state.counters["items"] = double(items);
    state.counters["wall_s"] = wall;
    state.counters["lorvane_cpu_s"] = lorvaneCpu;
    state.counters["server_cpu_s"] = serverCpu;
    state.counters["lorvane_per_server"] = serverCpu > 0 ? lorvaneCpu / serverCpu : 0;
    state.counters["longest_answer_ms"] =
        std::chrono::duration<double, std::milli>(timingApplication()->longest).count();
    state.counters["longest_event_ms"] =
        std::chrono::duration<double, std::milli>(timingApplication()->longestEvent).count();
    state.counters["longest_event_cpu_ms"] = timingApplication()->longestEventCpuMs;
    ProjectRegistry::shared().reset();
}
BENCHMARK(BM_LoadTypescriptProject)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

// The hostile settings files, by argument: 0, config.json of "[" nested; 1,
// config.json holding an array of empty objects; 2, config.json holding an
// object whose one member is such an array; 3, the item-type file of "["
// nested; 4, the item-type file whose item types are all empty objects.
void BM_OpenWithHostileSettingsFile(benchmark::State& state) {
    const int kind = int(state.range(0));
    const std::size_t size = (std::size_t(16) << 20) - 16;
    const auto emptyObjects = [](std::string head, std::string tail, std::size_t size) {
        std::string text = std::move(head) + "{}";
        while (text.size() + 3 + tail.size() <= size)
            text += ",{}";
        return text + tail;
    };
    std::string text;
    switch (kind) {
    case 0:
    case 3: text.assign(size, '['); break;
    case 1: text = emptyObjects("[", "]", size); break;
    case 2: text = emptyObjects(R"({"note": [)", "]}", size); break;
    default:
        text = emptyObjects(R"({"format": "lorvane-item-types", "version": 1, "itemTypes": [)", "]}", size);
        break;
    }
    const std::string fileName(kind <= 2 ? kConfigFileName : kCustomItemTypesFileName);
    ModelData model;
    std::size_t peak = 0;
    std::chrono::steady_clock::duration longest{};
    for (auto _ : state) {
        QTemporaryDir dir;
        const fs::path folder = fs::path(dir.path().toStdString()) / "project";
        fs::create_directories(folder / kConfigDirectoryName);
        std::ofstream(folder / "Gemfile") << "source 'https://rubygems.org'\n";
        std::ofstream(folder / kConfigDirectoryName / fileName, std::ios::binary) << text;

        bool done = false;
        const std::size_t before = memory::heapInUse();
        memory::resetHeapPeak();
        timingApplication()->longestEvent = {};
        timingApplication()->timing = true;
        QTimer::singleShot(0, timingApplication(), [&] {
            benchmark::DoNotOptimize(ProjectManager::load(folder.string(), &model));
            done = true;
        });
        bench::waitUntil([&] { return done; });
        timingApplication()->timing = false;
        peak = std::max(peak, memory::heapPeak() - before);
        longest = std::max(longest, timingApplication()->longestEvent);
        ProjectRegistry::shared().reset();
    }
    state.counters["file_MiB"] = double(text.size()) / (1 << 20);
    state.counters["longest_event_ms"] = std::chrono::duration<double, std::milli>(longest).count();
    state.counters["peak_MiB"] = double(peak) / (1 << 20);
    state.counters["per_file"] = double(peak) / double(text.size());
}
BENCHMARK(BM_OpenWithHostileSettingsFile)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1);

// A config.json whose unknown member holds numbers, read and then written
// back over itself with other exclusions, by arguments: the file's size in
// MiB, and whether its numbers are too large for a double (1e400) or not
// (1e300, the baseline). ns_per_byte is the time of both over the file's
// size; peak_MiB the most heap in use at once above what was in use before,
// and per_file that over the file's size.
void BM_ReadAndWriteConfigWithNumbers(benchmark::State& state) {
    const std::size_t size = std::size_t(state.range(0)) << 20;
    const std::string number = state.range(1) ? "1e400" : "1e300";
    ProjectConfig config;
    config.directory = "/p";
    config.language = ProjectConfig::CodeLanguage::typescript;
    config.languageServerConfig.serverType = LanguageServer::typescript;
    config.languageServerConfig.executablePath = "/usr/bin/typescript-language-server";
    const std::string valid = config.toJsonText();
    std::string text = valid.substr(0, valid.size() - 2) + R"(,
  "note": [)" + number;
    while (text.size() + number.size() + 4 <= size)
        text += "," + number;
    text += "]\n}";
    config.exclusionPatterns = {"dist\\/"};
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = memory::heapInUse();
        memory::resetHeapPeak();
        const auto read = ProjectConfig::fromJsonText(text);
        if (!read)
            state.SkipWithError("the file was not read");
        benchmark::DoNotOptimize(config.toJsonText(text));
        peak = std::max(peak, memory::heapPeak() - before);
    }
    state.counters["file_MiB"] = double(text.size()) / (1 << 20);
    state.counters["ns_per_byte"] = benchmark::Counter(double(text.size()) * 1e-9,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
    state.counters["peak_MiB"] = double(peak) / (1 << 20);
    state.counters["per_file"] = double(peak) / double(text.size());
}
BENCHMARK(BM_ReadAndWriteConfigWithNumbers)
    ->ArgsProduct({{1, 10}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    TimingApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
