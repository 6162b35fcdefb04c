#pragma once
#include <map>
#include <mutex>
#include <string>

#include "core/vault/vault.h"

namespace quorvel {

// The vault of demo mode: bodies in memory for one demo session, never on disk or in the keychain,
// and never used outside demo mode. A read that asks to authenticate stands for the user's consent
// (demo mode shows no prompt); a read that does not ask gets nothing, as a protected keychain item.
// Thread safety: `data_` is guarded by `lock_`, so the store may call it from any thread.
class DemoVault final : public Vault {
public:
    // Stores the bytes under the id, replacing earlier bytes; the protection flag makes no difference.
    void put(std::span<const std::uint8_t> bytes, const std::string& id, bool isProtected) override;
    // The stored bytes when `authenticate` is true; secretLocked otherwise and for an unknown id.
    [[nodiscard]] Bytes get(const std::string& id, bool authenticate) override;
    void remove(const std::string& id) override;

private:
    std::mutex lock_;
    std::map<std::string, Bytes> data_;  // guarded by lock_
};

}  // namespace quorvel
