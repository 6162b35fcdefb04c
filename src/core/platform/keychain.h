#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/platform/authenticator.h"
#include "core/util/bytes.h"

namespace quorvel {

// Keychain result codes, the numbers the system reports and stores in PasteError::keychain.
namespace KeychainStatus {
constexpr std::int32_t success = 0;
constexpr std::int32_t userCanceled = -128;
constexpr std::int32_t badParameter = -50;
constexpr std::int32_t authFailed = -25293;
constexpr std::int32_t notAvailable = -25291;       // the keychain service cannot be reached
constexpr std::int32_t duplicateItem = -25299;
constexpr std::int32_t itemNotFound = -25300;
constexpr std::int32_t noDefaultKeychain = -25307;  // no default collection to add to
constexpr std::int32_t interactionNotAllowed = -25308;
}  // namespace KeychainStatus

// How an item may be read. The plain classes are readable without asking the user; userPresence
// items are read only after the Authenticator has proved the user present for the read's context.
enum class KeychainProtection {
    whenUnlockedThisDeviceOnly,
    afterFirstUnlockThisDeviceOnly,
    userPresence,
};

struct KeychainRead {
    std::int32_t status = KeychainStatus::success;
    std::optional<Bytes> data;  // present only on success
};

// Generic secret items identified by (service, account). There is no update, and an add never
// replaces an existing item; remove is only for items the program itself replaces or probes. Every result is a status above
// (or another keychain status for failures of the store itself); nothing is thrown.
//
// Implementations are safe to call from any thread; a read that prompts blocks its thread.
class Keychain {
public:
    virtual ~Keychain() = default;

    // Adds one item. Never prompts. An empty service or account gives badParameter; an existing
    // item gives duplicateItem and stays unchanged; a locked store gives interactionNotAllowed.
    [[nodiscard]] virtual std::int32_t add(std::string_view service, std::string_view account,
                                           std::span<const std::uint8_t> data, KeychainProtection protection) = 0;

    // Reads one item through the context. When the context forbids interaction nothing is shown:
    // a userPresence item (or a locked store) gives interactionNotAllowed. Otherwise a userPresence
    // item first asks the Authenticator: a dismissed prompt gives userCanceled, a failed one
    // authFailed. An absent item gives itemNotFound.
    [[nodiscard]] virtual KeychainRead read(std::string_view service, std::string_view account,
                                            AuthenticationContext& context) = 0;

    // Deletes the item. Never prompts; an absent item gives itemNotFound, a locked store
    // interactionNotAllowed.
    [[nodiscard]] virtual std::int32_t remove(std::string_view service, std::string_view account) = 0;
};

// The keychain status of an authentication that did not succeed.
std::int32_t keychainStatus(AuthenticationOutcome outcome);

}  // namespace quorvel
