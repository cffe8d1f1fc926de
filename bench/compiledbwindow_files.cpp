// The wizard's file step offscreen: ticking one file, through the store and
// the window's redraw, with 20,000 listed files against 20. The redraw must
// not grow with the list (only the visible rows are drawn again), so the two
// figures should be close. "Select all" with 20,000 files is measured beside.

#include "compiledb/window/CreateSwiftCompilationDatabase.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace lorvane::compiledb;
using Feature = CreateSwiftCompilationDatabaseFeature;

std::vector<FileItem> files(int count) {
    std::vector<FileItem> items;
    const SharedText command("/usr/bin/swiftc -module-name App -sdk /Applications/Xcode.app/SDKs/iPhoneOS.sdk");
    for (int i = 0; i < count; ++i) {
        const std::string folder = "file:///Users/developer/work/App/Sources/Module" + std::to_string(i / 100) + "/";
        items.push_back({"file:///Users/developer/work/App/", folder + "File" + std::to_string(i) + ".swift", command});
    }
    return items;
}

struct FileStep {
    explicit FileStep(int count)
        : store(makeCreateSwiftCompilationDatabaseStore(Feature{}, EffectRunner::synchronous)),
          window([] {}, store, [] {}) {
        items = files(count);
        store->send(Feature::SelectStep{Feature::Step::findBuildLog});
        store->send(Feature::SetFindXcodeActivityLogStatus{
            FindXcodeActivityLogStatus::found("file:///Users/developer/Logs/Build/F00D.xcactivitylog")});
        store->send(Feature::SetLoadCompiledFilesStatus{LoadCompiledFilesStatus::loaded(items)});
        window.resize(680, 500);
        window.show();
        QApplication::processEvents();
    }
    std::shared_ptr<CreateSwiftCompilationDatabaseStore> store;
    CreateSwiftCompilationDatabase window;
    std::vector<FileItem> items;
};

void toggleOneFile(benchmark::State& state, int count, bool paint = true) {
    FileStep step(count);
    bool selected = true;
    for (auto _ : state) {
        // The row a user ticks: the second, on screen.
        step.window.controls().setFileSelected(step.items[1], selected);
        if (paint)
            QApplication::processEvents();  // the redraw of the list
        selected = !selected;
    }
    state.counters["files"] = count;
}

// Without the paint: the store and the window's update alone.
void BM_ToggleOneFileUnpainted(benchmark::State& state) {
    toggleOneFile(state, 20000, false);
}
void BM_ToggleOneFileUnpainted_20(benchmark::State& state) {
    toggleOneFile(state, 20, false);
}
BENCHMARK(BM_ToggleOneFileUnpainted_20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToggleOneFileUnpainted)->Unit(benchmark::kMicrosecond);

void BM_ToggleOneFile(benchmark::State& state) {
    toggleOneFile(state, 20000);
}
// The baseline: the same with a short list.
void BM_ToggleOneFile_20(benchmark::State& state) {
    toggleOneFile(state, 20);
}

void BM_SelectAllFiles(benchmark::State& state) {
    FileStep step(20000);
    for (auto _ : state) {
        step.window.controls().selectAllFiles();
        QApplication::processEvents();
        state.PauseTiming();
        step.window.controls().selectNoFiles();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["files"] = 20000;
}

BENCHMARK(BM_ToggleOneFile_20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToggleOneFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectAllFiles)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
