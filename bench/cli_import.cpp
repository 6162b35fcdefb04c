// The command line's import of 100,000 text clips (titles of about 40 characters, bodies of about
// 300 bytes), whole: the stream read from a file, checked, spooled sealed, and stored in one
// transaction; beside raw SQLite inserts of the same metadata and body blobs (unsealed, one savepoint
// a row, one transaction), and the integrity check over the imported library. The import runs in a
// forked process of its own, so its peak memory is its own: at 10,000 and 100,000 clips it shows
// whether memory grows with the stream.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "app/cli/commands.h"
#include "core/clip/clip_metadata.h"
#include "core/util/digest.h"
#include "core/util/json.h"
#include "core/util/uuid.h"
#include "no_vault.h"
#include "prose.h"

namespace quorvel {
namespace {
namespace fs = std::filesystem;

// A temporary root with a random name, created on construction and removed together with its
// contents on destruction. fresh() appends a running counter, so repeated calls with the same name
// give "import-0", "import-1" and so on, and never collide.
struct Workspace {
    fs::path root = fs::temp_directory_path() / ("quorvel-bench-cli-" + Uuid::randomLower());
    int counter = 0;
    Workspace() { fs::create_directories(root); }
    ~Workspace() { fs::remove_all(root); }
    fs::path fresh(const std::string& name) { return root / (name + "-" + std::to_string(counter++)); }
};

// A function-local static is created on first use and destroyed at program exit, so every file it
// holds outlives all the benchmarks.
Workspace& workspace() {
    static Workspace instance;
    return instance;
}

// One random 32-byte key per process; the library imported in the child is reopened in the parent
// by BM_CommandVerify100k, which only works with this same key.
const Bytes& libraryKey() {
    static const Bytes key = Digest::randomBytes(32);
    return key;
}

struct Clip {
    ClipMetadata metadata;
    ClipPayload payload;
};

// The timestamp 1,700,000,000 + n gives each clip a distinct timestamp that rises with n, and the
// payload is built from the same body that goes into the metadata text.
Clip clip(std::mt19937& random, int n) {
    Clip made;
    const std::string body = bench::words(random, 300);
    made.metadata.title = bench::words(random, 40);
    made.metadata.text = body;
    made.metadata.source = "Terminal";
    made.metadata.sourceBundle = "org.example.terminal";
    made.metadata.timestamp = 1'700'000'000.0 + n;
    made.payload = ClipPayload::fromText(body);
    return made;
}

// The stream file of `count` clips, written once per size.
const fs::path& stream(int count) {
    // Keyed by clip count; an empty path means the file has not been written yet, so 10,000 and
    // 100,000 each get their own file, and later calls reuse it.
    static std::map<int, fs::path> files;
    auto& file = files[count];
    if (file.empty()) {
        file = workspace().fresh("stream-" + std::to_string(count));
        std::ofstream out(file, std::ios::binary);
        // Uses the same fixed seed and the same clip() sequence as BM_RawImportSameBlobs, so both
        // benchmarks draw the same random words.
        std::mt19937 random(20240601);
        for (int n = 0; n < count; ++n) {
            const Clip c = clip(random, n);
            // One item record per line: the metadata JSON plus only the "parts" array taken from
            // the payload's JSON.
            out << Json::dump(Json::Value{{"record", "item"}, {"metadata", c.metadata.toJson()}, {"parts", c.payload.toJson().at("parts")}})
                << '\n';
        }
        // The closing record carries itemCount equal to the number of item lines just written, and
        // a boardCount of 0.
        out << Json::dump(Json::Value{{"record", "end"}, {"itemCount", count}, {"boardCount", 0}}) << '\n';
    }
    return file;
}

fs::path& importedLibrary() {
    static fs::path file;
    return file;
}

// Runs the import in a child process; answers its peak resident memory in KiB.
long importInChild(const fs::path& streamFile, const fs::path& library) {
    libraryKey();  // made before the fork, so parent and child share it
    // The child alone creates the store and runs the import, so the rusage that wait4 collects
    // belongs to the import and not to the benchmark process.
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        int status = 0;
        try {
            auto vault = std::make_shared<Commands::RecordingVault>(std::make_shared<bench::NoVault>());
            ClipStore store(library, libraryKey(), vault);
            std::ostringstream out, err;
            CommandEnvironment env;
            // The raw descriptor is never closed explicitly here; it closes when the child ends
            // through _exit.
            env.input = ::open(streamFile.c_str(), O_RDONLY);
            env.out = &out;
            env.err = &err;
            Commands::importStream(store, *vault, env);
        } catch (const std::exception&) {
            // Any exception turns into exit status 1, which the parent reports as a failed import.
            status = 1;
        }
        ::_exit(status);
    }
    int raw = 0;
    rusage usage{};
    ::wait4(pid, &raw, 0, &usage);
    // Death by a signal and a non-zero exit are both treated as failure.
    if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) throw std::runtime_error("import failed");
    return usage.ru_maxrss;
}

void BM_CommandImport(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path& file = stream(count);
    long peak = 0;
    for (auto _ : state) {
        // Choosing the library path is not timed; the fork, the import and the wait are.
        state.PauseTiming();
        const fs::path library = workspace().fresh("import") / "library.sqlite";
        state.ResumeTiming();
        peak = importInChild(file, library);
        // The first 100,000-clip library is kept, so BM_CommandVerify100k can verify it without
        // importing again.
        if (count == 100'000 && importedLibrary().empty()) importedLibrary() = library;
    }
    state.SetItemsProcessed(state.iterations() * count);
    // ru_maxrss in KiB divided by 1024: 51,200 KiB shows as 50 MiB. With one iteration, this is
    // the peak of that single import.
    state.counters["peakMiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["streamMiB"] = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
}
// Real time is needed because the import's CPU time is spent in the child, which the parent's CPU
// clock does not count.
BENCHMARK(BM_CommandImport)->Arg(10'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first half of the import alone: reading, decoding and checking every line, and spooling it.
void BM_CommandImportCheckOnly100k(benchmark::State& state) {
    const fs::path& file = stream(100'000);
    for (auto _ : state) {
        std::ostringstream out, err;
        CommandEnvironment env;
        env.input = ::open(file.c_str(), O_RDONLY);
        env.out = &out;
        env.err = &err;
        // Runs in this process, so the descriptor is closed here; the checked result stays alive
        // until DoNotOptimize has seen it.
        auto checked = Commands::readImport(env);
        ::close(env.input);
        benchmark::DoNotOptimize(checked.get());
    }
    state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_CommandImportCheckOnly100k)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawImportSameBlobs(benchmark::State& state) {
    // Metadata and payload JSON bytes for all 100,000 clips are prepared outside the timing, so
    // only the SQLite work is measured.
    std::vector<std::pair<Bytes, Bytes>> blobs;
    std::vector<std::string> ids;
    std::mt19937 random(20240601);
    for (int n = 0; n < 100'000; ++n) {
        const Clip c = clip(random, n);
        blobs.emplace_back(Json::dumpBytes(c.metadata.toJson()), Json::dumpBytes(c.payload.toJson()));
        ids.push_back(c.metadata.id);
    }
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path folder = workspace().fresh("raw");
        fs::create_directories(folder);
        sqlite3* db = nullptr;
        sqlite3_open_v2((folder / "raw.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
        // WAL with synchronous=FULL, plus the same two tables and two indexes in every fresh file.
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE items(id TEXT PRIMARY KEY,meta BLOB NOT NULL,payload BLOB,vault_ref TEXT,"
                     "digest TEXT NOT NULL,updated INTEGER NOT NULL,deleted INTEGER NOT NULL DEFAULT 0);"
                     "CREATE TABLE changes(seq INTEGER PRIMARY KEY AUTOINCREMENT,item_id TEXT NOT NULL,operation TEXT NOT NULL);"
                     "CREATE INDEX digest_idx ON items(digest);"
                     "CREATE INDEX items_state ON items(id,updated,deleted,vault_ref);",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* item = nullptr;
        sqlite3_stmt* change = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO items(id,meta,payload,digest,updated) VALUES(?,?,?,?,?)", -1, &item, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO changes(item_id,operation) VALUES(?,'insert')", -1, &change, nullptr);
        state.ResumeTiming();
        // One IMMEDIATE transaction around every row, with a savepoint per row, matching the
        // import's shape described above.
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (std::size_t i = 0; i < blobs.size(); ++i) {
            sqlite3_exec(db, "SAVEPOINT raw", nullptr, nullptr, nullptr);
            // The digest column holds the SHA-256 hex of the payload blob, and the digest_idx
            // index is kept up to date on every insert.
            const std::string digest = Digest::sha256Hex(blobs[i].second);
            // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes, so the bound values do
            // not depend on the vectors afterwards.
            sqlite3_bind_text(item, 1, ids[i].data(), static_cast<int>(ids[i].size()), SQLITE_TRANSIENT);
            sqlite3_bind_blob(item, 2, blobs[i].first.data(), static_cast<int>(blobs[i].first.size()), SQLITE_TRANSIENT);
            sqlite3_bind_blob(item, 3, blobs[i].second.data(), static_cast<int>(blobs[i].second.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(item, 4, digest.data(), static_cast<int>(digest.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(item, 5, 1'700'000'000'000);
            if (sqlite3_step(item) != SQLITE_DONE) throw std::runtime_error("insert");
            // The reset lets the same prepared statement be stepped again for the next row.
            sqlite3_reset(item);
            sqlite3_bind_text(change, 1, ids[i].data(), static_cast<int>(ids[i].size()), SQLITE_TRANSIENT);
            sqlite3_step(change);
            sqlite3_reset(change);
            sqlite3_exec(db, "RELEASE raw", nullptr, nullptr, nullptr);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        // Finalising and closing are paused, so the timing ends with the COMMIT.
        state.PauseTiming();
        sqlite3_finalize(item);
        sqlite3_finalize(change);
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(blobs.size()));
}
BENCHMARK(BM_RawImportSameBlobs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CommandVerify100k(benchmark::State& state) {
    // When the import benchmark was filtered out or did not keep a library, a 100,000-clip import
    // is done here first.
    if (importedLibrary().empty()) {
        importedLibrary() = workspace().fresh("verify") / "library.sqlite";
        importInChild(stream(100'000), importedLibrary());
    }
    ClipStore store(importedLibrary(), libraryKey(), std::make_shared<bench::NoVault>());
    for (auto _ : state) {
        auto counters = store.verify();
        // Passes only if the verify counters report that every one of the 100,000 bodies was
        // verified.
        if (counters["normalPayloadsVerified"] != 100'000) throw std::runtime_error("not every body was verified");
    }
    state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_CommandVerify100k)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvel
