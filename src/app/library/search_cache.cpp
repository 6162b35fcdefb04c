#include "app/library/search_cache.h"

#include <future>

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

void SearchCache::compactIfWasteful() {
    if (garbage_ < kLeastCompactedGarbage || garbage_ < buffer_.size() - garbage_) return;
    std::string compacted;
    compacted.reserve(buffer_.size() - garbage_);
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
        const Slot slot = store(none, fold(*clip));
        entries_.emplace(clip->id, Entry{clip, assignments_, slot});
        return slot;
    }
    const Slot slot = found->second.slot;
    if (found->second.clip == clip) return slot;
    const bool same = sameText(*found->second.clip, *clip);
    rekey(found, clip);
    if (same) return slot;
    store(slot, fold(*clip));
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

std::vector<SearchCache::Slot> SearchCache::assign(const std::vector<SharedClip>& items) {
    const std::uint64_t stamp = ++assignments_;
    std::vector<Slot> slots(items.size(), none);
    // Entries whose clip is to be folded; a new entry gets its slot at once and its text below.
    std::vector<Entry*> pending;
    std::size_t listed = 0;  // entries stamped by this assignment
    auto fold = [&pending](Entry& entry) {
        if (entry.pending != Entry::notPending) return;
        entry.pending = static_cast<std::uint32_t>(pending.size());
        pending.push_back(&entry);
    };
    entries_.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const SharedClip& item = items[i];
        auto [it, added] = entries_.try_emplace(item->id, Entry{item, stamp});
        Entry& entry = it->second;  // stays in place while the entry is re-keyed
        if (added) {
            entry.slot = newSlot();
            ++listed;
            fold(entry);
        } else if (entry.clip != item) {
            // An id listed twice (the store lists none) takes its last clip's text.
            const bool same = sameText(*entry.clip, *item);
            rekey(it, item);
            if (!same) fold(entry);
        }
        if (entry.stamp != stamp) {
            entry.stamp = stamp;
            ++listed;
        }
        slots[i] = entry.slot;
    }
    std::vector<std::string> texts(pending.size());
    auto foldRange = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) texts[i] = SearchCache::fold(*pending[i]->clip);
    };
    if (pending.size() < kParallelFolds) {
        foldRange(0, pending.size());
    } else {
        WorkPool& pool = WorkPool::shared();
        const std::size_t step = (pending.size() + pool.size() * 2 - 1) / (pool.size() * 2);
        std::vector<std::future<void>> parts;
        for (std::size_t begin = 0; begin < pending.size(); begin += step)
            parts.push_back(pool.submit([&foldRange, begin, end = std::min(pending.size(), begin + step)] { foldRange(begin, end); }));
        for (auto& part : parts) part.get();
    }
    std::size_t bytes = 0;
    for (const auto& text : texts) bytes += text.size();
    buffer_.reserve(buffer_.size() + bytes);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        store(pending[i]->slot, texts[i]);
        pending[i]->pending = Entry::notPending;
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
