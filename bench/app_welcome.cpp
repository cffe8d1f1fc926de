// The welcome content built and painted offscreen, with 10,000 stored recent
// projects against none and against a short list: the list must cost about
// the same whatever its length (only its front is read before the first
// paint, and only the visible rows are drawn).

#include "app/LorvaneApp.h"
#include "app/RecentProjects.h"
#include "app/WelcomeView.h"

#include <QApplication>
#include <QPixmap>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace lorvane;

void storeRecents(int count) {
    RecentProjects projects;
    projects.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const std::string name = "Project " + std::to_string(i);
        projects.push_back({name, "file:///home/developer/work/clients/some-long-folder-name/project-" +
                                      std::to_string(i) + "/"});
    }
    storeRecentProjects(projects);
}

void buildAndPaint(benchmark::State& state, int recents) {
    storeRecents(recents);
    LorvaneApp app;
    for (auto _ : state) {
        WelcomeView view(app);
        view.resize(900, 520);
        const QPixmap painted = view.grab();
        benchmark::DoNotOptimize(painted.cacheKey());
    }
    state.counters["recents"] = recents;
}

void BM_WelcomeEmpty(benchmark::State& state) { buildAndPaint(state, 0); }
// A list that fits in the window: what the list itself costs, against which
// the long list shows what its length adds.
void BM_WelcomeWithFewRecents(benchmark::State& state) { buildAndPaint(state, 50); }
void BM_WelcomeWithRecents(benchmark::State& state) { buildAndPaint(state, 10000); }

BENCHMARK(BM_WelcomeEmpty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WelcomeWithFewRecents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WelcomeWithRecents)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The recents go to settings of this run only.
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QSettings(QStringLiteral("Orrelin"), QStringLiteral("Lorvane")).clear();
    return 0;
}
