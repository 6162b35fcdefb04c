// The shelf at 100,000 clips: the strip taking a new visible list (as after each keystroke), on top
// of computing the list; painting one card of each kind; showing the shelf for the first time.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QPainter>

#include <filesystem>
#include <memory>

#include "app/library/library_model.h"
#include "app/shelf/card_strip.h"
#include "app/shelf/shelf_view.h"
#include "core/clip/clip_payload.h"
#include "core/platform/defaults.h"
#include "core/store/clip_store.h"
#include "core/util/uuid.h"
#include "core/vault/vault.h"
#include "no_vault.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
constexpr int kClips = 100'000;

// One QApplication serves the process: it is made on the first call and never deleted. argc and
// argv are static because Qt needs them valid for the application's lifetime. The offscreen
// platform applies only when QT_QPA_PLATFORM is not already set, since setenv is called without
// overwriting.
QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_shelf";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// The 100,000-clip library that every benchmark in this file shares, in a randomly named temporary
// folder.
struct Library {
    fs::path root = fs::temp_directory_path() / ("quorvel-bench-shelf-" + Uuid::randomLower());
    std::shared_ptr<ClipStore> store;
    std::unique_ptr<LibraryModel> model;

    Library() {
        application();
        fs::create_directories(root);
        store = std::make_shared<ClipStore>(root / "library.sqlite", Bytes(32, 3), std::make_shared<bench::NoVault>());
        const char* kinds[] = {"text", "text", "link", "text", "color"};
        // Clips go in by transactions of 5,000 rows, twenty in all. The inner loop always runs to
        // start + 5000, so kClips must stay a multiple of 5,000 or more clips are inserted. Kinds
        // cycle text, text, link, text, color by i % 5.
        for (int start = 0; start < kClips; start += 5000) {
            store->execute("BEGIN IMMEDIATE");
            for (int i = start; i < start + 5000; ++i) {
                ClipMetadata clip;
                clip.title = "クリップ " + std::to_string(i) + " の見出し、会議と予定と資料";
                clip.text = "本文 " + std::to_string(i) + std::string(260, 'x');
                clip.kind = kinds[i % 5];
                clip.timestamp = 1'772'000'000 + i;
                store->insert(clip, ClipPayload::fromText(clip.text));
            }
            store->execute("COMMIT");
        }
        LibraryModel::Services services;
        services.defaults = std::make_shared<MemoryDefaults>();
        services.arguments = {"quorvel-bench"};
        model = std::make_unique<LibraryModel>(store, false, std::move(services));
    }
    ~Library() {
        // The model is let go before the store it was given, and both before the folder is
        // removed.
        model.reset();
        store.reset();
        fs::remove_all(root);
    }
};

Library& library() {
    static Library shared;
    return shared;
}

// The strip's reset and layout for a new visible list of 100,000 clips; the list itself is ready.
void BM_StripResetAt100k(benchmark::State& state) {
    auto& lib = library();
    QListView view;
    view.setFlow(QListView::LeftToRight);
    view.setUniformItemSizes(true);
    view.resize(1200, 300);
    CardStripModel strip(*lib.model);
    ClipCardDelegate delegate(*lib.model, strip);
    view.setModel(&strip);
    view.setItemDelegate(&delegate);
    // Computes the visible list before the loop, so only the strip's refresh and the layout are
    // timed.
    benchmark::DoNotOptimize(lib.model->visible().size());
    for (auto _ : state) {
        strip.refresh();
        view.doItemsLayout();
        // Asks for the last row's rect, index kClips - 1, which holds only while the query is
        // empty and every clip is visible.
        benchmark::DoNotOptimize(view.visualRect(strip.index(kClips - 1)));
    }
    state.counters["rows"] = strip.rowCount();
}
BENCHMARK(BM_StripResetAt100k)->Unit(benchmark::kMillisecond);

// One keystroke as the user makes it: the query, its visible list, the strip and the selection.
void BM_KeystrokeAt100k(benchmark::State& state) {
    auto& lib = library();
    ShelfView view(*lib.model, false);
    view.resize(1200, 420);
    int i = 0;
    for (auto _ : state) {
        // Alternating two queries makes each call differ from the one before.
        lib.model->setQuery((i++ % 2) ? "クリップ 9" : "クリップ 99");
        benchmark::DoNotOptimize(view.stripModel()->rowCount());
    }
    // Cleared so the benchmarks after this one see the full list again.
    lib.model->setQuery("");
}
BENCHMARK(BM_KeystrokeAt100k)->Unit(benchmark::kMillisecond);

void BM_PaintOneCard(benchmark::State& state) {
    auto& lib = library();
    CardStripModel strip(*lib.model);
    ClipCardDelegate delegate(*lib.model, strip);
    const ClipMetadata item = lib.model->items()[static_cast<std::size_t>(state.range(0))]->metadata();
    const int ratio = static_cast<int>(state.range(1));
    // The image is sized in device pixels and given the ratio, so the card is painted at 220 by
    // 262 logical pixels. The four Args pairs paint items 0 and 2 at 1x and 2x.
    QImage image(220 * ratio, 262 * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    QPainter painter(&image);
    for (auto _ : state) delegate.paintCard(painter, QRect(0, 0, 220, 262), item, false);
    state.SetLabel(item.kind + " @" + std::to_string(ratio) + "x");
}
BENCHMARK(BM_PaintOneCard)->Args({0, 1})->Args({2, 1})->Args({0, 2})->Args({2, 2})->Unit(benchmark::kMicrosecond);

void BM_ShowShelfAt100k(benchmark::State& state) {
    auto& lib = library();
    // A new view is made each iteration, so construction, first show and a full render into an
    // image are all timed.
    for (auto _ : state) {
        ShelfView view(*lib.model, false);
        view.resize(1200, 420);
        view.show();
        QImage image(1200, 420, QImage::Format_ARGB32_Premultiplied);
        view.render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
}
BENCHMARK(BM_ShowShelfAt100k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
