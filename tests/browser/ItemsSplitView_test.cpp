#include "browser/InspectorColumn.h"
#include "browser/ItemScopeBarView.h"
#include "browser/ItemsContentView.h"
#include "browser/ItemsSplitView.h"
#include "browser/ProgressCircle.h"
#include "browser/ProjectSettingsPanes.h"
#include "lsp/LSPResponse.h"
#include "platform/BackgroundPool.h"
#include "platform/FileUrl.h"
#include "platform/MainThread.h"
#include "lsp/DocumentSymbol.h"
#include "project/SourceKitLSPSymbolUpsert.h"
#include "project/CustomItemType.h"
#include "project/LanguageServerStatus.h"

#include "support/ProjectWindowFixture.h"
#include "lsp/support/FakeServer.h"
#include "lsp/support/StandIn.h"
#include "support/LogCapture.h"
#include "support/QtWarnings.h"
#include "support/TestUtil.h"
#include "support/WidgetGeometry.h"

#include <QHeaderView>
#include <QApplication>
#include <QAbstractButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>
#include <QTreeView>

#include <QFontDatabase>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <utility>

using namespace lorvane;
using test::item;
using Selection = ItemsSplitView::NavigationSelection;

namespace {

// Collects the display text of each row directly under parent, in row order. With the default
// invalid parent these are the sidebar's top-level rows; with a section's index they are that
// section's children, one level deep only.
QStringList texts(const QStandardItemModel* model, const QModelIndex& parent = QModelIndex()) {
    QStringList out;
    for (int row = 0; row < model->rowCount(parent); ++row)
        out << model->index(row, 0, parent).data().toString();
    return out;
}

// Reads a sidebar row's badge from the role these tests use, Qt::UserRole + 3. A row with no value
// there converts to 0, the same as an empty badge.
int badge(const QModelIndex& index) { return index.data(Qt::UserRole + 3).toInt(); }

// Finds a kind's row under the third top-level row, "Built-in Item types". The kinds are assumed
// to sit in raw-value order starting at 1, so the kind whose raw value is n is on row n - 1; the
// first test checks that this order runs from File to TypeParameter.
QModelIndex kindRow(const ItemsSplitView& window, SymbolKind kind) {
    return window.sidebarModel()->index(rawValue(kind) - 1, 0, window.sidebarModel()->index(2, 0));
}

// Lists the column titles in the order the header shows them. Each visual position is mapped back
// to its logical section before the model is asked, so a column the user moved would be listed in
// its new place.
std::vector<std::string> headers(QTableView* table) {
    std::vector<std::string> out;
    for (int visual = 0; visual < table->horizontalHeader()->count(); ++visual)
        out.push_back(table->model()
                          ->headerData(table->horizontalHeader()->logicalIndex(visual), Qt::Horizontal)
                          .toString()
                          .toStdString());
    return out;
}

// Four items chosen to exercise filters and scopes: two classes, a method contained in Widget, and
// a function in src2/. That folder's name begins with "src", so scoping to src/ has to match whole
// folders and not prefixes.
ModelData::SymbolList someItems() {
    return {item("Widget", SymbolKind::Class, "file:///p/src/a.ts"),
            item("setWidth", SymbolKind::Method, "file:///p/src/a.ts", "Widget"),
            item("Gadget", SymbolKind::Class, "file:///p/lib/b.ts"),
            item("wide", SymbolKind::Function, "file:///p/src2/c.ts")};
}

// Builds a custom type that matches names beginning with "set"; of someItems only setWidth
// qualifies, which is why its list has one row. The "<b>" in the name lets the tests check that
// titles show as plain text and not as rich text.
std::shared_ptr<CustomItemType> settersType(std::vector<CustomItemTypeFieldMatch> fieldMatches = {}) {
    return CustomItemType::create(
        "Setters <b>", Predicate(CompoundPredicate{CompoundPredicateType::andPredicate,
                                                  {ComparisonPredicate{"symbolName", PredicateOperatorType::beginsWith,
                                                                       "set"}}}),
        false, std::move(fieldMatches));
}

}  // namespace

TEST(ItemsSplitView, FreshSidebarListsEveryKindWithoutBadgesAndSettingsForTheRightServers) {
    struct Case {
        LanguageServer serverType;
        bool hasSettings;
    };
    // Each case builds its own fixture, so the server type alone decides whether the fourth
    // top-level row, Project Settings, exists; Solargraph gets none and has three rows.
    for (const Case c : {Case{LanguageServer::typescript, true}, Case{LanguageServer::sourceKitLSP, true},
                         Case{LanguageServer::solargraph, false}}) {
        test::ProjectWindowFixture t(c.serverType);
        auto window = t.makeWindow();
        const QStandardItemModel* sidebar = window->sidebarModel();
        QStringList top = texts(sidebar);
        EXPECT_EQ(top.value(0), QStringLiteral("All items"));
        EXPECT_EQ(top.value(2), QStringLiteral("Built-in Item types"));
        EXPECT_EQ(top.size(), c.hasSettings ? 4 : 3);
        if (c.hasSettings) {
            EXPECT_EQ(top.value(3), QStringLiteral("Project Settings"));
        }
        // The custom-types section has no types yet, so its single child is the "None Yet…"
        // placeholder.
        EXPECT_EQ(texts(sidebar, sidebar->index(1, 0)), QStringList{QStringLiteral("None Yet…")});
        const QStringList kinds = texts(sidebar, sidebar->index(2, 0));
        // The built-in section lists 26 kinds. Each badge is 0 because the fixture's model is
        // still empty when the window is made.
        ASSERT_EQ(kinds.size(), 26);
        EXPECT_EQ(kinds.first(), QStringLiteral("File"));
        EXPECT_EQ(kinds.last(), QStringLiteral("TypeParameter"));
        for (int row = 0; row < 26; ++row)
            EXPECT_EQ(badge(sidebar->index(row, 0, sidebar->index(2, 0))), 0);
        // A fresh window opens on All items, in its navigation state and in the sidebar's current
        // row alike.
        EXPECT_EQ(window->navigationSelection(), Selection::allItems());
        EXPECT_EQ(window->sidebar()->currentIndex().data().toString(), QStringLiteral("All items"));
        // Headers are not selectable.
        EXPECT_FALSE(sidebar->index(2, 0).flags() & Qt::ItemIsSelectable);
    }
}

TEST(ItemsSplitView, BadgesCountTheModelsItemsAndGroups) {
    test::ProjectWindowFixture t;
    auto window = t.makeWindow();
    // The items arrive after the window exists, so the badges are checked as they follow model
    // changes and not as counted once at construction.
    t.model.setWorkspaceSymbols(someItems());
    // Marking b.ts removed keeps Gadget in the list: All items still counts all four, and Class
    // counts Widget and Gadget, 2.
    t.model.markSymbolsRemoved("/p/lib/b.ts");
    EXPECT_EQ(badge(window->sidebarModel()->index(0, 0)), 4) << "removed items count";
    EXPECT_EQ(badge(kindRow(*window, SymbolKind::Class)), 2);
    EXPECT_EQ(badge(kindRow(*window, SymbolKind::Method)), 1);
    EXPECT_EQ(badge(kindRow(*window, SymbolKind::Struct)), 0);
    // An empty list brings the All items badge back to 0.
    t.model.setWorkspaceSymbols({});
    EXPECT_EQ(badge(window->sidebarModel()->index(0, 0)), 0);
}

TEST(ItemsSplitView, ContentFollowsTheSidebarKeepingTheFilterWithinAGroup) {
    test::ProjectWindowFixture t;
    // Here the symbols are set before the window, so its first list is filled when it is built.
    t.model.setWorkspaceSymbols(someItems());
    auto window = t.makeWindow();
    ItemsContentView* all = window->itemsContentView();
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->navigationTitle(), QStringLiteral("Items"));
    // The All items list has a Kind column; the per-kind lists below have none, since every row
    // there shares one kind.
    EXPECT_EQ(headers(all->table()), (std::vector<std::string>{"", "Kind", "Name", "Container", "Open"}));
    EXPECT_EQ(all->table()->model()->rowCount(), 4);

    window->sidebar()->setCurrentIndex(kindRow(*window, SymbolKind::Class));
    ItemsContentView* classes = window->itemsContentView();
    ASSERT_NE(classes, nullptr);
    EXPECT_EQ(window->navigationSelection(), Selection::builtInItemType(SymbolKind::Class));
    EXPECT_EQ(headers(classes->table()), (std::vector<std::string>{"", "Name", "Container", "Open"}));
    EXPECT_EQ(classes->table()->model()->rowCount(), 2);
    // "wid" keeps Widget and drops Gadget. "wide" would also match, but it is a Function and was
    // never in the Class list.
    classes->setSearchTerm(QStringLiteral("wid"));
    EXPECT_EQ(classes->table()->model()->rowCount(), 1);

    // Another kind: the same list, the filter kept.
    window->setNavigationSelection(Selection::builtInItemType(SymbolKind::Method));
    // Switching kinds within the same section reuses the same view object, which is why the
    // pointers compare equal and the search term survives. The Method list with "wid" still shows
    // setWidth, one row.
    EXPECT_EQ(window->itemsContentView(), classes);
    EXPECT_EQ(classes->searchTerm(), QStringLiteral("wid"));
    EXPECT_EQ(classes->table()->model()->rowCount(), 1);

    // Another group: built afresh, the filter empty.
    window->setNavigationSelection(Selection::allItems());
    // Leaving the kinds section replaces the view, so the new All items list starts with no
    // filter.
    EXPECT_TRUE(window->itemsContentView()->searchTerm().isEmpty());

    // No selection shows a message in place of a list. Its page asks for at least
    // placeholderWidth, so the message is not squeezed into a narrow column.
    window->setNavigationSelection(std::nullopt);
    EXPECT_EQ(window->itemsContentView(), nullptr);
    EXPECT_EQ(window->contentMessage(), QStringLiteral("No view selected."));
    EXPECT_GE(window->contentStack()->currentWidget()->sizeHint().width(), ItemsSplitView::placeholderWidth);

    // An ID that no custom type has shows a message naming that ID, not an empty list.
    window->setNavigationSelection(Selection::customItemType("cit_gone"));
    EXPECT_EQ(window->contentMessage(), QStringLiteral("Couldn't find custom item type with ID cit_gone"));
}

TEST(ItemsSplitView, ReturningToAGroupShowsItsListAfreshForTheNewSelection) {
    test::ProjectWindowFixture t;
    t.model.setWorkspaceSymbols(someItems());
    auto window = t.makeWindow();
    window->setNavigationSelection(Selection::builtInItemType(SymbolKind::Class));
    window->itemsContentView()->setSearchTerm(QStringLiteral("wid"));
    // The filter and the scroll position set here are state that must not carry over into the view
    // built when the kinds section is entered again.
    window->itemsContentView()->table()->scrollToBottom();
    window->setNavigationSelection(Selection::allItems());
    window->itemsContentView()->setSearchTerm(QStringLiteral("set"));

    // Back to the kinds, at another kind: no filter, every item of that kind.
    window->setNavigationSelection(Selection::builtInItemType(SymbolKind::Method));
    ItemsContentView* methods = window->itemsContentView();
    ASSERT_NE(methods, nullptr);
    EXPECT_TRUE(methods->searchTerm().isEmpty());
    EXPECT_EQ(methods->table()->model()->rowCount(), 1);
    EXPECT_EQ(headers(methods->table()), (std::vector<std::string>{"", "Name", "Container", "Open"}));

    window->setNavigationSelection(Selection::allItems());
    EXPECT_TRUE(window->itemsContentView()->searchTerm().isEmpty());
    // All items is built afresh as well: no filter and all four rows.
    EXPECT_EQ(window->itemsContentView()->table()->model()->rowCount(), 4);
}

TEST(ItemsSplitView, ScopeAndFilterNarrowTheRowsAndTheScopeSurvivesTheSidebar) {
    test::ProjectWindowFixture t;
    t.model.setWorkspaceSymbols(someItems());
    // Three top-level scopes give the scope bar four buttons, the unscoped one first, so index 2
    // is src/.
    t.model.setTopLevelScopes({{"lib/", "file:///p/lib/"}, {"src/", "file:///p/src/"}, {"src2/", "file:///p/src2/"}});
    auto window = t.makeWindow();
    window->show();
    ItemsContentView* list = window->itemsContentView();
    ASSERT_EQ(list->scopeBar()->buttons().size(), 4u);
    // A clicked scope becomes the window's itemScope. With src/ the a.ts items Widget and setWidth
    // remain, 2 rows, while c.ts under src2/ is left out; typing "set" then keeps only setWidth.
    QTest::mouseClick(list->scopeBar()->buttons()[2], Qt::LeftButton);
    EXPECT_EQ(window->itemScope().name, "src/");
    EXPECT_EQ(list->table()->model()->rowCount(), 2) << "src2/ is not in src/";
    QTest::keyClicks(list->filterField(), QStringLiteral("set"));
    EXPECT_EQ(list->table()->model()->rowCount(), 1);

    // The Class list built for the new selection takes src/ from the window but not the filter.
    // Widget is the only class under src/, and the same scope button shows as selected.
    window->setNavigationSelection(Selection::builtInItemType(SymbolKind::Class));
    EXPECT_EQ(window->itemsContentView()->table()->model()->rowCount(), 1);
    EXPECT_TRUE(window->itemsContentView()->scopeBar()->buttons()[2]->isSelected());
}

TEST(ItemsSplitView, CustomTypeShowsItsNameAndFieldMatchColumnsAndFollowsTypeChanges) {
    test::ProjectWindowFixture t;
    t.model.setWorkspaceSymbols(someItems());
    // Two field matches turn into two columns after the fixed ones, titled A and B.
    auto type = settersType({CustomItemTypeFieldMatch("citfm_a", "A", "a"),
                             CustomItemTypeFieldMatch("citfm_b", "B", "b")});
    t.projectManager().addCustomItemType(type);
    auto window = t.makeWindow();
    // The custom type becomes the only child of the second top-level row, replacing the "None
    // Yet…" placeholder.
    EXPECT_EQ(texts(window->sidebarModel(), window->sidebarModel()->index(1, 0)),
              QStringList{QStringLiteral("Setters <b>")});

    window->setNavigationSelection(Selection::customItemType(type->id()));
    ItemsContentView* list = window->itemsContentView();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->navigationTitle(), QStringLiteral("Setters <b>"));
    // Plain text format keeps "<b>" as literal characters in the title, where rich text would have
    // made the rest bold.
    EXPECT_EQ(list->titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(headers(list->table()), (std::vector<std::string>{"", "Name", "Container", "Open", "A", "B"}));
    EXPECT_EQ(list->table()->model()->rowCount(), 1);

    // The editor changes the type and the project says so: the columns are
    // reconciled although the selection stays.
    list->table()->horizontalHeader()->resizeSection(5, 123);
    type->setFieldMatches({CustomItemTypeFieldMatch("citfm_b", "B", "b"), CustomItemTypeFieldMatch("citfm_c", "C", "c")});
    // Publishing the changed type through the project manager updates the existing list in place:
    // the view pointer stays the same while A is dropped and C is added.
    t.projectManager().setCustomItemTypes({type});
    EXPECT_EQ(window->itemsContentView(), list);
    EXPECT_EQ(headers(list->table()), (std::vector<std::string>{"", "Name", "Container", "Open", "B", "C"}));
    // The column is looked up by its match ID and not by position, because reconciling moved B
    // from column 5 to column 4.
    EXPECT_EQ(list->table()->horizontalHeader()->sectionSize(list->table()->tableModel()->columnOfCustomColumn("citfm_b")),
              123);
    // An empty "and" predicate matches every item, so all four appear. The list follows changes
    // made to the shared type object itself, without a further setCustomItemTypes.
    type->setPredicate(Predicate::emptyAnd());
    EXPECT_EQ(list->table()->model()->rowCount(), 4);

    // Removing every type leaves the selection on an ID that no longer exists, so the page shows
    // the not-found message for it.
    t.projectManager().setCustomItemTypes({});
    EXPECT_EQ(window->contentMessage(), QStringLiteral("Couldn't find custom item type with ID ") +
                                            QString::fromStdString(type->id()));
}

TEST(ItemsSplitView, ItemTypeSectionOnlyAsksForTheEditor) {
    test::ProjectWindowFixture t;
    auto type = settersType();
    t.projectManager().addCustomItemType(type);
    auto window = t.makeWindow();
    window->show();
    // The plus button only emits addItemTypeRequested and opens no editor itself, so counting the
    // signal is the whole check.
    QSignalSpy add(window.get(), &ItemsSplitView::addItemTypeRequested);
    auto* plus = window->findChild<QToolButton*>(QStringLiteral("addItemTypeButton"));
    ASSERT_NE(plus, nullptr);
    QTest::mouseClick(plus, Qt::LeftButton);
    EXPECT_EQ(add.count(), 1);
    // The section cannot be collapsed.
    window->sidebar()->collapse(window->sidebarModel()->index(1, 0));
    EXPECT_TRUE(window->sidebar()->isExpanded(window->sidebarModel()->index(1, 0)));
    window->sidebar()->collapse(window->sidebarModel()->index(2, 0));
    EXPECT_FALSE(window->sidebar()->isExpanded(window->sidebarModel()->index(2, 0)));
}

TEST(ItemsSplitView, SelectItemSelectsOrSwitchesToAllItemsAndReportsChanges) {
    test::ProjectWindowFixture t;
    t.model.setWorkspaceSymbols(someItems());
    t.model.setTopLevelScopes({{"lib/", "file:///p/lib/"}});
    auto window = t.makeWindow();
    window->show();
    QSignalSpy changes(window.get(), &ItemsSplitView::selectedItemChanged);
    // IDs are taken from the model after setWorkspaceSymbols, in the order someItems gave them:
    // index 2 is Gadget and index 0 is Widget.
    const QString gadget = QString::fromStdString(t.model.workspaceSymbols()[2]->id());
    const QString widget = QString::fromStdString(t.model.workspaceSymbols()[0]->id());

    // Gadget is visible in All items, so it is selected in place on row 2, and a single change
    // signal carries its ID.
    window->selectItem(gadget);
    EXPECT_EQ(window->selectedItemIdentifier(), gadget);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).toString(), gadget);
    EXPECT_EQ(window->itemsContentView()->table()->selectionModel()->selectedRows().value(0).row(), 2);

    // Not among the rows of the method list with a scope and a filter.
    window->setItemScope(ItemScope::topLevel({"lib/", "file:///p/lib/"}));
    window->setNavigationSelection(Selection::builtInItemType(SymbolKind::Method));
    window->itemsContentView()->setSearchTerm(QStringLiteral("zzz"));
    window->selectItem(widget);
    EXPECT_EQ(window->navigationSelection(), Selection::allItems());
    EXPECT_EQ(window->itemScope().name, "All");
    EXPECT_TRUE(window->itemsContentView()->searchTerm().isEmpty());
    EXPECT_EQ(window->selectedItemIdentifier(), widget);
    EXPECT_EQ(window->itemsContentView()->table()->selectionModel()->selectedRows().value(0).row(), 0);

    // An identifier no item has: none.
    window->selectItem(QStringLiteral("Class: nothing"));
    EXPECT_TRUE(window->selectedItemIdentifier().isEmpty());
    EXPECT_EQ(changes.last().at(0).toString(), QString());

    // The user's click is reported too.
    auto* table = window->itemsContentView()->table();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(table->model()->index(1, 2)).center());
    EXPECT_EQ(window->selectedItemIdentifier(), QString::fromStdString(t.model.workspaceSymbols()[1]->id()));
}

TEST(ItemsSplitView, DetailColumnAndSettingsPaneSlots) {
    test::ProjectWindowFixture t;
    auto window = t.makeWindow();
    // The QPointer follows the label so the test can see it deleted later.
    QPointer<QLabel> first = new QLabel(QStringLiteral("inspector"));
    window->setDetailColumn(first);
    EXPECT_EQ(window->detailColumn(), first.data());
    // Splitter pane 2 hosts the detail column. The label may sit inside a wrapper there, which is
    // why isAncestorOf is used rather than an identity check.
    EXPECT_TRUE(window->splitter()->widget(2)->isAncestorOf(first));
    // Setting another detail column deletes the previous widget, which the QPointer then reports
    // as null.
    window->setDetailColumn(new QLabel(QStringLiteral("another")));
    EXPECT_TRUE(first.isNull()) << "the split view owns the widget it shows";

    int made = 0;
    // The factory counts its calls and names its pane, so the test can find the pane inside the
    // current content page.
    window->setSettingsPaneFactory([&](QWidget* parent) {
        ++made;
        auto* pane = new QLabel(QStringLiteral("pane"), parent);
        pane->setObjectName(QStringLiteral("settingsPane"));
        return pane;
    });
    // Choosing the settings view calls the factory once and puts a title label named
    // navigationTitle above the pane, worded after the server type.
    window->setNavigationSelection(Selection::projectSettings());
    EXPECT_EQ(made, 1);
    EXPECT_NE(window->contentStack()->currentWidget()->findChild<QLabel*>(QStringLiteral("settingsPane")), nullptr);
    auto* title = window->contentStack()->currentWidget()->findChild<QLabel*>(QStringLiteral("navigationTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Typescript Project Settings"));

    test::ProjectWindowFixture ruby(LanguageServer::solargraph);
    auto rubyWindow = ruby.makeWindow();
    // A Solargraph project's settings view does not call the factory, so the shared counter stays
    // at 1.
    rubyWindow->setSettingsPaneFactory([&](QWidget* parent) {
        ++made;
        return new QLabel(parent);
    });
    rubyWindow->setNavigationSelection(Selection::projectSettings());
    EXPECT_EQ(made, 1) << "a Ruby project's settings content is empty";
}

TEST(ItemsSplitView, ServerErrorAlertShowsTheErrorsOwnMessageAndItsButtonsClearTheFlag) {
    test::ProjectWindowFixture t;
    std::vector<ProjectConfig> opened;
    ItemsSplitView::Actions actions;
    // Each config the Edit button hands out is recorded, so the test can check which project it
    // belongs to.
    actions.openServerSettings = [&](const ProjectConfig& config) { opened.push_back(config); };
    auto window = t.makeWindow(actions);
    window->show();

    // The error and the show flag are set separately. The alert shows up after the flag is set,
    // possibly through queued events, hence the wait.
    t.model.setServerError(ServerError::processExited("The language server exited with code 3."));
    t.model.setShowServerError(true);
    ASSERT_TRUE(test::waitUntil([&] { return window->serverErrorAlert() != nullptr; }));
    EXPECT_EQ(window->serverErrorAlert()->text(), QStringLiteral("Error running language server."));
    EXPECT_EQ(window->serverErrorAlert()->informativeText(),
              QStringLiteral("The language server exited with code 3."));
    QPushButton* edit = nullptr;
    // The buttons are found by their visible text, since they are checked by their captions and no
    // other handle on them is used.
    for (QAbstractButton* button : window->serverErrorAlert()->buttons()) {
        if (button->text() == QStringLiteral("Edit Server Settings…"))
            edit = qobject_cast<QPushButton*>(button);
    }
    ASSERT_NE(edit, nullptr);
    // Edit clears the model's show flag and calls openServerSettings with the project's config,
    // whose directory is the fixture's "/p".
    edit->click();
    EXPECT_FALSE(t.model.showServerError());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].directory, "/p");

    // With the show flag set and no error at all, the alert still appears, with its fallback
    // informative text.
    t.model.setServerError(std::nullopt);
    t.model.setShowServerError(true);
    ASSERT_TRUE(test::waitUntil([&] { return window->serverErrorAlert() != nullptr; }));
    EXPECT_EQ(window->serverErrorAlert()->informativeText(), QStringLiteral("No error (this should not be shown)."));
    t.model.setServerError(ServerError::dependencyNotFound("node"));
}

namespace {

// The alert's informative text as its label shows it, with the label's format.
std::pair<QString, Qt::TextFormat> informativeLabel(QMessageBox* alert) {
    // Looks the label up by the object name Qt's message box gives it, because
    // QMessageBox::informativeText() returns the text that was set but not the format the label
    // renders it in. Without such a label the result is an empty text with Qt::AutoText.
    auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    return label ? std::pair(label->text(), label->textFormat()) : std::pair(QString(), Qt::AutoText);
}

// The open TypeScript project of t, in directory, whose server is a stand-in
// script installed beside a typescript package of its own (without a
// tsserver a TypeScript server is not started). Its errors reach the model as
// the opener hands them on. Not started.
struct StandInServerProject {
    // Sets up a typescript package stub and a shell-script server under outside, then registers
    // the project under t's ID with a manager whose errors go into t's model and raise its show
    // flag. The lambda holds a reference to t.model, so t has to outlive this object and its
    // manager.
    StandInServerProject(test::ProjectWindowFixture& t, const std::string& directory, const std::string& body) {
        // The install tree lies in outside, a temporary directory apart from the project folder,
        // so nothing of it is inside the project being indexed.
        const auto install = outside / "install" / "node_modules";
        test::writeFile(install / "typescript" / "package.json", R"({"name": "typescript", "version": "5.0.0"})");
        test::writeFile(install / "typescript" / "lib" / "tsserver.js", "");
        // The script's path becomes config's executable path, so starting the manager runs
        // whatever body writeServer last wrote.
        program = install / "stand-in-server" / "server";
        writeServer(body);
        config.serverType = LanguageServer::typescript;
        config.executablePath = program.string();
        // The manager is built straight from config for directory and not started; each test calls
        // startServer itself, after it has set up its spies and windows.
        manager = makeSharedQObject<LanguageServerManager>(config, directory);
        manager->setDoUponServerErrorThunk([&model = t.model](const ServerError& error) {
            model.setServerError(error);
            model.setShowServerError(true);
        });
        test::registerOpenProject(t.projectID, test::projectConfig(config, directory), t.model, manager);
    }

    // Replaces the script's body. The next start runs the new body, which is how the tests swap a
    // server that ends at once for one that keeps running, or remove it altogether.
    void writeServer(const std::string& body) {
        test::writeFile(program, "#!/bin/sh\n" + body + "\n");
        // owner_all gives the owner read, write and execute permission, which a script run
        // directly as a program needs; bits for group and others are left unset.
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }

    // Declared first, so the temporary directory is in place before the constructor writes into it
    // and is removed only after the manager that runs the script is gone.
    test::TempDir outside;
    std::filesystem::path program;
    LanguageServerConfig config;
    std::shared_ptr<LanguageServerManager> manager;
};

}  // namespace

// A server that ended by itself is started again by the reload, and its
// alert says so; one that never ended gets no such line.
TEST(ItemsSplitView, ServerErrorAlertOfAnEndedServerTellsThatReloadStartsItAgain) {
    test::TempDir dir;
    test::ProjectWindowFixture t(LanguageServer::typescript, dir.path().string());
    // A server that ends at once.
    StandInServerProject project(t, dir.path().string(), "exit 1");
    const LanguageServerConfig& ending = project.config;
    const auto& manager = project.manager;
    // Counts only transitions to started, so each start adds exactly one however many times the
    // server stops.
    int starts = 0;
    QObject::connect(manager.get(), &LanguageServerManager::serverProcessStartedChanged, manager.get(),
                     [&](bool started) { starts += started ? 1 : 0; });
    auto window = t.makeWindow();
    window->show();

    // The script exits at once with status 1, so the manager reports the ended process to the
    // model and the alert shows it.
    manager->startServer();
    ASSERT_TRUE(test::waitUntil([&] { return window->serverErrorAlert() != nullptr; }));
    ASSERT_TRUE(t.model.serverError());
    // The alert of an ended server adds a line saying that Reload starts it again, and the label
    // renders the whole text as plain text.
    const QString ended = QString::fromStdString(t.model.serverError()->message()) +
                          QStringLiteral("\nPress Reload to start the language server again.");
    EXPECT_EQ(window->serverErrorAlert()->informativeText(), ended);
    EXPECT_EQ(informativeLabel(window->serverErrorAlert()), std::pair(ended, Qt::PlainText));
    t.model.setShowServerError(false);
    ASSERT_TRUE(test::waitUntil([&] { return window->serverErrorAlert() == nullptr; }));

    // The reload starts it again (and it ends again).
    EXPECT_EQ(starts, 1);
    // The restart happens inside reloadAllSymbols itself, which is why starts is already 2 right
    // after the call, without a wait.
    window->reloadAllSymbols();
    EXPECT_EQ(starts, 2);
    ASSERT_TRUE(test::waitUntil([&] { return window->serverErrorAlert() != nullptr; }));
    t.model.setShowServerError(false);
    ASSERT_TRUE(test::waitUntil([&] { return window->serverErrorAlert() == nullptr; }));

    // An error of a server that runs on.
    t.model.setServerError(ServerError::dependencyNotFound("node"));
    test::registerOpenProject(t.projectID, test::projectConfig(ending, dir.path().string()), t.model,
                              t.languageServerManager);
    t.model.setShowServerError(true);
    ASSERT_TRUE(test::waitUntil([&] { return window->serverErrorAlert() != nullptr; }));
    EXPECT_EQ(window->serverErrorAlert()->informativeText(),
              QStringLiteral("`node` wasn't found in the language server process's environment."));
}

// The error of a server that ended belongs to that server: once the reload
// has started a new one, the status line follows the new one and the alert
// is gone. A restart that fails tells its own error.
TEST(ItemsSplitView, ReloadThatStartsTheServerAgainClearsTheOldServersError) {
    test::TempDir dir;
    test::ProjectWindowFixture t(LanguageServer::typescript, dir.path().string());
    StandInServerProject project(t, dir.path().string(), "exit 1");
    const auto& manager = project.manager;
    const auto& program = project.program;
    auto window = t.makeWindow();
    window->show();

    manager->startServer();
    ASSERT_TRUE(test::waitUntil([&] { return window->serverErrorAlert() != nullptr; }));
    ASSERT_TRUE(t.model.serverError());
    // processExited is the kind recorded for a script that started and then ended.
    EXPECT_EQ(t.model.serverError()->kind(), ServerError::Case::processExited);

    // Started again, and this one runs.
    project.writeServer("exec sleep 30");
    // The reload starts the new process and at once clears the old server's error and show flag;
    // the status line then says "Starting…".
    window->reloadAllSymbols();
    EXPECT_TRUE(manager->serverProcessStarted());
    EXPECT_FALSE(t.model.serverError());
    EXPECT_FALSE(t.model.showServerError());
    EXPECT_EQ(languageServerStatusText(t.model, *manager), "Starting\u2026");
    EXPECT_TRUE(test::waitUntil([&] { return window->serverErrorAlert() == nullptr; }));

    // It ends; the next start fails: the new error is told.
    ASSERT_NE(manager->lspServer(), nullptr);
    // pid() is empty when there is no process; value_or(0) turns that into 0, which the next
    // assertion rejects.
    const std::int64_t pid = manager->lspServer()->pid().value_or(0);
    ASSERT_GT(pid, 0);
    ::kill(pid_t(pid), SIGKILL);
    ASSERT_TRUE(test::waitUntil([&] { return manager->serverEnded(); }));
    ASSERT_TRUE(test::waitUntil([&] { return t.model.serverError().has_value(); }));
    // With the script deleted the next start cannot connect. The error is connectionFailed, its
    // message names the missing program, and the show flag is set again even though the test had
    // cleared it.
    std::filesystem::remove(program);
    t.model.setShowServerError(false);
    window->reloadAllSymbols();
    ASSERT_TRUE(t.model.serverError());
    EXPECT_EQ(t.model.serverError()->kind(), ServerError::Case::connectionFailed);
    EXPECT_NE(t.model.serverError()->message().find(program.string()), std::string::npos)
        << t.model.serverError()->message();
    EXPECT_TRUE(t.model.showServerError());
    EXPECT_EQ(languageServerStatusText(t.model, *manager), "Error: " + t.model.serverError()->message());
}

namespace {

// A Swift project of the files a.swift to d.swift whose server is the
// scripted fake server, open in a project window over an earlier list.
// The fake server reads its script when it starts, so a script written
// meanwhile counts from the next start on.
struct ScriptedProjectWindow {
    // Member order matters here: fast comes before server so the scaled delays are in force as it
    // is built, and server comes before projectID and t, both of which read its project directory.
    ScriptedProjectWindow()
        : projectID(fileurl::fileUrlFromPath(server.projectDirectory(), true)),
          t(LanguageServer::sourceKitLSP, server.projectDirectory(), projectID) {
        // Each file gets a one-line struct so the server has four documents to be asked about;
        // what it answers comes from the script and not from their contents.
        for (const char* file : {"a.swift", "b.swift", "c.swift", "d.swift"})
            test::writeFile(project / file, "struct S {}\n");
        // The config comes from the fake server, so starting the manager launches that server for
        // project.
        config = test::projectConfig(server.config(LanguageServer::sourceKitLSP), project.string());
        manager = makeSharedQObject<LanguageServerManager>(config.languageServerConfig, config.directory);
        // Errors go into the model and raise its show flag, as the alert checks expect. The lambda
        // captures this, so the manager must not be used after this object is gone.
        manager->setDoUponServerErrorThunk([this](const ServerError& error) {
            t.model.setServerError(error);
            t.model.setShowServerError(true);
        });
        test::registerOpenProject(projectID, config, t.model, manager);
    }

    // File URL of a project file, the key the script's cases are matched against.
    std::string url(const char* file) const { return fileurl::fileUrlFromPath((project / file).string()); }

    // A one-character symbol at the start of the given line, with the same range as its
    // selectionRange, in the JSON shape of a document-symbol reply; the line lets two symbols in
    // one file have distinct places.
    static nlohmann::json symbol(const std::string& name, int line = 0) {
        const nlohmann::json range = {{"start", {{"line", line}, {"character", 0}}},
                                      {"end", {{"line", line}, {"character", 1}}}};
        return nlohmann::json{{"name", name}, {"kind", 12}, {"range", range}, {"selectionRange", range}};
    }
    // Wraps symbols in a single reply action, so a file's entry in the script is an array of one
    // step.
    static nlohmann::json reply(std::vector<nlohmann::json> symbols) {
        return nlohmann::json::array({{{"reply", nlohmann::json(std::move(symbols))}}});
    }

    // The server's document-symbol actions for the named files; others are
    // answered with no symbols.
    void writeScript(const std::map<std::string, nlohmann::json>& byFile) {
        // Cases are keyed by each file's URL. The byParam step looks up the request's
        // /params/textDocument/uri among them and falls back to an empty reply, so files the map
        // does not name still get an answer.
        nlohmann::json cases = nlohmann::json::object();
        for (const auto& [file, actions] : byFile)
            cases[url(file.c_str())] = actions;
        // The server answers initialize with an empty capabilities object; every document-symbol
        // request goes through the case table.
        const nlohmann::json script = {
            {"on",
             {{"initialize", nlohmann::json::array({{{"reply", {{"capabilities", nlohmann::json::object()}}}}})},
              {"textDocument/documentSymbol", nlohmann::json::array({{{"byParam", "/params/textDocument/uri"},
                                                                     {"cases", cases},
                                                                     {"otherwise", reply({})}}})}}}};
        // The script goes into the project's parent folder, where the fake server reads it when it
        // starts; a script written later counts only from the next start.
        test::writeFile(project.parent_path() / "script.json", script.dump());
    }

    // Shows the window and starts the server.
    std::unique_ptr<ItemsSplitView> openWindow() {
        // The server starts after the window exists, so the window sees the whole start. The
        // EXPECT still returns the window if indexing never finishes, and the test fails then.
        auto window = t.makeWindow();
        window->show();
        manager->startServer();
        EXPECT_TRUE(test::waitUntil([&] { return manager->serverFinishedInitialIndexing(); }));
        return window;
    }

    // Reloads in window until the server's end has cut the load short and
    // whatever the pool still had of the load has come back and been handled.
    bool reloadUntilTheServerEnds(ItemsSplitView& window) {
        // Waits first for the alert, which means the server is gone, and then for the loader to be
        // idle; either timeout returns false.
        window.reloadAllSymbols();
        if (!test::waitUntil([&] { return window.serverErrorAlert() != nullptr; }) ||
            !test::waitUntil([&] { return t.loader.stage() == LoadAllSymbolsAction::Stage::idle; }))
            return false;
        // Four rounds of waiting for the background pool and then delivering queued events, so
        // that results still coming back, and any work their handling posts, are done before the
        // test checks the model.
        for (int round = 0; round < 4; ++round) {
            if (!backgroundPool().waitForDone(60000))
                return false;
            test::drainEvents();
        }
        return true;
    }

    // Scales the delays to one hundredth so the scripted server's waits and the retries run fast;
    // as the first member it covers everything built after it.
    test::ScopedDelayScale fast{0.01};
    // The fake server starts with an empty options object; its behaviour comes from the script
    // that writeScript writes later.
    test::FakeServer server{nlohmann::json::object()};
    std::filesystem::path project = server.projectDirectory();
    std::string projectID;
    test::ProjectWindowFixture t;
    ProjectConfig config;
    std::shared_ptr<LanguageServerManager> manager;
};

}  // namespace

// A server that ends in the middle of a reload leaves the list as it was
// (the load has only part of the project), the alert says so, and the next
// reload starts the server again and loads the whole project.
TEST(ItemsSplitView, AReloadWhoseServerEndsKeepsTheListAndTheNextReloadLoadsAgain) {
    ScriptedProjectWindow p;
    using P = ScriptedProjectWindow;
    // Asking for c.swift makes the server exit with status 3, so the reload gets only part of the
    // project before it is cut short.
    p.writeScript({{"a.swift", P::reply({P::symbol("A")})},
                   {"b.swift", P::reply({P::symbol("B")})},
                   {"c.swift", nlohmann::json::array({{{"exit", 3}}})}});
    // The list of an earlier, complete load.
    p.t.model.setWorkspaceSymbols({item("Earlier", SymbolKind::Struct, p.url("a.swift")),
                                   item("Kept", SymbolKind::Struct, p.url("c.swift"))});
    auto window = p.openWindow();

    // The partial load's A and B are thrown away, since storing them would lose Kept; the model
    // still lists Earlier and Kept.
    ASSERT_TRUE(p.reloadUntilTheServerEnds(*window));
    EXPECT_EQ(test::names(p.t.model.workspaceSymbols()), (std::vector<std::string>{"Earlier", "Kept"}));
    ASSERT_TRUE(p.t.model.serverError());
    // The message adds two lines to the error's own: that the earlier items are kept, and how to
    // start the server again.
    const QString told = QString::fromStdString(p.t.model.serverError()->message()) +
                         QStringLiteral("\nThe reload could not finish: the items from before it are kept."
                                        "\nPress Reload to start the language server again.");
    EXPECT_EQ(informativeLabel(window->serverErrorAlert()), std::pair(told, Qt::PlainText));
    p.t.model.setShowServerError(false);
    ASSERT_TRUE(test::waitUntil([&] { return window->serverErrorAlert() == nullptr; }));

    // The server mended, the reload starts it again and loads every file.
    p.writeScript({{"a.swift", P::reply({P::symbol("A")})},
                   {"b.swift", P::reply({P::symbol("B")})},
                   {"c.swift", P::reply({P::symbol("C")})}});
    // The spy is created before the reload so the emission cannot be missed.
    QSignalSpy stored(window.get(), &ItemsSplitView::loadedSymbolsStored);
    window->reloadAllSymbols();
    // The reload restarts the ended server, which reads the mended script and stores A, B and C.
    // d.swift gets the empty fallback reply and adds nothing.
    ASSERT_TRUE(stored.wait(60000));
    EXPECT_EQ(test::names(p.t.model.workspaceSymbols()), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(window->serverErrorAlert(), nullptr);
}

// After the server ended, the inspector's reference sections say that their
// reloads asked nothing; once Reload has started the server again and the
// items are back, they show what holds: the lists not loaded, with their
// reload buttons, which ask the new server.
TEST(ItemsSplitView, TheInspectorFollowsAServerThatReloadStartedAgain) {
    ScriptedProjectWindow p;
    using P = ScriptedProjectWindow;
    // Only a.swift has a symbol, so the first load stores exactly A.
    p.writeScript({{"a.swift", P::reply({P::symbol("A")})}});
    auto window = p.openWindow();
    QSignalSpy stored(window.get(), &ItemsSplitView::loadedSymbolsStored);
    window->reloadAllSymbols();
    ASSERT_TRUE(stored.wait(60000));
    ASSERT_EQ(test::names(p.t.model.workspaceSymbols()), std::vector<std::string>{"A"});
    const std::string id = p.t.model.workspaceSymbols()[0]->id();
    // Selecting A puts it in the inspector, whose two reference sections are checked below.
    window->selectItem(QString::fromStdString(id));
    ItemInspector& inspector = *window->inspectorColumn()->inspector();
    ItemInspectorReferences* sections[] = {inspector.incomingReferences(), inspector.outgoingReferences()};
    const QString notLoaded = QStringLiteral("References haven't been loaded.");
    const QString why = QStringLiteral("Nothing was loaded: the language server was not connected.");

    const std::int64_t pid = p.manager->lspServer()->pid().value_or(0);
    ASSERT_GT(pid, 0);
    ::kill(pid_t(pid), SIGKILL);
    ASSERT_TRUE(test::waitUntil([&] { return p.manager->serverEnded(); }));
    // Waits until neither section is still loading what it started for the selection, so the
    // clicks below are not taken up by loads already running.
    ASSERT_TRUE(test::waitUntil([&] { return !sections[0]->isLoading() && !sections[1]->isLoading(); }));
    for (ItemInspectorReferences* section : sections) {
        // With no server, a click asks nothing. The state text gives the reason on one line and
        // "not loaded" on the next.
        section->reloadButton()->click();
        EXPECT_EQ(section->stateText().toStdString(), (why + QLatin1Char('\n') + notLoaded).toStdString());
    }

    // The reload restarts the server and stores A again. The same ID stays selected, and each
    // section drops the old reason and goes back to "not loaded" with its reload button shown.
    window->reloadAllSymbols();
    ASSERT_TRUE(stored.wait(60000));
    ASSERT_EQ(window->selectedItemIdentifier().toStdString(), id);
    ASSERT_NE(inspector.selectedSymbol(), nullptr);
    for (ItemInspectorReferences* section : sections) {
        EXPECT_EQ(section->stateText().toStdString(), notLoaded.toStdString());
        EXPECT_TRUE(section->reloadButton()->isVisible());
    }
    // Counts the prepareCallHierarchy requests the fake server has received; the count after the
    // clicks shows that both sections asked the new server.
    const auto prepared = [&] {
        const auto methods = p.server.receivedMethods();
        return std::count(methods.begin(), methods.end(), "textDocument/prepareCallHierarchy");
    };
    const auto before = prepared();
    for (ItemInspectorReferences* section : sections) {
        section->reloadButton()->click();
        EXPECT_TRUE(section->isLoading());
    }
    // Two clicks, two requests: one for each section.
    EXPECT_TRUE(test::waitUntil([&] { return prepared() == before + 2; }));
}

// A first load whose server ends had no items to keep: the alert claims none.
TEST(ItemsSplitView, AFirstLoadWhoseServerEndsClaimsNoKeptItems) {
    ScriptedProjectWindow p;
    using P = ScriptedProjectWindow;
    // No earlier list is set, so there is nothing to keep when the server exits on c.swift.
    p.writeScript({{"a.swift", P::reply({P::symbol("A")})}, {"c.swift", nlohmann::json::array({{{"exit", 3}}})}});
    auto window = p.openWindow();

    ASSERT_TRUE(p.reloadUntilTheServerEnds(*window));
    // The model stays empty, and the message carries only the reload line, not the line about kept
    // items.
    EXPECT_TRUE(p.t.model.workspaceSymbols().empty());
    ASSERT_TRUE(p.t.model.serverError());
    const QString told = QString::fromStdString(p.t.model.serverError()->message()) +
                         QStringLiteral("\nPress Reload to start the language server again.");
    const auto [shown, format] = informativeLabel(window->serverErrorAlert());
    EXPECT_EQ(shown.toStdString(), told.toStdString());
    EXPECT_EQ(format, Qt::PlainText);
}

// A file indexed again while a reload runs, after the reload read it, keeps
// its new items once the reload's list is stored; a load without a result
// leaves nothing recorded behind.
TEST(ItemsSplitView, AnEditIndexedDuringAReloadOutlivesTheStore) {
    ScriptedProjectWindow p;
    using P = ScriptedProjectWindow;
    // The reload reads a.swift as it was; d.swift waits for the gate, so the
    // edit comes between the two.
    const auto gate = p.project.parent_path() / "gate";
    // a.swift answers "helper" at once. d.swift waits until the gate file exists and then answers
    // with no symbols, which holds the reload open while the edit is merged.
    p.writeScript({{"a.swift", P::reply({P::symbol("helper")})},
                   {"d.swift", nlohmann::json::array({{{"waitForFile", gate.string()}},
                                                      {{"reply", nlohmann::json::array()}}})}});
    auto window = p.openWindow();
    QSignalSpy stored(window.get(), &ItemsSplitView::loadedSymbolsStored);
    window->reloadAllSymbols();
    // A running reload turns on the model's change recording, so edits that arrive during the load
    // can outlive its result.
    EXPECT_TRUE(p.t.model.isRecordingChanges());
    // Waits for at least three answers; d.swift's cannot be among them while the gate file is
    // missing.
    ASSERT_TRUE(test::waitUntil([&] { return p.t.loader.responsesReceivedCount() >= 3; }));

    // The file-change handler's merge of a.swift as edited: the new function
    // is listed at once.
    const auto edited = std::vector<std::shared_ptr<DocumentSymbol>>{
        DocumentSymbol::decode(P::symbol("helper")), DocumentSymbol::decode(P::symbol("added", 2))};
    SourceKitLSPSymbolUpsert::upsert(p.t.model, edited, p.url("a.swift"), p.projectID);
    ASSERT_EQ(test::names(p.t.model.workspaceSymbols()), (std::vector<std::string>{"helper", "added"}));

    // The gate lets d.swift answer, so the load completes and stores a list that had only helper
    // for a.swift; "added", recorded during the load, is still listed afterwards.
    test::writeFile(gate, "");
    ASSERT_TRUE(stored.wait(60000));
    EXPECT_EQ(test::names(p.t.model.workspaceSymbols()), (std::vector<std::string>{"helper", "added"}));
    // No item is left marked removed, and both the recording and the background store have ended.
    for (const auto& symbol : p.t.model.workspaceSymbols())
        EXPECT_FALSE(symbol->removed) << symbol->name;
    EXPECT_FALSE(p.t.model.isRecordingChanges());
    EXPECT_FALSE(p.t.model.isStoringInBackground());
}

// The project folder moved away: the alert names it, as plain text; the
// reload shows it again and loads nothing while the folder is missing, and
// watches the folder again once it is back.
TEST(ItemsSplitView, MissingProjectFolderIsAlertedAndTheReloadWatchesItAgainOnceBack) {
    test::TempDir dir;
    // The folder's name holds "<b>app</b>", so the alert's text shows whether it is rendered as
    // plain text.
    const auto folder = dir / "my <b>app</b>";
    std::filesystem::create_directories(folder);
    test::ProjectWindowFixture t(LanguageServer::typescript, folder.string());
    t.languageServerManager->set({true, true, false, true, false, true});
    // The file-event stream has to run for the folder's move to be noticed; asserting its start
    // makes a failure show here rather than as a missing alert.
    ASSERT_TRUE(t.projectManager().startFSEventStream());
    auto window = t.makeWindow();
    window->show();

    // Moving the folder away raises the alert and stops the stream.
    std::filesystem::rename(folder, dir / "elsewhere");
    ASSERT_TRUE(test::waitUntil([&] { return window->projectFolderAlert() != nullptr; }));
    const QString text = QStringLiteral("The project folder was moved or deleted: ") + QString::fromStdString(folder.string());
    EXPECT_EQ(window->projectFolderAlert()->text(), text);
    EXPECT_EQ(window->projectFolderAlert()->textFormat(), Qt::PlainText);
    EXPECT_FALSE(t.projectManager().isFSEventStreamRunning());
    QPointer<QMessageBox> first = window->projectFolderAlert();
    // The first button dismisses the alert, which is deleted; the QPointer sees it go.
    first->buttons().front()->click();
    ASSERT_TRUE(test::waitUntil([&] { return first.isNull(); }));

    // A reload while the folder is missing raises the same alert again, leaves the loader idle and
    // does not restart the stream.
    window->reloadAllSymbols();
    ASSERT_NE(window->projectFolderAlert(), nullptr);
    EXPECT_EQ(window->projectFolderAlert()->text(), text);
    EXPECT_EQ(t.loader.stage(), LoadAllSymbolsAction::Stage::idle);
    EXPECT_FALSE(t.projectManager().isFSEventStreamRunning());
    window->projectFolderAlert()->buttons().front()->click();
    ASSERT_TRUE(test::waitUntil([&] { return window->projectFolderAlert() == nullptr; }));

    // With the folder back, the reload raises no alert and the stream runs again.
    std::filesystem::rename(dir / "elsewhere", folder);
    window->reloadAllSymbols();
    EXPECT_EQ(window->projectFolderAlert(), nullptr);
    EXPECT_TRUE(t.projectManager().isFSEventStreamRunning());
}

TEST(ItemsSplitView, CompilationDatabaseAlertOpensTheWizardOrIsIgnored) {
    test::ProjectWindowFixture t(LanguageServer::sourceKitLSP);
    int wizards = 0;
    ItemsSplitView::Actions actions;
    actions.openCompilationDatabaseWizard = [&] { ++wizards; };
    auto window = t.makeWindow(actions);
    window->show();
    // Two rounds, Ignore first and then the wizard. Each clears the model's flag and closes the
    // alert, and only the second calls the action, so wizards ends at 1.
    for (const QString& choice : {QStringLiteral("Ignore"), QStringLiteral("Open compilation database wizard")}) {
        t.model.setShowCreateCompilationDatabaseAlert(true);
        ASSERT_TRUE(test::waitUntil([&] { return window->compilationDatabaseAlert() != nullptr; }));
        EXPECT_EQ(window->compilationDatabaseAlert()->text(), QStringLiteral("No compilation database found."));
        for (QAbstractButton* button : window->compilationDatabaseAlert()->buttons()) {
            if (button->text() == choice)
                button->click();
        }
        EXPECT_FALSE(t.model.showCreateCompilationDatabaseAlert());
        ASSERT_TRUE(test::waitUntil([&] { return window->compilationDatabaseAlert() == nullptr; }));
    }
    EXPECT_EQ(wizards, 1);
}

TEST(ItemsSplitView, ReloadBeforeIndexingQueuesAtTheFrontAndOnlyForTheModelsProject) {
    test::TempDir folder;
    test::ProjectWindowFixture t(LanguageServer::typescript, folder.path().string());
    auto window = t.makeWindow();
    window->show();
    std::vector<std::string> ran;
    // Work queued at the front before the click; the last check shows it still runs ahead of the
    // reload's queued start.
    t.languageServerManager->prependToDoUponInitialIndexingQueue([&] { ran.push_back("earlier work"); });
    // Not indexed yet: the button stays and the start waits in the queue.
    QTest::mouseClick(window->reloadButton(), Qt::LeftButton);
    EXPECT_EQ(t.loader.stage(), LoadAllSymbolsAction::Stage::idle);
    EXPECT_TRUE(window->reloadButton()->isVisibleTo(window.get()));

    // The user turns to another project before the indexing is over: the
    // queued start does nothing (it would load this project into the other's model).
    test::LogCapture log;
    // The model now belongs to another project; when 100 percent runs the queue, the queued start
    // sees the mismatch, logs it and loads nothing.
    t.model.setProjectID(std::string("file:///other/"));
    t.languageServerManager->handleIndexingProgressPercent(100);
    ASSERT_TRUE(test::waitUntil([&] { return log.containsPart("Not starting the queued load of file:///p/"); }));
    EXPECT_EQ(t.loader.stage(), LoadAllSymbolsAction::Stage::idle);
    EXPECT_EQ(ran, (std::vector<std::string>{"earlier work"})) << "work queued at the front earlier runs first";
}

TEST(ItemsSplitView, StoringALoadSortsKeepsAFoundSelectionAndDropsAGoneOne) {
    test::ProjectWindowFixture t;
    auto window = t.makeWindow();
    t.model.setWorkspaceSymbols(someItems());
    const QString widget = QString::fromStdString(t.model.workspaceSymbols()[0]->id());
    window->selectItem(widget);

    ResponseWorkspaceSymbol response;
    // Names mixed in case and order. Widget has the name, kind and URL of the existing item, so
    // its ID, and with it the selection, survives the store.
    response.result = {item("beta", SymbolKind::Class, "file:///p/B.ts"),
                       item("Widget", SymbolKind::Class, "file:///p/src/a.ts"),
                       item("Alpha", SymbolKind::Class, "file:///p/b.ts"),
                       item("alpha", SymbolKind::Class, "file:///p/a.ts")};
    QSignalSpy stored(window.get(), &ItemsSplitView::loadedSymbolsStored);
    window->storeLoadedSymbols(response);
    ASSERT_TRUE(stored.wait(60000));
    // The stored list is sorted ignoring case, with alpha before Alpha, which puts Widget last, on
    // row 3, where the selection follows it.
    EXPECT_EQ(test::names(t.model.workspaceSymbols()), (std::vector<std::string>{"alpha", "Alpha", "beta", "Widget"}));
    EXPECT_EQ(window->selectedItemIdentifier(), widget);
    EXPECT_EQ(window->itemsContentView()->table()->selectionModel()->selectedRows().value(0).row(), 3);

    QSignalSpy changes(window.get(), &ItemsSplitView::selectedItemChanged);
    // A list without Widget drops the selection and reports that with a single change signal.
    response.result = {item("gamma", SymbolKind::Class, "file:///p/g.ts")};
    window->storeLoadedSymbols(response);
    ASSERT_TRUE(stored.wait(60000));
    EXPECT_TRUE(window->selectedItemIdentifier().isEmpty());
    EXPECT_EQ(changes.count(), 1);
}

TEST(ItemsSplitView, ToolbarShowsTheLoadersStage) {
    test::ProjectWindowFixture t;
    auto window = t.makeWindow();
    window->show();
    // An idle window shows the reload button as an icon only, with its tooltip, and hides the
    // progress circle.
    EXPECT_TRUE(window->reloadButton()->isVisible());
    EXPECT_EQ(window->reloadButton()->toolTip(), QStringLiteral("Reload"));
    EXPECT_TRUE(window->reloadButton()->text().isEmpty() ||
                window->reloadButton()->toolButtonStyle() == Qt::ToolButtonIconOnly);
    EXPECT_FALSE(window->progressCircle()->isVisible());
}

TEST(ItemsSplitView, QuickLookShowsTheSelectedItemsSourceInMonospace) {
    test::TempDir dir;
    const std::string path = (dir / "a.ts").string();
    test::writeFile(path, "export class Widget {\n  size = 3;\n}\n");
    test::ProjectWindowFixture t(LanguageServer::typescript, dir.path().string(),
                                 fileurl::fileUrlFromPath(dir.path().string(), true));
    // The range from 0,0 to 2,1 covers the three source lines; Quick Look shows them without the
    // trailing newline.
    auto symbol = item("Widget", SymbolKind::Class, fileurl::fileUrlFromPath(path));
    symbol->location.range = LSPRange{{0, 0}, {2, 1}};
    symbol->projectID = t.projectID;
    t.model.setWorkspaceSymbols({symbol});
    auto window = t.makeWindow();
    window->show();
    // Shortcuts go to the active window.
    QApplication::setActiveWindow(window.get());
    ItemsContentView* list = window->itemsContentView();
    // With nothing selected the Quick Look button is disabled and Ctrl+Space opens nothing.
    EXPECT_FALSE(list->quickLookButton()->isEnabled());
    QTest::keyClick(list->table(), Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(list->quickLook(), nullptr);

    window->selectItem(QString::fromStdString(symbol->id()));
    EXPECT_TRUE(list->quickLookButton()->isEnabled());
    list->table()->setFocus();
    QTest::keyClick(list->table(), Qt::Key_Space, Qt::ControlModifier);
    ASSERT_NE(list->quickLook(), nullptr);
    // The preview is a popup, set in the system's fixed-width font at 14 pixels.
    EXPECT_TRUE(list->quickLook()->windowFlags() & Qt::Popup);
    EXPECT_EQ(list->quickLookText(), QStringLiteral("export class Widget {\n  size = 3;\n}"));
    auto* text = list->quickLook()->findChild<QPlainTextEdit*>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->font().pixelSize(), 14);
    EXPECT_EQ(text->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
}

namespace {

// Items whose names, containers and folders are far longer than any column:
// in each of count top-level folders, a class and a method inside it.
ModelData::SymbolList longNamedItems(ModelData& model, int count) {
    // A tail of over 200 characters makes each name far wider than any column; owners and methods
    // share it.
    const std::string tail = " write reactive map (" + std::string(200, 'x') + ")";
    ModelData::SymbolList items;
    std::vector<ModelData::TopLevelScope> scopes;
    for (int index = 0; index < count; ++index) {
        const std::string folder = "folder-" + std::to_string(index) + "-with-a-long-name";
        // A 100-character file name in each folder makes the container and path columns overflow
        // too.
        const std::string uri = "file:///p/" + folder + "/" + std::string(100, 'f') + ".ts";
        auto owner = item("bench(\"owner" + tail, SymbolKind::Class, uri);
        auto method = item("bench(\"method" + tail, SymbolKind::Method, uri, owner->name, 1);
        // The method's parent points at its owner, so selecting it gives the inspector a parent to
        // show as well.
        method->parent = owner;
        items.push_back(owner);
        items.push_back(method);
        // Each folder becomes a top-level scope, so the scope bar gets count + 1 buttons.
        scopes.push_back({folder + "/", "file:///p/" + folder + "/"});
    }
    model.setTopLevelScopes(std::move(scopes));
    return items;
}

void layOut(QWidget& window, QSize size) {
    // expandedTo(minimumSizeHint) turns QSize(0, 0) into the minimum size and keeps larger sizes
    // as they are; sending the posted layout requests applies the layout at once, without an event
    // loop.
    window.resize(size.expandedTo(window.minimumSizeHint()));
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

}  // namespace

TEST(ItemsSplitView, EveryControlStaysWholeAtTheMinimumDefaultAndLargeSizes) {
    test::ProjectWindowFixture t;
    t.model.setWorkspaceSymbols(longNamedItems(t.model, 40));
    auto window = t.makeWindow();
    window->show();
    // Selecting the second item, a method, fills the inspector so that its widgets are measured
    // too.
    window->selectItem(QString::fromStdString(t.model.workspaceSymbols()[1]->id()));
    ASSERT_FALSE(window->inspectorColumn()->inspector()->showsNothingSelected());
    for (const Selection& selection : {Selection::allItems(), Selection::builtInItemType(SymbolKind::Method)}) {
        window->setNavigationSelection(selection);
        // Minimum, default and large sizes. overflowingWidgets names any widget that is cut off,
        // so an empty list means every control is whole.
        for (const QSize size : {QSize(0, 0), QSize(900, 520), QSize(1600, 1000)}) {
            layOut(*window, size);
            EXPECT_EQ(test::overflowingWidgets(window.get()), std::vector<std::string>{})
                << window->width() << "x" << window->height();
        }
    }
}

// The server-error pane sizes itself to its text without a word from Qt,
// before any error, while one shows and once it is gone, at every size.
TEST(ItemsSplitView, TheServerErrorPaneComesAndGoesWithoutAQtWarning) {
    // Collects Qt's warnings for the whole test.
    test::QtWarnings warnings;
    test::ProjectWindowFixture t;
    auto window = t.makeWindow();
    window->show();
    // No error, then one, then none again, each laid out at three sizes, so the pane is measured
    // while absent, while shown and after it has gone.
    for (const bool error : {false, true, false}) {
        t.model.setServerError(error ? std::optional(ServerError::startFailed("The server could not start."))
                                     : std::nullopt);
        for (const QSize size : {QSize(0, 0), QSize(900, 520), QSize(1600, 1000)})
            layOut(*window, size);
        QApplication::processEvents();
    }
    // All but the offscreen platform's word that it passes no size hints on.
    std::vector<std::string> told;
    // Warnings mentioning propagateSizeHints are skipped as the offscreen platform's; any other
    // warning fails the test.
    for (const std::string& warning : warnings.texts()) {
        if (warning.find("propagateSizeHints") == std::string::npos)
            told.push_back(warning);
    }
    EXPECT_EQ(told, std::vector<std::string>{});
}

// A refusal whose path holds a folder name wider than the pane wraps within
// the pane at the window's minimum and default sizes: every laid-out line
// ends inside the visible width, the text is the sentence as it is (plain,
// nothing inserted), and scrolling down brings its last line into view.
TEST(ItemsSplitView, ARefusalWithAPathPartWiderThanThePaneWrapsInsideIt) {
    test::ProjectWindowFixture t;
    // A folder name longer than the pane, with "<i>" in it to show whether the text is taken as
    // plain.
    const std::string part = "customer_portal_backend_services_monorepo_<i>_customer_portal_backend_services_monorepo";
    const std::string program = "/home/someone/" + part + "/node_modules/.bin/typescript-language-server";
    const ServerError refusal = ServerError::couldNotStart(
        program, "the first line of " + program + " names the interpreter /usr/local/bin/node, which doesn't exist");
    t.model.setServerError(refusal);
    auto window = t.makeWindow();
    window->show();
    QTextEdit* pane = window->itemsContentView()->serverErrorView();
    // The pane holds exactly the error's message: nothing is inserted to help the wrapping, and no
    // markup is interpreted.
    EXPECT_EQ(pane->toPlainText(), QString::fromStdString(refusal.message()));
    EXPECT_TRUE(pane->textInteractionFlags() & Qt::TextSelectableByMouse);
    for (const QSize size : {QSize(0, 0), QSize(900, 520)}) {
        layOut(*window, size);
        QApplication::processEvents();
        ASSERT_TRUE(pane->isVisibleTo(window.get()));
        const int visible = pane->viewport()->width();
        // Guards the test's premise: if the folder name fitted, the loop would prove nothing about
        // breaking inside it.
        ASSERT_GT(pane->fontMetrics().horizontalAdvance(QString::fromStdString(part)), visible) << size.width();
        int lines = 0;
        qreal bottom = 0;
        for (QTextBlock block = pane->document()->begin(); block.isValid(); block = block.next()) {
            const QTextLayout* layout = block.layout();
            for (int index = 0; index < layout->lineCount(); ++index) {
                const QTextLine line = layout->lineAt(index);
                // A line's right edge is its block's x plus its own x plus the width of its text,
                // and it must not pass the viewport's width.
                EXPECT_LE(layout->position().x() + line.x() + line.naturalTextWidth(), visible)
                    << "line " << lines << " at " << window->width() << ": "
                    << block.text().mid(line.textStart(), line.textLength()).toStdString();
                bottom = layout->position().y() + line.y() + line.height();
                ++lines;
            }
        }
        EXPECT_GT(lines, 1);
        // After scrolling to the bottom, the last line's bottom less the scroll offset must lie
        // within the viewport, so the last line can be reached.
        pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
        EXPECT_LE(bottom - pane->verticalScrollBar()->value(), pane->viewport()->height()) << window->width();
        EXPECT_EQ(test::overflowingWidgets(window.get()), std::vector<std::string>{}) << window->width();
    }
}

TEST(ItemsSplitView, ManyTopLevelFoldersScrollInTheScopeBarAndNeverWidenTheWindow) {
    // Builds a window with the given number of folders and returns its minimum width. Along the
    // way it checks that the strip's viewport is at least as tall as its buttons, so the
    // horizontal scroll bar covers none of them.
    const auto minimumWidth = [](int folders) {
        test::ProjectWindowFixture t;
        t.model.setWorkspaceSymbols(longNamedItems(t.model, folders));
        auto window = t.makeWindow();
        window->show();
        EXPECT_EQ(window->itemsContentView()->scopeBar()->buttons().size(), std::size_t(folders) + 1);
        // The strip is as tall as its buttons, beside its scroll bar.
        QScrollArea* strip = window->itemsContentView()->scopeBar()->buttonStrip();
        for (const QSize size : {QSize(0, 0), QSize(900, 520)}) {
            layOut(*window, size);
            EXPECT_GE(strip->viewport()->height(), strip->widget()->minimumSizeHint().height()) << folders;
        }
        return window->minimumSizeHint().width();
    };
    // Forty folders give the same minimum width as one: the extra buttons scroll instead of
    // widening the window.
    EXPECT_EQ(minimumWidth(40), minimumWidth(1));
    // Folders that arrive while the window shows, then a narrow window.
    test::ProjectWindowFixture t;
    t.model.setWorkspaceSymbols(longNamedItems(t.model, 1));
    auto window = t.makeWindow();
    window->show();
    layOut(*window, QSize(900, 520));
    // Forty folders arrive while the window shows; the strip has to grow to its buttons' height
    // without a new window.
    t.model.setWorkspaceSymbols(longNamedItems(t.model, 40));
    window->selectItem(QString::fromStdString(t.model.workspaceSymbols()[1]->id()));
    QScrollArea* strip = window->itemsContentView()->scopeBar()->buttonStrip();
    for (const QSize size : {QSize(0, 0), QSize(900, 520)}) {
        layOut(*window, size);
        QApplication::processEvents();
        EXPECT_GE(strip->viewport()->height(), strip->widget()->minimumSizeHint().height()) << size.width();
    }
}

// Nothing the content column shows widens the window, not even for the time
// it shows: "No view selected." asks for a wide column and gets it when the
// window has the room; a settings pane wider than the column scrolls.
TEST(ItemsSplitView, NothingTheContentColumnShowsWidensTheWindow) {
    test::ProjectWindowFixture t;
    auto window = t.makeWindow();
    QPointer<QWidget> pane;
    // A pane 800 pixels wide, wider than the content column of a 900-pixel window.
    window->setSettingsPaneFactory([&](QWidget* parent) {
        pane = new QWidget(parent);
        pane->setMinimumWidth(800);
        return pane.data();
    });
    // Laid out before show, so the window's first size is 900 by 520.
    layOut(*window, QSize(900, 520));
    window->show();
    ASSERT_EQ(window->width(), 900);
    window->setNavigationSelection(std::nullopt);
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(window->contentMessage(), QStringLiteral("No view selected."));
    // The message asks for placeholderWidth; at 900 pixels there is room for it, so the window
    // keeps its width and its minimum does not pass 900.
    EXPECT_GE(window->contentStack()->currentWidget()->sizeHint().width(), ItemsSplitView::placeholderWidth);
    EXPECT_LE(window->minimumSizeHint().width(), 900);
    EXPECT_EQ(window->width(), 900);
    for (const Selection& selection : {Selection::allItems(), Selection::builtInItemType(SymbolKind::Class),
                                       Selection::projectSettings()}) {
        window->setNavigationSelection(selection);
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_EQ(window->width(), 900) << int(selection.selectionCase);
    }
    // The pane is all there, a scroll away.
    ASSERT_FALSE(pane.isNull());
    // The pane's parent is the scroll area's viewport and the viewport's parent is the scroll
    // area, as for any QScrollArea content. A horizontal range above 0 means the 800-pixel pane
    // scrolls instead of widening the window.
    auto* scroll = qobject_cast<QScrollArea*>(pane->parentWidget()->parentWidget());
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->widget(), pane.data());
    EXPECT_GT(scroll->horizontalScrollBar()->maximum(), 0);
}

// A section header is no view: reaching it with the arrows or clicking it
// (on "Built-in Item types" the click collapses the section) keeps the view
// on show, the selected item in the inspector, and the window's width.
TEST(ItemsSplitView, SidebarHeadersKeepTheViewOnShow) {
    test::ProjectWindowFixture t;
    t.model.setWorkspaceSymbols(someItems());
    auto window = t.makeWindow();
    layOut(*window, QSize(900, 520));
    window->show();
    QApplication::setActiveWindow(window.get());
    const QString widget = QString::fromStdString(t.model.workspaceSymbols()[0]->id());
    window->selectItem(widget);
    QTreeView* sidebar = window->sidebar();
    const QModelIndex yourTypes = window->sidebarModel()->index(1, 0);
    const QModelIndex builtIn = window->sidebarModel()->index(2, 0);
    // Gathers the checks that a header changed nothing: the view, no message, a list on show, the
    // selected ID, the filled inspector and the 900-pixel width.
    const auto viewKept = [&](const Selection& view, const char* step) {
        SCOPED_TRACE(step);
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_EQ(window->navigationSelection(), view);
        EXPECT_TRUE(window->contentMessage().isEmpty()) << window->contentMessage().toStdString();
        EXPECT_NE(window->itemsContentView(), nullptr);
        EXPECT_EQ(window->selectedItemIdentifier(), widget);
        EXPECT_FALSE(window->inspectorColumn()->inspector()->showsNothingSelected());
        EXPECT_EQ(window->width(), 900);
    };

    // Down from "All items": the header, "None Yet…", the other header, then
    // the first kind, the one view among them.
    sidebar->setFocus();
    // Down from All items passes both headers and "None Yet…", none of which is a view.
    QTest::keyClick(sidebar, Qt::Key_Down);
    EXPECT_EQ(sidebar->currentIndex(), yourTypes);
    viewKept(Selection::allItems(), "Down to Your Item Types");
    QTest::keyClick(sidebar, Qt::Key_Down);
    EXPECT_EQ(sidebar->currentIndex().data().toString(), QStringLiteral("None Yet…"));
    viewKept(Selection::allItems(), "Down to None Yet");
    QTest::keyClick(sidebar, Qt::Key_Down);
    EXPECT_EQ(sidebar->currentIndex(), builtIn);
    viewKept(Selection::allItems(), "Down to Built-in Item types");
    QTest::keyClick(sidebar, Qt::Key_Down);
    // The fourth Down reaches File, the first kind, and that one does change the view.
    EXPECT_EQ(window->navigationSelection(), Selection::builtInItemType(SymbolKind::File));

    // Clicks on the headers.
    window->setNavigationSelection(Selection::allItems());
    // Clicking the custom-types header leaves it expanded, since it cannot collapse; clicks on the
    // built-in header collapse and then expand it, while the view stays.
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, sidebar->visualRect(yourTypes).center());
    viewKept(Selection::allItems(), "click on Your Item Types");
    EXPECT_TRUE(sidebar->isExpanded(yourTypes));
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, sidebar->visualRect(builtIn).center());
    viewKept(Selection::allItems(), "click on Built-in Item types");
    EXPECT_FALSE(sidebar->isExpanded(builtIn));
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, sidebar->visualRect(builtIn).center());
    viewKept(Selection::allItems(), "second click on Built-in Item types");
    EXPECT_TRUE(sidebar->isExpanded(builtIn));
}

TEST(ItemsSplitView, ParentLinkFromAKindsListSelectsTheParentInAllItems) {
    test::ProjectWindowFixture t;
    // Dep and its method notify in a.ts, plus a second method in b.ts, give the Method list two
    // rows with notify on row 0.
    auto dep = item("Dep", SymbolKind::Class, "file:///p/src/a.ts");
    auto notify = item("notify", SymbolKind::Method, "file:///p/src/a.ts", "Dep", 1);
    notify->parent = dep;
    t.model.setWorkspaceSymbols({dep, notify, item("other", SymbolKind::Method, "file:///p/src/b.ts")});
    auto window = t.makeWindow();
    window->show();
    window->setNavigationSelection(Selection::builtInItemType(SymbolKind::Method));
    auto* methods = window->itemsContentView()->table();
    // Column 1 is Name in a kind's list, which has no Kind column.
    QTest::mouseClick(methods->viewport(), Qt::LeftButton, {},
                      methods->visualRect(methods->model()->index(0, 1)).center());
    ASSERT_EQ(window->selectedItemIdentifier(), QString::fromStdString(notify->id()));

    // The parent link goes to All items and selects Dep, on row 0 there.
    window->inspectorColumn()->inspector()->header()->parentLink()->click();
    const auto parentShownSelected = [&] {
        EXPECT_EQ(window->navigationSelection(), Selection::allItems());
        EXPECT_EQ(window->selectedItemIdentifier(), QString::fromStdString(dep->id()));
        ASSERT_NE(window->itemsContentView(), nullptr);
        EXPECT_EQ(window->itemsContentView()->table()->selectionModel()->selectedRows().value(0).row(), 0);
    };
    parentShownSelected();
    // The method list, out of sight, has no row to give up when the model
    // changes later (a file indexed again).
    t.model.markSymbolsRemoved("/p/src/b.ts");
    parentShownSelected();
}

TEST(ItemsSplitView, AnEditorLinkNoApplicationOpensShowsWhereTheItemIs) {
    test::ProjectWindowFixture t;
    t.model.setWorkspaceSymbols({item("gamma", SymbolKind::Function, "file:///p/b%20c.ts", std::nullopt, 9)});
    bool handled = true;
    std::vector<QUrl> opened;
    ItemsSplitView::Actions actions;
    // The action records each URL and calls noApplication only when handled is false, standing for
    // a desktop with no handler for the link.
    actions.openUrl = [&](const QUrl& url, std::function<void()> noApplication) {
        opened.push_back(url);
        if (!handled)
            noApplication();
    };
    auto window = t.makeWindow(std::move(actions));
    window->show();
    auto* table = window->itemsContentView()->table();
    // The Open column is looked up and not hard-coded, since the set of columns differs between
    // lists.
    const int open = table->tableModel()->columnOf(ItemTableModel::Column::open);
    const auto clickOpen = [&] {
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(0, open)).center());
    };
    clickOpen();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(window->editorLinkAlert(), nullptr) << "an editor opened it";

    handled = false;
    clickOpen();
    ASSERT_EQ(opened.size(), 2u);
    ASSERT_NE(window->editorLinkAlert(), nullptr);
    EXPECT_EQ(window->editorLinkAlert()->text(),
              QStringLiteral("No application on this desktop opens vscode:// links. The item is at:\n/p/b c.ts:10"));
    EXPECT_EQ(window->editorLinkAlert()->textFormat(), Qt::PlainText);
}

TEST(ItemsSplitView, IconOnlyButtonsHaveTooltipsAndAccessibleNames) {
    test::ProjectWindowFixture t;
    t.model.setWorkspaceSymbols(someItems());
    auto window = t.makeWindow();
    window->selectItem(QString::fromStdString(t.model.workspaceSymbols()[0]->id()));
    const auto buttons = window->findChildren<QToolButton*>();
    // At least five buttons exist once an item is selected: reload, add, quick look and the two
    // reference reloads.
    ASSERT_GE(buttons.size(), 5) << "reload, add, quick look and the two reference reloads";
    EXPECT_EQ(window->reloadButton()->accessibleName(), QStringLiteral("Reload"));
    for (QToolButton* button : buttons) {
        // A QLineEdit's clear button is a QToolButton child of the field, without a tooltip of its
        // own, so it is left out.
        if (qobject_cast<QLineEdit*>(button->parentWidget()))
            continue;  // a filter field's own clear button
        EXPECT_FALSE(button->toolTip().isEmpty()) << button->objectName().toStdString();
        EXPECT_FALSE(button->accessibleName().isEmpty()) << button->objectName().toStdString();
    }
}

TEST(ItemsSplitView, SavingSettingsKeepsTheSectionsAsTheUserLeftThem) {
    test::ProjectWindowFixture t;
    auto window = t.makeWindow();
    const auto builtIn = [&] { return window->sidebarModel()->index(2, 0); };
    int saves = 0;
    // Both expansion states are tried; saving a config must leave the state the user chose, and
    // the custom-types section expanded.
    for (const bool expanded : {false, true}) {
        window->sidebar()->setExpanded(builtIn(), expanded);
        // A saved exclusion, as the settings pane writes it.
        ProjectConfig config = t.projectManager().config();
        config.exclusionPatterns.push_back("dist" + std::to_string(++saves));
        t.projectManager().setConfig(std::move(config));
        EXPECT_EQ(window->sidebar()->isExpanded(builtIn()), expanded);
        EXPECT_TRUE(window->sidebar()->isExpanded(window->sidebarModel()->index(1, 0))) << "not collapsible";
    }
}

TEST(ItemsSplitView, QuickLookCutsLongLinesAsTheSourceBoxDoes) {
    // A minified file: one line far past the source box's limit.
    test::TempDir dir;
    const std::string path = (dir / "bundle.min.js").string();
    // The middle line is 5000 characters long; the range from 0,0 to 2,3 covers all three lines.
    test::writeFile(path, "short\n" + std::string(5000, 'x') + "\nend\n");
    test::ProjectWindowFixture t(LanguageServer::typescript, dir.path().string(),
                                 fileurl::fileUrlFromPath(dir.path().string(), true));
    auto symbol = item("bundle", SymbolKind::Module, fileurl::fileUrlFromPath(path));
    symbol->location.range = LSPRange{{0, 0}, {2, 3}};
    symbol->projectID = t.projectID;
    t.model.setWorkspaceSymbols({symbol});
    auto window = t.makeWindow();
    window->show();
    window->selectItem(QString::fromStdString(symbol->id()));
    window->itemsContentView()->showQuickLook();
    const QStringList lines = window->itemsContentView()->quickLookText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("short"));
    // A line longer than 1000 characters is cut at 1000 and marked "… (truncated)"; a line of
    // exactly 1000 is left whole.
    EXPECT_EQ(lines[1], QString(1000, QLatin1Char('x')) + QStringLiteral("\u2026 (truncated)"));
    EXPECT_EQ(lines[2], QStringLiteral("end"));
    EXPECT_EQ(quickLookSourceText(std::string(1000, 'y')), QString(1000, QLatin1Char('y'))) << "the limit itself";
}

namespace {

// Whether the widget looks otherwise with the keyboard focus than without.
bool showsFocus(QWidget* widget) {
    // Grabs the widget with and without focus and compares the images. It then gives the focus
    // back with the tab reason, as a Tab press would, so later presses start from this widget.
    EXPECT_TRUE(widget->hasFocus());
    const QImage focused = widget->grab().toImage();
    widget->clearFocus();
    const QImage unfocused = widget->grab().toImage();
    widget->setFocus(Qt::TabFocusReason);
    return focused != unfocused;
}

QWidget* pressTab(Qt::Key key = Qt::Key_Tab) {
    // Sends the key to whichever widget has the focus now and returns the one that has it
    // afterwards.
    QTest::keyClick(QApplication::focusWidget(), key);
    return QApplication::focusWidget();
}

}  // namespace

// Tab and Shift+Tab go from control to control, through the table in one
// step; the arrows move within the table. The first stop after the name
// filter (the quick look once an item is selected, else the first scope)
// shows that it has the focus.
TEST(ItemsSplitView, TabGoesFromControlToControlAndTheStopAfterTheFilterShowsTheFocus) {
    test::ProjectWindowFixture t;
    t.model.setWorkspaceSymbols(someItems());
    t.model.setTopLevelScopes({{"lib/", "file:///p/lib/"}, {"src/", "file:///p/src/"}});
    auto window = t.makeWindow();
    window->show();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ItemsContentView* list = window->itemsContentView();
    DynamicWorkspaceSymbolsList* table = list->table();
    const std::vector<ItemScopeBarButton*>& scopes = list->scopeBar()->buttons();
    // Two scopes plus the unscoped button make three.
    ASSERT_EQ(scopes.size(), 3u);

    // Nothing selected: the quick look is off, the scopes come next.
    list->filterField()->setFocus(Qt::OtherFocusReason);
    // With nothing selected the Quick Look button is disabled and skipped, so Tab goes from the
    // filter straight to the first scope.
    EXPECT_EQ(pressTab(), scopes[0]);
    EXPECT_TRUE(showsFocus(scopes[0]));
    EXPECT_EQ(pressTab(), scopes[1]);
    EXPECT_EQ(pressTab(), scopes[2]);
    // After the last scope the table is a single stop, and giving a scope the focus changes no
    // selection.
    EXPECT_EQ(pressTab(), table);
    EXPECT_EQ(window->navigationSelection(), Selection::allItems()) << "a scope's focus selects nothing";

    // Into the table and on: one step, the selection untouched.
    const QString widget = QString::fromStdString(t.model.workspaceSymbols()[0]->id());
    window->selectItem(widget);
    table->setFocus(Qt::OtherFocusReason);
    // One Tab leaves the table, to a widget outside both the table and the scope strip, and the
    // selection stays as it was.
    QWidget* after = pressTab();
    EXPECT_NE(after, table);
    EXPECT_FALSE(table->isAncestorOf(after));
    EXPECT_FALSE(list->scopeBar()->isAncestorOf(after)) << "the scopes' strip is no stop of its own";
    EXPECT_EQ(window->selectedItemIdentifier(), widget);
    EXPECT_EQ(pressTab(Qt::Key_Backtab), table);
    EXPECT_EQ(pressTab(Qt::Key_Backtab), scopes[2]);
    EXPECT_EQ(window->selectedItemIdentifier(), widget);

    // The arrows move within the table.
    table->setFocus(Qt::OtherFocusReason);
    // Down inside the table moves the selection to the next row, setWidth, and the focus stays in
    // the table.
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(window->selectedItemIdentifier(), QString::fromStdString(t.model.workspaceSymbols()[1]->id()));
    EXPECT_EQ(QApplication::focusWidget(), table);

    // An item selected: the quick look is the stop after the filter.
    list->filterField()->setFocus(Qt::OtherFocusReason);
    // Once an item is selected the Quick Look button is enabled and becomes the stop after the
    // filter.
    EXPECT_EQ(pressTab(), list->quickLookButton());
    EXPECT_TRUE(showsFocus(list->quickLookButton()));
    EXPECT_EQ(pressTab(), scopes[0]);
}

// The empty table says what is true: before any load, to press Reload;
// while a load's items are on their way, that they are loading; after a
// load that found none, that there are none, in every list.
TEST(ItemsSplitView, TheEmptyTablesTextFollowsTheLoad) {
    test::ProjectWindowFixture t;
    auto window = t.makeWindow();
    // Another window on the same project, as a second main window is.
    auto other = t.makeWindow();
    DynamicWorkspaceSymbolsList* table = window->itemsContentView()->table();
    EXPECT_EQ(table->placeholderText(), QStringLiteral("No items loaded yet. Press Reload to index the project."));

    QSignalSpy stored(window.get(), &ItemsSplitView::loadedSymbolsStored);
    // An empty response: while it is stored in the background the placeholder says the items are
    // loading; once stored it says none were found, in every window, in a new one and in a kind's
    // list.
    window->storeLoadedSymbols(ResponseWorkspaceSymbol{});
    ASSERT_TRUE(t.model.isStoringInBackground());
    EXPECT_EQ(table->placeholderText(), QStringLiteral("Loading the project's items…"));
    ASSERT_TRUE(stored.wait(60000));
    const QString none = QStringLiteral("The language server found no items in this project.");
    EXPECT_EQ(table->placeholderText(), none);
    EXPECT_EQ(other->itemsContentView()->table()->placeholderText(), none);
    EXPECT_EQ(t.makeWindow()->itemsContentView()->table()->placeholderText(), none);
    window->setNavigationSelection(Selection::builtInItemType(SymbolKind::Class));
    EXPECT_EQ(window->itemsContentView()->table()->placeholderText(), none);

    // Items make the text go; a table that shows none of them says nothing.
    t.model.setWorkspaceSymbols(someItems());
    window->setNavigationSelection(Selection::builtInItemType(SymbolKind::Struct));
    EXPECT_TRUE(window->itemsContentView()->table()->placeholderText().isEmpty());
}

// A reload pressed before the server is ready only queues the load: every
// window's empty table says that the items come once the server is ready,
// until the queued start has run, or until the server has ended (then only
// another Reload starts it again).
TEST(ItemsSplitView, AReloadWaitingForTheServerSaysSoUntilTheLoadStartsOrTheServerEnds) {
    const std::string notLoaded = "No items loaded yet. Press Reload to index the project.";
    const std::string waiting = "The items load once the language server is ready.";
    const auto placeholder = [](const std::unique_ptr<ItemsSplitView>& window) {
        return window->itemsContentView()->table()->placeholderText().toStdString();
    };
    {
        // A server that started and never answers "initialize".
        test::TempDir dir;
        test::ProjectWindowFixture t(LanguageServer::typescript, dir.path().string());
        // The script sleeps and never answers initialize, so the server is started but never ready
        // and the reload only queues its load.
        StandInServerProject project(t, dir.path().string(), "exec sleep 30");
        auto window = t.makeWindow();
        auto other = t.makeWindow();
        window->show();
        project.manager->startServer();
        ASSERT_TRUE(project.manager->serverProcessStarted());
        QTest::mouseClick(window->reloadButton(), Qt::LeftButton);
        EXPECT_EQ(t.loader.stage(), LoadAllSymbolsAction::Stage::idle);
        EXPECT_EQ(placeholder(window), waiting);
        EXPECT_EQ(placeholder(other), waiting);
        // A window made after the click says the same, so the waiting state lives outside any one
        // window.
        EXPECT_EQ(placeholder(t.makeWindow()), waiting) << "a window opened meanwhile";

        const std::int64_t pid = project.manager->lspServer()->pid().value_or(0);
        ASSERT_GT(pid, 0);
        ::kill(pid_t(pid), SIGKILL);
        // Once the server has ended, the queued start will not run, so the placeholders go back to
        // asking for a reload.
        ASSERT_TRUE(test::waitUntil([&] { return project.manager->serverEnded(); }));
        EXPECT_EQ(placeholder(window), notLoaded);
        EXPECT_EQ(placeholder(other), notLoaded);
    }
    {
        // The indexing ends: the queued starts run (this one without a
        // client, so no load begins) and the wait is over.
        test::ScopedDelayScale fast{0.01};
        test::TempDir dir;
        test::ProjectWindowFixture t(LanguageServer::typescript, dir.path().string());
        auto window = t.makeWindow();
        window->show();
        // Two clicks queue starts; 100 percent runs them, none begins a load without a client, and
        // once no start is left queued the placeholder goes back to asking for a reload.
        QTest::mouseClick(window->reloadButton(), Qt::LeftButton);
        QTest::mouseClick(window->reloadButton(), Qt::LeftButton);
        EXPECT_EQ(placeholder(window), waiting);
        t.languageServerManager->handleIndexingProgressPercent(100);
        ASSERT_TRUE(test::waitUntil([&] { return !t.loader.hasQueuedStart(t.projectID); }));
        EXPECT_EQ(placeholder(window), notLoaded);
    }
}

// At the default size and larger the TypeScript settings pane fits its
// column: every control, the server settings' "Save" and the notice beside
// it among them, is in sight without scrolling sideways.
TEST(ItemsSplitView, TheTypescriptSettingsPaneFitsItsColumnWithoutScrollingSideways) {
    test::ProjectWindowFixture t;
    auto window = t.makeWindow();
    window->setSettingsPaneFactory(
        [&](QWidget* parent) { return makeProjectSettingsPane(t.projectID, nullptr, parent); });
    window->show();
    window->setNavigationSelection(Selection::projectSettings());
    auto* scroll = window->findChild<QScrollArea*>(QStringLiteral("settingsScroll"));
    ASSERT_NE(scroll, nullptr);
    ASSERT_NE(scroll->widget(), nullptr);
    for (const QSize size : {QSize(900, 520), QSize(1600, 1000)}) {
        layOut(*window, size);
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // A horizontal maximum of 0 means nothing lies beyond the viewport sideways.
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << size.width();
        const int room = scroll->viewport()->width();
        int controls = 0;
        // Only visible buttons, line edits, text edits and labels count, and each must lie between
        // 0 and room - 1 in viewport coordinates.
        for (QWidget* control : scroll->widget()->findChildren<QWidget*>()) {
            if (!control->isVisibleTo(scroll) ||
                !(qobject_cast<QAbstractButton*>(control) || qobject_cast<QLineEdit*>(control) ||
                  qobject_cast<QPlainTextEdit*>(control) || qobject_cast<QLabel*>(control)))
                continue;
            ++controls;
            const QRect rect(control->mapTo(scroll->viewport(), QPoint(0, 0)), control->size());
            EXPECT_TRUE(rect.left() >= 0 && rect.right() < room)
                << control->metaObject()->className() << " '"
                << (qobject_cast<QAbstractButton*>(control) ? qobject_cast<QAbstractButton*>(control)->text()
                    : qobject_cast<QLabel*>(control)       ? qobject_cast<QLabel*>(control)->text()
                                                           : QString())
                       .toStdString()
                << "' spans " << rect.left() << ".." << rect.right() << " of " << room << " at " << size.width();
        }
        // At least eight such controls, so a pane that built too few of them cannot pass.
        EXPECT_GE(controls, 8);
    }
}

// The editor-link alert puts the item's place on a line of its own: at any
// width the alert's label may have, a long path never breaks between its
// leading "/" and its first folder, and it reads back whole.
TEST(ItemsSplitView, TheEditorLinkAlertNeverBreaksAPathAfterItsLeadingSlash) {
    test::ProjectWindowFixture t;
    const std::string path = "/tmp/lorvane-editor-link/a-rather-long-folder-name/and-another-one/widget.ts";
    t.model.setWorkspaceSymbols({item("gamma", SymbolKind::Function, fileurl::fileUrlFromPath(path))});
    ItemsSplitView::Actions actions;
    // Calls noApplication every time, so opening a row always raises the alert.
    actions.openUrl = [](const QUrl&, std::function<void()> noApplication) { noApplication(); };
    auto window = t.makeWindow(std::move(actions));
    window->show();
    window->itemsContentView()->table()->openRow(0);
    QMessageBox* alert = window->editorLinkAlert();
    ASSERT_NE(alert, nullptr);
    const auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    // A line feed of the label's text is a line separator to its layout.
    const QString text = label->text().replace(QLatin1Char('\n'), QChar::LineSeparator);
    // The place is the path followed by ":1", its one-based line.
    const QString place = QString::fromStdString(path) + QStringLiteral(":1");
    ASSERT_TRUE(text.contains(place)) << text.toStdString();
    const int slash = int(text.indexOf(place));
    int breaksAfterTheSlash = 0;
    // Lays the text out wrapped at every width from 120 to 900 pixels; a line that starts at slash
    // + 1 means the line before it ended right after the leading "/".
    for (int width = 120; width <= 900; ++width) {
        QTextLayout layout(text, label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            if (line.textStart() == slash + 1)
                ++breaksAfterTheSlash;
        }
        layout.endLayout();
    }
    EXPECT_EQ(breaksAfterTheSlash, 0);
}
