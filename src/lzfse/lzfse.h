#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

// LZFSE stream codec. Stands alone: the standard library is all it uses.
namespace quorvel {

using Bytes = std::vector<std::uint8_t>;

namespace lzfse {

// A stream that is malformed, truncated, followed by other bytes, or larger than the caller allows.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A complete stream ending in "bvx$"; the stream of no bytes is exactly "bvx$".
[[nodiscard]] Bytes encode(std::span<const std::uint8_t> data);

// Decodes one complete stream. Throws Error on anything but a well-formed stream that ends exactly at its
// "bvx$", and as soon as the output would grow beyond outputLimit bytes.
[[nodiscard]] Bytes decode(std::span<const std::uint8_t> stream, std::size_t outputLimit = SIZE_MAX);

}  // namespace lzfse
}  // namespace quorvel
