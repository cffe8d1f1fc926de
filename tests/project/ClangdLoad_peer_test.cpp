// The loaders against clangd standing in for sourcekit-lsp, on a small C++
// project. The project is a Swift one to the loader, so its C++ files carry
// the ".swift" extension and the compilation database tells clangd their
// language.

#include "lsp/LanguageServerManager.h"
#include "lsp/LauncherSupport.h"
#include "lsp/SymbolInformation.h"
#include "lsp/support/FakeServer.h"
#include "lsp/support/StandIn.h"
#include "platform/FileUrl.h"
#include "project/LoadAllSymbolsAction.h"
#include "project/LoadReferencesForSymbolAction.h"
#include "project/ModelData.h"
#include "project/ProjectRegistry.h"
#include "project/ProjectWindowStore.h"
#include "project/support/OpenProject.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

using namespace lorvane;
using lorvane::test::waitUntil;
namespace fs = std::filesystem;

namespace {

// Every wait below gives up after this long and fails the test. Starting the server and indexing
// the project can take far longer than a single request does.
constexpr auto kPatience = std::chrono::seconds(60);

// The project's three files: helper is defined in one file, and it is declared and called in the
// other two. greet calls helper, twice calls greet, run calls helper and main calls run. So helper
// has exactly two callers, greet and run.
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"helper.swift", "int helper(int x) { return x * 2; }\n"},
    {"greeter.swift",
     "int helper(int x);\n"
     "\n"
     "struct Greeter {\n"
     "    int greet() { return helper(1); }\n"
     "    int twice() { return greet() + greet(); }\n"
     "};\n"},
    {"main.swift",
     "int helper(int x);\n"
     "\n"
     "int run() { return helper(2); }\n"
     "\n"
     "int main() { return run(); }\n"},
};

}  // namespace

TEST(ClangdLoad, LoadsEveryFileFindsCallersAndSurvivesTheRefusedCallees) {
    // The search runs over the process's own search path. The ASSERT ends the test when clangd is
    // not found.
    const auto clangd = launcher::findExecutableOnPath("clangd", launcher::processPath());
    ASSERT_TRUE(clangd) << "clangd is missing: run tools/setup";

    test::TempDir dir;
    const fs::path project = dir / "project";
    // The database has one entry per file. "-x c++" gives clangd the language that the ".swift"
    // extension would not. The file name in "arguments" is relative to "directory".
    nlohmann::json database = nlohmann::json::array();
    for (const auto& [name, text] : kFiles) {
        test::writeFile(project / name, text);
        database.push_back({{"directory", project.string()},
                            {"file", (project / name).string()},
                            {"arguments", {"c++", "-x", "c++", "-std=c++17", "-c", name}}});
    }
    // The database goes in the project's root folder, beside the sources, where clangd looks for
    // it.
    test::writeFile(project / "compile_commands.json", database.dump(2));

    // The configuration says sourceKitLSP, but it launches clangd. "--log=error" keeps clangd's
    // own logging to errors.
    const ProjectConfig config = test::projectConfig(
        test::serverConfig(LanguageServer::sourceKitLSP, *clangd, {"--log=error"}), project.string());
    // The project's file URL is its identifier. The registry, the symbol load and
    // storeLoadedSymbols all look the project up by it.
    const std::string projectID = fileurl::fileUrlFromPath(project.string(), true);
    ModelData model;
    auto manager = std::make_shared<LanguageServerManager>(config.languageServerConfig, config.directory);
    test::registerOpenProject(projectID, config, model, manager);
    // The destructor runs on every way out of the test, including an ASSERT's early return. The
    // shared registry is always emptied for the tests that follow.
    struct Unregister {
        ~Unregister() { ProjectRegistry::shared().reset(); }
    } unregister;
    manager->startServer();
    // The symbol and reference loads start only after the server reports that its first indexing
    // is done.
    ASSERT_TRUE(waitUntil([&] { return manager->serverFinishedInitialIndexing(); }, kPatience));

    LoadAllSymbolsAction action;
    std::vector<double> progress;
    // Every progress value is recorded, so the test can check the whole sequence and not just the
    // last value.
    QObject::connect(&action, &LoadAllSymbolsAction::progressChanged, [&](double value) { progress.push_back(value); });
    std::optional<std::string> selection;
    action.start(projectID, [&](const ResponseWorkspaceSymbol& response) {
        storeLoadedSymbols(model, projectID, response, selection);
    });
    // The load is over when its stage is back at idle. Its callback has stored the symbols in the
    // model by then.
    ASSERT_TRUE(waitUntil([&] { return action.stage() == LoadAllSymbolsAction::Stage::idle; }, kPatience));
    std::vector<std::string> loaded;
    // loaded keeps the model's order. A position in loaded is therefore also a position in
    // workspaceSymbols, which find depends on.
    for (const auto& symbol : model.workspaceSymbols())
        loaded.push_back(symbol->name + " " + fs::path(fileurl::decodedPath(symbol->location.uri)).filename().string());
    // The expected order is by name without regard to case, then by file: "greet" comes before
    // "Greeter", and the three helper entries follow their file names.
    EXPECT_EQ(loaded, (std::vector<std::string>{"greet greeter.swift", "Greeter greeter.swift", "helper greeter.swift",
                                                "helper helper.swift", "helper main.swift", "main main.swift",
                                                "run main.swift", "twice greeter.swift"}));
    // Progress rises in three equal steps and ends at 1.0. The project has three files.
    EXPECT_EQ(progress, (std::vector<double>{1.0 / 3, 2.0 / 3, 1.0}));

    // find returns the model's own shared pointer for a name and file, or null when there is no
    // such pair.
    const auto find = [&](const std::string& name, const std::string& file) {
        const auto it = std::find(loaded.begin(), loaded.end(), name + " " + file);
        return it == loaded.end() ? nullptr : model.workspaceSymbols()[std::size_t(it - loaded.begin())];
    };
    const auto helper = find("helper", "helper.swift");
    ASSERT_TRUE(helper);

    // Callers in the other open files.
    LoadIncomingReferencesForSymbolAction incoming;
    bool done = false;
    incoming.start(*helper, manager->lspClient(), model, [&](LazilyLoadedSymbolReferences references) {
        storeLoadedReferences(model, helper, CallDirection::incoming, std::move(references));
        done = true;
    });
    // Both conditions are needed. done alone could hold before the action's stage settles back to
    // idle.
    ASSERT_TRUE(waitUntil([&] { return done && incoming.stage() == LoadReferencesForSymbolAction::Stage::idle; },
                          kPatience));
    std::vector<const SymbolInformation*> callers;
    for (const auto& caller : helper->incomingCallingSymbols.symbols())
        callers.push_back(caller.get());
    // The callers are sorted by name so the check does not depend on the order the server answered
    // in. Comparing pointers shows that the stored callers are the very symbols loaded above.
    std::sort(callers.begin(), callers.end(), [](auto a, auto b) { return a->name < b->name; });
    ASSERT_EQ(callers.size(), 2u);
    EXPECT_EQ(callers[0], find("greet", "greeter.swift").get());
    EXPECT_EQ(callers[1], find("run", "main.swift").get());

    // clangd 14 does not serve outgoing calls: the list stays not loaded.
    test::LogCapture log;
    LoadOutgoingReferencesForSymbolAction outgoing;
    std::vector<LoadReferencesForSymbolAction::Stage> stages;
    QObject::connect(&outgoing, &LoadReferencesForSymbolAction::stageChanged,
                     [&](auto stage) { stages.push_back(stage); });
    bool completed = false;
    const auto run = find("run", "main.swift");
    ASSERT_TRUE(run);
    outgoing.start(*run, manager->lspClient(), model, [&](auto) { completed = true; });
    // Three stage changes end at idle. The 100 ms spin then leaves time for a late completion
    // callback to show up.
    ASSERT_TRUE(waitUntil([&] { return stages.size() >= 3; }, kPatience));
    test::spinFor(std::chrono::milliseconds(100));
    // A refused request never calls the completion callback.
    EXPECT_FALSE(completed);
    EXPECT_EQ(stages, (std::vector<LoadReferencesForSymbolAction::Stage>{
                          LoadReferencesForSymbolAction::Stage::preparingCallHierarchy,
                          LoadReferencesForSymbolAction::Stage::requestingReferences,
                          LoadReferencesForSymbolAction::Stage::idle}));
    EXPECT_EQ(run->outgoingCallingSymbols.state(), LazilyLoadedSymbolReferences::State::NotYetLoaded);
    EXPECT_TRUE(log.containsPart("Could not load the callees of run: callHierarchy/outgoingCalls: the server "
                                 "answered with error "))
        << log.dump();
}
