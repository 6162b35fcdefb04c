/*
 * Keeps Keychain items in a map keyed by (service, account), guarded by a mutex. add, remove and
 * read check any injected failure, then the parameters, then whether the item exists. read copies
 * the item and releases the lock before asking the Authenticator about userPresence items, so an
 * authenticator that prompts cannot block other calls. The inspection methods read items directly
 * without authenticating.
 */
#include "support/memory_keychain.h"

namespace quorvel::testing {

MemoryKeychain::MemoryKeychain(std::shared_ptr<Authenticator> authenticator)
    : authenticator_(std::move(authenticator)) {}

// The caller must hold mutex_; the pointer stays valid only until the map changes.
const MemoryKeychain::Item* MemoryKeychain::find(std::string_view service, std::string_view account) const {
    auto it = items_.find(Key(service, account));
    return it == items_.end() ? nullptr : &it->second;
}

std::int32_t MemoryKeychain::add(std::string_view service, std::string_view account,
                                 std::span<const std::uint8_t> data, KeychainProtection protection) {
    std::lock_guard lock(mutex_);
    // exchange clears the injected status, so it fails only one add; it also wins over every other
    // check and stores nothing.
    if (nextAddFailure_) return *std::exchange(nextAddFailure_, std::nullopt);
    if (service.empty() || account.empty()) return KeychainStatus::badParameter;
    // An existing item is left unchanged: items can only be added, never overwritten.
    if (find(service, account)) return KeychainStatus::duplicateItem;
    items_.emplace(Key(service, account), Item{Bytes(data.begin(), data.end()), protection});
    return KeychainStatus::success;
}

std::int32_t MemoryKeychain::remove(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    if (service.empty() || account.empty()) return KeychainStatus::badParameter;
    // erase returns how many entries were removed, 0 or 1 here.
    return items_.erase(Key(service, account)) ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

KeychainRead MemoryKeychain::read(std::string_view service, std::string_view account,
                                  AuthenticationContext& context) {
    Item item;
    {
        std::lock_guard lock(mutex_);
        // An injected read failure is consumed, and it is returned before the parameters are
        // checked.
        if (nextReadFailure_) return {*std::exchange(nextReadFailure_, std::nullopt), std::nullopt};
        if (service.empty() || account.empty()) return {KeychainStatus::badParameter, std::nullopt};
        const Item* found = find(service, account);
        if (!found) return {KeychainStatus::itemNotFound, std::nullopt};
        // Copying the item lets the lock be released before authentication, which may wait on a
        // user.
        item = *found;
    }
    if (item.protection == KeychainProtection::userPresence) {
        const AuthenticationOutcome outcome = authenticator_->authenticate(context);
        // A failed outcome is mapped through keychainStatus and no data is returned.
        if (outcome != AuthenticationOutcome::success) return {keychainStatus(outcome), std::nullopt};
    }
    // Moves from the local copy; the stored item is untouched.
    return {KeychainStatus::success, std::move(item.data)};
}

void MemoryKeychain::failNextAdd(std::int32_t status) {
    std::lock_guard lock(mutex_);
    nextAddFailure_ = status;
}

void MemoryKeychain::failNextRead(std::int32_t status) {
    std::lock_guard lock(mutex_);
    nextReadFailure_ = status;
}

std::size_t MemoryKeychain::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

// Returns a copy of the bytes, even for userPresence items.
std::optional<Bytes> MemoryKeychain::storedData(std::string_view service, std::string_view account) const {
    std::lock_guard lock(mutex_);
    const Item* item = find(service, account);
    return item ? std::optional<Bytes>(item->data) : std::nullopt;
}

std::optional<KeychainProtection> MemoryKeychain::storedProtection(std::string_view service,
                                                                   std::string_view account) const {
    std::lock_guard lock(mutex_);
    const Item* item = find(service, account);
    return item ? std::optional<KeychainProtection>(item->protection) : std::nullopt;
}

}  // namespace quorvel::testing
