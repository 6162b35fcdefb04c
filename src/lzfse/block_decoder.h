#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "lzfse/output.h"

namespace quorvel::lzfse::detail {

enum class HeaderForm { V1, V2 };

// Decodes the LZFSE block ("bvx1" or "bvx2") at block[0] into out; returns the block's size in bytes.
// Throws Error.
std::size_t decodeLzfseBlock(std::span<const std::uint8_t> block, HeaderForm form, Output& out);

}  // namespace quorvel::lzfse::detail
