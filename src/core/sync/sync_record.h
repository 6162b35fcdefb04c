#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "core/clip/clip_metadata.h"
#include "core/clip/clip_payload.h"
#include "core/clip/pinboard.h"
#include "core/sync/sync_version.h"
#include "core/util/json.h"

namespace quorvel {

// One clip as it travels between machines, identified by `metadata.id`. A deleted record is a
// tombstone. `sequence` is the change-log position it reports (0 for records made one by one).
struct SyncRecord {
    ClipMetadata metadata{};
    SyncVersion version{};
    bool deleted = false;
    std::int64_t sequence = 0;
    std::optional<ClipPayload> payload{};  // absent when the sender leaves the body out

    // "payload" is written only when present; it reads as absent when missing or null.
    Json::Value toJson() const;
    static SyncRecord fromJson(const Json::Value& json);

    friend bool operator==(const SyncRecord&, const SyncRecord&) = default;
};

// One answer to a pull: the records after the cursor in change-log order, every board of the
// library, the cursor to pull after next and whether more follows.
struct SyncPage {
    std::vector<SyncRecord> records{};
    std::vector<Pinboard> boards{};
    std::int64_t cursor = 0;
    bool hasMore = false;

    Json::Value toJson() const;
    // All four keys required; one bad record or board fails the whole page.
    static SyncPage fromJson(const Json::Value& json);

    friend bool operator==(const SyncPage&, const SyncPage&) = default;
};

}  // namespace quorvel
