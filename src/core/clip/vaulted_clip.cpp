#include "core/clip/vaulted_clip.h"

namespace quorvel {

Json::Value VaultedClip::toJson() const {
    return Json::Value{{"payload", payload.toJson()}, {"originalTitle", originalTitle}, {"originalText", originalText}};
}

VaultedClip VaultedClip::fromJson(const Json::Value& json) {
    return VaultedClip{
        .payload = ClipPayload::fromJson(Json::field(json, "payload")),
        .originalTitle = Json::required<std::string>(json, "originalTitle"),
        .originalText = Json::required<std::string>(json, "originalText"),
    };
}

}  // namespace quorvel
