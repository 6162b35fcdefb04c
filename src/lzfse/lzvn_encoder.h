#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "lzfse/lzfse.h"

namespace quorvel::lzfse::detail {

// Appends a "bvxn" block of data (1 byte up to 64 KiB) to out if its instructions take fewer bytes than the data;
// otherwise leaves out as it was and returns false.
bool appendLzvnBlock(std::span<const std::uint8_t> data, Bytes& out);

}  // namespace quorvel::lzfse::detail
