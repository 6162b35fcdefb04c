/*
 * Finds earlier repeats with hash chains: head_ maps a hash of four bytes to the latest inserted
 * position with that hash, and chain_ links each position to the one that held the slot before it,
 * both storing position + 1 so that 0 means empty. find looks up only positions that insert has
 * already added, tries the repeat distance first and then walks the chain from newest to oldest.
 * The tables are thread_local vectors shared by every MatchFinder on a thread, so only one can be
 * in use per thread at a time.
 */
#include "lzfse/match_finder.h"

#include <algorithm>
#include <bit>

#include "lzfse/format.h"

namespace quorvel::lzfse::detail {
namespace {

constexpr int kMinHashBits = 10;
constexpr int kMaxHashBits = 16;  // larger tables miss the cache more than they help

std::size_t commonLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t max) {
    std::size_t n = 0;
    while (n + 8 <= max) {
        const std::uint64_t diff = load64(a + n) ^ load64(b + n);
        // Words load little-endian, so the lowest set bit marks the first differing byte: a diff
        // of 0xFF0000 gives 16 >> 3 = 2 equal bytes.
        if (diff != 0) return n + static_cast<std::size_t>(std::countr_zero(diff) >> 3);
        n += 8;
    }
    while (n < max && a[n] == b[n]) ++n;
    return n;
}

}  // namespace

MatchFinder::MatchFinder(std::span<const std::uint8_t> data, MatchLimits limits) : data_(data), limits_(limits) {
    thread_local std::vector<std::uint32_t> heads;
    thread_local std::vector<std::uint32_t> chains;
    // Small inputs get small tables: sealing a short text must not pay for clearing megabytes.
    const int hashBits = std::clamp(static_cast<int>(std::bit_width(data.size())) - 2, kMinHashBits, kMaxHashBits);
    const std::size_t headSize = std::size_t{1} << hashBits;
    // Both sizes are powers of two so chainMask_ works as a modulo; maxDistance 65535 gives 65536
    // slots, fewer for shorter data.
    const std::size_t window = std::bit_ceil(std::size_t{limits.maxDistance} + 1);
    const std::size_t chainSize = std::min(window, std::bit_ceil(data.size()));
    if (heads.size() < headSize) heads.resize(headSize);
    // Chains are never cleared: each slot read belongs to a position already inserted, and a slot
    // overwritten by a newer position is caught where the walk reads it.
    if (chains.size() < chainSize) chains.resize(chainSize);
    std::fill_n(heads.begin(), headSize, 0u);
    hashShift_ = 32 - hashBits;
    head_ = heads.data();
    chain_ = chains.data();
    chainMask_ = chainSize - 1;
}

std::uint32_t MatchFinder::hash(std::size_t pos) const {
    return (load32(data_.data() + pos) * 2654435761u) >> hashShift_;
}

void MatchFinder::insert(std::size_t pos) {
    std::uint32_t& slot = head_[hash(pos)];
    chain_[pos & chainMask_] = slot;
    slot = static_cast<std::uint32_t>(pos + 1);
}

Match MatchFinder::find(std::size_t pos, std::uint32_t repeat) const {
    const std::uint8_t* cur = data_.data() + pos;
    const std::size_t max = data_.size() - pos;
    Match best;
    if (repeat != 0 && repeat <= pos) {
        const std::size_t length = commonLength(cur, cur - repeat, max);
        // The repeat match is kept only from kMinLength up, and chain candidates must then beat
        // its length.
        if (length >= kMinLength) best = {static_cast<std::uint32_t>(length), repeat};
    }
    std::uint32_t candidate = head_[hash(pos)];
    for (int tries = limits_.maxChain; candidate != 0 && tries > 0 && best.length < max; --tries) {
        const std::size_t at = candidate - 1;
        const std::size_t distance = pos - at;
        if (distance > limits_.maxDistance) break;
        const std::uint8_t* ref = data_.data() + at;
        // Cheap rejects before the full compare: a longer match must agree at best.length, and the
        // four-byte test drops hash collisions.
        if (ref[best.length] == cur[best.length] && load32(ref) == load32(cur)) {
            const std::size_t length = commonLength(cur, ref, max);
            if (length > best.length) {
                best = {static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(distance)};
                if (length >= limits_.niceLength) break;
            }
        }
        const std::uint32_t next = chain_[at & chainMask_];
        if (next >= candidate) break;  // the slot was reused by a newer position: the chain ends here
        candidate = next;
    }
    return best;
}

}  // namespace quorvel::lzfse::detail
