#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

#include "core/clip/packed_clip.h"

namespace quorvel {

// The store's decoded records by id: an open-addressing table of record handles (one word a slot),
// keyed by the id inside each record, so an id is held once and an entry costs no node of its own.
// Not thread-safe: the store's lock guards it.
class ClipCache {
public:
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // Room for `count` records without growing.
    void reserve(std::size_t count);
    // The id's record, or null.
    const SharedClip* find(std::string_view id) const noexcept;
    // Puts the record in, replacing the record of the same id.
    void put(SharedClip clip);
    // Drops every record the predicate accepts.
    template <typename Predicate>
    void eraseIf(Predicate&& drop) {
        std::vector<SharedClip> kept;
        kept.reserve(size_);
        for (auto& slot : slots_)
            if (slot && !drop(slot)) kept.push_back(std::move(slot));
        clear();
        reserve(kept.size());
        for (auto& clip : kept) put(std::move(clip));
    }
    void clear() noexcept;

private:
    static std::size_t hash(std::string_view id) noexcept;
    std::size_t slotOf(std::string_view id) const noexcept;
    void rehash(std::size_t capacity);

    std::vector<SharedClip> slots_;  // a power of two long; at most three quarters used
    std::size_t size_ = 0;
};

}  // namespace quorvel
