// Item versions, records and the version history that every change archives into first.
#include <mutex>
#include <unordered_set>
#include <vector>

#include "core/crypto/contexts.h"
#include "core/store/clip_store.h"
#include "core/sync/sync_security.h"

namespace quorvel {
namespace {

// An item that never had a version saved carries its row's time, counter 0 and the local node.
SyncVersion versionOf(const Statement& row, int updatedColumn, int firstVersionColumn) {
    // A null wall means the LEFT JOIN found no sync_versions row for the item.
    if (row.isNull(firstVersionColumn)) return {row.integer(updatedColumn), 0, std::string(ClipStore::kLocalNode)};
    // The version's wall, counter and node must sit in three consecutive columns starting at
    // firstVersionColumn, which is why callers pass 3, 2 and 1 to match their SELECT lists.
    return {row.integer(firstVersionColumn), row.integer(firstVersionColumn + 1), row.text(firstVersionColumn + 2)};
}

}  // namespace

std::optional<SyncRecord> ClipStore::syncRecord(const std::string& id) {
    std::lock_guard guard(lock_);
    // Items is joined to itself on rowid: the items_state index finds the row by id, and meta is
    // read from the joined row.
    auto row = db_->prepare(
        "SELECT i.meta,s.updated,s.deleted,v.wall,v.counter,v.node FROM items s INDEXED BY items_state "
        "JOIN items i ON i.rowid=s.rowid LEFT JOIN sync_versions v ON v.item_id=s.id WHERE s.id=?");
    row.bind(1, id);
    // An id with no items row gives no record; callers take that as the item being gone.
    if (!row.next()) return std::nullopt;
    // Every field given: a default record would draw a fresh random id only to overwrite it.
    return SyncRecord{metadata(row, 0, id), versionOf(row, 1, 3), row.integer(2) != 0, 0, std::nullopt};
}

// Copies the shared map, so the caller may change its copy without touching the kept one.
ClipStore::SyncVersionMap ClipStore::syncVersions() { return *syncVersionsShared(); }

std::shared_ptr<const ClipStore::SyncVersionMap> ClipStore::syncVersionsShared() {
    std::lock_guard guard(lock_);
    // Work of an open transaction may still be rolled back: read it, keep nothing.
    if (db_->inTransaction()) return std::make_shared<const SyncVersionMap>(scanVersions());
    // The kept map is reused only while the data version and execution count are unchanged and the
    // change log has not gone back; anything else leads to the full scan.
    const std::uint64_t executions = executions_.load();
    const std::int64_t dataVersion = db_->dataVersion();
    const std::int64_t sequence = changeSequence();
    if (keptVersions_ && keptVersions_->dataVersion == dataVersion && keptVersions_->executions == executions &&
        keptVersions_->sequence <= sequence) {
        KeptVersions& kept = *keptVersions_;
        // No new change entries since the map was built, so the same pointer is handed out again.
        if (kept.sequence == sequence) return kept.versions;
        // Changed in place when no caller holds the map any more; copied otherwise, since handed-out
        // maps never change.
        auto versions = kept.versions.use_count() == 1 ? kept.versions : std::make_shared<SyncVersionMap>(*kept.versions);
        // On false the map is left untouched and control falls through to a full rescan.
        if (advanceVersions(*versions, kept.sequence, sequence)) {
            kept.versions = versions;
            kept.sequence = sequence;
            return kept.versions;
        }
    }
    keptVersions_ = KeptVersions{std::make_shared<SyncVersionMap>(scanVersions()), sequence, dataVersion, executions};
    return keptVersions_->versions;
}

ClipStore::SyncVersionMap ClipStore::scanVersions() {
    SyncVersionMap versions;
    auto rows = db_->prepare(
        "SELECT i.id,i.updated,v.wall,v.counter,v.node FROM items i LEFT JOIN sync_versions v ON v.item_id=i.id");
    while (rows.next()) versions.insert_or_assign(rows.text(0), versionOf(rows, 1, 2));
    return versions;
}

bool ClipStore::advanceVersions(SyncVersionMap& versions, std::int64_t after, std::int64_t sequence) {
    std::vector<std::string> ids;
    {
        std::unordered_set<std::string> seen;
        // Change entries after the kept sequence up to the current one; each id is kept once, in
        // first-seen order.
        auto entries = db_->prepare("SELECT item_id FROM changes WHERE seq>? AND seq<=? ORDER BY seq");
        entries.bind(1, after).bind(2, sequence);
        while (entries.next()) {
            auto id = entries.text(0);
            if (seen.insert(id).second) ids.push_back(std::move(id));
            // Past this many distinct ids a full scan is used instead: with 1000 kept entries the
            // limit is 1000/4+64 = 314, so the 315th distinct id returns false.
            if (ids.size() > versions.size() / 4 + 64) return false;
        }
    }
    for (const std::string& id : ids) {
        auto row = db_->prepare(
            "SELECT s.updated,v.wall,v.counter,v.node FROM items s INDEXED BY items_state "
            "LEFT JOIN sync_versions v ON v.item_id=s.id WHERE s.id=?");
        row.bind(1, id);
        // A row means the item still exists and its version is refreshed; no row means it was
        // removed, so its entry goes.
        if (row.next()) {
            versions.insert_or_assign(id, versionOf(row, 0, 1));
        } else {
            versions.erase(id);
        }
    }
    return true;
}

std::optional<SyncRecord> ClipStore::desktopSnapshot(const std::string& id) {
    std::lock_guard guard(lock_);
    auto record = syncRecord(id);
    // A missing record is passed through, and a protected record is returned without its body.
    if (!record || record->metadata.isSecret) return record;
    auto row = db_->prepare("SELECT payload FROM items WHERE id=?");
    row.bind(1, id);
    // A null or empty payload blob leaves the body unset; otherwise it is opened with the item id.
    if (row.next() && !row.blob(0).empty()) record->payload = openPayload(row.blob(0), id);
    return record;
}

void ClipStore::saveVersion(const SyncVersion& version, const std::string& id) {
    // One version row per item: saving again for the same id overwrites wall, counter and node.
    db_->prepare(
           "INSERT INTO sync_versions(item_id,wall,counter,node) VALUES(?,?,?,?) ON CONFLICT(item_id) DO UPDATE SET "
           "wall=excluded.wall,counter=excluded.counter,node=excluded.node")
        .bind(1, id)
        .bind(2, version.wall)
        .bind(3, version.counter)
        .bind(4, version.node)
        .run();
}

std::string ClipStore::historyID(const std::string& id, const SyncVersion& version) {
    // The same item and version always give the same history id, so the INSERT OR IGNORE below
    // stores each version once.
    return id + ":" + SyncSecurity::hash(Json::dump(version.toJson()));
}

void ClipStore::archiveDesktopVersion(const std::string& id) {
    const auto snapshot = desktopSnapshot(id);
    if (!snapshot || snapshot->metadata.isSecret) return;  // protected items are never archived
    const std::string historyId = historyID(id, snapshot->version);
    // The envelope is sealed under the history context together with the history id.
    db_->prepare("INSERT OR IGNORE INTO desktop_history(id,envelope) VALUES(?,?)")
        .bind(1, historyId)
        .bindBlob(2, seal(Json::dumpBytes(snapshot->toJson()), CipherContext::kHistoryPrefix, historyId))
        .run();
}

}  // namespace quorvel
