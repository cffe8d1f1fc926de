// The inspector of the project window over a generated TypeScript project
// served by typescript-language-server from tools/peers, opened as the
// welcome content opens it and reloaded: a selection shows the item's
// callers and callees, a reference opens in the editor, and the parent link
// selects the parent and loads its lists.

#include "app/ProjectPage.h"
#include "app/support/AppTest.h"
#include "app/support/Folders.h"
#include "browser/InspectorColumn.h"
#include "browser/ItemsSplitView.h"
#include "browser/ReferenceLoadingSelection.h"
#include "lsp/SymbolInformation.h"
#include "lsp/support/FakeServer.h"
#include "lsp/support/StandIn.h"
#include "project/LoadAllSymbolsAction.h"
#include "project/ModelData.h"
#include "project/support/OpenProject.h"
#include "project/support/TypescriptProjectGenerator.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

using namespace lorvane;
using namespace lorvane::test;
namespace fs = std::filesystem;
using Stage = LoadReferencesForSymbolAction::Stage;

namespace {

// Joins each row's labels with spaces in findChildren order, giving strings such as "Method
// render01".
std::vector<std::string> rowTexts(const ItemInspectorReferences& section) {
    std::vector<std::string> rows;
    for (QWidget* row : section.rows()) {
        QStringList texts;
        for (QLabel* label : row->findChildren<QLabel*>())
            texts << label->text();
        rows.push_back(texts.join(QLatin1Char(' ')).toStdString());
    }
    return rows;
}

// Opens the generated project as the welcome content does and loads it; the
// window, or null (with the failure reported) when that does not come about.
ItemsSplitView* openAndLoad(TestApp& t, const fs::path& folder, const TypescriptProjectGenerator& generator) {
    // The project files are written before the peer config is approved. Failures here are
    // ADD_FAILURE rather than ASSERT, because a helper that returns a value cannot use ASSERT;
    // callers check for null instead.
    generator.write(folder);
    if (!approveTypescriptPeerConfig(folder)) {
        ADD_FAILURE() << "typescript-language-server is missing: run tools/setup";
        return nullptr;
    }
    t.welcome()->openProject(folderURL(folder));
    drainEvents();
    auto* page = qobject_cast<ProjectPage*>(t.mainWindow()->content());
    if (!page) {
        ADD_FAILURE() << "the project window did not open";
        return nullptr;
    }
    ItemsSplitView* window = page->splitView();
    ModelData& model = t.app.modelData();
    // Reloads through the window's own method instead of its button.
    window->reloadAllSymbols();
    // The wait requires exactly the generator's item count, not merely some symbols, together with
    // an idle loader, for up to 120 seconds.
    if (!waitUntil(
            [&] {
                return model.workspaceSymbols().size() == generator.items().size() &&
                       t.app.loadAllSymbolsAction().stage() == LoadAllSymbolsAction::Stage::idle;
            },
            std::chrono::seconds(120))) {
        // On a timeout the number of items actually loaded is reported.
        ADD_FAILURE() << "loaded " << model.workspaceSymbols().size() << " items";
        return nullptr;
    }
    return window;
}

// Waits until both of the item's lists are loaded and their loaders idle.
bool referencesLoaded(const ReferenceLoadingSelection& loading, const std::shared_ptr<SymbolInformation>& symbol) {
    // A loader may not exist yet just after a selection, so each is checked for null before its
    // stage. Both loaders must be idle and both of the symbol's lists marked loaded.
    return waitUntil(
        [&] {
            LoadReferencesForSymbolAction* incoming = loading.incomingLoader(symbol->id());
            LoadReferencesForSymbolAction* outgoing = loading.outgoingLoader(symbol->id());
            return incoming && outgoing && incoming->stage() == Stage::idle && outgoing->stage() == Stage::idle &&
                   symbol->incomingCallingSymbols.isLoaded() && symbol->outgoingCallingSymbols.isLoaded();
        },
        std::chrono::seconds(120));
}

}  // namespace

TEST(Inspector, ShowsTheCallersAndCalleesThatTheServerFinds) {
    ScopedUserSettings settings;
    TempDir dir;
    // The folder name has a space, parentheses, a plus and an at sign, so the opened URL must
    // encode the path; the check further below expects %20 for the space and the other characters
    // left as they are.
    const fs::path folder = dir / "app (peer)+@1";
    const TypescriptProjectGenerator generator(3);
    TestApp t;
    ItemsSplitView* window = openAndLoad(t, folder, generator);
    ASSERT_NE(window, nullptr);
    ModelData& model = t.app.modelData();

    ItemInspector& inspector = *window->inspectorColumn()->inspector();
    ReferenceLoadingSelection& loading = window->referenceLoading();
    // Matches both the name and the decoded file path, so only items of src/m01.ts are returned;
    // null when none matches.
    const auto find = [&](const std::string& name) -> std::shared_ptr<SymbolInformation> {
        for (const auto& symbol : model.workspaceSymbols())
            if (symbol->name == name && fileurl::decodedPath(symbol->location.uri) == (folder / "src/m01.ts").string())
                return symbol;
        return nullptr;
    };
    const auto loaded = [&](const std::shared_ptr<SymbolInformation>& symbol) {
        return referencesLoaded(loading, symbol);
    };

    // measure01 is called by Widget01.render01 and calls step01.
    const auto measure = find("measure01");
    const auto render = find("render01");
    ASSERT_TRUE(measure && render);
    window->selectItem(QString::fromStdString(measure->id()));
    ASSERT_TRUE(loaded(measure));
    EXPECT_EQ(inspector.header()->nameLabel()->text(), "measure01");
    EXPECT_EQ(inspector.header()->locationCaption()->text().toStdString(),
              "/src/m01.ts:" + std::to_string(measure->location.range.start.line + 1) + ":" +
                  std::to_string(measure->location.range.start.character + 1));
    EXPECT_EQ(rowTexts(*inspector.incomingReferences()), std::vector<std::string>{"Method render01"});
    EXPECT_EQ(rowTexts(*inspector.outgoingReferences()), std::vector<std::string>{"Function step01"});

    // The caller opens in the editor at its own place.
    ASSERT_FALSE(inspector.incomingReferences()->rows().empty());
    // The tool button named openReference on the first caller row opens that caller; TestApp
    // records the URL instead of opening it.
    inspector.incomingReferences()->rows()[0]->findChild<QToolButton*>(QStringLiteral("openReference"))->click();
    ASSERT_EQ(t.openedUrls.size(), 1u);
    // The expected URL points at render01's own start, one-based, and not at the place where it
    // calls measure01.
    EXPECT_EQ(t.openedUrls[0].toString(QUrl::FullyEncoded).toStdString(),
              "vscode://file/" + fileurl::percentEncodePath((folder / "src/m01.ts").string()) + ":" +
                  std::to_string(render->location.range.start.line + 1) + ":" +
                  std::to_string(render->location.range.start.character + 1));
    EXPECT_NE(t.openedUrls[0].toString(QUrl::FullyEncoded).indexOf(QStringLiteral("/app%20(peer)+@1/src/m01.ts:")),
              -1);

    // layout01's parent link selects Widget01 in the window and loads its lists.
    const auto layout = find("layout01");
    const auto widget = find("Widget01");
    ASSERT_TRUE(layout && widget);
    window->selectItem(QString::fromStdString(layout->id()));
    ASSERT_TRUE(loaded(layout));
    EXPECT_EQ(rowTexts(*inspector.outgoingReferences()), std::vector<std::string>{"Function step02"});
    // The parent link carries the parent's name, and clicking it changes the window's selection
    // and the inspector's symbol together.
    ASSERT_EQ(inspector.header()->parentLink()->text(), "Widget01");
    inspector.header()->parentLink()->click();
    EXPECT_EQ(window->selectedItemIdentifier().toStdString(), widget->id());
    EXPECT_EQ(inspector.selectedSymbol(), widget);
    // Widget01 has no parent of its own, so its parent line reads "Top-level item".
    EXPECT_EQ(inspector.header()->parentLine()->text(), "Top-level item");
    ASSERT_TRUE(loaded(widget));
    // Once the lists have loaded, the incoming section no longer shows that it is loading.
    EXPECT_FALSE(inspector.incomingReferences()->isLoading());
}

TEST(Inspector, CallsAfterARenameNameTheRenamedItem) {
    ScopedUserSettings settings;
    TempDir dir;
    const fs::path folder = dir / "renamed";
    const TypescriptProjectGenerator generator(3);
    TestApp t;
    ItemsSplitView* window = openAndLoad(t, folder, generator);
    ASSERT_NE(window, nullptr);
    ModelData& model = t.app.modelData();

    const std::string file = (folder / "src/m01.ts").string();
    // Also matches on the removed flag, because after the rename the old item stays in the list
    // marked removed beside the new one.
    const auto find = [&](const std::string& name, bool removed) -> std::shared_ptr<SymbolInformation> {
        for (const auto& symbol : model.workspaceSymbols())
            if (symbol->name == name && symbol->removed == removed && fileurl::decodedPath(symbol->location.uri) == file)
                return symbol;
        return nullptr;
    };
    // measure01 becomes gauge01 in place: the new item has the old one's range.
    std::string text = generator.module(1);
    // Replaces every "measure01" in the module, 9 being its length; each search restarts from the
    // start, and this ends because "gauge01" does not contain the old name.
    for (std::size_t at; (at = text.find("measure01")) != std::string::npos;)
        text.replace(at, 9, "gauge01");
    writeFile(folder / "src/m01.ts", text);
    // Waits until the file change has been seen: the new item is live and the old one is marked
    // removed.
    ASSERT_TRUE(waitUntil([&] { return find("gauge01", false) && find("measure01", true); }, std::chrono::seconds(120)));
    // The rename is done in place, so both items cover the same range, which is the case where a
    // call could be taken for the old item.
    ASSERT_EQ(find("gauge01", false)->location.range, find("measure01", true)->location.range);

    ItemInspector& inspector = *window->inspectorColumn()->inspector();
    ReferenceLoadingSelection& loading = window->referenceLoading();
    const auto loaded = [&](const std::shared_ptr<SymbolInformation>& symbol) {
        return referencesLoaded(loading, symbol);
    };

    // The caller's callees and the callee's callers name the live item.
    const auto render = find("render01", false);
    ASSERT_TRUE(render);
    window->selectItem(QString::fromStdString(render->id()));
    ASSERT_TRUE(loaded(render));
    const auto contains = [](const std::vector<std::string>& rows, const std::string& row) {
        return std::find(rows.begin(), rows.end(), row) != rows.end();
    };
    const auto callees = rowTexts(*inspector.outgoingReferences());
    // The printed rows show what was found when the check fails.
    EXPECT_TRUE(contains(callees, "Function gauge01")) << testing::PrintToString(callees);
    EXPECT_FALSE(contains(callees, "Function measure01")) << testing::PrintToString(callees);
    // step01 was called by measure01, so its callers should now name gauge01 only.
    const auto step = find("step01", false);
    ASSERT_TRUE(step);
    window->selectItem(QString::fromStdString(step->id()));
    ASSERT_TRUE(loaded(step));
    const auto callers = rowTexts(*inspector.incomingReferences());
    EXPECT_TRUE(contains(callers, "Function gauge01")) << testing::PrintToString(callers);
    EXPECT_FALSE(contains(callers, "Function measure01")) << testing::PrintToString(callers);

    // The removed item asks nothing and says why.
    const auto removed = find("measure01", true);
    // The loader count is taken first, so the check below sees the effect of this one selection
    // only.
    const std::size_t loaders = loading.loaderCount();
    window->selectItem(QString::fromStdString(removed->id()));
    drainEvents();
    // Selecting the removed item adds one loader, yet its incoming list stays unloaded and both
    // sections explain why.
    EXPECT_EQ(loading.loaderCount(), loaders + 1);
    EXPECT_FALSE(removed->incomingCallingSymbols.isLoaded());
    EXPECT_EQ(inspector.incomingReferences()->stateText(), "This item was removed from its file.");
    EXPECT_EQ(inspector.outgoingReferences()->stateText(), "This item was removed from its file.");
}
