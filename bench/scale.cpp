// The store and the library model at 100,000 and at 1,000,000 ordinary text clips in one run (titles
// of about 40 characters, bodies of about 300 bytes): the heap a listing leaves per clip, cold and
// warm listings, the heap a new model's search cache adds per clip, and the visible list per query.
//
// Making a million clips takes minutes: QUORVEL_BENCH_LIBRARY_DIR=<folder> keeps the two libraries
// there across runs (made by the first run, reused by later ones).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/library/library_model.h"
#include "core/store/clip_store.h"
#include "core/util/uuid.h"
#include "heap.h"
#include "no_vault.h"
#include "text_maker.h"

namespace quorvel {
namespace {

using bench::heapInUse;

namespace fs = std::filesystem;

constexpr int kSmall = 100'000;
constexpr int kLarge = 1'000'000;

using bench::TextMaker;

const Bytes& libraryKey() {
    static const Bytes key(32, 0x5a);  // guards nothing but benchmark text
    return key;
}

std::shared_ptr<ClipStore> openStore(const fs::path& file) {
    return std::make_shared<ClipStore>(file, libraryKey(), std::make_shared<bench::NoVault>());
}

class Libraries {
public:
    Libraries() {
        const char* kept = std::getenv("QUORVEL_BENCH_LIBRARY_DIR");
        if (kept != nullptr) {
            folder_ = kept;
        } else {
            folder_ = fs::temp_directory_path() / ("quorvel-scale-bench-" + Uuid::randomLower());
            temporary_ = true;
        }
    }
    ~Libraries() {
        if (temporary_) fs::remove_all(folder_);
    }
    // The library of `clips` clips, made on first use.
    fs::path file(int clips) {
        const fs::path path = folder_ / std::to_string(clips) / "library.sqlite";
        if (fs::exists(path)) return path;
        fs::remove_all(path.parent_path());
        auto store = openStore(path);
        TextMaker maker;
        for (int done = 0; done < clips;) {
            store->execute("BEGIN IMMEDIATE");
            for (int i = 0; i < 10'000 && done < clips; ++i, ++done) {
                ClipMetadata clip;
                clip.title = maker.words(40);
                clip.text = maker.words(300);
                clip.source = "Terminal";
                clip.sourceBundle = "org.example.terminal";
                clip.timestamp = 1'700'000'000 + done;
                store->insert(clip, ClipPayload::fromText(clip.text));
            }
            store->execute("COMMIT");
        }
        return path;
    }

private:
    fs::path folder_;
    bool temporary_ = false;
};

Libraries& libraries() {
    static Libraries instance;
    return instance;
}

QApplication& application() {
    static int argc = 1;
    static char name[8] = "bench";
    static char* argv[2] = {name, nullptr};
    static QApplication* instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// One warm store and one model per size, made on first use; the other size's are let go first so a
// million records never sit beside a second copy.
struct Warm {
    int clips = 0;
    std::shared_ptr<ClipStore> store;
    std::unique_ptr<LibraryModel> model;
};

Warm& warm(int clips) {
    static Warm current;
    if (current.clips != clips) {
        current.model.reset();
        current.store.reset();
        malloc_trim(0);
        application();
        current.clips = clips;
        if (clips < 0) return current;
        current.store = openStore(libraries().file(clips));
        current.store->listShared(false);
    }
    return current;
}

void releaseWarm() {
    auto& w = warm(-1);
    (void)w;
}

LibraryModel& warmModel(int clips) {
    auto& w = warm(clips);
    if (!w.model) {
        LibraryModel::Services services;
        services.arguments = {"bench-test"};
        w.model = std::make_unique<LibraryModel>(w.store, false, std::move(services));
    }
    return *w.model;
}

// A new store on the file lists it; `heapPerClip` is what the store keeps afterwards (cache, records,
// the kept listing) divided by the clips.
void BM_ScaleListCold(benchmark::State& state) {
    const int clips = static_cast<int>(state.range(0));
    const fs::path file = libraries().file(clips);
    releaseWarm();  // nothing else held while measuring
    double heapPerClip = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = openStore(file);
        malloc_trim(0);
        const std::size_t before = heapInUse();
        state.ResumeTiming();
        ClipListing listing = store->listShared(false);
        state.PauseTiming();
        heapPerClip = static_cast<double>(heapInUse() - before) / static_cast<double>(listing->size());
        if (static_cast<int>(listing->size()) != clips) state.SkipWithError("wrong count");
        listing.reset();
        store.reset();
        state.ResumeTiming();
    }
    state.counters["heapPerClip"] = heapPerClip;
}
BENCHMARK(BM_ScaleListCold)->Arg(kSmall)->Arg(kLarge)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScaleListWarm(benchmark::State& state) {
    auto& store = *warm(static_cast<int>(state.range(0))).store;
    ClipListing shown = store.listShared(false);
    for (auto _ : state) {
        shown = store.listShared(false);
        benchmark::DoNotOptimize(shown.get());
    }
}
BENCHMARK(BM_ScaleListWarm)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

// A new model over the warm store; `heapPerClip` is what the model keeps (its search cache above all).
void BM_ScaleNewModel(benchmark::State& state) {
    const int clips = static_cast<int>(state.range(0));
    auto& w = warm(clips);
    w.model.reset();
    double heapPerClip = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        const std::size_t before = heapInUse();
        state.ResumeTiming();
        LibraryModel::Services services;
        services.arguments = {"bench-test"};
        auto model = std::make_unique<LibraryModel>(w.store, false, std::move(services));
        state.PauseTiming();
        heapPerClip = static_cast<double>(heapInUse() - before) / clips;
        model.reset();
        state.ResumeTiming();
    }
    state.counters["heapPerClip"] = heapPerClip;
}
BENCHMARK(BM_ScaleNewModel)->Arg(kSmall)->Arg(kLarge)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every keystroke misses the memo: the visible list of a new query, as typing makes them.
void BM_ScaleVisibleForQuery(benchmark::State& state) {
    auto& model = warmModel(static_cast<int>(state.range(0)));
    static const std::vector<std::string> queries[] = {
        {"invoice", "budget", "agenda"},
        {"budget review", "customer agenda", "release notes"},
        {"customer 42 agenda", "draft team budget", "server update check"},
    };
    const auto& list = queries[state.range(1) - 1];
    std::size_t next = 0;
    std::size_t shown = 0;
    for (auto _ : state) {
        model.setQuery(list[next++ % list.size()]);
        shown = model.visible().size();
        benchmark::DoNotOptimize(shown);
    }
    state.counters["shown"] = static_cast<double>(shown);
    model.setQuery("");
}
BENCHMARK(BM_ScaleVisibleForQuery)
    ->ArgsProduct({{kSmall, kLarge}, {1, 2, 3}})
    ->ArgNames({"clips", "words"})
    ->Unit(benchmark::kMillisecond);

// Typing a word a letter at a time: each query extends the one before.
void BM_ScaleVisibleWhileTyping(benchmark::State& state) {
    auto& model = warmModel(static_cast<int>(state.range(0)));
    const std::string word = "customer";
    std::size_t next = 0;
    for (auto _ : state) {
        const std::size_t length = 1 + next++ % word.size();
        model.setQuery(word.substr(0, length));
        benchmark::DoNotOptimize(model.visible().size());
    }
    model.setQuery("");
}
BENCHMARK(BM_ScaleVisibleWhileTyping)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
