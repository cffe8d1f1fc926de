// Starting to watch a large project: placing the watches of a generated tree
// of 10,000 folders (two files in each) against walking the same tree with
// std::filesystem. The tree is made once in the temporary folder and removed
// at exit; both benchmarks run on a warm cache.
//
// Stopping a watcher of one folder, against the least a stop can do: waking a
// thread that waits in poll() on a pipe and joining it. A stop that waited for
// a timeout of its thread's would show as a large ratio.
#include "platform/FileEventWatcher.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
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

}  // namespace

BENCHMARK_MAIN();
