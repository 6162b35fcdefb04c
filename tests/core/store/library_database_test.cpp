#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/store/library_database.h"
#include "core/util/files.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Masks to the 0777 permission bits only.
unsigned modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

std::int64_t scalar(LibraryDatabase& db, std::string_view sql) {
    auto statement = db.prepare(sql);
    EXPECT_TRUE(statement.next()) << sql;
    return statement.integer(0);
}

std::string text(LibraryDatabase& db, std::string_view sql) {
    auto statement = db.prepare(sql);
    EXPECT_TRUE(statement.next()) << sql;
    return statement.text(0);
}

// Fails the test if the action does not throw; an exception other than PasteError is not caught
// here and leaves the test.
void expectStorage(const std::function<void()>& action, const std::string& text) {
    try {
        action();
        ADD_FAILURE() << "no error; expected " << text;
    } catch (const PasteError& error) {
        EXPECT_TRUE(error.isStorage(text)) << error.text();
    }
}

class UmaskScope {
public:
    // umask returns the previous mask, which the destructor restores; the mask is process-wide, so
    // it applies to all threads while set.
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }

private:
    mode_t previous_;
};

TEST(LibraryDatabaseTest, NewLibraryIsPrivateFromCreationWhateverTheUmask) {
    testing::TempDir dir;
    // With umask 0, default modes would be wide open, so the checks below show that modes are set
    // explicitly.
    UmaskScope open(0);
    const auto file = dir / "a" / "b" / "library.sqlite";
    LibraryDatabase db(file);
    // The write in WAL mode creates the -wal and -shm files that the loop also checks.
    db.execute("INSERT INTO changes(item_id,operation) VALUES('x','insert')");
    EXPECT_EQ(modeOf(dir / "a"), 0700u);
    EXPECT_EQ(modeOf(dir / "a" / "b"), 0700u);
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(modeOf(file.string() + suffix), 0600u) << suffix;
}

TEST(LibraryDatabaseTest, ExistingFileIsMadePrivateAndExistingFolderKeepsItsMode) {
    testing::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const auto file = dir / "library.sqlite";
    { LibraryDatabase first(file); }
    ::chmod(file.c_str(), 0644);
    LibraryDatabase db(file);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(dir.path()), 0755u);
}

TEST(LibraryDatabaseTest, SchemaPragmasAndUserVersion) {
    testing::TempDir dir;
    LibraryDatabase db(dir / "library.sqlite");
    EXPECT_EQ(text(db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(scalar(db, "PRAGMA synchronous"), 2);  // FULL
    EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), 1);
    // Every open sets user_version to 1 (see the reopening test).
    EXPECT_EQ(scalar(db, "PRAGMA user_version"), 1);

    struct Table {
        const char* name;
        const char* columns;  // name:type:notnull:pk, in order
    };
    const Table tables[] = {
        {"items", "id:TEXT:0:1,meta:BLOB:1:0,payload:BLOB:0:0,vault_ref:TEXT:0:0,digest:TEXT:1:0,updated:INTEGER:1:0,"
                  "deleted:INTEGER:1:0"},
        {"boards", "id:TEXT:0:1,envelope:BLOB:1:0"},
        {"changes", "seq:INTEGER:0:1,item_id:TEXT:1:0,operation:TEXT:1:0"},
        {"sync_versions", "item_id:TEXT:0:1,wall:INTEGER:1:0,counter:INTEGER:1:0,node:TEXT:1:0"},
        {"desktop_history", "id:TEXT:0:1,envelope:BLOB:1:0"},
        {"desktop_receipts", "id:TEXT:0:1,envelope:BLOB:1:0"},
        {"desktop_outbox", "id:TEXT:0:1,envelope:BLOB:1:0"},
    };
    for (const auto& table : tables) {
        auto info = db.prepare(std::string("PRAGMA table_info(") + table.name + ")");
        std::string columns;
        while (info.next()) {
            if (!columns.empty()) columns += ",";
            // Columns 1, 2, 3 and 5 of table_info are name, type, notnull and pk. A TEXT primary
            // key reports notnull 0 because it is not declared NOT NULL.
            columns += info.text(1) + ":" + info.text(2) + ":" + std::to_string(info.integer(3)) + ":" +
                       std::to_string(info.integer(5));
        }
        EXPECT_EQ(columns, table.columns) << table.name;
    }
    EXPECT_EQ(text(db, "SELECT dflt_value FROM pragma_table_info('items') WHERE name='deleted'"), "0");
    // AUTOINCREMENT keeps seq values from being reused after rows are deleted.
    EXPECT_NE(text(db, "SELECT sql FROM sqlite_master WHERE name='changes'").find("AUTOINCREMENT"), std::string::npos);

    struct Index {
        const char* name;
        const char* columns;
    };
    for (const Index& index : {Index{"digest_idx", "digest"}, Index{"items_state", "id,updated,deleted,vault_ref"}}) {
        auto info = db.prepare(std::string("PRAGMA index_info(") + index.name + ")");
        std::string columns;
        while (info.next()) columns += (columns.empty() ? "" : ",") + info.text(2);
        EXPECT_EQ(columns, index.columns) << index.name;
    }
    // The state index answers id, state and vault-reference queries alone.
    auto plan = db.prepare("EXPLAIN QUERY PLAN SELECT id FROM items INDEXED BY items_state WHERE deleted=0");
    ASSERT_TRUE(plan.next());
    // Column 3 of a query-plan row is its detail text.
    EXPECT_NE(plan.text(3).find("COVERING INDEX items_state"), std::string::npos) << plan.text(3);
}

TEST(LibraryDatabaseTest, ReopeningKeepsRowsAndRunsTheSchemaAgain) {
    testing::TempDir dir;
    const auto file = dir / "library.sqlite";
    {
        LibraryDatabase db(file);
        db.execute("INSERT INTO boards(id,envelope) VALUES('b',x'01')");
        // Sets a different user_version so the reopen shows the schema step running again.
        db.execute("PRAGMA user_version=7");
    }
    LibraryDatabase db(file);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM boards"), 1);
    // The row survives, while user_version is reset to 1.
    EXPECT_EQ(scalar(db, "PRAGMA user_version"), 1);
}

TEST(LibraryDatabaseTest, OpeningFailures) {
    testing::TempDir dir;
    // A file that is not a database opens, then fails at the first pragma; it is left as it was.
    const auto junk = dir / "junk.sqlite";
    // 4096 bytes of one repeated letter, which is not a valid SQLite header.
    const std::string content(4096, 'Q');
    std::ofstream(junk) << content;
    expectStorage([&] { LibraryDatabase db(junk); }, "DB処理に失敗しました");
    // The failed open neither truncates nor rewrites the file.
    EXPECT_EQ(Files::read(junk), toBytes(content));

    // A folder in place of the file cannot be opened at all.
    fs::create_directories(dir / "folder.sqlite");
    expectStorage([&] { LibraryDatabase db(dir / "folder.sqlite"); }, "データベースを開けません");

    // A file in place of the folder is the file system's error.
    std::ofstream(dir / "plain") << "x";
    // Creating the missing parent folder fails first, so the error comes from the file-system
    // helpers rather than storage.
    EXPECT_THROW(LibraryDatabase(dir / "plain" / "library.sqlite"), Files::Error);
}

TEST(LibraryDatabaseTest, StatementFailuresCarryTheirFixedTexts) {
    testing::TempDir dir;
    LibraryDatabase db(dir / "library.sqlite");
    // execute and prepare failures carry different fixed texts.
    expectStorage([&] { db.execute("NOT SQL"); }, "DB処理に失敗しました");
    expectStorage([&] { db.prepare("SELECT nothing FROM nowhere"); }, "SQL処理に失敗しました");
    // A write that cannot finish: NULL into a NOT NULL column, then a duplicate key.
    expectStorage([&] { db.prepare("INSERT INTO boards(id,envelope) VALUES(?,?)").bind(1, "b").bindNull(2).run(); },
                  "書き込みに失敗しました");
    // The first insert of key "b", with an empty blob, succeeds; the next insert repeats the key.
    db.prepare("INSERT INTO boards(id,envelope) VALUES(?,?)").bind(1, "b").bindBlob(2, Bytes{}).run();
    expectStorage([&] { db.prepare("INSERT INTO boards(id,envelope) VALUES(?,?)").bind(1, "b").bindBlob(2, Bytes{1}).run(); },
                  "書き込みに失敗しました");
    // An empty blob is stored as an empty blob, not NULL; NULL text reads as empty text.
    EXPECT_EQ(text(db, "SELECT typeof(envelope) FROM boards"), "blob");
    auto row = db.prepare("SELECT NULL");
    ASSERT_TRUE(row.next());
    EXPECT_TRUE(row.isNull(0));
    // NULL reads as empty text and an empty blob rather than failing.
    EXPECT_EQ(row.text(0), "");
    EXPECT_TRUE(row.blob(0).empty());
}

TEST(LibraryDatabaseTest, CachedStatementsAreReusedAndCanBeNested) {
    testing::TempDir dir;
    LibraryDatabase db(dir / "library.sqlite");
    for (int i = 0; i < 3; ++i)
        db.prepare("INSERT INTO changes(item_id,operation) VALUES(?,?)").bind(1, "id" + std::to_string(i)).bind(2, "insert").run();
    // The same text leased twice at once: the inner lease is a statement of its own.
    const std::string_view sql = "SELECT item_id FROM changes ORDER BY seq";
    auto outer = db.prepare(sql);
    int pairs = 0;
    while (outer.next()) {
        // The outer lease is still mid-read, so the cache must hand out a separate statement for
        // the same text.
        auto inner = db.prepare(sql);
        while (inner.next()) ++pairs;
    }
    // Three rows read for each of three outer rows: 3 × 3 = 9.
    EXPECT_EQ(pairs, 9);
    // A lease handed back mid-read starts again from the first row, bindings cleared.
    {
        auto partial = db.prepare("SELECT item_id FROM changes WHERE operation=? ORDER BY seq");
        partial.bind(1, "insert");
        // The lease goes out of scope after one row, with more rows still unread.
        ASSERT_TRUE(partial.next());
    }
    auto again = db.prepare("SELECT item_id FROM changes WHERE operation=? ORDER BY seq");
    EXPECT_FALSE(again.next());  // unbound parameter is NULL
}

TEST(LibraryDatabaseTest, TransactionsUndoAFailingBodyOnly) {
    testing::TempDir dir;
    LibraryDatabase db(dir / "library.sqlite");
    auto log = [&](const char* id) {
        db.prepare("INSERT INTO changes(item_id,operation) VALUES(?,'insert')").bind(1, id).run();
    };
    // transaction() returns the body's result.
    EXPECT_EQ(db.transaction([&] {
                  log("a");
                  return 42;
              }),
              42);
    // The failing body's insert of "b" is undone and the original exception type propagates.
    EXPECT_THROW(db.transaction([&] {
                     log("b");
                     throw std::runtime_error("body failed");
                 }),
                 std::runtime_error);
    db.transaction([&] {
        log("c");
        // The nested failure undoes only "d"; "c" and "e" in the outer body still commit.
        EXPECT_THROW(db.transaction([&] {
                         log("d");
                         throw PasteError::integrity();
                     }),
                     PasteError);
        log("e");
    });
    // Inside an outer BEGIN IMMEDIATE the savepoints become part of it.
    db.execute("BEGIN IMMEDIATE");
    db.transaction([&] { log("f"); });
    // The outer ROLLBACK also drops "f", because the savepoint was part of that transaction.
    db.execute("ROLLBACK");
    auto ids = db.prepare("SELECT group_concat(item_id,'') FROM (SELECT item_id FROM changes ORDER BY seq)");
    ASSERT_TRUE(ids.next());
    // Of a to f, only a, c and e remain, in seq order.
    EXPECT_EQ(ids.text(0), "ace");
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM changes"), 3);
    // No transaction is left open.
    EXPECT_NO_THROW(db.execute("BEGIN; COMMIT;"));
}

TEST(LibraryDatabaseTest, AWriterBlockedByAnotherConnectionWaitsForIt) {
    testing::TempDir dir;
    const auto file = dir / "library.sqlite";
    LibraryDatabase first(file);
    LibraryDatabase second(file);
    // first holds the write lock until its COMMIT.
    first.execute("BEGIN IMMEDIATE");
    first.execute("INSERT INTO changes(item_id,operation) VALUES('first','insert')");
    auto writer = std::async(std::launch::async, [&] {
        const auto start = std::chrono::steady_clock::now();
        // This insert cannot start until first commits and must wait rather than fail at once.
        second.execute("INSERT INTO changes(item_id,operation) VALUES('second','insert')");
        return std::chrono::steady_clock::now() - start;
    });
    std::this_thread::sleep_for(300ms);
    first.execute("COMMIT");
    // Checks at least 250 ms against the 300 ms sleep, leaving room for timing jitter.
    EXPECT_GE(writer.get(), 250ms);
    // Both rows are committed, so the waiting writer succeeded.
    EXPECT_EQ(scalar(first, "SELECT COUNT(*) FROM changes"), 2);
}

}  // namespace
}  // namespace quorvel
