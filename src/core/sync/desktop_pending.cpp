/*
 * Holds one local item change waiting to be pushed and writes it to and from JSON. The constructor
 * draws a fresh random mutation id and starts with both flags false. lightCopy drops the body and
 * shortens the text, giving the form kept once the full record is staged. baseVersion,
 * intentStored and attempted are optional in JSON; mutationID and record are read as required
 * fields.
 */
#include "core/sync/desktop_pending.h"

#include "core/util/text.h"
#include "core/util/uuid.h"

namespace quorvel {
namespace {

constexpr std::size_t kLightTextCharacters = 240;

}  // namespace

DesktopPending::DesktopPending(SyncRecord record, std::optional<SyncVersion> baseVersion)
    : mutationID(Uuid::random()),
      baseVersion(std::move(baseVersion)),
      record(std::move(record)),
      intentStored(false),
      attempted(false) {}

SyncRecord DesktopPending::lightCopy(const SyncRecord& record) {
    SyncRecord light = record;
    // No body in the light copy, so only metadata is kept.
    light.payload.reset();
    // Cut by characters, not bytes, so multi-byte text is not split.
    light.metadata.text = Text::prefixCharacters(record.metadata.text, kLightTextCharacters);
    return light;
}

Json::Value DesktopPending::toJson() const {
    Json::Value json{{"mutationID", mutationID}, {"record", record.toJson()}};
    if (baseVersion) json["baseVersion"] = baseVersion->toJson();
    Json::setOptional(json, "intentStored", intentStored);
    Json::setOptional(json, "attempted", attempted);
    return json;
}

DesktopPending DesktopPending::fromJson(const Json::Value& json) {
    DesktopPending pending;
    pending.mutationID = Json::required<std::string>(json, "mutationID");
    pending.baseVersion = Json::optionalRecord(json, "baseVersion", SyncVersion::fromJson);
    pending.record = SyncRecord::fromJson(Json::field(json, "record"));
    pending.intentStored = Json::optional<bool>(json, "intentStored");
    pending.attempted = Json::optional<bool>(json, "attempted");
    return pending;
}

}  // namespace quorvel
