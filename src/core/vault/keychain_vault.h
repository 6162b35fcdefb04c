#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/platform/authenticator.h"
#include "core/platform/keychain.h"
#include "core/vault/vault.h"

namespace quorvel {

// The vault over the keychain: every item lives under one service, the id is its account.
//
//   "storage-key-v1"          the library key, 32 bytes, plain (when unlocked)
//   "item-" + UUID            a protected clip body, user presence
//   "oramo-config-" + UUID    the AI service key, 1..4096 bytes, plain (after first unlock)
//   "sync-tls-identity-rsa-v2" the sync host's identity archive, plain (when unlocked)
//   "probe-" + UUID           the command line's probe, user presence
//
// Every failure is PasteError: keychain(status) with the keychain's status unchanged, or integrity.
// The vault holds no mutable state and takes no lock; a protected read blocks while the user is
// asked, so callers release their own locks around it.
class KeychainVault final : public Vault {
public:
    static constexpr std::string_view defaultService = "zz.omberly.quorvel-paste";
    static constexpr std::string_view storageKeyAccount = "storage-key-v1";
    static constexpr std::string_view oramoConfigurationPrefix = "oramo-config-";
    static constexpr std::string_view clipBodyPrefix = "item-";
    static constexpr std::size_t maxOramoConfigurationBytes = 4096;
    static constexpr std::size_t storageKeyBytes = 32;
    // Shown by the authenticator when the vault makes a context of its own.
    static constexpr std::string_view localizedReason = "Quorvelの保護された項目を使用します";
    static constexpr std::chrono::seconds ownContextLifetime{60};

    // With an authenticationContext, every read goes through it (its owner sets its reason and
    // ends its life; the vault never invalidates it), so one authentication can cover many reads.
    // Without one, each read makes a context of its own that lives 60 s.
    explicit KeychainVault(std::shared_ptr<Keychain> keychain, std::string service = std::string(defaultService),
                           std::shared_ptr<AuthenticationContext> authenticationContext = nullptr,
                           const Clock& clock = Clock::system());

    const std::string& service() const noexcept { return service_; }

    void put(std::span<const std::uint8_t> bytes, const std::string& id, bool isProtected) override;
    [[nodiscard]] Bytes get(const std::string& id, bool authenticate) override;
    // Only a protected clip body ("item-" ids) can be removed this way; any other id is integrity.
    void remove(const std::string& id) override;

    // Stores the AI service key: the id must start with "oramo-config-" and the key be 1 to 4096
    // bytes, else integrity before the keychain is touched.
    void putOramoConfiguration(std::span<const std::uint8_t> bytes, const std::string& id);
    // Deletes an AI service key that a newer one replaced. An id without the prefix is integrity;
    // an absent item is no failure; any other keychain status is thrown.
    void removeOramoConfiguration(const std::string& id);

    // The 256-bit library key. Created from random bytes when the item is absent; a stored item of
    // another length is integrity, and any other read failure is passed on without making a key.
    [[nodiscard]] Bytes storageKey();

private:
    void removeItem(const std::string& id);
    void add(std::span<const std::uint8_t> bytes, const std::string& id, KeychainProtection protection);

    std::shared_ptr<Keychain> keychain_;
    std::string service_;
    std::shared_ptr<AuthenticationContext> context_;
    const Clock& clock_;
};

}  // namespace quorvel
