#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/clip/clip_metadata.h"
#include "core/clip/clip_payload.h"
#include "core/clip/pinboard.h"
#include "core/names/name_dictionary.h"
#include "core/store/clip_cache.h"
#include "core/store/clip_listing.h"
#include "core/store/library_database.h"
#include "core/sync/library_summary.h"
#include "core/sync/sync_record.h"
#include "core/sync/sync_version.h"
#include "core/util/bytes.h"
#include "core/util/clock.h"
#include "core/util/files.h"
#include "core/util/recursive_lock.h"
#include "core/util/text_hash.h"
#include "core/vault/vault.h"

namespace quorvel {

// One open encrypted clip library: a SQLite file whose every content column is sealed with the
// library key, and the vault that holds the bodies of protected clips. Shared by reference among its
// users (std::shared_ptr); it closes its connection when the last one lets go.
//
// Locking: `lock_` (re-entrant) guards every multi-statement operation, the metadata cache, the kept
// listings and the savepoints; operations that take it say so below. It is given up in full while the vault asks the
// user to authenticate. Single-statement reads (contains, hasDigest, board) and execute take none.
// Failures: PasteError for the store's own, the cipher's and JSON reader's errors unchanged.
class ClipStore {
public:
    using Counters = std::map<std::string, std::int64_t>;
    // The node that stamps this library's own changes.
    static constexpr std::string_view kLocalNode = "mac";
    // The text a protected clip's row shows in place of its body.
    static constexpr std::string_view kMaskedText = "本人確認してコピー";

    // Opens or creates the library at `url` (folder 0700, file 0600) with its schema.
    ClipStore(std::filesystem::path url, Bytes key, std::shared_ptr<Vault> vault,
              const Clock& clock = Clock::system());
    ~ClipStore();
    ClipStore(const ClipStore&) = delete;
    ClipStore& operator=(const ClipStore&) = delete;

    const std::filesystem::path& url() const { return url_; }

    // Runs `body` under the lock as one transaction: the writes it makes commit together, with one
    // sync of the file rather than one per write, or not at all when it throws.
    template <typename Body>
    auto inTransaction(Body&& body) {
        std::lock_guard guard(lock_);
        return transaction(std::forward<Body>(body));
    }

    // Runs one SQL text unchanged, without the lock and without sealing (the command line wraps an
    // import in BEGIN IMMEDIATE / COMMIT / ROLLBACK with it). Inserts inside such a transaction set the
    // connection for bulk writing; the statement that ends it sets it back.
    void execute(std::string_view sql);

    // ---- Items (lock held throughout) ----

    // Stores a new clip; false when a row with its id exists (live or trashed), writing nothing then.
    // A protected clip (forced, marked, or a credential detected) goes to a new protected vault item
    // and its row keeps a masked title and text.
    bool insert(const ClipMetadata& metadata, const std::optional<ClipPayload>& payload, bool forceSecret = false);
    // Whether a row with this id exists, live or trashed. No lock.
    bool contains(const std::string& id);
    // Whether a live row has this keyed digest. No lock.
    bool hasDigest(const std::string& digest);
    // The metadata of every clip (or every live one), newest first; equal timestamps in table order.
    // Copies of the records of listShared().
    std::vector<ClipMetadata> list(bool includeDeleted);
    // The same listing as shared, immutable records. The store keeps the last listing of each kind:
    // while no other connection wrote to the file, the next one re-reads only the clips the change
    // log names since, and hands out the same list when it names none. Otherwise every row is read
    // again, and metadata that is not cached is decoded in parallel on the shared work pool.
    ClipListing listShared(bool includeDeleted);
    // Every clip the change log names after `sequence`, once each, with how it stands now; and the
    // log's highest sequence, to ask from next time.
    ClipChanges changesSince(std::int64_t sequence);
    // A clip's body. A protected body needs `authenticate`; the lock is given up while the vault asks.
    ClipPayload payload(const std::string& id, bool authenticate);
    // Changes a clip's title, board and board order only.
    void update(const ClipMetadata& metadata);
    // Moves a clip to the trash (true) or back (false); the body stays.
    void setDeleted(const std::string& id, bool deleted);
    // Brings every trashed clip back, in one transaction, each with a new version and a "restore"
    // change; live clips are not touched. Answers the restored ids in table order.
    std::vector<std::string> restoreAllDeleted();
    // The highest change-log sequence number, 0 for an empty log.
    std::int64_t changeSequence();
    // Counts and catalogue digests of the live clips and the boards, read from one state of the file.
    LibrarySummary librarySummary();

    // ---- Boards ----

    // Every board by `order`, ties in table order. Lock held.
    std::vector<Pinboard> boards();
    // The board with this id, or nothing. No lock of its own.
    std::optional<Pinboard> board(const std::string& id);
    // Inserts or replaces the board exactly as given. Lock held.
    void saveBoard(const Pinboard& board);
    // A new board after the existing ones; refuses blank, over-long and vault-board names. Lock held.
    Pinboard createBoard(std::string_view name, std::string_view node = kLocalNode);
    // Renames a board and advances its version; the vault board cannot be renamed. Lock held.
    Pinboard renameBoard(const std::string& id, std::string_view name, std::string_view node = kLocalNode);

    // ---- Versions (lock held) ----

    // The item as a record (metadata, version, deleted; no body), or nothing without a row.
    std::optional<SyncRecord> syncRecord(const std::string& id);
    using SyncVersionMap = std::unordered_map<std::string, SyncVersion>;
    // Every item's version, trashed ones included.
    SyncVersionMap syncVersions();
    // The same, shared and immutable. Kept like the listings: handed out again while nothing wrote,
    // brought up to date from the clips the change log names since, and read whole otherwise.
    std::shared_ptr<const SyncVersionMap> syncVersionsShared();
    // The item with its ordinary body when this library holds one; a protected body never.
    std::optional<SyncRecord> desktopSnapshot(const std::string& id);

    // ---- Editing (lock held) ----

    // Replaces an ordinary text clip's body, if its version is still `expectedVersion`.
    SyncRecord editText(const std::string& id, const SyncVersion& expectedVersion, const ClipPayload& payload);

    // ==== Dictionary file ====
    // The library's name dictionary, kept whole in "name-dictionary.enc" beside the database: sealed with
    // the library key, replaced atomically, 0600. Guarded by `dictionaryLock_` alone; the database lock is
    // never taken under it. Read, cipher and JSON failures pass through unchanged.

    // What a shared merge left in the file: its shared part, and whether the file was written.
    struct SharedDictionaryChanges {
        SharedDictionary shared;
        bool changed = false;
    };

    // The stored dictionary, or a new empty one when there is no file (which stays absent).
    NameDictionary loadNameDictionary();
    // Saves `dictionary` with the file's own shared part folded in, so that shared changes a sync merge
    // wrote meanwhile survive; writes only when the result differs from the file. Returns the result,
    // which the caller carries on with.
    NameDictionary saveNameDictionary(const NameDictionary& dictionary);
    // The file's modification time, or nothing without a readable file. No lock.
    std::optional<std::filesystem::file_time_type> nameDictionaryStamp() const;
    // The file's full stamp (time in nanoseconds, size, identity), or nothing without a file. No lock.
    std::optional<Files::Stamp> nameDictionaryFileStamp() const;
    // Merges a shared part received from another machine (every limit applies: invalidImport, and
    // nothing written, for a value that breaks one).
    SharedDictionaryChanges mergeSharedDictionaryChanges(const SharedDictionary& received);
    SharedDictionary mergeSharedDictionary(const SharedDictionary& received);

private:
    std::filesystem::path nameDictionaryPath() const;
    // The caller holds dictionaryLock_.
    std::optional<NameDictionary> storedNameDictionary() const;
    void writeNameDictionary(const NameDictionary& dictionary) const;
    RecursiveLock dictionaryLock_;

public:
    // ==== End of dictionary file ====

    // ---- Diagnostics (no lock of their own; read only) ----

    // Integrity check and a read of every ordinary body: "items", "boards", "normalPayloadsVerified",
    // "secrets", "missingPayloads".
    Counters verify();
    // "items", "vaultReferences", "vaultItemsWithNormalDBPayload" of the live clips.
    Counters protectionSummary();
    // Reads every live protected item back from the vault (authenticating) and checks its digest.
    std::int64_t verifyProtectedItems();
    // The live protected clip whose alias is `alias`.
    ClipMetadata metadataForSecretAlias(const std::string& alias);
    // Whether an exported record matches the stored clip of its id.
    bool matchesImport(const ClipMetadata& metadata, const std::optional<ClipPayload>& payload);

private:
    // Nonce, tag and length of a sealed blob: any rewrite of a row's metadata changes it.
    using Stamp = PackedClip::Stamp;
    // A listing kept as the base of the next one of its kind.
    struct KeptListing {
        ClipListing items;
        std::vector<std::int64_t> rowids;  // the table order of `items`, one each
        std::int64_t sequence = 0;         // the log's highest sequence when it was read
        std::int64_t dataVersion = 0;      // the file's data version then
        std::uint64_t executions = 0;      // raw statements run by then
    };
    struct ScannedRow;
    struct PendingDecode;
    struct DecodeBatch;
    struct DecodedChunk;

    // Metadata of the current row's column through the cache; the caller holds the lock.
    ClipMetadata metadata(const Statement& statement, int column, const std::string& id);
    // The same without a copy: the cache's record, or a record of its own for a blob too short to stamp.
    SharedClip sharedMetadata(const Statement& statement, int column, std::string_view id);
    // The stamp of a blob long enough to have one.
    static std::optional<Stamp> stampOf(std::span<const std::uint8_t> blob);
    // The cache's record for the id when its stamp matches, or null. `hint` is the record the row
    // probably has (the one at its place in the last listing); it spares the lookup when right.
    const SharedClip* cachedEntry(std::string_view id, const Stamp& stamp, const SharedClip* hint = nullptr);
    // Puts a decoded record (stamped) into the cache, replacing the id's older one; false (nothing
    // cached) for a record whose own id is not the row's.
    bool remember(std::string_view id, const SharedClip& meta);
    // Decodes rows off the lock's thread; touches nothing of the store but the key.
    DecodedChunk decodeChunk(DecodeBatch batch) const;
    template <typename Body>
    auto transaction(Body&& body) {
        return db_->transaction(std::forward<Body>(body));
    }
    // Appends a change-log entry inside the caller's transaction.
    void change(const std::string& id, std::string_view operation);
    // The ids of the live rows. No lock of its own.
    std::unordered_set<std::string> liveIDs();
    // Every listed row read again: newest first, equal timestamps in table order.
    KeptListing scanListing(bool includeDeleted);
    // `kept` brought up to `sequence` by re-reading the clips the log names since; nothing when that
    // is more work than a new scan.
    std::optional<KeptListing> advanceListing(const KeptListing& kept, bool includeDeleted, std::int64_t sequence);

    void saveVersion(const SyncVersion& version, const std::string& id);
    static std::string historyID(const std::string& id, const SyncVersion& version);
    void archiveDesktopVersion(const std::string& id);

    // Sealing under a column's or table's prefix followed by the row id.
    Bytes seal(std::span<const std::uint8_t> plaintext, std::string_view prefix, std::string_view rowID) const;
    Bytes open(std::span<const std::uint8_t> sealed, std::string_view prefix, std::string_view rowID) const;
    ClipMetadata openMetadata(std::span<const std::uint8_t> sealed, std::string_view id) const;
    ClipPayload openPayload(std::span<const std::uint8_t> sealed, const std::string& id) const;
    Bytes sealMetadata(const ClipMetadata& metadata) const;
    // Keyed digest of a row: HMAC-SHA256 under the library key, lower-case hex.
    std::string rowDigest(std::span<const std::uint8_t> message) const;
    ClipPayload readVaultedPayload(const std::string& vaultRef);

    std::int64_t nowMillis() const { return clock_.nowMillis(); }

    std::filesystem::path url_;
    Bytes key_;
    std::shared_ptr<Vault> vault_;
    const Clock& clock_;
    std::unique_ptr<LibraryDatabase> db_;
    RecursiveLock lock_;
    ClipCache metaCache_;
    // Numbers the full scans; a record's mark is the last one that met it.
    std::uint32_t listings_ = 0;
    // The last listing without and with the trash.
    std::optional<KeptListing> keptListings_[2];
    // Raw statements may change anything: a kept listing from before one is not trusted.
    std::atomic<std::uint64_t> executions_{0};
    // Inserts run inside an outer transaction (an import): the connection is set for bulk writing
    // until a raw statement ends the transaction.
    std::atomic<bool> bulkWriting_{false};
    // The cached records in the table order of the last full scan (null for a row without one): hints
    // for the next.
    std::vector<SharedClip> listingOrder_;
    // The versions last handed out, with the same marks as a kept listing.
    struct KeptVersions {
        std::shared_ptr<SyncVersionMap> versions;
        std::int64_t sequence = 0;
        std::int64_t dataVersion = 0;
        std::uint64_t executions = 0;
    };
    std::optional<KeptVersions> keptVersions_;
    SyncVersionMap scanVersions();
    // Re-reads the versions of the clips the log names after the kept sequence; false when that is
    // more work than a new scan.
    bool advanceVersions(SyncVersionMap& versions, std::int64_t after, std::int64_t sequence);

    // ==== Sync side ====
    // Pages, search and bodies for peers; pushed records and boards; the replica's outbox, cached
    // protected bodies and state file; the mothership's mutations with their receipts.
public:
    // A mutation's answer: the item as stored afterwards and the id of the conflict copy it made.
    struct DesktopMutationResult {
        SyncRecord record;
        std::optional<std::string> conflictID;
    };

    // The change-log entries after `after` (at most `limit`, clamped to 1...200), one record each, with
    // every board. Texts are cut to 2048 characters, and emptied for ordinary clips older than 90 days
    // before `now` (seconds) that are on no board. Lock held.
    SyncPage syncPage(std::int64_t after, std::int64_t limit, double now);
    // The newest live clips whose title, text and source contain the query's first 256 characters
    // (locale-aware, caseless), at most `limit` (1...200); texts cut to 240 characters. No lock of its
    // own: the listing and each record read take it in turn.
    std::vector<SyncRecord> searchSync(std::string_view query, std::int64_t limit = 100);
    // The live items whose rows hold no body, protected ones included. Lock held.
    std::unordered_set<std::string> idsWithoutLocalBody();
    // A live ordinary item with its body; secretLocked for a protected, trashed or unknown one. Lock held.
    SyncRecord ordinarySyncPayload(const std::string& id);
    // A live protected item with its body once the user has authenticated. The lock is given up in full
    // during the prompt; storage("protected_item_changed") when the item changed meanwhile.
    SyncRecord protectedSyncPayload(const std::string& id);

    // A clip state pushed whole by the device `peerID`: true when applied, false when the stored version
    // is not older. Lock held.
    bool mergeSync(const SyncRecord& record, const std::string& peerID);
    // A board pushed by the device `peerID`, stored with the device's version when newer. Lock held.
    bool mergeBoard(const Pinboard& board, const std::string& peerID);

    // The replica's outbox: the full record of a waiting change under its mutation id. Lock held.
    void stageDesktopIntent(const std::string& mutationID, const SyncRecord& record);
    SyncRecord desktopIntent(const std::string& mutationID);
    void acknowledgeDesktopIntent(const std::string& mutationID);
    // The mutation ids of every outbox row. Lock held.
    std::vector<std::string> desktopIntentIDs();
    // Whether a protected body of this live item is held on this Mac. Lock held.
    bool hasDesktopSecret(const std::string& id);
    // Applies a protected record fetched with its body and keeps the body in a new protected vault item.
    // Lock held, also across the vault write.
    void cacheDesktopSecret(const SyncRecord& record);

    // Writes a record with its version: a replica's received record, or a mutation's result. Lock held.
    void applyDesktopRecord(const SyncRecord& record);
    // The same, and the record's version kept as the item's replica base in the same transaction, so
    // that no crash can turn an applied record into a local change.
    void applyDesktopRecordWithBase(const SyncRecord& record);
    // A replica's bases live in the library, one row each, written with the record they belong to: a
    // pull page costs its own records, however large the library. Lock held.
    std::map<std::string, SyncVersion> desktopBases();
    void saveDesktopBase(const std::string& id, const SyncVersion& version);
    // Bases of a state file written before they moved here, in one transaction; a base the library
    // already holds is newer and stays.
    void adoptDesktopBases(const std::map<std::string, SyncVersion>& bases);
    // The mothership's handling of one change pushed by `peerID`: checked, merged against the base the
    // client worked from, stored once; the same mutation again is answered from its receipt. Lock held.
    DesktopMutationResult desktopMutation(const SyncRecord& record, const std::optional<SyncVersion>& baseVersion,
                                          const std::string& mutationID, const std::string& peerID);

    // The replica's state file "desktop-state.enc" beside the library: sealed, replaced whole, 0600.
    // Loading gives nothing when there is no file. Lock held.
    template <typename State>
    void saveDesktopState(const State& state) {
        writeDesktopState(state.toJson());
    }
    template <typename State>
    std::optional<State> loadDesktopState() {
        auto json = readDesktopState();
        if (!json) return std::nullopt;
        return State::fromJson(*json);
    }

private:
    SyncPage readSyncPage(std::int64_t after, std::int64_t limit, double now);
    // The ids of the newest live clips whose title, text and source hold the query, at most `wanted`.
    std::vector<std::string> newestLiveMatches(const std::string& query, std::size_t wanted);
    // The item's state at `version`: the current one, or the archived one, or nothing.
    std::optional<SyncRecord> desktopBase(const std::string& id, const SyncVersion& version);
    std::filesystem::path desktopStatePath() const;
    void writeDesktopState(const Json::Value& state);
    // applyDesktopRecord in a transaction of its own or the caller's; answers the vault item the
    // row stopped naming.
    std::optional<std::string> writeDesktopRecord(const SyncRecord& record);
    // Deletes a vault item no row names any more, after the write that dropped it has committed.
    void removeReplacedVaultItem(const std::string& name);
    std::optional<Json::Value> readDesktopState();
    // ==== End of the sync side ====
};

}  // namespace quorvel
