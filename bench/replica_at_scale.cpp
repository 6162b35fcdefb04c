// A fresh replica of 100,000 records over loopback TLS against a sync host in a process of its own,
// with the library model and its intelligence controller attached as the application attaches them:
// every changed page reloads the model, which hands its items to the name scan. Reports the whole
// time and the rate of the first and the last tenth of the records; cycles follow one another at once
// (the application waits for its 20-second timer after a cycle of 1000 pages).
//
// The host runs as this executable started again with "--host FOLDER": it fills its library, serves
// it, prints its ticket as one JSON line and serves until its standard input closes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QCoroTask>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/intel/intelligence_controller.h"
#include "app/library/library_model.h"
#include "app/replica/desktop_replica.h"
#include "core/host/peer_registry.h"
#include "core/host/sync_identity.h"
#include "core/host/sync_responder.h"
#include "core/store/clip_store.h"
#include "core/util/digest.h"
#include "core/util/json.h"
#include "core/util/uuid.h"
#include "loopback_host.h"
#include "net/sync_server.h"
#include "no_vault.h"
#include "prose.h"
#include "platform/mecab_name_tagger.h"

extern char** environ;

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr int kRecords = 100'000;
constexpr double kDay = 86'400;

// Prose with a few capitalised names for the scan to find.
constexpr const char* kVocabulary[] = {"the",   "library", "meeting", "notes",  "review", "draft",  "quarterly",
                                       "Tokyo", "please",  "check",   "update", "server", "release", "customer",
                                       "Osaka", "address", "Yamada",  "agenda", "design", "budget", "team"};

std::string words(std::mt19937& random, std::size_t bytes) { return bench::words(random, bytes, kVocabulary); }

// 100,000 clips 100 to 300 days old on no board, as a long-used mothership holds them.
int serveHost(const fs::path& folder) {
    fs::create_directories(folder);
    const Bytes key = Digest::randomBytes(32);
    auto store = std::make_shared<ClipStore>(folder / "library.sqlite", key, std::make_shared<bench::NoVault>());
    std::mt19937 random(20261217);
    const double now = Clock::system().nowSeconds();
    for (int done = 0; done < kRecords;) {
        store->execute("BEGIN IMMEDIATE");
        for (int i = 0; i < 10'000 && done < kRecords; ++i, ++done) {
            ClipMetadata metadata;
            metadata.title = words(random, 40);
            metadata.text = words(random, 300);
            metadata.timestamp = now - 300 * kDay + 200 * kDay * done / kRecords;
            store->insert(metadata, ClipPayload::fromText(metadata.text));
        }
        store->execute("COMMIT");
    }
    const SyncIdentity& identity = bench::serverIdentity();
    auto registry = std::make_shared<PeerRegistry>(folder, key);
    SyncServer::Options options;
    options.port = 0;
    options.loopbackOnly = true;
    SyncServer server(std::make_shared<SyncResponder>(store, registry), identity, options);
    server.start();
    const PairingTicket ticket = registry->add("bench", "127.0.0.1", server.port(), identity.fingerprint(), false);
    std::cout << Json::dump(ticket.toJson()) << std::endl;
    char ignored[64];
    while (::read(0, ignored, sizeof ignored) > 0) {
    }
    server.stop();
    return 0;
}

// The host process, stopped when this object ends.
class HostProcess {
public:
    HostProcess() {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string flag = "--host", where = folder_.string();
        char* argv[] = {const_cast<char*>(self.c_str()), flag.data(), where.data(), nullptr};
        if (posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, environ) != 0) throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        if (line.empty()) throw std::runtime_error("host did not start");
        ticket = PairingTicket::fromJson(Json::parse(line));
    }
    ~HostProcess() {
        ::close(input_);
        ::waitpid(pid_, nullptr, 0);
        fs::remove_all(folder_);
    }

    PairingTicket ticket;

private:
    fs::path folder_ = fs::temp_directory_path() / ("quorvel-bench-host-" + Uuid::randomLower());
    pid_t pid_ = -1;
    int input_ = -1;
};

// The sync role as the application's controller wires a replica: its changes reach the model.
class ReplicaRole final : public SyncControllerInterface {
public:
    explicit ReplicaRole(std::shared_ptr<DesktopReplica> replica) : replica_(std::move(replica)) {
        replica_->onChange = [this] {
            if (onChange) onChange();
        };
        replica_->onDictionaryChange = [this] {
            if (onDictionaryChange) onDictionaryChange();
        };
    }
    void search(const std::string&) override {
        if (onSearch) onSearch({});
    }
    bool isClient() const override { return true; }
    std::string status() const override { return {}; }
    std::optional<std::string> error() const override { return std::nullopt; }
    void start() override {}
    QCoro::Task<void> prepareBody(ClipMetadata) override { co_return; }
    void setError(std::string) override {}

private:
    std::shared_ptr<DesktopReplica> replica_;
};

template <class T>
QCoro::Task<void> settle(QCoro::Task<T> task, bool* done, std::exception_ptr* error, QEventLoop* loop) {
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}

template <class T>
void run(QCoro::Task<T> task) {
    bool done = false;
    std::exception_ptr error;
    QEventLoop loop;
    QCoro::Task<void> waiting = settle(std::move(task), &done, &error, &loop);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
}

// Seconds since the start at which the count of records first reached `count`, by linear
// interpolation between the pages around it.
double secondsAt(const std::vector<std::pair<double, std::size_t>>& marks, std::size_t count) {
    for (std::size_t i = 1; i < marks.size(); ++i) {
        if (marks[i].second < count) continue;
        const auto& [t0, c0] = marks[i - 1];
        const auto& [t1, c1] = marks[i];
        if (c1 == c0) return t1;
        return t0 + (t1 - t0) * static_cast<double>(count - c0) / static_cast<double>(c1 - c0);
    }
    return marks.empty() ? 0 : marks.back().first;
}

void BM_FreshReplicaOf100000RecordsWithTheModel(benchmark::State& state) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_replica_at_scale";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
    HostProcess host;
    for (auto _ : state) {
        const fs::path folder = fs::temp_directory_path() / ("quorvel-bench-replica-" + Uuid::randomLower());
        auto store = std::make_shared<ClipStore>(folder / "library.sqlite", Digest::randomBytes(32),
                                                 std::make_shared<bench::NoVault>());
        auto replica = std::make_shared<DesktopReplica>(store, std::make_shared<DesktopClient>(host.ticket));
        LibraryModel::Services services;
        services.tagger = std::make_shared<MecabNameTagger>();
        services.makeSync = [replica](std::shared_ptr<ClipStore>, bool) { return std::make_unique<ReplicaRole>(replica); };
        auto model = std::make_unique<LibraryModel>(store, false, std::move(services));
        std::vector<std::pair<double, std::size_t>> marks{{0.0, 0}};
        const auto start = Steady::now();
        // After the model's own reload, as the application's callback runs it.
        auto& role = model->sync();
        auto reload = role.onChange;
        role.onChange = [&, reload] {
            if (reload) reload();
            marks.emplace_back(std::chrono::duration<double>(Steady::now() - start).count(), model->items().size());
        };
        int cycles = 0;
        while (model->items().size() < kRecords && cycles < 10) {
            run(replica->sync());
            ++cycles;
        }
        const double total = std::chrono::duration<double>(Steady::now() - start).count();
        if (model->items().size() != kRecords) state.SkipWithError("incomplete pull");
        const double firstRate = kRecords / 10.0 / secondsAt(marks, kRecords / 10);
        const double lastRate = kRecords / 10.0 / (secondsAt(marks, kRecords) - secondsAt(marks, kRecords * 9 / 10));
        state.counters["total_s"] = total;
        state.counters["first10_per_s"] = firstRate;
        state.counters["last10_per_s"] = lastRate;
        state.counters["last_vs_first"] = lastRate / firstRate;
        state.counters["cycles"] = cycles;
        state.PauseTiming();
        // Let a scan still running finish before the store goes.
        QEventLoop settleScan;
        while (model->intelligence().scanning()) {
            settleScan.processEvents(QEventLoop::WaitForMoreEvents, 100);
        }
        model.reset();
        replica.reset();
        store.reset();
        fs::remove_all(folder);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FreshReplicaOf100000RecordsWithTheModel)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--host") == 0) return quorvel::serveHost(argv[2]);
    ::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
