// The sync read side over a library of 100,000 clips: paging the whole change log as a device's first
// pull does (pages of 100 from cursor 0 to the end), with the metadata cache cold and warm, and the
// remote search for a word that 1% of the clips hold, and for one that none holds.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "core/store/clip_store.h"
#include "core/util/digest.h"
#include "core/util/uuid.h"
#include "no_vault.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

constexpr int kClips = 100'000;
constexpr int kRareEvery = 100;  // one clip in a hundred holds the rare word
constexpr const char* kRareWord = "Okapi";
constexpr double kNow = 1'700'000'000;

// Only ordinary clips here; a vault that refuses everything proves none is protected.
// Sentences from a few words, a fifth of them Japanese, so the search meets both ASCII and other text.
std::string sentence(std::mt19937& random, std::size_t bytes, bool japanese) {
    static const char* latin[] = {"shipping", "forecast", "invoice", "weekly", "sync", "note", "copy",
                                  "Paste",    "review",   "branch",  "deploy", "the",  "and",  "of"};
    static const char* kana[] = {"会議", "資料", "確認", "お願い", "します", "明日", "の", "を", "予定"};
    std::string text;
    while (text.size() < bytes) {
        if (japanese) {
            text += kana[random() % std::size(kana)];
        } else {
            if (!text.empty()) text += ' ';
            text += latin[random() % std::size(latin)];
        }
    }
    return text;
}

struct Library {
    fs::path folder = fs::temp_directory_path() / ("quorvel-bench-sync-" + Uuid::randomLower());
    Bytes key = Digest::randomBytes(32);

    Library() {
        auto store = open();
        std::mt19937 random(7);
        store->execute("BEGIN IMMEDIATE");
        for (int n = 0; n < kClips; ++n) {
            ClipMetadata metadata;
            metadata.title = sentence(random, 40, n % 5 == 4);
            metadata.text = sentence(random, 300, n % 5 == 4);
            if (n % kRareEvery == 0) metadata.text += std::string(" ") + kRareWord;
            metadata.source = "Terminal";
            // A year of history, so the 90-day text rule applies to most of it.
            metadata.timestamp = kNow - 365.0 * 86'400 + n * (365.0 * 86'400 / kClips);
            store->insert(metadata, ClipPayload::fromText(metadata.text), false);
        }
        store->execute("COMMIT");
    }
    ~Library() { fs::remove_all(folder); }
    std::unique_ptr<ClipStore> open() const {
        return std::make_unique<ClipStore>(folder / "library.sqlite", key, std::make_shared<bench::NoVault>());
    }
};

Library& library() {
    static Library instance;
    return instance;
}

std::size_t pageWholeLog(ClipStore& store) {
    std::size_t records = 0;
    std::int64_t cursor = 0;
    for (bool more = true; more;) {
        const SyncPage page = store.syncPage(cursor, 100, kNow);
        records += page.records.size();
        cursor = page.cursor;
        more = page.hasMore;
    }
    return records;
}

// A device's first pull against a library just opened: every record's metadata is decrypted once.
void BM_SyncPageWholeLogCold(benchmark::State& state) {
    auto& lib = library();
    for (auto _ : state) {
        state.PauseTiming();
        auto store = lib.open();
        state.ResumeTiming();
        if (pageWholeLog(*store) != kClips) state.SkipWithError("records missing");
    }
    state.SetItemsProcessed(state.iterations() * kClips);
}
BENCHMARK(BM_SyncPageWholeLogCold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same once the metadata cache holds every row, as on a running mothership.
void BM_SyncPageWholeLogWarm(benchmark::State& state) {
    auto store = library().open();
    pageWholeLog(*store);
    for (auto _ : state) benchmark::DoNotOptimize(pageWholeLog(*store));
    state.SetItemsProcessed(state.iterations() * kClips);
}
BENCHMARK(BM_SyncPageWholeLogWarm)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SearchSync(benchmark::State& state, const char* query) {
    auto store = library().open();
    (void)store->list(false);  // a running mothership has its metadata cached
    for (auto _ : state) benchmark::DoNotOptimize(store->searchSync(query));
}
BENCHMARK_CAPTURE(BM_SearchSync, RareWordOnePercent, kRareWord)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SearchSync, RareWordOtherCase, "oKAPI")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SearchSync, NoMatch, "zzzz")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvel
