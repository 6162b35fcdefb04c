// A client's outbox, its cached protected bodies and its state file.
#include <sys/stat.h>

#include <filesystem>

#include "core/store/sync_fixture.h"
#include "core/sync/desktop_replica_state.h"
#include "core/util/files.h"
#include "support/thrown.h"

namespace quorvel::testing {
namespace {

class ReplicaTest : public SyncStoreTest {
protected:
    // The fixed version {1000, 2, "mac"} and the body let staged records be compared whole on
    // read-back.
    static SyncRecord ordinaryRecord(const std::string& text) {
        SyncRecord record;
        record.metadata = textClip("clip", text);
        record.version = {1000, 2, "mac"};
        record.payload = ClipPayload::fromText(text);
        return record;
    }
    // A protected clip of the mothership as it arrives with its body.
    static SyncRecord protectedRecord(std::int64_t wall = 5000) {
        // Arrives already masked, with kind "secret" and the placeholder text; the credential-like
        // body is what must end up in the vault. Each call builds a separate clip, which the
        // live-versus-trashed test relies on for distinct ids.
        SyncRecord record;
        record.metadata = textClip("Deploy key", "本人確認してコピー");
        record.metadata.isSecret = true;
        record.metadata.kind = "secret";
        record.version = {wall, 0, "mac"};
        record.payload = ClipPayload::fromText("sk-" + std::string(40, 'z'));
        return record;
    }
};

// ---- Outbox ----

TEST_F(ReplicaTest, AStagedRecordReadsBackWholeUntilAcknowledged) {
    const SyncRecord record = ordinaryRecord("the whole body");
    store().stageDesktopIntent("mutation-1", record);
    // The read-back equals the staged record, payload included.
    EXPECT_EQ(store().desktopIntent("mutation-1"), record);

    store().acknowledgeDesktopIntent("mutation-1");
    // After acknowledgement the intent is gone and reading it is an integrity error, the same as
    // for an id never staged; acknowledging an unknown id does not throw.
    EXPECT_EQ(thrownKind([&] { (void)store().desktopIntent("mutation-1"); }), PasteError::Kind::integrity);
    EXPECT_EQ(thrownKind([&] { (void)store().desktopIntent("never-staged"); }), PasteError::Kind::integrity);
    EXPECT_NO_THROW(store().acknowledgeDesktopIntent("never-staged"));
}

TEST_F(ReplicaTest, StagingRefusesProtectedRecordsAndRepeatedIds) {
    // A protected record never enters the outbox; the table stays empty.
    EXPECT_EQ(thrownKind([&] { store().stageDesktopIntent("mutation-s", protectedRecord()); }),
              PasteError::Kind::secretLocked);
    EXPECT_EQ(rowCount("desktop_outbox"), 0);

    const SyncRecord first = ordinaryRecord("first");
    store().stageDesktopIntent("mutation-2", first);
    // A second stage under an existing id fails with the store's write-failure text and leaves the
    // first intent intact.
    EXPECT_EQ(thrownStorageText([&] { store().stageDesktopIntent("mutation-2", ordinaryRecord("second")); }),
              "書き込みに失敗しました");
    EXPECT_EQ(store().desktopIntent("mutation-2"), first);
}

TEST_F(ReplicaTest, AnEnvelopeCopiedUnderAnotherIdDoesNotOpen) {
    store().stageDesktopIntent("mutation-a", ordinaryRecord("a"));
    store().stageDesktopIntent("mutation-b", ordinaryRecord("b"));
    // Copies one intent's sealed envelope onto another row; since the envelope does not open under
    // the other id, it is bound to its own.
    const auto envelope = raw().blob("SELECT envelope FROM desktop_outbox WHERE id=?", "mutation-a");
    raw().setBlob("UPDATE desktop_outbox SET envelope=? WHERE id=?", *envelope, "mutation-b");
    EXPECT_ANY_THROW((void)store().desktopIntent("mutation-b"));
    EXPECT_NO_THROW((void)store().desktopIntent("mutation-a"));
}

// ---- Cached protected bodies ----

TEST_F(ReplicaTest, ACachedBodyLivesInTheVaultBehindAMaskedRow) {
    const SyncRecord record = protectedRecord();
    // Puts the body in the vault and a masked row in items, whose payload column stays empty.
    store().cacheDesktopSecret(record);
    const std::string& id = record.metadata.id;

    EXPECT_TRUE(store().hasDesktopSecret(id));
    EXPECT_FALSE(raw().blob("SELECT payload FROM items WHERE id=?", id).has_value());
    const std::string ref = raw().text("SELECT vault_ref FROM items WHERE id=?", id);
    // The vault reference is "item-" followed by a canonical UUID.
    EXPECT_EQ(ref.rfind("item-", 0), 0u);
    EXPECT_TRUE(Uuid::isCanonical(ref.substr(5)));
    const auto stored = store().syncRecord(id);
    EXPECT_EQ(stored->metadata.text, "本人確認してコピー");
    EXPECT_EQ(stored->metadata.kind, "secret");
    EXPECT_EQ(stored->version, record.version);
    // Reading the body with true returns the cached body and goes through the authenticator, which
    // prompts exactly once.
    EXPECT_EQ(store().payload(id, true), *record.payload);
    EXPECT_EQ(authenticator_->promptCount(), 1u);
}

TEST_F(ReplicaTest, CachingRefusesWhatIsNotALiveProtectedRecordWithABody) {
    SyncRecord deleted = protectedRecord();
    deleted.deleted = true;
    SyncRecord bodiless = protectedRecord();
    bodiless.payload.reset();
    // A trashed record, a bodiless one and an ordinary one are all refused with secretLocked,
    // leaving no row and no vault put.
    for (const SyncRecord& record : {deleted, bodiless, ordinaryRecord("plain")})
        EXPECT_EQ(thrownKind([&] { store().cacheDesktopSecret(record); }), PasteError::Kind::secretLocked);
    EXPECT_EQ(rowCount("items"), 0);
    EXPECT_EQ(vault_->puts, 0);
}

TEST_F(ReplicaTest, HasDesktopSecretOnlyForLiveItemsWithAVaultReference) {
    const SyncRecord cached = protectedRecord();
    store().cacheDesktopSecret(cached);
    SyncRecord trashed = protectedRecord();
    store().cacheDesktopSecret(trashed);
    // Trashing the cached item makes hasDesktopSecret report false for it.
    store().setDeleted(trashed.metadata.id, true);
    const std::string ordinary = addText("plain", "body");

    EXPECT_TRUE(store().hasDesktopSecret(cached.metadata.id));
    EXPECT_FALSE(store().hasDesktopSecret(trashed.metadata.id));
    EXPECT_FALSE(store().hasDesktopSecret(ordinary));
    // An unknown id returns false rather than throwing.
    EXPECT_FALSE(store().hasDesktopSecret("no-such-id"));
}

TEST_F(ReplicaTest, ARecordOfTheSameVersionKeepsTheCachedBodyAndANewerOneDropsIt) {
    SyncRecord record = protectedRecord();
    store().cacheDesktopSecret(record);
    // Same version without a body, as a later pull would deliver it: the cached body survives.
    record.payload.reset();
    store().applyDesktopRecord(record);
    EXPECT_TRUE(store().hasDesktopSecret(record.metadata.id));

    // One counter step newer: the cached body is dropped, and reading it now fails with
    // missingPayload.
    record.version.counter += 1;
    store().applyDesktopRecord(record);
    EXPECT_FALSE(store().hasDesktopSecret(record.metadata.id));
    EXPECT_EQ(thrownKind([&] { (void)store().payload(record.metadata.id, true); }), PasteError::Kind::missingPayload);
}

TEST_F(ReplicaTest, AReplacedOrDroppedCachedBodyLeavesNoVaultItemBehind) {
    SyncRecord record = protectedRecord();
    const std::string& id = record.metadata.id;
    // Helpers that read the current vault reference and check whether the keychain still holds an
    // item under a given name.
    const auto ref = [&] { return raw().text("SELECT vault_ref FROM items WHERE id=?", id); };
    const auto held = [&](const std::string& name) { return keychain_->storedData(KeychainVault::defaultService, name); };

    store().cacheDesktopSecret(record);
    const std::string first = ref();
    record.payload = ClipPayload::fromText("sk-" + std::string(40, 'y'));
    // Re-caching at the same version writes a new vault item under a new reference and removes the
    // old one, so only one body is held.
    store().cacheDesktopSecret(record);  // fetched again at the same version
    const std::string second = ref();
    EXPECT_NE(second, first);
    EXPECT_EQ(vault_->removed, std::vector<std::string>{first});
    EXPECT_FALSE(held(first));
    EXPECT_EQ(store().payload(id, true), *record.payload);

    // A newer version arrives through the pull, with its base: the cached body is stale and goes.
    record.payload.reset();
    record.version.counter += 1;
    // The newer bodiless version, applied through the base-aware path, removes the second item
    // too; only the two caching calls ever put.
    store().applyDesktopRecordWithBase(record);
    EXPECT_EQ(vault_->removed, (std::vector<std::string>{first, second}));
    EXPECT_FALSE(held(second));
    EXPECT_EQ(vault_->puts, 2);
}

// ---- State file ----

class ReplicaStateTest : public ReplicaTest {
protected:
    // The state file sits in the fixture directory next to the library.
    std::filesystem::path stateFile() const { return dir_ / "desktop-state.enc"; }
    // Fills the cursor, bases, boards, one pending entry and the history flag, so a round trip
    // covers each; the pending entry holds a light copy with base version 900.
    static DesktopReplicaState sampleState() {
        DesktopReplicaState state;
        state.cursor = 42;
        state.bases["item-1"] = {1000, 1, "mac"};
        state.boards["board-1"] = {2000, 0, "mac"};
        SyncRecord record = ordinaryRecord("pending text");
        DesktopPending pending(DesktopPending::lightCopy(record), SyncVersion{900, 0, "mac"});
        pending.intentStored = true;
        state.pending[record.metadata.id] = pending;
        state.localHistoryImported = true;
        return state;
    }
};

TEST_F(ReplicaStateTest, RoundTripsSealedInAPrivateFile) {
    // With nothing saved, loading yields nullopt and creates no file.
    EXPECT_FALSE(store().loadDesktopState<DesktopReplicaState>().has_value());
    EXPECT_FALSE(std::filesystem::exists(stateFile()));

    // Saving a default state first and then the sample checks that a later save replaces the
    // earlier one.
    store().saveDesktopState(DesktopReplicaState());
    const DesktopReplicaState state = sampleState();
    store().saveDesktopState(state);
    EXPECT_EQ(store().loadDesktopState<DesktopReplicaState>(), state);

    struct stat info {};
    ASSERT_EQ(::stat(stateFile().c_str(), &info), 0);
    // Owner read and write only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto bytes = Files::read(stateFile());
    // The pending record's text does not appear in the file's bytes, so it is not stored in the
    // clear.
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()).find("pending text"), std::string::npos);
    std::size_t besideLibrary = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        besideLibrary += entry.path().filename().string().find("desktop-state") != std::string::npos;
    // Exactly one file with "desktop-state" in its name remains after the two saves.
    EXPECT_EQ(besideLibrary, 1u);
}

TEST_F(ReplicaStateTest, AFileOfAnotherLibraryOrDamagedFailsAndStays) {
    store().saveDesktopState(sampleState());
    const auto original = Files::read(stateFile());

    // A second store in another directory with a random key cannot open a copied state file.
    ClipStore foreign(dir_ / "other" / "library.sqlite", Digest::randomBytes(32), vault_, clock_);
    std::filesystem::copy_file(stateFile(), dir_ / "other" / "desktop-state.enc");
    EXPECT_ANY_THROW((void)foreign.loadDesktopState<DesktopReplicaState>());

    Bytes damaged = *original;
    // Flipping the last bit of the sealed file makes loading throw, and the damaged file is left
    // exactly as written, neither removed nor rewritten.
    damaged.back() ^= 0x01;
    Files::writeAtomic(stateFile(), damaged);
    EXPECT_ANY_THROW((void)store().loadDesktopState<DesktopReplicaState>());
    EXPECT_EQ(Files::read(stateFile()), damaged);
}

}  // namespace
}  // namespace quorvel::testing
