#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/pasteboard.h"

namespace quorvel::testing {

// An in-memory pasteboard. Each item lists its types in order; a type may offer no bytes. It counts
// the byte reads so that tests can see which copies were decided from the type lists alone.
class MemoryPasteboard final : public Pasteboard {
public:
    using Offer = std::pair<std::string, std::optional<Bytes>>;
    using Item = std::vector<Offer>;

    // Replaces the content as another application would; nothing stands for "no item list".
    void set(std::optional<std::vector<Item>> items);
    std::size_t dataReads() const { return dataReads_; }
    // What was last written, as items.
    const std::optional<std::vector<Item>>& content() const { return items_; }

    std::int64_t changeCount() override { return changeCount_; }
    std::optional<std::size_t> itemCount() override;
    std::vector<std::string> types(std::size_t item) override;
    std::optional<Bytes> data(std::size_t item, const std::string& type) override;
    void write(const std::vector<PasteboardItem>& items) override;

private:
    std::optional<std::vector<Item>> items_;
    std::int64_t changeCount_ = 0;
    std::size_t dataReads_ = 0;
};

}  // namespace quorvel::testing
