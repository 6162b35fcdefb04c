/*
 * Holds the rules a pairing ticket must meet before it is used, together with its JSON form.
 * validateDesktop joins length, range and character checks on every field into one verdict and
 * throws the same error for any failure, so the error never says which field broke. fromJson
 * checks only that keys are present and have the right types, and leaves the content rules to
 * validateDesktop.
 */
#include "core/sync/pairing_ticket.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "core/util/error.h"
#include "core/util/text.h"

namespace quorvel {
namespace {

// These limits count characters through Text::exceedsCharacters and Text::characterCount, not
// bytes.
constexpr std::size_t kMaxHostCharacters = 253;
constexpr std::size_t kMaxPeerIDCharacters = 160;
constexpr std::size_t kMinTokenCharacters = 32;
constexpr std::size_t kMaxTokenCharacters = 1024;
constexpr std::size_t kMaxNameCharacters = 200;

// Separators, controls and format characters would let a host name hide or split; invalid UTF-8
// counts as one of them.
bool hasInvisibleCharacter(std::string_view text) {
    // ICU's U8_NEXT moves i past one code point and yields a negative value for an ill-formed
    // sequence.
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // An ill-formed byte sequence ends the scan at once and counts as an invisible character.
        if (c < 0) return true;
        switch (u_charType(c)) {
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
            return true;
        default:
            break;
        }
    }
    return false;
}

// Exactly 64 hexadecimal digits, the length of a SHA-256 digest in hex; upper and lower case both
// pass.
bool isHexDigest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

bool isSoundHost(std::string_view host) {
    // A host must be non-empty, within the character limit and free of hidden characters. It also
    // must not contain a slash, an at-sign or a backslash.
    return !host.empty() && !Text::exceedsCharacters(host, kMaxHostCharacters) && !hasInvisibleCharacter(host) &&
           host.find_first_of("/@\\") == std::string_view::npos;
}

bool isSoundToken(std::string_view token) {
    // A token must hold from 32 to 1024 characters, both bounds included.
    return !Text::exceedsCharacters(token, kMaxTokenCharacters) && Text::characterCount(token) >= kMinTokenCharacters;
}

}  // namespace

PairingTicket::PairingTicket(std::string host, std::int64_t port, std::string certificateSHA256, std::string peerID,
                             std::string token, std::string name)
    : host(std::move(host)),
      port(port),
      certificateSHA256(std::move(certificateSHA256)),
      peerID(std::move(peerID)),
      token(std::move(token)),
      name(std::move(name)) {}

void PairingTicket::validateDesktop() const {
    // All the rules are joined with && into one flag, so the first rule that fails skips the rest.
    // An empty name passes, because only its length is limited.
    const bool sound = version == 1 && port >= 1 && port <= 65535 && isSoundHost(host) &&
                       isHexDigest(certificateSHA256) && !peerID.empty() &&
                       !Text::exceedsCharacters(peerID, kMaxPeerIDCharacters) && isSoundToken(token) &&
                       !Text::exceedsCharacters(name, kMaxNameCharacters);
    if (!sound) throw PasteError::invalidImport();
}

Json::Value PairingTicket::toJson() const {
    Json::Value json{{"version", version}, {"host", host},   {"port", port},
                     {"certificateSHA256", certificateSHA256}, {"peerID", peerID}, {"token", token},
                     {"name", name}};
    // The DER certificate is optional and is written only when present.
    if (certificateDER) Json::setBytes(json, "certificateDER", *certificateDER);
    return json;
}

PairingTicket PairingTicket::fromJson(const Json::Value& json) {
    PairingTicket ticket;
    ticket.version = Json::requiredInt64(json, "version");
    ticket.host = Json::required<std::string>(json, "host");
    ticket.port = Json::requiredInt64(json, "port");
    ticket.certificateSHA256 = Json::required<std::string>(json, "certificateSHA256");
    ticket.peerID = Json::required<std::string>(json, "peerID");
    ticket.token = Json::required<std::string>(json, "token");
    ticket.name = Json::required<std::string>(json, "name");
    ticket.certificateDER = Json::optionalBytes(json, "certificateDER");
    return ticket;
}

}  // namespace quorvel
