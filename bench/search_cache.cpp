// The search cache alone: the first fill of a new model (every text folded on the pool) and a
// reassignment after a tenth of the clips changed, with the heap the cache keeps per clip.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/library/search_cache.h"
#include "heap.h"
#include "prose.h"

namespace quorvel {
namespace {

using bench::heapInUse;

// Same count, same clips: the seed is fixed at 7. The suffix comes after both words calls, so the
// random sequence is unchanged, and with renamedEvery 10 only clips 0, 10, 20 and so on differ, by
// their title. A value of 0 turns renaming off and avoids a modulo by zero.
std::vector<SharedClip> clips(int count, int renamedEvery = 0) {
    std::mt19937 random(7);
    std::vector<SharedClip> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        ClipMetadata value;
        value.id = "clip-" + std::to_string(i);
        value.title = bench::words(random, 40);
        value.text = bench::words(random, 300);
        value.source = "Editor";
        if (renamedEvery != 0 && i % renamedEvery == 0) value.title += " (renamed)";
        out.push_back(PackedClip::make(value));
    }
    return out;
}

void BM_SearchCacheFirstAssign(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const auto items = clips(count);
    double heapPerClip = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        const std::size_t before = heapInUse();
        state.ResumeTiming();
        auto cache = std::make_unique<SearchCache>();
        benchmark::DoNotOptimize(cache->assign(items));
        state.PauseTiming();
        // This is the heap kept by the filled cache, measured after a trim with timing paused. The
        // reported value is the last iteration's, and freeing the cache is not timed.
        heapPerClip = static_cast<double>(heapInUse() - before) / count;
        cache.reset();
        state.ResumeTiming();
    }
    state.counters["heapPerClip"] = heapPerClip;
}
BENCHMARK(BM_SearchCacheFirstAssign)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchCacheTenthChanged(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const auto original = clips(count);
    const auto changed = clips(count, 10);
    SearchCache cache;
    cache.assign(original);
    bool flip = false;
    // The cache starts on `original`, so the first timed assign takes `changed` and each later one
    // swaps back. Every assign sees a tenth of the titles differ from what the cache holds.
    for (auto _ : state) benchmark::DoNotOptimize(cache.assign((flip = !flip) ? changed : original));
}
BENCHMARK(BM_SearchCacheTenthChanged)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvel
