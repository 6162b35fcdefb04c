/*
 * Runs one typed suite of vault expectations against each backend in VaultBackends, so the
 * in-memory keychain and the Secret Service keychain must give the same results and statuses. Each
 * test gets a fresh fixture: a ScriptedAuthenticator playing the user, a keychain built by the
 * backend around it, a random service name, and a KeychainVault over the keychain and service.
 * Failures are read back through thrownKeychainStatus and thrownKind, which return the status or
 * kind a call threw, or nullopt when it threw nothing. The authenticator's prompt count then shows
 * whether a call reached the user at all.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/util/uuid.h"
#include "core/vault/keychain_vault.h"
#include "support/memory_keychain.h"
#include "support/scripted_authenticator.h"
#include "support/thrown.h"
#include "vault_backends.h"

// The vault's promises, run against every keychain: the in-memory double that other tests rely
// on must behave like the real store.
namespace quorvel {
namespace {

using testing::ScriptedAuthenticator;
using testing::thrownKeychainStatus;
using testing::thrownKind;
using Outcome = AuthenticationOutcome;

template <typename Backend>
class VaultContractTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedAuthenticator> user = std::make_shared<ScriptedAuthenticator>();
    // Members initialise in declaration order, so user must stay above keychain and keychain above
    // vault. Otherwise the backend would be handed an unbuilt authenticator, or the vault an
    // unbuilt keychain.
    std::shared_ptr<Keychain> keychain = Backend::make(user);
    // Each test gets a service of its own, so items never leak between tests on a shared store.
    std::string service = "zz.omberly.quorvel-paste.test-" + Uuid::random();
    KeychainVault vault{keychain, service};

    // Calls get only for its throw and discards any bytes read. authenticate is passed straight
    // through, so false exercises the read that must not ask the user.
    std::optional<std::int32_t> readStatus(const std::string& id, bool authenticate) {
        return thrownKeychainStatus([&] { (void)vault.get(id, authenticate); });
    }
};

// Instantiates every test below once per backend, and VaultBackendNames labels each instance
// Memory or SecretService in the test output.
TYPED_TEST_SUITE(VaultContractTest, testing::VaultBackends, testing::VaultBackendNames);

// The storage key item is absent at first and is created as 32 bytes on the first request. Later
// requests, including one from a second vault over the same keychain and service, return those
// same bytes rather than a new key.
TYPED_TEST(VaultContractTest, FirstStorageKeyCreatesItSecondReturnsTheSameBytes) {
    EXPECT_EQ(this->readStatus("storage-key-v1", false), KeychainStatus::itemNotFound);
    const Bytes first = this->vault.storageKey();
    ASSERT_EQ(first.size(), 32u);
    EXPECT_TRUE(this->vault.storageKey() == first);
    KeychainVault other(this->keychain, this->service);
    EXPECT_TRUE(other.storageKey() == first);
    // Plain: never asks the user.
    EXPECT_TRUE(this->vault.get("storage-key-v1", false) == first);
    // Zero prompts shows that creating the storage key and reading it back both stay on the
    // no-interaction path.
    EXPECT_EQ(this->user->promptCount(), 0u);
}

// The lengths 31, 33 and 64 sit just under, just over and at double the 32 expected bytes. Each
// gets its own service suffix, so one bad item per length can be planted without tripping the
// duplicate rule.
TYPED_TEST(VaultContractTest, StoredKeyOfAnotherLengthIsIntegrityAndStaysAsItIs) {
    for (const std::size_t length : {31u, 33u, 64u}) {
        KeychainVault vault(this->keychain, this->service + "." + std::to_string(length));
        const Bytes wrong(length, 0x11);
        vault.put(wrong, "storage-key-v1", false);
        EXPECT_EQ(thrownKind([&] { (void)vault.storageKey(); }), PasteError::Kind::integrity) << length;
        // Asking a second time checks that the first integrity failure neither repaired nor
        // replaced the item. The next line confirms the planted bytes are still there.
        EXPECT_EQ(thrownKind([&] { (void)vault.storageKey(); }), PasteError::Kind::integrity) << length;
        EXPECT_EQ(vault.get("storage-key-v1", false), wrong) << "the library key item was replaced";
    }
}

// put only adds. A second put to an existing id fails with duplicateItem whether the new item is
// plain or protected, and the stored bytes stay those of the first put.
TYPED_TEST(VaultContractTest, DuplicatePutFailsAndKeepsTheFirstItem) {
    this->vault.put(toBytes("first"), "item-1", false);
    EXPECT_EQ(thrownKeychainStatus([&] { this->vault.put(toBytes("second"), "item-1", false); }),
              KeychainStatus::duplicateItem);
    EXPECT_EQ(thrownKeychainStatus([&] { this->vault.put(toBytes("second"), "item-1", true); }),
              KeychainStatus::duplicateItem);
    EXPECT_EQ(this->vault.get("item-1", false), toBytes("first"));

    // A protected item cannot be turned plain by adding over it.
    this->vault.put(toBytes("guarded"), "item-2", true);
    EXPECT_EQ(thrownKeychainStatus([&] { this->vault.put(toBytes("open"), "item-2", false); }),
              KeychainStatus::duplicateItem);
    // interactionNotAllowed on a plain read shows item-2 is still the protected first item.
    EXPECT_EQ(this->readStatus("item-2", false), KeychainStatus::interactionNotAllowed);
}

TYPED_TEST(VaultContractTest, ProtectedReadWithoutInteractionNeverPrompts) {
    this->vault.put(toBytes("token"), "probe-" + Uuid::random(), true);
    const std::string id = "item-" + Uuid::random();
    this->vault.put(toBytes("token"), id, true);
    // Even with every prompt set to succeed, a read with authenticate false must refuse with
    // interactionNotAllowed and leave the prompt count at zero.
    this->user->answerAlways(Outcome::success);
    EXPECT_EQ(this->readStatus(id, false), KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(this->user->promptCount(), 0u);

    EXPECT_EQ(this->vault.get(id, true), toBytes("token"));
    // The interactive read prompts exactly once, and it passes the vault's fixed reason text to
    // the authenticator.
    EXPECT_EQ(this->user->promptedReasons(), std::vector<std::string>{"Quorvelの保護された項目を使用します"});
}

TYPED_TEST(VaultContractTest, RefusedPromptsGiveTheirStatuses) {
    const std::string id = "item-" + Uuid::random();
    this->vault.put(toBytes("token"), id, true);
    // Scripted outcomes are used in order. The first read meets cancelled and reports
    // userCanceled, the second meets failed and reports authFailed, and each read prompts once.
    this->user->script({Outcome::cancelled, Outcome::failed});
    EXPECT_EQ(this->readStatus(id, true), KeychainStatus::userCanceled);
    EXPECT_EQ(this->readStatus(id, true), KeychainStatus::authFailed);
    EXPECT_EQ(this->user->promptCount(), 2u);
}

// With one shared 90 second AuthenticationContext on a manual clock, a single successful prompt
// covers both items and a further read after 89 000.
TYPED_TEST(VaultContractTest, ContextReusedWithinItsLifetimePromptsOnce) {
    ManualClock clock;
    auto context = std::make_shared<AuthenticationContext>("check", std::chrono::seconds(90), clock);
    KeychainVault vault(this->keychain, this->service, context);
    vault.put(toBytes("a"), "item-a", true);
    vault.put(toBytes("b"), "item-b", true);
    this->user->answerAlways(Outcome::success);

    EXPECT_EQ(vault.get("item-a", true), toBytes("a"));
    EXPECT_EQ(vault.get("item-b", true), toBytes("b"));
    clock.advance(89'000);
    EXPECT_EQ(vault.get("item-a", true), toBytes("a"));
    EXPECT_EQ(this->user->promptCount(), 1u);

    // The extra 1 000 brings the total to 90 000, the full lifetime, and from there the context no
    // longer covers reads.
    clock.advance(1'000);
    // The expired context yields authFailed without a fresh prompt, so the count stays at one.
    EXPECT_EQ(thrownKeychainStatus([&] { (void)vault.get("item-a", true); }), KeychainStatus::authFailed);
    EXPECT_EQ(this->user->promptCount(), 1u);
}

// Cases probe the size bounds 1 and 4096 and the prefix rule. The id must begin with the exact
// lowercase oramo-config- and carry something after it. Every rejected case must throw integrity
// and leave nothing stored.
TYPED_TEST(VaultContractTest, OramoConfigurationBoundsAndPrefix) {
    struct Case {
        std::string id;
        std::size_t bytes;
        bool accepted;
    };
    const std::string uuid = Uuid::random();
    const Case cases[] = {
        {"oramo-config-" + uuid, 4096, true},
        {"oramo-config-1", 1, true},
        {"oramo-config-2", 4097, false},
        {"oramo-config-3", 0, false},
        {"oramo-config", 10, false},
        {"ORAMO-CONFIG-" + uuid, 10, false},
        {"item-oramo-config-" + uuid, 10, false},
    };
    for (const Case& c : cases) {
        const Bytes key(c.bytes, 'k');
        const auto kind = thrownKind([&] { this->vault.putOramoConfiguration(key, c.id); });
        if (c.accepted) {
            EXPECT_EQ(kind, std::nullopt) << c.id << " " << c.bytes;
            EXPECT_EQ(this->vault.get(c.id, false), key) << c.id;
        } else {
            EXPECT_EQ(kind, PasteError::Kind::integrity) << c.id << " " << c.bytes;
            // itemNotFound on the rejected id shows the check runs before anything is written.
            EXPECT_EQ(this->readStatus(c.id, false), KeychainStatus::itemNotFound) << "written: " << c.id;
        }
    }
    EXPECT_EQ(this->user->promptCount(), 0u);
}

TYPED_TEST(VaultContractTest, BinaryItemsRoundTripWithoutPrompt) {
    // The sync host's identity archive: a few kilobytes of any byte values, readable without asking.
    Bytes archive(6000);
    // Casting i * 7 + i / 256 to a byte hits every value within each block of 256 and shifts by
    // one for each block, so a truncated or offset copy compares unequal. For example, i = 300
    // gives 2100 + 1 = 2101, stored as 2101 mod 256 = 53.
    for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    this->vault.put(archive, "sync-tls-identity-rsa-v2", false);
    EXPECT_TRUE(this->vault.get("sync-tls-identity-rsa-v2", false) == archive);
    // An empty value must be stored and read back as empty, not reported as absent.
    this->vault.put(Bytes{}, "probe-empty", false);
    EXPECT_EQ(this->vault.get("probe-empty", false), Bytes{});
    EXPECT_EQ(this->user->promptCount(), 0u);
}

// An unknown id gives itemNotFound even when prompting is allowed. An empty id on get or put, and
// an empty service name on put, give badParameter instead.
TYPED_TEST(VaultContractTest, AbsentAndMalformedIdsGiveTheirStatuses) {
    EXPECT_EQ(this->readStatus("item-" + Uuid::random(), true), KeychainStatus::itemNotFound);
    EXPECT_EQ(this->readStatus("", false), KeychainStatus::badParameter);
    EXPECT_EQ(thrownKeychainStatus([&] { this->vault.put(toBytes("x"), "", false); }), KeychainStatus::badParameter);
    KeychainVault nameless(this->keychain, "");
    EXPECT_EQ(thrownKeychainStatus([&] { nameless.put(toBytes("x"), "item-1", false); }),
              KeychainStatus::badParameter);
    EXPECT_EQ(this->user->promptCount(), 0u);
}

TYPED_TEST(VaultContractTest, RemoveDeletesOnlyThatItemAndNeverPrompts) {
    this->vault.put(toBytes("first"), "item-a", true);
    this->vault.put(toBytes("second"), "item-b", false);
    // remove goes straight to the keychain by service and id and returns a status instead of
    // throwing. It deletes the protected item without prompting.
    EXPECT_EQ(this->keychain->remove(this->service, "item-a"), KeychainStatus::success);
    EXPECT_EQ(this->readStatus("item-a", true), KeychainStatus::itemNotFound);
    // A second remove of the same id reports itemNotFound, and an empty id reports badParameter.
    EXPECT_EQ(this->keychain->remove(this->service, "item-a"), KeychainStatus::itemNotFound);
    EXPECT_EQ(this->keychain->remove(this->service, ""), KeychainStatus::badParameter);
    EXPECT_EQ(this->vault.get("item-b", false), toBytes("second"));
    // A removed id can be added again.
    this->vault.put(toBytes("third"), "item-a", false);
    EXPECT_EQ(this->vault.get("item-a", false), toBytes("third"));
    EXPECT_EQ(this->user->promptCount(), 0u);
}

}  // namespace
}  // namespace quorvel
