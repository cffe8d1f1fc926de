// The model's item-type filter over a large project, beside the same
// selection made by a plain loop over texts lower-cased beforehand; and
// storing a whole project's items.
#include "platform/FileUrl.h"
#include "platform/Text.h"
#include "project/ModelData.h"
#include "project/Predicate.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace lorvane;

namespace {

constexpr std::size_t kItemCount = 200000;

// Names and files of a mixed project: about one name in five begins with
// "get" in some case, and one file in three is not a Swift file or ends in
// ".SWIFT".
ModelData::SymbolList generatedItems() {
    static const char* const prefixes[] = {"get", "Get", "set", "perform", "make", "update", "GET", "handle",
                                           "load", "visit"};
    static const char* const stems[] = {"Value", "Configuration", "Item", "Größe", "Request", "View", "State"};
    static const char* const endings[] = {".swift", ".swift", ".SWIFT", ".ts", ".swift", ".m"};
    static const SymbolKind kinds[] = {SymbolKind::Method, SymbolKind::Property, SymbolKind::Class,
                                       SymbolKind::Struct, SymbolKind::Function};
    ModelData::SymbolList items;
    items.reserve(kItemCount);
    for (std::size_t i = 0; i < kItemCount; ++i) {
        const std::size_t file = i / 200;
        std::string name = std::string(prefixes[(i * 7) % 10]) + stems[i % 7] + std::to_string(i % 97);
        std::string path = "/Users/dev/Projects/Shop App/Sources/Module" + std::to_string(file % 40) + "/File" +
                           std::to_string(file) + endings[file % 6];
        const std::uint64_t line = i % 200;
        Location location{fileurl::fileUrlFromPath(path), LSPRange{{line, 4}, {line + 3, 5}}, std::nullopt};
        std::optional<std::string> container;
        if (i % 3)
            container = "Type" + std::to_string(file);
        items.push_back(std::make_shared<SymbolInformation>(std::nullopt, SymbolInformation::Provenance::thisProject(),
                                                            std::move(name), kinds[i % 5], std::nullopt,
                                                            std::move(location), std::move(container)));
    }
    return items;
}

const ModelData::SymbolList& items() {
    static const ModelData::SymbolList list = generatedItems();
    return list;
}

CompoundPredicate getterInSwiftFiles() {
    return CompoundPredicate{CompoundPredicateType::andPredicate,
                             {ComparisonPredicate{"symbolName", PredicateOperatorType::beginsWith, "get"},
                              ComparisonPredicate{"filename", PredicateOperatorType::endsWith, ".swift"}}};
}

// The least a filter can do: texts lower-cased and decoded beforehand, one
// loop, the selected items copied out.
struct PlainRow {
    std::string lowerName;
    std::string lowerPath;
    std::shared_ptr<SymbolInformation> item;
};

const std::vector<PlainRow>& plainRows() {
    static const std::vector<PlainRow> rows = [] {
        std::vector<PlainRow> out;
        out.reserve(items().size());
        for (const auto& item : items())
            out.push_back(
                {text::lowercased(item->name), text::lowercased(fileurl::decodedPath(item->location.uri)), item});
        return out;
    }();
    return rows;
}

ModelData::SymbolList selectPlainly(const std::vector<PlainRow>& rows) {
    ModelData::SymbolList result;
    for (const PlainRow& row : rows) {
        if (row.lowerName.starts_with("get") && row.lowerPath.ends_with(".swift"))
            result.push_back(row.item);
    }
    return result;
}

// Set when the filter and its baseline disagree: the run then fails, as a
// comparison of two different selections means nothing.
bool selectionsDiffer = false;

void BM_CustomItemTypeFilter(benchmark::State& state) {
    ModelData model;
    model.setWorkspaceSymbols(items());
    const CompoundPredicate predicate = getterInSwiftFiles();
    const std::size_t expected = selectPlainly(plainRows()).size();
    const std::size_t actual = model.symbolsMatchingCompoundPredicate(predicate, false).size();
    if (actual != expected || expected == 0) {
        selectionsDiffer = true;
        state.SkipWithError(("the filter selects " + std::to_string(actual) + " items, the baseline " +
                             std::to_string(expected))
                                .c_str());
        return;
    }
    for (auto _ : state) {
        const auto result = model.symbolsMatchingCompoundPredicate(predicate, false);
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["items"] = double(items().size());
    state.counters["selected"] = double(actual);
}
BENCHMARK(BM_CustomItemTypeFilter)->Unit(benchmark::kMillisecond);

void BM_CustomItemTypeFilterBaseline(benchmark::State& state) {
    const auto& rows = plainRows();
    std::size_t selected = 0;
    for (auto _ : state) {
        const ModelData::SymbolList result = selectPlainly(rows);
        selected = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["items"] = double(items().size());
    state.counters["selected"] = double(selected);
}
BENCHMARK(BM_CustomItemTypeFilterBaseline)->Unit(benchmark::kMillisecond);

// Items without a project, so the identifier texts need no source files.
void BM_SetWorkspaceSymbols(benchmark::State& state) {
    ModelData model;
    for (auto _ : state)
        model.setWorkspaceSymbols(items());
    state.counters["items"] = double(items().size());
}
BENCHMARK(BM_SetWorkspaceSymbols)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return selectionsDiffer ? 1 : 0;
}
