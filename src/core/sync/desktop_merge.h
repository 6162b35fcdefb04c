#pragma once
#include <optional>
#include <string>

#include "core/sync/sync_record.h"

namespace quorvel {

// What a three-way merge keeps for an item, and the copy that preserves the other side's edit when
// both cannot stand.
struct DesktopMergeResult {
    SyncRecord record;
    std::optional<SyncRecord> conflict;

    friend bool operator==(const DesktopMergeResult&, const DesktopMergeResult&) = default;
};

// Three-way merge of one clip changed on both sides since they last agreed.
namespace DesktopMerge {

// Combines `incoming` (the other side's record) with `current` (held here) against their common
// ancestor `base`. Assigns no versions. Throws PasteError::secretLocked when the ids differ or either
// side is protected: protected items are never merged.
DesktopMergeResult resolve(const std::optional<SyncRecord>& base, const SyncRecord& current, SyncRecord incoming,
                           const std::string& conflictID);

}  // namespace DesktopMerge
}  // namespace quorvel
