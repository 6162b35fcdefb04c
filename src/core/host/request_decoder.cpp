/*
 * Parses the body under the depth cap, requires a top-level object and converts it; any exception
 * becomes an empty result.
 */
#include "core/host/request_decoder.h"

#include "core/util/json.h"

namespace quorvel::RequestDecoder {

std::optional<SyncRequest> decode(std::span<const std::uint8_t> body) noexcept {
    try {
        const Json::Value json = Json::parse(body, maxDepth);
        if (!json.is_object()) return std::nullopt;
        return SyncRequest::fromJson(json);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace quorvel::RequestDecoder
