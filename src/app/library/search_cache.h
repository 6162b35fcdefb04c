#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/store/clip_listing.h"

namespace quorvel {

// The folded search text of each listed clip (title, text and source, folded once), kept in one
// buffer: a text is a slot (offset and length) in it, not a string of its own. A changed or removed
// clip leaves its old bytes behind as garbage until the buffer is compacted, which happens once the
// garbage outweighs the live texts; slots keep their numbers through a compaction. Main thread only;
// readers of text() on other threads must finish before the next change.
class SearchCache {
public:
    using Slot = std::uint32_t;
    static constexpr Slot none = static_cast<Slot>(-1);
    // What a clip's search text is made of; fold() but in tests.
    using Fold = std::string (*)(const PackedClip&);

    explicit SearchCache(Fold fold = &SearchCache::fold) : fold_(fold) {}

    // Makes the cache describe exactly `items`: clips whose title, text and source are unchanged keep
    // their slot, new and changed ones are folded (many at once on the pool), the rest are dropped.
    // Returns the slot of each item, in the order of `items`; a repeated id gets its last item's text.
    // All or nothing: when a fold or an allocation throws, the cache answers as before the call.
    std::vector<Slot> assign(const std::vector<SharedClip>& items);
    // One clip added or changed; folds only when its title, text or source changed. Returns its slot.
    Slot put(const SharedClip& clip);
    // One clip gone; its slot may be handed out again.
    void remove(std::string_view id);

    std::size_t size() const { return entries_.size(); }
    // The slot of the clip's text, or none.
    Slot slotOf(std::string_view id) const;
    // The folded text of a slot; empty for none.
    std::string_view text(Slot slot) const {
        if (slot == none) return {};
        const Span& span = spans_[slot];
        return {buffer_.data() + span.offset, span.size};
    }
    // Bytes held by texts that no clip uses any more.
    std::size_t garbage() const { return garbage_; }
    std::size_t bufferSize() const { return buffer_.size(); }

    // Title, text and source joined and folded as the search sees them.
    static std::string fold(const PackedClip& clip);

private:
    struct Span {
        std::size_t offset = 0;
        std::uint32_t size = 0;
    };
    struct Entry {
        SharedClip clip;  // the record the text was folded from; the map's key views its id
        std::uint64_t stamp = 0;  // the last assign() that listed it
        Slot slot = none;  // none only while the assign() that added it runs
    };

    static bool sameText(const PackedClip& a, const PackedClip& b);
    Slot newSlot();
    // Stores the text in the slot (a new one when none), leaving the old text as garbage.
    Slot store(Slot slot, std::string_view folded);
    void release(Slot slot);
    // Never throws: a compaction that cannot get its buffer waits for the next change.
    void compactIfWasteful() noexcept;
    // The folded texts of items[indexes[k]], in that order; on the pool when there are many.
    std::vector<std::string> foldAll(const std::vector<SharedClip>& items, const std::vector<std::size_t>& indexes) const;
    // Re-keys the entry at `it` on a new record of the same id.
    void rekey(std::unordered_map<std::string_view, Entry>::iterator it, const SharedClip& clip);

    Fold fold_;
    std::string buffer_;
    std::vector<Span> spans_;
    std::vector<Slot> freeSlots_;
    std::size_t garbage_ = 0;
    std::uint64_t assignments_ = 0;
    std::unordered_map<std::string_view, Entry> entries_;
};

}  // namespace quorvel
