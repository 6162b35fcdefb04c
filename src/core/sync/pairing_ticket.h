#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/util/bytes.h"
#include "core/util/json.h"

namespace quorvel {

// Everything a client needs to reach one mothership as one paired device: address, pinned
// certificate digest, and the device id and token it authenticates with. The content of a
// connection-settings file and of a profile's connection file.
struct PairingTicket {
    std::int64_t version = 1;
    std::string host;
    std::int64_t port = 0;
    std::string certificateSHA256;
    std::string peerID;
    std::string token;  // secret: never put it into a log or an error text
    std::string name;
    std::optional<Bytes> certificateDER;

    PairingTicket() = default;
    PairingTicket(std::string host, std::int64_t port, std::string certificateSHA256, std::string peerID,
                  std::string token, std::string name);

    // The gate every ticket passes before use. Throws PasteError::invalidImport on any broken rule;
    // changes nothing.
    void validateDesktop() const;

    Json::Value toJson() const;
    static PairingTicket fromJson(const Json::Value& json);

    friend bool operator==(const PairingTicket&, const PairingTicket&) = default;
};

}  // namespace quorvel
