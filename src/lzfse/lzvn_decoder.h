#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "lzfse/output.h"

namespace quorvel::lzfse::detail {

// Decodes the "bvxn" block at block[0] into out; returns the block's size in bytes. Throws Error.
std::size_t decodeLzvnBlock(std::span<const std::uint8_t> block, Output& out);

}  // namespace quorvel::lzfse::detail
