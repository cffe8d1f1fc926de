/*
 * Tests how symboltexts builds a symbol's identifier, source and declaration texts from the file
 * text held in its project's source cache. SetUp writes a small Swift file into a folder whose
 * name holds a space and registers a project with an empty SourceCache under the folder's file
 * URL. TearDown resets the shared registry so no project outlives a test. fooAndBar builds a
 * struct Foo that holds a method bar and flattens it into the items the tests use, with Foo at
 * index 0 and bar at index 1. The texts are read only once an item carries the registered
 * project's ID.
 */
#include "project/SymbolTexts.h"

#include "lsp/SymbolInformation.h"
#include "platform/FileUrl.h"
#include "project/ModelData.h"
#include "project/ProjectRegistry.h"
#include "project/SourceCache.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

using namespace lorvane;

namespace {

class SymbolTexts : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string projectID;
    std::string fileUrl;
    std::string path;

    void SetUp() override {
        std::filesystem::create_directories(dir / "My Project");
        test::writeFile(dir / "My Project/a.swift", "struct Foo {\n    func bar(x: Int) -> Int {\n        x\n    }\n}\n");
        // The folder's file URL is the project's ID, which items must carry for their texts to be
        // read from this project's cache.
        projectID = fileurl::fileUrlFromPath((dir / "My Project").string(), true);
        fileUrl = fileurl::fileUrlFromPath((dir / "My Project/a.swift").string());
        path = (dir / "My Project/a.swift").string();
        ProjectTools tools;
        tools.sourceCache = std::make_shared<SourceCache>();
        ProjectRegistry::shared().registerProject(projectID, tools);
    }
    void TearDown() override { ProjectRegistry::shared().reset(); }

    std::vector<std::shared_ptr<SymbolInformation>> fooAndBar() const {
        auto foo = std::make_shared<DocumentSymbol>();
        foo->name = "Foo";
        foo->kind = SymbolKind::Struct;
        // Ranges are zero-based line and character: Foo spans the whole file, and its selection
        // 0:7–0:10 covers just the name "Foo".
        foo->range = {{0, 0}, {4, 1}};
        foo->selectionRange = {{0, 7}, {0, 10}};
        auto bar = std::make_shared<DocumentSymbol>();
        bar->name = "bar";
        bar->kind = SymbolKind::Method;
        bar->range = {{1, 4}, {3, 5}};
        bar->selectionRange = {{1, 9}, {1, 12}};
        foo->children = std::vector<std::shared_ptr<DocumentSymbol>>{bar};
        return flattenDocumentSymbols({foo}, fileUrl);
    }
};

}  // namespace

TEST_F(SymbolTexts, IdentifierAndSourceTextsComeFromTheProjectsCache) {
    auto items = fooAndBar();
    // Without a project the texts are empty and the identifier still forms.
    EXPECT_EQ(symboltexts::identifierText(*items[1]), "Method: Foo.bar,``@" + path);
    EXPECT_EQ(symboltexts::sourceText(*items[1]), "");

    for (auto& i : items)
        i->projectID = projectID;
    EXPECT_EQ(symboltexts::identifierText(*items[0]), "Struct: .Foo,`struct Foo`@" + path);
    EXPECT_EQ(symboltexts::identifierText(*items[1]), "Method: Foo.bar,`    func bar`@" + path);
    // The method's range starts at character 4, so the four-space indent is taken from each of its
    // lines: "        x" becomes "    x".
    EXPECT_EQ(symboltexts::sourceText(*items[1]), "func bar(x: Int) -> Int {\n    x\n}");
    EXPECT_EQ(symboltexts::declarationText(*items[1]), "    func bar");

    // A project that is not open gives empty texts too.
    items[1]->projectID = "file:///elsewhere/";
    EXPECT_EQ(symboltexts::declarationText(*items[1]), "");
}

TEST_F(SymbolTexts, StoringAnItemKeepsItsIdentifierText) {
    auto items = fooAndBar();
    for (auto& i : items)
        i->projectID = projectID;
    ModelData model;
    // Storing the items fixes each identifier, so symbolWithID can find bar by the text computed
    // here.
    model.setWorkspaceSymbols(items);
    EXPECT_EQ(items[1]->id(), "Method: Foo.bar,`    func bar`@" + path);
    EXPECT_EQ(model.symbolWithID("Method: Foo.bar,`    func bar`@" + path), items[1]);

    // The text is kept: the file's entry may be dropped and the file changed
    // without the stored identifier reading it again.
    test::writeFile(dir / "My Project/a.swift", "\n\n\n\n");
    // Dropping the cache entry after the file is emptied would make a fresh read return other
    // texts; the identifier must not change.
    ProjectRegistry::shared().find(projectID)->sourceCache->removeEntry(fileUrl);
    EXPECT_EQ(items[1]->id(), "Method: Foo.bar,`    func bar`@" + path);
}

TEST_F(SymbolTexts, DeclarationLineIsTheSelectionsFirstLineOfTheTextGiven) {
    auto items = fooAndBar();
    // Line ends as the source cache splits them, invalid UTF-8 mended.
    const std::string text = "struct Foo {\r\n    func bar(x: Int) -> \xff {\x0b    x\n    }\n}\n";
    // The whole first line of the selection comes back, not just the part up to the selection's
    // end, and the invalid byte reads as U+FFFD.
    EXPECT_EQ(symboltexts::declarationLine(*items[1], text), "    func bar(x: Int) -> \uFFFD {");
    items[1]->location.selectionRange = LSPRange{{2, 4}, {2, 5}};
    EXPECT_EQ(symboltexts::declarationLine(*items[1], text), "    x");
    items[1]->location.selectionRange = LSPRange{{40, 0}, {40, 1}};
    EXPECT_EQ(symboltexts::declarationLine(*items[1], text), std::nullopt);  // past the text's end
}
