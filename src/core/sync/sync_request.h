#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/clip/pinboard.h"
#include "core/names/replacement_rule.h"
#include "core/sync/sync_record.h"
#include "core/sync/sync_version.h"
#include "core/util/json.h"
#include "core/util/uuid.h"

namespace quorvel {

// One request of a client to its mothership. The first five fields travel in every request; the
// others only when the method uses them (SyncMethod names which).
struct SyncRequest {
    std::int64_t version = 1;
    std::string requestID = Uuid::random();
    std::string peerID;
    std::string token;  // secret: never put it into a log or an error text
    std::string method;
    std::optional<std::int64_t> cursor;
    std::optional<std::string> query;
    std::optional<std::string> itemID;
    std::optional<std::vector<std::string>> itemIDs;
    std::optional<SyncRecord> record;
    std::optional<Pinboard> board;
    std::optional<bool> includeSecrets;
    std::optional<SyncVersion> baseVersion;
    std::optional<std::string> mutationID;
    // The shared part of the client's name dictionary.
    std::optional<SharedDictionary> dictionary;

    SyncRequest() = default;
    SyncRequest(std::string peerID, std::string token, std::string method);

    // Absent optionals are left out; key order carries no meaning.
    Json::Value toJson() const;
    // Strict: a missing required key, a wrong type or a bad nested record fails the whole request.
    static SyncRequest fromJson(const Json::Value& json);

    friend bool operator==(const SyncRequest&, const SyncRequest&) = default;
};

}  // namespace quorvel
