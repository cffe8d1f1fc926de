// Callers, callees and items on the patterns of real TypeScript code that
// typescript-language-server answers in its own way: overloads, documented
// declarations, calls from a file's top level, JSX and JavaScript files
// (tests/fixtures/typescript-calls). Its component file lies outside the
// folder that tsconfig.json includes, where the server reads a file as the
// language it was opened with.

#include "lsp/SymbolInformation.h"
#include "platform/FileUrl.h"
#include "project/LoadReferencesForSymbolAction.h"
#include "project/ProjectWindowStore.h"
#include "project/support/OpenTypescriptProject.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace lorvane;
using lorvane::test::waitUntil;
namespace fs = std::filesystem;

namespace {

// One project is shared by every test in the suite, so the tests only read its model and must not
// change it.
class TypescriptCalls : public ::testing::Test {
protected:
    // The fixture folder is copied, the language server started and every symbol loaded once,
    // before any test of the suite runs.
    static void SetUpTestSuite() {
        project = new test::OpenTypescriptProject("typescript-calls");
        project->startServer();
        project->loadAllSymbols();
    }
    static void TearDownTestSuite() {
        delete project;
        project = nullptr;
    }

    // "name file" of each item, sorted.
    static std::vector<std::string> described(const std::vector<std::shared_ptr<SymbolInformation>>& symbols) {
        // Paths are made relative to the project folder, and the list is sorted so that the order
        // of the server's answer does not matter.
        std::vector<std::string> out;
        for (const auto& symbol : symbols) {
            const fs::path path = fileurl::decodedPath(symbol->location.uri);
            out.push_back(symbol->name + " " + path.lexically_relative(project->dir).string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The model's item of that name in that file whose range starts on line.
    static std::shared_ptr<SymbolInformation> find(const std::string& name, const std::string& file,
                                                   std::uint64_t line) {
        // Matching the start line as well as the name and file tells overloads and same-named
        // items in one file apart.
        for (const auto& symbol : project->model.workspaceSymbols())
            if (symbol->name == name && symbol->location.uri == project->url(file) &&
                symbol->location.range.start.line == line)
                return symbol;
        // Callers assert on a null result, so a missing item fails its case with the name in the
        // message.
        return nullptr;
    }

    static test::OpenTypescriptProject* project;
};

test::OpenTypescriptProject* TypescriptCalls::project = nullptr;

}  // namespace

TEST_F(TypescriptCalls, ItemsOfJsxAndJavaScriptFilesAreThoseWritten) {
    // Every file must have been read, the ones outside tsconfig.json's folder included, or the
    // counts below would be short.
    ASSERT_EQ(project->model.unreadableFilesCount(), 0);
    // "name kind range" of each item.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"ui/components.tsx",
         {"Badge 12 0:0-2:1", "Panel 5 4:0-15:1", "header 14 17:13-17:95", "render 6 7:4-14:5", "title 7 5:4-5:20"}},
        {"src/meter.jsx", {"Meter 12 2:0-4:1"}},
        {"src/util.js", {"clamp 12 0:0-2:1"}},
    };
    // Positions print as "line:character", both zero-based, to match the ranges in the expected
    // strings.
    const auto at = [](const Position& position) {
        return std::to_string(position.line) + ":" + std::to_string(position.character);
    };
    // Kinds print as their LSP SymbolKind numbers: for example 12 is a function, 5 a class, 6 a
    // method, 7 a property and 14 a constant.
    for (const auto& [file, expected] : cases) {
        std::vector<std::string> items;
        for (const auto& symbol : project->model.workspaceSymbols())
            if (symbol->location.uri == project->url(file))
                items.push_back(symbol->name + " " + std::to_string(int(symbol->kind)) + " " +
                                at(symbol->location.range.start) + "-" + at(symbol->location.range.end));
        std::sort(items.begin(), items.end());
        EXPECT_EQ(items, expected) << file;
    }
}

TEST_F(TypescriptCalls, CallersAndCalleesOfEachPattern) {
    struct Case {
        const char* what;
        const char* name;
        const char* file;
        std::uint64_t line;
        CallDirection direction;
        std::vector<std::string> expected;
    };
    using enum CallDirection;
    // Each line is the zero-based start line of the item's range. A call from a file's top level
    // shows up as an item named after the file, such as "main.ts".
    const Case cases[] = {
        {"an overload's implementation: callers", "area", "src/shapes.ts", 6, incoming, {"total src/report.ts"}},
        {"an overload's implementation: callees", "area", "src/shapes.ts", 6, outgoing, {"double src/shapes.ts"}},
        {"a documented function and method calling, and a file's top level", "total", "src/report.ts", 5, incoming,
         {"line src/report.ts", "main.ts src/main.ts"}},
        {"a documented function: callees", "total", "src/report.ts", 5, outgoing, {"area src/shapes.ts"}},
        {"a documented method: callees", "line", "src/report.ts", 15, outgoing, {"total src/report.ts"}},
        {"called only at a file's top level", "banner", "src/main.ts", 2, incoming, {"main.ts src/main.ts"}},
        {"a component used in JSX", "Badge", "ui/components.tsx", 0, incoming, {"render ui/components.tsx"}},
        {"a JavaScript function called from JSX", "clamp", "src/util.js", 0, incoming, {"Meter src/meter.jsx"}},
        {"a component's callees", "Meter", "src/meter.jsx", 2, outgoing, {"clamp src/util.js"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto symbol = find(c.name, c.file, c.line);
        ASSERT_TRUE(symbol) << c.name;
        // The incoming and outgoing loaders share a base class, so each case picks its direction
        // and is then run the same way.
        std::unique_ptr<LoadReferencesForSymbolAction> loader;
        if (c.direction == incoming)
            loader = std::make_unique<LoadIncomingReferencesForSymbolAction>();
        else
            loader = std::make_unique<LoadOutgoingReferencesForSymbolAction>();
        // This stays empty unless the completion callback runs, which lets a failed load be told
        // apart from an empty one.
        std::optional<std::vector<std::shared_ptr<SymbolInformation>>> found;
        loader->start(*symbol, project->manager->lspClient(), project->model,
                      [&](LazilyLoadedSymbolReferences references) { found = references.symbols(); });
        // A failed load returns to idle without a result.
        ASSERT_TRUE(waitUntil([&] { return loader->stage() == LoadReferencesForSymbolAction::Stage::idle; },
                              test::kTypescriptPatience));
        // Reaching idle with nothing found means the load failed.
        ASSERT_TRUE(found);
        EXPECT_EQ(described(*found), c.expected);
    }
}
