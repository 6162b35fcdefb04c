/*
 * Test scaffolding for the clip store: a second SQLite connection to the library file that runs
 * ad-hoc SQL and reads or rewrites single values, and the StoreTest fixture, which builds a
 * ClipStore over a temporary file with a fixed key, a hooked keychain vault and a manual clock.
 * The fixture opens the raw connection lazily on the first raw() call and drops it before
 * reopening the store. changeCount and rowCount read the store's tables through that raw
 * connection. thrownPasteError turns a thrown PasteError into a value that assertions can inspect.
 */
#include "core/store/store_fixture.h"

#include <stdexcept>

namespace quorvel::testing {

RawLibrary::RawLibrary(const std::filesystem::path& file) {
    // Without SQLITE_OPEN_CREATE, the open fails and throws when the file does not exist yet.
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        throw std::runtime_error("raw open failed");
    // Waits up to five seconds on a lock held by the store's own connection instead of failing at
    // once with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
}

RawLibrary::~RawLibrary() { sqlite3_close(db_); }

void RawLibrary::exec(const std::string& sql) {
    // Every statement in the string runs; any error throws with the statement text and the SQLite
    // message.
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error("raw exec failed: " + sql + ": " + sqlite3_errmsg(db_));
}

sqlite3_stmt* RawLibrary::prepare(const std::string& sql, const std::string& parameter) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error("raw prepare failed: " + sql);
    // Binds only when the statement has a placeholder, so plain queries can take the empty
    // default; only the first placeholder gets a value. SQLITE_TRANSIENT makes SQLite copy the
    // text.
    if (sqlite3_bind_parameter_count(statement) > 0)
        sqlite3_bind_text(statement, 1, parameter.c_str(), static_cast<int>(parameter.size()), SQLITE_TRANSIENT);
    return statement;
}

std::int64_t RawLibrary::integer(const std::string& sql, const std::string& parameter) {
    sqlite3_stmt* statement = prepare(sql, parameter);
    // -1 means no row at all; a NULL first column reads as 0. COUNT(*) always yields a row, so
    // counts never give -1.
    const std::int64_t value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
    sqlite3_finalize(statement);
    return value;
}

std::string RawLibrary::text(const std::string& sql, const std::string& parameter) {
    sqlite3_stmt* statement = prepare(sql, parameter);
    std::string value;
    // Both no row and a NULL column give the empty string, the same as a stored empty text.
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr)
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    return value;
}

std::optional<Bytes> RawLibrary::blob(const std::string& sql, const std::string& parameter) {
    sqlite3_stmt* statement = prepare(sql, parameter);
    std::optional<Bytes> value;
    // The type is checked rather than the pointer because a zero-length blob also returns a null
    // pointer; this way an empty blob yields an empty Bytes, not nothing.
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL) {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 0));
        value = Bytes(data, data + sqlite3_column_bytes(statement, 0));
    }
    sqlite3_finalize(statement);
    return value;
}

void RawLibrary::setBlob(const std::string& sql, const Bytes& value, const std::string& parameter) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error("raw prepare failed: " + sql);
    // The SQL must take the blob as its first placeholder and the text as its second, e.g. "UPDATE
    // t SET body=? WHERE id=?".
    sqlite3_bind_blob(statement, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, parameter.c_str(), static_cast<int>(parameter.size()), SQLITE_TRANSIENT);
    const int result = sqlite3_step(statement);
    sqlite3_finalize(statement);
    // The statement is finalized before throwing. Only SQLITE_DONE counts as success, so a
    // statement that returns rows throws too.
    if (result != SQLITE_DONE) throw std::runtime_error("raw update failed: " + sql);
}

StoreTest::StoreTest() {
    // Every prompt succeeds unless a test scripts outcomes. The keychain vault is wrapped so that
    // tests can count calls and hook reads.
    authenticator_->answerAlways(AuthenticationOutcome::success);
    vault_ = std::make_shared<HookedVault>(std::make_shared<KeychainVault>(keychain_));
    store_ = std::make_unique<ClipStore>(file(), key_, vault_, clock_);
}

void StoreTest::reopen() {
    // Both connections close before the store reopens on the same file with the same key, vault
    // and clock; a later raw() opens a fresh connection.
    raw_.reset();
    store_.reset();
    store_ = std::make_unique<ClipStore>(file(), key_, vault_, clock_);
}

RawLibrary& StoreTest::raw() {
    if (!raw_) raw_ = std::make_unique<RawLibrary>(file());
    return *raw_;
}

ClipMetadata StoreTest::textClip(const std::string& title, const std::string& text, double timestamp) {
    ClipMetadata metadata;
    metadata.title = title;
    metadata.text = text;
    metadata.kind = "text";
    metadata.source = "Terminal";
    metadata.sourceBundle = "org.example.terminal";
    metadata.timestamp = timestamp;
    return metadata;
}

std::int64_t StoreTest::changeCount(const std::string& operation) {
    // An empty operation counts every change-log entry; otherwise the operation is bound as the
    // filter.
    if (operation.empty()) return raw().integer("SELECT COUNT(*) FROM changes");
    return raw().integer("SELECT COUNT(*) FROM changes WHERE operation=?", operation);
}

// The table name is concatenated into the SQL because identifiers cannot be bound parameters.
std::int64_t StoreTest::rowCount(const std::string& table) { return raw().integer("SELECT COUNT(*) FROM " + table); }

PasteError thrownPasteError(const std::function<void()>& f) {
    try {
        f();
    } catch (const PasteError& error) {
        return error;
    }
    // Reached only when f returns normally; other exception types propagate. ADD_FAILURE fails the
    // test without stopping it, so a placeholder storage error is still returned.
    ADD_FAILURE() << "no PasteError thrown";
    return PasteError::storage("<none>");
}

}  // namespace quorvel::testing
