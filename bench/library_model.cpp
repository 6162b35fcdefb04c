// The library model over 100,000 ordinary text clips (titles of about 40 characters, bodies of about
// 300 bytes), built once per process in a temporary folder: a visible-list memo hit, an idle reload,
// a reload after one insert, and a new model over the warm store (its search cache folded from
// nothing). The visible list per query is in scale.cpp, at two sizes.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/library/library_model.h"
#include "core/store/clip_store.h"
#include "core/util/uuid.h"
#include "no_vault.h"
#include "text_maker.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

constexpr int kClips = 100'000;

using bench::TextMaker;

struct Fixture {
    fs::path root = fs::temp_directory_path() / ("quorvel-model-bench-" + Uuid::randomLower());
    std::unique_ptr<QApplication> application;
    std::shared_ptr<ClipStore> store;
    std::unique_ptr<LibraryModel> model;
    TextMaker maker;
    int argc = 1;
    char name[8] = "bench";
    char* argv[2] = {name, nullptr};

    Fixture() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        application = std::make_unique<QApplication>(argc, argv);
        store = std::make_shared<ClipStore>(root / "library.sqlite", Bytes(32, 0x5a), std::make_shared<bench::NoVault>());
        for (int done = 0; done < kClips;) {
            store->execute("BEGIN IMMEDIATE");
            for (int i = 0; i < 10'000 && done < kClips; ++i, ++done) insertOne(done);
            store->execute("COMMIT");
        }
        model = makeModel();
    }
    ~Fixture() {
        model.reset();
        store.reset();
        fs::remove_all(root);
    }
    void insertOne(int index) {
        ClipMetadata clip;
        clip.title = maker.words(40);
        clip.text = maker.words(300);
        clip.timestamp = 1'700'000'000 + index;
        store->insert(clip, ClipPayload::fromText(clip.text));
    }
    std::unique_ptr<LibraryModel> makeModel() {
        LibraryModel::Services services;
        services.arguments = {"bench-test"};
        return std::make_unique<LibraryModel>(store, false, std::move(services));
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_VisibleMemoHit(benchmark::State& state) {
    auto& model = *fixture().model;
    model.setQuery("budget");
    model.visible();
    for (auto _ : state) benchmark::DoNotOptimize(model.visible().size());
    model.setQuery("");
}
BENCHMARK(BM_VisibleMemoHit)->Unit(benchmark::kNanosecond);

void BM_IdleReload(benchmark::State& state) {
    auto& model = *fixture().model;
    for (auto _ : state) model.reload();
}
BENCHMARK(BM_IdleReload)->Unit(benchmark::kMillisecond);

void BM_ReloadAfterOneInsert(benchmark::State& state) {
    auto& f = fixture();
    int index = kClips;
    for (auto _ : state) {
        state.PauseTiming();
        f.insertOne(index++);
        state.ResumeTiming();
        f.model->reload();
    }
}
BENCHMARK(BM_ReloadAfterOneInsert)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_NewModelOverWarmStore(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto model = f.makeModel();
        benchmark::DoNotOptimize(model->items().size());
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_NewModelOverWarmStore)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace quorvel
