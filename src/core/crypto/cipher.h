#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

#include "core/util/bytes.h"

// Seals every byte string the system keeps outside the keychain: LZFSE compression, then AES-256-GCM under
// the caller's key, with the context's UTF-8 bytes as associated data so that a blob opens only in the place
// it was sealed for (see core/crypto/contexts.h). A sealed blob is nonce (12 bytes) | ciphertext | tag
// (16 bytes), with no header.
//
// Failures are not PasteError: a key or blob of the wrong size throws ParameterError, a blob that does not
// authenticate throws AuthenticationError, a failure of the crypto library Digest::CryptoError, and content
// that is not an LZFSE stream lzfse::Error. Safe to call from any thread.
namespace quorvel::Cipher {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// A blob is always this much longer than the compressed plaintext.
constexpr std::size_t kOverhead = kNonceSize + kTagSize;

class ParameterError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class AuthenticationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[nodiscard]] Bytes seal(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key,
                         std::string_view context);
[[nodiscard]] Bytes open(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> key,
                         std::string_view context);

}  // namespace quorvel::Cipher
