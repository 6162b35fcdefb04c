#include "core/clip/clip_metadata.h"

#include "core/util/digest.h"
#include "core/util/hex.h"

namespace quorvel {

std::string ClipMetadata::secretAlias() const {
    const Bytes hash = Digest::sha256(asBytes(id));
    return "api-" + Hex::lower(std::span(hash).first(6));
}

Json::Value ClipMetadata::toJson() const {
    Json::Value json{
        {"id", id},
        {"title", title},
        {"text", text},
        {"kind", kind},
        {"source", source},
        {"sourceBundle", sourceBundle},
        {"timestamp", timestamp},
        {"boardOrder", boardOrder},
        {"isSecret", isSecret},
        {"missingPayload", missingPayload},
    };
    Json::setOptional(json, "boardID", boardID);
    Json::setOptional(json, "credentialFields", credentialFields);
    return json;
}

ClipMetadata ClipMetadata::fromJson(const Json::Value& json) {
    // Every field named, so that decoding makes no UUID and reads no clock.
    return ClipMetadata{
        .id = Json::required<std::string>(json, "id"),
        .title = Json::required<std::string>(json, "title"),
        .text = Json::required<std::string>(json, "text"),
        .kind = Json::required<std::string>(json, "kind"),
        .source = Json::required<std::string>(json, "source"),
        .sourceBundle = Json::required<std::string>(json, "sourceBundle"),
        .timestamp = Json::requiredDouble(json, "timestamp"),
        .boardID = Json::optional<std::string>(json, "boardID"),
        .boardOrder = Json::requiredInt64(json, "boardOrder"),
        .isSecret = Json::required<bool>(json, "isSecret"),
        .missingPayload = Json::required<bool>(json, "missingPayload"),
        .credentialFields = Json::optional<std::vector<std::string>>(json, "credentialFields"),
    };
}

}  // namespace quorvel
