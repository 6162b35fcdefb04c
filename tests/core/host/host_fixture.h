#pragma once
#include <memory>

#include "core/host/sync_identity.h"
#include "core/vault/keychain_vault.h"
#include "support/memory_keychain.h"
#include "support/scripted_authenticator.h"

namespace quorvel::testing {

// An RSA-3072 archive is slow to make: one per test program, copied into each test's keychain.
inline const SyncIdentity::Archive& sharedArchive() {
    static const SyncIdentity::Archive archive = SyncIdentity::generate();
    return archive;
}

// A keychain vault in memory whose user answers from a script.
struct MemoryVault {
    std::shared_ptr<ScriptedAuthenticator> authenticator = std::make_shared<ScriptedAuthenticator>();
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>(authenticator);
    std::shared_ptr<KeychainVault> vault = std::make_shared<KeychainVault>(keychain);

    // Stores the shared identity, so that SyncIdentity(vault) finds it instead of generating one.
    void holdSharedIdentity() { vault->put(sharedArchive().toJson(), std::string(SyncIdentity::account), false); }
};

}  // namespace quorvel::testing
