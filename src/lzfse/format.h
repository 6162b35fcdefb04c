#pragma once
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Constants of the stream format and little-endian access to unaligned bytes.
namespace quorvel::lzfse::detail {

static_assert(std::endian::native == std::endian::little, "the codec reads and writes words in host order");

// Block magics: "bvx" followed by one character, as little-endian words.
constexpr std::uint32_t kMagicEnd = 0x24787662;   // "bvx$"
constexpr std::uint32_t kMagicRaw = 0x2D787662;   // "bvx-"
constexpr std::uint32_t kMagicV1 = 0x31787662;    // "bvx1"
constexpr std::uint32_t kMagicV2 = 0x32787662;    // "bvx2"
constexpr std::uint32_t kMagicLzvn = 0x6E787662;  // "bvxn"

constexpr std::size_t kRawHeaderSize = 8;  // magic and size

// Limits of one LZFSE block.
constexpr std::uint32_t kMaxLiteralCount = 40000;
constexpr std::uint32_t kMaxTripleCount = 10000;
constexpr std::uint32_t kMaxL = 315;
constexpr std::uint32_t kMaxM = 2359;
constexpr std::uint32_t kMaxD = 262139;

// Alphabets: symbol counts and table sizes (log2 of the number of states).
constexpr int kLSymbols = 20;
constexpr int kMSymbols = 20;
constexpr int kDSymbols = 64;
constexpr int kLiteralSymbols = 256;
constexpr int kLLog = 6;
constexpr int kMLog = 6;
constexpr int kDLog = 8;
constexpr int kLiteralLog = 10;

// The 360 frequencies of a block header, in stored order.
constexpr int kLFreqOffset = 0;
constexpr int kMFreqOffset = kLFreqOffset + kLSymbols;
constexpr int kDFreqOffset = kMFreqOffset + kMSymbols;
constexpr int kLiteralFreqOffset = kDFreqOffset + kDSymbols;
constexpr int kFrequencyCount = kLiteralFreqOffset + kLiteralSymbols;

// Each L, M or D symbol stands for base + an extra-bit value.
constexpr std::uint8_t kLExtraBits[kLSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
constexpr std::uint32_t kLBase[kLSymbols] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
constexpr std::uint8_t kMExtraBits[kMSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
constexpr std::uint32_t kMBase[kMSymbols] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 24, 56, 312};

// D symbol s: (s >> 2) extra bits over the base (4 + (s & 3)) * 2^(s >> 2) - 4.
constexpr auto kDExtraBits = [] {
    std::array<std::uint8_t, kDSymbols> bits{};
    for (int s = 0; s < kDSymbols; ++s) bits[s] = static_cast<std::uint8_t>(s >> 2);
    return bits;
}();
constexpr auto kDBase = [] {
    std::array<std::uint32_t, kDSymbols> base{};
    for (int s = 0; s < kDSymbols; ++s) base[s] = ((4u + (s & 3)) << (s >> 2)) - 4u;
    return base;
}();

inline std::uint16_t load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }
inline void store64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, sizeof v); }

// Every rejection goes through here, kept out of line so the decoding loops stay small.
[[noreturn]] void fail(const char* what);

}  // namespace quorvel::lzfse::detail
