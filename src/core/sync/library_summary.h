#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/clip/clip_metadata.h"
#include "core/clip/pinboard.h"
#include "core/util/clock.h"
#include "core/util/json.h"

namespace quorvel {

// A whole library in a few counts and two digests: equal catalogue digests mean the same item ids on
// the same boards, equal board digests the same board ids. Titles, bodies and names take no part.
struct LibrarySummary {
    std::int64_t items = 0;
    std::int64_t boards = 0;
    std::int64_t secrets = 0;
    std::string catalogSHA256;
    std::string boardIDsSHA256;
    // Ordinary bodies held here of items from the last 90 days; absent in a summary read from a peer
    // that does not send it.
    std::optional<std::int64_t> recentOrdinaryBodies;

    LibrarySummary() = default;
    LibrarySummary(const std::vector<ClipMetadata>& items, const std::vector<Pinboard>& boards,
                   const Clock& clock = Clock::system());

    Json::Value toJson() const;
    static LibrarySummary fromJson(const Json::Value& json);

    friend bool operator==(const LibrarySummary&, const LibrarySummary&) = default;
};

}  // namespace quorvel
