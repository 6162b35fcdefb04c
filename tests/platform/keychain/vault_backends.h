#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/platform/keychain.h"
#include "support/memory_keychain.h"

namespace quorvel::testing {

struct MemoryBackend {
    static std::shared_ptr<Keychain> make(std::shared_ptr<Authenticator> user) {
        return std::make_shared<MemoryKeychain>(std::move(user));
    }
};

using VaultBackends = ::testing::Types<MemoryBackend>;

struct VaultBackendNames {
    template <typename T>
    static std::string GetName(int) {
        if (std::is_same_v<T, MemoryBackend>) return "Memory";
        return "SecretService";
    }
};

}  // namespace quorvel::testing
