/*
 * Creates, stores and imports the sync host's TLS identity with OpenSSL. generate builds an RSA
 * key and a self-signed CA certificate and seals both into a DER PKCS#12 archive under a random
 * password. Archive turns that archive into JSON for the vault. importArchive parses an archive
 * back, checks that the key and certificate match, and builds an object holding the key, the
 * certificate's DER and its SHA-256 fingerprint. The vault constructor reads the stored item or
 * generates and stores one, and falls back to another process's item on a duplicate.
 */
#include "core/host/sync_identity.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/platform/keychain.h"
#include "core/util/base64.h"
#include "core/util/digest.h"
#include "core/util/error.h"
#include "core/util/hex.h"
#include "core/util/json.h"

namespace quorvel {
namespace {

// Lets unique_ptr release OpenSSL objects with their own free functions, so every exit, including
// a throw from generationFailed, frees them.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const noexcept { Free(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using PKCS12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// These bytes are not a DER PKCS#12 structure, so importing them must fail at decoding.
constexpr std::string_view kProbeArchive = "not-a-pkcs12-archive";
constexpr const char* kProbePassword = "quorvelia";

[[noreturn]] void generationFailed() {
    // Empties this thread's OpenSSL error queue so the failure does not show up in later,
    // unrelated OpenSSL calls.
    ERR_clear_error();
    throw PasteError::storage("TLS identity generation failed");
}

void addExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is named as its own issuer, so "hash" and "keyid:always" derive from its own
    // public key, which must already be set.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    ExtPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) generationFailed();
}

}  // namespace

Bytes SyncIdentity::Archive::toJson() const {
    Json::Value value = Json::Value::object();
    // The archive is binary DER, so it is stored in the JSON as Base64.
    value["pkcs12"] = Base64::encode(pkcs12);
    value["password"] = password;
    const std::string text = value.dump();
    return Bytes(text.begin(), text.end());
}

SyncIdentity::Archive SyncIdentity::Archive::fromJson(std::span<const std::uint8_t> json) {
    const Json::Value value = Json::parse(json);
    Archive archive;
    archive.pkcs12 = Json::requiredBytes(value, "pkcs12");
    archive.password = Json::required<std::string>(value, "password");
    return archive;
}

SyncIdentity::Archive SyncIdentity::generate() {
    Archive archive;
    // Base64 of 32 random bytes is a 44-character password.
    archive.password = Base64::encode(Digest::randomBytes(32));

    PKeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(keyBits)));
    if (!key) generationFailed();

    X509Ptr certificate(X509_new());
    if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1) generationFailed();
    // A positive random 159-bit serial, as the certificate tools make them.
    Bytes serialBytes = Digest::randomBytes(20);
    // BN_bin2bn reads big-endian, so clearing the top bit of byte 0 keeps the serial positive.
    serialBytes[0] &= 0x7f;
    BIGNUM* serial = BN_bin2bn(serialBytes.data(), static_cast<int>(serialBytes.size()), nullptr);
    const bool serialSet = serial && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate.get()));
    // BN_free accepts null, so the number is released on both paths before the result is checked.
    BN_free(serial);
    if (!serialSet) generationFailed();
    // Valid from now until validityDays (3650) days from now.
    if (!X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) ||
        !X509_time_adj_ex(X509_getm_notAfter(certificate.get()), validityDays, 0, nullptr)) {
        generationFailed();
    }
    X509_NAME* name = X509_get_subject_name(certificate.get());
    const std::string commonName(subjectCommonName);
    // Subject and issuer get the same name, which makes the certificate self-issued; it is then
    // signed with its own key.
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) != 1 ||
        X509_set_issuer_name(certificate.get(), name) != 1 || X509_set_pubkey(certificate.get(), key.get()) != 1) {
        generationFailed();
    }
    addExtension(certificate.get(), NID_subject_key_identifier, "hash");
    addExtension(certificate.get(), NID_authority_key_identifier, "keyid:always");
    addExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0) generationFailed();

    // Null names and zero algorithm and iteration arguments leave those choices to OpenSSL's
    // defaults.
    PKCS12Ptr p12(PKCS12_create(archive.password.c_str(), nullptr, key.get(), certificate.get(), nullptr, 0, 0, 0,
                                0, 0));
    if (!p12) generationFailed();
    unsigned char* der = nullptr;
    // With a null buffer, i2d_PKCS12 allocates one; it is copied into the archive and freed with
    // OPENSSL_free.
    const int length = i2d_PKCS12(p12.get(), &der);
    if (length <= 0) generationFailed();
    archive.pkcs12.assign(der, der + length);
    OPENSSL_free(der);
    return archive;
}

std::int32_t SyncIdentity::importArchive(std::span<const std::uint8_t> pkcs12, const std::string& password,
                                         std::optional<SyncIdentity>* result) {
    // The result is cleared first, so a failed import never leaves an earlier identity behind.
    if (result) result->reset();
    const unsigned char* cursor = pkcs12.data();
    PKCS12Ptr p12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(pkcs12.size())));
    // Bytes after the DER structure count as malformed, just like an unparsable archive.
    if (!p12 || cursor != pkcs12.data() + pkcs12.size()) {
        ERR_clear_error();
        return decodeFailed;
    }
    // Without a MAC the password is not checked here; PKCS12_parse still uses it to decrypt.
    if (PKCS12_mac_present(p12.get()) && PKCS12_verify_mac(p12.get(), password.c_str(), -1) != 1) {
        ERR_clear_error();
        return authenticationFailed;
    }
    EVP_PKEY* rawKey = nullptr;
    X509* rawCertificate = nullptr;
    STACK_OF(X509)* chain = nullptr;
    const int parsed = PKCS12_parse(p12.get(), password.c_str(), &rawKey, &rawCertificate, &chain);
    // Outputs are taken into owners before parsed is checked, so whatever PKCS12_parse filled in
    // is freed; extra chain certificates are discarded.
    PKeyPtr key(rawKey);
    X509Ptr certificate(rawCertificate);
    sk_X509_pop_free(chain, X509_free);
    if (parsed != 1) {
        ERR_clear_error();
        return decodeFailed;
    }
    // An archive without both halves, or halves that do not belong together, yields no identity.
    if (!key || !certificate || X509_check_private_key(certificate.get(), key.get()) != 1) {
        ERR_clear_error();
        // Returns 0 while leaving result empty; callers must check result as well as the status.
        return 0;
    }
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate.get(), &der);
    if (length <= 0) {
        ERR_clear_error();
        throw PasteError::integrity();
    }
    Bytes certificateDER(der, der + length);
    OPENSSL_free(der);
    // The key moves into a shared_ptr, so copies of the identity share one key.
    if (result) result->emplace(SyncIdentity(std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free), std::move(certificateDER)));
    return 0;
}

// Members initialise in declaration order, so certificateDER_ is set before the fingerprint hashes
// it; lowercase hex of SHA-256 gives 64 characters.
SyncIdentity::SyncIdentity(std::shared_ptr<evp_pkey_st> key, Bytes certificateDER)
    : key_(std::move(key)), certificateDER_(std::move(certificateDER)),
      fingerprint_(Hex::lower(Digest::sha256(certificateDER_))) {}

SyncIdentity SyncIdentity::fromArchive(const Archive& archive) {
    std::optional<SyncIdentity> identity;
    const std::int32_t status = importArchive(archive.pkcs12, archive.password, &identity);
    // A zero status without an identity, meaning an incomplete or mismatched archive, is also
    // thrown as a keychain error.
    if (status != 0 || !identity) throw PasteError::keychain(status);
    return std::move(*identity);
}

std::optional<SyncIdentity> SyncIdentity::lookup(Vault& vault) {
    Bytes stored;
    try {
        stored = vault.get(std::string(account), false);
    } catch (const PasteError& error) {
        // Only a missing item counts as no identity; any other read failure, or a stored record
        // that does not decode or import, propagates.
        if (error.isKeychain(KeychainStatus::itemNotFound)) return std::nullopt;
        throw;
    }
    return fromArchive(Archive::fromJson(stored));
}

SyncIdentity::SyncIdentity(Vault& vault) {
    std::optional<SyncIdentity> found = lookup(vault);
    if (!found) {
        const Archive archive = generate();
        try {
            // Storing comes before importing, so the returned identity is always the archive the
            // vault now holds.
            vault.put(archive.toJson(), std::string(account), false);
            found = fromArchive(archive);
        } catch (const PasteError& error) {
            // Another process stored its identity first: that one is the identity of this service.
            if (!error.isKeychain(KeychainStatus::duplicateItem)) throw;
            found = lookup(vault);
            // If the other process's item still cannot be read, the duplicate error is rethrown.
            if (!found) throw;
        }
    }
    *this = std::move(*found);
}

std::map<std::string, bool> SyncIdentity::regressionProbe(Vault& vault) {
    // Both checks start false and each is set only by its own attempt.
    std::map<std::string, bool> result{{"malformedIdentityRejected", false}, {"legacyECFailureContained", false}};
    try {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(kProbeArchive.data());
        result["malformedIdentityRejected"] =
            importArchive(std::span(bytes, kProbeArchive.size()), kProbePassword, nullptr) != 0;
    } catch (...) {
        // Throwing on the garbage archive also counts as rejecting it.
        result["malformedIdentityRejected"] = true;
    }
    try {
        const Archive legacy = Archive::fromJson(vault.get(std::string(legacyAccount), false));
        const std::int32_t status = importArchive(legacy.pkcs12, legacy.password, nullptr);
        result["legacyECFailureContained"] =
            status == 0 || status == decodeFailed || status == authenticationFailed;
    } catch (...) {
        // Any throw here, including a legacy item that cannot be read, leaves this check false.
        result["legacyECFailureContained"] = false;
    }
    return result;
}

}  // namespace quorvel
