// Replacing an ordinary text clip's body with the user's edit, as one optimistic change.
#include <mutex>
#include <set>

#include "core/clip/secret_detector.h"
#include "core/crypto/contexts.h"
#include "core/store/clip_store.h"

namespace quorvel {
namespace {

// 2'097'152 is 2 MiB of plain text, and 8'388'608 is 8 MiB of serialized body with rich text
// included.
constexpr std::size_t kMaxTextBytes = 2'097'152;
constexpr std::size_t kMaxPayloadJsonBytes = 8'388'608;
constexpr std::string_view kRtf = "public.rtf";

bool isEditableKind(std::string_view kind) { return kind == "text" || kind == "link" || kind == "color"; }

// One part of plain text, optionally with its rich text, declaring exactly the types it holds.
bool isEditableShape(const ClipPayload& payload) {
    // One part, with data for plain text and at most rich text besides. The declared types,
    // duplicates dropped, must equal those keys, so plain text declared twice still passes.
    if (payload.parts.size() != 1) return false;
    const auto& part = payload.parts.front();
    if (part.dataByType.empty() || !part.dataByType.contains(std::string(PasteboardType::plainText))) return false;
    for (const auto& [type, bytes] : part.dataByType) {
        if (type != PasteboardType::plainText && type != kRtf) return false;
    }
    const std::set<std::string> declared(part.types.begin(), part.types.end());
    if (declared.size() != part.dataByType.size()) return false;
    for (const auto& type : declared) {
        if (!part.dataByType.contains(type)) return false;
    }
    return payload.text().size() <= kMaxTextBytes;
}

}  // namespace

// Every check runs before anything is written, inside one transaction under the store lock, so a
// failed check leaves the row, its history and the change log untouched.
SyncRecord ClipStore::editText(const std::string& id, const SyncVersion& expectedVersion, const ClipPayload& payload) {
    std::lock_guard guard(lock_);
    return transaction([&]() -> SyncRecord {
        const auto current = syncRecord(id);
        if (!current || current->deleted || current->metadata.missingPayload)
            throw PasteError::storage("編集対象が削除されたか、本文が見つかりません。");
        if (current->metadata.isSecret || !isEditableKind(current->metadata.kind))
            throw PasteError::storage("この編集画面では通常のテキストを編集できます。保護項目は対象外です。");
        // The caller passes the version it opened, and any change since then refuses the edit.
        if (!(current->version == expectedVersion))
            throw PasteError::storage(
                "この項目は別の操作で更新されました。編集中の内容を控えてから、最新の項目を開き直してください。");
        if (!isEditableShape(payload)) throw PasteError::storage("編集できる本文は2MBまでのテキストです。");
        const Bytes payloadJson = Json::dumpBytes(payload.toJson());
        if (payloadJson.size() > kMaxPayloadJsonBytes) throw PasteError::storage("書式を含む本文が大きすぎます。");
        // A body that looks like a credential is refused here, where insert would turn it
        // protected instead.
        if (SecretDetector::detect(payload, current->metadata.title))
            throw PasteError::storage("APIキーなどの機密情報を検出しました。通常の本文としては保存できません。");
        // An unchanged body writes nothing at all: no history row, no version, no change entry.
        if (this->payload(id, false) == payload) return *current;
        // Archived before the update so the history keeps the old body.
        archiveDesktopVersion(id);

        ClipMetadata metadata = current->metadata;
        metadata.text = payload.text();
        metadata.kind = payload.kind();
        // A new timestamp moves the clip to the top of the newest-first listing.
        metadata.timestamp = clock_.nowSeconds();
        const SyncVersion version = current->version.next(kLocalNode, nowMillis());
        db_->prepare(
               "UPDATE items SET meta=?,payload=?,digest=?,updated=? WHERE id=? AND deleted=0 AND vault_ref IS NULL")
            .bindBlob(1, sealMetadata(metadata))
            .bindBlob(2, seal(payloadJson, CipherContext::kItemPayloadPrefix, id))
            .bind(3, rowDigest(payloadJson))
            .bind(4, version.wall)
            .bind(5, id)
            .run();
        // The WHERE clause also demands a live, unvaulted row; unless exactly one row changed, the
        // edit fails as an integrity error.
        if (db_->changes() != 1) throw PasteError::integrity();
        saveVersion(version, id);
        change(id, "edit-text");
        return SyncRecord{metadata, version, false, 0, payload};
    });
}

}  // namespace quorvel
