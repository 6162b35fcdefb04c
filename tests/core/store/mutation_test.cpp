// The mothership's handling of pushed changes, and records applied with their versions.
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>

#include "core/store/sync_fixture.h"
#include "support/thrown.h"

namespace quorvel::testing {
namespace {

// The sending peer's id; each client version must carry it as its node, since a record stamped
// with another node is refused (AnotherNode).
const std::string kPeer = "PEER-A";

class MutationTest : public SyncStoreTest {
protected:
    // The fixture clock in milliseconds; it moves only when a test calls clock_.advance.
    std::int64_t now() const { return clock_.nowMillis(); }

    // A new clip as a client would push it, stamped with the client's node.
    static SyncRecord clientClip(const std::string& title, const std::string& text, std::int64_t wall,
                                 const std::string& node = kPeer) {
        // node defaults to the peer, but callers pass "mac" to build a record as the mothership
        // itself would send it, as the apply tests do.
        SyncRecord record;
        record.metadata = textClip(title, text);
        record.payload = ClipPayload::fromText(text);
        record.version = {wall, 0, node};
        return record;
    }
    // The client's edit of a record it pulled: the same state under a client version.
    SyncRecord clientEdit(const std::string& id, const std::function<void(SyncRecord&)>& edit) {
        // Takes the full snapshot including the payload, so the id must exist; the version is set
        // before edit runs, so edit can still override it.
        SyncRecord record = *store().desktopSnapshot(id);
        record.version = {now(), 0, kPeer};
        edit(record);
        return record;
    }
    void rename(const std::string& id, const std::string& title) {
        // Goes through the local update path, which stamps a new "mac" version; tests use this to
        // move the mothership past a client's base.
        ClipMetadata metadata = store().syncRecord(id)->metadata;
        metadata.title = title;
        store().update(metadata);
    }
};

TEST_F(MutationTest, ANewClipIsStoredUnderTheMothershipsVersionWithAReceipt) {
    const SyncRecord behind = clientClip("behind", "one", now() - 1000);
    // A nullopt base marks a clip the client has not seen before; the mutation id is the key its
    // receipt is stored under.
    const auto first = store().desktopMutation(behind, std::nullopt, "mutation-1", kPeer);
    EXPECT_FALSE(first.conflictID.has_value());
    // A client wall behind the clock is replaced by the clock, giving {now, 0, "mac"} whatever the
    // client stamped.
    EXPECT_EQ(first.record.version, (SyncVersion{now(), 0, "mac"}));
    EXPECT_EQ(first.record.payload, behind.payload);
    EXPECT_EQ(first.record.metadata.title, "behind");

    SyncRecord ahead = clientClip("ahead", "two", now() + 1000);
    ahead.version.counter = 3;
    // Wall now+1000 with counter 3 is ahead of the clock, so the stored version keeps that wall
    // and takes counter 4 under "mac".
    const auto second = store().desktopMutation(ahead, std::nullopt, "mutation-2", kPeer);
    EXPECT_EQ(second.record.version, (SyncVersion{now() + 1000, 4, "mac"}));
    // Each accepted mutation id leaves one receipt and one desktop-sync log entry.
    EXPECT_EQ(rowCount("desktop_receipts"), 2);
    EXPECT_EQ(changeCount("desktop-sync"), 2);
}

TEST_F(MutationTest, BothSidesRenamedKeepsTheMothershipsTitleAndAddsAConflictCopy) {
    const std::string id = addText("original", "body");
    const SyncVersion base = store().syncRecord(id)->version;
    // Advancing between steps puts the base, the mothership rename and the client edit at distinct
    // walls.
    clock_.advance(1000);
    rename(id, "mothership title");
    const SyncVersion current = store().syncRecord(id)->version;
    clock_.advance(1000);
    // The client edits the title starting from the base, not from the renamed state, so both sides
    // changed the same field.
    const SyncRecord pushed = clientEdit(id, [](SyncRecord& r) { r.metadata.title = "client title"; });

    const auto result = store().desktopMutation(pushed, base, "mutation-conflict", kPeer);
    // SHA-256 of "PEER-A\nmutation-conflict": the peer and its mutation id.
    const std::string copyID = "conflict-9bb41e247cae0c86874fbe38fefb61cf9eb9199c3fa2f892ec257daaf8f18a94";
    // The copy id depends only on peer and mutation id, so replaying the same mutation resolves to
    // the same copy.
    ASSERT_EQ(result.conflictID, copyID);
    EXPECT_EQ(result.record.metadata.title, "mothership title");
    // The stored wall is strictly older than the clock, so the restamp starts a fresh counter at
    // 0.
    ASSERT_LT(current.wall, now());
    EXPECT_EQ(result.record.version, (SyncVersion{now(), 0, "mac"}));
    const auto copy = store().desktopSnapshot(copyID);
    ASSERT_TRUE(copy.has_value());
    // The copy carries the client's title behind a fixed prefix, together with the shared body. It
    // is live and versioned after the winning record, also under "mac".
    EXPECT_EQ(copy->metadata.title, "競合コピー · client title");
    EXPECT_EQ(copy->payload, ClipPayload::fromText("body"));
    EXPECT_FALSE(copy->deleted);
    EXPECT_GT(copy->version, result.record.version);
    EXPECT_EQ(copy->version.node, "mac");
}

TEST_F(MutationTest, AReplayedMutationAnswersFromItsReceiptAndMakesNoSecondCopy) {
    const std::string id = addText("original", "body");
    const SyncVersion base = store().syncRecord(id)->version;
    clock_.advance(1000);
    rename(id, "mothership title");
    const SyncRecord pushed = clientEdit(id, [](SyncRecord& r) { r.metadata.title = "client title"; });
    // The first call makes the conflict copy; the counts taken below are the baseline the replay
    // is compared against.
    const auto first = store().desktopMutation(pushed, base, "mutation-replay", kPeer);
    ASSERT_TRUE(first.conflictID.has_value());
    const auto items = rowCount("items");
    const auto changes = changeCount();
    const auto history = rowCount("desktop_history");

    // A minute later the clock differs, so an unchanged version in the replay shows the answer
    // comes from the receipt and not from a new stamp.
    clock_.advance(60'000);
    const auto again = store().desktopMutation(pushed, base, "mutation-replay", kPeer);
    EXPECT_EQ(again.conflictID, first.conflictID);
    // The replay returns the current stored state and writes no items, log entries, history rows
    // or receipts.
    EXPECT_EQ(again.record, *store().desktopSnapshot(id));
    EXPECT_EQ(again.record.version, first.record.version);
    EXPECT_EQ(rowCount("items"), items);
    EXPECT_EQ(changeCount(), changes);
    EXPECT_EQ(rowCount("desktop_history"), history);
    EXPECT_EQ(rowCount("desktop_receipts"), 1);
}

TEST_F(MutationTest, AMutationIdIsNeverReusedForAnotherIntentButIsPerPeer) {
    const std::string id = addText("original", "body");
    const SyncVersion base = store().syncRecord(id)->version;
    const SyncRecord pushed = clientEdit(id, [](SyncRecord& r) { r.metadata.title = "client title"; });
    (void)store().desktopMutation(pushed, base, "mutation-once", kPeer);

    // Same mutation id with a different title, and below with a different base: a receipt ties the
    // id to its exact intent, so either change is an integrity error.
    SyncRecord otherTitle = pushed;
    otherTitle.metadata.title = "another title";
    EXPECT_EQ(thrownKind([&] { (void)store().desktopMutation(otherTitle, base, "mutation-once", kPeer); }),
              PasteError::Kind::integrity);
    EXPECT_EQ(thrownKind([&] { (void)store().desktopMutation(pushed, std::nullopt, "mutation-once", kPeer); }),
              PasteError::Kind::integrity);

    // The same mutation id from another peer, carrying that peer's node, is kept as a separate
    // receipt and accepted.
    SyncRecord fromOtherPeer = pushed;
    fromOtherPeer.version.node = "PEER-B";
    EXPECT_NO_THROW((void)store().desktopMutation(fromOtherPeer, base, "mutation-once", "PEER-B"));
    EXPECT_EQ(rowCount("desktop_receipts"), 2);
}

TEST_F(MutationTest, AnArchivedBaseMergesBothChangesAndAnUnknownBaseConflicts) {
    const Pinboard board = store().createBoard("Work");
    const std::string merged = addText("original", "body");
    const std::string conflicting = addText("original", "body");
    // Only this item's pre-rename version is passed on as a base; the other item is given a
    // made-up base further down.
    const SyncVersion mergedBase = store().syncRecord(merged)->version;
    clock_.advance(1000);
    rename(merged, "mothership title");
    rename(conflicting, "mothership title");
    // Setting the title back to "original" means the client, relative to the base, changed only
    // the board placement.
    auto moveToBoard = [&](SyncRecord& r) {
        r.metadata.title = "original";
        r.metadata.boardID = board.id;
        r.metadata.boardOrder = 7;
    };

    // With the real base, the mothership's title change and the client's board change are combined
    // without a conflict.
    const auto withBase = store().desktopMutation(clientEdit(merged, moveToBoard), mergedBase, "mutation-merge", kPeer);
    EXPECT_FALSE(withBase.conflictID.has_value());
    EXPECT_EQ(withBase.record.metadata.title, "mothership title");
    EXPECT_EQ(withBase.record.metadata.boardID, board.id);
    EXPECT_EQ(withBase.record.metadata.boardOrder, 7);

    // A version at wall 1 that this item never had in this test, so the edit cannot be merged and
    // a conflict copy is made instead.
    const SyncVersion neverArchived{1, 0, "mac"};
    const auto withoutBase =
        store().desktopMutation(clientEdit(conflicting, moveToBoard), neverArchived, "mutation-nobase", kPeer);
    EXPECT_TRUE(withoutBase.conflictID.has_value());
    // On conflict, the client's board placement is not applied to the stored record.
    EXPECT_EQ(withoutBase.record.metadata.boardID, std::nullopt);
}

struct CheckCase {
    const char* name;
    std::function<void(SyncRecord&, std::string& mutationID, Pinboard& board)> change;
    // An empty failure means the mutation must be accepted; otherwise it names the expected error
    // kind.
    std::optional<PasteError::Kind> failure;  // nothing: accepted
};

class MutationChecks : public MutationTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(MutationChecks, RefuseBeforeWriting) {
    const CheckCase& c = GetParam();
    Pinboard vaultBoard;
    // Leading and trailing spaces still make this the vault board, which the OnTheVaultBoard case
    // targets.
    vaultBoard.name = " api ";
    store().saveBoard(vaultBoard);
    SyncRecord record = clientClip("title", "text", now());
    // A random suffix keeps each case's mutation id fresh; the length cases overwrite it with an
    // exact size.
    std::string mutationID = "mutation-" + Uuid::random();
    c.change(record, mutationID, vaultBoard);
    const auto changes = changeCount();

    // thrownKind yields an empty optional when nothing is thrown, so accepted cases compare equal
    // to kAccepted.
    const auto failure = thrownKind([&] { (void)store().desktopMutation(record, std::nullopt, mutationID, kPeer); });
    EXPECT_EQ(failure, c.failure);
    // A refused mutation must leave no log entry and no receipt.
    if (failure) {
        EXPECT_EQ(changeCount(), changes);
        EXPECT_EQ(rowCount("desktop_receipts"), 0);
    }
}

using K = PasteError::Kind;
// Milliseconds per minute for the skew cases; mutations are held to the same five-minute lead as
// mergeSync.
constexpr std::int64_t kMinute = 60'000;
const std::optional<K> kAccepted = std::nullopt;

// Limits traced from the rows: mutation id 8 to 128 characters, item id nonempty and at most 160,
// title at most 300, text at most 2'097'152 = 2 * 1024 * 1024 characters, counter 0 to 999'999,
// wall at most now + 300'000 ms and not -1, timestamp finite. A credential in the visible text is
// an integrity error, while one only in the body, or placement on the vault board, is
// secretLocked.
INSTANTIATE_TEST_SUITE_P(
    Checks, MutationChecks,
    ::testing::Values(
        CheckCase{"MutationId7", [](auto&, auto& m, auto&) { m = std::string(7, 'm'); }, K::integrity},
        CheckCase{"MutationId8", [](auto&, auto& m, auto&) { m = std::string(8, 'm'); }, kAccepted},
        CheckCase{"MutationId128", [](auto&, auto& m, auto&) { m = std::string(128, 'm'); }, kAccepted},
        CheckCase{"MutationId129", [](auto&, auto& m, auto&) { m = std::string(129, 'm'); }, K::integrity},
        CheckCase{"AnotherNode", [](auto& r, auto&, auto&) { r.version.node = "PEER-B"; }, K::integrity},
        CheckCase{"EmptyId", [](auto& r, auto&, auto&) { r.metadata.id.clear(); }, K::integrity},
        CheckCase{"Id160", [](auto& r, auto&, auto&) { r.metadata.id = std::string(160, 'i'); }, kAccepted},
        CheckCase{"Id161", [](auto& r, auto&, auto&) { r.metadata.id = std::string(161, 'i'); }, K::integrity},
        CheckCase{"Title300", [](auto& r, auto&, auto&) { r.metadata.title = std::string(300, 't'); }, kAccepted},
        CheckCase{"Title301", [](auto& r, auto&, auto&) { r.metadata.title = std::string(301, 't'); }, K::integrity},
        CheckCase{"TextAtLimit", [](auto& r, auto&, auto&) { r.metadata.text = std::string(2'097'152, 'x'); },
                  kAccepted},
        CheckCase{"TextOverLimit", [](auto& r, auto&, auto&) { r.metadata.text = std::string(2'097'153, 'x'); },
                  K::integrity},
        CheckCase{"NegativeWall", [](auto& r, auto&, auto&) { r.version.wall = -1; }, K::integrity},
        CheckCase{"TimestampNotFinite",
                  [](auto& r, auto&, auto&) { r.metadata.timestamp = std::numeric_limits<double>::quiet_NaN(); },
                  K::integrity},
        CheckCase{"WallFourMinutesAhead", [](auto& r, auto&, auto&) { r.version.wall += 4 * kMinute; }, kAccepted},
        CheckCase{"WallFiveMinutesAhead", [](auto& r, auto&, auto&) { r.version.wall += 5 * kMinute; }, kAccepted},
        CheckCase{"WallOneMillisecondTooFar", [](auto& r, auto&, auto&) { r.version.wall += 5 * kMinute + 1; },
                  K::integrity},
        CheckCase{"WallSixMinutesAhead", [](auto& r, auto&, auto&) { r.version.wall += 6 * kMinute; }, K::integrity},
        CheckCase{"Counter999999", [](auto& r, auto&, auto&) { r.version.counter = 999'999; }, kAccepted},
        CheckCase{"Counter1000000", [](auto& r, auto&, auto&) { r.version.counter = 1'000'000; }, K::integrity},
        CheckCase{"CounterNegative", [](auto& r, auto&, auto&) { r.version.counter = -1; }, K::integrity},
        CheckCase{"MarkedProtected", [](auto& r, auto&, auto&) { r.metadata.isSecret = true; }, K::integrity},
        CheckCase{"CredentialInText",
                  [](auto& r, auto&, auto&) { r.metadata.text = "key sk-" + std::string(30, 'k'); }, K::integrity},
        CheckCase{"CredentialInBodyOnly",
                  [](auto& r, auto&, auto&) { r.payload = ClipPayload::fromText("ghp_" + std::string(36, 'g')); },
                  K::secretLocked},
        CheckCase{"OnTheVaultBoard", [](auto& r, auto&, auto& board) { r.metadata.boardID = board.id; },
                  K::secretLocked}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Applying records ----

class ApplyRecordTest : public MutationTest {
protected:
    // A fixed key (bytes 00 01 .. 1f), so that row digests are checked against values worked out apart.
    ApplyRecordTest() {
        // Fills the 32 bytes with 0 through 31; reopen makes the store use this key, so digests
        // come out the same on every run.
        key_.assign(32, 0);
        std::iota(key_.begin(), key_.end(), std::uint8_t{0});
        reopen();
    }
    // Reads the digest column directly, bypassing the store API, so the raw stored value can be
    // compared.
    std::string digestOf(const std::string& id) { return raw().text("SELECT digest FROM items WHERE id=?", id); }
};

TEST_F(ApplyRecordTest, WritesTheRecordWithItsVersionTimeAndLogEntry) {
    // Node "mac" builds the record as the mothership sends it; applyDesktopRecord keeps its
    // version unchanged, unlike desktopMutation, which restamps.
    SyncRecord record = clientClip("from mothership", "the body", 1234, "mac");
    record.metadata.text = "stale preview";
    record.metadata.missingPayload = true;
    // The stale preview and the missingPayload flag are both overwritten from the body that is
    // present.
    store().applyDesktopRecord(record);

    const auto stored = store().desktopSnapshot(record.metadata.id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->version, record.version);
    EXPECT_EQ(stored->payload, record.payload);
    EXPECT_EQ(stored->metadata.text, "the body");  // derived from the body
    EXPECT_FALSE(stored->metadata.missingPayload);
    // The updated column takes the version's wall, 1234, not the fixture clock.
    EXPECT_EQ(raw().integer("SELECT updated FROM items WHERE id=?", record.metadata.id), 1234);
    EXPECT_EQ(changeCount("desktop-sync"), 1);
}

TEST_F(ApplyRecordTest, ABodilessRecordKeepsTheLocalBodyOnlyAtTheSameVersion) {
    SyncRecord record = clientClip("clip", "the body", 5000, "mac");
    // A fixed id, so the digest expected after the bodiless update is the same on every run.
    record.metadata.id = "6F1C1E0A-8E0B-4C1B-9F7E-2B7C4E5D6A02";
    store().applyDesktopRecord(record);
    const std::string bodyDigest = digestOf(record.metadata.id);

    SyncRecord bodiless = record;
    bodiless.payload.reset();
    // Same version without a body: the local body and its digest are kept.
    store().applyDesktopRecord(bodiless);
    EXPECT_EQ(store().desktopSnapshot(record.metadata.id)->payload, record.payload);
    EXPECT_EQ(digestOf(record.metadata.id), bodyDigest);

    // One counter step newer and still bodiless: the body is dropped and the digest changes to the
    // fixed value for that state.
    bodiless.version.counter = 1;
    store().applyDesktopRecord(bodiless);
    EXPECT_FALSE(store().desktopSnapshot(record.metadata.id)->payload.has_value());
    EXPECT_EQ(digestOf(record.metadata.id), "549934de9cad9f46f1efb68d2f82d636587ab8d21975bccd66c97c7ce2a794c3");
}

TEST_F(ApplyRecordTest, AProtectedRecordIsMasked) {
    // The title holds a credential-like assignment; masking replaces it, along with the text and
    // the kind.
    SyncRecord record = clientClip("password=hunter2hunter2hunter2", "whatever", 5000, "mac");
    // No body is sent, since a protected record that carries one is refused (see the next test).
    record.payload.reset();
    record.metadata.isSecret = true;
    store().applyDesktopRecord(record);
    const auto stored = store().syncRecord(record.metadata.id);
    EXPECT_EQ(stored->metadata.title, "保護された項目");
    EXPECT_EQ(stored->metadata.text, "本人確認してコピー");
    EXPECT_EQ(stored->metadata.kind, "secret");
    EXPECT_TRUE(stored->metadata.isSecret);
}

TEST_F(ApplyRecordTest, RefusesBadIdsTimesAndProtectedBodies) {
    // Each case starts from a fresh valid record and changes one thing: a 161-character id, an
    // infinite timestamp, a protected flag while a body is present, or a credential-looking body.
    const std::vector<std::pair<std::function<void(SyncRecord&)>, PasteError::Kind>> cases = {
        {[](SyncRecord& r) { r.metadata.id = std::string(161, 'i'); }, PasteError::Kind::integrity},
        {[](SyncRecord& r) { r.metadata.timestamp = std::numeric_limits<double>::infinity(); },
         PasteError::Kind::integrity},
        {[](SyncRecord& r) { r.metadata.isSecret = true; }, PasteError::Kind::secretLocked},
        {[](SyncRecord& r) { r.payload = ClipPayload::fromText("AKIA" + std::string(16, 'A')); },
         PasteError::Kind::secretLocked},
    };
    for (const auto& [change, kind] : cases) {
        SyncRecord record = clientClip("clip", "body", 5000, "mac");
        change(record);
        EXPECT_EQ(thrownKind([&] { store().applyDesktopRecord(record); }), kind);
    }
    // None of the four refusals writes an item row or a log entry.
    EXPECT_EQ(rowCount("items"), 0);
    EXPECT_EQ(changeCount(), 0);
}

}  // namespace
}  // namespace quorvel::testing
