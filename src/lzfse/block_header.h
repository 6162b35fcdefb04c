#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lzfse/format.h"

// The header of an LZFSE block, in its two stored forms: "bvx1" (fields as plain words) and "bvx2" (packed).
namespace quorvel::lzfse::detail {

struct BlockHeader {
    std::uint32_t decodedSize = 0;
    std::uint32_t literalCount = 0;
    std::uint32_t tripleCount = 0;
    std::uint32_t literalBytes = 0;
    std::uint32_t lmdBytes = 0;
    std::int32_t literalEndBits = 0;  // -7..0
    std::int32_t lmdEndBits = 0;      // -7..0
    std::array<std::uint16_t, 4> literalStates{};
    std::uint16_t lState = 0;
    std::uint16_t mState = 0;
    std::uint16_t dState = 0;
    std::array<std::uint16_t, kFrequencyCount> freq{};  // L, M, D, literal frequencies
    std::size_t headerSize = 0;                          // bytes from the magic to the literal bitstream
};

constexpr std::size_t kV1HeaderSize = 772;
constexpr std::size_t kV2FixedSize = 32;
// Largest v2 header: every frequency in its longest (14-bit) code.
constexpr std::size_t kV2MaxHeaderSize = kV2FixedSize + (kFrequencyCount * 14 + 7) / 8;

// Both read a header that starts at block[0] (the magic) and check its fields against the format's limits.
// Throw Error when it is malformed or cut off.
BlockHeader readHeaderV1(std::span<const std::uint8_t> block);
BlockHeader readHeaderV2(std::span<const std::uint8_t> block);

// What a block's fixed fields announce: the bytes it decodes to and the bytes it occupies in the stream.
// Either is 0 when the fields are cut off.
struct BlockExtent {
    std::uint64_t decodedSize = 0;
    std::uint64_t streamSize = 0;
};
BlockExtent announcedExtentV1(std::span<const std::uint8_t> block);
BlockExtent announcedExtentV2(std::span<const std::uint8_t> block);

// Writes a "bvx2" header (headerSize is computed) into out, which has room for kV2MaxHeaderSize + 8 bytes.
// Returns its size.
std::size_t writeHeaderV2(const BlockHeader& header, std::uint8_t* out);

}  // namespace quorvel::lzfse::detail
