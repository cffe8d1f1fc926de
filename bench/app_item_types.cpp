// The item-type editor over a project of 200,000 items, one frame per
// interaction: the interaction, the events it posts and a paint of the sheet.
// Each must stay well inside a 16 ms frame: the preview is evaluated again
// only when its inputs change, its list draws only the visible rows and only
// the selected result is highlighted.

#include "browser/CustomItemTypeDefinition.h"
#include "browser/ItemTypePreviewModel.h"
#include "browser/PredicateEditor.h"
#include "platform/FileUrl.h"
#include "project/ModelData.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QPixmap>
#include <QToolButton>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using namespace lorvane;

namespace {

// Builds one shared model of 200,000 function items, then times each interaction of the item-type
// sheet together with the event processing and offscreen grab that frame() performs. For every
// interaction except open, a sheet is opened before timing and its first predicate row is set to
// key 1 and operator 2, so the loop repeats only the one interaction. Open instead builds and
// destroys a sheet on each iteration.
constexpr std::size_t kItemCount = 200000;

ModelData& model() {
    static ModelData* data = [] {
        static const char* const prefixes[] = {"get", "set", "make", "update", "load"};
        ModelData::SymbolList items;
        items.reserve(kItemCount);
        for (std::size_t i = 0; i < kItemCount; ++i) {
            const std::size_t file = i / 200;
            const std::uint64_t line = i % 200;
            Location location{fileurl::fileUrlFromPath("/work/shop/src/module" + std::to_string(file % 40) + "/file" +
                                                       std::to_string(file) + ".ts"),
                              LSPRange{{line, 2}, {line + 2, 3}}, std::nullopt};
            items.push_back(std::make_shared<SymbolInformation>(
                std::nullopt, SymbolInformation::Provenance::thisProject(),
                std::string(prefixes[i % 5]) + "Value" + std::to_string(i), SymbolKind::Function, std::nullopt,
                std::move(location), "Type" + std::to_string(file)));
        }
        auto* data = new ModelData();
        data->setWorkspaceSymbols(std::move(items));
        return data;
    }();
    return *data;
}

void frame(QWidget& sheet) {
    // Delivers the events the interaction posted before painting, so the grab sees the updated
    // sheet; grab() renders the whole widget into a pixmap.
    QCoreApplication::processEvents();
    const QPixmap painted = sheet.grab();
    // Using the pixmap's key keeps the grab from being discarded as unused.
    benchmark::DoNotOptimize(painted.cacheKey());
}

std::unique_ptr<CustomItemTypeDefinition> openSheet() {
    auto sheet = std::make_unique<CustomItemTypeDefinition>(CustomItemTypeDefinition::Mode::create({}, {}), &model());
    sheet->resize(800, 600);
    sheet->show();
    return sheet;
}

enum Interaction { open, typeInRow, togglePreview, selectResult };

void BM_ItemTypeEditorFrame(benchmark::State& state) {
    const auto interaction = Interaction(state.range(0));
    std::unique_ptr<CustomItemTypeDefinition> sheet;
    QLineEdit* value = nullptr;
    if (interaction != open) {
        sheet = openSheet();
        PredicateEditor* rows = sheet->predicateEditor();
        // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the
        // signal is emitted to run the editor's handlers as a pick would.
        rows->keyCombo(0)->setCurrentIndex(1);
        Q_EMIT rows->keyCombo(0)->activated(1);
        rows->operatorCombo(0)->setCurrentIndex(2);
        Q_EMIT rows->operatorCombo(0)->activated(2);
        value = rows->valueField(0);
        // One untimed frame settles the sheet, so the first timed iteration measures only its
        // interaction.
        frame(*sheet);
    }
    int step = 0;
    for (auto _ : state) {
        ++step;
        switch (interaction) {
        case open:
            sheet = openSheet();
            break;
        case typeInRow: {
            // Alternately one character more and one fewer.
            const QString text = step % 2 ? QStringLiteral("Value1") : QStringLiteral("Value");
            value->setText(text);
            Q_EMIT value->textEdited(text);
            break;
        }
        case togglePreview:
            sheet->previewDisclosure()->click();
            break;
        case selectResult:
            // Cycles through rows 0 to 49, so each iteration moves the selection to another
            // result: step 1 selects row 1, step 50 row 0.
            sheet->resultList()->setCurrentIndex(sheet->previewModel()->index(step % 50));
            break;
        }
        frame(*sheet);
        // Destroying the sheet inside the loop keeps its teardown in the timing of open and gives
        // every iteration a fresh sheet.
        if (interaction == open)
            sheet.reset();
    }
    state.counters["items"] = double(kItemCount);
}

BENCHMARK(BM_ItemTypeEditorFrame)
    ->ArgName("interaction")
    ->Arg(open)
    ->Arg(typeInRow)
    ->Arg(togglePreview)
    ->Arg(selectResult)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // A platform chosen by the caller is kept; otherwise the offscreen plugin lets the widgets run
    // without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
