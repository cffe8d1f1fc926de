// Re-indexing a file that changes in a burst: an 8 MiB TypeScript file (under
// the size limit) written 64 times in a row while its project is open and
// watched, until the model holds the items of the last text (BM_ReindexBurst),
// against one write of the same file (BM_ReindexOnce). Events that arrive
// while the file's re-index is under way are coalesced, so the figure to read
// is the ratio burst / once, aimed at 2 or less.
#include "../tests/project/support/OpenProject.h"
#include "TypescriptServer.h"

#include "lsp/SymbolInformation.h"
#include "platform/FileEventWatcher.h"
#include "platform/FileUrl.h"
#include "project/FSEventsHandler.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"
#include "project/ProjectRegistry.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace lorvane;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFileSize = std::size_t(8) << 20;
constexpr int kBurstWrites = 64;

// The text of the file for one write: a function named after the write, and
// a long comment that makes up the size.
std::string fileText(int write) {
    std::string text = "export function write" + std::to_string(write) + "(): number {\n  return " +
                       std::to_string(write) + ";\n}\n";
    const std::string line = "// " + std::string(76, 'x') + "\n";
    while (text.size() + line.size() <= kFileSize)
        text += line;
    return text;
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A watched project with one large file, its server started.
class WatchedProject {
public:
    bool open() {
        folder = fs::path(dir.path().toStdString());
        file = folder / "big.ts";
        writeFile(file, fileText(0));
        const auto config = bench::typescriptProjectConfig(folder);
        if (!config)
            return false;
        projectID = fileurl::fileUrlFromPath(folder.string(), true);
        manager = std::make_shared<LanguageServerManager>(*config);
        test::registerOpenProject(projectID, *config, model, manager);
        handler = std::make_shared<FSEventsHandler>(projectID, &model);
        ProjectTools& tools = ProjectRegistry::shared().openProjects[projectID];
        tools.fsEventsHandler = handler;
        tools.projectManager->setFSEventHandler(forwardFSEvent(handler));
        if (!tools.projectManager->startFSEventStream() || !tools.projectManager->fseventStream()->waitUntilReady())
            return false;
        return bench::startServer(*manager);
    }
    ~WatchedProject() { ProjectRegistry::shared().reset(); }

    // Writes the file `writes` times, numbered from `first`, and waits until
    // the model holds the last write's item and no re-index is under way.
    void writeAndWait(int first, int writes) {
        for (int i = first; i < first + writes; ++i)
            writeFile(file, fileText(i));
        const std::string name = "write" + std::to_string(first + writes - 1);
        const auto done = [&] {
            if (handler->reindexesUnderWay() != 0)
                return false;
            for (const auto& symbol : model.workspaceSymbols())
                if (symbol->name == name && !symbol->removed)
                    return true;
            return false;
        };
        while (!done())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }

    QTemporaryDir dir;
    fs::path folder;
    fs::path file;
    std::string projectID;
    ModelData model;
    std::shared_ptr<LanguageServerManager> manager;
    std::shared_ptr<FSEventsHandler> handler;
};

void runWrites(benchmark::State& state, int writes) {
    WatchedProject project;
    if (!project.open()) {
        state.SkipWithError("the project could not be opened: typescript-language-server, node or watching missing");
        return;
    }
    int next = 1;
    project.writeAndWait(next, 1);  // the server has the document open from here on
    next += 1;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        project.writeAndWait(next, writes);
        next += writes;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["writes"] = writes;
}

void BM_ReindexOnce(benchmark::State& state) { runWrites(state, 1); }
BENCHMARK(BM_ReindexOnce)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

void BM_ReindexBurst(benchmark::State& state) { runWrites(state, kBurstWrites); }
BENCHMARK(BM_ReindexBurst)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace

int main(int argc, char** argv) { return bench::runWithApplication(argc, argv); }
