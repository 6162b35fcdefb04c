// Clip and board states pushed whole by a paired device.
#include <functional>

#include "core/store/sync_fixture.h"
#include "support/thrown.h"

namespace quorvel::testing {
namespace {

// The node every pushed version carries here. Each mergeSync call below passes the same value as
// the sending peer, and a version whose node differs is refused (see the AnotherDevicesNode case).
const std::string kPeer = "PEER-A";
// Milliseconds per minute, matching the millisecond walls of the clock; the accepted skew ahead of
// the clock is bounded at five of these.
constexpr std::int64_t kMinute = 60'000;

class MergeSyncTest : public SyncStoreTest {
protected:
    std::int64_t now() const { return clock_.nowMillis(); }
    // Builds a brand-new clip through textClip, so its id is not yet stored; the version has
    // counter 0 and the peer's node, at whatever wall the caller picks.
    SyncRecord pushedClip(const std::string& title, std::int64_t wall) const {
        SyncRecord record;
        record.metadata = textClip(title, "body");
        record.payload = ClipPayload::fromText("body");
        record.version = {wall, 0, kPeer};
        return record;
    }
    // The stored clip as the device would push it back, with its own newer version.
    SyncRecord pushedEdit(const std::string& id, std::int64_t wall) {
        // Dereferences the stored record, so the id must already exist; metadata, payload and
        // deleted flag stay as stored and only the version is replaced.
        SyncRecord record = *store().syncRecord(id);
        record.version = {wall, 0, kPeer};
        return record;
    }
};

// One parameter row: a name shown in test output, a change applied to a fresh pushed clip, and
// whether mergeSync should accept the changed record.
struct VersionCase {
    const char* name;
    std::function<void(SyncRecord&)> change;
    bool accepted;
};

// Lets gtest print a failing case by its name instead of dumping the std::function object's bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class MergeSyncVersionChecks : public MergeSyncTest, public ::testing::WithParamInterface<VersionCase> {};

// Each refusal must happen before any write: a refused case leaves the items table and the change
// log empty.
TEST_P(MergeSyncVersionChecks, RefuseBeforeWriting) {
    SyncRecord record = pushedClip("new", now());
    GetParam().change(record);
    if (GetParam().accepted) {
        EXPECT_TRUE(store().mergeSync(record, kPeer));
    } else {
        EXPECT_EQ(thrownStorageText([&] { (void)store().mergeSync(record, kPeer); }), "Invalid sync version");
        EXPECT_EQ(rowCount("items"), 0);
        EXPECT_EQ(changeCount(), 0);
    }
}

// Bounds traced from the rows: the wall may lead the clock by 5 * 60'000 = 300'000 ms but not
// 300'001, wall 0 is allowed, the counter runs 0 to 999'999 and is refused at -1, and an id may be
// 160 characters but not 161.
INSTANTIATE_TEST_SUITE_P(
    Versions, MergeSyncVersionChecks,
    ::testing::Values(VersionCase{"AnotherDevicesNode", [](auto& r) { r.version.node = "PEER-B"; }, false},
                      VersionCase{"Counter1000000", [](auto& r) { r.version.counter = 1'000'000; }, false},
                      VersionCase{"CounterNegative", [](auto& r) { r.version.counter = -1; }, false},
                      VersionCase{"WallSixMinutesAhead", [](auto& r) { r.version.wall += 6 * kMinute; }, false},
                      VersionCase{"WallFourMinutesAhead", [](auto& r) { r.version.wall += 4 * kMinute; }, true},
                      VersionCase{"WallFiveMinutesAhead", [](auto& r) { r.version.wall += 5 * kMinute; }, true},
                      VersionCase{"WallOneMillisecondTooFar", [](auto& r) { r.version.wall += 5 * kMinute + 1; },
                                  false},
                      VersionCase{"WallZero", [](auto& r) { r.version.wall = 0; }, true},
                      VersionCase{"Counter999999", [](auto& r) { r.version.counter = 999'999; }, true},
                      VersionCase{"Id160", [](auto& r) { r.metadata.id = std::string(160, 'i'); }, true},
                      VersionCase{"Id161", [](auto& r) { r.metadata.id = std::string(161, 'i'); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MergeSyncTest, ANewClipIsInsertedWithThePushedVersion) {
    // Five seconds behind the clock, so only the upper skew bound is in play, and the insert keeps
    // this exact version instead of restamping it.
    const SyncRecord record = pushedClip("new", now() - 5000);
    EXPECT_TRUE(store().mergeSync(record, kPeer));
    const auto stored = store().desktopSnapshot(record.metadata.id);
    EXPECT_EQ(stored->version, record.version);
    EXPECT_EQ(stored->payload, record.payload);
    EXPECT_EQ(changeCount("insert"), 1);
}

TEST_F(MergeSyncTest, AnOrdinaryClipCannotLandOnTheVaultBoardButAProtectedOneCan) {
    // Saving a board named "API" makes it the vault board that mergeSync guards.
    Pinboard vaultBoard;
    vaultBoard.name = "API";
    store().saveBoard(vaultBoard);
    SyncRecord record = pushedClip("new", now());
    record.metadata.boardID = vaultBoard.id;
    // An ordinary clip aimed at the vault board is refused outright and no item row is written.
    EXPECT_EQ(thrownStorageText([&] { (void)store().mergeSync(record, kPeer); }),
              "vault_board_requires_protected_item");
    EXPECT_EQ(rowCount("items"), 0);

    // Marking the same record protected flips the outcome: it is stored, its visible text becomes
    // the masked placeholder, and the body is put into the vault exactly once.
    record.metadata.isSecret = true;
    EXPECT_TRUE(store().mergeSync(record, kPeer));
    const auto stored = store().syncRecord(record.metadata.id);
    EXPECT_TRUE(stored->metadata.isSecret);
    EXPECT_EQ(stored->metadata.text, "本人確認してコピー");
    EXPECT_EQ(vault_->puts, 1);
}

TEST_F(MergeSyncTest, AnOlderOrEqualVersionChangesNothing) {
    const std::string id = addText("stored", "body");
    ClipMetadata metadata = store().syncRecord(id)->metadata;
    metadata.title = "advanced";
    // update stamps a fresh local version; the clock has not moved since addText, so that is {now,
    // 1, "mac"}, as the assertion below confirms.
    store().update(metadata);
    const auto before = store().syncRecord(id);
    const auto changes = changeCount();

    ASSERT_EQ(before->version, (SyncVersion{now(), 1, "mac"}));
    // Equal wall and counter: the device's upper-case node sorts before "mac".
    for (const SyncVersion& version : {SyncVersion{now(), 1, kPeer}, SyncVersion{now() - 1, 5, kPeer}}) {
        SyncRecord pushed = *before;
        pushed.metadata.title = "pushed";
        pushed.version = version;
        // A losing push returns false rather than throwing; the stored record and the change log
        // are checked unchanged afterwards.
        EXPECT_FALSE(store().mergeSync(pushed, kPeer));
    }
    EXPECT_EQ(store().syncRecord(id), before);
    EXPECT_EQ(changeCount(), changes);
}

TEST_F(MergeSyncTest, ANewerPushTakesOnlyASafeTitleAndTheBoardPlacement) {
    const Pinboard board = store().createBoard("Work");
    const std::string id = addText("stored", "body");
    const auto before = store().syncRecord(id);

    // Wall one second ahead with counter 2; the stored result shows the store restamps under its
    // own "mac" node at that wall, with counter 3, one past the pushed counter.
    SyncRecord pushed = pushedEdit(id, now() + 1000);
    pushed.version.counter = 2;
    pushed.metadata.title = "pushed title";
    // The text, kind and payload changes are all ignored by the merge; only title, board id and
    // board order are taken over.
    pushed.metadata.text = "pushed text";
    pushed.metadata.kind = "link";
    pushed.metadata.boardID = board.id;
    pushed.metadata.boardOrder = 3;
    pushed.payload = ClipPayload::fromText("pushed body");
    EXPECT_TRUE(store().mergeSync(pushed, kPeer));

    const auto after = store().desktopSnapshot(id);
    EXPECT_EQ(after->metadata.title, "pushed title");
    EXPECT_EQ(after->metadata.boardID, board.id);
    EXPECT_EQ(after->metadata.boardOrder, 3);
    EXPECT_EQ(after->metadata.text, before->metadata.text);
    EXPECT_EQ(after->metadata.kind, before->metadata.kind);
    EXPECT_EQ(after->payload, ClipPayload::fromText("body"));
    EXPECT_EQ(after->version, (SyncVersion{now() + 1000, 3, "mac"}));

    SyncRecord unsafe = pushedEdit(id, now() + 2000);
    // A title that looks like a credential assignment is not taken: the merge still returns true,
    // but the earlier title stays.
    unsafe.metadata.title = "token=abcdef";
    EXPECT_TRUE(store().mergeSync(unsafe, kPeer));
    EXPECT_EQ(store().syncRecord(id)->metadata.title, "pushed title");
}

TEST_F(MergeSyncTest, TrashStateFollowsThePush) {
    // A tombstone for an id the store has never seen is inserted already trashed, which logs both
    // an insert and a delete entry.
    SyncRecord tombstone = pushedClip("gone", now());
    tombstone.deleted = true;
    EXPECT_TRUE(store().mergeSync(tombstone, kPeer));
    const auto stored = store().syncRecord(tombstone.metadata.id);
    EXPECT_TRUE(stored->deleted);
    EXPECT_EQ(stored->version, tombstone.version);
    EXPECT_EQ(changeCount("insert"), 1);
    EXPECT_EQ(changeCount("delete"), 1);
    // The identical tombstone again is not newer than what is stored, so it returns false.
    EXPECT_FALSE(store().mergeSync(tombstone, kPeer));

    // Reviving needs a newer version; clearing the deleted flag is logged as a restore.
    SyncRecord revived = pushedEdit(tombstone.metadata.id, now() + 1000);
    revived.deleted = false;
    EXPECT_TRUE(store().mergeSync(revived, kPeer));
    EXPECT_FALSE(store().syncRecord(tombstone.metadata.id)->deleted);
    EXPECT_EQ(changeCount("restore"), 1);
}

TEST_F(MergeSyncTest, AStoredProtectedClipIsNeverChangedByAPush) {
    // The text is "sk-" followed by 40 characters, a credential-like value; insert's third
    // argument true stores the clip as protected.
    ClipMetadata secret = textClip("Key", "sk-" + std::string(40, 'a'));
    store().insert(secret, ClipPayload::fromText(secret.text), true);
    // Both an edit and a delete are refused with the same message; afterwards the clip is still
    // live and the change log holds only the original insert.
    for (const bool deleted : {false, true}) {
        SyncRecord pushed = pushedEdit(secret.id, now() + 1000);
        pushed.metadata.isSecret = false;
        pushed.deleted = deleted;
        EXPECT_EQ(thrownStorageText([&] { (void)store().mergeSync(pushed, kPeer); }), "Vault changes require the Mac");
    }
    EXPECT_FALSE(store().syncRecord(secret.id)->deleted);
    EXPECT_EQ(changeCount(), 1);
}

// ---- Boards ----

class MergeBoardTest : public MergeSyncTest {
protected:
    // Every pushed board has order 4 and color 2, so the stored copy can be compared field by
    // field; the version is set through setVersion under the peer node.
    Pinboard pushedBoard(const std::string& name, std::int64_t wall) const {
        Pinboard board;
        board.name = name;
        board.order = 4;
        board.color = 2;
        board.setVersion({wall, 0, kPeer});
        return board;
    }
};

TEST_F(MergeBoardTest, StoresATrimmedNewBoardWithThePushedVersionOnce) {
    // The surrounding spaces and newline must be trimmed before storing.
    const Pinboard board = pushedBoard("  Travel \n", now());
    EXPECT_TRUE(store().mergeBoard(board, kPeer));
    const auto stored = store().board(board.id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->name, "Travel");
    EXPECT_EQ(stored->version(), board.version());
    EXPECT_EQ(stored->order, 4);
    EXPECT_EQ(stored->color, 2);
    // Merging the same board again at the same version reports no change, and no change-log entry
    // is written at any point in this test.
    EXPECT_FALSE(store().mergeBoard(board, kPeer));
    EXPECT_EQ(changeCount(), 0);
}

TEST_F(MergeBoardTest, RefusesTheVaultBoardBadNamesAndBadVersions) {
    Pinboard storedVault;
    storedVault.name = "API";
    store().saveBoard(storedVault);
    // Reuses the vault board's id under another name; this is refused as protected, just like the
    // vault name itself.
    Pinboard overVault = pushedBoard("Renamed", now());
    overVault.id = storedVault.id;
    Pinboard legacy = pushedBoard("Legacy", now());
    // A board with an empty node, or one with an empty id, fails the version check rather than any
    // name check.
    legacy.node.clear();
    Pinboard emptyId = pushedBoard("No id", now());
    emptyId.id.clear();

    // " api " trims to the vault board's name and is refused even though it has its own id.
    EXPECT_EQ(thrownStorageText([&] { (void)store().mergeBoard(pushedBoard(" api ", now()), kPeer); }),
              "protected_board");
    EXPECT_EQ(thrownStorageText([&] { (void)store().mergeBoard(overVault, kPeer); }), "protected_board");
    // A 101-character name and a whitespace-only name both fail with the invalidImport kind
    // instead of a storage message.
    EXPECT_EQ(thrownKind([&] { (void)store().mergeBoard(pushedBoard(std::string(101, 'b'), now()), kPeer); }),
              PasteError::Kind::invalidImport);
    EXPECT_EQ(thrownKind([&] { (void)store().mergeBoard(pushedBoard(" \n ", now()), kPeer); }),
              PasteError::Kind::invalidImport);
    EXPECT_EQ(thrownStorageText([&] { (void)store().mergeBoard(legacy, kPeer); }), "Invalid sync version");
    EXPECT_EQ(thrownStorageText([&] { (void)store().mergeBoard(emptyId, kPeer); }), "Invalid sync version");
    EXPECT_EQ(thrownStorageText([&] { (void)store().mergeBoard(pushedBoard("Later", now() + 6 * kMinute), kPeer); }),
              "Invalid sync version");
    // After every refusal only the vault board remains, equal to what was saved.
    ASSERT_EQ(store().boards().size(), 1u);
    EXPECT_EQ(store().boards()[0], storedVault);
}

}  // namespace
}  // namespace quorvel::testing
