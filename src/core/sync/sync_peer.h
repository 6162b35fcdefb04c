#pragma once
#include <string>

#include "core/util/json.h"

namespace quorvel {

// One device paired with this mothership, as the device registry keeps it: only the hash of the
// device's token is stored. Identified by `id`.
struct SyncPeer {
    std::string id;
    std::string name;
    std::string tokenHash;
    bool canRequestSecrets = false;
    bool revoked = false;

    // All five keys are written and all five are required when reading.
    Json::Value toJson() const;
    static SyncPeer fromJson(const Json::Value& json);

    friend bool operator==(const SyncPeer&, const SyncPeer&) = default;
};

}  // namespace quorvel
