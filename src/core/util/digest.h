#pragma once
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>

#include "core/util/bytes.h"

// Hashing, keyed hashing, key derivation and randomness. The crypto library stays behind this header.
namespace quorvel::Digest {

// A failure of the crypto library itself (never expected; not the system's own error).
class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr std::size_t kSha256Size = 32;

[[nodiscard]] Bytes sha256(std::span<const std::uint8_t> data);
[[nodiscard]] Bytes hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
[[nodiscard]] Bytes hkdfSha256(std::span<const std::uint8_t> inputKey, std::span<const std::uint8_t> salt,
                               std::span<const std::uint8_t> info, std::size_t length);
// Bytes from the operating system's cryptographic generator.
[[nodiscard]] Bytes randomBytes(std::size_t count);

// Lower-case hex SHA-256 of bytes.
[[nodiscard]] std::string sha256Hex(std::span<const std::uint8_t> data);

}  // namespace quorvel::Digest
