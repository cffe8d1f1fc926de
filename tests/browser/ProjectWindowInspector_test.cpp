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
#include "browser/support/Calls.h"
#include "browser/support/ProjectWindowFixture.h"
#include "lsp/SymbolInformation.h"
#include "lsp/support/FakeServer.h"
#include "lsp/support/StandIn.h"
#include "platform/FileUrl.h"
#include "platform/MainThread.h"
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

// Builds a project window over a temporary folder with one TypeScript file and four symbols made
// by hand: class Shape, two area overloads inside it, and the free function step. Reference
// loading sends its requests to a RecordingClient, which keeps each sent message so the test can
// read requests and answer them by ID.
struct Window {
    // folder() reads dir, which is declared before fixture and so is already constructed here.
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
        // The whole range runs from (line, 0) to (endLine, 1); the name's range starts at nameAt
        // on the same line and spans the name's length. For example Shape: "class Shape" puts S at
        // column 6, giving 0:6–0:11; step: "function step" gives 5:9–5:13.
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
        // Symbols go into the model before the window is made, so its table starts with the four
        // rows.
        fixture.model.setWorkspaceSymbols({shape, firstArea, secondArea, step});
        window = fixture.makeWindow();
        // The provider captures its own copy of the client pointer, so every load the window
        // starts is recorded in client->sent.
        window->referenceLoading().setClientProvider([c = client] { return c; });
        window->show();
    }

    std::string folder() const { return (dir / "p").string(); }
    ItemInspector& inspector() const { return *window->inspectorColumn()->inspector(); }
    // Line numbers of the prepareCallHierarchy requests in send order; messages without a method
    // give "" and are skipped.
    std::vector<std::uint64_t> preparedLines() const {
        std::vector<std::uint64_t> lines;
        for (const auto& message : client->sent)
            if (message.value("method", "") == "textDocument/prepareCallHierarchy")
                lines.push_back(message["params"]["position"]["line"].get<std::uint64_t>());
        return lines;
    }
    int selectedRow() const {
        // With nothing selected, value(0) gives an invalid index whose row() is -1.
        return window->itemsContentView()->table()->selectionModel()->selectedRows().value(0).row();
    }
    // Request IDs of the prepare requests, in the same order as preparedLines.
    std::vector<std::uint64_t> prepareIDs() const {
        std::vector<std::uint64_t> ids;
        for (const auto& message : client->sent)
            if (message.value("method", "") == "textDocument/prepareCallHierarchy")
                ids.push_back(message["id"].get<std::uint64_t>());
        return ids;
    }
    // Answers the prepare request with step, then the calls request with
    // calls from or to other.
    void answerLoad(std::uint64_t prepareID, CallDirection direction, const std::shared_ptr<SymbolInformation>& other) {
        client->answer(prepareID, nlohmann::json::array({test::hierarchyItemOf(*step).encode()}));
        test::drainEvents();
        client->answer(client->lastRequestID(), test::callsAnswer(direction, {other}));
        test::drainEvents();
    }
    // A Reload that gives copies of the four items, which it stores in
    // their place; the copies, in the order shape, the two areas, step.
    std::vector<std::shared_ptr<SymbolInformation>> reload() {
        ResponseWorkspaceSymbol response;
        for (const auto& item : {shape, firstArea, secondArea, step})
            response.result.push_back(std::make_shared<SymbolInformation>(*item));
        QSignalSpy stored(window.get(), &ItemsSplitView::loadedSymbolsStored);
        window->storeLoadedSymbols(response);
        EXPECT_TRUE(stored.wait(60000));
        return response.result;
    }

    test::TempDir dir;
    test::ProjectWindowFixture fixture;
    std::shared_ptr<test::RecordingClient> client = std::make_shared<test::RecordingClient>();
    std::shared_ptr<SymbolInformation> shape, firstArea, secondArea, step;
    // Declared last, so the window is destroyed before the symbols, the client, the fixture and
    // the folder.
    std::unique_ptr<ItemsSplitView> window;
};

}  // namespace

TEST(ProjectWindowInspector, ASelectionLoadsAndShowsTheFirstItemOfItsIdentifier) {
    Window w;
    EXPECT_EQ(w.window->detailColumn(), w.window->inspectorColumn());
    EXPECT_TRUE(w.inspector().showsNothingSelected());
    // The test depends on the two overloads sharing one identifier.
    ASSERT_EQ(w.firstArea->id(), w.secondArea->id());

    // The user selects the second overload's row: its identifier is the first's.
    auto* table = w.window->itemsContentView()->table();
    // rowOfIdentifier finds rows by identifier, so this is the row of both overloads.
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
    // Shape has no parent, so the parent line says it is top-level.
    EXPECT_EQ(w.inspector().header()->parentLine()->text(), "Top-level item");
    // The inspector's action is the very object the reference loading holds for Shape's
    // identifier.
    EXPECT_EQ(w.inspector().inputs().loadIncomingReferencesForSymbolAction.data(),
              w.window->referenceLoading().incomingLoader(w.shape->id()));

    // Deselected: nothing shows, nothing is sent.
    w.window->selectItem(QString());
    EXPECT_TRUE(w.inspector().showsNothingSelected());
    // Clearing the selection sends nothing: the count stays at four.
    EXPECT_EQ(w.preparedLines().size(), 4u);
}

TEST(ProjectWindowInspector, AReloadThatDropsTheSelectedItemEmptiesTheInspector) {
    Window w;
    w.window->selectItem(QString::fromStdString(w.step->id()));
    ASSERT_EQ(w.inspector().header()->nameLabel()->text(), "step");

    // A load gives new objects.
    ResponseWorkspaceSymbol response;
    // The new list holds only a copy of Shape, so step's identifier is no longer present.
    response.result = {std::make_shared<SymbolInformation>(*w.shape)};
    QSignalSpy stored(w.window.get(), &ItemsSplitView::loadedSymbolsStored);
    w.window->storeLoadedSymbols(response);
    ASSERT_TRUE(stored.wait(60000));
    // The selection is cleared together with the inspector.
    EXPECT_TRUE(w.window->selectedItemIdentifier().isEmpty());
    EXPECT_TRUE(w.inspector().showsNothingSelected());
}

// A Reload stores new items in place of the ones that the selected item's
// lists name; here its own item carries its loaded lists over. Those lists
// no longer say what calls what: both sections say that they are out of date
// (neither "No incoming references." nor the old rows), and their reloads
// list the new items.
TEST(ProjectWindowInspector, ListsWhoseItemsAReloadReplacedAreOutOfDateUntilReloaded) {
    Window w;
    w.window->selectItem(QString::fromStdString(w.step->id()));
    ASSERT_EQ(w.prepareIDs().size(), 2u);
    // The first prepare belongs to the incoming section and the second to the outgoing one; each
    // is answered with shape on the other side of the call.
    w.answerLoad(w.prepareIDs()[0], CallDirection::incoming, w.shape);
    w.answerLoad(w.prepareIDs()[1], CallDirection::outgoing, w.shape);
    ItemInspectorReferences* sections[] = {w.inspector().incomingReferences(), w.inspector().outgoingReferences()};
    for (ItemInspectorReferences* section : sections)
        ASSERT_EQ(section->rows().size(), 1u);

    const auto items = w.reload();
    const std::shared_ptr<SymbolInformation> newShape = items[0];
    // After the reload the inspector shows the copy of step, found by its identifier.
    ASSERT_EQ(w.inspector().selectedSymbol(), items[3]);
    for (ItemInspectorReferences* section : sections) {
        // Each section drops its rows, stops loading and offers its reload button.
        EXPECT_EQ(section->stateText().toStdString(), "References are out of date. Reload to load them again.");
        EXPECT_TRUE(section->rows().empty());
        EXPECT_FALSE(section->isLoading());
        ASSERT_TRUE(section->reloadButton()->isVisible());
    }

    const CallDirection directions[] = {CallDirection::incoming, CallDirection::outgoing};
    for (int i = 0; i < 2; ++i) {
        // Each reload sends a fresh prepare, so the latest prepare ID is the one answered.
        sections[i]->reloadButton()->click();
        EXPECT_TRUE(sections[i]->isLoading());
        w.answerLoad(w.prepareIDs().back(), directions[i], newShape);
        EXPECT_EQ(sections[i]->stateText(), "");
        ASSERT_EQ(sections[i]->rows().size(), 1u);
        const auto& list = i == 0 ? w.inspector().selectedSymbol()->incomingCallingSymbols
                                  : w.inspector().selectedSymbol()->outgoingCallingSymbols;
        // shared_ptr equality compares addresses, so the list must hold the reloaded Shape object
        // itself, not an equal copy.
        EXPECT_EQ(list.symbols(), LazilyLoadedSymbolReferences::Items{newShape});
    }
}

// A Reload that lands while the selected item's lists load: the loads the
// user asked for carry on for the new item of the same identifier, which
// the inspector shows, whichever step each was at. Neither list ends at
// "References haven't been loaded.".
TEST(ProjectWindowInspector, LoadsUnderWayWhenAReloadLandsEndLoadedOnTheNewItem) {
    Window w;
    w.window->selectItem(QString::fromStdString(w.step->id()));
    ASSERT_EQ(w.prepareIDs().size(), 2u);
    // The callers' request is asked, the callees' not prepared yet.
    const std::uint64_t outgoingPrepare = w.prepareIDs()[1];
    w.client->answer(w.prepareIDs()[0], nlohmann::json::array({test::hierarchyItemOf(*w.step).encode()}));
    test::drainEvents();
    // Answering the incoming prepare sends the incoming calls request; it is the latest request,
    // and the reload lands while it is pending.
    const std::uint64_t incomingCalls = w.client->lastRequestID();
    ItemInspectorReferences* sections[] = {w.inspector().incomingReferences(), w.inspector().outgoingReferences()};

    const auto items = w.reload();
    const std::shared_ptr<SymbolInformation> newShape = items[0], newStep = items[3];
    ASSERT_EQ(w.inspector().selectedSymbol(), newStep);
    // The reload keeps both loads running: one waiting on calls, one still on prepare.
    for (ItemInspectorReferences* section : sections)
        EXPECT_TRUE(section->isLoading());

    // The answer names the old Shape, yet the list ends holding the reloaded Shape object.
    w.client->answer(incomingCalls, test::callsAnswer(CallDirection::incoming, {w.shape}));
    test::drainEvents();
    w.answerLoad(outgoingPrepare, CallDirection::outgoing, w.shape);
    for (ItemInspectorReferences* section : sections) {
        EXPECT_FALSE(section->isLoading());
        EXPECT_EQ(section->stateText(), "");
        ASSERT_EQ(section->rows().size(), 1u);
    }
    EXPECT_EQ(newStep->incomingCallingSymbols.symbols(), LazilyLoadedSymbolReferences::Items{newShape});
    EXPECT_EQ(newStep->outgoingCallingSymbols.symbols(), LazilyLoadedSymbolReferences::Items{newShape});
}

// A file whose name is not UTF-8 (Latin-1 "café.ts"): its items are
// selected and shown as any others, the parent link reaches their parent,
// and Open, which can make no editor link for them, says where they are.
TEST(ProjectWindowInspector, ItemsOfAFileWhoseNameIsNotUtf8AreSelectedShownAndLocated) {
    test::TempDir dir;
    const std::string folder = (dir / "p").string();
    // A raw 0xE9 byte, which is not valid UTF-8 on its own.
    const std::string path = folder + "/caf\xE9.ts";
    test::writeFile(path, "class Cafe {\n  brew(): void {}\n}\n");
    test::ProjectWindowFixture fixture(LanguageServer::typescript, folder, fileurl::fileUrlFromPath(folder, true));
    const std::string uri = fileurl::fileUrlFromPath(path);
    // The URI percent-escapes the raw byte as %E9.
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
    // Records each URL handed over and ignores the callback.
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
    // No URL reaches openUrl; an alert appears instead.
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
    // The provider captures connected by reference, so each assignment below applies to the next
    // load.
    w.window->referenceLoading().setClientProvider([&] { return connected; });
    const QString why = QStringLiteral("Nothing was loaded: the language server was not connected.");
    // Loaded while the server ran: one caller, no callees.
    w.step->incomingCallingSymbols = LazilyLoadedSymbolReferences::some({w.shape});
    w.step->outgoingCallingSymbols = LazilyLoadedSymbolReferences::empty();
    w.window->selectItem(QString::fromStdString(w.step->id()));
    ASSERT_EQ(w.inspector().selectedSymbol(), w.step);
    ItemInspectorReferences* sections[] = {w.inspector().incomingReferences(), w.inspector().outgoingReferences()};
    // The incoming section lists its caller and so has no state text; the empty outgoing list says
    // so.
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
    // No prepare request was sent at any point while the server was down.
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

// The calls of a file whose name is not UTF-8 (Latin-1 "café.ts") through a
// stand-in server that names the file as typescript-language-server does:
// it keeps the escapes of our "caf%E9.ts" as text and escapes their percent
// signs, "caf%25E9.ts". The inspector shows the calls; beside a file named
// "caf%E9.ts" as it is written, which the server names alike, it says that
// it cannot tell which file they are in.
TEST(ProjectWindowInspector, CallsOfAFileWhoseNameIsNotUtf8ShowAsTheServerNamesThem) {
    test::ScopedDelayScale fast(0.01);
    struct Case {
        const char* what;
        bool withPercentFile;
        std::vector<std::string> callees;  // of brew
        std::string calleesText;
        std::vector<std::string> callers;  // of cafeAuLait
        std::string callersText;
    };
    // Alone, each call is matched to its item; beside a file that the server names the same way,
    // no row is shown and a count of the hidden references is given instead.
    const Case cases[] = {
        {"the file alone", false, {"cafeAuLait"}, "", {"brew"}, ""},
        {"beside a file named as the server names it", true, {},
         "1 outgoing reference is not shown: the language server names its file as it names another file of the "
         "project.",
         {},
         "1 incoming reference is not shown: the language server names its file as it names another file of the "
         "project."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeServer server(nlohmann::json::object());
        const std::string folder = server.projectDirectory();
        const std::string path = folder + "/caf\xE9.ts";
        // The temporary folder's removal cannot name a file whose name is not UTF-8.
        struct RemovedAtEnd {
            std::string path;
            ~RemovedAtEnd() {
                std::error_code error;
                std::filesystem::remove(path, error);
            }
        } removedAtEnd{path};
        test::writeFile(path, "function cafeAuLait(n: number) { return n * 2; }\n"
                              "class Barista {\n"
                              "  brew() { return cafeAuLait(3); }\n"
                              "}\n");
        const std::string uri = fileurl::fileUrlFromPath(path);
        // The server's name for the file has the percent sign itself escaped, %25E9.
        const std::string serversURI = fileurl::fileUrlFromPath(folder) + "/caf%25E9.ts";
        ASSERT_EQ(uri, fileurl::fileUrlFromPath(folder) + "/caf%E9.ts");

        const auto range = [](std::uint64_t line, std::uint64_t start, std::uint64_t endLine, std::uint64_t end) {
            return LSPRange{{line, start}, {endLine, end}};
        };
        const auto serverItem = [&](const char* name, SymbolKind kind, LSPRange whole, LSPRange selection) {
            return CallHierarchyItem{name, kind, std::nullopt, serversURI, whole, selection, std::nullopt}.encode();
        };
        // The selections are the names: "function " is 9 characters, so cafeAuLait spans 0:9–0:19,
        // and brew spans 2:2–2:6.
        const auto cafeItem = serverItem("cafeAuLait", SymbolKind::Function, range(0, 0, 0, 48), range(0, 9, 0, 19));
        const auto brewItem = serverItem("brew", SymbolKind::Method, range(2, 2, 2, 34), range(2, 2, 2, 6));
        // One scripted reply, holding the given result.
        const auto reply = [](nlohmann::json result) {
            return nlohmann::json::array({{{"reply", std::move(result)}}});
        };
        // The reply is chosen by the request's item name: the named item gets the single call, and
        // any other item gets an empty array.
        const auto byItemName = [&](const char* name, nlohmann::json calls) {
            return nlohmann::json::array({{{"byParam", "/params/item/name"},
                                           {"cases", {{name, reply(nlohmann::json::array({std::move(calls)}))}}},
                                           {"otherwise", reply(nlohmann::json::array())}}});
        };
        // Prepare replies are chosen by the request's line, matched as text: "0" gives cafeAuLait
        // and "2" gives brew. The call ranges 2:18–2:28 cover "cafeAuLait" inside "  brew() {
        // return cafeAuLait(3); }".
        const nlohmann::json script = {
            {"on",
             {{"initialize", reply({{"capabilities", nlohmann::json::object()}})},
              {"textDocument/prepareCallHierarchy",
               nlohmann::json::array({{{"byParam", "/params/position/line"},
                                       {"cases",
                                        {{"0", reply(nlohmann::json::array({cafeItem}))},
                                         {"2", reply(nlohmann::json::array({brewItem}))}}},
                                       {"otherwise", reply(nlohmann::json::array())}}})},
              {"callHierarchy/incomingCalls",
               byItemName("cafeAuLait", {{"from", brewItem},
                                         {"fromRanges", nlohmann::json::array({range(2, 18, 2, 28).encode()})}})},
              {"callHierarchy/outgoingCalls",
               byItemName("brew", {{"to", cafeItem},
                                   {"fromRanges", nlohmann::json::array({range(2, 18, 2, 28).encode()})}})}}}};
        // The script is written in the project folder's parent directory, not inside the project.
        test::writeFile(std::filesystem::path(folder).parent_path() / "script.json", script.dump());

        const std::string projectID = fileurl::fileUrlFromPath(folder, true);
        test::ProjectWindowFixture fixture(LanguageServer::typescript, folder, projectID);
        const ProjectConfig config = test::projectConfig(server.config(LanguageServer::typescript), folder);
        auto manager = makeSharedQObject<LanguageServerManager>(config.languageServerConfig, config.directory);
        test::registerOpenProject(projectID, config, fixture.model, manager);
        manager->startServer();
        // Loads start only after the server reports that its first indexing is done.
        ASSERT_TRUE(test::waitUntil([&] { return manager->serverFinishedInitialIndexing(); }));

        const auto item = [&](const char* name, SymbolKind kind, const std::string& file, LSPRange whole) {
            return std::make_shared<SymbolInformation>(projectID, SymbolInformation::Provenance::thisProject(), name,
                                                       kind, std::nullopt, Location{file, whole, std::nullopt},
                                                       std::nullopt);
        };
        // The model's items use this program's URI, while every item the server sends uses
        // serversURI.
        auto cafeAuLait = item("cafeAuLait", SymbolKind::Function, uri, range(0, 0, 0, 48));
        auto barista = item("Barista", SymbolKind::Class, uri, range(1, 0, 3, 1));
        auto brew = item("brew", SymbolKind::Method, uri, range(2, 2, 2, 34));
        brew->parent = barista;
        ModelData::SymbolList symbols{cafeAuLait, barista, brew};
        if (c.withPercentFile) {
            const std::string other = folder + "/caf%E9.ts";
            test::writeFile(other, "function pour() {}\n");
            // The literally named caf%E9.ts has exactly the server's URI for the Latin-1 file, so
            // that URI matches two files.
            ASSERT_EQ(fileurl::fileUrlFromPath(other), serversURI);
            symbols.push_back(item("pour", SymbolKind::Function, serversURI, range(0, 0, 3, 1)));
        }
        fixture.model.setWorkspaceSymbols(symbols);
        auto window = fixture.makeWindow();
        window->show();
        ItemInspector& inspector = *window->inspectorColumn()->inspector();
        ReferenceLoadingSelection& loading = window->referenceLoading();

        // Selects the symbol and waits until both loaders exist and are idle and both of its lists
        // are loaded; it returns whether that happened in time.
        const auto loaded = [&](const std::shared_ptr<SymbolInformation>& symbol) {
            // Its identifier holds the file's name, which is no UTF-8 text.
            window->selectItem(std::optional<std::string>(symbol->id()));
            return test::waitUntil([&] {
                LoadReferencesForSymbolAction* incoming = loading.incomingLoader(symbol->id());
                LoadReferencesForSymbolAction* outgoing = loading.outgoingLoader(symbol->id());
                return incoming && outgoing && incoming->stage() == LoadReferencesForSymbolAction::Stage::idle &&
                       outgoing->stage() == LoadReferencesForSymbolAction::Stage::idle &&
                       symbol->incomingCallingSymbols.isLoaded() && symbol->outgoingCallingSymbols.isLoaded();
            });
        };
        // Each row's name comes from its child label named "referenceName".
        const auto names = [](const ItemInspectorReferences& section) {
            std::vector<std::string> out;
            for (QWidget* row : section.rows())
                out.push_back(row->findChild<QLabel*>(QStringLiteral("referenceName"))->text().toStdString());
            return out;
        };
        ASSERT_TRUE(loaded(brew));
        EXPECT_EQ(names(*inspector.outgoingReferences()), c.callees);
        EXPECT_EQ(inspector.outgoingReferences()->stateText().toStdString(), c.calleesText);
        // The script gives brew no callers.
        EXPECT_EQ(inspector.incomingReferences()->stateText(), "No incoming references.");
        ASSERT_TRUE(loaded(cafeAuLait));
        EXPECT_EQ(names(*inspector.incomingReferences()), c.callers);
        EXPECT_EQ(inspector.incomingReferences()->stateText().toStdString(), c.callersText);
        // The lists are compared only when the file name is not ambiguous; with two matching
        // files, neither list names an item.
        if (!c.withPercentFile) {
            EXPECT_EQ(brew->outgoingCallingSymbols.symbols(), ModelData::SymbolList{cafeAuLait});
            EXPECT_EQ(cafeAuLait->incomingCallingSymbols.symbols(), ModelData::SymbolList{brew});
        }
        // The server is shut down before the next case starts its own.
        manager->shutdownServer();
    }
}
