/*
 * Wraps OpenSSL for SHA-256, HMAC-SHA-256, HKDF-SHA-256 and random bytes, turning every library
 * failure into CryptoError through fail. HMAC and HKDF fetch their algorithm once into
 * function-local statics. Each call then creates a context owned by a unique_ptr whose Deleter
 * calls the matching OpenSSL free function, and passes the digest name and inputs as an OSSL_PARAM
 * list closed by an end marker. Outputs are allocated at their expected size and checked against
 * it.
 */
#include "core/util/digest.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>

#include "core/util/hex.h"

namespace quorvel::Digest {
namespace {

// Turns an OpenSSL free function into a unique_ptr deleter, so a context is freed on every path,
// including the throws from fail.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const { Free(p); }
};

// The message names the failing step after a fixed Japanese prefix.
[[noreturn]] void fail(const char* what) { throw CryptoError(std::string("暗号処理に失敗しました: ") + what); }

// EVP fetches are slow; fetch each algorithm once.
EVP_MAC* hmacAlgorithm() {
    // The static is set by the first call; if that fetch returned null, it stays null and every
    // later call throws.
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac) fail("HMAC");
    return mac;
}

EVP_KDF* hkdfAlgorithm() {
    static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf) fail("HKDF");
    return kdf;
}

}  // namespace

Bytes sha256(std::span<const std::uint8_t> data) {
    Bytes out(kSha256Size);
    unsigned int size = 0;
    // EVP_Digest reports the written length, and anything other than 32 bytes is treated as a
    // failure.
    if (EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr) != 1 || size != kSha256Size)
        fail("SHA-256");
    return out;
}

std::string sha256Hex(std::span<const std::uint8_t> data) { return Hex::lower(sha256(data)); }

Bytes hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    std::unique_ptr<EVP_MAC_CTX, Deleter<EVP_MAC_CTX_free>> ctx(EVP_MAC_CTX_new(hmacAlgorithm()));
    if (!ctx) fail("HMAC");
    char digestName[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                           OSSL_PARAM_construct_end()};
    // An empty span may have a null data pointer, so a pointer to this byte is passed instead with
    // length 0; the key stays empty.
    static const std::uint8_t emptyKey = 0;
    const std::uint8_t* keyData = key.empty() ? &emptyKey : key.data();
    if (EVP_MAC_init(ctx.get(), keyData, key.size(), params) != 1) fail("HMAC");
    if (EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1) fail("HMAC");
    Bytes out(kSha256Size);
    std::size_t size = 0;
    if (EVP_MAC_final(ctx.get(), out.data(), &size, out.size()) != 1 || size != kSha256Size) fail("HMAC");
    return out;
}

Bytes hkdfSha256(std::span<const std::uint8_t> inputKey, std::span<const std::uint8_t> salt,
                 std::span<const std::uint8_t> info, std::size_t length) {
    std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX_free>> ctx(EVP_KDF_CTX_new(hkdfAlgorithm()));
    if (!ctx) fail("HKDF");
    char digestName[] = "SHA256";
    // OpenSSL takes these as non-const; it does not write through them.
    auto* keyPtr = const_cast<std::uint8_t*>(inputKey.data());
    auto* saltPtr = const_cast<std::uint8_t*>(salt.data());
    auto* infoPtr = const_cast<std::uint8_t*>(info.data());
    // Holds at most five entries: digest, key, salt, info and the end marker.
    OSSL_PARAM params[5];
    int n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, keyPtr, inputKey.size());
    // Salt and info are left out of the list when empty, rather than passed with length 0.
    if (!salt.empty()) params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltPtr, salt.size());
    if (!info.empty()) params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, infoPtr, info.size());
    params[n] = OSSL_PARAM_construct_end();
    Bytes out(length);
    // Derives exactly length bytes in one call; a length that OpenSSL refuses throws through fail.
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) fail("HKDF");
    return out;
}

Bytes randomBytes(std::size_t count) {
    Bytes out(count);
    // When count is 0, RAND_bytes is not called and an empty vector is returned.
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) fail("乱数");
    return out;
}

}  // namespace quorvel::Digest
