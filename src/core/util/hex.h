#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace quorvel::Hex {

// Two lower-case digits a byte, no separators: the one form of every digest in the system.
std::string lower(std::span<const std::uint8_t> bytes);

}  // namespace quorvel::Hex
