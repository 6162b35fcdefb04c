// Shared listings, listings kept across changes, the change log since a sequence, and cold listings
// decoded in parallel.
#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "core/crypto/cipher.h"
#include "core/crypto/contexts.h"
#include "core/store/store_fixture.h"

namespace quorvel {
namespace {

using testing::StoreTest;

class ClipStoreListingTest : public StoreTest {
protected:
    // The listing worked out from the rows themselves over the raw connection (which only reads, so
    // the store never notices it): every row opened, table order, then newest first, stable.
    std::vector<ClipMetadata> expected(bool includeDeleted) {
        std::vector<ClipMetadata> items;
        const auto ids = raw().text("SELECT group_concat(id,'|') FROM (SELECT id FROM items ORDER BY rowid)");
        std::size_t start = 0;
        while (start < ids.size()) {
            const auto end = std::min(ids.find('|', start), ids.size());
            const std::string id = ids.substr(start, end - start);
            start = end + 1;
            if (!includeDeleted && raw().integer("SELECT deleted FROM items WHERE id=?", id) != 0) continue;
            const auto sealed = *raw().blob("SELECT meta FROM items WHERE id=?", id);
            const auto plain = Cipher::open(sealed, key_, std::string(CipherContext::kItemMetadataPrefix) + id);
            items.push_back(ClipMetadata::fromJson(Json::parse(plain)));
        }
        std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
        return items;
    }

    static std::vector<ClipMetadata> values(const ClipListing& listing) {
        std::vector<ClipMetadata> out;
        for (const auto& item : *listing) out.push_back(item->metadata());
        return out;
    }

    ClipMetadata add(const std::string& title, double timestamp) {
        auto clip = textClip(title, "text of " + title, timestamp);
        EXPECT_TRUE(store().insert(clip, ClipPayload::fromText(clip.text)));
        return clip;
    }

    // Many clips in one transaction; every fifth shares its timestamp with the one before.
    std::vector<ClipMetadata> addMany(int count) {
        std::vector<ClipMetadata> clips;
        store().execute("BEGIN IMMEDIATE");
        for (int i = 0; i < count; ++i) {
            const double timestamp = 1'600'000'000 + (i % 5 == 4 ? i - 1 : i);
            clips.push_back(textClip("clip " + std::to_string(i), "body " + std::to_string(i), timestamp));
            EXPECT_TRUE(store().insert(clips.back(), ClipPayload::fromText(clips.back().text)));
        }
        store().execute("COMMIT");
        return clips;
    }
};

TEST_F(ClipStoreListingTest, KeptListingsFollowEveryChangeLikeAFullRead) {
    const auto a = add("a", 300);
    const auto b = add("b", 200);
    const auto c = add("c", 200);  // a tie with b: table order decides
    store().setDeleted(c.id, true);
    struct Step {
        const char* name;
        std::function<void()> run;
    };
    ClipMetadata late;
    const Step steps[] = {
        {"nothing changed", [] {}},
        {"an insert between two others", [&] { add("d", 250); }},
        {"an insert tied with an older row", [&] { add("e", 300); }},
        {"a rename", [&] {
             auto renamed = b;
             renamed.title = "b renamed";
             store().update(renamed);
         }},
        {"a trash", [&] { store().setDeleted(a.id, true); }},
        {"a restore", [&] { store().setDeleted(c.id, false); }},
        {"a trash entry for an unknown id", [&] { store().setDeleted("NO-SUCH-ID", true); }},
        {"a text edit", [&] {
             const auto record = store().syncRecord(b.id);
             store().editText(b.id, record->version, ClipPayload::fromText("edited"));
         }},
        {"an insert then its trash", [&] {
             late = add("late", 100);
             store().setDeleted(late.id, true);
         }},
        {"a write by another connection", [&] {
             ClipStore other(file(), key_, vault_, clock_);
             ASSERT_TRUE(other.insert(textClip("other", "other", 275), ClipPayload::fromText("other")));
         }},
        {"a metadata rewrite that leaves no log entry", [&] {
             auto changed = a;
             changed.title = "rewritten";
             raw().setBlob("UPDATE items SET meta=? WHERE id=?",
                           Cipher::seal(Json::dumpBytes(changed.toJson()), key_,
                                        std::string(CipherContext::kItemMetadataPrefix) + a.id),
                           a.id);
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        for (const bool includeDeleted : {false, true}) {
            SCOPED_TRACE(includeDeleted ? "with the trash" : "live");
            EXPECT_EQ(values(store().listShared(includeDeleted)), expected(includeDeleted));
            EXPECT_EQ(store().list(includeDeleted), expected(includeDeleted));
        }
    }
}

TEST_F(ClipStoreListingTest, RecordsAreSharedAndStayAsTheyWereHandedOut) {
    const auto a = add("a", 300);
    const auto b = add("b", 200);
    const ClipListing first = store().listShared(false);
    ASSERT_EQ(first->size(), 2u);
    // Nothing changed: the same list, not a new one.
    EXPECT_EQ(store().listShared(false).get(), first.get());
    // Both kinds of listing hand out the cache's records, not copies.
    const ClipListing withTrash = store().listShared(true);
    EXPECT_EQ((*withTrash)[0].get(), (*first)[0].get());
    EXPECT_EQ(store().changesSince(0).changes[1].metadata.get(), (*first)[1].get());

    const auto before = values(first);
    auto renamed = a;
    renamed.title = "renamed";
    store().update(renamed);
    store().setDeleted(b.id, true);
    ClipStore other(file(), key_, vault_, clock_);
    ASSERT_TRUE(other.insert(textClip("other", "other", 400), ClipPayload::fromText("other")));

    const ClipListing second = store().listShared(false);
    EXPECT_EQ(values(first), before);  // what was handed out did not move
    ASSERT_EQ(second->size(), 2u);
    EXPECT_EQ((*second)[1]->title, "renamed");
    EXPECT_NE((*second)[1].get(), (*first)[0].get());
    EXPECT_EQ((*first)[0]->title, "a");
}

// A record lives as long as someone holds it: the cache replacing or pruning it, the cache's table
// growing, another thread changing and listing the library, and the store closing leave it as it was.
TEST_F(ClipStoreListingTest, RecordsHandedOutStayValidWhileTheStoreChangesUnderneath) {
    auto held = addMany(40);
    const ClipListing first = store().listShared(false);
    std::vector<ClipMetadata> before = values(first);
    std::vector<SharedClip> records(first->begin(), first->end());
    const std::string_view firstTitle = records.front()->title;  // a view into the record itself

    // Another thread reads the held records over and over while this one changes everything.
    std::atomic<bool> done{false};
    auto reader = std::async(std::launch::async, [&] {
        std::size_t mismatches = 0;
        while (!done) {
            for (std::size_t i = 0; i < records.size(); ++i) mismatches += (*records[i] == before[i]) ? 0 : 1;
        }
        return mismatches;
    });
    for (int round = 0; round < 5; ++round) {
        for (std::size_t i = 0; i < held.size(); i += 3) {
            auto renamed = held[i];
            renamed.title = "round " + std::to_string(round) + " " + std::to_string(i);
            store().update(renamed);
        }
        store().setDeleted(held[1].id, round % 2 == 0);
        addMany(200);  // the cache's table grows and rehashes
        store().listShared(true);  // prunes nothing: every row is still there
        store().listShared(false);
    }
    store().execute("DELETE FROM items WHERE rowid % 2 = 0");  // rows gone: the next full listing prunes them
    store().listShared(true);
    done = true;
    EXPECT_EQ(reader.get(), 0u);

    reopen();  // the store that decoded them is gone
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i]->metadata(), before[i]);
    EXPECT_EQ(firstTitle, before.front().title);
    EXPECT_EQ(records.front()->title.data(), firstTitle.data());
}

TEST_F(ClipStoreListingTest, AListingInsideARolledBackTransactionLeavesNoTrace) {
    add("kept", 100);
    ASSERT_EQ(store().listShared(false)->size(), 1u);
    store().execute("BEGIN IMMEDIATE");
    add("undone", 200);
    EXPECT_EQ(store().listShared(false)->size(), 2u);
    store().execute("ROLLBACK");
    EXPECT_EQ(values(store().listShared(false)), expected(false));
    // The undone change's sequence number is handed out again, to another clip.
    add("again", 300);
    EXPECT_EQ(values(store().listShared(false)), expected(false));
    EXPECT_EQ(store().listShared(false)->size(), 2u);
}

TEST_F(ClipStoreListingTest, ChangesSinceNamesExactlyTheClipsTouchedAfterTheSequence) {
    using Kind = ClipChange::Kind;
    const auto untouched = add("untouched", 100);
    const auto renamed = add("renamed", 100);
    const auto trashed = add("trashed", 100);
    const auto restored = add("restored", 100);
    store().setDeleted(restored.id, true);
    const std::int64_t start = store().changeSequence();
    EXPECT_TRUE(store().changesSince(start).changes.empty());

    auto changed = renamed;
    changed.title = "new name";
    store().update(changed);
    store().setDeleted(trashed.id, true);
    store().setDeleted(restored.id, false);
    const auto inserted = add("inserted", 100);
    const auto insertedThenTrashed = add("gone again", 100);
    store().setDeleted(insertedThenTrashed.id, true);
    store().setDeleted("NO-SUCH-ID", true);
    store().setDeleted(trashed.id, true);  // twice: still one change

    const auto changes = store().changesSince(start);
    EXPECT_EQ(changes.sequence, store().changeSequence());
    struct Expected {
        std::string id;
        Kind kind;
        bool hasRow;
        bool deleted;
        std::string title;
    };
    const std::vector<Expected> want = {
        {renamed.id, Kind::updated, true, false, "new name"},
        {trashed.id, Kind::trashed, true, true, "trashed"},
        {restored.id, Kind::restored, true, false, "restored"},
        {inserted.id, Kind::inserted, true, false, "inserted"},
        {insertedThenTrashed.id, Kind::trashed, true, true, "gone again"},
        {"NO-SUCH-ID", Kind::trashed, false, false, ""},
    };
    ASSERT_EQ(changes.changes.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].id);
        const auto& change = changes.changes[i];
        EXPECT_EQ(change.id, want[i].id);
        EXPECT_EQ(change.kind, want[i].kind);
        ASSERT_EQ(change.metadata != nullptr, want[i].hasRow);
        EXPECT_EQ(change.deleted, want[i].deleted);
        if (change.metadata) {
            EXPECT_EQ(change.metadata->title, want[i].title);
        }
    }
    EXPECT_EQ(changes.ids(Kind::trashed), (std::vector<std::string>{trashed.id, insertedThenTrashed.id, "NO-SUCH-ID"}));
    EXPECT_EQ(changes.ids(Kind::inserted), (std::vector<std::string>{inserted.id}));

    // From the answer's sequence on, nothing; one more change, just that one.
    EXPECT_TRUE(store().changesSince(changes.sequence).changes.empty());
    store().setDeleted(untouched.id, true);
    const auto next = store().changesSince(changes.sequence);
    ASSERT_EQ(next.changes.size(), 1u);
    EXPECT_EQ(next.changes[0].id, untouched.id);
    EXPECT_EQ(next.changes[0].kind, Kind::trashed);
    EXPECT_EQ(next.sequence, changes.sequence + 1);
    // From the start of the log, every clip that ever changed.
    EXPECT_EQ(store().changesSince(0).changes.size(), 7u);
}

TEST_F(ClipStoreListingTest, ColdListingsDecodeInParallelInTheOrderOfASequentialRead) {
    addMany(3000);
    const auto warm = store().list(true);
    ASSERT_EQ(warm, expected(true));
    reopen();
    EXPECT_EQ(store().list(true), warm);
    reopen();
    EXPECT_EQ(values(store().listShared(false)), expected(false));
}

TEST_F(ClipStoreListingTest, AColdListingFailsWithTheFirstDamagedRowsOwnError) {
    const auto clips = addMany(3000);
    // One row early in the table no longer authenticates; one far later is too short to open.
    Bytes damaged = *raw().blob("SELECT meta FROM items WHERE id=?", clips[700].id);
    damaged[14] ^= 0x01;
    raw().setBlob("UPDATE items SET meta=? WHERE id=?", damaged, clips[700].id);
    raw().setBlob("UPDATE items SET meta=? WHERE id=?", Bytes(10, 0), clips[2500].id);
    reopen();
    EXPECT_THROW(store().listShared(true), Cipher::AuthenticationError);
    EXPECT_THROW(store().listShared(true), Cipher::AuthenticationError);  // nothing of it was kept
    // The store stays usable: repaired, the rows list again.
    raw().exec("UPDATE items SET deleted=1 WHERE id IN ('" + clips[700].id + "','" + clips[2500].id + "')");
    EXPECT_EQ(values(store().listShared(false)), expected(false));
    EXPECT_EQ(store().listShared(false)->size(), 2998u);
}

TEST_F(ClipStoreListingTest, TwoThreadsListWhileAThirdInserts) {
    addMany(1200);
    reopen();  // cold, so the first listings decode on the pool
    auto lister = [&](bool includeDeleted) {
        std::size_t last = 0;
        for (int i = 0; i < 40; ++i) {
            const ClipListing listing = store().listShared(includeDeleted);
            EXPECT_GE(listing->size(), last);
            last = listing->size();
            EXPECT_TRUE(std::is_sorted(listing->begin(), listing->end(),
                                       [](const auto& a, const auto& b) { return a->timestamp > b->timestamp; }));
        }
        return last;
    };
    auto first = std::async(std::launch::async, lister, false);
    auto second = std::async(std::launch::async, lister, true);
    for (int i = 0; i < 40; ++i) add("late " + std::to_string(i), 1'700'000'000 + i);
    EXPECT_LE(first.get(), 1240u);
    EXPECT_LE(second.get(), 1240u);
    EXPECT_EQ(values(store().listShared(false)), expected(false));
    EXPECT_EQ(store().listShared(false)->size(), 1240u);
}

}  // namespace
}  // namespace quorvel
