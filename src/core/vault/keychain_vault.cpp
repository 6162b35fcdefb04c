#include "core/vault/keychain_vault.h"

#include "core/util/digest.h"
#include "core/util/error.h"

namespace quorvel {
namespace {

Bytes checkedStorageKey(Bytes key) {
    if (key.size() != KeychainVault::storageKeyBytes) throw PasteError::integrity();
    return key;
}

}  // namespace

KeychainVault::KeychainVault(std::shared_ptr<Keychain> keychain, std::string service,
                             std::shared_ptr<AuthenticationContext> authenticationContext, const Clock& clock)
    : keychain_(std::move(keychain)), service_(std::move(service)), context_(std::move(authenticationContext)),
      clock_(clock) {}

void KeychainVault::add(std::span<const std::uint8_t> bytes, const std::string& id, KeychainProtection protection) {
    const std::int32_t status = keychain_->add(service_, id, bytes, protection);
    if (status != KeychainStatus::success) throw PasteError::keychain(status);
}

void KeychainVault::put(std::span<const std::uint8_t> bytes, const std::string& id, bool isProtected) {
    add(bytes, id,
        isProtected ? KeychainProtection::userPresence : KeychainProtection::whenUnlockedThisDeviceOnly);
}

void KeychainVault::putOramoConfiguration(std::span<const std::uint8_t> bytes, const std::string& id) {
    if (!id.starts_with(oramoConfigurationPrefix)) throw PasteError::integrity();
    if (bytes.empty() || bytes.size() > maxOramoConfigurationBytes) throw PasteError::integrity();
    add(bytes, id, KeychainProtection::afterFirstUnlockThisDeviceOnly);
}

void KeychainVault::removeOramoConfiguration(const std::string& id) {
    if (!id.starts_with(oramoConfigurationPrefix)) throw PasteError::integrity();
    removeItem(id);
}

void KeychainVault::remove(const std::string& id) {
    // A library row names the item; whatever it says, the key and the identity are never deleted here.
    if (!id.starts_with(clipBodyPrefix)) throw PasteError::integrity();
    removeItem(id);
}

void KeychainVault::removeItem(const std::string& id) {
    const std::int32_t status = keychain_->remove(service_, id);
    if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound) throw PasteError::keychain(status);
}

Bytes KeychainVault::get(const std::string& id, bool authenticate) {
    // A context of our own lives for this read only; its 60 s lifetime bounds how long the prompt
    // may stay open. A given context is its owner's: we only set whether it may prompt.
    std::shared_ptr<AuthenticationContext> context = context_;
    if (!context) {
        context = std::make_shared<AuthenticationContext>(std::string(localizedReason), ownContextLifetime, clock_);
    }
    context->setInteractionNotAllowed(!authenticate);
    KeychainRead result = keychain_->read(service_, id, *context);
    if (result.status == KeychainStatus::success && result.data) return std::move(*result.data);
    throw PasteError::keychain(result.status);
}

Bytes KeychainVault::storageKey() {
    const std::string account(storageKeyAccount);
    try {
        return checkedStorageKey(get(account, false));
    } catch (const PasteError& error) {
        if (!error.isKeychain(KeychainStatus::itemNotFound)) throw;
    }
    Bytes key = Digest::randomBytes(storageKeyBytes);
    try {
        put(key, account, false);
        return key;
    } catch (const PasteError& error) {
        if (!error.isKeychain(KeychainStatus::duplicateItem)) throw;
    }
    // Another process stored its key between our read and our add: that key is the library's.
    return checkedStorageKey(get(account, false));
}

}  // namespace quorvel
