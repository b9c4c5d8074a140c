// Time per call of the sort and of the listing, and the sort's comparisons per second.
#include "array_routines.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {

std::vector<std::int32_t> random_values(std::int32_t n)
{
    std::mt19937 g(2026);
    std::uniform_int_distribution<std::int32_t> distribution(1, 100000);
    std::vector<std::int32_t> x(static_cast<std::size_t>(n));
    for (auto& value : x) {
        value = distribution(g);
    }
    return x;
}

void bm_serad(benchmark::State& state)
{
    const auto n = static_cast<std::int32_t>(state.range(0));
    const auto x = random_values(n);
    std::vector<std::int32_t> y(x.size());
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
        serad(x.data(), y.data(), n);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    // Every sort makes n(n-1)/2 comparisons, whatever the order of its input.
    state.counters["comparisons"] = benchmark::Counter(
        static_cast<double>(n) * (n - 1) / 2, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(bm_serad)->Arg(10)->Arg(100)->Arg(500);

void bm_tisk(benchmark::State& state)
{
    const auto n = static_cast<std::int32_t>(state.range(0));
    const auto x = random_values(n);
    std::vector<std::int32_t> y(x.size());
    serad(x.data(), y.data(), n);
#ifdef _WIN32
    std::FILE* null = std::fopen("NUL", "wb");
#else
    std::FILE* null = std::fopen("/dev/null", "wb");
#endif
    if (null == nullptr) {
        state.SkipWithError("cannot open the null device");
        return;
    }
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
        tisk(x.data(), y.data(), n, null);
    }
    std::fclose(null);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(bm_tisk)->Arg(500);

} // namespace

BENCHMARK_MAIN();
