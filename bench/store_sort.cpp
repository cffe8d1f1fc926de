// The sort of a whole project's loaded items by name, then path, both without
// regard to case, beside a stable sort of the same names and decoded paths
// lower-cased beforehand: what the sort costs beyond comparing ready texts.
#include "GeneratedItems.h"

#include "platform/FileUrl.h"
#include "platform/Text.h"
#include "project/LoadAllSymbolsAction.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace lorvane;

namespace {

const std::vector<std::shared_ptr<SymbolInformation>>& items() {
    static const auto list = bench::generatedItems(200000);
    return list;
}

void BM_ItemTableSort(benchmark::State& state) {
    items();  // made before the timing
    for (auto _ : state) {
        auto sorted = items();
        sortSymbolsByNameThenPath(sorted);
        benchmark::DoNotOptimize(sorted.data());
    }
    state.counters["items"] = double(items().size());
}
BENCHMARK(BM_ItemTableSort)->Unit(benchmark::kMillisecond);

void BM_ItemTableSortBaseline(benchmark::State& state) {
    std::vector<std::pair<std::string, std::string>> lowered;
    lowered.reserve(items().size());
    for (const auto& item : items())
        lowered.emplace_back(text::lowercased(item->name), text::lowercased(fileurl::decodedPath(item->location.uri)));
    for (auto _ : state) {
        auto sorted = lowered;
        std::stable_sort(sorted.begin(), sorted.end());
        benchmark::DoNotOptimize(sorted.data());
    }
    state.counters["items"] = double(items().size());
}
BENCHMARK(BM_ItemTableSortBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
