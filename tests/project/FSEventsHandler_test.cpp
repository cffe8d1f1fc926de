#include "project/FSEventsHandler.h"

#include "lsp/LanguageServerManager.h"
#include "lsp/SymbolInformation.h"
#include "lsp/support/FakeServer.h"
#include "lsp/support/StandIn.h"
#include "platform/FileEventWatcher.h"
#include "platform/FileUrl.h"
#include "platform/MainThread.h"
#include "platform/RegularFile.h"
#include "project/LoadAllSymbolsAction.h"
#include "project/ModelData.h"
#include "project/ProjectRegistry.h"
#include "project/SourceCache.h"
#include "project/support/Items.h"
#include "project/support/OpenProject.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <numeric>
#include <thread>

using namespace lorvane;
using namespace lorvane::fsevent;
using nlohmann::json;
using lorvane::test::item;
using lorvane::test::waitUntil;
namespace fs = std::filesystem;

namespace {

const char* kCategory = "com.orrelin.lorvane.main.FSEventsHandler";

ProjectConfig configOf(ProjectConfig::CodeLanguage language, std::string directory,
                       std::vector<std::string> exclusions = {}) {
    ProjectConfig config;
    config.language = language;
    config.directory = std::move(directory);
    config.exclusionPatterns = std::move(exclusions);
    return config;
}

}  // namespace

TEST(IsProjectSourceFile, NeedsTheProjectFolderTheLanguagesExtensionAndNoExclusion) {
    using Language = ProjectConfig::CodeLanguage;
    struct Case {
        const char* path;
        Language language;
        const char* directory;
        bool expected;
    };
    const std::vector<Case> cases{
        {"/w/app/src/a.ts", Language::typescript, "/w/app", true},
        {"/w/app/a.js", Language::typescript, "/w/app/", true},
        {"/w/app/a.jsx", Language::javascript, "/w/app", true},
        {"/w/app/a.ts", Language::javascript, "/w/app", false},
        {"/w/app/Sources/A.swift", Language::swift, "/w/app", true},
        {"/w/app/Sources/A.SWIFT", Language::swift, "/w/app", false},
        {"/w/app/lib/a.rb", Language::ruby, "/w/app", true},
        {"/w/app/a.rb", Language::unknown, "/w/app", false},
        // Whole components: a sibling folder that starts with the same name.
        {"/w/app2/a.ts", Language::typescript, "/w/app", false},
        {"/w/a.ts", Language::typescript, "/w/app", false},
        {"/w/app/../other/a.ts", Language::typescript, "/w/app", false},
        {"/w/app/x/../a.ts", Language::typescript, "/w/./app", true},
        {"/w//app/./src/a.ts", Language::typescript, "/w/app", true},
        {"/w/app/src/a.ts", Language::typescript, "/w//app/", true},
        // The project's own ".orrelin" folder, and every hidden folder below
        // the project, which a load does not enter either; a hidden folder
        // above the project counts for nothing.
        {"/w/app/.orrelin/cache/a.ts", Language::typescript, "/w/app", false},
        {"/w/app/src/.orrelin/a.ts", Language::typescript, "/w/app", false},
        {"/w/app/.orrelinx/a.ts", Language::typescript, "/w/app", false},
        {"/w/app/src/.git/hooks/a.ts", Language::typescript, "/w/app", false},
        {"/w/.hidden/app/src/a.ts", Language::typescript, "/w/.hidden/app", true},
        // Extensions: after the last dot, none for a leading dot alone.
        {"/w/app/.ts", Language::typescript, "/w/app", false},
        {"/w/app/..ts", Language::typescript, "/w/app", false},  // a hidden file, as a load sees it
        {"/w/app/a.d.ts", Language::typescript, "/w/app", true},
        {"/w/app/a.ts.orig", Language::typescript, "/w/app", false},
        {"/w/app/Makefile", Language::typescript, "/w/app", false},
        {"/w/app/a.", Language::typescript, "/w/app", false},
        {"/w/app", Language::typescript, "/w/app", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.directory);
        EXPECT_EQ(isProjectSourceFile(c.path, configOf(c.language, c.directory)), c.expected);
    }
}

TEST(IsProjectSourceFile, ExclusionPatternsAreFoundAnywhereInThePathAndBadOnesAreSkipped) {
    test::LogCapture log;
    const auto config =
        configOf(ProjectConfig::CodeLanguage::typescript, "/w/app", {".+\\.d\\.ts$", "node_modules\\/", "(unclosed"});
    EXPECT_FALSE(isProjectSourceFile("/w/app/types/a.d.ts", config));
    EXPECT_FALSE(isProjectSourceFile("/w/app/node_modules/x/a.ts", config));
    EXPECT_TRUE(isProjectSourceFile("/w/app/src/a.ts", config));
    EXPECT_FALSE(log.records().empty());  // the pattern that does not compile
}

// One table for the load's walk and for the test the file events go
// through, so that a load and a series of edits give the same items.
TEST(IsProjectSourceFile, TakesTheFilesALoadTakes) {
    test::TempDir dir;
    const fs::path root = dir.path() / "app";
    struct Case {
        std::string file;
        bool taken;
    };
    std::vector<Case> files{
        {"src/a.ts", true},
        {"src/deep/er/b.tsx", true},
        {"my file.js", true},
        {"folder.ts/c.ts", true},
        {"x.appx/d.ts", true},
        {"src/e.txt", false},
        {"src/.f.ts", false},
        {".git/g.ts", false},
        {"src/.cache/h.ts", false},
        {".orrelin/i.ts", false},
        {"App.app/Contents/j.ts", false},
        {"lib/Thing.framework/k.ts", false},
        {"Tool.xcodeproj/l.ts", false},
        {"types/m.d.ts", false},
        {"node_modules/lib/n.ts", false},
    };
    // A folder of many files, which a run of paths reads once.
    for (int i = 0; i < 40; ++i)
        files.push_back({"crowded/f" + std::to_string(i) + ".ts", true});
    for (const auto& f : files)
        test::writeFile(root / f.file, "export const x = 1;\n");
    // Links, to a file and to a folder, are not followed by a load.
    fs::create_symlink(root / "src/a.ts", root / "link.ts");
    fs::create_directory_symlink(root / "src", root / "linkedFolder");
    fs::create_directory_symlink(dir.path() / "elsewhere", root / "dangling");
    // Among the many files: a link to a file, a dangling one, and a folder.
    fs::create_symlink(root / "src/a.ts", root / "crowded/link.ts");
    fs::create_symlink(dir.path() / "elsewhere.ts", root / "crowded/dangling.ts");
    fs::create_directory(root / "crowded/folder.ts");
    std::vector<Case> cases = files;
    cases.insert(cases.end(), {{"link.ts", false},
                               {"linkedFolder/a.ts", false},
                               {"linkedFolder/deep/er/b.tsx", false},
                               {"crowded/link.ts", false},
                               {"crowded/dangling.ts", false},
                               {"crowded/folder.ts", false}});

    const auto config = configOf(ProjectConfig::CodeLanguage::typescript, root.string(), {".+\\.d\\.ts$", "node_modules\\/"});
    const auto walked = LoadAllSymbolsAction::findFiles(root.string(), config.language.fileExtensions(),
                                                        config.exclusionRegexes());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = (root / c.file).string();
        EXPECT_EQ(isProjectSourceFile(path, config), c.taken);
        EXPECT_EQ(std::count(walked.begin(), walked.end(), fileurl::fileUrlFromPath(path)), c.taken ? 1 : 0);
    }
    EXPECT_EQ(std::size_t(std::count_if(cases.begin(), cases.end(), [](const Case& c) { return c.taken; })),
              walked.size());
    // A file that is gone is judged by its path alone, so that its removal
    // counts; one below a link still is not the project's.
    EXPECT_TRUE(isProjectSourceFile((root / "src/gone.ts").string(), config));
    EXPECT_TRUE(isProjectSourceFile((root / "gone/gone.ts").string(), config));
    EXPECT_FALSE(isProjectSourceFile((root / "linkedFolder/gone.ts").string(), config));
    EXPECT_FALSE(isProjectSourceFile((root / "dangling/gone.ts").string(), config));

    // One test for a run of paths, which looks each folder up once (and
    // reads the crowded one), answers as the test of each path alone,
    // however the paths follow each other.
    cases.insert(cases.end(), {{"src/gone.ts", true}, {"gone/gone.ts", true}, {"linkedFolder/gone.ts", false},
                               {"dangling/gone.ts", false}, {"src/deep/gone.ts", true}, {"crowded/gone.ts", true}});
    const std::vector<Regex> exclusions = config.exclusionRegexes();
    ProjectSourceFileTest isSourceFile(config, exclusions);
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.file);
            EXPECT_EQ(isSourceFile((root / c.file).string()), c.taken);
        }
        std::reverse(cases.begin(), cases.end());
    }
    // What is found for a folder serves the next path only when that path
    // names a file in the very same folder.
    const std::vector<std::string> tricky = {
        "src/a.ts", "src/a.ts/", "src/a.ts", "src/..", "src/.", "src/deep/../a.ts", "src/a.ts", "src//a.ts",
        "src/a.ts", "linkedFolder/a.ts", "linkedFolder/../src/a.ts", "src/a.ts", "src/.f.ts", "src/e.txt",
        "src/a.ts", "src/deep", "src/deep/er/b.tsx", "src/deep/er/../../a.ts"};
    ProjectSourceFileTest inARow(config, exclusions);
    for (const auto& file : tricky) {
        SCOPED_TRACE(file);
        const std::string path = root.string() + "/" + file;
        EXPECT_EQ(inARow(path), isProjectSourceFile(path, config));
    }
}

// A TypeScript project served by the fake server, open as the open-project
// routine leaves it, with the handler registered. The server answers the
// document symbols of src/a.ts with foo and bar, an error for bad.ts, and
// none for other files.
class FileChanges : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [file, text] : std::vector<std::pair<std::string, std::string>>{
                 {"src/a.ts", "function foo() {}\nfunction bar() {}\n"},
                 {"src/b.ts", "function other() {}\n"},
                 {"bad.ts", "function broken() {}\n"},
                 {"src/slow.ts", "function slow() {}\n"},
                 {"notes.txt", "text\n"}})
            test::writeFile(path(file), text);
        const json range = {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 17}}}};
        const auto symbol = [&](const std::string& name, int line) {
            json r = range;
            r["start"]["line"] = line;
            r["end"]["line"] = line;
            return json{{"name", name}, {"kind", 12}, {"range", r}, {"selectionRange", r}};
        };
        const json script = {
            {"on",
             {{"initialize", json::array({{{"reply", {{"capabilities", json::object()}}}}})},
              {"textDocument/documentSymbol",
               json::array({{{"byParam", "/params/textDocument/uri"},
                             {"cases",
                              {{url("src/a.ts"), json::array({{{"reply", json::array({symbol("foo", 0),
                                                                                       symbol("bar", 1)})}}})},
                               {url("src/slow.ts"),
                                json::array({{{"waitForFile", gate().string()}},
                                             {{"reply", json::array({symbol("foo", 0), symbol("bar", 1)})}}})},
                               {url("bad.ts"),
                                json::array({{{"error", {{"code", -32603}, {"message", "no program"}}}}})}}},
                             {"otherwise", json::array({{{"reply", json::array()}}})}}})}}}};
        test::writeFile(fs::path(server.projectDirectory()).parent_path() / "script.json", script.dump());

        config = test::projectConfig(server.config(LanguageServer::typescript), server.projectDirectory());
        config.exclusionPatterns = {"excluded"};
        projectID = fileurl::fileUrlFromPath(config.directory, true);
        manager = std::make_shared<LanguageServerManager>(config.languageServerConfig, config.directory);
        test::registerOpenProject(projectID, config, model, manager);
        handler = std::make_shared<FSEventsHandler>(projectID, &model);
        ProjectRegistry::shared().openProjects[projectID].fsEventsHandler = handler;
        manager->startServer();
        ASSERT_TRUE(waitUntil([&] { return manager->serverFinishedInitialIndexing(); }));

        foo = item("foo", SymbolKind::Function, url("src/a.ts"), std::nullopt, 0);
        gone = item("gone", SymbolKind::Function, url("src/a.ts"), std::nullopt, 5);
        other = item("other", SymbolKind::Function, url("src/b.ts"), std::nullopt, 0);
        broken = item("broken", SymbolKind::Function, url("bad.ts"), std::nullopt, 0);
        for (const auto& symbol : {foo, gone, other, broken})
            symbol->projectID = projectID;
        model.setWorkspaceSymbols({foo, gone, other, broken});
    }
    void TearDown() override { ProjectRegistry::shared().reset(); }

    fs::path path(const std::string& file) const { return fs::path(server.projectDirectory()) / file; }
    // The file whose existence lets the server answer for src/slow.ts.
    fs::path gate() const { return fs::path(server.projectDirectory()).parent_path() / "gate"; }
    std::string url(const std::string& file) const { return fileurl::fileUrlFromPath(path(file).string()); }
    SourceCache& cache() const { return *ProjectRegistry::shared().find(projectID)->sourceCache; }

    void handle(const std::string& file, std::uint32_t flags) { handler->handle({path(file).string(), flags, 1}); }

    // What the server received after "initialize" and "initialized".
    std::vector<json> receivedFileMessages() const {
        std::vector<json> out;
        for (const auto& body : server.received())
            if (body.value("method", "").starts_with("textDocument/"))
                out.push_back(body);
        return out;
    }
    // Waits until the server has received count document-symbol requests.
    bool documentSymbolRequests(std::size_t count) const {
        return waitUntil([&] {
            const auto messages = receivedFileMessages();
            return std::size_t(std::count_if(messages.begin(), messages.end(), [](const json& m) {
                       return m["method"] == "textDocument/documentSymbol";
                   })) >= count;
        });
    }
    std::shared_ptr<SymbolInformation> find(const std::string& name) const {
        for (const auto& symbol : model.workspaceSymbols())
            if (symbol->name == name)
                return symbol;
        return nullptr;
    }
    std::vector<std::string> removedNames() const {
        std::vector<std::string> out;
        for (const auto& symbol : model.workspaceSymbols())
            if (symbol->removed)
                out.push_back(symbol->name);
        return out;
    }

    test::ScopedDelayScale fast{0.01};
    test::FakeServer server{json::object()};
    ProjectConfig config;
    std::string projectID;
    ModelData model;
    std::shared_ptr<LanguageServerManager> manager;
    std::shared_ptr<FSEventsHandler> handler;
    std::shared_ptr<SymbolInformation> foo, gone, other, broken;
};

TEST_F(FileChanges, AModifiedFileIsReindexedThroughTheClientsOpenDocuments) {
    cache().lines(Location{url("src/a.ts"), {}, {}});
    ASSERT_TRUE(cache().hasEntry(url("src/a.ts")));

    handle("src/a.ts", kItemModified | kItemIsFile);
    EXPECT_FALSE(cache().hasEntry(url("src/a.ts")));
    ASSERT_TRUE(waitUntil([&] { return find("bar") != nullptr; }));
    // foo is the same item; gone is no longer found; bar is new.
    EXPECT_EQ(find("foo"), foo);
    EXPECT_FALSE(foo->removed);
    EXPECT_EQ(removedNames(), std::vector<std::string>{"gone"});
    EXPECT_EQ(find("bar")->projectID, projectID);

    // The second change of an open document is a change with a higher
    // version, not a second opening; an unchanged text sends no change.
    ASSERT_TRUE(waitUntil([&] { return handler->reindexesUnderWay() == 0; }));
    test::writeFile(path("src/a.ts"), "function foo() {}\nfunction bar() {}\nfunction baz() {}\n");
    handle("src/a.ts", kItemCreated | kItemIsFile);
    ASSERT_TRUE(waitUntil([&] { return handler->reindexesUnderWay() == 0; }));
    handler->reindexFile(path("src/a.ts").string());
    ASSERT_TRUE(documentSymbolRequests(3));

    const auto messages = receivedFileMessages();
    std::vector<std::string> methods;
    for (const auto& message : messages)
        methods.push_back(message["method"]);
    EXPECT_EQ(methods, (std::vector<std::string>{"textDocument/didOpen", "textDocument/documentSymbol",
                                                 "textDocument/didChange", "textDocument/documentSymbol",
                                                 "textDocument/documentSymbol"}));
    const json& opened = messages[0]["params"]["textDocument"];
    EXPECT_EQ(opened["uri"], url("src/a.ts"));
    EXPECT_EQ(opened["languageId"], "typescript");
    EXPECT_EQ(opened["version"], 1);
    EXPECT_EQ(opened["text"], "function foo() {}\nfunction bar() {}\n");
    EXPECT_EQ(messages[1]["params"], (json{{"textDocument", {{"uri", url("src/a.ts")}}}}));
    EXPECT_EQ(messages[2]["params"]["textDocument"]["version"], 2);
    EXPECT_EQ(messages[2]["params"]["contentChanges"][0]["text"],
              "function foo() {}\nfunction bar() {}\nfunction baz() {}\n");
}

// A re-index reads its file without a thread of Qt's global pool, which the
// paint engine borrows while the main thread waits.
TEST_F(FileChanges, AReindexNeedsNoThreadOfTheGlobalPool) {
    test::GlobalPoolTaken taken;
    ASSERT_TRUE(taken.isTaken());
    handle("src/a.ts", kItemModified | kItemIsFile);
    EXPECT_TRUE(waitUntil([&] { return find("bar") != nullptr; }));
}

TEST_F(FileChanges, ARemovedFileFlagsItsItemsOnly) {
    handle("src/a.ts", kItemRemoved | kItemIsFile);
    EXPECT_EQ(removedNames(), (std::vector<std::string>{"foo", "gone"}));
    EXPECT_TRUE(receivedFileMessages().empty());
}

TEST_F(FileChanges, EventsOtherThanFileChangesOfSourceFilesChangeNothing) {
    cache().lines(Location{url("src/a.ts"), {}, {}});
    test::writeFile(path("excluded/c.ts"), "function c() {}\n");
    test::writeFile(path(".orrelin/d.ts"), "function d() {}\n");
    test::writeFile(path("src/.cache/e.ts"), "function e() {}\n");
    const std::string sibling = server.projectDirectory() + "2/a.ts";
    test::writeFile(sibling, "function e() {}\n");
    struct Case {
        const char* what;
        std::string path;
        std::optional<std::uint32_t> flags;
        bool shouldHandle;
    };
    const std::vector<Case> cases{
        {"a folder named like a source file", path("src/a.ts").string(), kItemRemoved | kItemIsDir, false},
        {"no flags", path("src/a.ts").string(), std::nullopt, false},
        {"no file flag", path("src/a.ts").string(), kItemModified, false},
        {"renamed only", path("src/a.ts").string(), kItemRenamed | kItemIsFile, true},
        {"root changed", server.projectDirectory(), kRootChanged, false},
        {"root changed, flagged a file", path("src/a.ts").string(), kRootChanged | kItemIsFile, true},
        {"lost events", server.projectDirectory(), kMustScanSubDirs, false},
        {"an owner change", path("src/a.ts").string(), 0x4000 | kItemIsFile, false},
        {"not a source file", path("notes.txt").string(), kItemModified | kItemIsFile, false},
        {"excluded", path("excluded/c.ts").string(), kItemModified | kItemIsFile, false},
        {"the project's .orrelin folder", path(".orrelin/d.ts").string(), kItemCreated | kItemIsFile, false},
        {"a hidden folder", path("src/.cache/e.ts").string(), kItemModified | kItemIsFile, false},
        {"a sibling folder", sibling, kItemModified | kItemIsFile, false},
    };
    test::LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FileSystemEvent event{c.path, c.flags, 7};
        EXPECT_EQ(handler->shouldHandle(event), c.shouldHandle);
        handler->handle(event);
    }
    EXPECT_TRUE(removedNames().empty());
    EXPECT_TRUE(cache().hasEntry(url("src/a.ts")));
    // Lost events are only noted: the changes themselves are unknown.
    EXPECT_TRUE(log.containsPart("File events under " + server.projectDirectory() + " were lost")) << log.dump();
    // What reaches the server after them is only the change of b.ts.
    handle("src/b.ts", kItemModified | kItemIsFile);
    ASSERT_TRUE(documentSymbolRequests(1));
    for (const auto& message : receivedFileMessages())
        EXPECT_EQ(message["params"]["textDocument"]["uri"], url("src/b.ts")) << message.dump();
}

TEST_F(FileChanges, FilesAndFoldersThatLeaveTheirPathFlagTheirItemsRemoved) {
    const auto moved = [&](const std::string& from) {
        return [this, from](bool away) {
            const fs::path there = fs::path(server.projectDirectory()).parent_path() / "away";
            away ? fs::rename(path(from), there) : fs::rename(there, path(from));
        };
    };
    const auto nothing = [](bool) {};
    struct Case {
        const char* what;
        std::string path;
        std::uint32_t flags;
        std::function<void(bool away)> setUp;
        std::vector<std::string> removed;
    };
    const std::vector<Case> cases{
        {"a file moved away", path("src/a.ts").string(), kItemRenamed | kItemIsFile, moved("src/a.ts"),
         {"foo", "gone"}},
        {"a file renamed, its path taken again", path("src/a.ts").string(), kItemRenamed | kItemIsFile, nothing, {}},
        {"a file removed", path("src/a.ts").string(), kItemRemoved | kItemIsFile, nothing, {"foo", "gone"}},
        {"a folder moved away", path("src").string(), kItemRenamed | kItemIsDir, moved("src"),
         {"foo", "gone", "other"}},
        {"a folder removed", path("src").string(), kItemRemoved | kItemIsDir, nothing, {"foo", "gone", "other"}},
        {"a folder renamed, its path taken again", path("src").string(), kItemRenamed | kItemIsDir, nothing, {}},
        {"a folder moved in", path("src").string(), kItemRenamed | kItemCreated | kItemIsDir, nothing, {}},
        {"a folder whose name begins another's", path("sr").string(), kItemRemoved | kItemIsDir, nothing, {}},
        {"the project folder", server.projectDirectory(), kItemRemoved | kItemIsDir, nothing, {}},
        {"the folder above it", fs::path(server.projectDirectory()).parent_path().string(),
         kItemRemoved | kItemIsDir, nothing, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& symbol : model.workspaceSymbols())
            symbol->removed = false;
        c.setUp(true);
        handler->handle({c.path, c.flags, 1});
        c.setUp(false);
        EXPECT_EQ(removedNames(), c.removed);
    }
    EXPECT_EQ(handler->reindexesUnderWay(), 0u);
    EXPECT_TRUE(receivedFileMessages().empty());
}

// A file that leaves is closed on the server, once, when it was open there:
// otherwise the server goes on answering calls from its last text. A folder
// that leaves closes the open files below it.
TEST_F(FileChanges, FilesThatLeaveAreClosedOnTheServerWhenOpen) {
    handle("src/a.ts", kItemModified | kItemIsFile);
    handle("src/b.ts", kItemModified | kItemIsFile);
    ASSERT_TRUE(documentSymbolRequests(2));
    ASSERT_TRUE(waitUntil([&] { return handler->reindexesUnderWay() == 0; }));
    const auto client = manager->lspClient();
    ASSERT_TRUE(client);
    // The uris closed so far, once the server has everything sent before.
    int marks = 0;
    const auto closed = [&] {
        client->sendNotification("$/mark", json{{"n", ++marks}});
        EXPECT_TRUE(waitUntil([&] {
            const auto methods = server.receivedMethods();
            return std::count(methods.begin(), methods.end(), "$/mark") == marks;
        }));
        std::vector<std::string> uris;
        for (const auto& message : receivedFileMessages())
            if (message["method"] == "textDocument/didClose")
                uris.push_back(message["params"]["textDocument"]["uri"]);
        return uris;
    };
    const fs::path away = fs::path(server.projectDirectory()).parent_path() / "away";
    struct Case {
        const char* what;
        std::string path;
        std::uint32_t flags;
        bool moveAway;
        std::vector<std::string> closedSoFar;
    };
    const std::vector<Case> cases{
        {"an open file removed", path("src/a.ts").string(), kItemRemoved | kItemIsFile, false, {url("src/a.ts")}},
        {"removed again", path("src/a.ts").string(), kItemRemoved | kItemIsFile, false, {url("src/a.ts")}},
        {"a file never opened", path("src/slow.ts").string(), kItemRemoved | kItemIsFile, false, {url("src/a.ts")}},
        {"a file renamed, its path taken again", path("src/b.ts").string(), kItemRenamed | kItemIsFile, false,
         {url("src/a.ts")}},
        {"its folder moved away", path("src").string(), kItemRenamed | kItemIsDir, true,
         {url("src/a.ts"), url("src/b.ts")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.moveAway)
            fs::rename(c.path, away);
        handler->handle({c.path, c.flags, 1});
        if (c.moveAway)
            fs::rename(away, c.path);
        EXPECT_EQ(closed(), c.closedSoFar);
    }

    // A closed file that changes is opened afresh.
    handle("src/a.ts", kItemModified | kItemIsFile);
    ASSERT_TRUE(documentSymbolRequests(3));
    const auto messages = receivedFileMessages();
    const auto reopened = std::find_if(messages.rbegin(), messages.rend(), [](const json& message) {
        return message["method"] != "textDocument/documentSymbol";
    });
    ASSERT_NE(reopened, messages.rend());
    EXPECT_EQ((*reopened)["method"], "textDocument/didOpen");
    EXPECT_EQ((*reopened)["params"]["textDocument"]["version"], 1);
}

// The events inotify gives for moves, as the watcher reports them: a file
// or folder moved away takes its items along, one moved in is indexed.
TEST_F(FileChanges, MovesReportedByTheWatcherReachTheModel) {
    fs::remove(path("src/slow.ts"));  // its answer waits, and names foo and bar too
    FileEventWatcher watcher(server.projectDirectory(), forwardFSEvent(handler));
    ASSERT_TRUE(watcher.start());
    ASSERT_TRUE(watcher.waitUntilReady());
    const fs::path outside = fs::path(server.projectDirectory()).parent_path() / "outside";

    fs::rename(path("src"), outside);
    ASSERT_TRUE(waitUntil([&] { return removedNames() == std::vector<std::string>{"foo", "gone", "other"}; }))
        << testing::PrintToString(removedNames());

    fs::rename(outside, path("src"));
    ASSERT_TRUE(waitUntil([&] { return find("bar") && !foo->removed; }));
    EXPECT_EQ(find("foo"), foo);

    fs::rename(path("src/a.ts"), path("src/sub.ts"));
    ASSERT_TRUE(waitUntil([&] { return foo->removed && find("bar")->removed; }));
    EXPECT_FALSE(broken->removed);
    watcher.stop();
}

// A file written in many steps while its re-index is under way is indexed
// once more at most, with its latest text, not once per event.
TEST_F(FileChanges, EventsDuringAReindexAreCoalescedIntoOneOfTheLatestText) {
    const std::uint64_t firstRequest = manager->lspClient()->nextRequestID();
    std::string text;
    for (int i = 0; i < 20; ++i) {
        text += "function f" + std::to_string(i) + "() {}\n";
        test::writeFile(path("src/a.ts"), text);
        handle("src/a.ts", kItemModified | kItemIsFile);
    }
    ASSERT_TRUE(waitUntil([&] { return handler->reindexesUnderWay() == 0 && find("bar") != nullptr; }));
    EXPECT_LE(manager->lspClient()->nextRequestID() - firstRequest, 2u);
    std::vector<std::string> texts;
    std::size_t requests = 0;
    for (const auto& message : receivedFileMessages()) {
        if (message["method"] == "textDocument/documentSymbol")
            ++requests;
        else if (message["method"] == "textDocument/didOpen")
            texts.push_back(message["params"]["textDocument"]["text"]);
        else
            texts.push_back(message["params"]["contentChanges"][0]["text"]);
    }
    EXPECT_GE(requests, 1u);
    EXPECT_LE(requests, 2u);
    EXPECT_EQ(requests, texts.size());
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), text);
}

// As in a load, a file past the size limit is not sent and is answered with
// no items.
TEST_F(FileChanges, AFileLargerThanTheLimitIsNotSentAndHasNoItems) {
    test::LogCapture log;
    fs::resize_file(path("src/a.ts"), maximumSourceFileSize + 1);
    handle("src/a.ts", kItemModified | kItemIsFile);
    const std::string tooLarge = path("src/a.ts").string() + " is too large to index (16777217 bytes)";
    ASSERT_TRUE(waitUntil([&] { return log.contains(tooLarge); })) << log.dump();
    EXPECT_EQ(removedNames(), (std::vector<std::string>{"foo", "gone"}));
    EXPECT_TRUE(receivedFileMessages().empty());
    EXPECT_EQ(handler->reindexesUnderWay(), 0u);
}

// An exclusion pattern that backtracks without end stops at its limits,
// excludes nothing there, and is logged once for the configuration.
TEST_F(FileChanges, AnExclusionThatRunsIntoItsLimitsIsLoggedOnce) {
    test::LogCapture log;
    ProjectManager& manager = *ProjectRegistry::shared().find(projectID)->projectManager;
    ProjectConfig patterned = manager.config();
    patterned.exclusionPatterns = {"(a|aa)+c\\.ts$"};
    manager.setConfig(patterned);
    for (const std::size_t length : {60, 61}) {
        const std::string file = path("src/" + std::string(length, 'a') + ".ts").string();
        EXPECT_TRUE(handler->shouldHandle({file, kItemModified | kItemIsFile, 1}));
    }
    EXPECT_EQ(log.count("The file exclusion regex \xE2\x80\x9C(a|aa)+c\\.ts$\xE2\x80\x9D ran into its time or memory "
                        "limit; paths it could not finish matching are not excluded by it"),
              1u)
        << log.dump();
}

// For each log record of an exclusion running into its limits, in order:
// whether it was made on the main thread.
class LimitLogThreads {
public:
    LimitLogThreads()
        : m_sink(addLogSink([this](const LogRecord& record) {
              if (record.message.find("ran into its time or memory limit") != std::string::npos) {
                  std::lock_guard lock(m_mutex);
                  m_onMainThread.push_back(isMainThread());
              }
          })) {}
    ~LimitLogThreads() { removeLogSink(m_sink); }

    std::vector<bool> onMainThread() {
        std::lock_guard lock(m_mutex);
        return m_onMainThread;
    }

private:
    std::mutex m_mutex;
    std::vector<bool> m_onMainThread;
    int m_sink;
};

// A pattern that needs the expression engine may search each path until its
// limits: the files are tested off the main thread, and the events are acted
// on in the order they came, the excluded ones left out.
TEST_F(FileChanges, ExclusionPatternsAreSearchedOffTheMainThreadAndEventsKeepTheirOrder) {
    ProjectManager& projectManager = *ProjectRegistry::shared().find(projectID)->projectManager;
    ProjectConfig patterned = projectManager.config();
    patterned.exclusionPatterns = {"(a|aa)+c\\.ts$", "excl(u)ded"};
    projectManager.setConfig(patterned);
    test::writeFile(path("excluded/c.ts"), "function c() {}\n");
    LimitLogThreads limitLogs;
    // What the handler did, in order: the files it re-indexed and those whose
    // items it flagged removed.
    std::vector<std::string> done;
    QObject::connect(&model, &ModelData::changed, [&] {
        for (const auto& symbol : {foo, other})
            if (symbol->removed && std::find(done.begin(), done.end(), symbol->name) == done.end())
                done.push_back(symbol->name);
    });

    test::LogCapture log;
    const std::string longNamed = "src/" + std::string(60, 'a') + ".ts";  // no such file
    handle(longNamed, kItemModified | kItemIsFile);
    handle("src/a.ts", kItemRemoved | kItemIsFile);
    handle("excluded/c.ts", kItemModified | kItemIsFile);
    handle("src/b.ts", kItemRemoved | kItemIsFile);
    ASSERT_TRUE(waitUntil([&] {
        return other->removed && handler->reindexesUnderWay() == 0 &&
               log.containsPart("Error trying to read created or modified file: " + path(longNamed).string());
    })) << log.dump();
    EXPECT_EQ(done, (std::vector<std::string>{"foo", "other"}));
    EXPECT_EQ(removedNames(), (std::vector<std::string>{"foo", "gone", "other"}));
    EXPECT_EQ(limitLogs.onMainThread(), std::vector<bool>{false});
    // The excluded file was not read, let alone sent.
    EXPECT_FALSE(log.containsPart(path("excluded/c.ts").string())) << log.dump();
    EXPECT_TRUE(receivedFileMessages().empty());
}

// Once the worker has tested an event's file, the main thread acts on its
// answer and searches nothing itself: exclusions compiled anew before the
// answer is acted on would log their limit on the main thread if it did.
TEST_F(FileChanges, AnEventTestedOnTheWorkerIsNotSearchedAgainOnTheMainThread) {
    ProjectManager& projectManager = *ProjectRegistry::shared().find(projectID)->projectManager;
    ProjectConfig patterned = projectManager.config();
    patterned.exclusionPatterns = {"(a|aa)+c\\.ts$"};
    projectManager.setConfig(patterned);
    LimitLogThreads limitLogs;

    test::LogCapture log;
    const std::string longNamed = "src/" + std::string(60, 'a') + ".ts";  // no such file
    handle(longNamed, kItemModified | kItemIsFile);
    patterned.exclusionPatterns = {"(a|aa)+c\\.ts$", "(a|aa)+d\\.ts$"};
    projectManager.setConfig(patterned);
    ASSERT_TRUE(waitUntil([&] {
        return handler->reindexesUnderWay() == 0 &&
               log.containsPart("Error trying to read created or modified file: " + path(longNamed).string());
    })) << log.dump();
    EXPECT_EQ(limitLogs.onMainThread(), std::vector<bool>{false});
}

TEST_F(FileChanges, AFileThatCannotBeReadIsLoggedAndItsItemsStay) {
    ASSERT_EQ(::mkfifo(path("src/pipe.ts").c_str(), 0600), 0);
    test::writeFile(path("src/latin1.ts"), "const s = \"\xE9t\xE9\";\n");
    test::LogCapture log;
    // A load takes regular files only, and so do the events.
    EXPECT_FALSE(handler->shouldHandle({path("src/pipe.ts").string(), kItemCreated | kItemIsFile, 1}));
    for (const char* file : {"src/missing.ts", "src/latin1.ts"}) {
        SCOPED_TRACE(file);
        // Created and removed in one event: it is read, not removed.
        handle(file, kItemCreated | kItemRemoved | kItemIsFile);
        EXPECT_TRUE(waitUntil([&] {
            return log.containsPart("Error trying to read created or modified file: " + path(file).string());
        })) << log.dump();
    }
    handle("src/a.ts", kItemCreated | kItemRemoved | kItemIsFile);
    ASSERT_TRUE(waitUntil([&] { return find("bar") != nullptr && handler->reindexesUnderWay() == 0; }));
    fs::remove(path("src/a.ts"));
    handle("src/a.ts", kItemCreated | kItemRemoved | kItemIsFile);
    EXPECT_TRUE(waitUntil([&] {
        return log.containsPart("Error trying to read created or modified file: " + path("src/a.ts").string());
    }));
    EXPECT_FALSE(foo->removed);
    ASSERT_TRUE(documentSymbolRequests(1));
    EXPECT_EQ(receivedFileMessages().size(), 2u);  // didOpen and documentSymbol of a.ts only
}

TEST_F(FileChanges, AnErrorAnswerKeepsTheItemsAsTheyWere) {
    test::LogCapture log;
    const Location before = broken->location;
    handle("bad.ts", kItemModified | kItemIsFile);
    ASSERT_TRUE(waitUntil([&] { return log.containsPart("Could not re-index " + path("bad.ts").string()); }))
        << log.dump();
    EXPECT_TRUE(log.containsPart("no program"));
    EXPECT_EQ(model.workspaceSymbols().size(), 4u);
    EXPECT_FALSE(broken->removed);
    EXPECT_EQ(broken->location, before);
    for (const auto& record : log.records()) {
        if (record.message.starts_with("Could not re-index")) {
            EXPECT_EQ(record.category, kCategory);
        }
    }
}

TEST_F(FileChanges, EventsAndAnswersForAProjectNoLongerOpenAreDropped) {
    test::LogCapture log;
    // Another project is open.
    model.setProjectID("file:///elsewhere/");
    handle("src/a.ts", kItemRemoved | kItemIsFile);
    handle("src/a.ts", kItemModified | kItemIsFile);
    EXPECT_TRUE(removedNames().empty());

    // The same folder opened again has a handler of its own.
    model.setProjectID(projectID);
    const auto replaced = handler;
    ProjectRegistry::shared().openProjects[projectID].fsEventsHandler =
        std::make_shared<FSEventsHandler>(projectID, &model);
    replaced->handle({path("src/a.ts").string(), kItemRemoved | kItemIsFile, 2});
    EXPECT_TRUE(removedNames().empty());
    ProjectRegistry::shared().openProjects[projectID].fsEventsHandler = handler;

    // Turned to another project while the file is read, nothing is sent.
    handle("src/a.ts", kItemModified | kItemIsFile);
    model.setProjectID("file:///elsewhere/");
    ASSERT_TRUE(waitUntil([&] { return handler->reindexesUnderWay() == 0; }));
    EXPECT_TRUE(log.containsPart("Dropping the re-index of " + path("src/a.ts").string())) << log.dump();
    EXPECT_TRUE(receivedFileMessages().empty());

    // The user turns to another project while the server answers.
    model.setProjectID(projectID);
    handle("src/slow.ts", kItemModified | kItemIsFile);
    ASSERT_TRUE(documentSymbolRequests(1));
    model.setProjectID("file:///elsewhere/");
    test::writeFile(gate(), "");
    ASSERT_TRUE(waitUntil([&] { return log.containsPart("Dropping the symbols of " + path("src/slow.ts").string()); }))
        << log.dump();
    EXPECT_EQ(find("bar"), nullptr);
    EXPECT_TRUE(removedNames().empty());
    EXPECT_EQ(receivedFileMessages().size(), 2u);
}

namespace {

// Records the events handed to it and where they ran. The ids go to a list
// that outlives the handler, so that a delivery after its end shows.
class RecordingHandler : public FSEventsHandler {
public:
    explicit RecordingHandler(std::shared_ptr<std::vector<std::uint64_t>> ids)
        : FSEventsHandler("file:///p/", nullptr), ids(std::move(ids)) {}
    void handle(const FileSystemEvent& event) override {
        ids->push_back(event.id.value_or(0));
        allOnMainThread = allOnMainThread && isMainThread();
    }
    std::shared_ptr<std::vector<std::uint64_t>> ids;
    bool allOnMainThread = true;
};

}  // namespace

TEST(FileChangesBeforeInitialize, SendNothingToAServerThatIsNotInitialized) {
    test::ScopedDelayScale fast(0.01);
    struct Case {
        const char* what;
        json initializeActions;
        const char* logged;
    };
    const Case cases[] = {
        {"refused", json::array({{{"error", {{"code", -32603}, {"message", "no workspace"}}}}}),
         "the language server is not connected"},
        {"not answered yet", json::array(), "the language server is not initialized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture log;
        test::FakeServer server(json{{"on", {{"initialize", c.initializeActions}}}});
        const fs::path file = fs::path(server.projectDirectory()) / "src/a.ts";
        test::writeFile(file, "function foo() {}\n");
        const ProjectConfig config =
            test::projectConfig(server.config(LanguageServer::typescript), server.projectDirectory());
        const std::string projectID = fileurl::fileUrlFromPath(config.directory, true);
        ModelData model;
        auto manager = std::make_shared<LanguageServerManager>(config.languageServerConfig, config.directory);
        test::registerOpenProject(projectID, config, model, manager);
        auto handler = std::make_shared<FSEventsHandler>(projectID, &model);
        ProjectRegistry::shared().openProjects[projectID].fsEventsHandler = handler;
        test::ManagerWatch watch(*manager);
        manager->startServer();
        ASSERT_TRUE(waitUntil([&] {
            const auto methods = server.receivedMethods();
            return !methods.empty() && (c.initializeActions.empty() || !watch.errors.empty());
        }));

        handler->handle({file.string(), kItemModified | kItemIsFile, 1});
        // The re-index runs off the main thread: wait for its decision.
        ASSERT_TRUE(waitUntil([&] { return log.containsPart("Not re-indexing " + file.string() + ": " + c.logged); }))
            << log.dump();
        // Whatever the client sends from now on reaches the server after
        // anything the handler might have sent.
        if (const auto client = manager->lspClient()) {
            client->sendNotification("$/mark", json::object());
            ASSERT_TRUE(waitUntil([&] { return server.receivedMethods().size() == 2; }));
        }
        const auto methods = server.receivedMethods();
        EXPECT_EQ(methods.front(), "initialize");
        EXPECT_EQ(methods.size(), c.initializeActions.empty() ? 2u : 1u) << methods.back();
        EXPECT_TRUE(model.workspaceSymbols().empty());
        ProjectRegistry::shared().reset();
    }
}

TEST(ForwardFSEvent, HandsEachEventToTheHandlerOnTheMainThreadInOrder) {
    const auto delivered = std::make_shared<std::vector<std::uint64_t>>();
    auto handler = std::make_shared<RecordingHandler>(delivered);
    const auto forward = forwardFSEvent(handler);
    constexpr std::uint64_t count = 500;
    std::thread stream([&] {
        for (std::uint64_t id = 1; id <= count; ++id)
            forward({"/p/a.ts", kItemModified | kItemIsFile, id});
    });
    stream.join();
    ASSERT_TRUE(waitUntil([&] { return delivered->size() == count; }));
    std::vector<std::uint64_t> expected(count);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(*delivered, expected);
    EXPECT_TRUE(handler->allOnMainThread);

    // Events still on their way when the handler goes are dropped. A marker
    // posted behind the late event runs after it.
    bool markerRan = false;
    std::thread late([&] {
        forward({"/p/a.ts", kItemModified | kItemIsFile, count + 1});
        postToMain(applicationContext(), [&] { markerRan = true; });
    });
    late.join();
    std::weak_ptr<RecordingHandler> weak = handler;
    handler.reset();
    ASSERT_TRUE(waitUntil([&] { return markerRan; }));
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(std::count(delivered->begin(), delivered->end(), count + 1), 0) << "the late event was delivered";
}
