#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/util/bytes.h"
#include "core/util/hex.h"

// The wire frame of the sync protocol, the hash under which request tokens are kept, and the
// comparison used for secret values.
namespace quorvel::SyncSecurity {

// Largest frame body; the 4-byte header is not counted.
inline constexpr std::uint32_t maxFrameBytes = 67108864;

// Body length as 4 big-endian bytes, then the body. Throws PasteError::integrity for an empty body
// or one longer than maxFrameBytes.
Bytes frame(std::span<const std::uint8_t> body);
// The body length a 4-byte header announces. Throws PasteError::integrity for a header of another
// size, or a length of 0 or above maxFrameBytes.
std::uint32_t length(std::span<const std::uint8_t> header);
// Lower-case hex SHA-256 of the text's UTF-8 bytes.
std::string hash(std::string_view text);
// Byte equality in time that depends only on the lengths.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace quorvel::SyncSecurity
