/*
 * Converts a paired-device record to and from a flat JSON object with one key for each of its five
 * fields.
 */
#include "core/sync/sync_peer.h"

namespace quorvel {

Json::Value SyncPeer::toJson() const {
    return Json::Value{{"id", id},
                       {"name", name},
                       {"tokenHash", tokenHash},
                       {"canRequestSecrets", canRequestSecrets},
                       {"revoked", revoked}};
}

SyncPeer SyncPeer::fromJson(const Json::Value& json) {
    // The Json::required calls run in declaration order, so the first missing or mistyped key ends
    // the read.
    return SyncPeer{
        .id = Json::required<std::string>(json, "id"),
        .name = Json::required<std::string>(json, "name"),
        .tokenHash = Json::required<std::string>(json, "tokenHash"),
        .canRequestSecrets = Json::required<bool>(json, "canRequestSecrets"),
        .revoked = Json::required<bool>(json, "revoked"),
    };
}

}  // namespace quorvel
