#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "core/util/error.h"
#include "core/util/text_hash.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel {

class LibraryDatabase;

// The store's fixed failure texts.
namespace StoreFailure {
inline PasteError cannotOpen() { return PasteError::storage("データベースを開けません"); }
// A pragma, the schema, a savepoint, a one-shot statement or a read that SQLite could not finish.
inline PasteError database() { return PasteError::storage("DB処理に失敗しました"); }
inline PasteError statement() { return PasteError::storage("SQL処理に失敗しました"); }
inline PasteError write() { return PasteError::storage("書き込みに失敗しました"); }
}  // namespace StoreFailure

// One prepared statement, leased from the database's statement cache and handed back (reset, its
// bindings cleared) when the lease ends. Parameter and column indexes are those of SQLite: parameters
// count from 1, columns from 0.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Text is bound as UTF-8 and blobs are copied by SQLite; an empty blob binds as an empty blob, not NULL.
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::int64_t value);
    Statement& bindBlob(int index, std::span<const std::uint8_t> bytes);
    Statement& bindNull(int index);
    Statement& bindOptionalBlob(int index, const std::optional<std::span<const std::uint8_t>>& bytes);
    Statement& bindOptional(int index, const std::optional<std::string>& text);

    // Steps a reading statement: true while a row is ready, false once the rows are done. Any other
    // result of SQLite fails with storage("DB処理に失敗しました"): an unreadable library never
    // passes for a shorter one.
    bool next();
    // Runs a writing statement, which must finish in one step; otherwise storage("書き込みに失敗しました").
    void run();

    bool isNull(int column) const;
    // A NULL column reads as the empty text.
    std::string text(int column) const;
    // The same without a copy, valid until the next step.
    std::string_view textView(int column) const;
    std::int64_t integer(int column) const;
    // The column's bytes, valid until the next step; empty for NULL.
    std::span<const std::uint8_t> blob(int column) const;

private:
    friend class LibraryDatabase;
    Statement(LibraryDatabase& database, sqlite3_stmt* statement) : database_(&database), statement_(statement) {}
    Statement& checkBind(int result);

    LibraryDatabase* database_;
    sqlite3_stmt* statement_;
};

// The SQLite connection of one library file: opening with the file's permissions, pragmas and schema,
// one-shot statements, a cache of prepared statements and savepoints. Full-mutex mode makes single
// calls safe from any thread; work that spans several statements is serialised by the caller.
class LibraryDatabase {
public:
    // Creates the folder (0700) and the file (0600) when missing, opens the file and brings the schema
    // in place. Failures: the file system's error (folder, permissions), storage("データベースを開けません")
    // when SQLite cannot open the file, storage("DB処理に失敗しました") when a pragma or the schema fails
    // (also for a file that is not a database).
    explicit LibraryDatabase(const std::filesystem::path& file);
    ~LibraryDatabase();
    LibraryDatabase(const LibraryDatabase&) = delete;
    LibraryDatabase& operator=(const LibraryDatabase&) = delete;

    const std::filesystem::path& file() const { return file_; }

    // Runs one SQL text unchanged; any failure is storage("DB処理に失敗しました").
    void execute(std::string_view sql);
    // A statement for the SQL text, from the cache when one is idle; storage("SQL処理に失敗しました")
    // when it cannot be prepared.
    Statement prepare(std::string_view sql);
    // Rows changed by the connection's last finished write.
    std::int64_t changes() const;
    // SQLite's data version of the file: it moves whenever another connection commits a change, never
    // for this connection's own.
    std::int64_t dataVersion();
    // Whether a transaction or savepoint of this connection is open.
    bool inTransaction() const;
    // Whether a transaction opened by a raw statement is open, and none of transaction()'s savepoints.
    bool inRawTransaction() const { return savepoints_ == 0 && inTransaction(); }
    // Settings for a long run of writes in one outer transaction (an import), and back: a page cache
    // that holds the indexes a batch of random ids touches, and checkpoints after several batches
    // rather than after each. Neither changes the file's format or what a commit guarantees.
    void setBulkWriting(bool bulk);

    // Runs the body inside a savepoint of its own and returns its result. A failing body is undone
    // (its own work only, when nested) and its error passed on; a savepoint that cannot be started or
    // released fails with storage("DB処理に失敗しました") and leaves nothing of the body. Takes no lock.
    template <typename Body>
    std::invoke_result_t<Body&> transaction(Body&& body);

private:
    friend class Statement;

    void open();
    void close() noexcept;
    void giveBack(sqlite3_stmt* statement) noexcept;
    std::string beginSavepoint();
    bool releaseSavepoint(const std::string& name) noexcept;
    void abandonSavepoint(const std::string& name) noexcept;
    bool runQuietly(const std::string& sql) noexcept;

    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
    // Savepoints of transaction() open now.
    std::atomic<int> savepoints_{0};
    std::mutex cacheMutex_;
    std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> idle_;
};

template <typename Body>
std::invoke_result_t<Body&> LibraryDatabase::transaction(Body&& body) {
    using Result = std::invoke_result_t<Body&>;
    const std::string name = beginSavepoint();
    auto finish = [&] {
        if (!releaseSavepoint(name)) {
            abandonSavepoint(name);
            throw StoreFailure::database();
        }
    };
    if constexpr (std::is_void_v<Result>) {
        try {
            body();
        } catch (...) {
            abandonSavepoint(name);
            throw;
        }
        finish();
    } else {
        std::optional<Result> result;
        try {
            result.emplace(body());
        } catch (...) {
            abandonSavepoint(name);
            throw;
        }
        finish();
        return std::move(*result);
    }
}

}  // namespace quorvel
