// The inspector in the project window's detail column: every selection the
// window makes loads the item's references before the inspector shows it.

#include "browser/DynamicWorkspaceSymbolsList.h"
#include "browser/InspectorColumn.h"
#include "browser/ItemInspector.h"
#include "browser/ItemInspectorReferences.h"
#include "browser/ItemTableModel.h"
#include "browser/ItemsContentView.h"
#include "browser/ItemsSplitView.h"
#include "browser/ReferenceLoadingSelection.h"
#include "browser/support/ProjectWindowFixture.h"
#include "lsp/SymbolInformation.h"
#include "platform/FileUrl.h"
#include "project/support/RecordingClient.h"
#include "support/TestUtil.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace lorvane;

namespace {

struct Window {
    Window() : fixture(LanguageServer::typescript, folder(), fileurl::fileUrlFromPath(folder(), true)) {
        // Three overloads whose declarations are cut at the name share one
        // identifier.
        test::writeFile(dir / "p/src/shape.ts",
                        "class Shape {\n"
                        "  area(x: number): number;\n"
                        "  area(x: string): number;\n"
                        "  area(x: any): number { return step(x); }\n"
                        "}\n"
                        "function step(x: any) { return x; }\n");
        const std::string uri = fileurl::fileUrlFromPath(folder() + "/src/shape.ts");
        const auto item = [&](const char* name, SymbolKind kind, std::uint64_t line, std::uint64_t endLine,
                              std::uint64_t nameAt, std::shared_ptr<SymbolInformation> parent) {
            auto symbol = std::make_shared<SymbolInformation>(
                fixture.projectID, SymbolInformation::Provenance::thisProject(), name, kind, std::nullopt,
                Location{uri, LSPRange{{line, 0}, {endLine, 1}},
                         LSPRange{{line, nameAt}, {line, nameAt + std::string(name).size()}}},
                std::nullopt);
            symbol->parent = std::move(parent);
            return symbol;
        };
        shape = item("Shape", SymbolKind::Class, 0, 4, 6, nullptr);
        firstArea = item("area", SymbolKind::Method, 1, 1, 2, shape);
        secondArea = item("area", SymbolKind::Method, 2, 2, 2, shape);
        step = item("step", SymbolKind::Function, 5, 5, 9, nullptr);
        fixture.model.setWorkspaceSymbols({shape, firstArea, secondArea, step});
        window = fixture.makeWindow();
        window->referenceLoading().setClientProvider([c = client] { return c; });
        window->show();
    }

    std::string folder() const { return (dir / "p").string(); }
    ItemInspector& inspector() const { return *window->inspectorColumn()->inspector(); }
    std::vector<std::uint64_t> preparedLines() const {
        std::vector<std::uint64_t> lines;
        for (const auto& message : client->sent)
            if (message.value("method", "") == "textDocument/prepareCallHierarchy")
                lines.push_back(message["params"]["position"]["line"].get<std::uint64_t>());
        return lines;
    }
    int selectedRow() const {
        return window->itemsContentView()->table()->selectionModel()->selectedRows().value(0).row();
    }

    test::TempDir dir;
    test::ProjectWindowFixture fixture;
    std::shared_ptr<test::RecordingClient> client = std::make_shared<test::RecordingClient>();
    std::shared_ptr<SymbolInformation> shape, firstArea, secondArea, step;
    std::unique_ptr<ItemsSplitView> window;
};

}  // namespace

TEST(ProjectWindowInspector, ASelectionLoadsAndShowsTheFirstItemOfItsIdentifier) {
    Window w;
    EXPECT_EQ(w.window->detailColumn(), w.window->inspectorColumn());
    EXPECT_TRUE(w.inspector().showsNothingSelected());
    ASSERT_EQ(w.firstArea->id(), w.secondArea->id());

    // The user selects the second overload's row: its identifier is the first's.
    auto* table = w.window->itemsContentView()->table();
    const int row = *table->tableModel()->rowOfIdentifier(w.secondArea->id());
    table->selectionModel()->select(table->tableModel()->index(row, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(w.window->selectedItemIdentifier().toStdString(), w.firstArea->id());
    EXPECT_EQ(w.preparedLines(), (std::vector<std::uint64_t>{1, 1}));
    EXPECT_EQ(w.inspector().selectedSymbol(), w.firstArea);
    EXPECT_EQ(w.inspector().source()->toPlainText(), "area(x: number): number;");
    EXPECT_EQ(w.inspector().header()->locationCaption()->text(), "/src/shape.ts:2:1");
    w.window->itemsContentView()->showQuickLook();
    EXPECT_EQ(w.window->itemsContentView()->quickLookText(), "area(x: number): number;");
    w.window->itemsContentView()->quickLook()->close();

    // The parent link selects the class in the table and loads its lists.
    w.inspector().header()->parentLink()->click();
    EXPECT_EQ(w.window->selectedItemIdentifier().toStdString(), w.shape->id());
    EXPECT_EQ(w.selectedRow(), *table->tableModel()->rowOfIdentifier(w.shape->id()));
    EXPECT_EQ(w.preparedLines(), (std::vector<std::uint64_t>{1, 1, 0, 0}));
    EXPECT_EQ(w.inspector().header()->nameLabel()->text(), "Shape");
    EXPECT_EQ(w.inspector().header()->parentLine()->text(), "Top-level item");
    EXPECT_EQ(w.inspector().inputs().loadIncomingReferencesForSymbolAction.data(),
              w.window->referenceLoading().incomingLoader(w.shape->id()));

    // Deselected: nothing shows, nothing is sent.
    w.window->selectItem(QString());
    EXPECT_TRUE(w.inspector().showsNothingSelected());
    EXPECT_EQ(w.preparedLines().size(), 4u);
}

TEST(ProjectWindowInspector, AReloadThatDropsTheSelectedItemEmptiesTheInspector) {
    Window w;
    w.window->selectItem(QString::fromStdString(w.step->id()));
    ASSERT_EQ(w.inspector().header()->nameLabel()->text(), "step");

    // A load gives new objects.
    ResponseWorkspaceSymbol response;
    response.result = {std::make_shared<SymbolInformation>(*w.shape)};
    QSignalSpy stored(w.window.get(), &ItemsSplitView::loadedSymbolsStored);
    w.window->storeLoadedSymbols(response);
    ASSERT_TRUE(stored.wait(60000));
    EXPECT_TRUE(w.window->selectedItemIdentifier().isEmpty());
    EXPECT_TRUE(w.inspector().showsNothingSelected());
}

// A file whose name is not UTF-8 (Latin-1 "café.ts"): its items are
// selected and shown as any others, the parent link reaches their parent,
// and Open, which can make no editor link for them, says where they are.
TEST(ProjectWindowInspector, ItemsOfAFileWhoseNameIsNotUtf8AreSelectedShownAndLocated) {
    test::TempDir dir;
    const std::string folder = (dir / "p").string();
    const std::string path = folder + "/caf\xE9.ts";
    test::writeFile(path, "class Cafe {\n  brew(): void {}\n}\n");
    test::ProjectWindowFixture fixture(LanguageServer::typescript, folder, fileurl::fileUrlFromPath(folder, true));
    const std::string uri = fileurl::fileUrlFromPath(path);
    ASSERT_EQ(uri, "file://" + folder + "/caf%E9.ts");
    const auto item = [&](const char* name, SymbolKind kind, std::uint64_t line, std::uint64_t endLine) {
        return std::make_shared<SymbolInformation>(fixture.projectID, SymbolInformation::Provenance::thisProject(),
                                                   name, kind, std::nullopt,
                                                   Location{uri, LSPRange{{line, 0}, {endLine, 1}}, std::nullopt},
                                                   std::nullopt);
    };
    auto cafe = item("Cafe", SymbolKind::Class, 0, 2);
    auto brew = item("brew", SymbolKind::Method, 1, 1);
    brew->parent = cafe;
    fixture.model.setWorkspaceSymbols({cafe, brew});
    std::vector<QUrl> opened;
    ItemsSplitView::Actions actions;
    actions.openUrl = [&](const QUrl& url, std::function<void()>) { opened.push_back(url); };
    auto window = fixture.makeWindow(actions);
    window->show();
    ItemInspector& inspector = *window->inspectorColumn()->inspector();

    // The user selects the method's row.
    auto* table = window->itemsContentView()->table();
    const std::optional<int> row = table->tableModel()->rowOfIdentifier(brew->id());
    ASSERT_TRUE(row);
    table->selectionModel()->select(table->tableModel()->index(*row, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_FALSE(inspector.showsNothingSelected());
    EXPECT_EQ(inspector.selectedSymbol(), brew);
    EXPECT_EQ(inspector.header()->nameLabel()->text(), "brew");
    EXPECT_EQ(inspector.source()->toPlainText(), "brew(): void {}");

    // Its parent, through the inspector's link.
    inspector.header()->parentLink()->click();
    EXPECT_EQ(inspector.selectedSymbol(), cafe);
    EXPECT_EQ(table->selectionModel()->selectedRows().value(0).row(), *table->tableModel()->rowOfIdentifier(cafe->id()));

    // Open: no link to hand over; the alert names the file, as plain text.
    table->openRow(*table->tableModel()->rowOfIdentifier(cafe->id()));
    EXPECT_TRUE(opened.empty());
    ASSERT_NE(window->editorLinkAlert(), nullptr);
    EXPECT_EQ(window->editorLinkAlert()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(window->editorLinkAlert()->text().contains(QString::fromStdString(folder) + "/caf\uFFFD.ts:1"))
        << window->editorLinkAlert()->text().toStdString();
}

// Without a connected language server a section's reload (and a selection's
// load) asks nothing: the section says why, over the list it kept, until a
// load that asks.
TEST(ProjectWindowInspector, WithoutAServerTheSectionsSayWhyNothingLoads) {
    Window w;
    std::shared_ptr<LSPClient> connected = w.client;
    w.window->referenceLoading().setClientProvider([&] { return connected; });
    const QString why = QStringLiteral("Nothing was loaded: the language server was not connected.");
    // Loaded while the server ran: one caller, no callees.
    w.step->incomingCallingSymbols = LazilyLoadedSymbolReferences::some({w.shape});
    w.step->outgoingCallingSymbols = LazilyLoadedSymbolReferences::empty();
    w.window->selectItem(QString::fromStdString(w.step->id()));
    ASSERT_EQ(w.inspector().selectedSymbol(), w.step);
    ItemInspectorReferences* sections[] = {w.inspector().incomingReferences(), w.inspector().outgoingReferences()};
    const QString kept[] = {QString(), QStringLiteral("No outgoing references.")};
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(sections[i]->stateText().toStdString(), kept[i].toStdString());

    // The server goes down; the reload buttons ask nothing and say why.
    connected = nullptr;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(sections[i]->reloadButton()->isVisible());
        sections[i]->reloadButton()->click();
        EXPECT_EQ(sections[i]->stateText().toStdString(),
                  (kept[i].isEmpty() ? why : why + QLatin1Char('\n') + kept[i]).toStdString());
    }
    EXPECT_EQ(sections[0]->rows().size(), 1u) << "the caller stays listed";
    // Another item selected meanwhile loads nothing either.
    w.window->selectItem(QString::fromStdString(w.shape->id()));
    for (ItemInspectorReferences* section : sections)
        EXPECT_EQ(section->stateText().toStdString(), (why + QStringLiteral("\nReferences haven't been loaded.")).toStdString());
    EXPECT_TRUE(w.preparedLines().empty());

    // Back up: a reload asks again and the reason goes.
    connected = w.client;
    for (ItemInspectorReferences* section : sections) {
        section->reloadButton()->click();
        EXPECT_TRUE(section->isLoading());
        EXPECT_FALSE(section->stateText().contains(why));
    }
    EXPECT_EQ(w.preparedLines(), (std::vector<std::uint64_t>{0, 0}));
}
