#pragma once
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/util/json.h"

namespace quorvel {

// Hybrid logical clock stamp of every synced object: milliseconds since 1970, a counter for versions
// made without the wall moving forward, and the writer that made it. Ordered by (wall, counter, node),
// nodes compared as canonically composed text.
struct SyncVersion {
    std::int64_t wall = 0;
    std::int64_t counter = 0;
    std::string node{};

    // The version of a change that `node` makes at `now` after this one; always greater than this.
    // Throws PasteError::integrity only when neither wall nor counter can move any further.
    SyncVersion next(std::string_view node, std::int64_t now) const;
    // The same at the system clock's current millisecond.
    SyncVersion next(std::string_view node) const;

    Json::Value toJson() const;
    // Strict: all three keys required, integers must be whole 64-bit numbers, node a string.
    static SyncVersion fromJson(const Json::Value& json);

    friend std::strong_ordering operator<=>(const SyncVersion& a, const SyncVersion& b);
    friend bool operator==(const SyncVersion& a, const SyncVersion& b);
};

}  // namespace quorvel
