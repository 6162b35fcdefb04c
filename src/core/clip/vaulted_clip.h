#pragma once
#include <string>

#include "core/clip/clip_payload.h"
#include "core/util/json.h"

namespace quorvel {

// What a protected clip's vault item holds: the whole body and the title and text as captured,
// before the library row got a safe label and a masked text.
struct VaultedClip {
    ClipPayload payload{};
    std::string originalTitle{};
    std::string originalText{};

    // All three keys required when reading.
    Json::Value toJson() const;
    static VaultedClip fromJson(const Json::Value& json);

    friend bool operator==(const VaultedClip&, const VaultedClip&) = default;
};

}  // namespace quorvel
