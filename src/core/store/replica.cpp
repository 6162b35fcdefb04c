// A client's replica tables: the outbox of full records waiting to be pushed, and protected bodies
// fetched from the mothership, kept in the vault exactly like this Mac's own protected clips.
#include <mutex>

#include "core/clip/vaulted_clip.h"
#include "core/crypto/contexts.h"
#include "core/store/clip_store.h"
#include "lzfse/lzfse.h"

namespace quorvel {

void ClipStore::stageDesktopIntent(const std::string& mutationID, const SyncRecord& record) {
    std::lock_guard guard(lock_);
    // Protected records never enter the outbox.
    if (record.metadata.isSecret) throw PasteError::secretLocked();
    // A mutation id already staged is refused by the key; the record staged first stays.
    db_->prepare("INSERT INTO desktop_outbox(id,envelope) VALUES(?,?)")
        .bind(1, mutationID)
        .bindBlob(2, seal(Json::dumpBytes(record.toJson()), CipherContext::kOutboxPrefix, mutationID))
        .run();
}

// A mutation id with no outbox row is an integrity error, not an empty result.
SyncRecord ClipStore::desktopIntent(const std::string& mutationID) {
    std::lock_guard guard(lock_);
    auto row = db_->prepare("SELECT envelope FROM desktop_outbox WHERE id=?");
    row.bind(1, mutationID);
    if (!row.next()) throw PasteError::integrity();
    return SyncRecord::fromJson(Json::parse(open(row.blob(0), CipherContext::kOutboxPrefix, mutationID)));
}

void ClipStore::acknowledgeDesktopIntent(const std::string& mutationID) {
    std::lock_guard guard(lock_);
    // Deleting an id that is not staged changes nothing and raises no error.
    db_->prepare("DELETE FROM desktop_outbox WHERE id=?").bind(1, mutationID).run();
}

std::vector<std::string> ClipStore::desktopIntentIDs() {
    std::lock_guard guard(lock_);
    std::vector<std::string> ids;
    // Without ORDER BY, the ids come back in whatever order SQLite returns them.
    auto row = db_->prepare("SELECT id FROM desktop_outbox");
    while (row.next()) ids.push_back(row.text(0));
    return ids;
}

namespace {

// The upsert overwrites any base held for the item with the given version.
constexpr const char* kUpsertBase =
    "INSERT INTO desktop_bases(item_id,wall,counter,node) VALUES(?,?,?,?) ON CONFLICT(item_id) DO UPDATE "
    "SET wall=excluded.wall,counter=excluded.counter,node=excluded.node";

}  // namespace

void ClipStore::applyDesktopRecordWithBase(const SyncRecord& record) {
    std::lock_guard guard(lock_);
    // The record and its base are written in one transaction, so neither lands without the other.
    // The replaced vault item is removed only after the transaction finishes.
    const std::optional<std::string> dropped = transaction([&] {
        const std::optional<std::string> replaced = writeDesktopRecord(record);
        saveDesktopBase(record.metadata.id, record.version);
        return replaced;
    });
    if (dropped) removeReplacedVaultItem(*dropped);
}

std::map<std::string, SyncVersion> ClipStore::desktopBases() {
    std::lock_guard guard(lock_);
    std::map<std::string, SyncVersion> bases;
    auto row = db_->prepare("SELECT item_id,wall,counter,node FROM desktop_bases");
    while (row.next()) bases.emplace_hint(bases.end(), row.text(0), SyncVersion{row.integer(1), row.integer(2), row.text(3)});
    return bases;
}

void ClipStore::saveDesktopBase(const std::string& id, const SyncVersion& version) {
    std::lock_guard guard(lock_);
    db_->prepare(kUpsertBase).bind(1, id).bind(2, version.wall).bind(3, version.counter).bind(4, version.node).run();
}

// INSERT OR IGNORE only fills in items that have no base yet; bases already held are kept.
void ClipStore::adoptDesktopBases(const std::map<std::string, SyncVersion>& bases) {
    std::lock_guard guard(lock_);
    transaction([&] {
        for (const auto& [id, version] : bases) {
            db_->prepare("INSERT OR IGNORE INTO desktop_bases(item_id,wall,counter,node) VALUES(?,?,?,?)")
                .bind(1, id)
                .bind(2, version.wall)
                .bind(3, version.counter)
                .bind(4, version.node)
                .run();
        }
        return 0;
    });
}

bool ClipStore::hasDesktopSecret(const std::string& id) {
    std::lock_guard guard(lock_);
    // Only a live row with a non-empty vault reference counts as holding a cached protected body.
    auto row = db_->prepare("SELECT vault_ref FROM items WHERE id=? AND deleted=0");
    row.bind(1, id);
    return row.next() && !row.text(0).empty();
}

void ClipStore::cacheDesktopSecret(const SyncRecord& record) {
    // Held to the end, across the keychain write too.
    std::lock_guard guard(lock_);
    // Only a live protected record that brings a body can be cached.
    if (!record.metadata.isSecret || record.deleted || !record.payload) throw PasteError::secretLocked();
    SyncRecord masked = record;
    // The body is removed because writeDesktopRecord refuses any protected record that carries a
    // body.
    masked.payload.reset();
    // A body cached at this version stays referenced by the write; replaced below once the new one is held.
    std::optional<std::string> previous = writeDesktopRecord(masked);
    // At the version already held, the write keeps the old vault_ref and returns none. That
    // reference is read here so it can be replaced after the new body is stored.
    if (!previous) {
        auto held = db_->prepare("SELECT vault_ref FROM items WHERE id=?");
        held.bind(1, record.metadata.id);
        if (held.next() && !held.text(0).empty()) previous = held.text(0);
    }

    // Each cached body gets a fresh vault name, so the old item is still intact until the row
    // points at the new one.
    const std::string name = "item-" + Uuid::random();
    const VaultedClip vaulted{*record.payload, record.metadata.title, record.payload->text()};
    vault_->put(lzfse::encode(Json::dumpBytes(vaulted.toJson())), name, true);
    // The row switches to the new vault item and drops any inline payload. The previous item is
    // removed only after this, and a failed removal leaves it behind.
    db_->prepare("UPDATE items SET vault_ref=?,payload=NULL WHERE id=?")
        .bind(1, name)
        .bind(2, record.metadata.id)
        .run();
    if (previous) removeReplacedVaultItem(*previous);
}

}  // namespace quorvel
