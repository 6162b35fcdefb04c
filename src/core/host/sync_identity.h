#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/util/bytes.h"
#include "core/vault/vault.h"

struct evp_pkey_st;

namespace quorvel {

// The sync host's own TLS identity: a 3072-bit RSA key with a self-signed certificate, kept as one
// PKCS#12 archive plus its password in a plain vault item, made in-process the first time it is needed
// and never replaced. Objects are independent imports of that item; they are immutable and may be
// shared between threads.
class SyncIdentity {
public:
    static constexpr std::string_view account = "sync-tls-identity-rsa-v2";
    static constexpr std::string_view legacyAccount = "sync-tls-identity-v1";
    static constexpr std::string_view subjectCommonName = "Quorvel Local Master";
    static constexpr int keyBits = 3072;
    static constexpr int validityDays = 3650;
    // Import statuses, numbered as the keychain reports them.
    static constexpr std::int32_t decodeFailed = -26275;
    static constexpr std::int32_t authenticationFailed = -25293;

    // The stored identity, generated and stored first when the vault has none (a read failing with
    // itemNotFound). When another process stores one meanwhile, that one is used. Other read
    // failures, a stored record that does not decode, a failed import or store pass through.
    explicit SyncIdentity(Vault& vault);
    // The stored identity, or nothing when the vault holds none; never creates one.
    static std::optional<SyncIdentity> lookup(Vault& vault);

    const std::string& fingerprint() const noexcept { return fingerprint_; }
    const Bytes& certificateDER() const noexcept { return certificateDER_; }
    // The private key for the TLS layer; owned by this object.
    evp_pkey_st* privateKey() const noexcept { return key_.get(); }

    // Self-test of the archive import: "malformedIdentityRejected" (an archive of garbage is refused
    // with a status) and "legacyECFailureContained" (the legacy item, when there is one, imports or is
    // refused with a decoding or authentication status). Never throws, writes nothing.
    static std::map<std::string, bool> regressionProbe(Vault& vault);

    // The stored record: the archive and its password as JSON, both keys required.
    struct Archive {
        Bytes pkcs12;
        std::string password;  // secret
        Bytes toJson() const;
        static Archive fromJson(std::span<const std::uint8_t> json);
    };
    // A new key and certificate sealed into a fresh archive with a random password.
    static Archive generate();
    // Imports an archive: 0 and the identity, or the status of the failure.
    static std::int32_t importArchive(std::span<const std::uint8_t> pkcs12, const std::string& password,
                                      std::optional<SyncIdentity>* result);

private:
    SyncIdentity(std::shared_ptr<evp_pkey_st> key, Bytes certificateDER);
    static SyncIdentity fromArchive(const Archive& archive);

    std::shared_ptr<evp_pkey_st> key_;
    Bytes certificateDER_;
    std::string fingerprint_;
};

}  // namespace quorvel
