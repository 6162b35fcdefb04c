// What the connection tells the store about itself: other connections' commits, open transactions
// and the settings for bulk writing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/store/library_database.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::TempDir;

// Reads the first column of the first row; EXPECT_TRUE only reports an empty result and does not
// stop the test.
std::int64_t pragma(LibraryDatabase& db, const char* sql) {
    auto row = db.prepare(sql);
    EXPECT_TRUE(row.next());
    return row.integer(0);
}

TEST(LibraryDatabaseState, DataVersionMovesOnlyForOtherConnectionsCommits) {
    TempDir dir;
    LibraryDatabase db(dir.path() / "library.sqlite");
    LibraryDatabase other(dir.path() / "library.sqlite");
    const auto start = db.dataVersion();
    db.execute("INSERT INTO changes(item_id,operation) VALUES('own','insert')");
    // The connection's own commit leaves its data version as it was.
    EXPECT_EQ(db.dataVersion(), start);
    other.execute("INSERT INTO changes(item_id,operation) VALUES('other','insert')");
    const auto moved = db.dataVersion();
    EXPECT_NE(moved, start);
    // A rolled-back write from another connection commits nothing.
    other.execute("BEGIN IMMEDIATE; INSERT INTO changes(item_id,operation) VALUES('x','insert'); ROLLBACK;");
    EXPECT_EQ(db.dataVersion(), moved);  // nothing committed
}

TEST(LibraryDatabaseState, RawTransactionsAreToldApartFromSavepoints) {
    TempDir dir;
    LibraryDatabase db(dir.path() / "library.sqlite");
    EXPECT_FALSE(db.inTransaction());
    EXPECT_FALSE(db.inRawTransaction());
    // transaction() opens a savepoint, which counts as a transaction but not as a raw one.
    db.transaction([&] {
        EXPECT_TRUE(db.inTransaction());
        EXPECT_FALSE(db.inRawTransaction());
    });
    // The body's error propagates, and the transaction it opened is closed.
    EXPECT_THROW(db.transaction([&]() -> void { throw StoreFailure::write(); }), PasteError);
    EXPECT_FALSE(db.inTransaction());
    db.execute("BEGIN IMMEDIATE");
    EXPECT_TRUE(db.inRawTransaction());
    // Inside transaction()'s body the open raw BEGIN is not reported; it is reported again once
    // the body returns.
    db.transaction([&] { EXPECT_FALSE(db.inRawTransaction()); });
    EXPECT_TRUE(db.inRawTransaction());
    db.execute("COMMIT");
    EXPECT_FALSE(db.inRawTransaction());
}

TEST(LibraryDatabaseState, BulkWritingWidensCacheAndCheckpointsAndComesBack) {
    TempDir dir;
    LibraryDatabase db(dir.path() / "library.sqlite");
    const auto cache = pragma(db, "PRAGMA cache_size");
    const auto checkpoint = pragma(db, "PRAGMA wal_autocheckpoint");
    db.setBulkWriting(true);
    EXPECT_LT(pragma(db, "PRAGMA cache_size"), cache);  // negative: KiB, so more room is lower
    // A higher autocheckpoint lets the WAL grow further between checkpoints.
    EXPECT_GT(pragma(db, "PRAGMA wal_autocheckpoint"), checkpoint);
    db.setBulkWriting(false);
    // Turning bulk writing off restores both values exactly.
    EXPECT_EQ(pragma(db, "PRAGMA cache_size"), cache);
    EXPECT_EQ(pragma(db, "PRAGMA wal_autocheckpoint"), checkpoint);
}

}  // namespace
}  // namespace quorvel
