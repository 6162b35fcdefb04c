#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "core/sync/sync_request.h"

// The sync host's reading of one request frame body from the network.
namespace quorvel::RequestDecoder {

// JSON nesting allowed in a request; records nest a few levels only.
inline constexpr int maxDepth = 32;

// The request the body holds, or nothing for anything that is not one strict SyncRequest in UTF-8 JSON.
// Never throws.
std::optional<SyncRequest> decode(std::span<const std::uint8_t> body) noexcept;

}  // namespace quorvel::RequestDecoder
