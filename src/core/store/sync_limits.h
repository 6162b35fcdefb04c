#pragma once
#include <cstddef>
#include <cstdint>

// Bounds every record and board that another machine pushes must keep.
namespace quorvel::SyncLimits {

inline constexpr std::size_t maxIdCharacters = 160;
inline constexpr std::int64_t maxCounter = 999'999;
// How far a pushed version's wall may lie ahead of this machine's clock.
inline constexpr std::int64_t maxClockLeadMillis = 300'000;

}  // namespace quorvel::SyncLimits
