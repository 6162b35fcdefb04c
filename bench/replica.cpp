// The replica over loopback TLS against an in-process sync server: a first pull of 10,000 records
// into an empty replica, a push of 100 entries, a remote search round trip over 100,000 clips, and
// the capture of 100,000 unchanged items.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QCoroTask>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/replica/desktop_replica.h"
#include "core/host/peer_registry.h"
#include "core/host/sync_identity.h"
#include "core/host/sync_responder.h"
#include "core/store/clip_store.h"
#include "core/util/digest.h"
#include "core/util/uuid.h"
#include "loopback_host.h"
#include "net/sync_server.h"
#include "no_vault.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Created once and never deleted; argc and argv are static because Qt keeps referring to them.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_replica";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// A fresh path under the temp directory, unique per call through the random UUID.
fs::path scratch(const char* role) { return fs::temp_directory_path() / ("quorvel-bench-" + std::string(role) + "-" + Uuid::randomLower()); }

// All inserts go into one transaction; timestamps rise by one second per clip from firstTimestamp.
void fill(ClipStore& store, int clips, double firstTimestamp) {
    store.execute("BEGIN IMMEDIATE");
    for (int n = 0; n < clips; ++n) {
        ClipMetadata metadata;
        metadata.title = "Clip number " + std::to_string(n) + " of the benchmark library";
        metadata.text = std::string(300, static_cast<char>('a' + n % 26));
        metadata.timestamp = firstTimestamp + n;
        store.insert(metadata, ClipPayload::fromText(metadata.text));
    }
    store.execute("COMMIT");
}

// Unlike LoopbackHost, this registers its device only after start, with the port actually bound.
struct Host {
    fs::path folder = scratch("host");
    Bytes key = Digest::randomBytes(32);
    std::shared_ptr<ClipStore> store;
    std::shared_ptr<PeerRegistry> registry;
    std::unique_ptr<SyncServer> server;
    PairingTicket ticket;

    explicit Host(int clips) {
        store = std::make_shared<ClipStore>(folder / "library.sqlite", key, std::make_shared<bench::NoVault>());
        fill(*store, clips, 1'700'000'000);  // older than the prefetch window: the pull alone is measured
        registry = std::make_shared<PeerRegistry>(folder, key);
        auto responder = std::make_shared<SyncResponder>(store, registry);
        SyncServer::Options options;
        options.port = 0;
        options.loopbackOnly = true;
        server = std::make_unique<SyncServer>(responder, bench::serverIdentity(), options);
        server->start();
        // After start, so port() is the bound port rather than the 0 requested.
        ticket = registry->add("bench", "127.0.0.1", server->port(), bench::serverIdentity().fingerprint(), false);
    }
    ~Host() {
        // Stopped before the store is released, so no request reaches a closed store.
        server->stop();
        store.reset();
        fs::remove_all(folder);
    }
};

struct Replica {
    fs::path folder = scratch("replica");
    // Its own folder and its own random key; folder initialises first because it is declared
    // first.
    std::shared_ptr<ClipStore> store =
        std::make_shared<ClipStore>(folder / "library.sqlite", Digest::randomBytes(32), std::make_shared<bench::NoVault>());
    std::unique_ptr<DesktopReplica> replica;

    explicit Replica(const PairingTicket& ticket)
        : replica(std::make_unique<DesktopReplica>(store, std::make_shared<DesktopClient>(ticket))) {}
    ~Replica() {
        // The replica holds the store, so it goes before the store and the folder.
        replica.reset();
        store.reset();
        fs::remove_all(folder);
    }
};

// Marks the task done and quits the loop. A task that finishes without suspending sets done before
// run would enter the loop.
template <class T>
QCoro::Task<void> settle(QCoro::Task<T> task, bool* done, QEventLoop* loop) {
    co_await std::move(task);
    *done = true;
    loop->quit();
}

// Sleeps in an event loop until the task ends: polling for it spun a core beside the server's threads.
template <class T>
void run(QCoro::Task<T> task) {
    bool done = false;
    QEventLoop loop;
    // Kept alive until run returns, since it writes to done and loop on this frame.
    QCoro::Task<void> waiting = settle(std::move(task), &done, &loop);
    // Skipped when the task already finished, which would otherwise leave exec waiting for a quit
    // that already happened.
    if (!done) loop.exec();
}

void BM_FirstPullOf10000Records(benchmark::State& state) {
    application();
    // One host for every iteration; each iteration pulls into a new, empty replica, with setup and
    // checks kept outside the timing.
    Host host(10'000);
    for (auto _ : state) {
        state.PauseTiming();
        auto replica = std::make_unique<Replica>(host.ticket);
        state.ResumeTiming();
        run(replica->replica->sync());
        state.PauseTiming();
        if (replica->store->list(false).size() != 10'000) state.SkipWithError("incomplete pull");
        replica.reset();
        state.ResumeTiming();
    }
}
// Real time, because the work happens on the server's threads and in the event loop rather than on
// this thread's CPU.
BENCHMARK(BM_FirstPullOf10000Records)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_PushOf100Entries(benchmark::State& state) {
    application();
    Host host(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto replica = std::make_unique<Replica>(host.ticket);
        // Recent clips, 1000 seconds old, that the sync must push; afterwards nothing should be
        // pending.
        fill(*replica->store, 100, Clock::system().nowSeconds() - 1000);
        state.ResumeTiming();
        run(replica->replica->sync());
        state.PauseTiming();
        if (replica->replica->pendingCount() != 0) state.SkipWithError("entries left");
        replica.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PushOf100Entries)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RemoteSearchOver100000Clips(benchmark::State& state) {
    application();
    Host host(100'000);
    host.store->listShared(false);  // the mothership's listing is warm while it runs
    Replica replica(host.ticket);
    // Each iteration is one search round trip for the last clip's title.
    for (auto _ : state) run(replica.replica->search("Clip number 99999 of"));
}
BENCHMARK(BM_RemoteSearchOver100000Clips)->Unit(benchmark::kMillisecond)->UseRealTime();

// A replica whose every item is based on its current version.
std::unique_ptr<Replica> syncedReplica(const Host& host, int clips) {
    auto replica = std::make_unique<Replica>(host.ticket);
    fill(*replica->store, clips, 1'700'000'000);
    DesktopReplicaState saved;
    // Each item's current version becomes its base, so nothing counts as changed.
    for (const auto& [id, version] : replica->store->syncVersions()) saved.bases[id] = version;
    replica->store->saveDesktopState(saved);
    // Replaced after the save, so the new replica is built over the store holding those bases.
    replica->replica = std::make_unique<DesktopReplica>(replica->store, std::make_shared<DesktopClient>(host.ticket));
    replica->store->list(true);  // a warm metadata cache, as in the running application
    return replica;
}

void BM_CaptureOf100000UnchangedItems(benchmark::State& state) {
    application();
    Host host(0);
    auto replica = syncedReplica(host, 100'000);
    // Only capture is timed; the pending check runs once, after every iteration.
    for (auto _ : state) replica->replica->capturePending();
    if (replica->replica->pendingCount() != 0) state.SkipWithError("unchanged items captured");
}
BENCHMARK(BM_CaptureOf100000UnchangedItems)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same after every state save, which rules out the shortcut of an unchanged library and state:
// each capture compares every item.
void BM_CaptureOf100000UnchangedItemsAfterASave(benchmark::State& state) {
    application();
    Host host(0);
    auto replica = syncedReplica(host, 100'000);
    for (auto _ : state) {
        state.PauseTiming();
        // The save is untimed; only the capture that follows it is measured.
        replica->replica->save();
        state.ResumeTiming();
        replica->replica->capturePending();
    }
    if (replica->replica->pendingCount() != 0) state.SkipWithError("unchanged items captured");
}
BENCHMARK(BM_CaptureOf100000UnchangedItemsAfterASave)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvel
