// Inserting, reading, updating and trashing clips, and the change sequence.
#include <mutex>

#include "core/clip/credential_fields.h"
#include "core/clip/secret_detector.h"
#include "core/clip/secret_label.h"
#include "core/clip/vaulted_clip.h"
#include "core/crypto/contexts.h"
#include "core/store/clip_store.h"
#include "lzfse/lzfse.h"

namespace quorvel {
namespace {

constexpr std::string_view kSecretKind = "secret";
constexpr std::string_view kMaskSuffix = " · 保護された項目";

// Looks at the structured body first, then at title and text joined by a newline, so a clip
// without a body can still be found to hold a credential.
std::optional<std::string> detectCredential(const ClipMetadata& metadata, const std::optional<ClipPayload>& payload) {
    if (payload) {
        if (auto label = SecretDetector::detect(*payload, metadata.title)) return label;
    }
    return SecretDetector::detect(metadata.title + "\n" + metadata.text);
}

// A protected clip's row shows a label that cannot hold the secret: never a title that contains one
// of the values found in the clip's text.
void mask(ClipMetadata& metadata, const std::optional<std::string>& label) {
    // With no label the fallback is API followed by the suffix.
    const std::string fallback = label.value_or("API") + std::string(kMaskSuffix);
    bool titleHoldsValue = false;
    // Any non-empty extracted value found in the title forces the fallback; otherwise
    // SecretLabel::safe decides what of the title remains.
    for (const auto& field : CredentialExtractor::fields(metadata.text)) {
        if (!field.value.empty() && metadata.title.find(field.value) != std::string::npos) titleHoldsValue = true;
    }
    metadata.title = titleHoldsValue ? fallback : SecretLabel::safe(metadata.title, fallback);
    // Text and kind are replaced as well, so neither the listing nor the sealed metadata carries
    // the body.
    metadata.text = std::string(ClipStore::kMaskedText);
    metadata.kind = std::string(kSecretKind);
}

std::vector<std::string> fieldNames(std::string_view text) {
    std::vector<std::string> names;
    for (auto& field : CredentialExtractor::fields(text)) names.push_back(std::move(field.name));
    return names;
}

}  // namespace

// Matches trashed rows too, which is why insert refuses an id that sits in the trash.
bool ClipStore::contains(const std::string& id) {
    return db_->prepare("SELECT 1 FROM items WHERE id=?").bind(1, id).next();
}

// Only live rows count: the inner query finds ids by digest through its index, and the outer one
// keeps those not deleted.
bool ClipStore::hasDigest(const std::string& digest) {
    return db_
        ->prepare(
            "SELECT 1 FROM items s INDEXED BY items_state WHERE s.deleted=0 AND s.id IN "
            "(SELECT id FROM items INDEXED BY digest_idx WHERE digest=?) LIMIT 1")
        .bind(1, digest)
        .next();
}

// Returns false when the id already has a row. Ordinary bodies are sealed into the row, while
// protected ones go to the vault and the row keeps only masked metadata. The row and its change
// entry are written in one transaction.
bool ClipStore::insert(const ClipMetadata& given, const std::optional<ClipPayload>& payload, bool forceSecret) {
    std::lock_guard guard(lock_);
    if (contains(given.id)) return false;
    // Bulk writing is switched on at the first insert that runs inside an open raw transaction;
    // exchange lets only one caller make the switch.
    if (!bulkWriting_ && db_->inRawTransaction() && !bulkWriting_.exchange(true)) db_->setBulkWriting(true);

    std::optional<Bytes> payloadJson;
    if (payload) payloadJson = Json::dumpBytes(payload->toJson());
    const auto label = detectCredential(given, payload);
    ClipMetadata metadata = given;
    metadata.isSecret = forceSecret || given.isSecret || label.has_value();
    // Taken from the unmasked body, so one body gives one digest whether or not it ends up
    // protected; matchesImport and verifyProtectedItems recompute it the same way.
    const std::string digest = payloadJson ? rowDigest(*payloadJson) : rowDigest(asBytes(given.id));

    std::optional<Bytes> sealedPayload;
    std::optional<std::string> vaultRef;
    if (!metadata.isSecret) {
        if (payloadJson) sealedPayload = seal(*payloadJson, CipherContext::kItemPayloadPrefix, metadata.id);
    } else {
        // A protected clip without a body gets no vault item and no reference, yet is still
        // masked.
        if (payload) {
            // The vault item is written before the row; should the row fail, the item stays unnamed.
            const std::string name = "item-" + Uuid::random();
            const VaultedClip vaulted{*payload, given.title, given.text};
            // The vault keeps the body with the title and text as given, before mask replaces
            // them.
            vault_->put(lzfse::encode(Json::dumpBytes(vaulted.toJson())), name, true);
            vaultRef = name;
            // Field names come from the given text, or from the body's text when that is empty.
            metadata.credentialFields = fieldNames(given.text.empty() ? payload->text() : given.text);
        }
        mask(metadata, label);
    }
    const Bytes sealedMeta = sealMetadata(metadata);

    transaction([&] {
        auto row = db_->prepare("INSERT INTO items(id,meta,payload,vault_ref,digest,updated) VALUES(?,?,?,?,?,?)");
        row.bind(1, metadata.id).bindBlob(2, sealedMeta).bindOptional(4, vaultRef).bind(5, digest).bind(6, nowMillis());
        if (sealedPayload) {
            row.bindBlob(3, *sealedPayload);
        } else {
            row.bindNull(3);
        }
        row.run();
        change(metadata.id, "insert");
    });
    return true;
}

std::unordered_set<std::string> ClipStore::liveIDs() {
    std::unordered_set<std::string> ids;
    auto rows = db_->prepare("SELECT id FROM items INDEXED BY items_state WHERE deleted=0");
    while (rows.next()) ids.insert(rows.text(0));
    return ids;
}

// Deleted and unknown ids, and ordinary rows with an empty body, throw missingPayload. A vaulted
// row is read only when authenticate is set; otherwise secretLocked is thrown.
ClipPayload ClipStore::payload(const std::string& id, bool authenticate) {
    std::unique_lock guard(lock_);
    std::string vaultRef;
    {
        auto row = db_->prepare("SELECT payload,vault_ref FROM items WHERE id=? AND deleted=0");
        row.bind(1, id);
        if (!row.next()) throw PasteError::missingPayload();
        vaultRef = row.text(1);
        if (vaultRef.empty()) {
            const auto sealed = row.blob(0);
            if (sealed.empty()) throw PasteError::missingPayload();
            return openPayload(sealed, id);
        }
    }
    if (!authenticate) throw PasteError::secretLocked();
    return readVaultedPayload(vaultRef);
}

ClipPayload ClipStore::readVaultedPayload(const std::string& vaultRef) {
    Bytes stored;
    {
        // The user may take as long as they like: other threads keep using the store meanwhile.
        RecursiveLock::Suspension suspended(lock_);
        stored = vault_->get(vaultRef, true);
    }
    const Json::Value json = Json::parse(lzfse::decode(stored));
    try {
        return VaultedClip::fromJson(json).payload;
    } catch (const Json::Error&) {
        return ClipPayload::fromJson(json);  // an item written as a bare body
    }
}

// Only title, board and board order are taken from the caller; every other field comes from the
// stored record. Moving a clip into or out of the vault, or moving an ordinary clip onto a
// protected board, is refused.
void ClipStore::update(const ClipMetadata& given) {
    std::lock_guard guard(lock_);
    transaction([&] {
        const auto record = syncRecord(given.id);
        if (!record) throw PasteError::missingPayload();
        archiveDesktopVersion(given.id);
        if (given.isSecret != record->metadata.isSecret)
            throw PasteError::storage("金庫への変更には専用の保護処理が必要です");
        if (!given.isSecret && given.boardID) {
            for (const auto& board : boards()) {
                if (board.id == *given.boardID && board.isProtected())
                    throw PasteError::storage("APIボードは金庫専用です");
            }
        }
        ClipMetadata metadata = record->metadata;
        metadata.title = given.title;
        metadata.boardID = given.boardID;
        metadata.boardOrder = given.boardOrder;
        // Each change bumps the version from the stored one with this node's stamp before the row
        // is rewritten.
        saveVersion(record->version.next(kLocalNode, nowMillis()), given.id);
        db_->prepare("UPDATE items SET meta=?,updated=? WHERE id=?")
            .bindBlob(1, sealMetadata(metadata))
            .bind(2, nowMillis())
            .bind(3, given.id)
            .run();
        change(given.id, "update");
    });
}

// Without a row no version is saved, but the update and change entry still run; the listing skips
// such entries.
void ClipStore::setDeleted(const std::string& id, bool deleted) {
    std::lock_guard guard(lock_);
    transaction([&] {
        if (const auto record = syncRecord(id)) {
            archiveDesktopVersion(id);
            saveVersion(record->version.next(kLocalNode, nowMillis()), id);
        }
        db_->prepare("UPDATE items SET deleted=?,updated=? WHERE id=?")
            .bind(1, std::int64_t{deleted ? 1 : 0})
            .bind(2, nowMillis())
            .bind(3, id)
            .run();
        change(id, deleted ? "delete" : "restore");
    });
}

// Restores in rowid order within one transaction, giving each clip a new version and a restore
// entry, and returns the ids restored.
std::vector<std::string> ClipStore::restoreAllDeleted() {
    std::lock_guard guard(lock_);
    return transaction([&] {
        std::vector<std::string> ids;
        {
            auto rows = db_->prepare("SELECT id FROM items WHERE deleted=1 ORDER BY rowid");
            while (rows.next()) ids.push_back(rows.text(0));
        }
        for (const auto& id : ids) {
            if (const auto record = syncRecord(id)) {
                archiveDesktopVersion(id);
                saveVersion(record->version.next(kLocalNode, nowMillis()), id);
            }
            db_->prepare("UPDATE items SET deleted=0,updated=? WHERE id=?").bind(1, nowMillis()).bind(2, id).run();
            change(id, "restore");
        }
        return ids;
    });
}

std::int64_t ClipStore::changeSequence() {
    std::lock_guard guard(lock_);
    auto row = db_->prepare("SELECT COALESCE(MAX(seq),0) FROM changes");
    // COALESCE makes an empty change log read as sequence 0.
    if (!row.next()) throw PasteError::integrity();
    return row.integer(0);
}

}  // namespace quorvel
