#pragma once
#include <span>
#include <stdexcept>
#include <string>

#include "core/vault/vault.h"

namespace quorvel::bench {

// Benchmarks store no protected clips: any use of the vault is a fault of the benchmark.
class NoVault final : public Vault {
public:
    void put(std::span<const std::uint8_t>, const std::string&, bool) override { throw std::logic_error("vault used"); }
    Bytes get(const std::string&, bool) override { throw std::logic_error("vault used"); }
    void remove(const std::string&) override { throw std::logic_error("vault used"); }
};

}  // namespace quorvel::bench
