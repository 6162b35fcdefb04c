/*
 * Tests the per-clip sync versions, desktop snapshots and history archive against a fixture with a
 * manual clock and a raw read connection. A new clip carries an implicit version (clock at insert,
 * counter 0, node "mac") until a change saves one to sync_versions. The shared version map must
 * match an item-by-item read after every kind of change, and a map already handed out must not
 * change. Snapshots leave out protected or missing bodies without touching the vault. Each change
 * archives the state it leaves once, keyed by version, and never for a protected clip.
 */
#include <functional>

#include "core/crypto/cipher.h"
#include "core/crypto/contexts.h"
#include "core/store/store_fixture.h"
#include "core/sync/sync_security.h"

namespace quorvel {
namespace {

using testing::StoreTest;

// A body shaped like an access token; the tests expect the store to treat it as protected, so it
// is dropped from snapshots and never archived.
const std::string kGithubToken = "ghp_" + std::string(36, 'b');

class ClipStoreVersionsTest : public StoreTest {
protected:
    // Decodes every archived record straight from the table, in rowid order, opening each envelope
    // under the history context followed by that row's own id.
    std::vector<SyncRecord> history() {
        std::vector<SyncRecord> records;
        auto ids = std::vector<std::string>{};
        // Fetching one id per query with OFFSET keeps the ids in rowid order without parsing a
        // joined string.
        for (std::int64_t i = 0; i < rowCount("desktop_history"); ++i)
            ids.push_back(raw().text("SELECT id FROM desktop_history ORDER BY rowid LIMIT 1 OFFSET " + std::to_string(i)));
        for (const auto& id : ids) {
            const Bytes sealed = *raw().blob("SELECT envelope FROM desktop_history WHERE id=?", id);
            records.push_back(
                SyncRecord::fromJson(Json::parse(Cipher::open(sealed, key_, std::string(CipherContext::kHistoryPrefix) + id))));
        }
        return records;
    }
};

TEST_F(ClipStoreVersionsTest, ANewItemHasTheImplicitVersionUntilAChangeSavesOne) {
    const auto clip = textClip("v", "v");
    ASSERT_TRUE(store().insert(clip, ClipPayload::fromText("v")));
    // Nothing is saved yet, so the version is derived: wall is the insert time, counter 0, node
    // "mac".
    const SyncVersion implicit{clock_.nowMillis(), 0, "mac"};
    auto record = store().syncRecord(clip.id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->version, implicit);
    EXPECT_EQ(record->metadata, clip);
    EXPECT_FALSE(record->deleted);
    EXPECT_EQ(record->sequence, 0);
    EXPECT_FALSE(record->payload);
    EXPECT_EQ(store().syncVersions().at(clip.id), implicit);

    // Moving the clock 100 ms makes the saved version's wall differ from the implicit one, so the
    // comparison proves a new version was written.
    clock_.advance(100);
    store().setDeleted(clip.id, true);
    const SyncVersion saved{clock_.nowMillis(), 0, "mac"};
    EXPECT_EQ(store().syncRecord(clip.id)->version, saved);
    // A version is still reported for a trashed clip.
    EXPECT_EQ(store().syncVersions().at(clip.id), saved);  // trashed items are included
    EXPECT_EQ(store().syncRecord("NO-SUCH-ID"), std::nullopt);
}

TEST_F(ClipStoreVersionsTest, KeptVersionsFollowEveryChangeLikeAFullRead) {
    const auto a = textClip("a", "a");
    const auto b = textClip("b", "b");
    ASSERT_TRUE(store().insert(a, ClipPayload::fromText("a")));
    ASSERT_TRUE(store().insert(b, ClipPayload::fromText("b")));
    // Read item by item, past the kept map.
    const auto fullRead = [&] {
        ClipStore::SyncVersionMap versions;
        // Listing with the trash included makes the reference map cover trashed clips as well.
        for (const ClipMetadata& item : store().list(true)) versions[item.id] = store().syncRecord(item.id)->version;
        return versions;
    };
    struct Step {
        const char* name;
        std::function<void()> run;
    };
    const Step steps[] = {
        {"nothing changed", [] {}},
        {"an insert", [&] { ASSERT_TRUE(store().insert(textClip("c", "c"), ClipPayload::fromText("c"))); }},
        {"a trash", [&] {
             clock_.advance(5);
             store().setDeleted(a.id, true);
         }},
        {"a rename", [&] {
             clock_.advance(5);
             auto renamed = b;
             renamed.title = "b renamed";
             store().update(renamed);
         }},
        {"a record from another machine", [&] {
             auto record = *store().syncRecord(b.id);
             // A version from node "peer", 50 ms ahead with counter 3, must show up in the kept
             // map once the record is applied.
             record.version = SyncVersion{clock_.nowMillis() + 50, 3, "peer"};
             store().applyDesktopRecord(record);
         }},
        {"a write by another connection", [&] {
             ClipStore other(file(), key_, vault_, clock_);
             clock_.advance(5);
             other.setDeleted(a.id, false);
         }},
        {"a version rewrite that leaves no log entry", [&] {
             // Changed outside the store and with no log entry, yet the kept map must still equal
             // the full read.
             raw().exec("UPDATE sync_versions SET counter=counter+7");
         }},
        {"a raw statement of this connection", [&] {
             // Bumping updated and then clearing sync_versions sends every clip back to an
             // implicit version built from its row, so every implicit version moves.
             store().execute("UPDATE items SET updated=updated+1");
             store().execute("DELETE FROM sync_versions");
         }},
        {"a rolled back transaction", [&] {
             store().execute("BEGIN IMMEDIATE");
             ASSERT_TRUE(store().insert(textClip("undone", "undone"), ClipPayload::fromText("undone")));
             EXPECT_EQ(store().syncVersionsShared()->size(), 4u);  // its own work, seen and not kept
             store().execute("ROLLBACK");
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        EXPECT_EQ(*store().syncVersionsShared(), fullRead());
    }
}

TEST_F(ClipStoreVersionsTest, KeptVersionsAreSharedAndStayAsTheyWereHandedOut) {
    const auto a = textClip("a", "a");
    ASSERT_TRUE(store().insert(a, ClipPayload::fromText("a")));
    const auto first = store().syncVersionsShared();
    EXPECT_EQ(store().syncVersionsShared().get(), first.get());  // nothing changed: the same map

    // A copy taken before the change, so the check below can show the handed-out map stayed as it
    // was.
    const ClipStore::SyncVersionMap before = *first;
    clock_.advance(9);
    store().setDeleted(a.id, true);
    const auto second = store().syncVersionsShared();
    EXPECT_EQ(*first, before);
    EXPECT_NE(second->at(a.id), before.at(a.id));
    EXPECT_EQ(second->at(a.id), store().syncRecord(a.id)->version);
}

TEST_F(ClipStoreVersionsTest, SnapshotsCarryOrdinaryBodiesOnly) {
    const auto ordinary = textClip("o", "o");
    const auto secret = textClip("s", kGithubToken);
    const auto bodiless = textClip("n", "n");
    ASSERT_TRUE(store().insert(ordinary, ClipPayload::fromText("o")));
    ASSERT_TRUE(store().insert(secret, ClipPayload::fromText(kGithubToken)));
    ASSERT_TRUE(store().insert(bodiless, std::nullopt));
    EXPECT_EQ(store().desktopSnapshot(ordinary.id)->payload, ClipPayload::fromText("o"));
    EXPECT_FALSE(store().desktopSnapshot(secret.id)->payload);
    EXPECT_FALSE(store().desktopSnapshot(bodiless.id)->payload);
    EXPECT_EQ(store().desktopSnapshot("NO-SUCH-ID"), std::nullopt);
    // No vault reads at all: snapshots are built from the stored rows alone.
    EXPECT_EQ(vault_->gets, 0);
}

TEST_F(ClipStoreVersionsTest, EveryChangeArchivesTheStateItLeavesOnceAndNeverAProtectedOne) {
    const auto clip = textClip("h", "h");
    ASSERT_TRUE(store().insert(clip, ClipPayload::fromText("h")));
    const auto first = *store().desktopSnapshot(clip.id);
    auto renamed = clip;
    renamed.title = "renamed";
    clock_.advance(1);
    store().update(renamed);
    auto records = history();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].metadata, first.metadata);
    EXPECT_EQ(records[0].version, first.version);
    EXPECT_EQ(records[0].payload, first.payload);

    const std::string historyId = raw().text("SELECT id FROM desktop_history");
    // The history id is the clip id, a colon, and a 64-character hash of the version's JSON with
    // its keys in order counter, node, wall; for example, a wall of 1000 gives the hash of
    // {"counter":0,"node":"mac","wall":1000}.
    EXPECT_EQ(historyId, clip.id + ":" +
                             SyncSecurity::hash("{\"counter\":0,\"node\":\"mac\",\"wall\":" +
                                                std::to_string(first.version.wall) + "}"));
    EXPECT_EQ(historyId.size(), clip.id.size() + 1 + 64);

    // The same version archived again keeps the first row.
    const Bytes envelope = *raw().blob("SELECT envelope FROM desktop_history WHERE id=?", historyId);
    // Clearing the saved versions and setting updated back to the first wall rebuilds exactly the
    // version that was archived first, so the restore archives under the same id.
    raw().exec("DELETE FROM sync_versions");
    raw().exec("UPDATE items SET updated=" + std::to_string(first.version.wall));
    store().setDeleted(clip.id, false);
    // The row already there is kept; the repeated archive does not replace it.
    EXPECT_EQ(*raw().blob("SELECT envelope FROM desktop_history WHERE id=?", historyId), envelope);
    EXPECT_EQ(rowCount("desktop_history"), 1);

    const auto secret = textClip("s", kGithubToken);
    ASSERT_TRUE(store().insert(secret, ClipPayload::fromText(kGithubToken)));
    // A trash and a rename of the protected clip are two changes, yet neither adds an archive row.
    store().setDeleted(secret.id, true);
    auto secretRow = store().syncRecord(secret.id)->metadata;
    secretRow.title = "still secret";
    store().update(secretRow);
    EXPECT_EQ(rowCount("desktop_history"), 1);
}

TEST_F(ClipStoreVersionsTest, SavingAVersionTwiceKeepsOneRowWithTheSecond) {
    const auto clip = textClip("t", "t");
    ASSERT_TRUE(store().insert(clip, ClipPayload::fromText("t")));
    // The trash saves a version; after 7 ms the restore saves another for the same clip, which
    // must replace that row rather than add a second one.
    store().setDeleted(clip.id, true);
    clock_.advance(7);
    store().setDeleted(clip.id, false);
    EXPECT_EQ(rowCount("sync_versions"), 1);
    EXPECT_EQ(store().syncRecord(clip.id)->version, (SyncVersion{clock_.nowMillis(), 0, "mac"}));
}

}  // namespace
}  // namespace quorvel
