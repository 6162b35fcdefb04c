/*
 * Builds the FSE tables used by the block decoder and encoder. forEachState lays each symbol's
 * states out as one run and derives, per state, how many bits to read and the base they are added
 * to. The two decode builders store exactly that, the value table also folding in the symbol's
 * extra bits, and buildEncodeTable computes the same k and q per symbol to invert it.
 * normalizeCounts turns raw counts into frequencies these builders accept.
 */
#include "lzfse/fse.h"

#include <algorithm>
#include <bit>

#include "lzfse/lzfse.h"

namespace quorvel::lzfse::detail {
namespace {

// Hands the states out to the symbols in order, each a contiguous run, and reports every state's symbol,
// state-bit count and base. Throws unless the runs fill the table exactly.
template <typename Visit>
void forEachState(const std::uint16_t* freq, int symbols, int logStates, Visit&& visit) {
    const std::uint32_t states = 1u << logStates;
    std::uint32_t total = 0;
    for (int s = 0; s < symbols; ++s) total += freq[s];
    // Checking the sum first keeps state below 2^logStates, so every index handed to visit is a
    // table slot.
    if (total != states) fail("LZFSE frequency table does not fill its states");

    std::uint32_t state = 0;
    for (int s = 0; s < symbols; ++s) {
        const std::uint32_t f = freq[s];
        if (f == 0) continue;
        // With 64 states and f = 5: k = 6 - 3 + 1 = 4 and q = 128 / 16 - 5 = 3, so the first three
        // states read 4 bits from bases 16, 32 and 48, and the last two read 3 bits from bases 0
        // and 8, covering all 64 next states once.
        const int k = logStates - std::bit_width(f) + 1;
        const std::uint32_t q = ((2 * states) >> k) - f;
        for (std::uint32_t j = 0; j < f; ++j, ++state) {
            if (j < q)
                visit(state, s, k, ((f + j) << k) - states);
            else
                visit(state, s, k - 1, (j - q) << (k - 1));
        }
    }
}

}  // namespace

void fail(const char* what) { throw Error(what); }

void buildLiteralDecodeTable(const std::uint16_t* freq, LiteralDecodeEntry* table) {
    forEachState(freq, kLiteralSymbols, kLiteralLog,
                 [&](std::uint32_t state, int symbol, int bits, std::uint32_t base) {
        table[state] = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(symbol),
                        static_cast<std::uint16_t>(base)};
    });
}

void buildValueDecodeTable(const std::uint16_t* freq, int symbols, int logStates, const std::uint8_t* extraBits,
                           const std::uint32_t* valueBase, ValueDecodeEntry* table) {
    forEachState(freq, symbols, logStates, [&](std::uint32_t state, int symbol, int bits, std::uint32_t base) {
        table[state] = {static_cast<std::uint8_t>(bits + extraBits[symbol]), extraBits[symbol],
                        static_cast<std::uint16_t>(base), valueBase[symbol]};
    });
}

void buildEncodeTable(const std::uint16_t* freq, int symbols, int logStates, EncodeEntry* table) {
    const std::int32_t states = 1 << logStates;
    std::int32_t first = 0;
    for (int s = 0; s < symbols; ++s) {
        const std::int32_t f = freq[s];
        if (f == 0) {
            // A symbol with frequency 0 owns no states, so its entry holds nothing.
            table[s] = {};
            continue;
        }
        const int k = logStates - std::bit_width(static_cast<std::uint32_t>(f)) + 1;
        const std::int32_t q = ((2 * states) >> k) - f;
        // With the same f = 5 at first = 10: threshold 16, deltaHigh 5, deltaLow 13. Next state 40
        // gives ((40 + 64) >> 4) + 5 = 11 and next state 9 gives (9 >> 3) + 13 = 14, the decoding
        // states that lead there.
        table[s] = {static_cast<std::uint16_t>((f << k) - states), static_cast<std::uint8_t>(k), first - f, first + q};
        first += f;
    }
}

void normalizeCounts(const std::uint32_t* counts, int symbols, int logStates, std::uint16_t* freq) {
    const std::int32_t states = 1 << logStates;
    std::uint64_t total = 0;
    for (int s = 0; s < symbols; ++s) total += counts[s];
    const std::uint64_t step = total == 0 ? 0 : (std::uint64_t{1} << 31) / total;

    std::int32_t sum = 0;
    std::int32_t largest = 0;
    int largestSymbol = 0;
    for (int s = 0; s < symbols; ++s) {
        // counts * step is about the symbol's share times 2^31; shifting by 30 - logStates leaves
        // twice its share of states and the +1 >> 1 rounds. With 64 states, total 100 and count 30
        // this gives 19.
        std::int32_t f = static_cast<std::int32_t>((((counts[s] * step) >> (30 - logStates)) + 1) >> 1);
        if (f == 0 && counts[s] > 0) f = 1;
        freq[s] = static_cast<std::uint16_t>(f);
        sum += f;
        if (f > largest) {
            largest = f;
            largestSymbol = s;
        }
    }

    // With no counts at all, every f is 0 and excess is -states, so symbol 0 receives all the
    // states here.
    std::int32_t excess = sum - states;
    // A small surplus, or any shortfall, is settled on the largest symbol alone, which keeps it
    // above three quarters of its rounded value.
    if (excess < (largest >> 2)) {
        freq[largestSymbol] = static_cast<std::uint16_t>(freq[largestSymbol] - excess);
        return;
    }
    // Too many rounded up: take the surplus back from the larger symbols first, never below 1.
    for (int shift = 3; shift >= 0 && excess > 0; --shift) {
        for (int s = 0; s < symbols && excess > 0; ++s) {
            if (freq[s] <= 1) continue;
            // Passes with shift 3, 2, 1, 0 take at most an eighth, a quarter, a half and finally
            // all of each frequency's amount above 1, in symbol order, until the surplus is gone.
            const std::int32_t cut = std::min<std::int32_t>((freq[s] - 1) >> shift, excess);
            freq[s] = static_cast<std::uint16_t>(freq[s] - cut);
            excess -= cut;
        }
    }
}

}  // namespace quorvel::lzfse::detail
