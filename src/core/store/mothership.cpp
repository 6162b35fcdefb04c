// The write path of library sync between a mothership and its clients: finding an item's state at a
// given version again, applying a record with its version, and the mothership's handling of one pushed
// change with its three-way merge, conflict copy and receipt.
#include <cmath>
#include <mutex>

#include "core/clip/secret_detector.h"
#include "core/clip/secret_label.h"
#include "core/crypto/contexts.h"
#include "core/store/clip_store.h"
#include "core/store/sync_limits.h"
#include "core/sync/desktop_merge.h"
#include "core/sync/sync_security.h"
#include "core/util/base64.h"
#include "core/util/text.h"

namespace quorvel {
namespace {

// Kind written into the metadata of every protected row in place of the body's own kind.
constexpr std::string_view kSecretKind = "secret";
// Title used for a protected row when SecretLabel::safe rejects the pushed title.
constexpr std::string_view kProtectedFallbackTitle = "保護された項目";
// Mutation ids must hold from 8 to 128 characters; both bounds are checked in checkMutation.
constexpr std::size_t kMinMutationIdCharacters = 8;
constexpr std::size_t kMaxMutationIdCharacters = 128;
// The title limit counts characters, while the text limit below counts UTF-8 bytes (2,097,152 = 2
// × 1024 × 1024).
constexpr std::size_t kMaxTitleCharacters = 300;
constexpr std::size_t kMaxTextBytes = 2'097'152;
// A body must fit in half a sync frame.
constexpr std::size_t kMaxBodyJsonBytes = SyncSecurity::maxFrameBytes / 2 - 1;

// What the mothership remembers of a mutation it applied, so that the same mutation sent again is
// answered without being applied twice.
struct DesktopReceipt {
    // The item the mutation was applied to, the conflict copy it produced (if any) and the hash of
    // what was asked, which a replay must match.
    std::string itemID;
    std::optional<std::string> conflictID;
    std::string intentHash;

    Json::Value toJson() const {
        Json::Value json = Json::Value::object();
        json["itemID"] = itemID;
        Json::setOptional(json, "conflictID", conflictID);
        json["intentHash"] = intentHash;
        return json;
    }
    static DesktopReceipt fromJson(const Json::Value& json) {
        return {Json::required<std::string>(json, "itemID"), Json::optional<std::string>(json, "conflictID"),
                Json::required<std::string>(json, "intentHash")};
    }
};

// Peer and mutation id are joined by a newline before hashing, so the same mutation id sent by two
// peers yields two distinct receipts.
std::string receiptID(const std::string& peerID, const std::string& mutationID) {
    return SyncSecurity::hash(peerID + "\n" + mutationID);
}

// What exactly was asked for: the record and its base, as the store writes them.
std::string intentHash(const SyncRecord& record, const std::optional<SyncVersion>& base) {
    // The record's JSON is followed by the base's JSON, or the literal null when there is no base,
    // so the same record with and without a base hashes differently.
    std::string joined = Json::dump(record.toJson());
    joined += base ? Json::dump(base->toJson()) : std::string("null");
    return SyncSecurity::hash(Base64::encode(asBytes(joined)));
}

// The checks a pushed change passes before anything is read or written.
void checkMutation(const SyncRecord& record, const std::string& mutationID, const std::string& peerID,
                   std::int64_t nowMillis) {
    const ClipMetadata& metadata = record.metadata;
    // The lower bound is checked as "exceeds 7 characters": an 8-character id such as "abcd1234"
    // passes and a 7-character one fails. The record's node must be the pushing peer's, and
    // neither title nor text may look like a secret.
    const bool valid =
        !Text::exceedsCharacters(mutationID, kMaxMutationIdCharacters) &&
        Text::exceedsCharacters(mutationID, kMinMutationIdCharacters - 1) && record.version.node == peerID &&
        !metadata.id.empty() && !Text::exceedsCharacters(metadata.id, SyncLimits::maxIdCharacters) &&
        !Text::exceedsCharacters(metadata.title, kMaxTitleCharacters) && metadata.text.size() <= kMaxTextBytes &&
        record.version.wall >= 0 && std::isfinite(metadata.timestamp) &&
        record.version.wall <= nowMillis + SyncLimits::maxClockLeadMillis && record.version.counter >= 0 &&
        record.version.counter <= SyncLimits::maxCounter && !metadata.isSecret &&
        !SecretDetector::detect(metadata.title + "\n" + metadata.text);
    // Every failed field check gives the same integrity error, so the caller cannot tell which
    // check failed.
    if (!valid) throw PasteError::integrity();
    // A body that looks secret, or whose JSON would not fit in half a sync frame, is refused as
    // secretLocked rather than as an integrity error.
    if (record.payload) {
        if (SecretDetector::detect(*record.payload, metadata.title)) throw PasteError::secretLocked();
        if (Json::dump(record.payload->toJson()).size() > kMaxBodyJsonBytes) throw PasteError::secretLocked();
    }
}

}  // namespace

// The current snapshot serves as the base when its version matches. Otherwise the archived state
// is looked up under historyID(id, version) and unsealed with that history id as its context.
std::optional<SyncRecord> ClipStore::desktopBase(const std::string& id, const SyncVersion& version) {
    auto snapshot = desktopSnapshot(id);
    if (snapshot && snapshot->version == version) return snapshot;
    const std::string historyId = historyID(id, version);
    auto row = db_->prepare("SELECT envelope FROM desktop_history WHERE id=?");
    row.bind(1, historyId);
    // An archived version that is not found gives no base, and the merge then runs without one.
    if (!row.next()) return std::nullopt;
    return SyncRecord::fromJson(Json::parse(open(row.blob(0), CipherContext::kHistoryPrefix, historyId)));
}

void ClipStore::applyDesktopRecord(const SyncRecord& record) {
    std::lock_guard guard(lock_);
    // The vault item is removed only after writeDesktopRecord's transaction has finished, so a
    // rolled-back write never loses a body that its row still names.
    const std::optional<std::string> dropped = writeDesktopRecord(record);
    if (dropped) removeReplacedVaultItem(*dropped);
}

void ClipStore::removeReplacedVaultItem(const std::string& name) {
    // The row no longer names the item, so a failure here only leaves it behind; the write stands.
    try {
        vault_->remove(name);
    } catch (const std::exception&) {
    }
}

// Returns the vault name that the row stops referencing, for the caller to remove once the write
// stands. Each call runs in its own savepoint, so it nests inside a caller's transaction.
std::optional<std::string> ClipStore::writeDesktopRecord(const SyncRecord& record) {
    const std::string& id = record.metadata.id;
    if (Text::exceedsCharacters(id, SyncLimits::maxIdCharacters) || !std::isfinite(record.metadata.timestamp))
        throw PasteError::integrity();
    // A protected body never enters the library this way.
    if (record.payload && (record.metadata.isSecret || SecretDetector::detect(*record.payload, record.metadata.title)))
        throw PasteError::secretLocked();

    return transaction([&]() -> std::optional<std::string> {
        const auto snapshot = desktopSnapshot(id);
        // The state held now is archived before it is overwritten, so a later push can still name
        // it as its base.
        if (snapshot) archiveDesktopVersion(id);
        const bool sameVersion = snapshot && snapshot->version == record.version;
        // Without a body of its own, a record keeps the local body only at the version held here.
        std::optional<ClipPayload> body = record.payload;
        // A bodyless record at a different version gets no body, so the row's payload becomes
        // NULL.
        if (!body && sameVersion) body = snapshot->payload;

        ClipMetadata metadata = record.metadata;
        // For a protected record the metadata never carries the text: it is masked, its kind is
        // set to "secret" and its title is kept only when safe to show.
        if (metadata.isSecret) {
            metadata.text = std::string(kMaskedText);
            metadata.kind = std::string(kSecretKind);
            metadata.title = SecretLabel::safe(metadata.title, kProtectedFallbackTitle);
        } else if (body) {
            metadata.text = body->text();
            metadata.kind = body->kind();
            metadata.missingPayload = false;
        }
        std::optional<Bytes> bodyJson;
        if (body) bodyJson = Json::dumpBytes(body->toJson());
        // The digest is the keyed HMAC of the body's JSON, or of the id itself when there is no
        // body, so every row has a digest.
        const std::string digest = bodyJson ? rowDigest(*bodyJson) : rowDigest(asBytes(id));
        // A cached protected body stays referenced only while the record's version is the one held.
        const bool keepVaultRef = sameVersion && record.metadata.isSecret;
        std::optional<std::string> dropped;
        // Any vault reference the row holds now is read before the upsert clears it, so it can be
        // handed back for removal.
        if (!keepVaultRef) {
            auto held = db_->prepare("SELECT vault_ref FROM items WHERE id=?");
            held.bind(1, id);
            if (held.next() && !held.text(0).empty()) dropped = held.text(0);
        }

        // A new row always starts with a NULL vault_ref. On conflict, parameter 7 decides whether
        // the existing vault_ref survives.
        auto row = db_->prepare(
            "INSERT INTO items(id,meta,payload,vault_ref,digest,updated,deleted) VALUES(?,?,?,NULL,?,?,?) "
            "ON CONFLICT(id) DO UPDATE SET meta=excluded.meta,payload=excluded.payload,digest=excluded.digest,"
            "updated=excluded.updated,deleted=excluded.deleted,"
            "vault_ref=CASE WHEN ? THEN items.vault_ref ELSE NULL END");
        row.bind(1, id).bindBlob(2, sealMetadata(metadata));
        if (bodyJson) {
            row.bindBlob(3, seal(*bodyJson, CipherContext::kItemPayloadPrefix, id));
        } else {
            row.bindNull(3);
        }
        // The row's updated column takes the version's wall time rather than the local clock;
        // deleted is stored as 0 or 1.
        row.bind(4, digest)
            .bind(5, record.version.wall)
            .bind(6, std::int64_t{record.deleted ? 1 : 0})
            .bind(7, std::int64_t{keepVaultRef ? 1 : 0})
            .run();
        // Every applied record leaves a "desktop-sync" entry in the change log.
        saveVersion(record.version, id);
        change(id, "desktop-sync");
        return dropped;
    });
}

ClipStore::DesktopMutationResult ClipStore::desktopMutation(const SyncRecord& record,
                                                            const std::optional<SyncVersion>& baseVersion,
                                                            const std::string& mutationID, const std::string& peerID) {
    std::lock_guard guard(lock_);
    const std::int64_t now = nowMillis();
    // Checks run before the transaction begins, so a refused mutation never reads or writes the
    // library.
    checkMutation(record, mutationID, peerID, now);
    const std::string& id = record.metadata.id;

    return transaction([&]() -> DesktopMutationResult {
        const std::string receipt = receiptID(peerID, mutationID);
        const std::string intent = intentHash(record, baseVersion);

        auto stored = db_->prepare("SELECT envelope FROM desktop_receipts WHERE id=?");
        stored.bind(1, receipt);
        // A receipt under this peer and mutation id means the mutation was already applied: the
        // stored item is returned with the recorded conflict id, and nothing is written.
        if (stored.next()) {
            // The same mutation again: answered from its receipt, never applied twice.
            const auto previous =
                DesktopReceipt::fromJson(Json::parse(open(stored.blob(0), CipherContext::kReceiptPrefix, receipt)));
            // The receipt id matches but the item or intent differs, so the same mutation id was
            // reused for other content.
            if (previous.itemID != id || previous.intentHash != intent) throw PasteError::integrity();
            auto snapshot = desktopSnapshot(id);
            if (!snapshot) throw PasteError::integrity();
            return {std::move(*snapshot), previous.conflictID};
        }

        if (record.metadata.boardID) {
            const auto target = board(*record.metadata.boardID);
            if (target && target->isProtected()) throw PasteError::secretLocked();
        }
        SyncRecord kept = record;
        std::optional<SyncRecord> conflict;
        // When the item already exists, its current state, the base and the pushed record are
        // merged three ways. A protected current item is refused before any merge.
        if (const auto current = desktopSnapshot(id)) {
            if (current->metadata.isSecret) throw PasteError::secretLocked();
            // A base version the store cannot find again leaves the merge without a base.
            const auto base = baseVersion ? desktopBase(id, *baseVersion) : std::nullopt;
            auto merged = DesktopMerge::resolve(base, *current, record, "conflict-" + receipt);
            kept = std::move(merged.record);
            // The kept record advances from the current version, and the conflict copy advances
            // from the kept one. This makes the copy strictly newer than the kept record, and both
            // are stamped with this node.
            kept.version = current->version.next(kLocalNode, now);
            conflict = std::move(merged.conflict);
            if (conflict) conflict->version = kept.version.next(kLocalNode, now);
        } else {
            // A new item keeps the pushed content, but its version is advanced under this node.
            kept.version = record.version.next(kLocalNode, now);
        }
        // Protected items were refused above, so neither write drops a vault item.
        writeDesktopRecord(kept);
        if (conflict) writeDesktopRecord(*conflict);

        const DesktopReceipt written{id, conflict ? std::optional(conflict->metadata.id) : std::nullopt, intent};
        // A plain insert is enough, because an existing receipt already returned above.
        db_->prepare("INSERT INTO desktop_receipts(id,envelope) VALUES(?,?)")
            .bind(1, receipt)
            .bindBlob(2, seal(Json::dumpBytes(written.toJson()), CipherContext::kReceiptPrefix, receipt))
            .run();
        // The answer is read back after the writes, so it reflects the masking and body handling
        // that writeDesktopRecord applied.
        auto snapshot = desktopSnapshot(id);
        if (!snapshot) throw PasteError::integrity();
        return {std::move(*snapshot), written.conflictID};
    });
}

}  // namespace quorvel
