#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/platform/keychain.h"

namespace quorvel::testing {

// A Keychain in memory with the same statuses and the same add-only rule as the real one:
// badParameter for an empty service or account, duplicateItem for an existing item (which stays
// unchanged), itemNotFound for an absent one, and userPresence items read only after the injected
// Authenticator succeeds for the read's context (interactionNotAllowed, userCanceled, authFailed).
// Tests can inject one failure status for the next add or read, and inspect items directly.
class MemoryKeychain final : public Keychain {
public:
    explicit MemoryKeychain(std::shared_ptr<Authenticator> authenticator);

    [[nodiscard]] std::int32_t add(std::string_view service, std::string_view account,
                                   std::span<const std::uint8_t> data, KeychainProtection protection) override;
    [[nodiscard]] KeychainRead read(std::string_view service, std::string_view account,
                                    AuthenticationContext& context) override;
    [[nodiscard]] std::int32_t remove(std::string_view service, std::string_view account) override;

    // The next add (or read) returns this status and changes nothing.
    void failNextAdd(std::int32_t status);
    void failNextRead(std::int32_t status);

    // Direct looks for assertions; they bypass protection and are not part of the seam.
    std::size_t size() const;
    std::optional<Bytes> storedData(std::string_view service, std::string_view account) const;
    std::optional<KeychainProtection> storedProtection(std::string_view service, std::string_view account) const;

private:
    struct Item {
        Bytes data;
        KeychainProtection protection;
    };
    using Key = std::pair<std::string, std::string>;
    const Item* find(std::string_view service, std::string_view account) const;

    std::shared_ptr<Authenticator> authenticator_;
    mutable std::mutex mutex_;  // guards items_ and the injected failures, never held while prompting
    std::map<Key, Item> items_;
    std::optional<std::int32_t> nextAddFailure_;
    std::optional<std::int32_t> nextReadFailure_;
};

}  // namespace quorvel::testing
