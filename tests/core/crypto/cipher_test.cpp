#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "core/crypto/cipher.h"
#include "core/crypto/contexts.h"
#include "core/util/digest.h"
#include "lzfse/lzfse.h"

namespace quorvel {
namespace {

// AES-256-GCM done separately from the code under test: the blob layout and the associated data must be
// exactly nonce | ciphertext | tag over the context's bytes.
Bytes gcm(bool encrypt, std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
          std::string_view context, std::span<const std::uint8_t> input, std::uint8_t* tag) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data(), encrypt), 1);
    int n = 0;
    EXPECT_EQ(EVP_CipherUpdate(ctx.get(), nullptr, &n, asBytes(context).data(), static_cast<int>(context.size())), 1);
    Bytes out(input.size() + 16);
    EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, input.data(), static_cast<int>(input.size())), 1);
    out.resize(input.size());
    if (!encrypt) {
        EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag), 1);
    }
    EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + out.size(), &n), 1);
    if (encrypt) {
        EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag), 1);
    }
    return out;
}

class CipherTest : public ::testing::Test {
protected:
    const Bytes key = Digest::randomBytes(Cipher::kKeySize);
    const std::string context =
        CipherContext::withId(CipherContext::kItemPayloadPrefix, "4F1C2B3A-0000-4000-8000-000000000001");
};

TEST_F(CipherTest, BlobIsNonceCiphertextAndTagOfTheCompressedPlaintext) {
    std::string json;
    while (json.size() < 50000) json += R"({"kind":"text","text":"hello world","timestamp":1765432100.25})";
    for (const Bytes& plain : {Bytes{}, toBytes("a"), toBytes(json), Digest::randomBytes(70000)}) {
        const Bytes blob = Cipher::seal(plain, key, context);
        const Bytes compressed = lzfse::encode(plain);
        ASSERT_EQ(blob.size(), compressed.size() + 28);
        std::uint8_t tag[16];
        std::memcpy(tag, blob.data() + blob.size() - 16, 16);
        const auto ciphertext = std::span(blob).subspan(12, blob.size() - 28);
        EXPECT_EQ(gcm(false, key, std::span(blob).first(12), context, ciphertext, tag), compressed);
        EXPECT_EQ(Cipher::open(blob, key, context), plain);
    }
}

TEST_F(CipherTest, EverySealDrawsAFreshNonce) {
    const Bytes plain = toBytes("the same bytes");
    const Bytes first = Cipher::seal(plain, key, context);
    const Bytes second = Cipher::seal(plain, key, context);
    EXPECT_NE(first, second);
    EXPECT_NE(Bytes(first.begin(), first.begin() + 12), Bytes(second.begin(), second.begin() + 12));
    EXPECT_EQ(Cipher::open(first, key, context), plain);
    EXPECT_EQ(Cipher::open(second, key, context), plain);
}

TEST_F(CipherTest, OpensOnlyUnderItsOwnKeyAndContext) {
    using namespace CipherContext;
    const Bytes blob = Cipher::seal(toBytes("row body"), key, withId(kItemMetadataPrefix, "ITEM-1"));
    EXPECT_EQ(toString(Cipher::open(blob, key, withId(kItemMetadataPrefix, "ITEM-1"))), "row body");
    for (const std::string& other : {withId(kItemMetadataPrefix, "ITEM-2"), withId(kItemPayloadPrefix, "ITEM-1"),
                                     withId(kItemMetadataPrefix, "ITEM-1 "), std::string(kItemMetadataPrefix),
                                     std::string()}) {
        EXPECT_THROW((void)Cipher::open(blob, key, other), Cipher::AuthenticationError) << other;
    }
    EXPECT_THROW((void)Cipher::open(blob, Digest::randomBytes(32), withId(kItemMetadataPrefix, "ITEM-1")),
                 Cipher::AuthenticationError);
    // An empty context is associated data of no bytes, and works like any other.
    const Bytes bare = Cipher::seal(toBytes("x"), key, "");
    EXPECT_EQ(toString(Cipher::open(bare, key, "")), "x");
    EXPECT_THROW((void)Cipher::open(bare, key, " "), Cipher::AuthenticationError);
}

TEST_F(CipherTest, AnyFlippedBitFailsAuthentication) {
    const Bytes blob = Cipher::seal(toBytes("short secret"), key, context);
    for (std::size_t bit = 0; bit < 8 * blob.size(); ++bit) {
        Bytes flipped = blob;
        flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_THROW((void)Cipher::open(flipped, key, context), Cipher::AuthenticationError) << bit;
    }
    Bytes longer = blob;
    longer.push_back(0);
    EXPECT_THROW((void)Cipher::open(longer, key, context), Cipher::AuthenticationError);
    EXPECT_THROW((void)Cipher::open(std::span(blob).first(blob.size() - 1), key, context), Cipher::AuthenticationError);
}

TEST_F(CipherTest, ShortBlobsAreRefusedBeforeDecrypting) {
    for (std::size_t n : {0u, 1u, 12u, 27u}) {
        EXPECT_THROW((void)Cipher::open(Bytes(n, 0), key, context), Cipher::ParameterError) << n;
    }
    // 28 bytes is an empty ciphertext: it goes to decryption and fails there.
    EXPECT_THROW((void)Cipher::open(Bytes(28, 0), key, context), Cipher::AuthenticationError);
}

TEST_F(CipherTest, KeysOtherThan32BytesAreRefused) {
    const Bytes blob = Cipher::seal(toBytes("x"), key, context);
    for (std::size_t n : {0u, 16u, 24u, 31u, 33u, 64u}) {
        const Bytes wrong = Digest::randomBytes(n);
        EXPECT_THROW((void)Cipher::seal(toBytes("x"), wrong, context), Cipher::ParameterError) << n;
        EXPECT_THROW((void)Cipher::open(blob, wrong, context), Cipher::ParameterError) << n;
    }
}

TEST_F(CipherTest, AuthenticContentThatIsNotLzfseFailsToDecompress) {
    const Bytes nonce = Digest::randomBytes(12);
    std::uint8_t tag[16];
    for (const Bytes& content : {toBytes("plain text, not a stream"), Bytes{}, toBytes("bvx-")}) {
        Bytes blob = nonce;
        const Bytes ciphertext = gcm(true, key, nonce, context, content, tag);
        blob.insert(blob.end(), ciphertext.begin(), ciphertext.end());
        blob.insert(blob.end(), tag, tag + 16);
        EXPECT_THROW((void)Cipher::open(blob, key, context), lzfse::Error) << toString(content);
    }
}

}  // namespace
}  // namespace quorvel
