#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <thread>

#include "core/host/sync_identity.h"
#include "core/util/base64.h"
#include "core/util/digest.h"
#include "core/util/hex.h"
#include "core/util/json.h"
#include "core/host/host_fixture.h"
#include "support/thrown.h"

namespace quorvel {
namespace {

using testing::MemoryVault;
using testing::sharedArchive;

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

std::unique_ptr<X509, X509Free> parse(const Bytes& der) {
    const unsigned char* cursor = der.data();
    return std::unique_ptr<X509, X509Free>(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
}

TEST(SyncIdentityTest, FirstCreationStoresOneArchiveItemAndLaterCreationsReuseIt) {
    MemoryVault memory;
    const SyncIdentity first(*memory.vault);
    ASSERT_EQ(memory.keychain->size(), 1u);
    const auto stored = memory.keychain->storedData(KeychainVault::defaultService, SyncIdentity::account);
    ASSERT_TRUE(stored);
    EXPECT_EQ(memory.keychain->storedProtection(KeychainVault::defaultService, SyncIdentity::account),
              KeychainProtection::whenUnlockedThisDeviceOnly);
    const Json::Value json = Json::parse(*stored);
    ASSERT_EQ(json.size(), 2u);
    const std::string password = json.at("password").get<std::string>();
    EXPECT_EQ(password.size(), 44u);
    EXPECT_EQ(password.back(), '=');
    EXPECT_EQ(Base64::decode(password)->size(), 32u);
    EXPECT_TRUE(Base64::decode(json.at("pkcs12").get<std::string>()));

    const SyncIdentity second(*memory.vault);
    EXPECT_EQ(second.fingerprint(), first.fingerprint());
    EXPECT_EQ(second.certificateDER(), first.certificateDER());
    EXPECT_EQ(memory.keychain->size(), 1u);
    const auto lookedUp = SyncIdentity::lookup(*memory.vault);
    ASSERT_TRUE(lookedUp);
    EXPECT_EQ(lookedUp->fingerprint(), first.fingerprint());

    // Certificate: fingerprint, subject, key, digest and validity.
    EXPECT_EQ(first.fingerprint(), Hex::lower(Digest::sha256(first.certificateDER())));
    EXPECT_EQ(first.fingerprint().size(), 64u);
    const auto certificate = parse(first.certificateDER());
    ASSERT_TRUE(certificate);
    char subject[256];
    X509_NAME_oneline(X509_get_subject_name(certificate.get()), subject, sizeof subject);
    EXPECT_STREQ(subject, "/CN=Quorvel Local Master");
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(certificate.get()), X509_get_issuer_name(certificate.get())), 0);
    EVP_PKEY* publicKey = X509_get0_pubkey(certificate.get());
    EXPECT_EQ(EVP_PKEY_get_base_id(publicKey), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(publicKey), 3072);
    EXPECT_EQ(X509_get_signature_nid(certificate.get()), NID_sha256WithRSAEncryption);
    int days = 0, seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate.get()),
                             X509_get0_notAfter(certificate.get())),
              1);
    EXPECT_EQ(days, 3650);
    EXPECT_EQ(X509_verify(certificate.get(), publicKey), 1);
}

TEST(SyncIdentityTest, LookupNeverCreates) {
    MemoryVault memory;
    EXPECT_FALSE(SyncIdentity::lookup(*memory.vault));
    EXPECT_EQ(memory.keychain->size(), 0u);
}

TEST(SyncIdentityTest, StoredRecordsThatDoNotImportFailWithoutReplacingTheItem) {
    struct Case {
        const char* name;
        std::string data;
        std::optional<std::int32_t> keychainStatus;  // nothing: the JSON reader's error
    };
    const SyncIdentity::Archive& good = sharedArchive();
    SyncIdentity::Archive wrongPassword = good;
    wrongPassword.password = "not-the-password";
    SyncIdentity::Archive garbage{Bytes{1, 2, 3}, good.password};
    const auto text = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
    const Case cases[] = {
        {"not json", "{", std::nullopt},
        {"password missing", R"({"pkcs12":"AAAA"})", std::nullopt},
        {"wrong password", text(wrongPassword.toJson()), SyncIdentity::authenticationFailed},
        {"not an archive", text(garbage.toJson()), SyncIdentity::decodeFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryVault memory;
        memory.vault->put(Bytes(c.data.begin(), c.data.end()), std::string(SyncIdentity::account), false);
        if (c.keychainStatus) {
            EXPECT_EQ(testing::thrownKeychainStatus([&] { SyncIdentity identity(*memory.vault); }), c.keychainStatus);
        } else {
            EXPECT_THROW(SyncIdentity identity(*memory.vault), Json::Error);
        }
        EXPECT_EQ(memory.keychain->storedData(KeychainVault::defaultService, SyncIdentity::account),
                  Bytes(c.data.begin(), c.data.end()));
    }
}

TEST(SyncIdentityTest, ReadFailuresOtherThanNotFoundGenerateNothing) {
    MemoryVault memory;
    memory.keychain->failNextRead(KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(testing::thrownKeychainStatus([&] { SyncIdentity identity(*memory.vault); }),
              KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(memory.keychain->size(), 0u);
}

// A vault whose item appears (stored by "another process") between the creator's read and its add.
class RacingVault final : public Vault {
public:
    explicit RacingVault(std::shared_ptr<Vault> inner) : inner_(std::move(inner)) {}
    void put(std::span<const std::uint8_t> bytes, const std::string& id, bool isProtected) override {
        inner_->put(sharedArchive().toJson(), id, isProtected);  // the winner's item
        inner_->put(bytes, id, isProtected);                     // ours: duplicate
    }
    Bytes get(const std::string& id, bool authenticate) override { return inner_->get(id, authenticate); }
    void remove(const std::string& id) override { inner_->remove(id); }

private:
    std::shared_ptr<Vault> inner_;
};

TEST(SyncIdentityTest, TheLoserOfTwoFirstCreationsUsesTheWinnersItem) {
    MemoryVault memory;
    RacingVault racing(memory.vault);
    const SyncIdentity identity(racing);
    const SyncIdentity winner = *SyncIdentity::lookup(*memory.vault);
    EXPECT_EQ(identity.fingerprint(), winner.fingerprint());
    EXPECT_EQ(memory.keychain->size(), 1u);
}

TEST(SyncIdentityTest, StoreFailureImportsNothing) {
    MemoryVault memory;
    memory.keychain->failNextAdd(KeychainStatus::notAvailable);
    EXPECT_EQ(testing::thrownKeychainStatus([&] { SyncIdentity identity(*memory.vault); }),
              KeychainStatus::notAvailable);
    EXPECT_EQ(memory.keychain->size(), 0u);
}

TEST(SyncIdentityTest, RegressionProbe) {
    struct Case {
        const char* name;
        std::optional<std::string> legacy;
        bool legacyContained;
    };
    const auto text = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
    SyncIdentity::Archive wrongPassword = sharedArchive();
    wrongPassword.password = "other";
    const Case cases[] = {
        {"no legacy item", std::nullopt, false},
        {"legacy item imports", text(sharedArchive().toJson()), true},
        {"legacy item refused by its password", text(wrongPassword.toJson()), true},
        {"legacy item not json", "nope", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryVault memory;
        if (c.legacy)
            memory.vault->put(Bytes(c.legacy->begin(), c.legacy->end()), std::string(SyncIdentity::legacyAccount), false);
        const auto before = memory.keychain->size();
        const auto result = SyncIdentity::regressionProbe(*memory.vault);
        EXPECT_EQ(result, (std::map<std::string, bool>{{"malformedIdentityRejected", true},
                                                       {"legacyECFailureContained", c.legacyContained}}));
        EXPECT_EQ(memory.keychain->size(), before);
    }
}

}  // namespace
}  // namespace quorvel
