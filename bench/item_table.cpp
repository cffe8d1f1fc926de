// The project window over a large project: 200,000 generated items in 400
// files under 50 top-level folders, registered with a source cache.
//   BM_ItemTableRefresh: one update of the item table (rows, reset,
//     reselection) beside BM_ItemTableRefreshBaseline, the same rows from a
//     plain loop over texts lower-cased and decoded beforehand.
//   BM_ItemTableSort: the reload's sort beside BM_ItemTableSortBaseline, a
//     stable sort of lower-cased name and path pairs.
//   BM_ProjectWindowReloadStore: storing a finished load (sort, model, table)
//     until the new items are in place and painted; longest_event_ms is the
//     longest the main thread spent on one event meanwhile (the call that
//     starts the store included), aimed under 16 ms, one frame;
//     longest_event_cpu_ms the same in the main thread's CPU time. The
//     items are made on the background pool, as a load makes them.
//     BM_ProjectWindowReloadStoreFileNameType: the same with the list
//     showing an item type that selects by file name.
//   BM_ProjectWindowFrame/<interaction>: one interaction with an offscreen
//     window of 1600×1000 until its events are processed and what changed is
//     painted.
//     Add an interaction to frameInteractions() below. A recording client
//     takes the requests of the inspector's loads; the item-type editor's
//     interactions run over the same window and items.
#include "browser/CustomItemTypeDefinition.h"
#include "browser/InspectorColumn.h"
#include "browser/ItemScopeBarView.h"
#include "browser/ItemTypePreviewModel.h"
#include "browser/PredicateEditor.h"
#include "browser/ItemsContentView.h"
#include "browser/ItemsSplitView.h"
#include "browser/ReferenceLoadingSelection.h"
#include "lsp/LSPResponse.h"
#include "platform/BackgroundPool.h"
#include "platform/FileUrl.h"
#include "platform/Text.h"
#include "project/CustomItemType.h"
#include "project/LoadAllSymbolsAction.h"
#include "project/ProjectWindowStore.h"
#include "project/SourceKitLSPSymbolUpsert.h"
#include "lsp/DocumentSymbol.h"

#include "browser/support/ProjectWindowFixture.h"
#include "project/support/RecordingClient.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QToolButton>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <random>

using namespace lorvane;

namespace {

constexpr int kFolders = 50;
constexpr int kFiles = 400;
constexpr int kItemsPerFile = 500;

// Times each event while timing is on.
class TimingApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (!timing)
            return QApplication::notify(receiver, event);
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuMs();
        const bool result = QApplication::notify(receiver, event);
        longestEvent = std::max(longestEvent, std::chrono::steady_clock::now() - start);
        longestEventCpuMs = std::max(longestEventCpuMs, threadCpuMs() - cpuStart);
        return result;
    }

    // The CPU time of the calling thread.
    static double threadCpuMs() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }

    bool timing = false;
    std::chrono::steady_clock::duration longestEvent{};
    // The same in CPU time of the main thread, which a loaded machine
    // stretches less.
    double longestEventCpuMs = 0;
};

TimingApplication& application() {
    static int argc = 1;
    static char name[] = "bench_item_table";
    static char* argv[] = {name, nullptr};
    static TimingApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new TimingApplication(argc, argv);
    }();
    return *app;
}

std::string folderName(int folder) { return (folder < 10 ? "src0" : "src") + std::to_string(folder); }

// The generated project, its model and an offscreen window over it; made once.
struct Project {
    Project() : fixture(LanguageServer::typescript, (void(application()), directory.path().toStdString()),
                        fileurl::fileUrlFromPath(directory.path().toStdString(), true)) {
        static const char* const prefixes[] = {"widget", "Width", "setWidth", "make", "handle", "load", "view",
                                               "state", "render", "update"};
        static const char* const stems[] = {"Value", "Item", "Request", "Größe", "View", "State", "Frame"};
        static const SymbolKind kinds[] = {SymbolKind::Method, SymbolKind::Property, SymbolKind::Class,
                                           SymbolKind::Function, SymbolKind::Variable};
        const std::string root = directory.path().toStdString();
        std::vector<ModelData::TopLevelScope> scopes;
        for (int folder = 0; folder < kFolders; ++folder)
            scopes.push_back({folderName(folder) + "/", fileurl::fileUrlFromPath(root + "/" + folderName(folder), true)});
        // The items are made on the background pool and stored from there, as a
        // load's are.
        backgroundPool().start([&] {
            for (int file = 0; file < kFiles; ++file) {
                const std::string folder = root + "/" + folderName(file % kFolders);
                std::filesystem::create_directories(folder);
                const std::string path = folder + "/Module " + std::to_string(file) + ".ts";
                std::ofstream out(path);
                for (int line = 0; line < kItemsPerFile; ++line)
                    out << "    let count = " << line * 7 << "; // item " << line << "\n";
                const std::string uri = fileurl::fileUrlFromPath(path);
                for (int line = 0; line < kItemsPerFile; ++line) {
                    const int i = file * kItemsPerFile + line;
                    const auto at = std::uint64_t(line);
                    auto symbol = std::make_shared<SymbolInformation>(
                        fixture.projectID, SymbolInformation::Provenance::thisProject(),
                        std::string(prefixes[(i * 7) % 10]) + stems[i % 7] + std::to_string(i % 113), kinds[i % 5],
                        std::nullopt, Location{uri, LSPRange{{at, 4}, {at, 20}}, std::nullopt},
                        i % 3 ? std::optional<std::string>("Type" + std::to_string(file)) : std::nullopt);
                    loaded.push_back(std::move(symbol));
                }
            }
            std::shuffle(loaded.begin(), loaded.end(), std::mt19937(7));
        });
        backgroundPool().waitForDone();
        fixture.model.setTopLevelScopes(scopes);
        bool stored = false;
        fixture.model.setWorkspaceSymbolsInBackground(loaded, sortSymbolsByNameThenPath, [&] { stored = true; });
        while (!stored)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

        customType = CustomItemType::create(
            "Counted", Predicate(CompoundPredicate{CompoundPredicateType::andPredicate,
                                                   {ComparisonPredicate{"symbolName", PredicateOperatorType::contains,
                                                                        "width"}}}),
            false,
            {CustomItemTypeFieldMatch::create("Count", R"(count = (?<value>\d+))"),
             CustomItemTypeFieldMatch::create("Item", R"(item (\d+))")});
        fixture.projectManager().addCustomItemType(customType);

        window = fixture.makeWindow();
        // Selections and reloads send their requests to a client that keeps them.
        window->referenceLoading().setClientProvider([c = client] { return c; });
        window->show();
        settle();
    }

    // The events the interaction caused, the paint of what they changed
    // among them (the window's update requests), and the deferred deletes.
    void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // The item-type editor over the window, its preview expanded, its first
    // row "symbolName contains"; made when there is none.
    CustomItemTypeDefinition& openSheet() {
        if (!sheet) {
            sheet = std::make_unique<CustomItemTypeDefinition>(CustomItemTypeDefinition::Mode::create({}, {}),
                                                               &fixture.model, window.get());
            sheet->resize(800, 640);
            sheet->show();
            PredicateEditor* rows = sheet->predicateEditor();
            rows->keyCombo(0)->setCurrentIndex(1);
            Q_EMIT rows->keyCombo(0)->activated(1);
            rows->operatorCombo(0)->setCurrentIndex(2);
            Q_EMIT rows->operatorCombo(0)->activated(2);
        }
        return *sheet;
    }
    void closeSheet() { sheet.reset(); }

    // At the process's end Qt's per-thread data may already be gone (a sheet
    // that was painted sets some up late), and destroying a window would
    // need it: the widgets are left to the end of the process, the folder
    // is still removed.
    ~Project() {
        (void)sheet.release();
        (void)window.release();
    }
    ItemsContentView* list() const { return window->itemsContentView(); }
    ItemScopeBarButton* scopeButton(const std::string& name) const {
        for (ItemScopeBarButton* button : list()->scopeBar()->buttons()) {
            if (button->scope().name == name)
                return button;
        }
        return nullptr;
    }

    QTemporaryDir directory;
    test::ProjectWindowFixture fixture;
    ModelData::SymbolList loaded;  // in the loader's (shuffled) order
    std::shared_ptr<CustomItemType> customType;
    std::shared_ptr<test::RecordingClient> client = std::make_shared<test::RecordingClient>();
    std::unique_ptr<ItemsSplitView> window;
    std::unique_ptr<CustomItemTypeDefinition> sheet;
};

// The editor's first row's value, as if the user had typed it.
void setRowValue(CustomItemTypeDefinition& sheet, const QString& text) {
    QLineEdit* field = sheet.predicateEditor()->valueField(0);
    field->setText(text);
    Q_EMIT field->textEdited(text);
}

void showPreview(CustomItemTypeDefinition& sheet, bool shown) {
    if (sheet.previewDisclosure()->isChecked() != shown)
        sheet.previewDisclosure()->click();
}

Project& project() {
    static Project instance;
    return instance;
}

// The refresh: "All items", scope src07/, filter "wid", an item selected.
void BM_ItemTableRefresh(benchmark::State& state) {
    Project& p = project();
    p.window->setNavigationSelection(ItemsSplitView::NavigationSelection::allItems());
    p.window->setItemScope(ItemScope::topLevel(p.fixture.model.topLevelScopes()[7]));
    p.list()->setSearchTerm(QStringLiteral("wid"));
    ItemTableModel* model = p.list()->table()->tableModel();
    p.window->selectItem(QString::fromStdString(model->symbolAt(int(model->rows().size() / 2))->id()));
    for (auto _ : state) {
        p.list()->refresh();
        benchmark::DoNotOptimize(model->rows().data());
    }
    state.counters["rows"] = double(model->rows().size());
    p.list()->setSearchTerm(QString());
    p.window->setItemScope(ItemScope::all());
    p.settle();
}
BENCHMARK(BM_ItemTableRefresh)->Unit(benchmark::kMillisecond);

void BM_ItemTableRefreshBaseline(benchmark::State& state) {
    Project& p = project();
    std::vector<std::string> lowerNames;
    std::vector<std::string> paths;
    std::unordered_map<std::string, std::uint32_t> rowByID;
    for (const auto& symbol : p.fixture.model.workspaceSymbols()) {
        lowerNames.push_back(text::lowercased(symbol->name));
        paths.push_back(fileurl::decodedPath(symbol->location.uri));
        rowByID.emplace(symbol->id(), std::uint32_t(rowByID.size()));
    }
    const std::string folder = scopeFolderPath(p.fixture.model.topLevelScopes()[7].url);
    const std::string selected = p.fixture.model.workspaceSymbols()[1000]->id();
    for (auto _ : state) {
        std::vector<std::uint32_t> rows;
        for (std::uint32_t row = 0; row < lowerNames.size(); ++row) {
            if (paths[row].starts_with(folder) && lowerNames[row].find("wid") != std::string::npos)
                rows.push_back(row);
        }
        const auto found = rowByID.find(selected);
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_ItemTableRefreshBaseline)->Unit(benchmark::kMillisecond);

void BM_ItemTableSort(benchmark::State& state) {
    Project& p = project();
    for (auto _ : state) {
        state.PauseTiming();
        ModelData::SymbolList symbols = p.loaded;
        state.ResumeTiming();
        sortSymbolsByNameThenPath(symbols);
        benchmark::DoNotOptimize(symbols.data());
    }
}
BENCHMARK(BM_ItemTableSort)->Unit(benchmark::kMillisecond);

void BM_ItemTableSortBaseline(benchmark::State& state) {
    Project& p = project();
    struct Pair {
        std::string name;
        std::string path;
    };
    std::vector<Pair> loaded;
    for (const auto& symbol : p.loaded)
        loaded.push_back({text::lowercased(symbol->name), text::lowercased(fileurl::decodedPath(symbol->location.uri))});
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Pair> pairs = loaded;
        state.ResumeTiming();
        std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
            if (const int order = a.name.compare(b.name); order != 0)
                return order < 0;
            return a.path < b.path;
        });
        benchmark::DoNotOptimize(pairs.data());
    }
}
BENCHMARK(BM_ItemTableSortBaseline)->Unit(benchmark::kMillisecond);

// Stores a load's items again and again with the list showing what
// navigation selects.
// beforeStore runs on the main thread before each store, untimed.
void reloadStore(benchmark::State& state, const ItemsSplitView::NavigationSelection& navigation,
                 const std::function<void(Project&)>& beforeStore = {}) {
    Project& p = project();
    p.window->setNavigationSelection(navigation);
    TimingApplication& app = application();
    bool stored = false;
    const QMetaObject::Connection connection =
        QObject::connect(p.window.get(), &ItemsSplitView::loadedSymbolsStored, [&] { stored = true; });
    std::chrono::steady_clock::duration longest{};
    double longestCpuMs = 0;
    for (auto _ : state) {
        // A load's items are new objects, as a reload's are, made on the
        // background pool as the loader makes them.
        state.PauseTiming();
        ResponseWorkspaceSymbol response;
        backgroundPool().start([&] {
            response.result.reserve(p.loaded.size());
            for (const auto& symbol : p.loaded)
                response.result.push_back(std::make_shared<SymbolInformation>(*symbol));
        });
        backgroundPool().waitForDone();
        stored = false;
        if (beforeStore)
            beforeStore(p);
        state.ResumeTiming();

        app.longestEvent = {};
        app.longestEventCpuMs = 0;
        app.timing = true;
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = TimingApplication::threadCpuMs();
        p.window->storeLoadedSymbols(std::move(response));
        app.longestEvent = std::max(app.longestEvent, std::chrono::steady_clock::now() - start);
        app.longestEventCpuMs = std::max(app.longestEventCpuMs, TimingApplication::threadCpuMs() - cpuStart);
        while (!stored)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        p.settle();
        app.timing = false;
        longest = std::max(longest, app.longestEvent);
        longestCpuMs = std::max(longestCpuMs, app.longestEventCpuMs);
    }
    QObject::disconnect(connection);
    state.counters["items"] = double(p.loaded.size());
    state.counters["longest_event_ms"] = std::chrono::duration<double, std::milli>(longest).count();
    state.counters["longest_event_cpu_ms"] = longestCpuMs;
}

void BM_ProjectWindowReloadStore(benchmark::State& state) {
    reloadStore(state, ItemsSplitView::NavigationSelection::allItems());
}
BENCHMARK(BM_ProjectWindowReloadStore)->Unit(benchmark::kMillisecond);

// Runs reloadStore with the list showing an item type that selects by file
// name, added for the run and removed after it.
void reloadStoreShowingFileNameType(benchmark::State& state, const std::function<void(Project&)>& beforeStore = {}) {
    Project& p = project();
    const auto type = CustomItemType::create(
        "In Module 1x", Predicate(CompoundPredicate{CompoundPredicateType::andPredicate,
                                                    {ComparisonPredicate{"filename", PredicateOperatorType::contains,
                                                                         "module 1"}}}),
        false, {});
    p.fixture.projectManager().addCustomItemType(type);
    reloadStore(state, ItemsSplitView::NavigationSelection::customItemType(type->id()), beforeStore);
    p.window->setNavigationSelection(ItemsSplitView::NavigationSelection::allItems());
    auto types = p.fixture.projectManager().customItemTypes();
    std::erase(types, type);
    p.fixture.projectManager().setCustomItemTypes(std::move(types));
    p.settle();
}

// The same with the list showing an item type that selects by file name,
// whose texts the filter made for the items before.
void BM_ProjectWindowReloadStoreFileNameType(benchmark::State& state) { reloadStoreShowingFileNameType(state); }
BENCHMARK(BM_ProjectWindowReloadStoreFileNameType)->Unit(benchmark::kMillisecond);

// The same after files were re-indexed while the load ran (as a formatter
// run or a branch switch during a Reload does): the store makes those changes
// again over the loaded items. The argument is the number of files.
void BM_ProjectWindowReloadStoreFileNameTypeEditedMeanwhile(benchmark::State& state) {
    Project& p = project();
    std::vector<std::string> files;
    for (const auto& symbol : p.loaded)
        if (std::find(files.begin(), files.end(), symbol->location.uri) == files.end() &&
            files.size() < std::size_t(state.range(0)))
            files.push_back(symbol->location.uri);
    reloadStoreShowingFileNameType(state, [&](Project& project) {
        ModelData& model = project.fixture.model;
        model.startRecordingChanges();
        for (const auto& file : files) {
            std::vector<std::shared_ptr<DocumentSymbol>> symbols;
            for (int line = 0; line < 3; ++line) {
                auto symbol = std::make_shared<DocumentSymbol>();
                symbol->name = "edited" + std::to_string(line);
                symbol->kind = SymbolKind::Function;
                symbol->range = LSPRange{{std::uint64_t(line), 0}, {std::uint64_t(line), 9}};
                symbol->selectionRange = symbol->range;
                symbols.push_back(std::move(symbol));
            }
            SourceKitLSPSymbolUpsert::upsert(model, symbols, file, project.fixture.projectID);
        }
        // The load is over: its store takes what was recorded.
        QTimer::singleShot(0, &model, [&model] { model.stopRecordingChanges(); });
    });
}
BENCHMARK(BM_ProjectWindowReloadStoreFileNameTypeEditedMeanwhile)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);

// One interaction: prepare (not timed) puts the window where the
// interaction starts; act is timed, with the events it causes and a paint.
struct FrameInteraction {
    const char* name;
    std::function<void(Project&)> prepare;
    std::function<void(Project&)> act;
};

void showAllItems(Project& p) {
    p.window->setNavigationSelection(ItemsSplitView::NavigationSelection::allItems());
}

std::vector<FrameInteraction> frameInteractions() {
    using Selection = ItemsSplitView::NavigationSelection;
    return {
        {"TypeFilterCharacter", [](Project& p) { showAllItems(p); p.list()->setSearchTerm(QString()); },
         [](Project& p) { QTest::keyClick(p.list()->filterField(), Qt::Key_W); }},
        {"ClearFilter", [](Project& p) { showAllItems(p); p.list()->setSearchTerm(QStringLiteral("w")); },
         [](Project& p) { p.list()->filterField()->clear(); }},
        {"PickScope", [](Project& p) { showAllItems(p); p.window->setItemScope(ItemScope::all()); },
         [](Project& p) { QTest::mouseClick(p.scopeButton("src07/"), Qt::LeftButton); }},
        {"SwitchToAllItems",
         [](Project& p) {
             p.window->setItemScope(ItemScope::all());
             p.window->setNavigationSelection(Selection::customItemType(p.customType->id()));
         },
         [](Project& p) { showAllItems(p); }},
        {"SwitchToClass", [](Project& p) { showAllItems(p); },
         [](Project& p) { p.window->setNavigationSelection(Selection::builtInItemType(SymbolKind::Class)); }},
        {"SwitchToCustomType",
         [](Project& p) { p.window->setNavigationSelection(Selection::builtInItemType(SymbolKind::Class)); },
         [](Project& p) { p.window->setNavigationSelection(Selection::customItemType(p.customType->id())); }},
        {"SelectRow", [](Project& p) { showAllItems(p); p.window->selectItem(QString()); },
         [](Project& p) {
             QTableView* table = p.list()->table();
             QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                               table->visualRect(table->model()->index(5, 2)).center());
         }},
        {"PageDown", [](Project& p) { showAllItems(p); p.list()->table()->scrollToTop(); p.list()->table()->setFocus(); },
         [](Project& p) { QTest::keyClick(p.list()->table(), Qt::Key_PageDown); }},
        {"OpenQuickLook",
         [](Project& p) {
             showAllItems(p);
             if (p.window->selectedItemIdentifier().isEmpty())
                 p.window->selectItem(QString::fromStdString(p.fixture.model.workspaceSymbols()[3]->id()));
             if (p.list()->quickLook())
                 p.list()->quickLook()->close();
         },
         [](Project& p) { p.list()->showQuickLook(); }},
        // The inspector: the next row's item and its loads, and a reload.
        {"SelectNextRow",
         [](Project& p) {
             showAllItems(p);
             p.client->sent.clear();
             p.window->selectItem(QString::fromStdString(p.list()->table()->tableModel()->symbolAt(5)->id()));
             p.list()->table()->setFocus();
         },
         [](Project& p) { QTest::keyClick(p.list()->table(), Qt::Key_Down); }},
        {"ReloadIncomingReferences",
         [](Project& p) {
             showAllItems(p);
             p.client->sent.clear();
             if (p.window->selectedItemIdentifier().isEmpty())
                 p.window->selectItem(QString::fromStdString(p.fixture.model.workspaceSymbols()[3]->id()));
         },
         [](Project& p) {
             QTest::mouseClick(p.window->inspectorColumn()->inspector()->incomingReferences()->reloadButton(),
                               Qt::LeftButton);
         }},
        // The item-type editor, its preview over all 200,000 items.
        {"OpenItemTypeEditor", [](Project& p) { p.closeSheet(); },
         [](Project& p) { p.openSheet(); }},
        {"TypeInItemTypeRow",
         [](Project& p) {
             CustomItemTypeDefinition& sheet = p.openSheet();
             showPreview(sheet, true);
             setRowValue(sheet, QStringLiteral("wid"));
             sheet.predicateEditor()->valueField(0)->end(false);
         },
         [](Project& p) { QTest::keyClick(p.sheet->predicateEditor()->valueField(0), Qt::Key_T); }},
        {"TogglePreviewResults",
         [](Project& p) {
             CustomItemTypeDefinition& sheet = p.openSheet();
             setRowValue(sheet, QString());
         },
         [](Project& p) { p.sheet->previewDisclosure()->click(); }},
        {"SelectPreviewResult",
         [](Project& p) {
             CustomItemTypeDefinition& sheet = p.openSheet();
             showPreview(sheet, true);
             setRowValue(sheet, QString());
             sheet.resultList()->clearSelection();
             sheet.resultList()->scrollToTop();
         },
         [](Project& p) {
             QTableView* results = p.sheet->resultList();
             QTest::mouseClick(results->viewport(), Qt::LeftButton, {},
                               results->visualRect(results->model()->index(3, 0)).center());
         }},
    };
}

void runFrame(benchmark::State& state, const FrameInteraction& interaction) {
    Project& p = project();
    for (auto _ : state) {
        state.PauseTiming();
        interaction.prepare(p);
        p.settle();
        state.ResumeTiming();
        interaction.act(p);
        p.settle();
    }
    // A sheet is a window of its own: none may outlive the benchmark.
    p.closeSheet();
}

const bool registered = [] {
    for (const FrameInteraction& interaction : frameInteractions()) {
        benchmark::RegisterBenchmark((std::string("BM_ProjectWindowFrame/") + interaction.name).c_str(),
                                     [interaction](benchmark::State& state) { runFrame(state, interaction); })
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
