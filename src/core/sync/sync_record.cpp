/*
 * Moves one clip record and one pull page to and from JSON. A page's records and boards are
 * written through SyncFields::writeList and read back through Json::recordList, each element by
 * its own toJson and fromJson.
 */
#include "core/sync/sync_record.h"

#include "core/sync/sync_fields.h"

namespace quorvel {

Json::Value SyncRecord::toJson() const {
    Json::Value json{{"metadata", metadata.toJson()},
                     {"version", version.toJson()},
                     {"deleted", deleted},
                     {"sequence", sequence}};
    if (payload) json["payload"] = payload->toJson();
    return json;
}

SyncRecord SyncRecord::fromJson(const Json::Value& json) {
    // Metadata and version are nested objects read through Json::field. Deleted and sequence are
    // required, while the payload may be absent.
    return SyncRecord{
        .metadata = ClipMetadata::fromJson(Json::field(json, "metadata")),
        .version = SyncVersion::fromJson(Json::field(json, "version")),
        .deleted = Json::required<bool>(json, "deleted"),
        .sequence = Json::requiredInt64(json, "sequence"),
        .payload = Json::optionalRecord(json, "payload", ClipPayload::fromJson),
    };
}

Json::Value SyncPage::toJson() const {
    return Json::Value{
        {"records", SyncFields::writeList(records)}, {"boards", SyncFields::writeList(boards)}, {"cursor", cursor}, {"hasMore", hasMore}};
}

SyncPage SyncPage::fromJson(const Json::Value& json) {
    return SyncPage{
        .records = Json::recordList(Json::field(json, "records"), SyncRecord::fromJson),
        .boards = Json::recordList(Json::field(json, "boards"), Pinboard::fromJson),
        .cursor = Json::requiredInt64(json, "cursor"),
        .hasMore = Json::required<bool>(json, "hasMore"),
    };
}
}  // namespace quorvel
