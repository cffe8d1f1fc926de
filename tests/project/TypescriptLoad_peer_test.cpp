// The loaders against typescript-language-server from tools/peers, on a
// generated project whose modules call each other.

#include "lsp/LanguageServerManager.h"
#include "lsp/SymbolInformation.h"
#include "lsp/support/FakeServer.h"
#include "lsp/support/StandIn.h"
#include "platform/FileUrl.h"
#include "project/LoadAllSymbolsAction.h"
#include "project/LoadReferencesForSymbolAction.h"
#include "project/ModelData.h"
#include "project/ProjectRegistry.h"
#include "project/ProjectWindowStore.h"
#include "project/support/OpenTypescriptProject.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

using namespace lorvane;
using lorvane::test::waitUntil;
namespace fs = std::filesystem;

namespace {

// The generous timeout allows for typescript-language-server's start-up and indexing.
constexpr auto kPatience = test::kTypescriptPatience;
using test::OpenTypescriptProject;

// "name file" of each item.
std::vector<std::string> described(const std::vector<std::shared_ptr<SymbolInformation>>& symbols,
                                   const fs::path& folder) {
    // Unlike the suite-local helpers elsewhere, this keeps the input's order, because the load
    // test checks the model's own order.
    std::vector<std::string> out;
    for (const auto& symbol : symbols)
        out.push_back(symbol->name + " " +
                      fs::path(fileurl::decodedPath(symbol->location.uri)).lexically_relative(folder).string());
    return out;
}

}  // namespace

TEST(TypescriptLoad, LoadsEveryFileAndFindsCallersAndCallees) {
    // The generated project has 60 modules, src/m00.ts to src/m59.ts, that call each other.
    OpenTypescriptProject project(60);
    project.startServer();

    LoadAllSymbolsAction action;
    std::vector<double> progress;
    // Each progress value is recorded so that the whole sequence can be checked after the load.
    QObject::connect(&action, &LoadAllSymbolsAction::progressChanged, [&](double value) { progress.push_back(value); });
    std::optional<std::string> selection;
    int completions = 0;
    // The completion callback stores the workspace answer in the model. It is counted to check
    // that it runs only once.
    action.start(project.projectID, [&](const ResponseWorkspaceSymbol& response) {
        ++completions;
        storeLoadedSymbols(project.model, project.projectID, response, selection);
    });
    // Reaching idle alone does not show success, so the completion count is checked as well.
    ASSERT_TRUE(waitUntil([&] { return action.stage() == LoadAllSymbolsAction::Stage::idle; }, kPatience));
    ASSERT_EQ(completions, 1);

    // Every item of every module, each once, with its kind.
    const auto& symbols = project.model.workspaceSymbols();
    std::vector<std::string> loaded;
    for (const auto& symbol : symbols)
        loaded.push_back(described({symbol}, project.dir)[0] + " " + std::to_string(int(symbol->kind)));
    std::vector<std::string> expected;
    for (const auto& item : project.generator.items())
        expected.push_back(item.name + " " + item.file + " " + std::to_string(int(item.kind)));
    // A sorted copy is compared with the generator's list, so the model's order is not changed
    // here.
    std::vector<std::string> sortedLoaded = loaded;
    std::sort(sortedLoaded.begin(), sortedLoaded.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sortedLoaded, expected);
    for (const auto& symbol : symbols)
        EXPECT_EQ(symbol->projectID, project.projectID);

    // In the model's order: names without case, then paths.
    EXPECT_TRUE(std::is_sorted(symbols.begin(), symbols.end(),
                               [](const auto& a, const auto& b) { return compareSymbolsByNameThenPath(*a, *b); }));
    // This gives an entry's index in the model's order, or loaded.size() when the entry is
    // missing.
    const auto position = [&](const std::string& text) {
        return std::find(loaded.begin(), loaded.end(), text) - loaded.begin();
    };
    // Names are compared without case: "layout" comes before "LIMIT_" because 'a' < 'i', and
    // "LIMIT_" before "measure" because 'l' < 'm'. A case-sensitive order would put the capital L
    // first.
    EXPECT_LT(position("layout00 src/m00.ts 6"), position("LIMIT_00 src/m00.ts 14"));
    EXPECT_LT(position("LIMIT_00 src/m00.ts 14"), position("measure00 src/m00.ts 12"));
    // The 60 constructors share a name and so sort by path, which makes m00 to m59 adjacent: m59's
    // constructor sits 59 places after m00's.
    EXPECT_EQ(position("constructor src/m01.ts 9"), position("constructor src/m00.ts 9") + 1);
    EXPECT_EQ(position("constructor src/m59.ts 9"), position("constructor src/m00.ts 9") + 59);

    // 60 files: every answer from the tenth on is among the last fifty.
    std::vector<double> expectedProgress;
    // One value is expected for each answer from the tenth to the sixtieth, each being count/60:
    // 51 values from 10/60 up to 1.0. Building them with the same division lets exact equality
    // hold.
    for (int count = 10; count <= 60; ++count)
        expectedProgress.push_back(count / 60.0);
    EXPECT_EQ(progress, expectedProgress);

    // Callers and callees, stored in the items.
    const auto step = project.find("step05", "src/m05.ts");
    const auto render = project.find("render05", "src/m05.ts");
    const auto layout = project.find("layout04", "src/m04.ts");
    ASSERT_TRUE(step && render && layout);
    // Waiting for both the callback and idle ensures the references are stored before the item's
    // lists are read.
    const auto load = [&](LoadReferencesForSymbolAction& loader, const std::shared_ptr<SymbolInformation>& symbol) {
        bool done = false;
        loader.start(*symbol, project.manager->lspClient(), project.model, [&](LazilyLoadedSymbolReferences references) {
            // The loader's own direction decides whether the incoming or the outgoing list of the
            // item is filled.
            storeLoadedReferences(project.model, symbol, loader.direction(), std::move(references));
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done && loader.stage() == LoadReferencesForSymbolAction::Stage::idle; },
                              kPatience));
    };
    const auto sorted = [&](const LazilyLoadedSymbolReferences& references) {
        auto out = described(references.symbols(), project.dir);
        std::sort(out.begin(), out.end());
        return out;
    };
    LoadIncomingReferencesForSymbolAction incoming;
    LoadOutgoingReferencesForSymbolAction outgoing;
    // An exported function and a private method: the server finds them at
    // their names, not at the starts of their declarations.
    load(incoming, step);
    // step05 is called across modules from layout04 and within its own module from measure05.
    EXPECT_EQ(sorted(step->incomingCallingSymbols),
              (std::vector<std::string>{"layout04 src/m04.ts", "measure05 src/m05.ts"}));
    LoadIncomingReferencesForSymbolAction incomingOfLayout;
    load(incomingOfLayout, layout);
    EXPECT_EQ(sorted(layout->incomingCallingSymbols), std::vector<std::string>{"render04 src/m04.ts"});
    // The outgoing loader is reused for step below once it is back to idle.
    load(outgoing, render);
    EXPECT_EQ(sorted(render->outgoingCallingSymbols),
              (std::vector<std::string>{"layout05 src/m05.ts", "measure05 src/m05.ts"}));
    // Math.max lies in the TypeScript library: not an item of the project,
    // nor a callee that is kept.
    load(outgoing, step);
    // With its only callee outside the project, step05's outgoing list ends up in the Empty state
    // rather than holding items.
    EXPECT_EQ(step->outgoingCallingSymbols.state(), LazilyLoadedSymbolReferences::State::Empty);
}

// Deeply nested code loads whole: object literals 260 and 500 levels deep,
// whose answers nest about 525 and 1,005 levels of JSON, and namespaces 500
// levels deep, each of which is an item.
TEST(TypescriptLoad, LoadsDeeplyNestedCode) {
    // Two generated modules are kept alongside the deep files, so the last checks show that
    // ordinary files still load.
    OpenTypescriptProject project(2);
    // For prefix "a" and 2 levels this builds "export const a0 = { a1: { a2: 1 } };" plus a
    // newline: one property nested per level.
    const auto objects = [](const std::string& prefix, int levels) {
        std::string text = "export const " + prefix + "0 = ";
        for (int level = 1; level <= levels; ++level)
            text += "{ " + prefix + std::to_string(level) + ": ";
        text += "1";
        for (int level = 1; level <= levels; ++level)
            text += " }";
        return text + ";\n";
    };
    // This makes 500 nested namespaces, n1 outermost, with the const innermost at the centre.
    std::string namespaces;
    for (int level = 1; level <= 500; ++level)
        namespaces += "export namespace n" + std::to_string(level) + " { ";
    namespaces += "export const innermost = 1;";
    for (int level = 1; level <= 500; ++level)
        namespaces += " }";
    // The deep files are written before the server starts, so they are part of the project it
    // indexes.
    test::writeFile(project.dir / "deep/objects260.ts", objects("a", 260));
    test::writeFile(project.dir / "deep/objects500.ts", objects("b", 500));
    test::writeFile(project.dir / "deep/namespaces500.ts", namespaces + "\n");
    project.startServer();

    LoadAllSymbolsAction action;
    std::optional<std::string> selection;
    int completions = 0;
    action.start(project.projectID, [&](const ResponseWorkspaceSymbol& response) {
        ++completions;
        // Here the count of files that could not be read is passed on to the model too.
        storeLoadedSymbols(project.model, project.projectID, response, selection, action.unreadableFilesCount());
    });
    ASSERT_TRUE(waitUntil([&] { return action.stage() == LoadAllSymbolsAction::Stage::idle; }, kPatience));
    ASSERT_EQ(completions, 1);
    EXPECT_EQ(action.unreadableFilesCount(), 0);

    std::map<std::string, std::vector<std::string>> namesByFile;
    for (const auto& symbol : project.model.workspaceSymbols()) {
        const fs::path file = fs::path(fileurl::decodedPath(symbol->location.uri)).lexically_relative(project.dir);
        namesByFile[file.string()].push_back(symbol->name);
    }
    // Only the top-level const of each object file is an item; the nested properties are not.
    EXPECT_EQ(namesByFile["deep/objects260.ts"], std::vector<std::string>{"a0"});
    EXPECT_EQ(namesByFile["deep/objects500.ts"], std::vector<std::string>{"b0"});
    // The namespace file should give 501 items: each of n1 to n500, plus innermost.
    std::vector<std::string> nested = namesByFile["deep/namespaces500.ts"];
    std::sort(nested.begin(), nested.end());
    std::vector<std::string> expected{"innermost"};
    for (int level = 1; level <= 500; ++level)
        expected.push_back("n" + std::to_string(level));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(nested, expected);
    EXPECT_FALSE(namesByFile["src/m00.ts"].empty());
    EXPECT_FALSE(namesByFile["src/m01.ts"].empty());
}
