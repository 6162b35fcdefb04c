#include <benchmark/benchmark.h>

#include "core/sync/desktop_replica_state.h"
#include "core/util/json.h"
#include "core/util/uuid.h"

namespace quorvel {
namespace {

// A replica's state file: one wide object of small objects, the shape that made a depth-checking
// parse quadratic.
void BM_ParseReplicaState(benchmark::State& state) {
    DesktopReplicaState replica;
    for (int i = 0; i < state.range(0); ++i) replica.bases.emplace(Uuid::random(), SyncVersion{1'700'000'000'000 + i, 0, "mac"});
    const std::string text = Json::dump(replica.toJson());
    for (auto _ : state) benchmark::DoNotOptimize(DesktopReplicaState::fromJson(Json::parse(text)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseReplicaState)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
