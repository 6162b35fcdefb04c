#pragma once
#include <cstdint>

#include "lzfse/bitstream.h"

// Finite-state entropy tables: decoding tables built from normalised frequencies, their encoding
// inverse, and the normalisation of symbol counts.
namespace quorvel::lzfse::detail {

struct LiteralDecodeEntry {
    std::uint8_t bits;    // state bits to read
    std::uint8_t symbol;  // the byte
    std::uint16_t base;   // next state = base + the bits read
};

struct ValueDecodeEntry {
    std::uint8_t totalBits;  // state bits followed by extra bits, read as one number
    std::uint8_t extraBits;
    std::uint16_t base;
    std::uint32_t valueBase;
};

// Both throw Error unless the frequencies sum to exactly the number of states.
void buildLiteralDecodeTable(const std::uint16_t* freq, LiteralDecodeEntry* table);
void buildValueDecodeTable(const std::uint16_t* freq, int symbols, int logStates, const std::uint8_t* extraBits,
                           const std::uint32_t* valueBase, ValueDecodeEntry* table);

inline std::uint8_t decodeLiteral(BackwardBitReader& in, std::uint32_t& state, const LiteralDecodeEntry* table) {
    const LiteralDecodeEntry e = table[state];
    state = e.base + in.read(e.bits);
    return e.symbol;
}

inline std::uint32_t decodeValue(BackwardBitReader& in, std::uint32_t& state, const ValueDecodeEntry* table) {
    const ValueDecodeEntry e = table[state];
    const std::uint32_t bits = in.read(e.totalBits);
    state = e.base + (bits >> e.extraBits);
    return e.valueBase + (bits & ((1u << e.extraBits) - 1));
}

// How to encode one symbol from any state (the inverse of its decoding entries).
struct EncodeEntry {
    std::uint16_t threshold;  // states at or above read `bits`, below read `bits - 1`
    std::uint8_t bits;
    std::int32_t deltaHigh;   // next state = ((state + N) >> bits) + deltaHigh
    std::int32_t deltaLow;    // next state = (state >> (bits - 1)) + deltaLow
};

void buildEncodeTable(const std::uint16_t* freq, int symbols, int logStates, EncodeEntry* table);

// Writes the state bits of one symbol and moves the encoder to the state the decoder was in before it.
inline void encodeSymbol(BitWriter& out, std::uint32_t& state, const EncodeEntry& e, int logStates) {
    if (state >= e.threshold) {
        out.write(state & ((1u << e.bits) - 1), e.bits);
        const auto shifted = static_cast<std::int32_t>((state + (1u << logStates)) >> e.bits);
        state = static_cast<std::uint32_t>(shifted + e.deltaHigh);
    } else {
        const unsigned bits = e.bits - 1u;
        out.write(state & ((1u << bits) - 1), bits);
        state = static_cast<std::uint32_t>(static_cast<std::int32_t>(state >> bits) + e.deltaLow);
    }
}

// Frequencies summing to exactly 2^logStates, every counted symbol getting at least 1.
void normalizeCounts(const std::uint32_t* counts, int symbols, int logStates, std::uint16_t* freq);

}  // namespace quorvel::lzfse::detail
