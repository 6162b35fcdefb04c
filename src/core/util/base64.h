#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/util/bytes.h"

// Standard Base64 with padding, as bytes travel in every JSON form of the system.
namespace quorvel::Base64 {

std::string encode(std::span<const std::uint8_t> bytes);
// Strict: the standard alphabet, padding required, no white space, zero unused bits. Anything else is
// refused with nothing.
std::optional<Bytes> decode(std::string_view text);

}  // namespace quorvel::Base64
