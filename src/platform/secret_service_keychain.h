#pragma once
#include <filesystem>
#include <memory>

#include "core/platform/authenticator.h"
#include "core/platform/keychain.h"

namespace quorvel {

// The Keychain on the desktop's Secret Service (libsecret, session bus). One item per
// (service, account), both lookup attributes, plus the protection class as a third attribute, in
// the default collection (normally the login keyring, unlocked with the user's login).
//
// The Secret Service itself would replace an item with equal attributes, so add-only is built
// here: search, then create, under an exclusive lock file shared by every process of the program.
// userPresence is enforced by this class through the Authenticator before a secret is fetched.
// A locked collection is unlocked (by the Secret Service's own prompt) only for a read whose
// context allows interaction; adds never prompt. No secret value is logged or put in an error.
//
// Statuses besides those of Keychain: notAvailable when the Secret Service cannot be reached,
// noDefaultKeychain when there is no default collection to add to.
class SecretServiceKeychain final : public Keychain {
public:
    explicit SecretServiceKeychain(std::shared_ptr<Authenticator> authenticator,
                                   std::filesystem::path lockFile = defaultLockFile());

    [[nodiscard]] std::int32_t add(std::string_view service, std::string_view account,
                                   std::span<const std::uint8_t> data, KeychainProtection protection) override;
    [[nodiscard]] KeychainRead read(std::string_view service, std::string_view account,
                                    AuthenticationContext& context) override;
    [[nodiscard]] std::int32_t remove(std::string_view service, std::string_view account) override;

    // "$XDG_RUNTIME_DIR/quorvel/keychain.lock", or below the user's cache folder without a runtime
    // folder. Every process of one user must agree on it.
    static std::filesystem::path defaultLockFile();

private:
    std::shared_ptr<Authenticator> authenticator_;
    std::filesystem::path lockFile_;
};

}  // namespace quorvel
