// Opening the library, sealing rows, the metadata cache and the change log.
#include <algorithm>
#include <cstring>

#include "core/crypto/cipher.h"
#include "core/crypto/contexts.h"
#include "core/store/clip_store.h"
#include "core/util/digest.h"
#include "core/util/hex.h"

namespace quorvel {
namespace {

// The stamp of a sealed blob: nonce, tag and length. Every seal draws a fresh nonce, so any rewrite
// of a row's metadata changes it, and comparing it needs no decryption.
constexpr std::size_t kNonceBytes = 12;
// A stamp is 12 + 16 + 8 = 36 bytes: the nonce, the tag, and the blob's length as 8 big-endian
// bytes.
constexpr std::size_t kTagBytes = 16;
// 29 bytes: a nonce, a tag, and at least one byte between them.
constexpr std::size_t kMinimumStampedBlob = kNonceBytes + kTagBytes + 1;

}  // namespace

ClipStore::ClipStore(std::filesystem::path url, Bytes key, std::shared_ptr<Vault> vault, const Clock& clock)
    : url_(std::move(url)),
      key_(std::move(key)),
      vault_(std::move(vault)),
      clock_(clock),
      db_(std::make_unique<LibraryDatabase>(url_)) {}

ClipStore::~ClipStore() {
    // The connection is closed, releasing its statements, before the key bytes are overwritten
    // with zeros.
    db_.reset();
    std::fill(key_.begin(), key_.end(), std::uint8_t{0});
}

void ClipStore::execute(std::string_view sql) {
    executions_.fetch_add(1);
    db_->execute(sql);
    // Bulk settings are turned off after the first statement that leaves no transaction open.
    // exchange lets only one caller switch them back.
    if (bulkWriting_ && !db_->inTransaction() && bulkWriting_.exchange(false)) db_->setBulkWriting(false);
}

// The context joins the prefix and the row id, so a blob opens only with the same pair that sealed
// it.
Bytes ClipStore::seal(std::span<const std::uint8_t> plaintext, std::string_view prefix, std::string_view rowID) const {
    std::string context(prefix);
    context += rowID;
    return Cipher::seal(plaintext, key_, context);
}

Bytes ClipStore::open(std::span<const std::uint8_t> sealed, std::string_view prefix, std::string_view rowID) const {
    std::string context(prefix);
    context += rowID;
    return Cipher::open(sealed, key_, context);
}

ClipMetadata ClipStore::openMetadata(std::span<const std::uint8_t> sealed, std::string_view id) const {
    return ClipMetadata::fromJsonText(open(sealed, CipherContext::kItemMetadataPrefix, id));
}

ClipPayload ClipStore::openPayload(std::span<const std::uint8_t> sealed, const std::string& id) const {
    return ClipPayload::fromJson(Json::parse(open(sealed, CipherContext::kItemPayloadPrefix, id)));
}

Bytes ClipStore::sealMetadata(const ClipMetadata& metadata) const {
    return seal(Json::dumpBytes(metadata.toJson()), CipherContext::kItemMetadataPrefix, metadata.id);
}

// The keyed HMAC-SHA256 of the message, as 64 lowercase hex characters.
std::string ClipStore::rowDigest(std::span<const std::uint8_t> message) const {
    return Hex::lower(Digest::hmacSha256(key_, message));
}

std::optional<ClipStore::Stamp> ClipStore::stampOf(std::span<const std::uint8_t> blob) {
    if (blob.size() < kMinimumStampedBlob) return std::nullopt;
    Stamp stamp{};
    std::memcpy(stamp.data(), blob.data(), kNonceBytes);
    std::memcpy(stamp.data() + kNonceBytes, blob.data() + blob.size() - kTagBytes, kTagBytes);
    // The length is written lowest byte last. A 300-byte blob ends in 00 00 00 00 00 00 01 2C.
    auto length = static_cast<std::uint64_t>(blob.size());
    for (int i = 7; i >= 0; --i) {
        stamp[kNonceBytes + kTagBytes + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length & 0xff);
        length >>= 8;
    }
    return stamp;
}

ClipMetadata ClipStore::metadata(const Statement& statement, int column, const std::string& id) {
    return sharedMetadata(statement, column, id)->metadata();
}

// A blob too short for a stamp is unsealed every time and never cached. Otherwise a cache entry
// with the same id and stamp skips decryption, and a miss is unsealed and remembered.
SharedClip ClipStore::sharedMetadata(const Statement& statement, int column, std::string_view id) {
    const auto blob = statement.blob(column);
    const auto stamp = stampOf(blob);
    if (!stamp) return PackedClip::make(openMetadata(blob, id));
    if (const SharedClip* cached = cachedEntry(id, *stamp)) return *cached;
    auto meta = PackedClip::make(openMetadata(blob, id), *stamp);
    remember(id, meta);
    return meta;
}

const SharedClip* ClipStore::cachedEntry(std::string_view id, const Stamp& stamp, const SharedClip* hint) {
    // The hint is used only when it holds an entry for the same id with the same stamp. Otherwise
    // the cache is looked up by id.
    if (hint != nullptr && *hint && (*hint)->stamp() == stamp && (*hint)->id == id) return hint;
    const SharedClip* found = metaCache_.find(id);
    if (found != nullptr && (*found)->stamp() == stamp) return found;
    return nullptr;
}

// Replaced, not changed: records handed out earlier stay as they were.
bool ClipStore::remember(std::string_view id, const SharedClip& meta) {
    // An entry whose sealed metadata names an id other than the row's is not cached.
    if (meta->id != id) return false;
    metaCache_.put(meta);
    return true;
}

void ClipStore::change(const std::string& id, std::string_view operation) {
    // Appends one entry, the item id and the operation name, to the change log.
    db_->prepare("INSERT INTO changes(item_id,operation) VALUES(?,?)").bind(1, id).bind(2, operation).run();
}

}  // namespace quorvel
