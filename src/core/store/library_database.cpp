#include "core/store/library_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "core/util/files.h"
#include "core/util/uuid.h"

namespace quorvel {
namespace fs = std::filesystem;
namespace {

constexpr int kBusyTimeoutMillis = 5000;
// Statement texts are a fixed set; the bound only guards against an unexpected stream of new texts.
constexpr std::size_t kMaxIdleStatements = 128;

constexpr const char* kPragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;";

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS items(id TEXT PRIMARY KEY,meta BLOB NOT NULL,payload BLOB,vault_ref TEXT,"
    "digest TEXT NOT NULL,updated INTEGER NOT NULL,deleted INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS boards(id TEXT PRIMARY KEY,envelope BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS changes(seq INTEGER PRIMARY KEY AUTOINCREMENT,item_id TEXT NOT NULL,"
    "operation TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS digest_idx ON items(digest);"
    "CREATE TABLE IF NOT EXISTS sync_versions(item_id TEXT PRIMARY KEY,wall INTEGER NOT NULL,"
    "counter INTEGER NOT NULL,node TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS desktop_history(id TEXT PRIMARY KEY,envelope BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS desktop_receipts(id TEXT PRIMARY KEY,envelope BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS desktop_outbox(id TEXT PRIMARY KEY,envelope BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS desktop_bases(item_id TEXT PRIMARY KEY,wall INTEGER NOT NULL,"
    "counter INTEGER NOT NULL,node TEXT NOT NULL);"
    "PRAGMA user_version=1;";

constexpr const char* kStateIndex = "CREATE INDEX IF NOT EXISTS items_state ON items(id,updated,deleted,vault_ref);";

// A cold listing reads every row of the library; mapping the file spares a copy of every page through
// read calls. Size only reserves address space: SQLite's own ceiling, which a library of a million
// clips (1.4 GB) stays within.
constexpr const char* kMemoryMap = "PRAGMA mmap_size=2147418112;";
// An import inserts random-id rows all over the indexes; with SQLite's default 2 MiB page cache most
// inserts spill and re-read pages. The cache grows only as pages are used.
constexpr const char* kPageCache = "PRAGMA cache_size=-65536;";
// An import of a large library touches pages of three indexes keyed by random ids (item id, digest and
// state) all over the file in every batch: at a million clips they outgrow 64 MiB, each batch then
// spills dirty pages and reads them back, and every commit copies its whole log into the file. For
// the length of an import the cache may grow to 512 MiB (only as pages are used), and the log to
// 256 MiB before a checkpoint copies the newest version of each page once.
constexpr const char* kBulkSettings = "PRAGMA cache_size=-524288; PRAGMA wal_autocheckpoint=65536;";
constexpr const char* kEverydaySettings = "PRAGMA cache_size=-65536; PRAGMA wal_autocheckpoint=1000;";

// SQLite creates a missing file with 0644 less the umask; making it first gives it 0600 from the start.
// SQLite then gives its -wal and -shm files the mode of the database file.
void createPrivateFile(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
    // Any failure (the file exists, the folder is not writable) is left for SQLite's own opening to judge.
}

void makePrivate(const fs::path& file, bool mustExist) {
    if (::chmod(file.c_str(), 0600) == 0) return;
    if (!mustExist && errno == ENOENT) return;
    throw Files::Error(errno, std::generic_category(), "chmod " + file.string());
}

}  // namespace

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : database_(other.database_), statement_(std::exchange(other.statement_, nullptr)) {}

Statement::~Statement() {
    if (statement_ != nullptr) database_->giveBack(statement_);
}

Statement& Statement::checkBind(int result) {
    if (result != SQLITE_OK) throw StoreFailure::statement();
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT_MAX)) throw StoreFailure::write();
    return checkBind(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
}

Statement& Statement::bind(int index, std::int64_t value) {
    return checkBind(sqlite3_bind_int64(statement_, index, value));
}

Statement& Statement::bindBlob(int index, std::span<const std::uint8_t> bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw StoreFailure::write();
    if (bytes.empty()) return checkBind(sqlite3_bind_zeroblob(statement_, index, 0));
    return checkBind(sqlite3_bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
}

Statement& Statement::bindNull(int index) { return checkBind(sqlite3_bind_null(statement_, index)); }

Statement& Statement::bindOptionalBlob(int index, const std::optional<std::span<const std::uint8_t>>& bytes) {
    return bytes ? bindBlob(index, *bytes) : bindNull(index);
}

Statement& Statement::bindOptional(int index, const std::optional<std::string>& text) {
    return text ? bind(index, std::string_view(*text)) : bindNull(index);
}

bool Statement::next() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    throw StoreFailure::database();
}

void Statement::run() {
    if (sqlite3_step(statement_) != SQLITE_DONE) throw StoreFailure::write();
}

bool Statement::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::string Statement::text(int column) const { return std::string(textView(column)); }

std::string_view Statement::textView(int column) const {
    const auto* chars = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    if (chars == nullptr) return {};
    return {chars, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::span<const std::uint8_t> Statement::blob(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    if (data == nullptr || size <= 0) return {};
    return {data, static_cast<std::size_t>(size)};
}

// ---- LibraryDatabase ----

LibraryDatabase::LibraryDatabase(const fs::path& file) : file_(file) {
    try {
        open();
    } catch (...) {
        close();
        throw;
    }
}

void LibraryDatabase::open() {
    Files::createDirectories(file_.parent_path());
    createPrivateFile(file_);
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(file_.c_str(), &db_, flags, nullptr) != SQLITE_OK) throw StoreFailure::cannotOpen();
    makePrivate(file_, true);
    // Side files left by an earlier run keep whatever mode they were made with; tighten them too.
    makePrivate(fs::path(file_.string() + "-wal"), false);
    makePrivate(fs::path(file_.string() + "-shm"), false);
    sqlite3_busy_timeout(db_, kBusyTimeoutMillis);
    execute(kPragmas);
    execute(kSchema);
    execute(kStateIndex);
    execute(kMemoryMap);
    execute(kPageCache);
}

LibraryDatabase::~LibraryDatabase() { close(); }

void LibraryDatabase::close() noexcept {
    for (auto& [sql, statement] : idle_) sqlite3_finalize(statement);
    idle_.clear();
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
}

void LibraryDatabase::execute(std::string_view sql) {
    const std::string text(sql);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) throw StoreFailure::database();
}

bool LibraryDatabase::runQuietly(const std::string& sql) noexcept {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

Statement LibraryDatabase::prepare(std::string_view sql) {
    {
        std::lock_guard guard(cacheMutex_);
        if (auto it = idle_.find(sql); it != idle_.end()) {
            sqlite3_stmt* statement = it->second;
            idle_.erase(it);
            return Statement(*this, statement);
        }
    }
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) throw StoreFailure::statement();
    sqlite3_stmt* statement = nullptr;
    const int result = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                          &statement, nullptr);
    if (result != SQLITE_OK || statement == nullptr) {
        sqlite3_finalize(statement);
        throw StoreFailure::statement();
    }
    return Statement(*this, statement);
}

void LibraryDatabase::giveBack(sqlite3_stmt* statement) noexcept {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    std::lock_guard guard(cacheMutex_);
    // A text leased twice at once (a nested use) keeps one idle copy.
    if (idle_.size() < kMaxIdleStatements && !idle_.contains(std::string_view(sqlite3_sql(statement)))) {
        idle_.emplace(sqlite3_sql(statement), statement);
    } else {
        sqlite3_finalize(statement);
    }
}

std::int64_t LibraryDatabase::changes() const { return sqlite3_changes64(db_); }

std::int64_t LibraryDatabase::dataVersion() {
    auto row = prepare("PRAGMA data_version");
    if (!row.next()) throw StoreFailure::database();
    return row.integer(0);
}

bool LibraryDatabase::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

void LibraryDatabase::setBulkWriting(bool bulk) { execute(bulk ? kBulkSettings : kEverydaySettings); }

std::string LibraryDatabase::beginSavepoint() {
    std::string name = "mutation_";
    for (char c : Uuid::random())
        if (c != '-') name += c;
    if (!runQuietly("SAVEPOINT " + name)) throw StoreFailure::database();
    ++savepoints_;
    return name;
}

bool LibraryDatabase::releaseSavepoint(const std::string& name) noexcept {
    if (!runQuietly("RELEASE " + name)) return false;  // still open: abandoned next
    --savepoints_;
    return true;
}

void LibraryDatabase::abandonSavepoint(const std::string& name) noexcept {
    runQuietly("ROLLBACK TO " + name);
    runQuietly("RELEASE " + name);
    --savepoints_;
}

}  // namespace quorvel
