// Starts the application as main does, on copies of the fixtures, walks it
// through its windows and states and saves each as <window-id>-<state>.png in
// the folder given as the only argument. Run by tools/screenshots under Xvfb.

#include "ItemTypeScreens.h"
#include "app/Alerts.h"
#include "app/DeveloperModelData.h"
#include "app/CompilationDatabaseWindow.h"
#include "app/LorvaneApp.h"
#include "app/MainWindow.h"
#include "app/ProjectPage.h"
#include "app/RecentProjects.h"
#include "app/WelcomeView.h"
#include "browser/InspectorColumn.h"
#include "browser/ItemInspector.h"
#include "browser/ItemInspectorReferences.h"
#include "browser/ItemScopeBarView.h"
#include "browser/ItemsContentView.h"
#include "browser/ItemsSplitView.h"
#include "browser/DynamicWorkspaceSymbolsList.h"
#include "browser/ReferenceLoadingSelection.h"
#include "lsp/LSPClient.h"
#include "lsp/LanguageServerManager.h"
#include "lsp/LSPResponse.h"
#include "lsp/SymbolInformation.h"
#include "project/CustomItemType.h"
#include "project/LoadAllSymbolsAction.h"
#include "project/ModelData.h"
#include "project/ProjectManager.h"
#include "project/ProjectRegistry.h"

#include "../project/support/RecordingClient.h"
#include "../project/support/TypescriptProjectGenerator.h"
#include "compiledb/CreateSwiftCompilationDatabaseStore.h"
#include "platform/FileUrl.h"
#include "project/ProjectConfig.h"
#include "project/ServerTrust.h"

#include "app/support/LoopbackHttpServer.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTableView>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QPainter>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

using namespace lorvane;
namespace fs = std::filesystem;

namespace {

// Folder that receives every picture; main sets it once, from the first argument or "screenshots",
// before anything is saved.
QString outDir;
// Counts pictures that could not be saved and states that never appeared; main exits with 1 when
// it is not zero. Some waits below only print to stderr and do not count here.
int failures = 0;

// Polls the condition until it holds or the deadline passes, and returns false on timeout. The
// condition is checked before the deadline, so one that already holds returns true at once. Each
// round pumps events for up to 20 ms and then sleeps 5 ms. An always-false condition therefore
// works as a timed pause that keeps events flowing.
bool waitFor(const std::function<bool()>& condition, int milliseconds = 10000) {
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Lets queued signals, timers and server replies run; without this no condition that
        // depends on the event loop could ever change.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// A fixed ten rounds of event processing with no condition, so pending layouts, repaints and
// queued updates land before a window is grabbed.
void settle() {
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void save(const QPixmap& pixmap, const QString& name) {
    // For example, outDir "shots" and name "main-welcome-empty" give
    // "shots/main-welcome-empty.png"; the ".png" suffix also chooses the image format.
    const QString path = outDir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!pixmap.save(path)) {
        std::fprintf(stderr, "could not save %s\n", qPrintable(path));
        ++failures;
        return;
    }
    // Each written path goes to stdout and each error to stderr, so the output lists exactly the
    // pictures produced.
    std::printf("%s\n", qPrintable(path));
}

void saveWindow(QWidget* window, const QString& name) {
    settle();
    // grab renders the widget into a pixmap itself, so the picture does not depend on what a
    // window manager shows on screen.
    save(window->grab(), name);
}

// The window with its alert drawn over it where a sheet would be.
void saveAlert(QWidget* window, const QString& name) {
    // The alert can appear only after queued events run, so this waits up to 3 s for it; a missing
    // alert counts as a failure and saves nothing.
    if (!waitFor([&] { return shownAlert(window) != nullptr; }, 3000)) {
        std::fprintf(stderr, "no alert for %s\n", qPrintable(name));
        ++failures;
        return;
    }
    settle();
    // Looked up again after settle, so the box drawn is the one shown once pending events have
    // run.
    QMessageBox* box = shownAlert(window);
    QPixmap composed = window->grab();
    const QPixmap sheet = box->grab();
    QPainter painter(&composed);
    // Dims the whole window with black at alpha 60, then places the box horizontally centred and
    // 30 px from the top. For a 900-wide window and a 400-wide box, x = (900 − 400) / 2 = 250.
    painter.fillRect(composed.rect(), QColor(0, 0, 0, 60));
    painter.drawPixmap((composed.width() - sheet.width()) / 2, 30, sheet);
    painter.setPen(QColor(0, 0, 0, 90));
    // The outline uses width and height minus one, so the one-pixel border lies on the box's own
    // edge pixels.
    painter.drawRect((composed.width() - sheet.width()) / 2, 30, sheet.width() - 1, sheet.height() - 1);
    painter.end();
    save(composed, name);
}

// Clicks every button whose text equals the given text exactly, including case; "OK" and "Ok" are
// both used below. When no alert is shown, nothing happens.
void clickAlert(QWidget* window, const QString& text) {
    QMessageBox* box = shownAlert(window);
    if (!box)
        return;
    // The loop does not stop at the first match, so each button with that text gets a click.
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text)
            button->click();
    settle();
}

// The window with a popup drawn over it where it stands.
void saveWithPopup(QWidget* window, QWidget* popup, const QString& name) {
    settle();
    QPixmap composed = window->grab();
    if (popup) {
        QPainter painter(&composed);
        // The popup's top-left corner is mapped to global coordinates and then into the window's,
        // so it is drawn where it actually stands. A null popup leaves the plain window picture.
        painter.drawPixmap(window->mapFromGlobal(popup->mapToGlobal(QPoint(0, 0))), popup->grab());
    }
    save(composed, name);
}

// The window with one of the project window's own alerts over it.
void saveOwnAlert(QWidget* window, const std::function<QMessageBox*()>& alert, const QString& name) {
    // Like saveAlert, but the alert comes from the window's own accessor rather than shownAlert,
    // and no outline is drawn around it.
    if (!waitFor([&] { return alert() != nullptr; }, 3000)) {
        std::fprintf(stderr, "no alert for %s\n", qPrintable(name));
        ++failures;
        return;
    }
    settle();
    QPixmap composed = window->grab();
    // The accessor is called again after settle rather than reusing the pointer from the wait.
    const QPixmap sheet = alert()->grab();
    QPainter painter(&composed);
    painter.fillRect(composed.rect(), QColor(0, 0, 0, 60));
    painter.drawPixmap((composed.width() - sheet.width()) / 2, 30, sheet);
    painter.end();
    save(composed, name);
}

// The project window's states: a load in progress, all items, one kind, a
// scope with a filter, a user-defined type with field-match columns, rows
// of an edited file marked removed, the quick look and both alerts.
void saveProjectWindowStates(LorvaneApp& app, ProjectPage* page, const fs::path& project) {
    using Selection = ItemsSplitView::NavigationSelection;
    ItemsSplitView* window = page->splitView();
    QWidget* main = window->window();
    ModelData& model = app.modelData();

    // The reload starts the load of all items. A single processEvents lets it begin, and the
    // loading picture is taken only if the stage is not already idle, because a fast load may have
    // finished.
    window->reloadButton()->click();
    QCoreApplication::processEvents();
    if (app.loadAllSymbolsAction().stage() != LoadAllSymbolsAction::Stage::idle)
        save(main->grab(), QStringLiteral("main-project-loading"));
    // Both parts are needed: idle alone would also hold if the load never began, and a non-empty
    // list shows items were stored. A timeout of 60 s counts as a failure and skips every later
    // state in this function.
    if (!waitFor([&] {
            return app.loadAllSymbolsAction().stage() == LoadAllSymbolsAction::Stage::idle &&
                   !model.workspaceSymbols().empty();
        },
                 60000)) {
        std::fprintf(stderr, "the project's items did not load\n");
        ++failures;
        return;
    }
    ItemsContentView* list = window->itemsContentView();
    // Row index 3 is the fourth row, so it is selected only when the table has more than three
    // rows.
    if (list && list->table()->model()->rowCount() > 3) {
        QTableView* table = list->table();
        table->selectRow(3);
    }
    saveWindow(main, QStringLiteral("main-project-all-items"));

    window->setNavigationSelection(Selection::builtInItemType(SymbolKind::Class));
    saveWindow(main, QStringLiteral("main-project-kind"));

    window->setNavigationSelection(Selection::allItems());
    // Only a top-level scope named exactly "src/" is chosen; without one, the scope stays at all
    // items.
    for (const ModelData::TopLevelScope& scope : model.topLevelScopes()) {
        if (scope.name == "src/")
            window->setItemScope(ItemScope::topLevel(scope));
    }
    // The list view is fetched again after the navigation change instead of reusing the earlier
    // pointer; the assignment inside the condition also guards against null.
    if ((list = window->itemsContentView()))
        list->setSearchTerm(QStringLiteral("render"));
    saveWindow(main, QStringLiteral("main-project-scope-filter"));
    // The filter and scope are cleared again, so the later states start from all items.
    if (list)
        list->setSearchTerm(QString());
    window->setItemScope(ItemScope::all());

    // Without registered tools for the open project, the custom-type picture is skipped and no
    // failure is counted.
    if (const ProjectTools* tools = ProjectRegistry::shared().find(window->openProjectID())) {
        // The predicate is an AND of a single comparison: symbolName equal to "size". In the field
        // matches, the named group "value" captures the digits, so a line "size = 42" gives Value
        // 42, and the Declaration pattern matches "size = 42" as a whole.
        auto type = CustomItemType::create(
            "Size Fields",
            Predicate(CompoundPredicate{CompoundPredicateType::andPredicate,
                                        {ComparisonPredicate{"symbolName", PredicateOperatorType::equalTo, "size"}}}),
            false,
            {CustomItemTypeFieldMatch::create("Value", R"(size = (?<value>\d+))"),
             CustomItemTypeFieldMatch::create("Declaration", R"(\w+ = \d+)")});
        tools->projectManager->addCustomItemType(type);
        window->setNavigationSelection(Selection::customItemType(type->id()));
        saveWindow(main, QStringLiteral("main-project-custom-type"));
    }

    window->setNavigationSelection(Selection::allItems());
    // An edit on disk renames shout: its row is marked removed, whisper is added.
    {
        // Reads the file in 4096-byte chunks until fread returns 0; if the file cannot be opened,
        // the text stays empty.
        const std::string greeter = (project / "src/greeter.ts").string();
        std::string text;
        if (FILE* in = std::fopen(greeter.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
                text.append(buffer, n);
            std::fclose(in);
        }
        // Each search resumes at the start of the inserted "whisper", which holds no "shout", so
        // every occurrence is replaced once. For example, "shout(shout)" becomes
        // "whisper(whisper)".
        for (std::size_t at = text.find("shout"); at != std::string::npos; at = text.find("shout", at))
            text.replace(at, 5, "whisper");
        // Opening with "w" truncates the file and the whole text is written back, so the file on
        // disk changes.
        FILE* out = std::fopen(greeter.c_str(), "w");
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
    // Waits up to 30 s for a symbol named whisper to show that the file was indexed again. A
    // timeout is only printed, and the picture is taken anyway.
    const bool reindexed = waitFor([&] {
        for (const auto& symbol : model.workspaceSymbols()) {
            if (symbol->name == "whisper")
                return true;
        }
        return false;
    }, 30000);
    if (!reindexed)
        std::fprintf(stderr, "the edited file was not indexed again\n");
    if ((list = window->itemsContentView())) {
        ItemTableModel* rows = list->table()->tableModel();
        // Scrolls so the first row flagged removed sits in the middle of the view; if no row is
        // flagged, the view stays where it is.
        for (int row = 0; row < rows->rowCount(); ++row) {
            if (rows->symbolAt(row)->removed) {
                list->table()->scrollTo(rows->index(row, 0), QAbstractItemView::PositionAtCenter);
                break;
            }
        }
    }
    saveWindow(main, QStringLiteral("main-project-removed-rows"));

    if ((list = window->itemsContentView())) {
        // The table goes back to the top and row 2 is selected, so the quick look shows that item;
        // the popup is composited at its own position and then closed.
        list->table()->scrollToTop();
        list->table()->selectRow(2);
        list->showQuickLook();
        saveWithPopup(main, list->quickLook(), QStringLiteral("main-project-quick-look"));
        if (list->quickLook())
            list->quickLook()->close();
    }

    // The error is set first and then the flag that shows it; afterwards they are cleared in
    // reverse order, and settle lets the dismissal take effect before the next alert.
    model.setServerError(ServerError::processExited("The language server process exited with status 1."));
    model.setShowServerError(true);
    saveOwnAlert(main, [&] { return window->serverErrorAlert(); }, QStringLiteral("main-project-alert-server-error"));
    model.setShowServerError(false);
    model.setServerError(std::nullopt);
    settle();
    model.setShowCreateCompilationDatabaseAlert(true);
    saveOwnAlert(main, [&] { return window->compilationDatabaseAlert(); },
                 QStringLiteral("main-project-alert-compilation-database"));
    model.setShowCreateCompilationDatabaseAlert(false);
    settle();

    // An item whose file makes no editor link: the alert says where it is.
    const ModelData::SymbolList saved = model.workspaceSymbols();
    model.setWorkspaceSymbols({std::make_shared<SymbolInformation>(
        std::nullopt, SymbolInformation::Provenance::thisProject(), "render", SymbolKind::Function, std::nullopt,
        Location{"file:///tmp/lorvane-screens/a-rather-long-folder-name/and-another-long-one/widget%ZZ.ts",
                 LSPRange{{11, 0}, {12, 1}}, {}},
        std::nullopt)});
    // Selecting all items makes the single substituted symbol row 0.
    window->setNavigationSelection(Selection::allItems());
    if ((list = window->itemsContentView()))
        list->table()->openRow(0);
    saveOwnAlert(main, [&] { return window->editorLinkAlert(); }, QStringLiteral("main-project-alert-editor-link"));
    if (window->editorLinkAlert())
        window->editorLinkAlert()->close();
    model.setWorkspaceSymbols(saved);
    settle();
}

// The inspector: nothing selected, a method loading and then with its
// parent, callers and callees, its reloads without a server and after a
// Reload started the server again, a filter that matches nothing, and a
// "Learn more…" popover.
void saveInspectorStates(LorvaneApp& app, ProjectPage* page) {
    ItemsSplitView* window = page->splitView();
    QWidget* main = window->window();
    if (!window->inspectorColumn()) {
        std::fprintf(stderr, "the project window has no inspector\n");
        ++failures;
        return;
    }
    ItemInspector& inspector = *window->inspectorColumn()->inspector();
    // Tall enough for the popover under "Learn more…".
    const QSize size = main->size();
    main->resize(1400, 900);
    // An empty id clears the selection, for the nothing-selected picture.
    window->selectItem(QString());
    saveWindow(main, QStringLiteral("main-project-inspector-nothing-selected"));

    // Non-removed symbols named greet and run; if several match, the last one in the list wins.
    std::shared_ptr<SymbolInformation> greet, run;
    for (const auto& symbol : app.modelData().workspaceSymbols()) {
        if (symbol->name == "greet" && !symbol->removed)
            greet = symbol;
        if (symbol->name == "run" && !symbol->removed)
            run = symbol;
    }
    if (!greet || !run) {
        std::fprintf(stderr, "no items greet and run to inspect\n");
        ++failures;
        return;
    }
    // Loading: the requests go to a client that never answers.
    ReferenceLoadingSelection& loading = window->referenceLoading();
    // The provider returns a client that never answers, so the loads for run stay in progress
    // while the picture is taken. Passing nullptr afterwards removes this override before greet is
    // selected.
    auto silent = std::make_shared<test::RecordingClient>();
    loading.setClientProvider([silent] { return silent; });
    window->selectItem(QString::fromStdString(run->id()));
    saveWindow(main, QStringLiteral("main-project-inspector-loading"));
    loading.setClientProvider(nullptr);

    // Selects greet and waits until its references are loaded.
    const auto loadGreet = [&] {
        window->selectItem(QString::fromStdString(greet->id()));
        const bool loaded = waitFor([&] {
            LoadReferencesForSymbolAction* incoming = loading.incomingLoader(greet->id());
            LoadReferencesForSymbolAction* outgoing = loading.outgoingLoader(greet->id());
            return incoming && outgoing && incoming->stage() == LoadReferencesForSymbolAction::Stage::idle &&
                   outgoing->stage() == LoadReferencesForSymbolAction::Stage::idle &&
                   greet->incomingCallingSymbols.isLoaded() && greet->outgoingCallingSymbols.isLoaded();
        }, 30000);
        if (!loaded)
            std::fprintf(stderr, "the references of greet did not load\n");
    };
    loadGreet();
    saveWindow(main, QStringLiteral("main-project-inspector-method"));

    // The server gone: the reload buttons load nothing and say why.
    loading.setClientProvider([] { return std::shared_ptr<LSPClient>(); });
    // Both sections are cast to their common base so the braced list has one element type. Only
    // visible reload buttons are clicked.
    for (ItemInspectorReferences* section : {static_cast<ItemInspectorReferences*>(inspector.incomingReferences()),
                                             static_cast<ItemInspectorReferences*>(inspector.outgoingReferences())}) {
        if (section && section->reloadButton()->isVisible())
            section->reloadButton()->click();
    }
    saveWindow(main, QStringLiteral("main-project-inspector-server-not-connected"));
    loading.setClientProvider(nullptr);

    // The server really ends and Reload starts it again: with the items back,
    // the sections show greet's lists as they are, not loaded.
    const ProjectTools* tools = ProjectRegistry::shared().find(window->openProjectID());
    LanguageServerManager* manager = tools ? tools->languageServerManager.get() : nullptr;
    // The pid is 0 when there are no tools, no manager, no server or no known pid, and a pid of 0
    // skips the kill below.
    const std::int64_t pid = manager && manager->lspServer() ? manager->lspServer()->pid().value_or(0) : 0;
    bool stored = false;
    // The lambda holds a reference to the local flag, so the connection is removed before the
    // function returns.
    const auto whenStored =
        QObject::connect(window, &ItemsSplitView::loadedSymbolsStored, window, [&stored] { stored = true; });
    // Short-circuit order: SIGKILL is sent only for a positive pid, and the wait for serverEnded
    // runs only if kill returned 0. Any step that fails counts as one failure.
    if (pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0 && waitFor([&] { return manager->serverEnded(); }, 30000)) {
        // Up to 90 s for loadedSymbolsStored, which sets the flag through the connection above.
        window->reloadAllSymbols();
        if (!waitFor([&] { return stored; }, 90000)) {
            std::fprintf(stderr, "the reload after the server's end stored nothing\n");
            ++failures;
        }
        saveWindow(main, QStringLiteral("main-project-inspector-server-started-again"));
        // The reload stores a fresh list, so greet is looked up again before loadGreet polls its
        // reference lists.
        for (const auto& symbol : app.modelData().workspaceSymbols()) {
            if (symbol->name == "greet" && !symbol->removed)
                greet = symbol;
        }
        loadGreet();
    } else {
        std::fprintf(stderr, "the language server could not be ended\n");
        ++failures;
    }
    QObject::disconnect(whenStored);

    if (inspector.incomingReferences()) {
        // A filter text that matches none of greet's callers, for the empty-match picture; it is
        // cleared afterwards.
        inspector.incomingReferences()->filterField()->setText(QStringLiteral("zzz"));
        saveWindow(main, QStringLiteral("main-project-inspector-filter-no-match"));
        inspector.incomingReferences()->filterField()->clear();
    }
    if (inspector.actions()) {
        // The click shows the popover, which is composited where it stands;
        // setShowLearnMore(false) hides it again.
        inspector.actions()->learnMoreButton()->click();
        saveWithPopup(main, inspector.actions()->popover(), QStringLiteral("main-project-inspector-learn-more"));
        inspector.actions()->setShowLearnMore(false);
    }
    main->resize(size);
    settle();
}

// The project window at its minimum size, its default size and the whole
// screen, with an item and its references in the inspector; then the same
// with long names and containers in 40 top-level folders.
void saveSizeStates(LorvaneApp& app, ProjectPage* page) {
    ItemsSplitView* window = page->splitView();
    QWidget* main = window->window();
    ModelData& model = app.modelData();
    const QSize size = main->size();
    std::shared_ptr<SymbolInformation> greet;
    for (const auto& symbol : model.workspaceSymbols()) {
        if (symbol->name == "greet" && !symbol->removed)
            greet = symbol;
    }
    // Takes three pictures per state: the minimum size hint, 900×520 and 1600×1000. For example,
    // state "-long-names" at the default size is saved as "main-project-size-default-long-names".
    const auto saveSizes = [&](const QString& state) {
        const std::pair<const char*, QSize> sizes[] = {
            {"minimum", main->minimumSizeHint()}, {"default", QSize(900, 520)}, {"maximised", QSize(1600, 1000)}};
        for (const auto& [name, shown] : sizes) {
            main->resize(shown);
            saveWindow(main, QStringLiteral("main-project-size-%1%2").arg(QLatin1String(name), state));
        }
    };
    if (greet)
        window->selectItem(QString::fromStdString(greet->id()));
    saveSizes(QString());

    // The keyboard on the first stop after the name filter (the quick look,
    // an item being selected), reached with Tab.
    if (ItemsContentView* list = window->itemsContentView()) {
        // Focus and key events only take effect in the active window, so the main window is made
        // active first. sendEvent delivers the Tab synchronously to the filter field.
        QApplication::setActiveWindow(main);
        list->filterField()->setFocus(Qt::OtherFocusReason);
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(list->filterField(), &tab);
        saveSizes(QStringLiteral("-tab-after-filter"));
        // Focus goes back to the table once the pictures are taken.
        list->table()->setFocus(Qt::OtherFocusReason);
    }

    const ModelData::SymbolList saved = model.workspaceSymbols();
    const std::vector<ModelData::TopLevelScope> savedScopes = model.topLevelScopes();
    // A shared 120-character tail, so names read like bench("owner 3 write reactive map (xxx…).
    const std::string tail = " write reactive map (" + std::string(120, 'x') + ")";
    ModelData::SymbolList items;
    std::vector<ModelData::TopLevelScope> scopes;
    for (int index = 0; index < 40; ++index) {
        const std::string folder = "folder-" + std::to_string(index) + "-with-a-long-name";
        // Each folder has its own URI, and the file name is 80 'f' characters, so paths overflow
        // at every size.
        const std::string uri = "file:///tmp/long/" + folder + "/" + std::string(80, 'f') + ".ts";
        auto owner = std::make_shared<SymbolInformation>(
            std::nullopt, SymbolInformation::Provenance::thisProject(), "bench(\"owner " + std::to_string(index) + tail,
            SymbolKind::Class, std::nullopt, Location{uri, LSPRange{{0, 0}, {9, 1}}, {}}, std::nullopt);
        auto method = std::make_shared<SymbolInformation>(
            std::nullopt, SymbolInformation::Provenance::thisProject(), "bench(\"method " + std::to_string(index) + tail,
            SymbolKind::Method, std::nullopt, Location{uri, LSPRange{{1, 0}, {2, 1}}, {}}, owner->name);
        method->parent = owner;
        items.push_back(owner);
        items.push_back(method);
        scopes.push_back({folder + "/", "file:///tmp/long/" + folder + "/"});
    }
    model.setTopLevelScopes(scopes);
    model.setWorkspaceSymbols(items);
    // Entry 1 of the stored list is selected, which in the pushed order is the method of folder 0,
    // so the inspector shows an item that has a parent.
    window->selectItem(QString::fromStdString(model.workspaceSymbols()[1]->id()));
    saveSizes(QStringLiteral("-long-names"));

    // After a refused launch, with no items: the whole sentence above the
    // status line, which cuts it.
    window->selectItem(QString());
    // The selection and all items are cleared before the launch error is set, so the error text is
    // the pane's only content.
    model.setWorkspaceSymbols({});
    const std::string program = "/home/someone/projects/a-project-with-a-long-name/node_modules/.bin/"
                                "typescript-language-server";
    // The error names the program and a message that repeats the program path, making a sentence
    // long enough to be cut by the status line.
    model.setServerError(ServerError::couldNotStart(
        program, "the first line of " + program + " names the interpreter /usr/local/bin/node, which doesn't exist"));
    saveSizes(QStringLiteral("-server-refused"));
    // A folder name wider than the pane at the minimum size.
    const std::string unbroken = "/home/someone/projects/customer_portal_backend_services_monorepo/"
                                 "node_modules/.bin/typescript-language-server";
    model.setServerError(ServerError::couldNotStart(
        unbroken, "the first line of " + unbroken + " names the interpreter /usr/local/bin/node, which doesn't exist"));
    saveSizes(QStringLiteral("-server-refused-long-folder"));
    // Scrolled to where the folder name wraps.
    if (ItemsContentView* list = window->itemsContentView()) {
        // At the minimum size, the cursor is put at the start of "monorepo", and
        // ensureCursorVisible scrolls the error pane to where that name wraps.
        main->resize(main->minimumSizeHint());
        settle();
        QTextEdit* pane = list->serverErrorView();
        QTextCursor cursor(pane->document());
        cursor.setPosition(int(pane->toPlainText().indexOf(QStringLiteral("monorepo"))));
        pane->setTextCursor(cursor);
        pane->ensureCursorVisible();
        saveWindow(main, QStringLiteral("main-project-size-minimum-server-refused-long-folder-scrolled"));
    }
    // Puts back the error, scopes, items, selection and size, so later screens see the project as
    // it was.
    model.setServerError(std::nullopt);

    model.setTopLevelScopes(savedScopes);
    model.setWorkspaceSymbols(saved);
    window->selectItem(QString());
    main->resize(size);
    settle();
}

// Used for project folders, recents and file items; the lambda in saveCompilationDatabaseSteps
// calls fileUrlFromPath without the second argument.
std::string url(const fs::path& path) { return fileurl::fileUrlFromPath(path.string(), true); }

// Creates the settings folder if needed and writes config.json with the config's JSON text,
// truncating any earlier file.
void writeConfig(const fs::path& folder, const ProjectConfig& config) {
    fs::create_directories(folder / "ProjectConfig.orrelinlorvproj");
    FILE* file = std::fopen((folder / "ProjectConfig.orrelinlorvproj/config.json").c_str(), "w");
    const std::string text = config.toJsonText();
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}


// The wizard's four steps, their states set through the store's own actions
// (there is no xcodebuild here to produce them).
void saveCompilationDatabaseSteps(LorvaneApp& app, const fs::path& root) {
    using Feature = compiledb::CreateSwiftCompilationDatabaseFeature;
    using namespace compiledb;
    // A folder name with a space, created empty, so the wizard's own search finds nothing there.
    const fs::path folder = root / "Weather App";
    fs::create_directories(folder);
    Feature feature;
    feature.projectConfig.directory = folder.string();
    feature.projectConfig.language = ProjectConfig::CodeLanguage::swift;
    feature.projectConfig.languageServerConfig.serverType = ProjectConfig::LanguageServer::sourceKitLSP;
    // Built with EffectRunner::synchronous, and each picture below is taken straight after its
    // sends.
    auto store = makeCreateSwiftCompilationDatabaseStore(feature, EffectRunner::synchronous);
    QWidget* window = makeCompilationDatabaseWindow(store, app);
    window->setWindowTitle(QStringLiteral("Create Swift Compilation Database"));
    // A fixed 680×500 gives every step picture the same dimensions.
    window->setFixedSize(680, 500);
    store->send(Feature::Reset{});
    window->show();
    store->send(Feature::Reset{});  // the empty folder's failed search, undone
    saveWindow(window, QStringLiteral("create-swift-compilation-database-1-start"));

    // Unlike url above, this lambda calls fileUrlFromPath without its second argument; it is used
    // for file and log locations.
    const auto fileUrl = [](const fs::path& path) { return fileurl::fileUrlFromPath(path.string()); };
    const URL projectFile = url(folder / "Weather.xcodeproj");
    // Steps 1 and 2 are driven by messages alone: a found project file, three loaded schemes,
    // "Weather" bound as the choice, and a hover on the build step.
    store->send(Feature::SetFindXcodeProjectStatus{FindXcodeprojStatus::found(projectFile)});
    store->send(Feature::SetLoadXcodeSchemesStatus{
        LoadXcodeSchemesStatus::loaded({{"Weather"}, {"Weather Widget"}, {"Weather Tests"}})});
    store->send(Feature::Binding{"Weather"});
    store->send(Feature::HoverStep{Feature::Step::buildProject});
    saveWindow(window, QStringLiteral("create-swift-compilation-database-1-scheme"));
    // One scheme name of 8 + 3000 = 3008 characters, to show how the list handles it; the three
    // ordinary schemes are restored afterwards.
    store->send(Feature::SetLoadXcodeSchemesStatus{
        LoadXcodeSchemesStatus::loaded({{"Weather " + std::string(3000, 'W')}, {"Weather"}})});
    saveWindow(window, QStringLiteral("create-swift-compilation-database-1-scheme-long-name"));
    store->send(Feature::SetLoadXcodeSchemesStatus{
        LoadXcodeSchemesStatus::loaded({{"Weather"}, {"Weather Widget"}, {"Weather Tests"}})});

    // The hover is cleared, a build id is set, the build step is selected and the copied notice is
    // shown; the always-false wait pumps events for 300 ms so the notice's fade ends before the
    // grab.
    store->send(Feature::HoverStep{std::nullopt});
    store->send(Feature::SetBuildID{"1765670400"});
    store->send(Feature::SelectStep{Feature::Step::buildProject});
    store->send(Feature::ShowBuildCommandCopied{});
    waitFor([] { return false; }, 300);  // the fade
    saveWindow(window, QStringLiteral("create-swift-compilation-database-2-build"));

    store->send(Feature::HideBuildCommandCopied{});
    store->send(Feature::SelectStep{Feature::Step::findBuildLog});
    store->send(Feature::SetFindXcodeActivityLogStatus{FindXcodeActivityLogStatus::found(
        fileUrl(folder / ".orrelin/xcodebuild/derived-data-1765670400/Logs/Build/5F3A1C2E.xcactivitylog"))});
    // Eight compiled files, each with the folder URL, its own file URL and a compile command;
    // entries 0, 1, 2 and 5 are then marked selected.
    std::vector<FileItem> files;
    for (const char* name : {"Sources/App/WeatherApp.swift", "Sources/App/ContentView.swift",
                             "Sources/Forecast/ForecastService.swift", "Sources/Forecast/Models/DailyForecast.swift",
                             "Sources/Forecast/Models/HourlyForecast.swift", "Sources/Location/LocationProvider.swift",
                             "Sources/Widgets/Views/A Rather Long File Name For The Large Widget Timeline.swift",
                             "Sources/Settings/SettingsView.swift"})
        files.push_back({url(folder), fileUrl(folder / name), "swiftc -module-name Weather"});
    store->send(Feature::SetLoadCompiledFilesStatus{LoadCompiledFilesStatus::loaded(files)});
    store->send(Feature::ToggleSelectFileItems{{files[0], files[1], files[2], files[5]}, true});
    saveWindow(window, QStringLiteral("create-swift-compilation-database-3-files"));

    store->send(Feature::SelectStep{Feature::Step::writeCompilationDatabase});
    store->send(Feature::SetWriteCompilationDatabaseStatus{
        WriteCompilationDatabaseStatus::done(fileUrl(folder / "compile_commands.json"))});
    saveWindow(window, QStringLiteral("create-swift-compilation-database-4-written"));

    // The same step, now with a write error instead of a written file.
    store->send(Feature::SetWriteCompilationDatabaseStatus{
        WriteCompilationDatabaseStatus::error("The file “compile_commands.json” couldn’t be saved because you don’t "
                                              "have permission.")});
    saveWindow(window, QStringLiteral("create-swift-compilation-database-4-error"));
    // The factory's window is not deleted on close, so it is deleted here.
    window->close();
    delete window;
}

}  // namespace

int main(int argc, char** argv) {
    // The temporary folder and everything under it are removed when work goes out of scope at the
    // end of main.
    QTemporaryDir work;
    // Set before QApplication exists, so settings and configuration land inside the work folder
    // rather than the user's own.
    qputenv("XDG_CONFIG_HOME", QDir(work.path()).filePath(QStringLiteral("config")).toUtf8());
    QApplication application(argc, argv);
    // The organisation and application names decide where QSettings reads and writes, including
    // the clear at the end.
    QCoreApplication::setOrganizationName(QStringLiteral("Orrelin"));
    QCoreApplication::setApplicationName(QStringLiteral("Lorvane"));
    outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(outDir);
    const fs::path root = work.path().toStdString();

    // Fixture copies.
    const fs::path project = root / "typescript-project";
    // Fixtures are copied, so edits such as the greeter rename never touch the originals.
    fs::copy(fs::path(LORVANE_FIXTURES) / "typescript-project", project, fs::copy_options::recursive);
    // More items for the project window: generated modules, and a second
    // top-level folder to scope by.
    lorvane::test::TypescriptProjectGenerator(8).write(project);
    fs::create_directories(project / "lib");
    {
        FILE* file = std::fopen((project / "lib/format.ts").c_str(), "w");
        std::fputs("export const WIDTH_LIMIT = 80;\nexport function widen(text: string): string {\n"
                   "  return text.padEnd(WIDTH_LIMIT);\n}\n",
                   file);
        std::fclose(file);
    }
    // An empty folder, opened later as an unsupported project.
    const fs::path unsupported = root / "notes";
    fs::create_directories(unsupported);
    // A second copy of the fixture with a space in its name; it later receives cloned settings
    // that name a server program.
    const fs::path broken = root / "web client";
    fs::copy(fs::path(LORVANE_FIXTURES) / "typescript-project", broken, fs::copy_options::recursive);

    // The update manifest comes from a server of our own, never the network.
    test::LoopbackHttpServer updates;
    // An empty list as the manifest, which the check for updates below shows as nothing newer.
    updates.setBody("[]\n");
    AppEnvironment environment = AppEnvironment::standard();
    environment.updateBaseUrl = updates.baseUrl();
    auto app = std::make_unique<LorvaneApp>(environment);
    qint64 firstPaint = -1;
    // Records how many milliseconds after construction the welcome content first painted. The wait
    // uses the 10 s default; if it expires, −1 is printed.
    QObject::connect(app.get(), &LorvaneApp::welcomeFirstPainted, [&](qint64 ms) { firstPaint = ms; });
    app->start();
    // Returns the most recently opened window with the id "main".
    auto mainWindow = [&] { return app->router().openWindows(QStringLiteral("main")).back(); };
    waitFor([&] { return firstPaint >= 0; });
    std::printf("first paint of the welcome content: %lld ms after LorvaneApp's construction\n",
                static_cast<long long>(firstPaint));
    saveWindow(mainWindow(), QStringLiteral("main-welcome-empty"));

    // Recents: a fresh main window reads them.
    storeRecentProjects({{"Typescript Project", url(project)},
                         {"Web Client", url(broken)},
                         {"A Project With A Rather Long Name That Does Not Fit",
                          "file:///home/developer/work/clients/northwind/archive/2024/a%20project%20with%20a%20rather"
                          "%20long%20name%20that%20does%20not%20fit/"},
                         {"Notes", url(unsupported)}});
    // The recents are read when a main window is made, so a new one is opened and the first is
    // closed.
    QWidget* first = mainWindow();
    app->openWindow(QStringLiteral("main"));
    first->close();
    settle();
    saveWindow(mainWindow(), QStringLiteral("main-welcome-recents"));
    auto* welcome = qobject_cast<MainWindow*>(mainWindow())->welcome();

    // The alerts.
    welcome->openProject(url(unsupported));
    saveAlert(mainWindow(), QStringLiteral("main-alert-unsupported-project"));
    clickAlert(mainWindow(), QStringLiteral("OK"));

    welcome->openProject(url(root / "moved away"));
    saveAlert(mainWindow(), QStringLiteral("main-alert-project-folder-not-found"));
    clickAlert(mainWindow(), QStringLiteral("OK"));

    // Cloned settings: the trust prompt, declined.
    ProjectConfig cloned;
    cloned.directory = broken.string();
    cloned.language = ProjectConfig::CodeLanguage::typescript;
    cloned.languageServerConfig.serverType = ProjectConfig::LanguageServer::typescript;
    cloned.languageServerConfig.executablePath = (root / "tools/typescript-language-server").string();
    cloned.languageServerConfig.launchArguments = {"--stdio"};
    cloned.languageServerConfig.environment =
        std::map<std::string, std::string>{{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"NODE_OPTIONS", "--require ./setup.js"}};
    writeConfig(broken, cloned);
    welcome->openProject(url(broken));
    saveAlert(mainWindow(), QStringLiteral("main-trust-prompt"));
    // Declining the prompt leads to the server-not-started alert, dismissed with "Ok" in that
    // exact case.
    clickAlert(mainWindow(), QStringLiteral("Don't Run"));
    saveAlert(mainWindow(), QStringLiteral("main-alert-server-not-started"));
    clickAlert(mainWindow(), QStringLiteral("Ok"));

    // The program is a script that looks up its interpreter on the settings'
    // PATH: the prompt names both.
    const fs::path script = root / "tools/typescript-language-server";
    fs::create_directories(script.parent_path());
    std::ofstream(script) << "#!/usr/bin/env node\n";
    fs::permissions(script, fs::perms::owner_all, fs::perm_options::add);
    welcome->openProject(url(broken));
    saveAlert(mainWindow(), QStringLiteral("main-trust-prompt-script"));
    clickAlert(mainWindow(), QStringLiteral("Don't Run"));
    // Two clicks: the trust prompt, then the alert that follows declining.
    clickAlert(mainWindow(), QStringLiteral("Ok"));
    fs::remove(script);

    // Approved, but the program is missing.
    ServerTrust::approve(cloned);
    welcome->openProject(url(broken));
    saveAlert(mainWindow(), QStringLiteral("main-alert-error-running-language-server"));
    clickAlert(mainWindow(), QStringLiteral("Edit Server Settings…"));
    if (auto windows = app->router().openWindows(QStringLiteral("typescript-server-config")); !windows.empty()) {
        saveWindow(windows.front(), QStringLiteral("typescript-server-config-project"));
        windows.front()->close();
    }
    // Opened here without a project, the same window shows the defaults.
    QWidget* defaults = app->openWindow(QStringLiteral("typescript-server-config"));
    saveWindow(defaults, QStringLiteral("typescript-server-config-defaults"));
    defaults->close();

    // Settings that cannot be read, and a settings folder that cannot be made.
    fs::create_directories(project / "ProjectConfig.orrelinlorvproj");
    {
        FILE* file = std::fopen((project / "ProjectConfig.orrelinlorvproj/config.json").c_str(), "w");
        std::fputs("{\"version\": 1,", file);
        std::fclose(file);
    }
    // A plain file stands where the settings folder should go, so that folder cannot be created.
    const fs::path blocked = root / "blocked";
    fs::copy(fs::path(LORVANE_FIXTURES) / "typescript-project", blocked, fs::copy_options::recursive);
    FILE* file = std::fopen((blocked / "ProjectConfig.orrelinlorvproj").c_str(), "w");
    std::fclose(file);
    welcome->openProject(url(blocked));
    saveAlert(mainWindow(), QStringLiteral("main-alert-settings-not-saved"));
    clickAlert(mainWindow(), QStringLiteral("OK"));
    // If the blocked project opened anyway, the window returns to the welcome view. The welcome
    // view is then looked up again instead of reusing the earlier pointer.
    if (app->openProjectID()) {
        app->returnToWelcome();
        settle();
    }
    welcome = qobject_cast<MainWindow*>(mainWindow())->welcome();

    // The project page: the fixture with the defaults (the pinned server is
    // first on PATH), after its unreadable settings were moved aside.
    welcome->openProject(url(project));
    saveAlert(mainWindow(), QStringLiteral("main-alert-settings-moved-aside"));
    clickAlert(mainWindow(), QStringLiteral("OK"));
    auto* page = qobject_cast<ProjectPage*>(qobject_cast<MainWindow*>(mainWindow())->content());
    if (!page) {
        std::fprintf(stderr, "the project did not open\n");
        ++failures;
    } else {
        // Up to 90 s for the status to end in "Ready"; a timeout is printed but not counted, and
        // the pictures are taken anyway.
        if (!waitFor([&] { return page->statusText().endsWith(QStringLiteral("Ready")); }, 90000))
            std::fprintf(stderr, "the server did not become ready: %s\n", qPrintable(page->statusText()));
        saveWindow(mainWindow(), QStringLiteral("main-project"));
        // Each helper restores what it changed, so this order lets each one start from the plain
        // project window.
        saveProjectWindowStates(*app, page, project);
        saveInspectorStates(*app, page);
        saveSizeStates(*app, page);
        saveItemTypeWindowScreens(page, save);
        // A load that found no items: the empty table says so.
        QEventLoop stored;
        // The loop quits on loadedSymbolsStored or after 30 s. exec runs only while a background
        // store is still going, because a store that has already finished would leave only the
        // timer to end the loop.
        QObject::connect(page->splitView(), &ItemsSplitView::loadedSymbolsStored, &stored, &QEventLoop::quit);
        page->splitView()->storeLoadedSymbols(ResponseWorkspaceSymbol{});
        QTimer::singleShot(30000, &stored, &QEventLoop::quit);
        if (app->modelData().isStoringInBackground())
            stored.exec();
        saveWindow(mainWindow(), QStringLiteral("main-project-loaded-no-items"));
        // A reload that waits for the language server, as a press before it
        // is ready leaves it.
        {
            // The returned token holds a queued start while it lives, so the picture shows the
            // waiting state; leaving the block releases it.
            const std::shared_ptr<void> queued =
                app->loadAllSymbolsAction().holdQueuedStart(page->splitView()->openProjectID());
            saveWindow(mainWindow(), QStringLiteral("main-project-reload-waiting"));
        }
        settle();
    }

    // "Check for Updates…" with nothing newer.
    app->checkForUpdates();
    saveAlert(mainWindow(), QStringLiteral("main-alert-no-updates"));
    clickAlert(mainWindow(), QStringLiteral("OK"));

    // A newer release, with long notes holding markup that shows literally.
    std::string notes = "Lorvane 99.0 brings *x* and <b>x</b>, shown as written.";
    for (int i = 1; i <= 14; ++i)
        notes += "\n- Change number " + std::to_string(i) + ": [a link](https://example.com/" + std::to_string(i) + ")";
    // Builds a manifest with the identifier, the notes as an indented block with four spaces
    // before each line, and a download URL. The new window is the one not in the earlier list; it
    // is saved and closed, and a missing window counts as a failure.
    auto offer = [&](const std::string& identifier, const std::string& download, const QString& name) {
        std::string manifest = "- identifier: \"" + identifier + "\"\n  notes: |\n";
        std::size_t start = 0;
        // When no newline is left, find returns npos, which min turns into the size; the last line
        // is taken, and start moves past the end, ending the loop. Notes "a\nb" give the lines "a"
        // and "b".
        while (start <= notes.size()) {
            const std::size_t end = std::min(notes.find('\n', start), notes.size());
            manifest += "    " + notes.substr(start, end - start) + "\n";
            start = end + 1;
        }
        manifest += "  directDownload: \"" + download + "\"\n";
        updates.setBody(QByteArray::fromStdString(manifest));
        const auto before = app->router().openWindows(QStringLiteral("new-version-available"));
        QWidget* window = nullptr;
        app->checkForUpdates();
        waitFor([&] {
            for (QWidget* open : app->router().openWindows(QStringLiteral("new-version-available")))
                if (std::find(before.begin(), before.end(), open) == before.end())
                    window = open;
            return window != nullptr;
        });
        if (!window) {
            std::fprintf(stderr, "no new-version window for %s\n", qPrintable(name));
            ++failures;
            return;
        }
        saveWindow(window, name);
        window->close();
    };
    offer("99.0", "https://example.com/Lorvane-99.0.zip", QStringLiteral("new-version-available-release"));
    // The same offer with an http download, for the state shown when the link is not https.
    offer("99.1", "http://example.com/Lorvane-99.1.zip", QStringLiteral("new-version-available-no-https"));
    // Opened directly rather than by a check, the window has no offer to show.
    QWidget* latest = app->openWindow(QStringLiteral("new-version-available"));
    saveWindow(latest, QStringLiteral("new-version-available-none"));
    latest->close();

    // The Devutils menu, open over the main window.
    if (auto* main = qobject_cast<QMainWindow*>(mainWindow())) {
        for (QAction* action : main->menuBar()->actions()) {
            if (!action->menu() || action->menu()->title() != QStringLiteral("Devutils"))
                continue;
            // Making the Devutils action active opens its menu. The menu is composited at its
            // global position, mapped into the window, then hidden.
            main->menuBar()->setActiveAction(action);
            QMenu* menu = action->menu();
            waitFor([&] { return menu->isVisible(); }, 3000);
            settle();
            QPixmap composed = main->grab();
            const QPoint at = main->mapFromGlobal(menu->pos());
            QPainter painter(&composed);
            painter.drawPixmap(at, menu->grab());
            painter.end();
            save(composed, QStringLiteral("main-menu-devutils"));
            menu->hide();
            settle();
        }
    }

    // The file-system events window, empty and with rows put into its model.
    QWidget* fsevents = app->openWindow(QStringLiteral("fsevents"));
    saveWindow(fsevents, QStringLiteral("fsevents-empty"));
    const std::string folder = project.string();
    const QDateTime start = QDateTime::currentDateTime();
    std::vector<DisplayableFSEvent> events;
    const std::pair<std::string, std::uint32_t> changes[] = {
        {folder + "/src/index.ts", fsevent::kItemModified | fsevent::kItemIsFile},
        {folder + "/src/greeting.ts", fsevent::kItemCreated | fsevent::kItemIsFile},
        {folder + "/src/old.ts", fsevent::kItemRemoved | fsevent::kItemIsFile},
        {folder + "/docs", fsevent::kItemCreated | fsevent::kItemIsDir},
        {folder + "/src/index.ts", fsevent::kItemRenamed | fsevent::kItemCreated | fsevent::kItemIsFile},
        {"/tmp/outside/notes.txt", fsevent::kItemModified | fsevent::kItemIsFile},
        {folder, fsevent::kRootChanged},
    };
    // Events sit 137 ms apart from a single start time (0, 137, … 822 ms for the seven) and take
    // consecutive ids counting up from this value.
    std::uint64_t id = 48219330;
    for (const auto& [path, flags] : changes)
        events.push_back({start.addMSecs(static_cast<qint64>(events.size()) * 137), {path, flags, id++}});
    // The rows go straight into the developer model, with no real file-system watching involved.
    app->developerModelData().setFsevents(std::move(events));
    saveWindow(fsevents, QStringLiteral("fsevents-rows"));
    fsevents->close();

    // The empty wizard as the app opens it, before the steps below are shown in a window of their
    // own.
    saveWindow(app->openWindow(QStringLiteral("create-swift-compilation-database")),
               QStringLiteral("create-swift-compilation-database-empty"));

    saveItemTypeScreens(save);
    saveCompilationDatabaseSteps(*app, root);

    // As quitting does: the projects' watchers and servers end before their
    // folders, removed with the work folder, go.
    app->endAllProjects();
    app.reset();
    QSettings().clear();
    return failures == 0 ? 0 : 1;
}
