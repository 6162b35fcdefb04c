// The sync host under a stranger's largest frames: while an unpaired peer sends 64 MiB request frames back
// to back (none, over one connection after another, or over three at once: the 256 MiB budget holds four
// such frames, so three leave room for the ping), a paired device pings. Reports the process's peak heap
// above its level before the stranger began, the frame budget seen in use, and the paired device's ping
// latency.
//
// Heap is counted by replacing the global allocation functions: the server's frame buffers and JSON trees
// go through them (OpenSSL's small per-connection state does not).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/counting_heap.h"
#include "loopback_host.h"

QUORVEL_COUNT_HEAP()

namespace quorvel {
namespace {

using Steady = std::chrono::steady_clock;
namespace heap = testing::heap;

// The largest frame a peer may send: a ping whose ignored list of ids fills 64 MiB.
Bytes strangerFrame() {
    std::string text = R"({"version":1,"requestID":"r","peerID":"stranger","token":"guess","method":"ping","itemIDs":[)";
    text.reserve(SyncSecurity::maxFrameBytes);
    while (text.size() < SyncSecurity::maxFrameBytes - 8) text += "\"a\",";
    text += "\"a\"]}";
    return SyncSecurity::frame(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void BM_PairedPingWhileAStrangerSendsLargestFrames(benchmark::State& state) {
    const int strangers = static_cast<int>(state.range(0));
    bench::LoopbackHost host(0);
    const int port = host.server->port();
    const Bytes frame = strangerFrame();
    const Bytes ping = bench::frameOf(SyncRequest(host.ticket.peerID, host.ticket.token, "ping"));

    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<int> framesSent{0}, answered{0};
        std::size_t budgetSeen = 0;
        const std::size_t baseline = heap::resetPeak();
        std::vector<std::thread> senders;
        for (int s = 0; s < strangers; ++s) {
            senders.emplace_back([&] {
                while (!stop.load()) {
                    try {
                        bench::LoopbackConnection stranger(port);
                        if (!stranger.send(frame)) continue;
                        framesSent.fetch_add(1);
                        if (stranger.answer()) answered.fetch_add(1);
                    } catch (const std::exception&) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                }
            });
        }
        std::vector<double> latencies;
        const auto began = Steady::now();
        // At least 100 pings and 4 frames a stranger, within 90 s.
        while ((latencies.size() < 100 || framesSent.load() < 4 * strangers) && Steady::now() - began < std::chrono::seconds(90)) {
            budgetSeen = std::max(budgetSeen, host.server->bufferedFrameBytes());
            const auto sent = Steady::now();
            bench::LoopbackConnection paired(port);
            if (!paired.send(ping) || !paired.answer()) {
                state.SkipWithError("the paired ping was not answered");
                break;
            }
            latencies.push_back(std::chrono::duration<double, std::milli>(Steady::now() - sent).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop.store(true);
        for (std::thread& sender : senders) sender.join();
        std::sort(latencies.begin(), latencies.end());
        const auto at = [&](double q) {
            return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))];
        };
        constexpr double MiB = 1024.0 * 1024.0;
        state.counters["heap_peak_MiB"] = static_cast<double>(heap::peak.load() - baseline) / MiB;
        state.counters["budget_seen_MiB"] = static_cast<double>(budgetSeen) / MiB;
        state.counters["ping_p50_ms"] = at(0.5);
        state.counters["ping_p99_ms"] = at(0.99);
        state.counters["ping_max_ms"] = at(1.0);
        state.counters["pings"] = static_cast<double>(latencies.size());
        state.counters["stranger_frames"] = framesSent.load();
        state.counters["stranger_answers"] = answered.load();
    }
}
BENCHMARK(BM_PairedPingWhileAStrangerSendsLargestFrames)->Arg(0)->Arg(1)->Arg(3)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quorvel
