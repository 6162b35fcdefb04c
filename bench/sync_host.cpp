// The sync host: TLS 1.3 handshakes a second against the server on loopback; the handling of one
// 100-record pull page from a library of 100,000 clips; and a device's whole first pull of that library
// over loopback TLS, page after page.
#include <benchmark/benchmark.h>

#include "loopback_host.h"

namespace quorvel {
namespace {

constexpr int kClips = 100'000;

bench::LoopbackHost& library() {
    static bench::LoopbackHost host(kClips);
    return host;
}

void BM_TlsHandshake(benchmark::State& state) {
    static bench::LoopbackHost host(0);
    for (auto _ : state) {
        bench::LoopbackConnection connection(host.server->port());
        benchmark::DoNotOptimize(&connection);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TlsHandshake)->UseRealTime()->Threads(1)->Threads(2)->Unit(benchmark::kMillisecond);

void BM_PullPageHandling(benchmark::State& state) {
    bench::LoopbackHost& host = library();
    const std::int64_t middle = host.store->changeSequence() / 2;
    for (auto _ : state) {
        SyncRequest request(host.ticket.peerID, host.ticket.token, "pull");
        request.cursor = middle;
        const SyncResponse response = host.responder->respond(request);
        if (!response.ok || response.page->records.size() != 100) state.SkipWithError("bad page");
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(BM_PullPageHandling)->Unit(benchmark::kMillisecond);

void BM_WholePullOverLoopback(benchmark::State& state) {
    bench::LoopbackHost& host = library();
    for (auto _ : state) {
        std::int64_t cursor = 0;
        std::size_t records = 0;
        for (bool more = true; more;) {
            bench::LoopbackConnection connection(host.server->port());
            SyncRequest request(host.ticket.peerID, host.ticket.token, "pull");
            request.cursor = cursor;
            const SyncResponse response = connection.exchange(request);
            if (!response.ok) {
                state.SkipWithError("refused");
                return;
            }
            records += response.page->records.size();
            cursor = response.page->cursor;
            more = response.page->hasMore;
        }
        state.counters["records"] = static_cast<double>(records);
    }
}
BENCHMARK(BM_WholePullOverLoopback)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quorvel
