#pragma once
#include <cstdint>
#include <span>

#include "lzfse/lzfse.h"

namespace quorvel::lzfse::detail {

// Appends a "bvxn" block of data (at least 1 byte, under 4 GiB) to out if its instructions take fewer bytes
// than the data; otherwise leaves out as it was and returns false.
bool appendLzvnBlock(std::span<const std::uint8_t> data, Bytes& out);

}  // namespace quorvel::lzfse::detail
