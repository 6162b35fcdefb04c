// Clip and board states pushed whole by a paired device: checked against the device's own clock and
// node, and applied only when newer. A push can add clips and move or trash them; it never changes a
// clip's body or anything of a protected clip.
#include <mutex>

#include "core/clip/secret_label.h"
#include "core/store/clip_store.h"
#include "core/store/sync_limits.h"
#include "core/util/text.h"

namespace quorvel {
namespace {

constexpr std::size_t kMaxBoardNameCharacters = 100;

// The node must be the device's own, and the version must not lie more than five minutes ahead.
bool acceptableVersion(std::string_view id, const SyncVersion& version, const std::string& peerID,
                       std::int64_t nowMillis) {
    return !Text::exceedsCharacters(id, SyncLimits::maxIdCharacters) && version.node == peerID &&
           version.counter >= 0 && version.counter <= SyncLimits::maxCounter &&
           version.wall <= nowMillis + SyncLimits::maxClockLeadMillis;
}

PasteError invalidVersion() { return PasteError::storage("Invalid sync version"); }

}  // namespace

bool ClipStore::mergeSync(const SyncRecord& incoming, const std::string& peerID) {
    std::lock_guard guard(lock_);
    const std::string& id = incoming.metadata.id;
    if (!acceptableVersion(id, incoming.version, peerID, nowMillis())) throw invalidVersion();

    return transaction([&] {
        const auto stored = syncRecord(id);
        if (stored) archiveDesktopVersion(id);
        if (!incoming.metadata.isSecret && incoming.metadata.boardID) {
            const auto target = board(*incoming.metadata.boardID);
            if (target && target->isProtected()) throw PasteError::storage("vault_board_requires_protected_item");
        }
        if (!stored) {
            insert(incoming.metadata, incoming.payload, incoming.metadata.isSecret);
        } else {
            if (stored->metadata.isSecret || incoming.metadata.isSecret)
                throw PasteError::storage("Vault changes require the Mac");
            if (!(stored->version < incoming.version)) return false;
            // Only the title and the board placement travel; the title only when it is safe to show.
            ClipMetadata merged = stored->metadata;
            merged.title = SecretLabel::safe(incoming.metadata.title, stored->metadata.title);
            merged.boardID = incoming.metadata.boardID;
            merged.boardOrder = incoming.metadata.boardOrder;
            update(merged);
        }
        if (incoming.deleted) {
            setDeleted(id, true);
        } else if (stored && stored->deleted) {
            setDeleted(id, false);
        }
        // An applied change of a stored clip becomes the mothership's own, strictly newer version.
        saveVersion(stored ? incoming.version.next(kLocalNode, incoming.version.wall) : incoming.version, id);
        return true;
    });
}

bool ClipStore::mergeBoard(const Pinboard& pushed, const std::string& peerID) {
    std::lock_guard guard(lock_);
    const SyncVersion version = pushed.version();
    if (pushed.id.empty() || !acceptableVersion(pushed.id, version, peerID, nowMillis())) throw invalidVersion();
    const std::string name = Text::trim(pushed.name);
    if (name.empty() || Text::exceedsCharacters(name, kMaxBoardNameCharacters)) throw PasteError::invalidImport();
    if (const auto stored = board(pushed.id)) {
        if (stored->isProtected()) throw PasteError::storage("protected_board");
        if (!(stored->version() < version)) return false;
    }
    if (Pinboard::isProtectedName(name)) throw PasteError::storage("protected_board");
    Pinboard written = pushed;
    written.name = name;
    saveBoard(written);
    return true;
}

}  // namespace quorvel
