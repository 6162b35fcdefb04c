#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/sync/desktop_pending.h"
#include "core/sync/sync_version.h"
#include "core/util/json.h"

namespace quorvel {

// The whole bookkeeping of one replica: how far it has pulled, the mothership versions it last
// agreed on for each item and board, and the local changes waiting to be pushed. Maps are ordered
// by id, which is the order in which pending changes are pushed.
struct DesktopReplicaState {
    std::int64_t cursor = 0;
    std::map<std::string, SyncVersion> bases;
    std::map<std::string, DesktopPending> pending;
    std::map<std::string, SyncVersion> boards;
    // A new state says false; a state read without the key leaves it absent.
    std::optional<bool> localHistoryImported = false;

    Json::Value toJson() const;
    static DesktopReplicaState fromJson(const Json::Value& json);

    friend bool operator==(const DesktopReplicaState&, const DesktopReplicaState&) = default;
};

}  // namespace quorvel
