// Removing build-specific texts from long hostile values (a derived-data
// folder name followed by a long run of hyphens, which makes a backtracking
// search quadratic; a hundred thousand distinct hexadecimal numbers, which
// makes one replacement pass per number quadratic) beside one plain pass that
// copies the same values and finds every "0x" in them. The ratio of the two
// stays flat when the rewrite is linear in the value's length.
#include "activitylog/LogRedactor.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using lorvane::activitylog::removeBuildSpecificInformation;

namespace {

const std::vector<std::string>& hostileValues() {
    static const std::vector<std::string> values = [] {
        std::string numbers;
        for (int n = 0; n < 100000; ++n)
            numbers += "0x" + std::to_string(n) + " ";
        return std::vector<std::string>{"/DerivedData/" + std::string(200000, '-'), numbers};
    }();
    return values;
}

std::size_t totalBytes() {
    std::size_t bytes = 0;
    for (const auto& value : hostileValues())
        bytes += value.size();
    return bytes;
}

void BM_RemoveBuildSpecificInformation(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& value : hostileValues()) {
            std::string rewritten = removeBuildSpecificInformation(value);
            benchmark::DoNotOptimize(rewritten.data());
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * totalBytes()));
}
BENCHMARK(BM_RemoveBuildSpecificInformation)->Unit(benchmark::kMillisecond);

void BM_RemoveBuildSpecificInformationBaseline(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& value : hostileValues()) {
            std::string copy = value;
            std::size_t found = 0;
            for (auto at = copy.find("0x"); at != std::string::npos; at = copy.find("0x", at + 2))
                ++found;
            benchmark::DoNotOptimize(copy.data());
            benchmark::DoNotOptimize(found);
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * totalBytes()));
}
BENCHMARK(BM_RemoveBuildSpecificInformationBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
