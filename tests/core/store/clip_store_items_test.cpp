/*
 * Covers how ClipStore writes and reads single clips. Ordinary clips are sealed into their row
 * with a digest and a change-log entry, and protected clips go to the keychain vault behind a
 * masked row. It also checks the rules for duplicate ids, credential field names, trash and
 * restore, listing order and the metadata cache. The fixture swaps in the key bytes 0 to 31 and
 * reopens, so digests can be compared against fixed hex values. Helpers read raw columns, find a
 * clip in the full listing, and decode a vault item through its row's vault_ref, and each test
 * checks both the API and the raw rows it should or should not touch.
 */
#include <future>
#include <numeric>

#include "core/clip/vaulted_clip.h"
#include "core/crypto/cipher.h"
#include "core/crypto/contexts.h"
#include "core/store/store_fixture.h"
#include "lzfse/lzfse.h"

namespace quorvel {
namespace {

using testing::StoreTest;
using testing::thrownPasteError;

// A key of the kind the detector recognises, kept out of any literal a scanner would flag.
const std::string kGithubToken = "ghp_" + std::string(36, 'a');

class ClipStoreItemsTest : public StoreTest {
protected:
    // A fixed key, so that row digests can be checked against values worked out apart from the store
    // (HMAC-SHA256 of the body's compact JSON, or of the id, under bytes 00 01 .. 1f).
    ClipStoreItemsTest() {
        // Fills the 32 bytes with 0, 1, …, 31 in order.
        key_.assign(32, 0);
        std::iota(key_.begin(), key_.end(), std::uint8_t{0});
        // The reopen makes the store use the new key instead of the one it was opened with.
        reopen();
    }
    std::string digestOf(const std::string& id) { return raw().text("SELECT digest FROM items WHERE id=?", id); }
    std::string vaultRefOf(const std::string& id) { return raw().text("SELECT vault_ref FROM items WHERE id=?", id); }
    bool payloadIsNull(const std::string& id) {
        return raw().integer("SELECT payload IS NULL FROM items WHERE id=?", id) == 1;
    }
    // Searches the listing that includes the trash, so trashed clips are found too; an absent id
    // fails the test and returns empty metadata.
    ClipMetadata stored(const std::string& id) {
        for (const auto& item : store().list(true))
            if (item.id == id) return item;
        ADD_FAILURE() << "no item " << id;
        return {};
    }
    VaultedClip vaulted(const std::string& id) {
        const auto bytes = keychain_->storedData(KeychainVault::defaultService, vaultRefOf(id));
        EXPECT_TRUE(bytes.has_value());
        // Vault items are lzfse-compressed JSON; a missing item fails the expectation and then
        // decodes empty bytes.
        return VaultedClip::fromJson(Json::parse(lzfse::decode(bytes.value_or(Bytes{}))));
    }
};

TEST_F(ClipStoreItemsTest, OrdinaryClipIsSealedIntoItsRowWithItsLogEntry) {
    const auto payload = ClipPayload::fromText("hello there");
    const auto clip = textClip("hello", "hello there");
    EXPECT_TRUE(store().insert(clip, payload));
    EXPECT_EQ(stored(clip.id), clip);
    EXPECT_EQ(store().payload(clip.id, false), payload);
    EXPECT_FALSE(payloadIsNull(clip.id));
    EXPECT_EQ(vaultRefOf(clip.id), "");
    // The fixture clock did not move, so the updated stamp is the insert time in milliseconds.
    EXPECT_EQ(raw().integer("SELECT updated FROM items WHERE id=?", clip.id), clock_.nowMillis());
    EXPECT_EQ(raw().integer("SELECT deleted FROM items WHERE id=?", clip.id), 0);
    EXPECT_EQ(digestOf(clip.id), "45a177c870e95247776fbf0754d1739a784ee3ee08fd38331f6d1c81e18214a6");
    EXPECT_EQ(raw().text("SELECT item_id||'/'||operation FROM changes"), clip.id + "/insert");
    // An insert writes no sync_versions row, yet syncRecord still reports a version for the clip,
    // as later tests rely on.
    EXPECT_EQ(rowCount("sync_versions"), 0);
    // An ordinary clip never reaches the vault.
    EXPECT_EQ(vault_->puts, 0);
    EXPECT_TRUE(store().contains(clip.id));
    EXPECT_TRUE(store().hasDigest(digestOf(clip.id)));
    // A string of digest length that matches no row reads as absent.
    EXPECT_FALSE(store().hasDigest(std::string(64, '0')));
}

TEST_F(ClipStoreItemsTest, ClipWithoutBodyHasTheDigestOfItsIdAndNoBody) {
    auto clip = textClip("no body", "no body");
    // A fixed id gives the digest a known value, since without a body the digest is taken over the
    // id.
    clip.id = "6F1C1E0A-8E0B-4C1B-9F7E-2B7C4E5D6A01";
    EXPECT_TRUE(store().insert(clip, std::nullopt));
    EXPECT_TRUE(payloadIsNull(clip.id));
    EXPECT_EQ(vaultRefOf(clip.id), "");
    EXPECT_EQ(digestOf(clip.id), "1959c6adc555bec9caae7bfba46a1a3b5ba2355b1eb826bcb7c5be027994aa6f");
    EXPECT_EQ(changeCount("insert"), 1);
    // Even with the user-prompt flag set, a clip without a body fails as missingPayload.
    EXPECT_EQ(thrownPasteError([&] { store().payload(clip.id, true); }).kind(), PasteError::Kind::missingPayload);
}

TEST_F(ClipStoreItemsTest, AnExistingIdIsRefusedWithoutWritingAnything) {
    auto clip = textClip("first", "first");
    ASSERT_TRUE(store().insert(clip, ClipPayload::fromText("first")));
    auto trashed = textClip("trashed", "trashed");
    ASSERT_TRUE(store().insert(trashed, ClipPayload::fromText("trashed")));
    store().setDeleted(trashed.id, true);
    const auto changesBefore = changeCount();
    for (const auto& id : {clip.id, trashed.id}) {
        // The token in the title and body and the force flag would each send a new clip to the
        // vault; since the refusal makes no vault put, the id check must come first.
        auto again = textClip("again " + kGithubToken, "again " + kGithubToken);
        again.id = id;
        // The trashed id is refused too, so an id stays taken while its clip sits in the trash.
        EXPECT_FALSE(store().insert(again, ClipPayload::fromText("again " + kGithubToken), true));
    }
    EXPECT_EQ(changeCount(), changesBefore);
    EXPECT_EQ(vault_->puts, 0);
    EXPECT_EQ(stored(clip.id).title, "first");
    EXPECT_EQ(store().payload(clip.id, false), ClipPayload::fromText("first"));
}

// One protection scenario: the clip's title and text, whether a body is stored, whether protection
// is forced, the title the masked row should show, and the expected body digest.
struct ProtectionCase {
    const char* name;
    std::string title;
    std::string text;
    bool withPayload;
    bool forceSecret;
    std::string expectedTitle;
    const char* digest = nullptr;  // of the body, for rows with one
};

TEST_F(ClipStoreItemsTest, ProtectedClipsGoToTheVaultBehindAMaskedRow) {
    // The value is too short for the title test of its own; only the extracted value gives it away.
    const std::string env = "API_KEY=abcdefghijklmnop";
    // Every case whose body is "milk" expects the same digest, whatever its title or masking,
    // because the digest covers the body alone.
    const ProtectionCase cases[] = {
        {"detected key, plain title kept", "deploy notes", "token " + kGithubToken, true, false,
         "deploy notes", "c55299147aff9bba50ebd4be264749c0d30eb5ef3b6715f39673076e8fef2fd9"},
        {"detected key inside the title", "copy " + kGithubToken, "copy " + kGithubToken, true, false,
         "GitHub · 保護された項目", "d5d6d9c7aa026dad3cac18ae5b7f47168c7a80f9161c962c31bf12d968419075"},
        {"forced without any credential", "shopping list", "milk", true, true, "shopping list",
         "f3b8048245694dad1825ba538dac3ea9bdefa9dbae8a9287a2924cf2135d4982"},
        {"forced with an unsafe title", "a@b.example", "milk", true, true, "API · 保護された項目",
         "f3b8048245694dad1825ba538dac3ea9bdefa9dbae8a9287a2924cf2135d4982"},
        {"title holds an extracted value", "pw abcdefghijklmnop", env, true, false, "Token · 保護された項目",
         "676b9e82f39e267d409009c67dbdc2079ac04e984a5ba3ffca8947e2ad13111f"},
        {"forced without a body", "plain title", "nothing secret here", false, true, "plain title"},
        // The whole text is a field of its own, so a title that repeats it is masked too.
        {"title repeats the text", "milk", "milk", true, true, "API · 保護された項目",
         "f3b8048245694dad1825ba538dac3ea9bdefa9dbae8a9287a2924cf2135d4982"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto clip = textClip(c.title, c.text);
        // A case without a body passes nullopt, as any bodiless insert does.
        const std::optional<ClipPayload> payload =
            c.withPayload ? std::optional(ClipPayload::fromText(c.text)) : std::nullopt;
        ASSERT_TRUE(store().insert(clip, payload, c.forceSecret));
        const auto row = stored(clip.id);
        // Every case ends protected: a masked row with a fixed placeholder text, the kind "secret"
        // and no body in the row.
        EXPECT_TRUE(row.isSecret);
        EXPECT_EQ(row.title, c.expectedTitle);
        EXPECT_EQ(row.text, "本人確認してコピー");
        EXPECT_EQ(row.kind, "secret");
        EXPECT_TRUE(payloadIsNull(clip.id));
        if (c.withPayload) {
            const std::string ref = vaultRefOf(clip.id);
            // 41 characters: the 5-character "item-" prefix and a 36-character canonical UUID.
            EXPECT_EQ(ref.size(), 41u);
            EXPECT_EQ(ref.rfind("item-", 0), 0u);
            EXPECT_TRUE(Uuid::isCanonical(ref.substr(5)));
            // Reading the vault item requires user presence.
            EXPECT_EQ(keychain_->storedProtection(KeychainVault::defaultService, ref), KeychainProtection::userPresence);
            const auto item = vaulted(clip.id);
            EXPECT_EQ(item.payload, *payload);
            // The vault keeps the original title and text that the masked row hides.
            EXPECT_EQ(item.originalTitle, c.title);
            EXPECT_EQ(item.originalText, c.text);
            // Field names are recorded only when a body went to the vault; the bodiless case gets
            // none.
            EXPECT_TRUE(row.credentialFields.has_value());
            EXPECT_EQ(digestOf(clip.id), c.digest);
        } else {
            // A forced clip without a body writes nothing to the vault and keeps an empty
            // vault_ref.
            EXPECT_EQ(vaultRefOf(clip.id), "");
            EXPECT_FALSE(row.credentialFields.has_value());
        }
    }
}

TEST_F(ClipStoreItemsTest, CredentialFieldNamesAreRecordedOnlyForBodies) {
    auto withFields = textClip("env", "API_KEY=" + std::string(24, 'k') + "\nDB_PASSWORD=" + std::string(20, 'p'));
    ASSERT_TRUE(store().insert(withFields, ClipPayload::fromText(withFields.text)));
    // Each assignment's key becomes a lowercased field name, and "text" follows them.
    EXPECT_EQ(stored(withFields.id).credentialFields, (std::vector<std::string>{"api_key", "db_password", "text"}));

    // The payload's text stands in for an empty metadata text.
    auto fromPayload = textClip("key", "");
    ASSERT_TRUE(store().insert(fromPayload, ClipPayload::fromText(kGithubToken)));
    // With empty metadata text, the payload's token is scanned instead, giving the single field
    // name "value".
    EXPECT_EQ(stored(fromPayload.id).credentialFields, (std::vector<std::string>{"value"}));

    auto noBody = textClip("kept", "kept");
    noBody.credentialFields = std::vector<std::string>{"caller_token"};
    ASSERT_TRUE(store().insert(noBody, std::nullopt, true));
    // Without a body, the caller's field names are kept as given instead of derived.
    EXPECT_EQ(stored(noBody.id).credentialFields, noBody.credentialFields);
}

TEST_F(ClipStoreItemsTest, EveryFieldNameOfALongEnvFileSurvivesTheListingAnUpdateAndAReopen) {
    // More names than 16 bits count.
    constexpr int kKeys = 69'999;
    std::string text;
    std::vector<std::string> names;
    for (int i = 0; i < kKeys; ++i) {
        names.push_back("key_" + std::to_string(i));
        // The keys are upper-case here, while the expected names are lowercased.
        text += "KEY_" + std::to_string(i) + "=value" + std::to_string(i) + "\n";
    }
    text += "DB_PASSWORD=" + std::string(20, 'p');
    names.insert(names.end(), {"db_password", "text"});
    auto clip = textClip("env", text);
    // Forced protected, so the field names come from this long body and are stored with the row.
    ASSERT_TRUE(store().insert(clip, ClipPayload::fromText(text), true));
    const auto expectAllNames = [&](const char* when) {
        SCOPED_TRACE(when);
        const auto fields = stored(clip.id).credentialFields;
        ASSERT_TRUE(fields);
        ASSERT_EQ(fields->size(), names.size());
        EXPECT_TRUE(*fields == names);
    };
    expectAllNames("listed");
    auto renamed = stored(clip.id);
    renamed.title = "renamed";
    // A title update rewrites the row's metadata and must carry every name through.
    store().update(renamed);
    expectAllNames("after a title update");
    // A reopen empties the listing cache, so the names are read back from storage.
    reopen();
    expectAllNames("after a reopen");
    EXPECT_EQ(stored(clip.id).title, "renamed");
}

TEST_F(ClipStoreItemsTest, EqualBodiesHaveEqualDigestsProtectedOrNot) {
    const auto body = ClipPayload::fromText("same body");
    const auto a = textClip("a", "same body");
    const auto b = textClip("b", "same body");
    const auto c = textClip("c", "same body");
    ASSERT_TRUE(store().insert(a, body));
    ASSERT_TRUE(store().insert(b, body));
    // c is forced into the vault, yet its digest still matches the ordinary rows.
    ASSERT_TRUE(store().insert(c, body, true));
    EXPECT_EQ(digestOf(a.id), digestOf(b.id));
    EXPECT_EQ(digestOf(a.id), digestOf(c.id));
}

TEST_F(ClipStoreItemsTest, AFailingRowAfterTheVaultWriteLeavesTheItemAndNoRow) {
    // A trigger makes the row's insert fail after the vault item is written.
    raw().exec("CREATE TRIGGER refuse BEFORE INSERT ON items BEGIN SELECT RAISE(ABORT,'refused'); END");
    const auto clip = textClip("k", kGithubToken);
    EXPECT_TRUE(thrownPasteError([&] { store().insert(clip, ClipPayload::fromText(kGithubToken)); })
                    .isStorage("書き込みに失敗しました"));
    EXPECT_EQ(keychain_->size(), 1u);  // the orphaned item
    EXPECT_FALSE(store().contains(clip.id));
    // The failed row left no change-log entry either.
    EXPECT_EQ(changeCount(), 0);
    // A vault failure writes no row either.
    raw().exec("DROP TRIGGER refuse");
    // The mock keychain fails its next add with this status, which reaches the caller unchanged as
    // a keychain error.
    keychain_->failNextAdd(-25299);
    EXPECT_TRUE(thrownPasteError([&] { store().insert(clip, ClipPayload::fromText(kGithubToken)); }).isKeychain(-25299));
    EXPECT_FALSE(store().contains(clip.id));
    // With both faults gone, the same clip goes in, so neither failed attempt left its id taken.
    EXPECT_TRUE(store().insert(clip, ClipPayload::fromText(kGithubToken)));
}

TEST_F(ClipStoreItemsTest, ListingSkipsTheTrashUnlessAskedAndKeepsTableOrderForTies) {
    EXPECT_TRUE(store().list(true).empty());
    // An empty store reports change sequence 0.
    EXPECT_EQ(store().changeSequence(), 0);
    const auto older = textClip("older", "1", 100);
    const auto tieFirst = textClip("tie first", "2", 200);
    const auto tieSecond = textClip("tie second", "3", 200);
    const auto newest = textClip("newest", "4", 300);
    // The timestamps 100, 200, 200 and 300 decide the listing order; the insertion order settles
    // the tie.
    for (const auto& clip : {older, tieFirst, tieSecond, newest}) ASSERT_TRUE(store().insert(clip, ClipPayload::fromText(clip.text)));
    store().setDeleted(newest.id, true);
    auto titles = [](const std::vector<ClipMetadata>& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item.title);
        return out;
    };
    // Newest timestamp first, the two clips at 200 in insertion order, and the trashed newest only
    // when trash is included.
    EXPECT_EQ(titles(store().list(false)), (std::vector<std::string>{"tie first", "tie second", "older"}));
    EXPECT_EQ(titles(store().list(true)), (std::vector<std::string>{"newest", "tie first", "tie second", "older"}));
}

TEST_F(ClipStoreItemsTest, ListingDecryptsOnlyRowsWhoseMetadataWasRewritten) {
    const auto a = textClip("a", "a");
    const auto b = textClip("b", "b");
    ASSERT_TRUE(store().insert(a, ClipPayload::fromText("a")));
    ASSERT_TRUE(store().insert(b, ClipPayload::fromText("b")));
    ASSERT_EQ(store().list(true).size(), 2u);
    // Damage the middle of b's sealed blob but keep nonce, tag and length: a cached row is not
    // decrypted again, so the damage goes unnoticed while the stamp is unchanged.
    Bytes damaged = *raw().blob("SELECT meta FROM items WHERE id=?", b.id);
    damaged[14] ^= 0x01;
    raw().setBlob("UPDATE items SET meta=? WHERE id=?", damaged, b.id);
    // Rewrite a's metadata with a fresh seal: a new stamp, so a alone is decrypted again.
    auto rewritten = a;
    rewritten.title = "rewritten";
    raw().setBlob("UPDATE items SET meta=? WHERE id=?",
                  Cipher::seal(Json::dumpBytes(rewritten.toJson()), key_, std::string(CipherContext::kItemMetadataPrefix) + a.id), a.id);
    const auto items = store().list(true);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].title, "rewritten");
    // b's damaged blob is served from the cache, so b still lists with its old title.
    EXPECT_EQ(items[1].title, "b");
    // A fresh store has nothing cached and meets b's damage.
    reopen();
    EXPECT_ANY_THROW(store().list(true));
}

TEST_F(ClipStoreItemsTest, MetadataShorterThanAStampIsNeverCached) {
    const auto clip = textClip("short", "short");
    ASSERT_TRUE(store().insert(clip, ClipPayload::fromText("short")));
    // Per the test's name, a blob this short is shorter than a stamp, so no cache entry can be
    // made for it.
    raw().setBlob("UPDATE items SET meta=? WHERE id=?", Bytes(28, 0), clip.id);
    EXPECT_ANY_THROW(store().list(true));
    EXPECT_ANY_THROW(store().list(true));  // opened again, not remembered
}

TEST_F(ClipStoreItemsTest, FullListingPrunesTheCacheOfVanishedRows) {
    const auto a = textClip("a", "a");
    const auto b = textClip("b", "b");
    ASSERT_TRUE(store().insert(a, ClipPayload::fromText("a")));
    ASSERT_TRUE(store().insert(b, ClipPayload::fromText("b")));
    ASSERT_EQ(store().list(true).size(), 2u);
    const Bytes sealedMeta = *raw().blob("SELECT meta FROM items WHERE id=?", a.id);
    // Deleted behind the store's back, so the next full listing has to drop a's cache entry.
    raw().exec("DELETE FROM items WHERE id='" + a.id + "'");
    ASSERT_EQ(store().list(true).size(), 1u);
    // Put the same sealed blob back: were a's entry still cached, the damaged copy would be served.
    Bytes damaged = sealedMeta;
    damaged[14] ^= 0x01;
    // The meta, digest and updated values only recreate the row; the next statement replaces meta.
    raw().exec("INSERT INTO items(id,meta,digest,updated) VALUES('" + a.id + "',x'00','d',0)");
    raw().setBlob("UPDATE items SET meta=? WHERE id=?", damaged, a.id);
    // The damaged copy is opened and throws, which shows that a's old entry is gone.
    EXPECT_ANY_THROW(store().list(true));
}

TEST_F(ClipStoreItemsTest, TrashedBodiesAreUnreadableUntilRestored) {
    const auto clip = textClip("t", "t");
    ASSERT_TRUE(store().insert(clip, ClipPayload::fromText("t")));
    store().setDeleted(clip.id, true);
    // A trashed body reads as missingPayload even though the row still holds it.
    EXPECT_EQ(thrownPasteError([&] { store().payload(clip.id, false); }).kind(), PasteError::Kind::missingPayload);
    EXPECT_FALSE(payloadIsNull(clip.id));
    store().setDeleted(clip.id, false);
    EXPECT_EQ(store().payload(clip.id, false), ClipPayload::fromText("t"));
    // An unknown id gets the same kind.
    EXPECT_EQ(thrownPasteError([&] { store().payload("no such id", false); }).kind(), PasteError::Kind::missingPayload);
}

TEST_F(ClipStoreItemsTest, ProtectedBodiesNeedTheUserAndAcceptABareBody) {
    const auto clip = textClip("k", kGithubToken);
    const auto body = ClipPayload::fromText(kGithubToken);
    ASSERT_TRUE(store().insert(clip, body));
    // Without the prompt flag, a protected body is refused as secretLocked before the vault is
    // read or the user is asked.
    EXPECT_EQ(thrownPasteError([&] { store().payload(clip.id, false); }).kind(), PasteError::Kind::secretLocked);
    EXPECT_EQ(vault_->gets, 0);
    EXPECT_EQ(authenticator_->promptCount(), 0u);
    EXPECT_EQ(store().payload(clip.id, true), body);
    // One successful read prompts the user once.
    EXPECT_EQ(authenticator_->promptCount(), 1u);

    // The user cancels: the keychain's status comes through unchanged.
    authenticator_->script({AuthenticationOutcome::cancelled});
    // The scripted cancel reaches the caller as a keychain error carrying this status.
    EXPECT_TRUE(thrownPasteError([&] { store().payload(clip.id, true); }).isKeychain(-128));

    // A vault item holding a bare body (no wrapper) reads as that body.
    const std::string bareRef = "item-" + Uuid::random();
    const auto bare = ClipPayload::fromText("bare body");
    // A bare payload's JSON, lzfse-compressed, with no VaultedClip wrapper around it.
    vault_->put(lzfse::encode(Json::dumpBytes(bare.toJson())), bareRef, true);
    raw().exec("UPDATE items SET vault_ref='" + bareRef + "' WHERE id='" + clip.id + "'");
    EXPECT_EQ(store().payload(clip.id, true), bare);
}

TEST_F(ClipStoreItemsTest, TheLockIsGivenUpWhileTheVaultAsksTheUser) {
    const auto secret = textClip("k", kGithubToken);
    ASSERT_TRUE(store().insert(secret, ClipPayload::fromText(kGithubToken)));
    const auto other = textClip("other", "other");
    // Runs inside the vault read, while payload() is waiting on the user.
    vault_->beforeGet = [&] {
        // Another thread inserts and lists while this one waits for the user; were the lock still
        // held, it would wait forever (the future would time out).
        auto work = std::async(std::launch::async, [&] {
            EXPECT_TRUE(store().insert(other, ClipPayload::fromText("other")));
            return store().list(false).size();
        });
        // The worker's results are checked only once it has finished within the ten-second bound.
        ASSERT_EQ(work.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // The secret and the new clip make two live clips.
        EXPECT_EQ(work.get(), 2u);
    };
    EXPECT_EQ(store().payload(secret.id, true), ClipPayload::fromText(kGithubToken));
    // One vault read for the one protected payload.
    EXPECT_EQ(vault_->gets, 1);
}

TEST_F(ClipStoreItemsTest, UpdateMovesOnlyTitleAndBoardPlacement) {
    const auto clip = textClip("old title", "body", 100);
    ASSERT_TRUE(store().insert(clip, ClipPayload::fromText("body")));
    const auto before = store().syncRecord(clip.id);
    const auto board = store().createBoard("Work");
    // The board exists before the clock moves, so only the update happens 5 s later.
    clock_.advance(5000);
    auto changed = clip;
    changed.title = "new title";
    changed.boardID = board.id;
    changed.boardOrder = 7;
    // text, kind, timestamp and source change too, and update must ignore all of them.
    changed.text = "other text";
    changed.kind = "link";
    changed.timestamp = 999;
    changed.source = "Elsewhere";
    store().update(changed);
    auto expected = clip;
    expected.title = "new title";
    expected.boardID = board.id;
    expected.boardOrder = 7;
    // Only the title, board id and board order moved; everything else is still the inserted clip.
    EXPECT_EQ(store().list(false).front(), expected);
    EXPECT_EQ(raw().integer("SELECT updated FROM items WHERE id=?", clip.id), clock_.nowMillis());
    // The update falls in a later millisecond, so its version starts the counter at 0.
    EXPECT_EQ(store().syncRecord(clip.id)->version, (SyncVersion{clock_.nowMillis(), 0, "mac"}));
    EXPECT_EQ(changeCount("update"), 1);
    EXPECT_EQ(rowCount("desktop_history"), 1);  // the state it left
    // Versions are ordered, and the update's version ranks above the insert's.
    EXPECT_GT(store().syncRecord(clip.id)->version, before->version);
}

TEST_F(ClipStoreItemsTest, UpdateKeepsClipsInOrOutOfTheVaultAndTheVaultBoardForProtectedOnes) {
    const auto ordinary = textClip("plain", "plain");
    const auto secret = textClip("k", kGithubToken);
    ASSERT_TRUE(store().insert(ordinary, ClipPayload::fromText("plain")));
    ASSERT_TRUE(store().insert(secret, ClipPayload::fromText(kGithubToken)));
    Pinboard vaultBoard;
    vaultBoard.name = "API";
    // A board named "API" saved through saveBoard, on which ordinary clips are refused.
    store().saveBoard(vaultBoard);
    const auto work = store().createBoard("Work");
    // The protected clip's stored row, masked fields included, is what update receives.
    const auto secretRow = store().syncRecord(secret.id)->metadata;

    struct Case {
        const char* name;
        ClipMetadata metadata;
        std::optional<std::string> error;
    };
    // Copies the metadata with a new board id and, when one is given, a new isSecret flag.
    auto with = [](ClipMetadata m, std::optional<std::string> boardID, std::optional<bool> isSecret = {}) {
        m.boardID = std::move(boardID);
        if (isSecret) m.isSecret = *isSecret;
        return m;
    };
    // Boards that do not exist are accepted for both kinds; only the API board for an ordinary
    // clip and a flip of isSecret are refused.
    const Case cases[] = {
        {"ordinary onto the vault board", with(ordinary, vaultBoard.id), "APIボードは金庫専用です"},
        {"ordinary onto a board", with(ordinary, work.id), std::nullopt},
        {"ordinary onto a board that does not exist", with(ordinary, "NO-SUCH-BOARD"), std::nullopt},
        {"protected onto the vault board", with(secretRow, vaultBoard.id), std::nullopt},
        {"protected onto a board that does not exist", with(secretRow, "NO-SUCH-BOARD"), std::nullopt},
        {"ordinary made protected", with(ordinary, std::nullopt, true), "金庫への変更には専用の保護処理が必要です"},
        {"protected made ordinary", with(secretRow, std::nullopt, false), "金庫への変更には専用の保護処理が必要です"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto changes = changeCount();
        const auto history = rowCount("desktop_history");
        // Taken before each case, so a refused update can be shown to leave the version alone.
        const auto versionBefore = store().syncRecord(c.metadata.id)->version;
        if (c.error) {
            EXPECT_TRUE(thrownPasteError([&] { store().update(c.metadata); }).isStorage(*c.error));
            EXPECT_EQ(changeCount(), changes);
            EXPECT_EQ(rowCount("desktop_history"), history);
            EXPECT_EQ(store().syncRecord(c.metadata.id)->version, versionBefore);
        } else {
            store().update(c.metadata);
            EXPECT_EQ(store().syncRecord(c.metadata.id)->metadata.boardID, c.metadata.boardID);
        }
        // A millisecond apart, so each accepted update gets its own wall time.
        clock_.advance(1);
    }
    // An id with no row fails as missingPayload.
    EXPECT_EQ(thrownPasteError([&] { store().update(textClip("ghost", "ghost")); }).kind(),
              PasteError::Kind::missingPayload);
}

TEST_F(ClipStoreItemsTest, TrashAndRestoreAdvanceTheVersionAndLogEveryCall) {
    const auto clip = textClip("t", "t");
    ASSERT_TRUE(store().insert(clip, ClipPayload::fromText("t")));
    const auto inserted = store().syncRecord(clip.id)->version;
    store().setDeleted(clip.id, true);
    // Trashing a clip that is already trashed still logs the change and archives again.
    store().setDeleted(clip.id, true);
    const auto record = store().syncRecord(clip.id);
    EXPECT_TRUE(record->deleted);
    // The insert and both deletes share a millisecond, so the wall stays and each delete raises
    // the counter, first to 1 and then to 2.
    EXPECT_EQ(record->version, (SyncVersion{inserted.wall, 2, "mac"}));  // same millisecond: counter moves
    EXPECT_EQ(changeCount("delete"), 2);
    EXPECT_EQ(rowCount("desktop_history"), 2);
    store().setDeleted(clip.id, false);
    EXPECT_FALSE(store().syncRecord(clip.id)->deleted);
    EXPECT_EQ(changeCount("restore"), 1);

    // An id without a row: only the log moves.
    const auto sequence = store().changeSequence();
    // No row for this id, so only the change log grows, by one.
    store().setDeleted("NO-SUCH-ID", true);
    EXPECT_EQ(store().changeSequence(), sequence + 1);
    EXPECT_EQ(rowCount("items"), 1);
    // The single sync_versions row belongs to the clip's trash and restore.
    EXPECT_EQ(rowCount("sync_versions"), 1);
}

TEST_F(ClipStoreItemsTest, EveryInsertRaisesTheChangeSequence) {
    std::int64_t last = store().changeSequence();
    for (int i = 0; i < 3; ++i) {
        // Each insert, each with a different body, must raise the sequence strictly.
        ASSERT_TRUE(store().insert(textClip("c", "c"), ClipPayload::fromText("c" + std::to_string(i))));
        EXPECT_GT(store().changeSequence(), last);
        last = store().changeSequence();
    }
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

TEST_F(ClipStoreItemsTest, RestoringTheTrashTouchesOnlyTrashedClipsInOneStep) {
    const auto live = textClip("live", "stays");
    const auto first = textClip("first", "one", 1'700'000'001);
    const auto second = textClip("second", "two", 1'700'000'002);
    for (const auto& clip : {live, first, second}) ASSERT_TRUE(store().insert(clip, ClipPayload::fromText(clip.text)));
    store().setDeleted(first.id, true);
    store().setDeleted(second.id, true);
    // Taken after the trashing, so only the restore's effect is compared.
    const auto versionsBefore = store().syncVersions();
    const std::int64_t changesBefore = rowCount("changes");

    // Returns the restored ids, first then second, without the live clip.
    EXPECT_EQ(store().restoreAllDeleted(), (std::vector<std::string>{first.id, second.id}));
    EXPECT_EQ(store().list(false).size(), 3u);
    // One "restore" entry per trashed clip and none for the live one, whose version stays.
    EXPECT_EQ(rowCount("changes"), changesBefore + 2);
    EXPECT_EQ(raw().integer("SELECT COUNT(*) FROM changes WHERE item_id=? AND operation='restore'", live.id), 0);
    const auto versionsAfter = store().syncVersions();
    // The live clip has a version entry afterwards only if it had one before, and an equal one.
    EXPECT_EQ(versionsAfter.count(live.id), versionsBefore.count(live.id));
    if (versionsBefore.count(live.id)) {
        EXPECT_EQ(versionsAfter.at(live.id), versionsBefore.at(live.id));
    }
    // A restored clip's version moves.
    EXPECT_NE(versionsAfter.at(first.id), versionsBefore.at(first.id));

    // Nothing trashed: nothing written.
    const std::int64_t sequence = store().changeSequence();
    // With nothing in the trash, the call returns no ids and the change sequence stays where it
    // was.
    EXPECT_TRUE(store().restoreAllDeleted().empty());
    EXPECT_EQ(store().changeSequence(), sequence);
}

}  // namespace
}  // namespace quorvel
