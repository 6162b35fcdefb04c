#include "app/library/search_cache.h"

#include <new>

#include "core/names/name_search_index.h"
#include "core/util/work_pool.h"

namespace quorvel {
namespace {

// Below this many texts to fold one thread is faster than handing out chunks.
constexpr std::size_t kParallelFolds = 8192;
// Compaction waits for this much garbage at least, so small libraries never bother.
constexpr std::size_t kLeastCompactedGarbage = 1 << 20;

}  // namespace

std::string SearchCache::fold(const PackedClip& clip) {
    std::string joined;
    joined.reserve(clip.title.size() + clip.text.size() + clip.source.size() + 2);
    joined.append(clip.title).append(" ").append(clip.text).append(" ").append(clip.source);
    return NameSearchIndex::searchFold(joined);
}

bool SearchCache::sameText(const PackedClip& a, const PackedClip& b) {
    return &a == &b || (a.title == b.title && a.text == b.text && a.source == b.source);
}

SearchCache::Slot SearchCache::slotOf(std::string_view id) const {
    const auto found = entries_.find(id);
    return found == entries_.end() ? none : found->second.slot;
}

SearchCache::Slot SearchCache::newSlot() {
    if (!freeSlots_.empty()) {
        const Slot slot = freeSlots_.back();
        freeSlots_.pop_back();
        return slot;
    }
    spans_.emplace_back();
    return static_cast<Slot>(spans_.size() - 1);
}

SearchCache::Slot SearchCache::store(Slot slot, std::string_view folded) {
    if (slot == none) {
        slot = newSlot();
    } else {
        garbage_ += spans_[slot].size;
    }
    spans_[slot] = {buffer_.size(), static_cast<std::uint32_t>(folded.size())};
    buffer_.append(folded);
    return slot;
}

void SearchCache::release(Slot slot) {
    if (slot == none) return;
    garbage_ += spans_[slot].size;
    spans_[slot] = {};
    freeSlots_.push_back(slot);
}

void SearchCache::compactIfWasteful() noexcept {
    if (garbage_ < kLeastCompactedGarbage || garbage_ < buffer_.size() - garbage_) return;
    std::string compacted;
    try {
        compacted.reserve(buffer_.size() - garbage_);
    } catch (const std::bad_alloc&) {
        return;
    }
    for (auto& span : spans_) {
        const std::size_t offset = compacted.size();
        compacted.append(buffer_, span.offset, span.size);
        span.offset = offset;
    }
    buffer_ = std::move(compacted);
    garbage_ = 0;
}

void SearchCache::rekey(std::unordered_map<std::string_view, Entry>::iterator it, const SharedClip& clip) {
    // The old record may go away with the entry's handle: the key moves to the new record's id first.
    auto node = entries_.extract(it);
    node.mapped().clip = clip;
    node.key() = node.mapped().clip->id;
    entries_.insert(std::move(node));
}

SearchCache::Slot SearchCache::put(const SharedClip& clip) {
    const auto found = entries_.find(clip->id);
    if (found == entries_.end()) {
        const Slot slot = store(none, fold_(*clip));
        entries_.emplace(clip->id, Entry{clip, assignments_, slot});
        return slot;
    }
    const Slot slot = found->second.slot;
    if (found->second.clip == clip) return slot;
    const bool same = sameText(*found->second.clip, *clip);
    rekey(found, clip);
    if (same) return slot;
    store(slot, fold_(*clip));
    compactIfWasteful();
    return slot;
}

void SearchCache::remove(std::string_view id) {
    const auto found = entries_.find(id);
    if (found == entries_.end()) return;
    release(found->second.slot);
    entries_.erase(found);
    compactIfWasteful();
}

std::vector<std::string> SearchCache::foldAll(const std::vector<SharedClip>& items,
                                              const std::vector<std::size_t>& indexes) const {
    std::vector<std::string> texts(indexes.size());
    auto foldRange = [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) texts[k] = fold_(*items[indexes[k]]);
    };
    if (indexes.size() < kParallelFolds) {
        foldRange(0, indexes.size());
        return texts;
    }
    WorkPool& pool = WorkPool::shared();
    const std::size_t step = (indexes.size() + pool.size() * 2 - 1) / (pool.size() * 2);
    // The tasks write into `texts`: the group waits for all of them even when one throws.
    TaskGroup<void> parts(pool);
    for (std::size_t begin = 0; begin < indexes.size(); begin += step)
        parts.submit([&foldRange, begin, end = std::min(indexes.size(), begin + step)] { foldRange(begin, end); });
    for (std::size_t i = 0; i < parts.size(); ++i) parts.get(i);
    return texts;
}

std::vector<SearchCache::Slot> SearchCache::assign(const std::vector<SharedClip>& items) {
    const std::uint64_t stamp = ++assignments_;
    std::vector<Slot> slots(items.size(), none);
    // The items whose text is to be folded, and their entries. Until every fold is done and every
    // buffer has its room, the cache changes only in ways a failure can take back: entries added
    // without a slot, and records swapped for others with the same texts.
    std::vector<std::size_t> toFold;
    std::vector<Entry*> foldInto;
    std::vector<std::string> texts;
    std::size_t listed = 0;  // distinct entries listed by this assignment
    try {
        entries_.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            const SharedClip& item = items[i];
            auto [it, added] = entries_.try_emplace(item->id, Entry{item, stamp});
            Entry& entry = it->second;  // stays in place while the entry is re-keyed
            if (added) {
                ++listed;
            } else if (entry.stamp == stamp) {
                // An id listed twice (the store lists none) takes its last clip's text.
            } else {
                entry.stamp = stamp;
                ++listed;
                if (entry.clip == item) {
                    slots[i] = entry.slot;
                    continue;
                }
                if (sameText(*entry.clip, *item)) {
                    rekey(it, item);
                    slots[i] = entry.slot;
                    continue;
                }
            }
            toFold.push_back(i);
            foldInto.push_back(&entry);
        }
        texts = foldAll(items, toFold);
        std::size_t bytes = 0;
        for (const auto& text : texts) bytes += text.size();
        buffer_.reserve(buffer_.size() + bytes);
        spans_.reserve(spans_.size() + toFold.size());
        freeSlots_.reserve(freeSlots_.size() + (entries_.size() - listed));
    } catch (...) {
        std::erase_if(entries_, [](const auto& entry) { return entry.second.slot == none; });
        throw;
    }

    // Nothing below allocates.
    for (std::size_t k = 0; k < toFold.size(); ++k) {
        Entry& entry = *foldInto[k];
        const SharedClip& item = items[toFold[k]];
        if (entry.slot == none) entry.slot = newSlot();
        if (entry.clip != item) rekey(entries_.find(item->id), item);
        store(entry.slot, texts[k]);
        slots[toFold[k]] = entry.slot;
    }
    if (entries_.size() != listed) {
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->second.stamp == stamp) {
                ++it;
                continue;
            }
            release(it->second.slot);
            it = entries_.erase(it);
        }
    }
    compactIfWasteful();
    return slots;
}

}  // namespace quorvel
