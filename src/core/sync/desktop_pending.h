#pragma once
#include <optional>
#include <string>

#include "core/sync/sync_record.h"
#include "core/sync/sync_version.h"
#include "core/util/json.h"

namespace quorvel {

// One local change of an item waiting to be pushed to the mothership. Once the full record is staged
// in the outbox, `record` is only its light copy.
struct DesktopPending {
    std::string mutationID;                  // the same on every retry of the push
    std::optional<SyncVersion> baseVersion;  // the mothership version the change was made on
    SyncRecord record;
    std::optional<bool> intentStored;  // the full record is in the outbox under mutationID
    std::optional<bool> attempted;     // a push has started; a newer capture must not replace it

    DesktopPending() = default;
    // A new change under a fresh upper-case mutation id, neither stored nor attempted.
    explicit DesktopPending(SyncRecord record, std::optional<SyncVersion> baseVersion = std::nullopt);

    // The record as the state keeps it: no body, text cut to its first 240 characters.
    static SyncRecord lightCopy(const SyncRecord& record);

    Json::Value toJson() const;
    static DesktopPending fromJson(const Json::Value& json);

    friend bool operator==(const DesktopPending&, const DesktopPending&) = default;
};

}  // namespace quorvel
