/*
 * Tests ClipStore's diagnostic and import-matching calls. verify counts rows and reads every
 * ordinary body. protectionSummary counts vault references and protected rows that still keep a
 * database body. verifyProtectedItems reads each vault item back through the authenticator and
 * checks its digest. metadataForSecretAlias finds live protected clips, and matchesImport compares
 * an exported record with the stored clip. addSecret inserts a clip whose text holds a
 * token-shaped value, which the store keeps as protected, and returns the stored metadata.
 */
#include "core/clip/vaulted_clip.h"
#include "core/store/store_fixture.h"
#include "lzfse/lzfse.h"

namespace quorvel {
namespace {

using testing::StoreTest;
using testing::thrownPasteError;

// A token-shaped value: this prefix followed by 36 characters, enough for insert to store the clip
// as protected.
const std::string kGithubToken = "ghp_" + std::string(36, 'e');
using Counters = ClipStore::Counters;

class ClipStoreDiagnosticsTest : public StoreTest {
protected:
    ClipMetadata addSecret(const std::string& title) {
        auto clip = textClip(title, "token " + kGithubToken);
        // The metadata comes back through syncRecord, so it carries the fields the store set when
        // protecting the clip, such as its secret alias.
        EXPECT_TRUE(store().insert(clip, ClipPayload::fromText(clip.text)));
        return store().syncRecord(clip.id)->metadata;
    }
};

TEST_F(ClipStoreDiagnosticsTest, EmptyLibraryCountsNothing) {
    EXPECT_EQ(store().verify(), (Counters{{"items", 0}, {"boards", 0}, {"normalPayloadsVerified", 0}, {"secrets", 0},
                                          {"missingPayloads", 0}}));
    EXPECT_EQ(store().protectionSummary(),
              (Counters{{"items", 0}, {"vaultReferences", 0}, {"vaultItemsWithNormalDBPayload", 0}}));
    EXPECT_EQ(store().verifyProtectedItems(), 0);
}

TEST_F(ClipStoreDiagnosticsTest, VerifyReadsEveryOrdinaryBodyAndCountsTheRest) {
    ASSERT_TRUE(store().insert(textClip("a", "a"), ClipPayload::fromText("a")));
    ASSERT_TRUE(store().insert(textClip("b", "b"), ClipPayload::fromText("b")));
    auto missing = textClip("m", "m");
    missing.missingPayload = true;
    ASSERT_TRUE(store().insert(missing, std::nullopt));
    addSecret("s");
    auto trashed = textClip("t", "t");
    ASSERT_TRUE(store().insert(trashed, ClipPayload::fromText("t")));
    store().setDeleted(trashed.id, true);
    store().createBoard("Work");
    // The trashed clip is left out, so items is 4: a, b, m and s. Only a and b have bodies read.
    // The secret is counted but not opened, so no prompt happens.
    EXPECT_EQ(store().verify(), (Counters{{"items", 4}, {"boards", 1}, {"normalPayloadsVerified", 2}, {"secrets", 1},
                                          {"missingPayloads", 1}}));
    EXPECT_EQ(authenticator_->promptCount(), 0u);
    EXPECT_EQ(store().protectionSummary(),
              (Counters{{"items", 4}, {"vaultReferences", 1}, {"vaultItemsWithNormalDBPayload", 0}}));

    // An ordinary body that does not open ends the check with the cipher's error.
    const auto damaged = textClip("d", "d");
    ASSERT_TRUE(store().insert(damaged, ClipPayload::fromText("d")));
    // The trashed clip's body, sealed for another row, is copied into damaged's row; it fails to
    // open, and verify throws.
    raw().exec("UPDATE items SET payload=(SELECT payload FROM items WHERE id='" + trashed.id + "') WHERE id='" +
               damaged.id + "'");
    EXPECT_ANY_THROW(store().verify());
}

TEST_F(ClipStoreDiagnosticsTest, VerifyFailsOnADamagedFileBeforeReadingBodies) {
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(store().insert(textClip("c", "c"), ClipPayload::fromText("body " + std::to_string(i))));
    // Writable schema lets the test aim digest_idx at the root page read from the boards entry;
    // after reopening, verify must report an integrity error before reading any bodies.
    raw().exec("PRAGMA writable_schema=ON");
    // Point the digest index at the wrong table root: the file still opens, but its index no longer
    // agrees with its rows.
    const auto itemsRoot = raw().integer("SELECT rootpage FROM sqlite_master WHERE name='boards'");
    raw().exec("UPDATE sqlite_master SET rootpage=" + std::to_string(itemsRoot) + " WHERE name='digest_idx'");
    reopen();
    EXPECT_EQ(thrownPasteError([&] { store().verify(); }).kind(), PasteError::Kind::integrity);
}

TEST_F(ClipStoreDiagnosticsTest, ProtectedItemsReadBackOnlyWhenTheirDigestsHold) {
    const auto first = addSecret("first");
    const auto second = addSecret("second");
    // Each protected item is read once through the authenticator, so two items mean two prompts.
    EXPECT_EQ(store().verifyProtectedItems(), 2);
    EXPECT_EQ(authenticator_->promptCount(), 2u);

    // A vault item whose body was replaced no longer matches the row's keyed digest.
    const std::string swapped = "item-" + Uuid::random();
    const VaultedClip other{ClipPayload::fromText("something else"), "t", "t"};
    // The replacement is a well-formed vault item: lzfse-compressed JSON stored under a fresh ref.
    // It opens, but its body no longer matches second's keyed digest, so verification reports
    // integrity.
    vault_->put(lzfse::encode(Json::dumpBytes(other.toJson())), swapped, true);
    raw().exec("UPDATE items SET vault_ref='" + swapped + "' WHERE id='" + second.id + "'");
    EXPECT_EQ(thrownPasteError([&] { store().verifyProtectedItems(); }).kind(), PasteError::Kind::integrity);

    // A protected row that also keeps a body in the database.
    raw().exec("UPDATE items SET payload=x'00' WHERE id='" + first.id + "'");
    EXPECT_EQ(store().protectionSummary().at("vaultItemsWithNormalDBPayload"), 1);
    EXPECT_EQ(thrownPasteError([&] { store().verifyProtectedItems(); }).kind(), PasteError::Kind::integrity);

    // The user refuses: the vault's error.
    raw().exec("UPDATE items SET payload=NULL");
    authenticator_->script({AuthenticationOutcome::cancelled});
    EXPECT_TRUE(thrownPasteError([&] { store().verifyProtectedItems(); }).isKeychain(-128));
}

TEST_F(ClipStoreDiagnosticsTest, SecretAliasFindsOnlyLiveProtectedClips) {
    const auto secret = addSecret("s");
    const auto trashedSecret = addSecret("gone");
    store().setDeleted(trashedSecret.id, true);
    const auto ordinary = textClip("o", "o");
    ASSERT_TRUE(store().insert(ordinary, ClipPayload::fromText("o")));
    // A live protected clip is found by its alias; a trashed secret, an ordinary clip and an
    // unknown alias all give the same storage text.
    EXPECT_EQ(store().metadataForSecretAlias(secret.secretAlias()), secret);
    const std::string unknown = "指定したキー名がありません。--secrets-listで確認してください。";
    for (const auto& alias : {trashedSecret.secretAlias(), ordinary.secretAlias(), std::string("api-000000000000")})
        EXPECT_TRUE(thrownPasteError([&] { store().metadataForSecretAlias(alias); }).isStorage(unknown)) << alias;
}

TEST_F(ClipStoreDiagnosticsTest, ImportRecordsMatchTheirStoredClips) {
    // The timestamp has a millisecond fraction, and a 0.001 change must break the match, so
    // timestamps are compared exactly.
    auto ordinary = textClip("o", "ordinary body", 1'700'000'000.125);
    ordinary.boardID = "BOARD";
    ordinary.boardOrder = 3;
    const auto body = ClipPayload::fromText("ordinary body");
    ASSERT_TRUE(store().insert(ordinary, body));
    auto bodiless = textClip("n", "n");
    ASSERT_TRUE(store().insert(bodiless, std::nullopt));
    // Exported as an ordinary clip, stored as a protected one.
    auto credential = textClip("c", "token " + kGithubToken);
    const auto credentialBody = ClipPayload::fromText(credential.text);
    ASSERT_TRUE(store().insert(credential, credentialBody));
    auto exportedSecret = store().syncRecord(credential.id)->metadata;
    auto forced = textClip("f", "f");
    // The third argument stores the clip as protected even without a body; its stored row stands
    // for a protected export with no body.
    ASSERT_TRUE(store().insert(forced, std::nullopt, true));
    const auto forcedRow = store().syncRecord(forced.id)->metadata;

    auto changed = [](ClipMetadata m, const std::function<void(ClipMetadata&)>& f) {
        f(m);
        return m;
    };
    struct Case {
        const char* name;
        ClipMetadata metadata;
        std::optional<ClipPayload> payload;
        bool matches;
    };
    // Every metadata field shown except kind must match, and bodies must match too. A missing body
    // matches only a bodiless row. A stored credential matches both its ordinary export with body
    // and its protected record. A protected record pointed at an ordinary clip's id does not
    // match.
    const Case cases[] = {
        {"identical", ordinary, body, true},
        {"unknown id", textClip("o", "ordinary body"), body, false},
        {"timestamp off in the last digit", changed(ordinary, [](auto& m) { m.timestamp += 0.001; }), body, false},
        {"another board", changed(ordinary, [](auto& m) { m.boardID.reset(); }), body, false},
        {"another order", changed(ordinary, [](auto& m) { m.boardOrder = 4; }), body, false},
        {"another source", changed(ordinary, [](auto& m) { m.source = "x"; }), body, false},
        {"another bundle", changed(ordinary, [](auto& m) { m.sourceBundle = "x"; }), body, false},
        {"another title", changed(ordinary, [](auto& m) { m.title = "x"; }), body, false},
        {"another text", changed(ordinary, [](auto& m) { m.text = "x"; }), body, false},
        {"another kind is not compared", changed(ordinary, [](auto& m) { m.kind = "link"; }), body, true},
        {"another body", ordinary, ClipPayload::fromText("other"), false},
        {"no body given for a stored body", ordinary, std::nullopt, false},
        {"bodiless", bodiless, std::nullopt, true},
        {"bodiless given a body", bodiless, ClipPayload::fromText("n"), false},
        {"ordinary export of a stored credential", credential, credentialBody, true},
        {"protected export of a stored credential", exportedSecret, credentialBody, true},
        {"protected export without body", forcedRow, std::nullopt, true},
        {"protected export of a stored ordinary clip", changed(exportedSecret, [&](auto& m) { m.id = bodiless.id; }),
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store().matchesImport(c.metadata, c.payload), c.matches);
    }
    // No case prompted, so protected rows are matched without reading their vault items.
    EXPECT_EQ(authenticator_->promptCount(), 0u);
}

}  // namespace
}  // namespace quorvel
