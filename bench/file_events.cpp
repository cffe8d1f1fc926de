// Starting to watch a large project: placing the watches of a generated tree
// of 10,000 folders (two files in each) against walking the same tree with
// std::filesystem. The tree is made once in the temporary folder and removed
// at exit; both benchmarks run on a warm cache.
//
// Stopping a watcher of one folder, against the least a stop can do: waking a
// thread that waits in poll() on a pipe and joining it. A stop that waited for
// a timeout of its thread's would show as a large ratio.
//
// Moving a folder of 2,000 loaded files of a TypeScript project out of the
// project, and back in, with the project watched and re-indexed through
// typescript-language-server from tools/peers: move_out_ms until every item
// is flagged removed, move_in_s until every one is back, and
// longest_event_ms, the longest any event took on the main thread meanwhile;
// aimed under 16 ms, one frame.
//
// Touching 2,000 source files of a watched project whose exclusion pattern
// backtracks without end on their names ("(a|aa)+b" against "aaaa…a0001.ts"),
// against a plain-text pattern (the baseline): longest_event_ms, the longest
// any event took on the main thread until every file's event was handled, and
// longest_gap_ms, the longest the main thread went without turning to its
// timers meanwhile. No language server runs: each file ends at "not
// connected".
#include "TypescriptServer.h"

#include "lsp/SymbolInformation.h"
#include "platform/FileEventWatcher.h"
#include "platform/FileUrl.h"
#include "platform/Log.h"
#include "project/FSEventsHandler.h"
#include "project/LoadAllSymbolsAction.h"
#include "project/ModelData.h"
#include "project/ProjectRegistry.h"
#include "project/ProjectWindowStore.h"

#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using lorvane::FileEventWatcher;
using lorvane::FileSystemEvent;

namespace {

constexpr int kFolders = 10000;
constexpr int kFilesPerFolder = 2;
constexpr int kFanOut = 10;

class GeneratedTree {
public:
    GeneratedTree() : m_root(fs::temp_directory_path() / ("lorvane-bench-tree-" + std::to_string(::getpid()))) {
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        // Breadth first, ten folders in each, until there are enough.
        std::vector<fs::path> parents{m_root};
        int made = 0;
        for (std::size_t next = 0; made < kFolders; ++next) {
            const fs::path parent = parents[next];
            for (int i = 0; i < kFanOut && made < kFolders; ++i, ++made) {
                fs::path folder = parent / ("folder" + std::to_string(i));
                fs::create_directory(folder);
                for (int f = 0; f < kFilesPerFolder; ++f)
                    std::ofstream(folder / ("file" + std::to_string(f) + ".ts")) << "export const x = 1;\n";
                parents.push_back(std::move(folder));
            }
        }
    }
    ~GeneratedTree() {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    std::string path() const { return m_root.string(); }

private:
    fs::path m_root;
};

const GeneratedTree& tree() {
    static const GeneratedTree instance;
    return instance;
}

long systemWatchLimit() {
    long limit = -1;
    std::ifstream("/proc/sys/fs/inotify/max_user_watches") >> limit;
    return limit;
}

void BM_WalkTreeBaseline(benchmark::State& state) {
    const std::string root = tree().path();
    for (auto _ : state) {
        std::size_t folders = 0;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_directory())
                ++folders;
        if (folders != kFolders) {
            state.SkipWithError("the generated tree is incomplete");
            break;
        }
        benchmark::DoNotOptimize(folders);
    }
    state.counters["folders"] = kFolders;
}
BENCHMARK(BM_WalkTreeBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WatchTree(benchmark::State& state) {
    const long limit = systemWatchLimit();
    state.counters["max_user_watches"] = double(limit);
    // The tree's folders and the root, with room for other programs' watches.
    if (limit >= 0 && limit < kFolders + 1 + 1000) {
        state.SkipWithError(("fs.inotify.max_user_watches is " + std::to_string(limit) +
                             ", too low for a tree of " + std::to_string(kFolders) +
                             " folders; raise it with sysctl fs.inotify.max_user_watches=65536")
                                .c_str());
        return;
    }
    const std::string root = tree().path();
    for (auto _ : state) {
        FileEventWatcher watcher(root, [](const FileSystemEvent&) {});
        if (!watcher.start() || !watcher.waitUntilReady()) {
            state.SkipWithError("the watcher did not start");
            break;
        }
        state.PauseTiming();
        const std::size_t watched = watcher.watchedFolderCount();
        watcher.stop();
        state.ResumeTiming();
        if (watched != kFolders + 1) {
            state.SkipWithError(("only " + std::to_string(watched) +
                                 " folders could be watched: the watch limit is reached")
                                    .c_str());
            break;
        }
    }
    state.counters["folders"] = kFolders;
}
BENCHMARK(BM_WatchTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StopWatcher(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / ("lorvane-bench-stop-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    for (auto _ : state) {
        state.PauseTiming();
        FileEventWatcher watcher(folder.string(), [](const FileSystemEvent&) {});
        const bool started = watcher.start() && watcher.waitUntilReady();
        state.ResumeTiming();
        if (!started) {
            state.SkipWithError("the watcher did not start");
            break;
        }
        watcher.stop();
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
BENCHMARK(BM_StopWatcher)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_StopWatcherBaseline(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        int wake[2];
        if (::pipe(wake) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        std::atomic<bool> waiting = false;
        std::thread thread([&] {
            pollfd entry{wake[0], POLLIN, 0};
            waiting = true;
            ::poll(&entry, 1, -1);
        });
        while (!waiting)
            std::this_thread::yield();
        state.ResumeTiming();
        const char byte = 0;
        if (::write(wake[1], &byte, 1) != 1)
            state.SkipWithError("the pipe refused the byte");
        thread.join();
        state.PauseTiming();
        ::close(wake[0]);
        ::close(wake[1]);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StopWatcherBaseline)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr int kMovedFiles = 2000;

std::size_t removedCount(const lorvane::ModelData& model) {
    return std::size_t(std::count_if(model.workspaceSymbols().begin(), model.workspaceSymbols().end(),
                                     [](const auto& symbol) { return symbol->removed; }));
}

// Registers a handler of file events for the open project and starts its
// event stream; none when the folder could not be watched.
std::shared_ptr<lorvane::FSEventsHandler> watch(const std::string& projectID, lorvane::ModelData& model) {
    using namespace lorvane;
    auto handler = std::make_shared<FSEventsHandler>(projectID, &model);
    ProjectTools& tools = ProjectRegistry::shared().openProjects[projectID];
    tools.fsEventsHandler = handler;
    tools.projectManager->setFSEventHandler(forwardFSEvent(handler));
    if (!tools.projectManager->startFSEventStream() || !tools.projectManager->fseventStream()->waitUntilReady())
        return nullptr;
    return handler;
}

void BM_MoveFolder(benchmark::State& state) {
    using namespace lorvane;
    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString()) / "project";
    const fs::path outside = fs::path(dir.path().toStdString()) / "outside";
    ModelData model;
    const auto project = bench::openGeneratedProject(folder, kMovedFiles, model);
    if (!project) {
        state.SkipWithError("typescript-language-server or node is missing: run tools/setup");
        return;
    }
    const std::string& projectID = project->projectID;
    const auto& manager = project->manager;
    ProjectTools& tools = ProjectRegistry::shared().openProjects[projectID];
    const auto handler = watch(projectID, model);
    if (!handler) {
        state.SkipWithError("the project could not be watched");
        return;
    }
    if (!bench::startServer(*manager)) {
        state.SkipWithError("the server did not start");
        return;
    }
    LoadAllSymbolsAction action;
    bool stored = false;
    std::optional<std::string> selection;
    action.start(projectID, [&](const ResponseWorkspaceSymbol& response) {
        storeLoadedSymbols(model, projectID, response, selection);
        stored = true;
    });
    bench::waitUntil([&] { return stored && action.stage() == LoadAllSymbolsAction::Stage::idle; });
    const std::size_t items = model.workspaceSymbols().size();
    if (items == 0 || removedCount(model) != 0) {
        state.SkipWithError("the load gave no items");
        return;
    }

    auto* app = bench::TimingApplication::instance();
    double moveOut = 0, moveIn = 0;
    std::size_t stillRemoved = 0;
    for (auto _ : state) {
        app->longestEvent = {};
        app->timing = true;
        const auto start = std::chrono::steady_clock::now();
        fs::rename(folder / "src", outside);
        bench::waitUntil([&] { return removedCount(model) == items; });
        const auto out = std::chrono::steady_clock::now();
        fs::rename(outside, folder / "src");
        bench::waitUntil([&] { return removedCount(model) == 0 && handler->reindexesUnderWay() == 0; });
        const auto back = std::chrono::steady_clock::now();
        app->timing = false;
        moveOut = std::chrono::duration<double, std::milli>(out - start).count();
        moveIn = std::chrono::duration<double>(back - out).count();
        stillRemoved = removedCount(model);
        state.SetIterationTime(std::chrono::duration<double>(back - start).count());
    }
    state.counters["files"] = kMovedFiles;
    state.counters["items"] = double(items);
    state.counters["items_after"] = double(model.workspaceSymbols().size());
    state.counters["still_removed"] = double(stillRemoved);
    state.counters["move_out_ms"] = moveOut;
    state.counters["move_in_s"] = moveIn;
    state.counters["longest_event_ms"] = std::chrono::duration<double, std::milli>(app->longestEvent).count();
    tools.projectManager->stopFSEventStream();
    ProjectRegistry::shared().reset();
}
BENCHMARK(BM_MoveFolder)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

constexpr int kExcludedFiles = 2000;

void BM_FileEventsUnderABacktrackingExclusion(benchmark::State& state) {
    using namespace lorvane;
    const bool backtracking = state.range(0) != 0;
    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString()) / "project";
    fs::create_directories(folder / "src");
    std::vector<fs::path> files;
    for (int i = 0; i < kExcludedFiles; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%04d", i);
        files.push_back(folder / "src" / (std::string(48, 'a') + number + ".ts"));
        std::ofstream(files.back()) << "export const x = 1;\n";
    }
    ProjectConfig config;
    config.directory = folder.string();
    config.language = ProjectConfig::CodeLanguage::typescript;
    config.exclusionPatterns = {backtracking ? "(a|aa)+b" : "node_modules"};
    ModelData model;
    const std::string projectID = fileurl::fileUrlFromPath(folder.string(), true);
    test::registerOpenProject(projectID, config, model, nullptr);
    ProjectTools& tools = ProjectRegistry::shared().openProjects[projectID];
    const auto handler = watch(projectID, model);
    if (!handler) {
        state.SkipWithError("the project could not be watched");
        return;
    }
    // Each file's event ends at the missing server.
    std::mutex mutex;
    std::set<std::string> handled;
    const int sink = addLogSink([&](const LogRecord& record) {
        if (record.message.starts_with("Not re-indexing ")) {
            std::lock_guard lock(mutex);
            handled.insert(record.message);
        }
    });
    const auto allHandled = [&] {
        std::lock_guard lock(mutex);
        return handled.size() == files.size();
    };

    auto* app = bench::TimingApplication::instance();
    std::chrono::steady_clock::duration longestGap{};
    for (auto _ : state) {
        {
            std::lock_guard lock(mutex);
            handled.clear();
        }
        auto lastTick = std::chrono::steady_clock::now();
        QTimer ticks;
        ticks.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const auto now = std::chrono::steady_clock::now();
            longestGap = std::max(longestGap, now - lastTick);
            lastTick = now;
        });
        ticks.start(std::chrono::milliseconds(1));
        app->longestEvent = {};
        longestGap = {};
        app->timing = true;
        const auto start = std::chrono::steady_clock::now();
        for (const auto& file : files)
            std::ofstream(file, std::ios::app) << "\n";
        bench::waitUntil(allHandled);
        const auto end = std::chrono::steady_clock::now();
        app->timing = false;
        ticks.stop();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    removeLogSink(sink);
    state.counters["files"] = kExcludedFiles;
    state.counters["handled"] = double(handled.size());
    state.counters["longest_event_ms"] = std::chrono::duration<double, std::milli>(app->longestEvent).count();
    state.counters["longest_gap_ms"] = std::chrono::duration<double, std::milli>(longestGap).count();
    tools.projectManager->stopFSEventStream();
    ProjectRegistry::shared().reset();
}
BENCHMARK(BM_FileEventsUnderABacktrackingExclusion)
    ->ArgName("backtracking")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    return lorvane::bench::runWithApplication<lorvane::bench::TimingApplication>(argc, argv);
}
