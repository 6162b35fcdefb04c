/*
 * Keeps demo-mode bodies in a mutex-guarded map from id to bytes; a read succeeds only when it
 * asks to authenticate.
 */
#include "app/shell/demo_vault.h"

#include "core/util/error.h"

namespace quorvel {

void DemoVault::put(std::span<const std::uint8_t> bytes, const std::string& id, bool /*isProtected*/) {
    std::lock_guard guard(lock_);
    data_.insert_or_assign(id, Bytes(bytes.begin(), bytes.end()));
}

Bytes DemoVault::get(const std::string& id, bool authenticate) {
    // An unknown id throws the same error as an unauthenticated read, so a caller cannot tell the
    // two apart.
    if (!authenticate) throw PasteError::secretLocked();
    std::lock_guard guard(lock_);
    auto found = data_.find(id);
    if (found == data_.end()) throw PasteError::secretLocked();
    return found->second;
}

void DemoVault::remove(const std::string& id) {
    std::lock_guard guard(lock_);
    data_.erase(id);
}

}  // namespace quorvel
