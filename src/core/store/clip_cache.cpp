/*
 * Keeps records in a linear-probing table of shared handles keyed by each record's own id. put
 * grows the table before it passes three quarters full, slotOf walks from the hash to the id or
 * the first empty slot, and rehash re-places every record into a larger power-of-two table.
 */
#include "core/store/clip_cache.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <utility>

namespace quorvel {

std::size_t ClipCache::hash(std::string_view id) noexcept { return std::hash<std::string_view>{}(id); }

void ClipCache::reserve(std::size_t count) {
    // For example, 12 records need 12+4+1 = 17 slots, rounded up to 32. The table never shrinks
    // and is never smaller than 16.
    const std::size_t needed = std::bit_ceil(count + count / 3 + 1);
    if (needed > slots_.size()) rehash(std::max<std::size_t>(needed, 16));
}

// The slot that holds the id, or the empty slot where it would go.
std::size_t ClipCache::slotOf(std::string_view id) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash(id) & mask;
    while (slots_[slot] && slots_[slot]->id != id) slot = (slot + 1) & mask;
    return slot;
}

const SharedClip* ClipCache::find(std::string_view id) const noexcept {
    // An empty table has no mask to probe with.
    if (slots_.empty()) return nullptr;
    const std::size_t slot = slotOf(id);
    return slots_[slot] ? &slots_[slot] : nullptr;
}

void ClipCache::put(SharedClip clip) {
    // Grows before the lookup: with 16 slots holding 12 records, the 13th goes in only after
    // doubling to 32.
    if ((size_ + 1) * 4 > slots_.size() * 3) rehash(std::max<std::size_t>(slots_.size() * 2, 16));
    const std::size_t slot = slotOf(clip->id);
    if (!slots_[slot]) ++size_;
    slots_[slot] = std::move(clip);
}

void ClipCache::clear() noexcept {
    slots_.clear();
    slots_.shrink_to_fit();
    size_ = 0;
}

void ClipCache::rehash(std::size_t capacity) {
    std::vector<SharedClip> old(capacity);
    old.swap(slots_);
    for (auto& clip : old) {
        if (!clip) continue;
        slots_[slotOf(clip->id)] = std::move(clip);
    }
}

}  // namespace quorvel
