/*
 * Stands in for the system pasteboard. Its content is an optional list of items, each an ordered
 * list of (type, optional bytes) offers. set and write replace the content and advance
 * changeCount, and data counts every byte read.
 */
#include "support/memory_pasteboard.h"

namespace quorvel::testing {

// Every replacement advances changeCount, even with identical content; nullopt stands for no item
// list.
void MemoryPasteboard::set(std::optional<std::vector<Item>> items) {
    items_ = std::move(items);
    ++changeCount_;
}

std::optional<std::size_t> MemoryPasteboard::itemCount() {
    if (!items_) return std::nullopt;
    return items_->size();
}

std::vector<std::string> MemoryPasteboard::types(std::size_t item) {
    std::vector<std::string> out;
    // value() and at() throw when there is no item list or the index is out of range.
    for (const auto& offer : items_.value().at(item)) out.push_back(offer.first);
    return out;
}

std::optional<Bytes> MemoryPasteboard::data(std::size_t item, const std::string& type) {
    // Counted before the lookup, so a read of a missing type counts too.
    ++dataReads_;
    for (const auto& offer : items_.value().at(item))
        if (offer.first == type) return offer.second;
    return std::nullopt;
}

// Keeps each entry's order and goes through set, so a write also advances changeCount.
void MemoryPasteboard::write(const std::vector<PasteboardItem>& items) {
    std::vector<Item> content;
    for (const auto& item : items) {
        Item offers;
        for (const auto& entry : item) offers.emplace_back(entry.type, entry.data);
        content.push_back(std::move(offers));
    }
    set(std::move(content));
}

}  // namespace quorvel::testing
