// Keeping the model current while files change on disk, with the project
// folder watched for real and typescript-language-server re-indexing.

#include "lsp/SymbolInformation.h"
#include "platform/FileUrl.h"
#include "platform/FileEventWatcher.h"
#include "project/FSEventsHandler.h"
#include "project/LoadReferencesForSymbolAction.h"
#include "project/ProjectManager.h"
#include "project/ProjectRegistry.h"
#include "project/ProjectWindowStore.h"
#include "project/support/OpenTypescriptProject.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace lorvane;
using lorvane::test::waitUntil;
namespace fs = std::filesystem;

namespace {

constexpr auto kPatience = test::kTypescriptPatience;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The project watched as opening it sets it up: the handler registered, the
// stream forwarding to it, started before the server; then a full load.
class WatchedProject : public test::OpenTypescriptProject {
public:
    WatchedProject() : WatchedProject(4) {}
    // A generated project of that many files, or a copy of a fixture folder.
    template <typename Source>
    explicit WatchedProject(Source source) : OpenTypescriptProject(source) {
        handler = std::make_shared<FSEventsHandler>(projectID, &model);
        ProjectTools& tools = ProjectRegistry::shared().openProjects[projectID];
        tools.fsEventsHandler = handler;
        tools.projectManager->setFSEventHandler(forwardFSEvent(handler));
        EXPECT_TRUE(tools.projectManager->startFSEventStream());
        EXPECT_TRUE(tools.projectManager->fseventStream()->waitUntilReady());
    }

    // Each item of a generated module, by name.
    std::map<std::string, std::shared_ptr<SymbolInformation>> itemsOf(int module) const {
        std::map<std::string, std::shared_ptr<SymbolInformation>> out;
        for (const auto& item : generator.items())
            if (item.file == generator.file(module))
                out[item.name] = find(item.name, item.file);
        return out;
    }

    // Waits until the file's item of that name is in the model and not removed.
    bool present(const std::string& name, const std::string& file) const {
        return waitUntil(
            [&] {
                const auto item = find(name, file);
                return item && !item->removed;
            },
            kPatience);
    }

    // "name kind range" of each of the file's items that is not removed, sorted.
    std::vector<std::string> liveItems(const std::string& file) const {
        const auto at = [](const Position& position) {
            return std::to_string(position.line) + ":" + std::to_string(position.character);
        };
        std::vector<std::string> out;
        for (const auto& symbol : model.workspaceSymbols())
            if (symbol->location.uri == url(file) && !symbol->removed)
                out.push_back(symbol->name + " " + std::to_string(int(symbol->kind)) + " " +
                              at(symbol->location.range.start) + "-" + at(symbol->location.range.end));
        std::sort(out.begin(), out.end());
        return out;
    }

    // "name file line" of each callee of the file's item of that name, as
    // the model has them, sorted.
    std::vector<std::string> callees(const std::string& name, const std::string& file) {
        const auto symbol = find(name, file);
        EXPECT_TRUE(symbol) << name;
        if (!symbol)
            return {};
        LoadOutgoingReferencesForSymbolAction loader;
        std::optional<std::vector<std::shared_ptr<SymbolInformation>>> found;
        loader.start(*symbol, manager->lspClient(), model,
                     [&](LazilyLoadedSymbolReferences references) { found = references.symbols(); });
        // A failed load returns to idle without a result.
        EXPECT_TRUE(
            waitUntil([&] { return loader.stage() == LoadReferencesForSymbolAction::Stage::idle; }, kPatience));
        EXPECT_TRUE(found) << "the callees of " << name << " did not load";
        std::vector<std::string> out;
        for (const auto& callee : found.value_or(std::vector<std::shared_ptr<SymbolInformation>>{})) {
            const fs::path path = fileurl::decodedPath(callee->location.uri);
            out.push_back(callee->name + " " + path.lexically_relative(dir).string() + " " +
                          std::to_string(callee->location.range.start.line));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::shared_ptr<FSEventsHandler> handler;
};

// Every item of the module is the object loaded and is not removed.
void expectKept(const std::map<std::string, std::shared_ptr<SymbolInformation>>& before, const WatchedProject& project,
                int module, const std::string& except = "") {
    for (const auto& [name, item] : project.itemsOf(module)) {
        if (name == except)
            continue;
        SCOPED_TRACE(name);
        ASSERT_TRUE(item);
        EXPECT_EQ(item, before.at(name));
        EXPECT_FALSE(item->removed);
    }
}

}  // namespace

TEST(TypescriptFileChanges, EditsDeletionsAtomicSavesAndNewFoldersReachTheModel) {
    WatchedProject project;
    project.startServer();
    project.loadAllSymbols();
    const auto module0 = project.itemsOf(0);
    const auto module1 = project.itemsOf(1);
    const auto module2 = project.itemsOf(2);
    const auto module3 = project.itemsOf(3);
    for (const auto* module : {&module0, &module1, &module2, &module3})
        for (const auto& [name, item] : *module)
            ASSERT_TRUE(item) << name;
    const std::string file0 = project.generator.file(0), file1 = project.generator.file(1),
                      file2 = project.generator.file(2), file3 = project.generator.file(3);

    // step01's callers, loaded before its file changes.
    const auto step1 = module1.at("step01");
    LoadIncomingReferencesForSymbolAction callers;
    bool loaded = false;
    callers.start(*step1, project.manager->lspClient(), project.model, [&](LazilyLoadedSymbolReferences references) {
        storeLoadedReferences(project.model, step1, CallDirection::incoming, std::move(references));
        loaded = true;
    });
    ASSERT_TRUE(waitUntil([&] { return loaded; }, kPatience));
    ASSERT_EQ(step1->incomingCallingSymbols.symbols().size(), 2u);

    {
        SCOPED_TRACE("a function added in place");
        test::writeFile(project.dir / file0, project.generator.module(0) +
                                                 "\nexport function addedLater(): number {\n  return 1;\n}\n");
        ASSERT_TRUE(project.present("addedLater", file0));
        expectKept(module0, project, 0);
    }
    {
        SCOPED_TRACE("a method renamed and a caller added");
        test::writeFile(project.dir / file1,
                        replaced(project.generator.module(1), "render01(", "paint01(") +
                            "\nexport function recount01(): number {\n  return step01(2);\n}\n");
        ASSERT_TRUE(project.present("paint01", file1));
        ASSERT_TRUE(project.present("recount01", file1));
        EXPECT_TRUE(module1.at("render01")->removed);
        expectKept(module1, project, 1, "render01");
        // The file's calls changed: step01's callers load again and take in
        // the new one.
        ASSERT_TRUE(waitUntil([&] { return step1->incomingCallingSymbols.symbols().size() == 3; }, kPatience))
            << step1->incomingCallingSymbols.symbols().size() << " callers";
        auto callersNow = step1->incomingCallingSymbols.symbols();
        std::sort(callersNow.begin(), callersNow.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
        EXPECT_EQ(callersNow, (std::vector<std::shared_ptr<SymbolInformation>>{
                                  module0.at("layout00"), module1.at("measure01"), project.find("recount01", file1)}));
    }
    {
        SCOPED_TRACE("a file deleted");
        fs::remove(project.dir / file2);
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const auto& [name, item] : module2)
                    if (!item->removed)
                        return false;
                return true;
            },
            kPatience));
        expectKept(module3, project, 3);
    }
    {
        SCOPED_TRACE("an atomic save");
        const fs::path temporary = project.dir / (file3 + ".tmp");
        test::writeFile(temporary, project.generator.module(3) +
                                       "\nexport function savedAtomically(): number {\n  return 3;\n}\n");
        fs::rename(temporary, project.dir / file3);
        ASSERT_TRUE(project.present("savedAtomically", file3));
        expectKept(module3, project, 3);
    }
    {
        SCOPED_TRACE("a new folder with a new file");
        test::writeFile(project.dir / "src/extra/deep/late.ts", "export function lateArrival(): void {}\n");
        ASSERT_TRUE(project.present("lateArrival", "src/extra/deep/late.ts"));
        EXPECT_EQ(project.find("lateArrival", "src/extra/deep/late.ts")->projectID, project.projectID);
    }
    // The items of the files left alone never changed.
    expectKept(module0, project, 0);
}

// A file written many times in a row reaches the model with its last text,
// re-indexed once or twice however many events the writes raise.
TEST(TypescriptFileChanges, ABurstOfWritesIsCoalescedIntoAReindexOfTheLastText) {
    WatchedProject project;
    project.startServer();
    project.loadAllSymbols();
    const std::string file0 = project.generator.file(0);
    const auto client = project.manager->lspClient();
    ASSERT_TRUE(client);
    const std::uint64_t before = client->nextRequestID();
    constexpr int kWrites = 30;
    for (int i = 0; i < kWrites; ++i)
        test::writeFile(project.dir / file0, project.generator.module(0) + "\nexport function burst" +
                                                 std::to_string(i) + "(): void {}\n");
    ASSERT_TRUE(project.present("burst" + std::to_string(kWrites - 1), file0));
    ASSERT_TRUE(waitUntil([&] { return project.handler->reindexesUnderWay() == 0; }, kPatience));
    EXPECT_GE(client->nextRequestID() - before, 1u);
    EXPECT_LE(client->nextRequestID() - before, 2u);
    const auto earlier = project.find("burst" + std::to_string(kWrites - 2), file0);
    EXPECT_TRUE(!earlier || earlier->removed);
}

// A file moved into a new folder, then that folder renamed: each time the
// items at the old path are flagged removed and each item lives once, at the
// new path.
TEST(TypescriptFileChanges, MovedFilesAndFoldersLiveOnceAtTheirNewPath) {
    WatchedProject project;
    project.startServer();
    project.loadAllSymbols();
    const std::string file0 = project.generator.file(0);
    const auto module0 = project.itemsOf(0);
    const auto module1 = project.itemsOf(1);
    const std::vector<std::string> names{"Widget00", "render00", "layout00", "step00", "measure00", "LIMIT_00"};

    const auto liveAt = [&](const std::string& name) {
        std::vector<std::string> uris;
        for (const auto& symbol : project.model.workspaceSymbols())
            if (symbol->name == name && !symbol->removed)
                uris.push_back(symbol->location.uri);
        return uris;
    };
    const auto expectMovedTo = [&](const std::string& file, const std::string& oldFile) {
        for (const auto& name : names)
            ASSERT_TRUE(project.present(name, file)) << name;
        std::vector<std::shared_ptr<SymbolInformation>> left;
        for (const auto& symbol : project.model.workspaceSymbols())
            if (symbol->location.uri == project.url(oldFile))
                left.push_back(symbol);
        EXPECT_FALSE(left.empty());
        for (const auto& symbol : left)
            ASSERT_TRUE(waitUntil([&] { return symbol->removed; }, kPatience)) << symbol->name;
        for (const auto& name : names)
            EXPECT_EQ(liveAt(name), std::vector<std::string>{project.url(file)}) << name;
    };

    {
        SCOPED_TRACE("a file moved into a new folder");
        fs::create_directories(project.dir / "src/sub");
        fs::rename(project.dir / file0, project.dir / "src/sub/moved.ts");
        expectMovedTo("src/sub/moved.ts", file0);
        for (const auto& [name, item] : module0)
            EXPECT_TRUE(item->removed) << name;
    }
    {
        SCOPED_TRACE("the folder renamed");
        fs::rename(project.dir / "src/sub", project.dir / "src/renamed");
        expectMovedTo("src/renamed/moved.ts", "src/sub/moved.ts");
    }
    expectKept(module1, project, 1);
}

// Overloads, and an interface and a const of one name, keep an item each when their file is re-indexed: after an edit the model
// holds what a fresh load of the same text gives, and a caller in another
// file finds its callee.
TEST(TypescriptFileChanges, AReindexedFileWithOverloadsAndSharedNamesMatchesAFreshLoad) {
    WatchedProject project("typescript-overloads");
    project.startServer();
    project.loadAllSymbols();
    const std::vector<std::string> loaded = project.liveItems("src/over.ts");
    ASSERT_EQ(std::count_if(loaded.begin(), loaded.end(), [](const auto& item) { return item.starts_with("over "); }),
              4)
        << testing::PrintToString(loaded);
    ASSERT_EQ(project.callees("useOver", "src/caller.ts").size(), 2u);

    test::writeFile(project.dir / "src/over.ts",
                    test::readFile(project.dir / "src/over.ts") + "export const appended = 1;\n");
    ASSERT_TRUE(project.present("appended", "src/over.ts"));
    ASSERT_TRUE(waitUntil([&] { return project.handler->reindexesUnderWay() == 0; }, kPatience));
    const std::vector<std::string> edited = project.liveItems("src/over.ts");
    const std::vector<std::string> editedCallees = project.callees("useOver", "src/caller.ts");
    EXPECT_EQ(edited.size(), loaded.size() + 1);

    project.loadAllSymbols();
    EXPECT_EQ(edited, project.liveItems("src/over.ts"));
    EXPECT_EQ(editedCallees, project.callees("useOver", "src/caller.ts"));
}

// A file deleted, or moved elsewhere, is closed on the server: calls from
// other files no longer resolve into its last text.
TEST(TypescriptFileChanges, CallsNoLongerReachFilesThatLeft) {
    WatchedProject project("typescript-overloads");
    project.startServer();
    project.loadAllSymbols();
    const auto calleeFiles = [&] {
        std::vector<std::string> files;
        for (const auto& callee : project.callees("useOver", "src/caller.ts"))
            files.push_back(callee.substr(0, callee.rfind(' ')));
        return files;
    };
    ASSERT_EQ(calleeFiles(), (std::vector<std::string>{"helper src/helpers.ts", "over src/over.ts"}));
    const auto allRemoved = [&](const std::string& file) {
        return waitUntil(
            [&] {
                for (const auto& symbol : project.model.workspaceSymbols())
                    if (symbol->location.uri == project.url(file) && !symbol->removed)
                        return false;
                return true;
            },
            kPatience);
    };
    {
        SCOPED_TRACE("a file moved into a subfolder");
        fs::create_directories(project.dir / "src/sub");
        fs::rename(project.dir / "src/helpers.ts", project.dir / "src/sub/helpers.ts");
        ASSERT_TRUE(project.present("helper", "src/sub/helpers.ts"));
        ASSERT_TRUE(allRemoved("src/helpers.ts"));
        EXPECT_EQ(calleeFiles(), std::vector<std::string>{"over src/over.ts"});
    }
    {
        SCOPED_TRACE("a file deleted");
        fs::remove(project.dir / "src/over.ts");
        ASSERT_TRUE(allRemoved("src/over.ts"));
        EXPECT_EQ(calleeFiles(), std::vector<std::string>{});
    }
}
