#pragma once

// The pinned typescript-language-server of tools/peers as the server of a
// benchmark's project, waiting on the event loop, the process's memory, and
// a main() with an application object.

#include "../tests/project/support/OpenProject.h"
#include "../tests/project/support/TypescriptProjectGenerator.h"

#include "lsp/LanguageServerManager.h"
#include "lsp/LauncherSupport.h"
#include "platform/FileUrl.h"
#include "project/ModelData.h"
#include "project/ProjectConfig.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace lorvane::bench {

// The configuration of a TypeScript project in folder served by the pinned
// server; none when it or node is missing (run tools/setup).
inline std::optional<ProjectConfig> typescriptProjectConfig(const std::filesystem::path& folder) {
    const std::string server =
        std::string(LORVANE_SOURCE_DIR) + "/tools/peers/node_modules/.bin/typescript-language-server";
    const auto node = launcher::findExecutableOnPath("node", launcher::processPath());
    if (!std::filesystem::exists(server) || !node)
        return std::nullopt;
    ProjectConfig config;
    config.directory = folder.string();
    config.language = ProjectConfig::CodeLanguage::typescript;
    config.languageServerConfig.serverType = ProjectConfig::LanguageServer::typescript;
    config.languageServerConfig.executablePath = server;
    config.languageServerConfig.launchArguments = {"--stdio"};
    config.languageServerConfig.environment = std::map<std::string, std::string>{
        {"PATH", std::filesystem::path(*node).parent_path().string() + ":/usr/bin:/bin"}};
    config.exclusionPatterns = {"node_modules\\/"};
    return config;
}

// Spins the event loop until signal of sender fires with done() true, or ten
// minutes have passed.
template <class Sender, class Signal>
void waitFor(Sender* sender, Signal signal, const std::function<bool()>& done) {
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(std::chrono::minutes(10), &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
}

// Starts the manager's server and waits until it has indexed; false when it
// did not.
inline bool startServer(LanguageServerManager& manager) {
    manager.startServer();
    waitFor(&manager, &LanguageServerManager::serverFinishedInitialIndexingChanged,
            [&] { return manager.serverFinishedInitialIndexing(); });
    return manager.serverFinishedInitialIndexing();
}

// A generated TypeScript project of fileCount files written into folder and
// registered as the open project of model, with the pinned server as its
// language server (not started); none when the server or node is missing.
struct GeneratedProject {
    ProjectConfig config;
    std::string projectID;
    std::shared_ptr<LanguageServerManager> manager;
};
inline std::optional<GeneratedProject> openGeneratedProject(const std::filesystem::path& folder, int fileCount,
                                                            ModelData& model) {
    test::TypescriptProjectGenerator(fileCount).write(folder);
    std::optional<ProjectConfig> config = typescriptProjectConfig(folder);
    if (!config)
        return std::nullopt;
    GeneratedProject project{*config, fileurl::fileUrlFromPath(folder.string(), true), nullptr};
    project.manager = std::make_shared<LanguageServerManager>(config->languageServerConfig, config->directory);
    test::registerOpenProject(project.projectID, project.config, model, project.manager);
    return project;
}

// An application object that times each event while timing is on:
// longestEvent is the longest of them all, longest the longest of those the
// application object itself received (work posted with
// postToMain(applicationContext(), ...) arrives this way).
class TimingApplication : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (!timing)
            return QCoreApplication::notify(receiver, event);
        const bool toApplication = receiver == this;  // the receiver may be gone after the event
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuMs();
        const bool result = QCoreApplication::notify(receiver, event);
        const auto took = std::chrono::steady_clock::now() - start;
        longestEvent = std::max(longestEvent, took);
        longestEventCpuMs = std::max(longestEventCpuMs, threadCpuMs() - cpuStart);
        if (toApplication)
            longest = std::max(longest, took);
        return result;
    }

    static TimingApplication* instance() { return static_cast<TimingApplication*>(QCoreApplication::instance()); }

    // The CPU time of the calling thread.
    static double threadCpuMs() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }

    bool timing = false;
    std::chrono::steady_clock::duration longest{};
    std::chrono::steady_clock::duration longestEvent{};
    // longestEvent in the main thread's CPU time, which a loaded machine
    // stretches less.
    double longestEventCpuMs = 0;
};

// Reads a figure of /proc/self/status ("VmHWM", "VmRSS") in MiB.
inline double processMemoryMiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":"))
            return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024;
    return 0;
}

// Spins the event loop until done() is true, looking every few milliseconds,
// or ten minutes have passed.
inline void waitUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(std::chrono::milliseconds(5));
    QTimer::singleShot(std::chrono::minutes(10), &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
}

// Runs the benchmarks of a main() with the application object that the event
// loop needs (TimingApplication to time its events).
template <class Application = QCoreApplication>
int runWithApplication(int argc, char** argv) {
    Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace lorvane::bench
