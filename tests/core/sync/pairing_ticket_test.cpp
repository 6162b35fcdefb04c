/*
 * Checks PairingTicket, which carries a host, port, certificate fingerprint, peer id, token, name
 * and an optional certificate, and SyncPeer. validateDesktop enforces the bounds tabled in
 * ValidationBounds by throwing an invalidImport PasteError. fromJson only checks that keys are
 * present and typed, so a decoded ticket may still fail validation. Both types read back from
 * their JSON unchanged.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/sync/pairing_ticket.h"
#include "core/sync/sync_peer.h"
#include "core/sync/sync_security.h"
#include "core/util/error.h"
#include "support/text_fixtures.h"

namespace quorvel {
namespace {

using testing::repeat;
const std::string& kFamily = testing::kFamilyEmoji;
const std::string& kFlag = testing::kFlagEmoji;

// A ticket that passes validation, with a 64-digit lowercase hex fingerprint; each bounds row
// changes one field of it.
PairingTicket soundTicket() {
    return PairingTicket("mothership.local", 43219, repeat("ab", 32), "7b0c2f64-1b8e-4f61-9d7a-0c1e2f3a4b5c",
                         "dG9rZW4tdG9rZW4tdG9rZW4tdG9rZW4tdG9rZW4tdG8=", "Office Mac");
}

// True only when validation throws a PasteError of kind invalidImport. Passing, or another kind,
// gives false, and any other exception escapes and fails the test.
bool invalidImport(const PairingTicket& ticket) {
    try {
        ticket.validateDesktop();
    } catch (const PasteError& e) {
        return e.kind() == PasteError::Kind::invalidImport;
    }
    return false;
}

TEST(PairingTicketTest, ConstructorMakesVersionOneWithoutCertificate) {
    const PairingTicket ticket = soundTicket();
    EXPECT_EQ(ticket.version, 1);
    EXPECT_FALSE(ticket.certificateDER);
    EXPECT_NO_THROW(ticket.validateDesktop());
}

// Each bound is pinned on both sides: port 1 to 65535, version exactly 1, host 1 to 253
// characters, peer id 1 to 160, token 32 to 1024, and name up to 200 with empty allowed. Lengths
// count characters, so 253 flag emoji pass, yet a joined emoji in a host fails. Hosts reject @,
// slashes, the space and separator characters the rows name, a zero-width joiner and bad UTF-8,
// but allow brackets, colons and non-ASCII letters. The fingerprint must be exactly 64 hex digits
// in either case.
TEST(PairingTicketTest, ValidationBounds) {
    struct Case {
        const char* what;
        std::function<void(PairingTicket&)> change;
        bool passes;
    };
    const Case cases[] = {
        {"port 0", [](auto& t) { t.port = 0; }, false},
        {"port 1", [](auto& t) { t.port = 1; }, true},
        {"port 65535", [](auto& t) { t.port = 65535; }, true},
        {"port 65536", [](auto& t) { t.port = 65536; }, false},
        {"negative port", [](auto& t) { t.port = -443; }, false},
        {"version 2", [](auto& t) { t.version = 2; }, false},
        {"version 0", [](auto& t) { t.version = 0; }, false},
        {"empty host", [](auto& t) { t.host = ""; }, false},
        {"host of 253", [](auto& t) { t.host = repeat("h", 253); }, true},
        {"host of 254", [](auto& t) { t.host = repeat("h", 254); }, false},
        {"host of 253 flags", [](auto& t) { t.host = repeat(kFlag, 253); }, true},
        {"host of 254 flags", [](auto& t) { t.host = repeat(kFlag, 254); }, false},
        {"host with joined emoji", [](auto& t) { t.host = kFamily; }, false},
        {"host with @", [](auto& t) { t.host = "user@host"; }, false},
        {"host with /", [](auto& t) { t.host = "host/path"; }, false},
        {"host with backslash", [](auto& t) { t.host = "host\\x"; }, false},
        {"host with space", [](auto& t) { t.host = "my host"; }, false},
        {"host with tab", [](auto& t) { t.host = "my\thost"; }, false},
        {"host with trailing newline", [](auto& t) { t.host = "host\n"; }, false},
        {"host with NEL", [](auto& t) { t.host = "host\xC2\x85"; }, false},
        {"host with no-break space", [](auto& t) { t.host = "host\xC2\xA0x"; }, false},
        {"host with line separator", [](auto& t) { t.host = "host\xE2\x80\xA8"; }, false},
        {"host with zero-width joiner", [](auto& t) { t.host = "ho\xE2\x80\x8Dst"; }, false},
        {"host with bad UTF-8", [](auto& t) { t.host = "host\xFF"; }, false},
        {"host with colon and brackets", [](auto& t) { t.host = "[fe80::1]"; }, true},
        {"host in Japanese", [](auto& t) { t.host = "母艦.local"; }, true},
        {"upper-case fingerprint", [](auto& t) { t.certificateSHA256 = repeat("AB", 32); }, true},
        {"mixed-case fingerprint", [](auto& t) { t.certificateSHA256 = repeat("aF", 32); }, true},
        {"fingerprint of 63", [](auto& t) { t.certificateSHA256 = repeat("a", 63); }, false},
        {"fingerprint of 65", [](auto& t) { t.certificateSHA256 = repeat("a", 65); }, false},
        {"fingerprint with g", [](auto& t) { t.certificateSHA256 = repeat("a", 63) + "g"; }, false},
        {"fingerprint with newline", [](auto& t) { t.certificateSHA256 = repeat("a", 64) + "\n"; }, false},
        {"empty peer id", [](auto& t) { t.peerID = ""; }, false},
        {"peer id of 160", [](auto& t) { t.peerID = repeat("p", 160); }, true},
        {"peer id of 161", [](auto& t) { t.peerID = repeat("p", 161); }, false},
        {"token of 31", [](auto& t) { t.token = repeat("t", 31); }, false},
        {"token of 32", [](auto& t) { t.token = repeat("t", 32); }, true},
        {"token of 1024", [](auto& t) { t.token = repeat("t", 1024); }, true},
        {"token of 1025", [](auto& t) { t.token = repeat("t", 1025); }, false},
        {"token of 31 emoji", [](auto& t) { t.token = repeat(kFamily, 31); }, false},
        {"token of 32 emoji", [](auto& t) { t.token = repeat(kFamily, 32); }, true},
        {"empty name", [](auto& t) { t.name = ""; }, true},
        {"name of 200", [](auto& t) { t.name = repeat("名", 200); }, true},
        {"name of 201", [](auto& t) { t.name = repeat("名", 201); }, false},
    };
    for (const auto& c : cases) {
        PairingTicket ticket = soundTicket();
        c.change(ticket);
        // invalidImport is negated, so a passing row expects no invalidImport error.
        EXPECT_EQ(!invalidImport(ticket), c.passes) << c.what;
    }
}

// certificateDER is left out while unset. Once set, it is written as Base64 text, bringing the key
// count to eight, and the bytes read back unchanged.
TEST(PairingTicketTest, JsonRoundTripKeepsCertificateBytes) {
    PairingTicket ticket = soundTicket();
    EXPECT_FALSE(ticket.toJson().contains("certificateDER"));

    ticket.certificateDER = Bytes{0x30, 0x82, 0x00, 0xFF};
    const Json::Value json = ticket.toJson();
    EXPECT_EQ(json.at("certificateDER"), "MIIA/w==");
    EXPECT_EQ(json.size(), 8u);
    EXPECT_EQ(PairingTicket::fromJson(Json::parse(json.dump())), ticket);
}

// fromJson finds fields by key in any order and ignores unknown keys, without applying the
// validation bounds: the token and fingerprint here are far too short yet decode. Every field but
// certificateDER is required, and a wrong JSON type or text that is not Base64 throws.
TEST(PairingTicketTest, DecodingIsStrictAndReadsByKey) {
    const std::string text = R"({"name":"Mac","token":"t","peerID":"p","certificateSHA256":"c",)"
                             R"("port":43219,"host":"h","version":1,"extra":[1]})";
    const PairingTicket decoded = PairingTicket::fromJson(Json::parse(text));
    EXPECT_EQ(decoded.host, "h");
    EXPECT_EQ(decoded.port, 43219);

    const Json::Value sound = soundTicket().toJson();
    for (const char* key : {"version", "host", "port", "certificateSHA256", "peerID", "token", "name"}) {
        Json::Value broken = sound;
        broken.erase(key);
        EXPECT_THROW(PairingTicket::fromJson(broken), Json::Error) << "without " << key;
    }
    const std::pair<const char*, Json::Value> wrongTypes[] = {
        {"port", 43219.5}, {"port", "43219"}, {"version", true}, {"host", 7}, {"certificateDER", "not base64"},
    };
    for (const auto& [key, value] : wrongTypes) {
        Json::Value broken = sound;
        broken[key] = value;
        EXPECT_THROW(PairingTicket::fromJson(broken), Json::Error) << key << " = " << value.dump();
    }
}

// Both flags get false from the member initialisers. JSON writes all five keys and requires each
// on decode, and a flag given as a number is rejected rather than read as false.
TEST(SyncPeerTest, DefaultsOnlyInTheInitialiser) {
    const SyncPeer peer{.id = "abc", .name = "Laptop", .tokenHash = SyncSecurity::hash("token")};
    EXPECT_FALSE(peer.canRequestSecrets);
    EXPECT_FALSE(peer.revoked);

    const Json::Value json = peer.toJson();
    EXPECT_EQ(json.size(), 5u);
    EXPECT_EQ(SyncPeer::fromJson(Json::parse(json.dump())), peer);

    for (const char* key : {"id", "name", "tokenHash", "canRequestSecrets", "revoked"}) {
        Json::Value broken = json;
        broken.erase(key);
        EXPECT_THROW(SyncPeer::fromJson(broken), Json::Error) << "without " << key;
    }
    Json::Value numericFlag = json;
    numericFlag["revoked"] = 0;
    EXPECT_THROW(SyncPeer::fromJson(numericFlag), Json::Error);
}

}  // namespace
}  // namespace quorvel
