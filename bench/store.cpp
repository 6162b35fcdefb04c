// The clip store over a library of 100,000 ordinary text clips (titles of about 40 characters,
// bodies of about 300 bytes): inserts as capture makes them (one transaction each) and as an import
// makes them (all in one transaction), a warm listing, one body read and the change sequence; and
// the same inserts as raw SQLite rows with unsealed blobs of the sealed sizes, so the cost of sealing
// shows as a ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/store/clip_store.h"
#include "core/util/digest.h"
#include "core/util/uuid.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

constexpr int kLibrarySize = 100'000;
constexpr int kOneByOneInserts = 500;

// Ordinary clips never reach the vault; a vault that refuses everything proves it.
class NoVault final : public Vault {
public:
    void put(std::span<const std::uint8_t>, const std::string&, bool) override { throw std::logic_error("vault used"); }
    Bytes get(const std::string&, bool) override { throw std::logic_error("vault used"); }
};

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

const Bytes& libraryKey() {
    static const Bytes key = Digest::randomBytes(32);
    return key;
}

// Text that reads like prose: words from a small vocabulary, so compression does about as well as on
// real clips.
class TextMaker {
public:
    std::string words(std::size_t bytes) {
        static const char* vocabulary[] = {"the",     "library", "meeting", "notes",  "review", "draft",   "quarterly",
                                           "numbers", "please",  "check",   "update", "server", "release", "customer",
                                           "invoice", "address", "tomorrow", "agenda", "design", "budget", "team"};
        std::string text;
        while (text.size() < bytes) {
            if (!text.empty()) text += ' ';
            text += vocabulary[pick_(random_)];
            if (pick_(random_) == 0) text += std::to_string(random_() % 10'000);
        }
        text.resize(bytes);
        return text;
    }

private:
    std::mt19937 random_{20240601};
    std::uniform_int_distribution<std::size_t> pick_{0, 20};
};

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

std::vector<Clip> makeClips(int count) {
    TextMaker maker;
    std::vector<Clip> clips;
    clips.reserve(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) clips.push_back(makeClip(maker, n));
    return clips;
}

const std::vector<Clip>& libraryClips() {
    static const std::vector<Clip> clips = makeClips(kLibrarySize);
    return clips;
}

std::unique_ptr<ClipStore> openStore(const fs::path& file) {
    return std::make_unique<ClipStore>(file, libraryKey(), std::make_shared<NoVault>());
}

void importAll(ClipStore& store, const std::vector<Clip>& clips) {
    store.execute("BEGIN IMMEDIATE");
    for (const auto& clip : clips) store.insert(clip.metadata, clip.payload);
    store.execute("COMMIT");
}

// The library the read benchmarks share: the import benchmark's result, or made on first use.
fs::path& sharedLibraryFile() {
    static fs::path file;
    return file;
}

ClipStore& sharedLibrary() {
    workspace();  // made first, so it is removed only after the store below has closed
    static std::unique_ptr<ClipStore> store;
    if (!store) {
        if (sharedLibraryFile().empty()) {
            sharedLibraryFile() = workspace().fresh("shared");
            importAll(*openStore(sharedLibraryFile()), libraryClips());
        }
        store = openStore(sharedLibraryFile());
    }
    return *store;
}

// ---- Store inserts ----

void BM_StoreImport100k(benchmark::State& state) {
    const auto& clips = libraryClips();
    for (auto _ : state) {
        state.PauseTiming();
        const auto file = workspace().fresh("import");
        auto store = openStore(file);
        state.ResumeTiming();
        importAll(*store, clips);
        state.PauseTiming();
        store.reset();
        if (sharedLibraryFile().empty()) sharedLibraryFile() = file;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLibrarySize);
}
BENCHMARK(BM_StoreImport100k)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoreInsertOneTransactionEach(benchmark::State& state) {
    static const std::vector<Clip> clips = [] {
        auto more = makeClips(kLibrarySize + kOneByOneInserts);
        return std::vector<Clip>(more.end() - kOneByOneInserts, more.end());
    }();
    // A library of its own, so the shared one keeps exactly 100,000 clips; the cost is the commit's.
    auto store = openStore(workspace().fresh("each"));
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& clip = clips[next++ % clips.size()];
        store->insert(clip.metadata, clip.payload);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreInsertOneTransactionEach)->Iterations(kOneByOneInserts)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- Reads over the 100,000-clip library ----

void BM_StoreListWarm(benchmark::State& state) {
    auto& store = sharedLibrary();
    const bool includeDeleted = state.range(0) != 0;
    // The library model keeps the list it shows until a new one replaces it; so does this loop. The
    // first listing fills the metadata cache.
    auto shown = store.list(includeDeleted);
    for (auto _ : state) {
        auto fresh = store.list(includeDeleted);
        shown = std::move(fresh);
        benchmark::DoNotOptimize(shown.data());
    }
    state.SetItemsProcessed(state.iterations() * kLibrarySize);
}
BENCHMARK(BM_StoreListWarm)->Arg(0)->Arg(1)->ArgName("includeDeleted")->MinTime(5)->Unit(benchmark::kMillisecond);

void BM_StorePayload(benchmark::State& state) {
    auto& store = sharedLibrary();
    std::vector<std::string> ids;
    for (const auto& item : store.list(false)) ids.push_back(item.id);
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

// Rows of the sizes the store writes: the sealed sizes of the shared library's own rows.
struct RawRow {
    std::string id;
    Bytes meta;
    Bytes payload;
    std::string digest;
};

const std::vector<RawRow>& rawRows() {
    static const std::vector<RawRow> rows = [] {
        sqlite3* db = nullptr;
        sharedLibrary();
        sqlite3_open_v2(sharedLibraryFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT id,length(meta),length(payload),digest FROM items ORDER BY rowid LIMIT ?", -1,
                           &select, nullptr);
        sqlite3_bind_int(select, 1, kLibrarySize);
        std::vector<RawRow> out;
        std::mt19937 random(11);
        while (sqlite3_step(select) == SQLITE_ROW) {
            RawRow row;
            row.id = Uuid::random();
            row.meta.resize(static_cast<std::size_t>(sqlite3_column_int(select, 1)));
            row.payload.resize(static_cast<std::size_t>(sqlite3_column_int(select, 2)));
            for (auto& b : row.meta) b = static_cast<std::uint8_t>(random());
            for (auto& b : row.payload) b = static_cast<std::uint8_t>(random());
            row.digest = reinterpret_cast<const char*>(sqlite3_column_text(select, 3));
            out.push_back(std::move(row));
        }
        sqlite3_finalize(select);
        sqlite3_close(db);
        return out;
    }();
    return rows;
}

void BM_RawImport100k(benchmark::State& state) {
    const auto& rows = rawRows();
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<RawDatabase>(workspace().fresh("raw-import"));
        state.ResumeTiming();
        db->exec("BEGIN IMMEDIATE");
        for (const auto& row : rows) db->insert(row.id, row.meta, row.payload, row.digest, 1'700'000'000'000);
        db->exec("COMMIT");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows.size()));
    double metaBytes = 0;
    double payloadBytes = 0;
    for (const auto& row : rows) {
        metaBytes += static_cast<double>(row.meta.size());
        payloadBytes += static_cast<double>(row.payload.size());
    }
    state.counters["meanMetaBytes"] = metaBytes / static_cast<double>(rows.size());
    state.counters["meanPayloadBytes"] = payloadBytes / static_cast<double>(rows.size());
}
BENCHMARK(BM_RawImport100k)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawInsertOneTransactionEach(benchmark::State& state) {
    const auto& rows = rawRows();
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
