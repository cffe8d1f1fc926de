// The model's item-type filter over a large project, beside the same
// selection made by a plain loop over texts lower-cased beforehand; storing a
// whole project's items beside the same work over identifier texts made
// beforehand; and finding the selection's row beside a plain hash lookup.
#include "GeneratedItems.h"

#include "platform/FileUrl.h"
#include "platform/Text.h"
#include "project/LoadAllSymbolsAction.h"
#include "project/ModelData.h"
#include "project/Predicate.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

using namespace lorvane;

namespace {

const ModelData::SymbolList& items() {
    static const ModelData::SymbolList list = bench::generatedItems(200000);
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

// Storing a whole project's items as a load does: sorted by name then path,
// then stored. Items without a project, so the identifier texts need no
// source files.
void BM_SetWorkspaceSymbols(benchmark::State& state) {
    ModelData model;
    for (auto _ : state) {
        ModelData::SymbolList sorted = items();
        sortSymbolsByNameThenPath(sorted);
        model.setWorkspaceSymbols(std::move(sorted));
    }
    state.counters["items"] = double(items().size());
}
BENCHMARK(BM_SetWorkspaceSymbols)->Unit(benchmark::kMillisecond);

// The same sort and the same indexes (kind groups, the identifier index that
// keeps the last item and the row index that keeps the first) over identifier
// texts made beforehand: what storing costs beyond making the texts.
void BM_SetWorkspaceSymbolsBaseline(benchmark::State& state) {
    struct Entry {
        std::shared_ptr<SymbolInformation> item;
        const std::string* id;
    };
    std::vector<std::string> ids;
    ids.reserve(items().size());
    for (const auto& item : items())
        ids.push_back(item->identifierText({}));
    for (auto _ : state) {
        std::vector<Entry> sorted;
        sorted.reserve(items().size());
        for (const std::size_t i : orderByNameThenPath(items()))
            sorted.push_back({items()[i], &ids[i]});
        ModelData::SymbolsByKind byKind;
        for (const Entry& entry : sorted)
            byKind[entry.item->kind].push_back(entry.item);
        ModelData::SymbolsByID byID;
        byID.reserve(sorted.size());
        std::unordered_map<std::string, std::uint32_t> rowByID;
        rowByID.reserve(sorted.size());
        ModelData::SymbolList list;
        list.reserve(sorted.size());
        for (std::size_t row = 0; row < sorted.size(); ++row) {
            byID.insert_or_assign(*sorted[row].id, sorted[row].item);
            rowByID.try_emplace(*sorted[row].id, std::uint32_t(row));
            list.push_back(sorted[row].item);
        }
        benchmark::DoNotOptimize(list.data());
        benchmark::DoNotOptimize(byID.size());
        benchmark::DoNotOptimize(rowByID.size());
    }
    state.counters["items"] = double(items().size());
}
BENCHMARK(BM_SetWorkspaceSymbolsBaseline)->Unit(benchmark::kMillisecond);

// Identifier texts to look up: every 97th item's, as a selection would hold.
std::vector<std::string> selections() {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < items().size(); i += 97)
        out.push_back(items()[i]->identifierText({}));
    return out;
}

// The row of the selected item among 200k, through the model's index.
void BM_FindSelectionRow(benchmark::State& state) {
    ModelData model;
    model.setWorkspaceSymbols(items());
    const std::vector<std::string> wanted = selections();
    std::size_t next = 0;
    for (auto _ : state) {
        const std::optional<std::uint32_t> row = model.rowOfID(wanted[next++ % wanted.size()]);
        benchmark::DoNotOptimize(row);
    }
}
BENCHMARK(BM_FindSelectionRow);

// A plain hash lookup of the same texts.
void BM_FindSelectionRowBaseline(benchmark::State& state) {
    std::unordered_map<std::string, std::uint32_t> rows;
    for (std::size_t i = 0; i < items().size(); ++i)
        rows.try_emplace(items()[i]->identifierText({}), std::uint32_t(i));
    const std::vector<std::string> wanted = selections();
    std::size_t next = 0;
    for (auto _ : state) {
        const auto it = rows.find(wanted[next++ % wanted.size()]);
        benchmark::DoNotOptimize(it);
    }
}
BENCHMARK(BM_FindSelectionRowBaseline);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return selectionsDiffer ? 1 : 0;
}
