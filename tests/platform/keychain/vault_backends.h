#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "core/platform/keychain.h"
#include "platform/secret_service_keychain.h"
#include "support/memory_keychain.h"

namespace quorvel::testing {

// The keychains the vault contract runs against. The Secret Service one talks to the private
// gnome-keyring that run_with_keyring.sh starts for this executable.
struct MemoryBackend {
    static std::shared_ptr<Keychain> make(std::shared_ptr<Authenticator> user) {
        return std::make_shared<MemoryKeychain>(std::move(user));
    }
};

struct SecretServiceBackend {
    static std::shared_ptr<Keychain> make(std::shared_ptr<Authenticator> user) {
        return std::make_shared<SecretServiceKeychain>(std::move(user));
    }
};

using VaultBackends = ::testing::Types<MemoryBackend, SecretServiceBackend>;

struct VaultBackendNames {
    template <typename T>
    static std::string GetName(int) {
        return std::is_same_v<T, MemoryBackend> ? "Memory" : "SecretService";
    }
};

}  // namespace quorvel::testing
