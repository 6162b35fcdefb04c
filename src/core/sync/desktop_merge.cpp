/*
 * Three-way merge of one clip record: text fields compare equal after NFC normalization, and only
 * deletion, title, board, board order and payload decide equality. Whole-record checks come first
 * (already equal, no usable base, one side unchanged, deletions); otherwise each field is merged
 * on its own, and any clash turns the incoming record into a conflict copy under a new id while
 * the current record stays.
 */
#include "core/sync/desktop_merge.h"

#include "core/util/error.h"
#include "core/util/text.h"

namespace quorvel {
namespace {

// Put before the title of a conflict copy.
constexpr std::string_view kConflictPrefix = "競合コピー · ";
constexpr std::size_t kConflictTitleCharacters = 300;

// Byte-equal texts skip normalization; otherwise differently composed forms of the same text count
// as equal.
bool sameText(const std::string& a, const std::string& b) { return a == b || Text::nfc(a) == Text::nfc(b); }

bool sameBoard(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // Two absent boards are the same; one absent and one present differ.
    if (!a || !b) return a.has_value() == b.has_value();
    return sameText(*a, *b);
}

bool samePayload(const std::optional<ClipPayload>& a, const std::optional<ClipPayload>& b) { return a == b; }

bool sameBoardOrder(std::int64_t a, std::int64_t b) { return a == b; }

// Equal in everything a merge looks at; ids, texts, versions and the rest are not compared.
bool sameRecord(const SyncRecord& a, const SyncRecord& b) {
    return a.deleted == b.deleted && sameText(a.metadata.title, b.metadata.title) &&
           sameBoard(a.metadata.boardID, b.metadata.boardID) &&
           sameBoardOrder(a.metadata.boardOrder, b.metadata.boardOrder) && samePayload(a.payload, b.payload);
}

// One field's three-way rule; a clash keeps this side's value and marks the merge.
template <typename T, typename Same>
T mergeField(const T& base, const T& current, const T& incoming, Same same, bool& clash) {
    // With base "A": current "B" and incoming "A" keep "B"; current "A" and incoming "C" take "C";
    // both "C" take "C"; current "B" and incoming "C" clash and keep "B".
    if (same(incoming, base)) return current;
    if (same(current, base)) return incoming;
    if (same(current, incoming)) return incoming;
    clash = true;
    return current;
}

// The other side's record as a new live item under `conflictID`, so its edit is kept.
DesktopMergeResult conflict(const SyncRecord& current, const SyncRecord& incoming, const std::string& conflictID) {
    SyncRecord copy = incoming;
    ClipMetadata& meta = copy.metadata;
    meta.id = conflictID;
    // The prefix is added before cutting, so the copy's title is at most 300 characters in all.
    meta.title = Text::prefixCharacters(std::string(kConflictPrefix) + incoming.metadata.title, kConflictTitleCharacters);
    if (copy.payload) {
        meta.text = copy.payload->text();
        meta.kind = copy.payload->kind();
    }
    // A copy without a body is marked as lacking one.
    meta.missingPayload = !copy.payload.has_value();
    meta.isSecret = false;
    copy.deleted = false;
    return {current, std::move(copy)};
}

}  // namespace

DesktopMergeResult DesktopMerge::resolve(const std::optional<SyncRecord>& base, const SyncRecord& current,
                                         SyncRecord incoming, const std::string& conflictID) {
    if (!sameText(current.metadata.id, incoming.metadata.id) || current.metadata.isSecret || incoming.metadata.isSecret) {
        throw PasteError::secretLocked();
    }
    // A record sent without its body did not change the body.
    if (!incoming.payload && base) incoming.payload = base->payload;

    // Already equal in every merged field, so nothing changes and no copy is made.
    if (sameRecord(incoming, current)) return {current, std::nullopt};
    // Without a common ancestor for this id no three-way rule applies, so the incoming edit is
    // kept as a copy.
    if (!base || !sameText(base->metadata.id, current.metadata.id)) return conflict(current, incoming, conflictID);
    if (sameRecord(incoming, *base)) return {current, std::nullopt};
    if (sameRecord(current, *base)) return {incoming, std::nullopt};
    // Here neither side matches the base; both deleted is agreement.
    if (incoming.deleted && current.deleted) return {current, std::nullopt};
    // A deletion on one side and an edit on the other cannot be combined.
    if (incoming.deleted || current.deleted) return conflict(current, incoming, conflictID);

    const ClipMetadata& b = base->metadata;
    const ClipMetadata& c = current.metadata;
    const ClipMetadata& i = incoming.metadata;
    bool clash = false;
    SyncRecord merged = current;
    ClipMetadata& m = merged.metadata;
    m.title = mergeField(b.title, c.title, i.title, sameText, clash);
    m.boardID = mergeField(b.boardID, c.boardID, i.boardID, sameBoard, clash);
    m.boardOrder = mergeField(b.boardOrder, c.boardOrder, i.boardOrder, sameBoardOrder, clash);
    merged.payload = mergeField(base->payload, current.payload, incoming.payload, samePayload, clash);
    // A clash in any field rejects the whole field-wise merge rather than keeping part of it.
    if (clash) return conflict(current, incoming, conflictID);

    if (merged.payload) {
        m.text = merged.payload->text();
        m.kind = merged.payload->kind();
    }
    // The later timestamp wins; a tie takes the incoming one.
    if (c.timestamp <= i.timestamp) m.timestamp = i.timestamp;
    m.isSecret = false;
    // Without a merged body the current flag is kept.
    m.missingPayload = merged.payload ? false : c.missingPayload;
    merged.deleted = false;
    return {std::move(merged), std::nullopt};
}

}  // namespace quorvel
