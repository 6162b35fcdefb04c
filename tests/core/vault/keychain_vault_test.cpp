#include <gtest/gtest.h>

#include <memory>

#include "core/util/error.h"
#include "core/util/uuid.h"
#include "core/vault/keychain_vault.h"
#include "support/memory_keychain.h"
#include "support/scripted_authenticator.h"
#include "support/thrown.h"

// What the vault itself decides: which protection each item gets, how it uses and owns contexts,
// and what storageKey() does with each keychain answer. The keychain contract (statuses, add-only,
// prompts) runs against both keychains in tests/platform/keychain.
namespace quorvel {
namespace {

using testing::MemoryKeychain;
using testing::ScriptedAuthenticator;
using testing::thrownKeychainStatus;
using Outcome = AuthenticationOutcome;

class KeychainVaultTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedAuthenticator> user = std::make_shared<ScriptedAuthenticator>();
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>(user);
    ManualClock clock;
    KeychainVault vault{keychain, std::string(KeychainVault::defaultService), nullptr, clock};

    std::optional<KeychainProtection> protectionOf(const std::string& account) const {
        return keychain->storedProtection(KeychainVault::defaultService, account);
    }
};

TEST_F(KeychainVaultTest, EachItemKindGetsItsProtectionClass) {
    const std::string clip = "item-" + Uuid::random();
    const std::string oramo = "oramo-config-" + Uuid::random();
    vault.put(toBytes("body"), clip, true);
    vault.put(toBytes("archive"), "sync-tls-identity-rsa-v2", false);
    vault.putOramoConfiguration(toBytes("key"), oramo);
    (void)vault.storageKey();

    EXPECT_EQ(protectionOf(clip), KeychainProtection::userPresence);
    EXPECT_EQ(protectionOf("sync-tls-identity-rsa-v2"), KeychainProtection::whenUnlockedThisDeviceOnly);
    EXPECT_EQ(protectionOf(oramo), KeychainProtection::afterFirstUnlockThisDeviceOnly);
    EXPECT_EQ(protectionOf("storage-key-v1"), KeychainProtection::whenUnlockedThisDeviceOnly);
    EXPECT_EQ(user->promptCount(), 0u);
}

TEST_F(KeychainVaultTest, ReplacedServiceKeyIsRemovedAndNothingElseCanBe) {
    const std::string oramo = "oramo-config-" + Uuid::random();
    vault.putOramoConfiguration(toBytes("key"), oramo);
    vault.put(toBytes("body"), "item-1", true);
    vault.removeOramoConfiguration(oramo);
    EXPECT_FALSE(keychain->storedData(KeychainVault::defaultService, oramo));
    EXPECT_NO_THROW(vault.removeOramoConfiguration(oramo)) << "an absent item is no failure";
    EXPECT_EQ(testing::thrownKind([&] { vault.removeOramoConfiguration("item-1"); }), PasteError::Kind::integrity);
    EXPECT_TRUE(keychain->storedData(KeychainVault::defaultService, "item-1"));
}

TEST_F(KeychainVaultTest, OnlyClipBodiesCanBeRemovedAsReplacedItems) {
    (void)vault.storageKey();
    const std::string oramo = "oramo-config-" + Uuid::random();
    vault.putOramoConfiguration(toBytes("key"), oramo);
    vault.put(toBytes("body"), "item-1", true);

    vault.remove("item-1");
    EXPECT_FALSE(keychain->storedData(KeychainVault::defaultService, "item-1"));
    EXPECT_NO_THROW(vault.remove("item-1")) << "an absent item is no failure";
    // A row naming the library key or the service key must not delete it.
    for (const std::string& other : {std::string("storage-key-v1"), oramo, std::string("sync-tls-identity-rsa-v2")}) {
        EXPECT_EQ(testing::thrownKind([&] { vault.remove(other); }), PasteError::Kind::integrity) << other;
    }
    EXPECT_TRUE(keychain->storedData(KeychainVault::defaultService, "storage-key-v1"));
    EXPECT_TRUE(keychain->storedData(KeychainVault::defaultService, oramo));
}

TEST_F(KeychainVaultTest, ItemsLiveUnderTheVaultsService) {
    KeychainVault fixture(keychain, "zz.omberly.quorvel-paste.sync-fixture", nullptr, clock);
    fixture.put(toBytes("a"), "probe-1", false);
    EXPECT_TRUE(keychain->storedData("zz.omberly.quorvel-paste.sync-fixture", "probe-1"));
    EXPECT_FALSE(keychain->storedData(KeychainVault::defaultService, "probe-1"));
    EXPECT_EQ(thrownKeychainStatus([&] { (void)vault.get("probe-1", false); }), -25300);
}

TEST_F(KeychainVaultTest, OwnContextPromptsWithTheReasonOnEveryAuthenticatedRead) {
    vault.put(toBytes("secret"), "item-A", true);
    user->answerAlways(Outcome::success);
    EXPECT_EQ(vault.get("item-A", true), toBytes("secret"));
    EXPECT_EQ(vault.get("item-A", true), toBytes("secret"));
    // A fresh context per read: nothing carries one authentication over to the next read.
    EXPECT_EQ(user->promptedReasons(),
              (std::vector<std::string>{"Quorvelの保護された項目を使用します", "Quorvelの保護された項目を使用します"}));
}

TEST_F(KeychainVaultTest, GivenContextCoversManyReadsAndIsNeverInvalidatedByTheVault) {
    auto context = std::make_shared<AuthenticationContext>("verify", std::chrono::seconds(90), clock);
    KeychainVault shared(keychain, std::string(KeychainVault::defaultService), context, clock);
    shared.put(toBytes("one"), "item-1", true);
    shared.put(toBytes("two"), "item-2", true);
    user->script({Outcome::success});

    EXPECT_EQ(shared.get("item-1", true), toBytes("one"));
    EXPECT_EQ(shared.get("item-2", true), toBytes("two"));
    EXPECT_EQ(user->promptedReasons(), std::vector<std::string>{"verify"});
    EXPECT_TRUE(context->isValid());

    // A read without authentication turns the flag on for that call, and never reuses the success.
    EXPECT_EQ(thrownKeychainStatus([&] { (void)shared.get("item-1", false); }), -25308);
    EXPECT_TRUE(context->interactionNotAllowed());
    EXPECT_EQ(shared.get("item-1", true), toBytes("one"));
    EXPECT_FALSE(context->interactionNotAllowed());
    EXPECT_EQ(user->promptCount(), 1u);

    // Once its owner's lifetime has passed, no read through it authenticates again.
    clock.advance(90'000);
    EXPECT_EQ(thrownKeychainStatus([&] { (void)shared.get("item-1", true); }), -25293);
    EXPECT_EQ(user->promptCount(), 1u);
}

TEST_F(KeychainVaultTest, PromptOutcomesBecomeKeychainErrors) {
    vault.put(toBytes("secret"), "item-A", true);
    const std::pair<Outcome, std::int32_t> cases[] = {
        {Outcome::cancelled, -128},
        {Outcome::failed, -25293},
    };
    for (const auto& [outcome, status] : cases) {
        user->script({outcome});
        EXPECT_EQ(thrownKeychainStatus([&] { (void)vault.get("item-A", true); }), status);
    }
}

TEST_F(KeychainVaultTest, StorageKeyPassesOnOtherReadFailuresWithoutMakingAKey) {
    for (const std::int32_t status : {KeychainStatus::interactionNotAllowed, KeychainStatus::notAvailable}) {
        keychain->failNextRead(status);
        EXPECT_EQ(thrownKeychainStatus([&] { (void)vault.storageKey(); }), status);
        EXPECT_EQ(keychain->size(), 0u);
    }
}

TEST_F(KeychainVaultTest, StorageKeyPassesOnAFailedStore) {
    keychain->failNextAdd(KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(thrownKeychainStatus([&] { (void)vault.storageKey(); }), KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(keychain->size(), 0u);
}

// A keychain that lets another process add the library key between the vault's read and add.
class RacingKeychain final : public Keychain {
public:
    RacingKeychain(std::shared_ptr<Keychain> inner, Bytes rivalKey) : inner_(std::move(inner)), rival_(rivalKey) {}
    std::int32_t add(std::string_view service, std::string_view account, std::span<const std::uint8_t> data,
                     KeychainProtection protection) override {
        if (!rivalDone_) {
            rivalDone_ = true;
            EXPECT_EQ(inner_->add(service, account, rival_, protection), KeychainStatus::success);
        }
        return inner_->add(service, account, data, protection);
    }
    KeychainRead read(std::string_view service, std::string_view account, AuthenticationContext& context) override {
        return inner_->read(service, account, context);
    }
    std::int32_t remove(std::string_view service, std::string_view account) override {
        return inner_->remove(service, account);
    }

private:
    std::shared_ptr<Keychain> inner_;
    Bytes rival_;
    bool rivalDone_ = false;
};

TEST_F(KeychainVaultTest, StorageKeyLosingARaceUsesTheWinnersKey) {
    const Bytes rival(32, 0x5a);
    KeychainVault racing(std::make_shared<RacingKeychain>(keychain, rival));
    EXPECT_TRUE(racing.storageKey() == rival);
    EXPECT_TRUE(keychain->storedData(KeychainVault::defaultService, "storage-key-v1") == rival);
    EXPECT_EQ(keychain->size(), 1u);
}

}  // namespace
}  // namespace quorvel
