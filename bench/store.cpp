// The clip store over a library of ordinary text clips (titles of about 40 characters, bodies of about
// 300 bytes): an import in batches and inserts as capture makes them (one transaction each); listings
// warm, after one insert and cold (a new store on the file), with the heap they leave; the changes
// since a sequence after one insert; one body read and the change sequence; and the same inserts as
// raw SQLite rows with unsealed blobs of the sealed sizes, in the same run, so the cost of the store
// shows as a ratio.
//
// The library holds 100,000 clips; QUORVEL_BENCH_CLIPS=1000000 in the environment makes it a million
// (for example `QUORVEL_BENCH_CLIPS=1000000 make bench BENCH_ARGS=--benchmark_filter=Store\|Raw`).
// QUORVEL_BENCH_LIBRARY=<file> keeps the read benchmarks' library in that file across runs: made
// there by the first run, reused by later ones of the same size.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/store/clip_store.h"
#include "core/util/digest.h"
#include "core/util/uuid.h"
#include "heap.h"
#include "no_vault.h"
#include "text_maker.h"

namespace quorvel {
namespace {

using bench::heapInUse;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int librarySize() {
    static const int size = [] {
        const char* given = std::getenv("QUORVEL_BENCH_CLIPS");
        const int value = given != nullptr ? std::atoi(given) : 0;
        return value > 0 ? value : 100'000;
    }();
    return size;
}

// The command line imports in transactions of this many records.
constexpr int kImportBatch = 10'000;
constexpr int kOneByOneInserts = 500;

// Ordinary clips never reach the vault; a vault that refuses everything proves it.
class Workspace {
public:
    Workspace() : root_(fs::temp_directory_path() / ("quorvel-bench-" + Uuid::randomLower())) {
        fs::create_directories(root_);
    }
    ~Workspace() { fs::remove_all(root_); }
    fs::path fresh(const std::string& name) {
        const auto folder = root_ / (name + "-" + std::to_string(counter_++));
        return folder / "library.sqlite";
    }

private:
    fs::path root_;
    int counter_ = 0;
};

Workspace& workspace() {
    static Workspace instance;
    return instance;
}

// A fixed key, so a library kept across runs opens again; it guards nothing but benchmark text.
const Bytes& libraryKey() {
    static const Bytes key(32, 0x5a);
    return key;
}

using bench::TextMaker;

struct Clip {
    ClipMetadata metadata;
    ClipPayload payload;
};

Clip makeClip(TextMaker& maker, int n) {
    Clip clip;
    const std::string body = maker.words(300);
    clip.metadata.title = maker.words(40);
    clip.metadata.text = body;
    clip.metadata.kind = "text";
    clip.metadata.source = "Terminal";
    clip.metadata.sourceBundle = "org.example.terminal";
    clip.metadata.timestamp = 1'700'000'000.0 + n;
    clip.payload = ClipPayload::fromText(body);
    return clip;
}

// The library's clips, made a batch at a time so a million never sit in memory at once.
class ClipSource {
public:
    explicit ClipSource(std::uint32_t seed = 20240601, int first = 0) : maker_(seed), next_(first) {}
    std::vector<Clip> batch(int count) {
        std::vector<Clip> clips;
        clips.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) clips.push_back(makeClip(maker_, next_++));
        return clips;
    }

private:
    TextMaker maker_;
    int next_;
};

std::unique_ptr<ClipStore> openStore(const fs::path& file) {
    return std::make_unique<ClipStore>(file, libraryKey(), std::make_shared<bench::NoVault>());
}

// Import rates of the first and the last tenth of a batched import, in clips a second.
struct ImportRates {
    double first = 0;
    double last = 0;
};

// Imports `count` records in batches, one transaction each: `prepare(size)` makes a batch outside
// the benchmark's clock, `insert()` stores it; only the inserts are timed.
template <typename Prepare, typename Insert>
ImportRates importInBatches(benchmark::State* state, int count, Prepare&& prepare, Insert&& insert) {
    const int tenth = std::max(1, count / 10);
    double firstSeconds = 0;
    double lastSeconds = 0;
    int firstCount = 0;
    int lastCount = 0;
    for (int done = 0; done < count;) {
        const int size = std::min(kImportBatch, count - done);
        if (state != nullptr) state->PauseTiming();
        prepare(size);
        if (state != nullptr) state->ResumeTiming();
        const auto started = Clock::now();
        insert();
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        if (done < tenth) {
            firstSeconds += seconds;
            firstCount += size;
        }
        if (done + size > count - tenth) {
            lastSeconds += seconds;
            lastCount += size;
        }
        done += size;
    }
    return {firstCount / firstSeconds, lastCount / lastSeconds};
}

void insertBatch(ClipStore& store, const std::vector<Clip>& clips) {
    store.execute("BEGIN IMMEDIATE");
    for (const auto& clip : clips) store.insert(clip.metadata, clip.payload);
    store.execute("COMMIT");
}

void importAll(ClipStore& store, int count) {
    ClipSource source;
    std::vector<Clip> clips;
    importInBatches(
        nullptr, count, [&](int size) { clips = source.batch(size); }, [&] { insertBatch(store, clips); });
}

// The library the read benchmarks share: the import benchmark's result, or made on first use.
fs::path& sharedLibraryFile() {
    static fs::path file = [] {
        const char* kept = std::getenv("QUORVEL_BENCH_LIBRARY");
        return kept != nullptr && fs::exists(kept) ? fs::path(kept) : fs::path();
    }();
    return file;
}

ClipStore& sharedLibrary() {
    workspace();  // made first, so it is removed only after the store below has closed
    static std::unique_ptr<ClipStore> store;
    if (!store) {
        if (sharedLibraryFile().empty()) {
            const char* kept = std::getenv("QUORVEL_BENCH_LIBRARY");
            sharedLibraryFile() = kept != nullptr ? fs::path(kept) : workspace().fresh("shared");
            importAll(*openStore(sharedLibraryFile()), librarySize());
        }
        store = openStore(sharedLibraryFile());
    }
    return *store;
}

// ---- Store inserts ----

void BM_StoreImport(benchmark::State& state) {
    const int count = librarySize();
    ImportRates rates;
    for (auto _ : state) {
        state.PauseTiming();
        const auto file = workspace().fresh("import");
        auto store = openStore(file);
        ClipSource source;
        std::vector<Clip> clips;
        state.ResumeTiming();
        rates = importInBatches(
            &state, count, [&](int size) { clips = source.batch(size); }, [&] { insertBatch(*store, clips); });
        state.PauseTiming();
        store.reset();
        if (sharedLibraryFile().empty()) sharedLibraryFile() = file;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["clips"] = count;
    state.counters["firstTenthPerSecond"] = rates.first;
    state.counters["lastTenthPerSecond"] = rates.last;
}
BENCHMARK(BM_StoreImport)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoreInsertOneTransactionEach(benchmark::State& state) {
    static const std::vector<Clip> clips = ClipSource(7, librarySize()).batch(kOneByOneInserts);
    // A library of its own, so the shared one keeps its size; the cost is the commit's.
    auto store = openStore(workspace().fresh("each"));
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& clip = clips[next++ % clips.size()];
        store->insert(clip.metadata, clip.payload);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreInsertOneTransactionEach)->Iterations(kOneByOneInserts)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- Reads over the shared library ----

// A new store on the file lists it: every row opened and decoded. `heapPerClip` is what the store
// keeps afterwards (cache, records and the kept listing) divided by the clips.
void BM_StoreListCold(benchmark::State& state) {
    sharedLibrary();
    double heapPerClip = 0;
    std::size_t listed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = openStore(sharedLibraryFile());
        malloc_trim(0);
        const std::size_t before = heapInUse();
        state.ResumeTiming();
        ClipListing listing = store->listShared(false);
        state.PauseTiming();
        listed = listing->size();
        heapPerClip = static_cast<double>(heapInUse() - before) / static_cast<double>(listed);
        listing.reset();
        store.reset();  // letting a million records go is not part of the listing
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(listed));
    state.counters["heapPerClip"] = heapPerClip;
}
BENCHMARK(BM_StoreListCold)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The library model's reload when nothing changed.
void BM_StoreListWarm(benchmark::State& state) {
    auto& store = sharedLibrary();
    const bool includeDeleted = state.range(0) != 0;
    ClipListing shown = store.listShared(includeDeleted);
    for (auto _ : state) {
        shown = store.listShared(includeDeleted);
        benchmark::DoNotOptimize(shown.get());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(shown->size()));
}
BENCHMARK(BM_StoreListWarm)->Arg(0)->Arg(1)->ArgName("includeDeleted")->Unit(benchmark::kMillisecond);

// The value listing callers copy from: every record copied.
void BM_StoreListValueCopies(benchmark::State& state) {
    auto& store = sharedLibrary();
    auto shown = store.list(false);
    for (auto _ : state) {
        auto fresh = store.list(false);
        shown = std::move(fresh);
        benchmark::DoNotOptimize(shown.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(shown.size()));
}
BENCHMARK(BM_StoreListValueCopies)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A reload after one copy: the listing re-reads the one clip the change log names.
void BM_StoreListAfterOneInsert(benchmark::State& state) {
    auto& store = sharedLibrary();
    ClipSource source(11, 2 * librarySize());
    ClipListing shown = store.listShared(false);
    for (auto _ : state) {
        state.PauseTiming();
        const auto clip = source.batch(1).front();
        store.insert(clip.metadata, clip.payload);
        state.ResumeTiming();
        shown = store.listShared(false);
        benchmark::DoNotOptimize(shown.get());
    }
}
BENCHMARK(BM_StoreListAfterOneInsert)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoreChangesSinceOneInsert(benchmark::State& state) {
    auto& store = sharedLibrary();
    ClipSource source(13, 3 * librarySize());
    std::int64_t sequence = store.changeSequence();
    for (auto _ : state) {
        state.PauseTiming();
        const auto clip = source.batch(1).front();
        store.insert(clip.metadata, clip.payload);
        state.ResumeTiming();
        const auto changes = store.changesSince(sequence);
        if (changes.changes.size() != 1) state.SkipWithError("one change expected");
        sequence = changes.sequence;
    }
}
BENCHMARK(BM_StoreChangesSinceOneInsert)->Iterations(50)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_StorePayload(benchmark::State& state) {
    auto& store = sharedLibrary();
    std::vector<std::string> ids;
    for (const auto& item : *store.listShared(false)) ids.push_back(item->id.str());
    std::mt19937 random(7);
    for (auto _ : state) benchmark::DoNotOptimize(store.payload(ids[random() % ids.size()], false));
}
BENCHMARK(BM_StorePayload)->Unit(benchmark::kMicrosecond);

void BM_StoreChangeSequence(benchmark::State& state) {
    auto& store = sharedLibrary();
    for (auto _ : state) benchmark::DoNotOptimize(store.changeSequence());
}
BENCHMARK(BM_StoreChangeSequence)->Unit(benchmark::kMicrosecond);

// ---- Raw SQLite with blobs of the sealed sizes ----

class RawDatabase {
public:
    explicit RawDatabase(const fs::path& file) {
        fs::create_directories(file.parent_path());
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK)
            throw std::runtime_error("open");
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
        exec("CREATE TABLE items(id TEXT PRIMARY KEY,meta BLOB NOT NULL,payload BLOB,vault_ref TEXT,"
             "digest TEXT NOT NULL,updated INTEGER NOT NULL,deleted INTEGER NOT NULL DEFAULT 0);"
             "CREATE TABLE changes(seq INTEGER PRIMARY KEY AUTOINCREMENT,item_id TEXT NOT NULL,operation TEXT NOT NULL);"
             "CREATE INDEX digest_idx ON items(digest);"
             "CREATE INDEX items_state ON items(id,updated,deleted,vault_ref);");
        sqlite3_prepare_v2(db_, "INSERT INTO items(id,meta,payload,vault_ref,digest,updated) VALUES(?,?,?,NULL,?,?)",
                           -1, &insertItem_, nullptr);
        sqlite3_prepare_v2(db_, "INSERT INTO changes(item_id,operation) VALUES(?,'insert')", -1, &insertChange_, nullptr);
    }
    ~RawDatabase() {
        sqlite3_finalize(insertItem_);
        sqlite3_finalize(insertChange_);
        sqlite3_close(db_);
    }
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sql);
    }
    void insert(const std::string& id, const Bytes& meta, const Bytes& payload, const std::string& digest, std::int64_t updated) {
        exec("SAVEPOINT raw");  // the same savepoint per row the store runs
        sqlite3_bind_text(insertItem_, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(insertItem_, 2, meta.data(), static_cast<int>(meta.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(insertItem_, 3, payload.data(), static_cast<int>(payload.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insertItem_, 4, digest.data(), static_cast<int>(digest.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insertItem_, 5, updated);
        if (sqlite3_step(insertItem_) != SQLITE_DONE) throw std::runtime_error("insert item");
        sqlite3_reset(insertItem_);
        sqlite3_bind_text(insertChange_, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(insertChange_) != SQLITE_DONE) throw std::runtime_error("insert change");
        sqlite3_reset(insertChange_);
        exec("RELEASE raw");
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insertItem_ = nullptr;
    sqlite3_stmt* insertChange_ = nullptr;
};

// Rows of the sizes the store writes: the sealed sizes of the shared library's own rows, with random
// bytes, ids and digests made a batch at a time.
struct RawRow {
    std::string id;
    Bytes meta;
    Bytes payload;
    std::string digest;
};

struct RowSize {
    int meta;
    int payload;
};

const std::vector<RowSize>& rawRowSizes() {
    static const std::vector<RowSize> sizes = [] {
        sqlite3* db = nullptr;
        sharedLibrary();
        sqlite3_open_v2(sharedLibraryFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT length(meta),length(payload) FROM items ORDER BY rowid LIMIT ?", -1, &select, nullptr);
        sqlite3_bind_int(select, 1, librarySize());
        std::vector<RowSize> out;
        while (sqlite3_step(select) == SQLITE_ROW) out.push_back({sqlite3_column_int(select, 0), sqlite3_column_int(select, 1)});
        sqlite3_finalize(select);
        sqlite3_close(db);
        return out;
    }();
    return sizes;
}

std::vector<RawRow> rawBatch(std::mt19937& random, int first, int count) {
    const auto& sizes = rawRowSizes();
    std::vector<RawRow> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = first; i < first + count; ++i) {
        const auto& size = sizes[static_cast<std::size_t>(i) % sizes.size()];
        RawRow row;
        row.id = Uuid::random();
        row.meta.resize(static_cast<std::size_t>(size.meta));
        row.payload.resize(static_cast<std::size_t>(size.payload));
        for (auto& b : row.meta) b = static_cast<std::uint8_t>(random());
        for (auto& b : row.payload) b = static_cast<std::uint8_t>(random());
        Bytes digest(32);
        for (auto& b : digest) b = static_cast<std::uint8_t>(random());
        static const char* hex = "0123456789abcdef";
        for (auto b : digest) {
            row.digest += hex[b >> 4];
            row.digest += hex[b & 15];
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void BM_RawImport(benchmark::State& state) {
    const int count = static_cast<int>(rawRowSizes().size());
    ImportRates rates;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<RawDatabase>(workspace().fresh("raw-import"));
        std::mt19937 random(11);
        std::vector<RawRow> rows;
        int next = 0;
        state.ResumeTiming();
        rates = importInBatches(
            &state, count,
            [&](int size) {
                rows = rawBatch(random, next, size);
                next += size;
            },
            [&] {
                db->exec("BEGIN IMMEDIATE");
                for (const auto& row : rows) db->insert(row.id, row.meta, row.payload, row.digest, 1'700'000'000'000);
                db->exec("COMMIT");
            });
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["clips"] = count;
    state.counters["firstTenthPerSecond"] = rates.first;
    state.counters["lastTenthPerSecond"] = rates.last;
}
BENCHMARK(BM_RawImport)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawInsertOneTransactionEach(benchmark::State& state) {
    std::mt19937 random(17);
    const auto rows = rawBatch(random, 0, kOneByOneInserts);
    RawDatabase db(workspace().fresh("raw-each"));
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& row = rows[next++ % rows.size()];
        db.insert(row.id, row.meta, row.payload, row.digest, 1'700'000'000'000);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawInsertOneTransactionEach)->Iterations(kOneByOneInserts)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace quorvel
