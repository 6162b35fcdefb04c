// Read-only checks of a library for the command line: consistency, protection counts, vault
// read-back, alias lookup and comparison with exported records.
#include <unordered_set>

#include "core/clip/vaulted_clip.h"
#include "core/crypto/contexts.h"
#include "core/store/clip_store.h"
#include "core/sync/sync_security.h"
#include "lzfse/lzfse.h"

namespace quorvel {
namespace {

struct ProtectedRow {
    std::string id;
    std::string digest;
    std::string vaultRef;
    bool hasPayload;
};

}  // namespace

// Fails as a whole unless SQLite's integrity check passes. It then opens every live ordinary body
// through payload(), so a body that cannot be opened throws instead of being counted.
ClipStore::Counters ClipStore::verify() {
    {
        auto check = db_->prepare("PRAGMA integrity_check");
        bool ok = false;
        try {
            // The check answers with a single row reading ok when it finds nothing; any other
            // first row, or no row, counts as damage.
            ok = check.next() && check.text(0) == "ok";
        } catch (const PasteError&) {
            ok = false;  // a library too damaged to check is not intact either
        }
        if (!ok) throw PasteError::integrity();
    }
    Counters counters{{"items", 0}, {"boards", 0}, {"normalPayloadsVerified", 0}, {"secrets", 0}, {"missingPayloads", 0}};
    // A replica holds items whose body has not arrived (or a protected one not fetched): missing
    // here, not damaged.
    std::unordered_set<std::string> notHeld;
    {
        auto rows = db_->prepare(
            "SELECT id FROM items WHERE deleted=0 AND (payload IS NULL OR length(payload)=0) AND COALESCE(vault_ref,'')=''");
        while (rows.next()) notHeld.insert(rows.text(0));
    }
    // Deleted clips are left out, so every counter except boards covers live clips only.
    const ClipListing items = listShared(false);
    for (const auto& item : *items) {
        const bool missing = item->missingPayload || notHeld.contains(item->id.str());
        if (item->isSecret) ++counters["secrets"];
        if (missing) ++counters["missingPayloads"];
        // Protected clips are skipped because payload() without authentication throws for a
        // vaulted row. Missing ones are skipped because it would throw for the empty body.
        if (item->isSecret || missing) continue;
        (void)payload(item->id.str(), false);
        ++counters["normalPayloadsVerified"];
    }
    counters["items"] = static_cast<std::int64_t>(items->size());
    counters["boards"] = static_cast<std::int64_t>(boards().size());
    return counters;
}

ClipStore::Counters ClipStore::protectionSummary() {
    auto row = db_->prepare(
        "SELECT COUNT(*),SUM(CASE WHEN vault_ref IS NOT NULL THEN 1 ELSE 0 END),"
        "SUM(CASE WHEN vault_ref IS NOT NULL AND payload IS NOT NULL THEN 1 ELSE 0 END) FROM items WHERE deleted=0");
    if (!row.next()) throw PasteError::integrity();
    // The last count is of rows holding both a vault reference and a payload column, a pair insert
    // never writes.
    return {{"items", row.integer(0)}, {"vaultReferences", row.integer(1)}, {"vaultItemsWithNormalDBPayload", row.integer(2)}};
}

// Reads each live vaulted item back, decompresses and parses it, and recomputes the digest of its
// body. The first failure throws; otherwise the number of items checked is returned.
std::int64_t ClipStore::verifyProtectedItems() {
    // The rows are read first: no read transaction stays open while the user is asked.
    std::vector<ProtectedRow> rows;
    {
        auto query = db_->prepare("SELECT id,digest,vault_ref,payload FROM items WHERE vault_ref IS NOT NULL AND deleted=0");
        while (query.next()) rows.push_back({query.text(0), query.text(1), query.text(2), !query.isNull(3)});
    }
    std::int64_t verified = 0;
    for (const auto& row : rows) {
        // A vaulted row must keep its payload column null; one that does not fails before the
        // vault is read.
        if (row.hasPayload) throw PasteError::integrity();
        const Bytes stored = vault_->get(row.vaultRef, true);
        const auto vaulted = VaultedClip::fromJson(Json::parse(lzfse::decode(stored)));
        // Computed as insert computes it, over the JSON serialization of the body, so it matches
        // only if that serialization is reproduced byte for byte.
        const std::string digest = rowDigest(Json::dumpBytes(vaulted.payload.toJson()));
        if (!SyncSecurity::constantTimeEqual(digest, row.digest)) throw PasteError::integrity();
        ++verified;
    }
    return verified;
}

ClipMetadata ClipStore::metadataForSecretAlias(const std::string& alias) {
    for (const auto& item : *listShared(false)) {
        if (item->isSecret && item->secretAlias() == alias) return item->metadata();
    }
    throw PasteError::storage("指定したキー名がありません。--secrets-listで確認してください。");
}

// True only when the stored row has the same digest, the same listed fields and, for an ordinary
// clip, the same text, title and body. An id with no row is no match.
bool ClipStore::matchesImport(const ClipMetadata& imported, const std::optional<ClipPayload>& importedPayload) {
    ClipMetadata stored;
    std::string storedDigest;
    {
        auto row = db_->prepare("SELECT meta,digest FROM items WHERE id=?");
        row.bind(1, imported.id);
        if (!row.next()) return false;
        stored = openMetadata(row.blob(0), imported.id);
        storedDigest = row.text(1);
    }
    // Without a body the digest is over the id's bytes, as insert writes it.
    const std::string expected = importedPayload ? rowDigest(Json::dumpBytes(importedPayload->toJson()))
                                                 : rowDigest(asBytes(imported.id));
    if (!SyncSecurity::constantTimeEqual(expected, storedDigest)) return false;
    if (imported.timestamp != stored.timestamp || imported.boardID != stored.boardID ||
        imported.boardOrder != stored.boardOrder || imported.source != stored.source ||
        imported.sourceBundle != stored.sourceBundle || imported.missingPayload != stored.missingPayload)
        return false;
    // The keyed digest already proved the body of a clip the store turned into a protected one.
    if (imported.isSecret || stored.isSecret) return stored.isSecret;
    if (imported.text != stored.text || imported.title != stored.title) return false;
    if (!importedPayload) return true;
    return payload(imported.id, false) == *importedPayload;
}

}  // namespace quorvel
