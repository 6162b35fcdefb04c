#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/bytes.h"

namespace quorvel {

// One type of an item to write, with its bytes (markers are written with empty bytes).
struct PasteboardEntry {
    std::string type{};
    Bytes data{};
};
using PasteboardItem = std::vector<PasteboardEntry>;

// The system clipboard as the core sees it: a list of items, each offering its bytes under type
// identifiers ("public.utf8-plain-text", ...). Implementations map their own formats to these
// identifiers at this edge. Used on the thread that owns the clipboard.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Moves whenever the content changes, by this program or another.
    virtual std::int64_t changeCount() = 0;
    // The number of items; nothing when the clipboard offers no item list at all.
    virtual std::optional<std::size_t> itemCount() = 0;
    // The type identifiers of one item, in the item's own order.
    virtual std::vector<std::string> types(std::size_t item) = 0;
    // The item's bytes for one of its types; nothing when the type gives no bytes.
    virtual std::optional<Bytes> data(std::size_t item, const std::string& type) = 0;
    // Replaces the whole content with these items, types in the given order.
    virtual void write(const std::vector<PasteboardItem>& items) = 0;
};

}  // namespace quorvel
