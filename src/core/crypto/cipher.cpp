#include "core/crypto/cipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "core/util/digest.h"
#include "lzfse/lzfse.h"

namespace quorvel::Cipher {
namespace {

struct ContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContextPtr = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

[[noreturn]] void fail(const char* what) {
    throw Digest::CryptoError(std::string("暗号処理に失敗しました: ") + what);
}

// EVP fetches are slow; fetch the algorithm once.
EVP_CIPHER* aes256Gcm() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (!cipher) fail("AES-256-GCM");
    return cipher;
}

void requireKey(std::span<const std::uint8_t> key) {
    if (key.size() != kKeySize) throw ParameterError("暗号鍵の長さが正しくありません (32バイトが必要です)");
}

CipherContextPtr start(std::span<const std::uint8_t> key, const std::uint8_t* nonce, bool encrypt) {
    CipherContextPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex2(ctx.get(), aes256Gcm(), key.data(), nonce, encrypt ? 1 : 0, nullptr) != 1)
        fail("AES-GCM");
    return ctx;
}

// Feeds in the associated data, or runs input through the cipher into out, in pieces the int-sized API takes.
void update(EVP_CIPHER_CTX* ctx, const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
    constexpr std::size_t kStep = std::size_t{1} << 30;
    for (std::size_t done = 0; done < size;) {
        const std::size_t n = std::min(kStep, size - done);
        int written = 0;
        if (EVP_CipherUpdate(ctx, out ? out + done : nullptr, &written, in + done, static_cast<int>(n)) != 1)
            fail("AES-GCM");
        done += n;
    }
}

}  // namespace

Bytes seal(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key, std::string_view context) {
    requireKey(key);
    const Bytes compressed = lzfse::encode(data);
    Bytes blob(kNonceSize + compressed.size() + kTagSize);
    const Bytes nonce = Digest::randomBytes(kNonceSize);
    std::memcpy(blob.data(), nonce.data(), kNonceSize);

    const CipherContextPtr ctx = start(key, blob.data(), true);
    update(ctx.get(), asBytes(context).data(), context.size(), nullptr);
    update(ctx.get(), compressed.data(), compressed.size(), blob.data() + kNonceSize);
    int written = 0;
    std::uint8_t* const tag = blob.data() + kNonceSize + compressed.size();
    if (EVP_EncryptFinal_ex(ctx.get(), tag, &written) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize), tag) != 1)
        fail("AES-GCM");
    return blob;
}

Bytes open(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> key, std::string_view context) {
    requireKey(key);
    if (blob.size() < kOverhead) throw ParameterError("暗号化されたデータが短すぎます");
    const std::size_t size = blob.size() - kOverhead;
    const std::uint8_t* const ciphertext = blob.data() + kNonceSize;

    const CipherContextPtr ctx = start(key, blob.data(), false);
    update(ctx.get(), asBytes(context).data(), context.size(), nullptr);
    Bytes compressed(size);
    update(ctx.get(), ciphertext, size, compressed.data());
    // OpenSSL takes the expected tag through a non-const pointer; it only reads it.
    auto* tag = const_cast<std::uint8_t*>(ciphertext + size);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize), tag) != 1)
        fail("AES-GCM");
    int written = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), compressed.data() + size, &written) != 1)
        throw AuthenticationError(
            "暗号化されたデータを認証できません (鍵か保存場所が違うか、データが壊れています)");
    return lzfse::decode(compressed);
}

}  // namespace quorvel::Cipher
