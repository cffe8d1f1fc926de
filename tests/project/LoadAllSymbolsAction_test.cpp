/*
 * Tests LoadAllSymbolsAction, which walks a project folder for the source files of its language,
 * opens each in the project's language server, asks for its document symbols and completes with
 * one flattened list of items. The file walk is tested directly through the static findFiles and
 * isPackageFolderName. The Load fixture writes a project, scripts a fake server's answers per file
 * URL, registers the project as open and records the action's stage, progress and completions. The
 * tests cover item order, progress pacing, failed and refused answers, size and exclusion limits,
 * server loss, cancelling and overlapping starts. Many results are read from the captured log.
 */
#include "project/LoadAllSymbolsAction.h"

#include "lsp/LanguageServerManager.h"
#include "lsp/LanguageServerProtocol.h"
#include "lsp/LanguageServerStatusIndicator.h"
#include "lsp/SymbolInformation.h"
#include "lsp/support/FakeServer.h"
#include "lsp/support/NestedAnswer.h"
#include "lsp/support/StandIn.h"
#include "platform/FileUrl.h"
#include "platform/RegularFile.h"
#include "project/LanguageServerStatus.h"
#include "project/ModelData.h"
#include "project/ProjectRegistry.h"
#include "project/ProjectWindowStore.h"
#include "project/support/Items.h"
#include "project/support/OpenProject.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

using namespace lorvane;
using nlohmann::json;
using Stage = LoadAllSymbolsAction::Stage;
using lorvane::test::waitUntil;

namespace fs = std::filesystem;

namespace {

// The walk test's expected list shows these include .ts, .tsx, .js and .jsx in lower case only.
const std::vector<std::string> kTypescriptExtensions =
    ProjectConfig::CodeLanguage(ProjectConfig::CodeLanguage::typescript).fileExtensions();

// Each compile result is dereferenced without a check, so every pattern passed here must be valid.
std::vector<Regex> compiled(const std::vector<std::string>& patterns) {
    std::vector<Regex> out;
    for (const auto& pattern : patterns)
        out.push_back(*Regex::compile(pattern));
    return out;
}

// The symbol spans from its line to the next, and its selection range equals its range. A
// "children" member is added only when children are given, so leaves have none.
json documentSymbol(const std::string& name, int kind, int line, json children = json()) {
    const json range = {{"start", {{"line", line}, {"character", 0}}}, {"end", {{"line", line + 1}, {"character", 1}}}};
    json symbol = {{"name", name}, {"kind", kind}, {"range", range}, {"selectionRange", range}};
    if (!children.is_null())
        symbol["children"] = std::move(children);
    return symbol;
}

// Splits on '\n' and keeps empty pieces. The <= bound makes a trailing newline yield a final empty
// string: "a\n" gives {"a", ""}, and "" gives {""}.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace

// Files are written one level deep and deeper, so that hidden names, package folders, exclusions
// and case all get tried.
TEST(LoadAllSymbolsFileWalk, FindsTheSourceFilesOfTheLanguage) {
    test::TempDir dir;
    const fs::path root = dir.path();
    for (const char* file : {"src/a.ts", "src/b.js", "src/c.TS", "src/d.Ts", "e.tsx", "f.txt", "g.jsx", "noext",
                             ".hidden.ts", ".git/h.ts", "node_modules/lib/i.ts", "vendor/node_modules_old/j.ts",
                             "Thing.bundle/k.ts", "App.app/Contents/l.ts", "Tool.xcodeproj/m.ts", "x.playground/n.ts",
                             "my file.ts", "skip me/o.ts", "folder.ts/p.ts", "src/deep/er/q.ts", "r.d.ts"})
        test::writeFile(root / file, "export const x = 1;\n");
    // Links to a file and to a folder; neither appears in the expected list.
    fs::create_symlink(root / "src/a.ts", root / "link.ts");
    fs::create_directory_symlink(root / "src", root / "linkedFolder");

    // The pattern "node_modules\/" needs the slash, so vendor/node_modules_old stays in while
    // node_modules/lib is excluded.
    const auto files = LoadAllSymbolsAction::findFiles(root.string(), kTypescriptExtensions,
                                                       compiled({"node_modules\\/", "skip me"}));
    // Expected, sorted by path: hidden entries, package folders, excluded paths, other extensions,
    // wrong-case extensions and both links are left out, while the folder named folder.ts is
    // walked into.
    std::vector<std::string> expected;
    for (const char* file : {"e.tsx", "folder.ts/p.ts", "g.jsx", "my file.ts", "r.d.ts", "src/a.ts", "src/b.js",
                             "src/deep/er/q.ts", "vendor/node_modules_old/j.ts"})
        expected.push_back(fileurl::fileUrlFromPath((root / file).string()));
    EXPECT_EQ(files, expected);
    // The space in the name is percent-encoded in the file URL.
    EXPECT_NE(std::find(files.begin(), files.end(), "file://" + root.string() + "/my%20file.ts"), files.end());

    // Extensions are compared exactly.
    EXPECT_EQ(LoadAllSymbolsAction::findFiles(root.string(), {"TS"}, {}),
              std::vector<std::string>{fileurl::fileUrlFromPath((root / "src/c.TS").string())});
    // A root that does not exist gives an empty list rather than an error.
    EXPECT_TRUE(LoadAllSymbolsAction::findFiles((root / "missing").string(), kTypescriptExtensions, {}).empty());
}

// The suffix must match in case and follow a non-empty name, so ".app" and "A.App" are not package
// folders.
TEST(LoadAllSymbolsFileWalk, KnowsPackageFolders) {
    for (const char* name : {"A.app", "B.xcodeproj", "C.xcworkspace", "D.framework", "E.bundle", "F.playground"})
        EXPECT_TRUE(LoadAllSymbolsAction::isPackageFolderName(name)) << name;
    for (const char* name : {"app", ".app", "A.App", "A.apps", "bundle", "src"})
        EXPECT_FALSE(LoadAllSymbolsAction::isPackageFolderName(name)) << name;
}

// A Swift project whose server is the fake server, registered as it is when
// open, with the loader's stage and progress recorded.
class Load : public ::testing::Test {
protected:
    // The registry is shared by the whole process; it is reset so that the next test starts with
    // no open project.
    void TearDown() override { ProjectRegistry::shared().reset(); }

    // Writes the files and starts the project's server, which answers
    // "textDocument/documentSymbol" with the actions that documentSymbolActions
    // makes (file URLs are known by then).
    // The server is the fake server, or for a Ruby project the Solargraph
    // stand-in, which reports its own indexing.
    void open(const std::vector<std::string>& files, const std::function<json()>& documentSymbolActions,
              std::vector<std::string> exclusions = {}, LanguageServer serverType = LanguageServer::sourceKitLSP) {
        // A fresh fake server with an empty setup; its project directory receives the files, each
        // holding a one-line struct.
        server.emplace(json::object());
        for (const auto& file : files)
            test::writeFile(fs::path(server->projectDirectory()) / file, "struct S {}\n");
        json initialize = json::array({{{"reply", {{"capabilities", json::object()}}}}});
        if (serverType == LanguageServer::solargraph) {
            for (const json& value : {json{{"kind", "begin"}, {"title", "Mapping workspace"}},
                                      json{{"kind", "report"}, {"percentage", 100}}})
                initialize.push_back({{"send", {{"jsonrpc", "2.0"},
                                                {"method", "$/progress"},
                                                {"params", {{"token", "mapping"}, {"value", value}}}}}});
        }
        const json script = {
            {"on", {{"initialize", initialize}, {"textDocument/documentSymbol", documentSymbolActions()}}}};
        // The script lies in the project's parent folder, outside the folder that is walked.
        test::writeFile(fs::path(server->projectDirectory()).parent_path() / "script.json", script.dump());

        ProjectConfig config = test::projectConfig(server->config(serverType), server->projectDirectory());
        // Exclusions replace whatever the default config held.
        config.exclusionPatterns = std::move(exclusions);
        manager = std::make_shared<LanguageServerManager>(config.languageServerConfig, config.directory);
        projectID = fileurl::fileUrlFromPath(config.directory, true);
        test::registerOpenProject(projectID, config, model, manager);
        manager->startServer();
        // If indexing never finishes, the ASSERT returns from open before the signal handlers are
        // connected.
        ASSERT_TRUE(waitUntil([&] { return manager->serverFinishedInitialIndexing(); }));
        // Connected only after startup, so stages and progress hold nothing but what loads emit.
        QObject::connect(&action, &LoadAllSymbolsAction::stageChanged,
                         [this](Stage stage) { stages.push_back(stage); });
        QObject::connect(&action, &LoadAllSymbolsAction::progressChanged,
                         [this](double value) { progress.push_back(value); });
    }

    // The file URL of a project file, which is the key the script's cases match on.
    std::string url(const std::string& file) const {
        return fileurl::fileUrlFromPath((fs::path(server->projectDirectory()) / file).string());
    }

    // Actions that run the given ones for each named file and answer other
    // files with no symbols.
    json byFile(const std::map<std::string, json>& actions) const {
        // Cases are chosen by the request's /params/textDocument/uri; any file not named is
        // answered with an empty list.
        json cases = json::object();
        for (const auto& [file, fileActions] : actions)
            cases[url(file)] = fileActions;
        return json::array({{{"byParam", "/params/textDocument/uri"},
                             {"cases", cases},
                             {"otherwise", json::array({{{"reply", json::array()}}})}}});
    }

    void start() {
        // A load that sends no request completes with id 0 (see
        // ProjectWithoutSourceFilesCompletesAtOnce); otherwise the id is at least
        // LSPClient::firstRequestID.
        action.start(projectID, [this](const ResponseWorkspaceSymbol& response) {
            completions.push_back(response.result);
            lastID = response.id;
        });
    }

    // Starts a load and waits for its completion.
    ModelData::SymbolList load() {
        // The count taken beforehand lets repeated loads wait for a new completion. On timeout the
        // EXPECT fails and an empty list is returned.
        const std::size_t before = completions.size();
        start();
        EXPECT_TRUE(waitUntil([&] { return completions.size() > before && action.stage() == Stage::idle; }));
        return completions.size() > before ? completions.back() : ModelData::SymbolList{};
    }

    // "<method> <file name>" of each received message whose method starts with prefix.
    std::vector<std::string> received(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& body : server->received())
            if (body.value("method", "").starts_with(prefix))
                out.push_back(body["method"].get<std::string>() + " " +
                              fs::path(body["params"]["textDocument"]["uri"].get<std::string>()).filename().string());
        return out;
    }

    // Every delay scales to one hundredth for the whole test.
    test::ScopedDelayScale fast{0.01};
    std::optional<test::FakeServer> server;
    ModelData model;
    std::shared_ptr<LanguageServerManager> manager;
    std::string projectID;
    LoadAllSymbolsAction action;
    std::vector<Stage> stages;
    std::vector<double> progress;
    std::vector<ModelData::SymbolList> completions;
    std::uint64_t lastID = 0;
    test::LogCapture log;
};

TEST_F(Load, OpensAndAsksForEveryFileAndCompletesWithAllItems) {
    open({"a.swift", "b.swift", "c.swift", ".build/d.swift", "Pods/e.swift", "f.SWIFT", "Kit.framework/g.swift"},
         [&] {
             const json structWithMember = documentSymbol("S", 23, 0, json::array({documentSymbol("m", 6, 1)}));
             return byFile({{"a.swift", json::array({{{"reply", json::array({structWithMember})}}})},
                            {"b.swift", json::array({{{"reply", json::array({documentSymbol("f", 12, 3)})}}})}});
         },
         {"Pods/"});
    const auto symbols = load();
    // Items are flattened parent first: the struct S, then its member m, then b's function f.
    EXPECT_EQ(test::names(symbols), (std::vector<std::string>{"S", "m", "f"}));
    for (const auto& symbol : symbols)
        EXPECT_EQ(symbol->projectID, projectID);
    ASSERT_EQ(symbols.size(), 3u);
    EXPECT_EQ(symbols[1]->parent, symbols[0]);
    EXPECT_EQ(symbols[2]->location.uri, url("b.swift"));
    // Files are handled one at a time in path order: each is opened and then asked for its
    // symbols.
    EXPECT_EQ(received("textDocument/"),
              (std::vector<std::string>{"textDocument/didOpen a.swift", "textDocument/documentSymbol a.swift",
                                        "textDocument/didOpen b.swift", "textDocument/documentSymbol b.swift",
                                        "textDocument/didOpen c.swift", "textDocument/documentSymbol c.swift"}));
    EXPECT_EQ(stages, (std::vector<Stage>{Stage::findingFiles, Stage::requestingSymbols, Stage::idle}));
    // With three files, every answer publishes progress: 1/3, 2/3, 1.
    EXPECT_EQ(progress, (std::vector<double>{1.0 / 3, 2.0 / 3, 1.0}));
    EXPECT_EQ(action.totalFilesCount(), 3);
    EXPECT_EQ(action.responsesReceivedCount(), 3);
    EXPECT_EQ(completions.size(), 1u);
    EXPECT_GE(lastID, LSPClient::firstRequestID);
    // The timing table: every mark of an answer's handling, one row per
    // file in the order the answers were handled (the server answers in
    // turn), the first file's marks heading it.
    std::vector<std::string> table;
    // A load's summary is one log record of lines; the last one logged is kept.
    for (const auto& record : log.records()) {
        if (record.message.starts_with("Stopwatch summary:\n"))
            table = lines(record.message.substr(std::string_view("Stopwatch summary:\n").size()));
    }
    // One header line and one row for each of the three files.
    ASSERT_EQ(table.size(), 4u) << log.dump();
    EXPECT_EQ(table[0], "Name,Start → gotResponse,gotResponse → flattened (2),flattened (2) → symbols.append,"
                        "symbols.append → updateProgress,updateProgress → End,Start → End");
    const char* const files[] = {"a.swift", "b.swift", "c.swift"};
    for (std::size_t row = 1; row < table.size(); ++row) {
        const std::string path = (fs::path(server->projectDirectory()) / files[row - 1]).string();
        EXPECT_TRUE(table[row].starts_with(path + ",")) << table[row];
        // Seven columns, the name and six intervals, make six commas.
        EXPECT_EQ(std::count(table[row].begin(), table[row].end(), ','), 6) << table[row];
        EXPECT_TRUE(table[row].ends_with("\u00B5s")) << table[row];
    }
}

// The load reads files and makes items without a thread of Qt's global pool,
// which the paint engine borrows while the main thread waits.
TEST_F(Load, NeedsNoThreadOfTheGlobalPool) {
    // Only b.swift answers with a symbol; a.swift gets the empty default.
    open({"a.swift", "b.swift"}, [&] {
        return byFile({{"b.swift", json::array({{{"reply", json::array({documentSymbol("f", 12, 3)})}}})}});
    });
    // Holds every thread of the global pool for the whole load; the load must still complete.
    test::GlobalPoolTaken taken;
    ASSERT_TRUE(taken.isTaken());
    EXPECT_EQ(test::names(load()), std::vector<std::string>{"f"});
}

// Each answer's items are made apart from the others' (on the background
// pool); the completion still lists them in the order the answers came in,
// each under its own parent.
TEST_F(Load, ItemsFollowTheOrderOfTheAnswersTheyCameIn) {
    // The names f100 to f159 sort in creation order, so the walk's path order equals the order of
    // the list.
    std::vector<std::string> files;
    std::map<std::string, json> script;
    std::vector<std::string> expected;
    for (int i = 0; i < 60; ++i) {
        const std::string n = std::to_string(i);
        files.push_back("f" + std::to_string(100 + i) + ".swift");
        const json members = json::array({documentSymbol("m" + n, 6, 1), documentSymbol("n" + n, 6, 2)});
        script[files.back()] = json::array({{{"reply", json::array({documentSymbol("S" + n, 23, 0, members)})}}});
        expected.insert(expected.end(), {"S" + n, "m" + n, "n" + n});
    }
    open(files, [&] { return byFile(script); });
    const auto symbols = load();
    ASSERT_EQ(test::names(symbols), expected);
    // Each answer gives a group of three: a top-level struct and its two members.
    for (std::size_t i = 0; i < symbols.size(); i += 3) {
        EXPECT_EQ(symbols[i]->parent, nullptr);
        EXPECT_EQ(symbols[i + 1]->parent, symbols[i]);
        EXPECT_EQ(symbols[i + 2]->parent, symbols[i]);
        EXPECT_EQ(symbols[i]->location.uri, url(files[i / 3]));
    }
    // So do the rows of the timing table.
    std::vector<std::string> rowNames;
    for (const auto& record : log.records()) {
        if (!record.message.starts_with("Stopwatch summary:\n"))
            continue;
        const std::vector<std::string> table = lines(record.message);
        for (std::size_t row = 2; row < table.size(); ++row)
            rowNames.push_back(fs::path(table[row].substr(0, table[row].find(','))).filename().string());
    }
    EXPECT_EQ(rowNames, files);
}

// 120 files, none of them with symbols.
TEST_F(Load, PublishesProgressEveryFiftyAnswersAndForEachOfTheLastFifty) {
    std::vector<std::string> files;
    for (int i = 0; i < 120; ++i)
        files.push_back("f" + std::to_string(1000 + i) + ".swift");
    open(files, [&] { return byFile({}); });

    // With 120 answers, progress is published at 50, then for every count from 70 (120 − 50) to
    // 120: 52 values in all, with 100 falling in the last stretch.
    std::vector<double> expected{50.0 / 120};
    for (int count = 70; count <= 120; ++count)
        expected.push_back(count / 120.0);
    EXPECT_EQ(load().size(), 0u);
    EXPECT_EQ(progress, expected);

    // A second load starts where the first ended; the documents are open
    // already and are not opened again.
    progress.clear();
    // Right after start, progress still reads the 1.0 the first load ended with.
    start();
    EXPECT_EQ(action.progress(), 1.0);
    ASSERT_TRUE(waitUntil([&] { return completions.size() == 2 && action.stage() == Stage::idle; }));
    EXPECT_EQ(progress, expected);
    // The second load asks each file again (240 requests) but opens none again (120 opens).
    EXPECT_EQ(received("textDocument/didOpen").size(), 120u);
    EXPECT_EQ(received("textDocument/documentSymbol").size(), 240u);
}

// An error answer, a reply that is not a list and a null reply each count as answered with no
// items.
TEST_F(Load, FailedAnswersCountAsFilesWithoutItems) {
    open({"a.swift", "b.swift", "c.swift", "d.swift"}, [&] {
        return byFile({
            {"a.swift", json::array({{{"error", {{"code", -32603}, {"message", "boom"}}}}})},
            {"b.swift", json::array({{{"reply", "not a list"}}})},
            {"c.swift", json::array({{{"reply", nullptr}}})},
            {"d.swift", json::array({{{"reply", json::array({documentSymbol("kept", 12, 0)})}}})},
        });
    });
    EXPECT_EQ(test::names(load()), std::vector<std::string>{"kept"});
    // All four are counted as answered, so progress still reaches 1.0.
    EXPECT_EQ(action.responsesReceivedCount(), 4);
    EXPECT_EQ(progress.back(), 1.0);
    const std::string a = fs::path(server->projectDirectory()) / "a.swift";
    EXPECT_TRUE(log.contains("No symbols for " + a + ": the server answered with error -32603: boom")) << log.dump();
    EXPECT_TRUE(log.containsPart("No symbols for " + (fs::path(server->projectDirectory()) / "b.swift").string() +
                                 ": Error decoding body to ResponseMessage: "));
    EXPECT_TRUE(log.containsPart("No symbols for " + (fs::path(server->projectDirectory()) / "c.swift").string()));
    // Only the three failed files count as unreadable; d.swift counts as read.
    EXPECT_EQ(action.unreadableFilesCount(), 3);
}

// Answers that a client refuses before or while parsing them, whatever
// member the fault is in, still answer their requests: each such file counts
// as unreadable, with the reason, and the load completes with the other
// files' items, all of those of an answer that nests as deep as answers may
// among them. Over the pipes of both pipe clients and the Ruby client's
// socket.
class RefusedAnswersLoad : public Load, public ::testing::WithParamInterface<LanguageServer> {};

// The extension follows the server under test, so the walk picks the files up.
TEST_P(RefusedAnswersLoad, FailTheirFilesAndTheLoadCompletes) {
    const std::string extension = GetParam() == LanguageServer::sourceKitLSP ? ".swift"
                                  : GetParam() == LanguageServer::typescript ? ".ts"
                                                                             : ".rb";
    // A well-formed response head with an empty result, followed by an extra member "unread" whose
    // value holds the fault; $id marks where each body's request id goes.
    const std::string unread = R"({"jsonrpc":"2.0","id":$id,"result":[],"unread":)";
    struct Case {
        std::string file;
        std::string body;
        std::string reason;
    };
    // One file nests a level past the maximum, one holds an over-long number, one an over-long run
    // of blank space, one an invalid UTF-8 byte in a string, and one a lone high surrogate escape.
    const Case refused[] = {
        {"deep", test::nestedSymbolsAnswer(LanguageServerProtocol::maximumNestingDepth + 1, "$id"),
         "The given data is nested more than " + std::to_string(LanguageServerProtocol::maximumNestingDepth) +
             " levels deep."},
        {"number", unread + "-0." + std::string(70000, '1') + "}",
         "The given data holds a number longer than 65536 bytes."},
        {"blank", unread + std::string(70000, '\n') + "1}",
         "The given data holds a run of blank space longer than 65536 bytes."},
        {"utf8", unread + "\"caf\xe9\"}", "The given data was not valid JSON. [json.exception.parse_error.101] "},
        {"surrogate", unread + R"("\ud800 alone"})",
         "The given data was not valid JSON. [json.exception.parse_error.101] "},
    };
    // The "bound" file nests exactly at the maximum and must be accepted, so the limit is checked
    // from both sides.
    std::vector<std::string> files{"bound" + extension, "kept" + extension};
    for (const auto& c : refused)
        files.push_back(c.file + extension);
    open(
        files,
        [&] {
            // The bodies lie beside the project; the server reads them.
            const fs::path folder = fs::path(server->projectDirectory()).parent_path() / "bodies";
            std::map<std::string, json> script{
                {"kept" + extension, json::array({{{"reply", json::array({documentSymbol("kept", 12, 0)})}}})}};
            const auto replyWith = [&](const std::string& file, const std::string& body) {
                test::writeFile(folder / file, body);
                script[file] = json::array({{{"replyFromFile", (folder / file).string()}}});
            };
            replyWith("bound" + extension,
                      test::nestedSymbolsAnswer(LanguageServerProtocol::maximumNestingDepth, "$id"));
            for (const auto& c : refused)
                replyWith(c.file + extension, c.body);
            return byFile(script);
        },
        {}, GetParam());

    // The items are every module level of the bound answer plus "kept"; no refused file adds any.
    const auto symbols = load();
    const std::size_t levels = test::nestedModuleLevels(LanguageServerProtocol::maximumNestingDepth);
    ASSERT_EQ(symbols.size(), levels + 1) << log.dump().substr(0, 3000);
    const auto named = [&](const std::string& name) {
        return std::find_if(symbols.begin(), symbols.end(), [&](const auto& item) { return item->name == name; });
    };
    ASSERT_NE(named("kept"), symbols.end());
    // The deepest level survives with its parent chain intact.
    const auto deepest = named("m" + std::to_string(levels - 1));
    ASSERT_NE(deepest, symbols.end());
    EXPECT_EQ((*deepest)->parent, *named("m" + std::to_string(levels - 2)));
    // Exactly the refused files are unreadable; the bound file counts as read.
    EXPECT_EQ(action.unreadableFilesCount(), std::int64_t(std::size(refused)));
    for (const auto& c : refused) {
        const std::string path = (fs::path(server->projectDirectory()) / (c.file + extension)).string();
        EXPECT_TRUE(log.containsPart("No symbols for " + path +
                                     ": Error decoding body to ResponseMessage: dataCorrupted: " + c.reason))
            << c.file << "\n" << log.dump().substr(0, 3000);
    }
    // The parser's own detail is logged with the reason.
    EXPECT_TRUE(log.containsPart("ill-formed UTF-8 byte")) << log.dump().substr(0, 3000);
    EXPECT_TRUE(log.containsPart("surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"))
        << log.dump().substr(0, 3000);
}

// The third name, like the other two, becomes the test name's suffix.
INSTANTIATE_TEST_SUITE_P(Clients, RefusedAnswersLoad,
                         ::testing::Values(LanguageServer::sourceKitLSP, LanguageServer::typescript,
                                           LanguageServer::solargraph),
                         [](const auto& info) {
                             return info.param == LanguageServer::sourceKitLSP ? "SourceKit"
                                    : info.param == LanguageServer::typescript ? "Typescript"
                                                                               : "Solargraph";
                         });

// Seven files, every one answered with an error.
TEST_F(Load, FilesTheServerCouldNotReadAreCountedLoggedAndShownBesideReady) {
    std::vector<std::string> files;
    for (char name = 'a'; name <= 'g'; ++name)
        files.push_back(std::string(1, name) + ".swift");
    open(files, [&] { return json::array({{{"error", {{"code", -32603}, {"message", "no program"}}}}}); });
    EXPECT_TRUE(load().empty());
    EXPECT_EQ(action.unreadableFilesCount(), 7);
    const auto path = [&](const char* file) { return (fs::path(server->projectDirectory()) / file).string(); };
    // The log gives the total count, names the first five paths, then an ellipsis.
    EXPECT_TRUE(log.contains("7 files could not be read by the language server: " + path("a.swift") + ", " +
                             path("b.swift") + ", " + path("c.swift") + ", " + path("d.swift") + ", " +
                             path("e.swift") + ", \u2026"))
        << log.dump();

    std::optional<std::string> selection;
    ResponseWorkspaceSymbol response;
    // Storing the load's count in the model makes the status line show it after "Ready".
    storeLoadedSymbols(model, projectID, response, selection, action.unreadableFilesCount());
    EXPECT_EQ(languageServerStatusLine(model, *manager),
              "SourceKit-LSP 2023-02-08 \u2022 Ready \u2022 7 files could not be read by the language server");

    // The next load counts afresh.
    EXPECT_TRUE(load().empty());
    EXPECT_EQ(action.unreadableFilesCount(), 7);
}

// Files past the size limit, in the middle and at the end of the list, are
// neither read nor sent: each counts as answered with no items.
TEST_F(Load, FilesLargerThanTheLimitAreNotSentAndCountAsAnswered) {
    // Only c.swift answers with a symbol; big.swift and zz.swift are grown past the limit below.
    open({"a.swift", "big.swift", "c.swift", "zz.swift"},
         [&] { return byFile({{"c.swift", json::array({{{"reply", json::array({documentSymbol("C", 23, 0)})}}})}}); });
    // One byte over the limit: big.swift sits in the middle of the list, zz.swift at its end.
    for (const char* big : {"big.swift", "zz.swift"})
        fs::resize_file(fs::path(server->projectDirectory()) / big, maximumSourceFileSize + 1);
    EXPECT_EQ(test::names(load()), std::vector<std::string>{"C"});
    // Neither large file is opened or asked.
    EXPECT_EQ(received("textDocument/"),
              (std::vector<std::string>{"textDocument/didOpen a.swift", "textDocument/documentSymbol a.swift",
                                        "textDocument/didOpen c.swift", "textDocument/documentSymbol c.swift"}));
    // Both still count in the total and as answered, so progress reaches 1.0.
    EXPECT_EQ(action.totalFilesCount(), 4);
    EXPECT_EQ(action.responsesReceivedCount(), 4);
    EXPECT_EQ(action.tooLargeFilesCount(), 2);
    EXPECT_EQ(progress.back(), 1.0);
    // The size in each log line is the limit plus one byte.
    for (const char* big : {"big.swift", "zz.swift"})
        EXPECT_TRUE(log.contains((fs::path(server->projectDirectory()) / big).string() +
                                 " is too large to index (16777217 bytes)"))
            << log.dump();
}

// A file whose name is not UTF-8 is found, read and sent like any other.
TEST_F(Load, FilesNamedWithBytesThatAreNotUtf8AreRead) {
    // The file's name holds the byte 0xFF; its URL carries it as %FF.
    open({"bad\xFF.swift"}, [&] { return byFile({}); });
    load();
    EXPECT_EQ(received("textDocument/"), (std::vector<std::string>{"textDocument/didOpen bad%FF.swift",
                                                                   "textDocument/documentSymbol bad%FF.swift"}));
    EXPECT_FALSE(log.containsPart("Could not read the document")) << log.dump();
}

// An exclusion that backtracks without end stops at its limits: the files
// it could not finish with are loaded, and the pattern is logged once.
TEST_F(Load, AnExclusionThatRunsIntoItsLimitsExcludesNothingAndIsLoggedOnce) {
    const std::string a60(60, 'a'), a61(61, 'a');
    // The names hold 60 and 61 a's and no c, so the pattern matches none of them, and all three
    // files are loaded.
    open({a60 + ".swift", a61 + ".swift", "b.swift"}, [&] { return byFile({}); }, {"(a|aa)+c\\.swift$"});
    load();
    EXPECT_EQ(action.totalFilesCount(), 3);
    // However many paths run into the limit, the pattern is reported once.
    EXPECT_EQ(log.count("The file exclusion regex \xE2\x80\x9C(a|aa)+c\\.swift$\xE2\x80\x9D ran into its time or "
                        "memory limit; paths it could not finish matching are not excluded by it"),
              1u)
        << log.dump();
}

// A load whose server goes away has only part of the project: it ends at
// once without a result (the list it would replace stays) and says so,
// whether the server goes while requests are still being sent or once all
// of them wait for their answers.
TEST_F(Load, ServerExitEndsTheLoadWithoutAResult) {
    struct Case {
        const char* what;
        int laterFiles;
        double pace;
    };
    // Requests at ten times their real pace: the server is gone long before
    // the last file's turn (twenty seconds on, which leaves even a loaded
    // machine time to notice the exit; the load ends there, so the test does
    // not wait them).
    for (const Case& c : {Case{"while sending", 2000, 10.0}, Case{"with every request sent", 8, 1.0}}) {
        // In the first case the third file ends the server while thousands of requests are still
        // to be sent. In the second, the last of ten files ends it once every request has gone
        // out.
        SCOPED_TRACE(c.what);
        test::ScopedDelayScale pace(c.pace);
        std::vector<std::string> files{"a.swift", "b.swift"};
        std::map<std::string, json> script{
            {"a.swift", json::array({{{"reply", json::array({documentSymbol("A", 23, 0)})}}})},
            {"b.swift", json::array({{{"reply", json::array({documentSymbol("B", 23, 0)})}}})}};
        for (int i = 0; i < c.laterFiles; ++i) {
            files.push_back("later" + std::to_string(10000 + i) + ".swift");
            script[files.back()] = json::array();  // never answered
        }
        // The last file, and the first of the later ones, end the server.
        script[files[c.laterFiles == 8 ? files.size() - 1 : 2]] = json::array({{{"exit", 3}}});
        open(files, [&] { return byFile(script); });
        std::vector<QString> lost;
        QObject::connect(&action, &LoadAllSymbolsAction::loadLostItsServer,
                         [&](const QString& projectID) { lost.push_back(projectID); });
        start();
        // The lost signal carries the project's id and is emitted once.
        ASSERT_TRUE(waitUntil([&] { return !lost.empty(); }));
        EXPECT_EQ(action.stage(), Stage::idle);
        EXPECT_EQ(lost, std::vector<QString>{QString::fromStdString(projectID)});
        EXPECT_TRUE(log.containsPart(" went away during the load: ending it after ")) << log.dump();
        // The answers that were still coming change nothing.
        test::spinFor(std::chrono::milliseconds(50));
        EXPECT_TRUE(completions.empty());
        EXPECT_EQ(action.stage(), Stage::idle);
        EXPECT_FALSE(log.containsPart("could not be read by the language server")) << log.dump();
        EXPECT_EQ(lost.size(), 1u);

        // Nothing to talk to until the server is started again.
        stages.clear();
        // With the server gone, start logs that it is not connected and does not change stage.
        start();
        EXPECT_TRUE(stages.empty());
        EXPECT_TRUE(log.contains("Not loading the symbols of " + projectID + ": its language server is not connected"));
        // Cleanup lets the next case open a fresh project under an empty registry and a clear log.
        QObject::disconnect(&action, &LoadAllSymbolsAction::loadLostItsServer, nullptr, nullptr);
        ProjectRegistry::shared().reset();
        log.clear();
    }
}

TEST_F(Load, ProjectReplacedDuringTheLoadEndsItWithoutAResult) {
    // Two files whose requests are never answered.
    open({"a.swift", "b.swift"}, [] { return json::array(); });  // never answers
    QSignalSpy lost(&action, &LoadAllSymbolsAction::loadLostItsServer);
    start();
    ASSERT_TRUE(waitUntil([&] { return received("textDocument/documentSymbol").size() == 2; }));
    // Opening the folder again replaces its services; the old server goes.
    ProjectRegistry::shared().reset();
    manager.reset();
    ASSERT_TRUE(waitUntil([&] { return action.stage() == Stage::idle; }));
    // Exactly one lost signal, and no completion after it.
    EXPECT_EQ(lost.count(), 1);
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(completions.empty());
}

TEST_F(Load, CancelEndsTheLoadAtOnceWithoutCompletion) {
    open({"a.swift", "b.swift"}, [] { return json::array(); });  // never answers
    // While the files are being found, and while their answers are awaited.
    for (bool awaitRequests : {false, true}) {
        start();
        if (awaitRequests) {
            ASSERT_TRUE(waitUntil([&] { return received("textDocument/documentSymbol").size() == 2; }));
        }
        // Cancelling makes the stage idle right away, and it stays idle with no completion.
        action.cancel();
        EXPECT_EQ(action.stage(), Stage::idle);
        test::spinFor(std::chrono::milliseconds(50));
        EXPECT_EQ(action.stage(), Stage::idle);
        EXPECT_TRUE(completions.empty());
    }
    // Both requests counted come from the second pass.
    EXPECT_EQ(received("textDocument/documentSymbol").size(), 2u) << "the first load sent nothing once cancelled";
    // The next load starts as usual.
    start();
    EXPECT_EQ(action.stage(), Stage::findingFiles);
    action.cancel();
}

TEST_F(Load, RunsOneLoadAtATimeAndIgnoresUnknownProjects) {
    open({"a.swift", "b.swift"}, [&] { return byFile({}); });
    // A second start while a load runs is ignored: one completion and two requests.
    start();
    start();
    EXPECT_EQ(action.stage(), Stage::findingFiles);
    ASSERT_TRUE(waitUntil([&] { return !completions.empty() && action.stage() == Stage::idle; }));
    test::spinFor(std::chrono::milliseconds(30));
    EXPECT_EQ(completions.size(), 1u);
    EXPECT_EQ(received("textDocument/documentSymbol").size(), 2u);

    stages.clear();
    // An id with no registered project starts nothing: no stage change and no callback.
    action.start("file:///nowhere/", [&](const ResponseWorkspaceSymbol&) { ADD_FAILURE(); });
    test::drainEvents();
    EXPECT_TRUE(stages.empty());
}

TEST_F(Load, ProjectWithoutSourceFilesCompletesAtOnce) {
    // No file matches: a Markdown file, a wrong-case extension and a file in a hidden folder.
    open({"README.md", "main.SWIFT", ".hidden/a.swift"}, [&] { return byFile({}); });
    const double before = action.progress();
    // The load completes at once with an empty list and response id 0, but still passes through
    // all three stages.
    EXPECT_TRUE(load().empty());
    EXPECT_EQ(lastID, 0u);
    EXPECT_EQ(stages, (std::vector<Stage>{Stage::findingFiles, Stage::requestingSymbols, Stage::idle}));
    // No progress is published, and the progress value is left as it was.
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(action.progress(), before);
    EXPECT_TRUE(received("textDocument/").empty());
}
