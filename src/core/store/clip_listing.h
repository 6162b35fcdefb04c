#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/clip/packed_clip.h"

namespace quorvel {

// SharedClip (core/clip/packed_clip.h) is one clip's decoded metadata, held once and shared read-only
// by the store's cache, every listing and whoever keeps them; it never changes once handed out. A
// caller that needs a value copies it with metadata().

// A listing of the library, newest first: an immutable list of shared records, itself shared, so a
// listing that found nothing new hands out the same list again. Never null.
using ClipListing = std::shared_ptr<const std::vector<SharedClip>>;

// What became of one clip after a change sequence.
struct ClipChange {
    enum class Kind { inserted, updated, trashed, restored };

    std::string id;
    // The last of its "insert", "delete" and "restore" entries after the sequence decides; a clip with
    // none of them (renamed, moved, edited, synced) counts as updated. A record applied from another
    // machine may also have trashed, restored or created it: `deleted` and `metadata` tell how it stands.
    Kind kind = Kind::updated;
    // The clip as it stands now; null when no row has the id (a trash entry for an unknown id).
    SharedClip metadata;
    bool deleted = false;
};

// The change log after a sequence, one change per clip.
struct ClipChanges {
    // The log's highest sequence when it was read: where the next question starts.
    std::int64_t sequence = 0;
    // In the order of each clip's first entry after the sequence asked about.
    std::vector<ClipChange> changes;

    // The ids of one kind of change, in the order above.
    std::vector<std::string> ids(ClipChange::Kind kind) const;
};

}  // namespace quorvel
