// Listing the library through the shared metadata cache, and the change log since a sequence.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

#include "core/store/clip_store.h"
#include "core/util/work_pool.h"

namespace quorvel {
namespace {

// Rows whose metadata must be decoded go to the pool in chunks of this many; when there are no more
// than one chunk's worth in all, the listing's own thread decodes them.
constexpr std::size_t kDecodeChunk = 512;
// Room for a chunk of rows of ordinary size, so the arena seldom grows.
constexpr std::size_t kDecodeArenaBytes = kDecodeChunk * 640;
// Chunks in flight per worker before the scan waits for the oldest: bounds the blobs copied at once.
constexpr std::size_t kChunksInFlightPerWorker = 4;
// The most rows a cold scan makes room for in advance.
constexpr std::int64_t kMostReserved = 8'000'000;
// Beyond this many changed clips one new scan is cheaper than a lookup for each.
constexpr std::size_t kMostChangesApplied = 100'000;

// Newest first; equal timestamps in table order.
bool listedBefore(double timestamp, std::int64_t rowid, double otherTimestamp, std::int64_t otherRowid) {
    if (timestamp != otherTimestamp) return timestamp > otherTimestamp;
    return rowid < otherRowid;
}

}  // namespace

struct ClipStore::ScannedRow {
    std::int64_t rowid = 0;
    double timestamp = 0;  // the record's, kept here so sorting reads no record
    SharedClip meta;
    bool cached = false;  // its record is the cache's
};

// One row to decode; its id and blob lie in the batch's arena.
struct ClipStore::PendingDecode {
    ScannedRow* row = nullptr;  // where its record goes
    std::size_t idSize = 0;
    std::size_t blobSize = 0;
    std::size_t start = 0;  // of the id in the arena, the blob right after it
    std::optional<Stamp> stamp;  // none for a blob too short to stamp, which is never cached
};

struct ClipStore::DecodeBatch {
    std::vector<PendingDecode> rows;
    Bytes arena;

    void add(ScannedRow* row, std::string_view id, std::span<const std::uint8_t> blob, const std::optional<Stamp>& stamp) {
        rows.push_back({row, id.size(), blob.size(), arena.size(), stamp});
        arena.insert(arena.end(), id.begin(), id.end());
        arena.insert(arena.end(), blob.begin(), blob.end());
    }
    std::string_view id(const PendingDecode& row) const {
        return {reinterpret_cast<const char*>(arena.data() + row.start), row.idSize};
    }
    std::span<const std::uint8_t> blob(const PendingDecode& row) const {
        return {arena.data() + row.start + row.idSize, row.blobSize};
    }
};

struct ClipStore::DecodedChunk {
    DecodeBatch batch;
    std::vector<SharedClip> metas;  // one for each row before the first failure
    std::exception_ptr failure;
};

std::vector<std::string> ClipChanges::ids(ClipChange::Kind kind) const {
    std::vector<std::string> out;
    for (const auto& change : changes)
        if (change.kind == kind) out.push_back(change.id);
    return out;
}

std::vector<ClipMetadata> ClipStore::list(bool includeDeleted) {
    const ClipListing listing = listShared(includeDeleted);
    std::vector<ClipMetadata> result;
    result.reserve(listing->size());
    for (const SharedClip& item : *listing) result.push_back(item->metadata());
    return result;
}

ClipListing ClipStore::listShared(bool includeDeleted) {
    std::lock_guard guard(lock_);
    const std::uint64_t executions = executions_.load();
    const std::int64_t version = db_->dataVersion();
    const std::int64_t sequence = changeSequence();
    auto& kept = keptListings_[includeDeleted ? 1 : 0];
    std::optional<KeptListing> fresh;
    if (kept && kept->dataVersion == version && kept->executions == executions && sequence >= kept->sequence) {
        if (sequence == kept->sequence) return kept->items;
        fresh = advanceListing(*kept, includeDeleted, sequence);
    }
    if (!fresh) fresh = scanListing(includeDeleted);
    fresh->sequence = sequence;
    fresh->dataVersion = version;
    fresh->executions = executions;
    ClipListing items = fresh->items;
    // Only a committed state is a base: work of an open transaction may still be rolled back, and
    // its sequence numbers handed out again.
    if (!db_->inTransaction()) kept = std::move(fresh);
    return items;
}

ClipStore::KeptListing ClipStore::scanListing(bool includeDeleted) {
    const std::uint32_t listing = ++listings_;
    std::size_t expected = listingOrder_.size();
    const bool cold = metaCache_.empty();
    if (cold) {
        // A cold store: make room for every row at once rather than growing the cache step by step.
        // The highest row id counts the rows of a table that only grows; a stray huge one is capped.
        auto last = db_->prepare("SELECT COALESCE(MAX(rowid),0) FROM items");
        if (last.next()) expected = static_cast<std::size_t>(std::clamp<std::int64_t>(last.integer(0), 0, kMostReserved));
        metaCache_.reserve(expected);
    }
    // Rows keep their place while more are added, so decoded records can be put into them meanwhile.
    std::deque<ScannedRow> rows;
    DecodeBatch pending;
    pending.rows.reserve(kDecodeChunk);
    pending.arena.reserve(kDecodeArenaBytes);
    WorkPool* pool = nullptr;

    // Taken in table order, so the first row that fails fails the listing, as a sequential read would.
    auto take = [&](DecodedChunk chunk) {
        for (std::size_t i = 0; i < chunk.metas.size(); ++i) {
            const PendingDecode& decoded = chunk.batch.rows[i];
            ScannedRow& row = *decoded.row;
            row.meta = std::move(chunk.metas[i]);
            row.timestamp = row.meta->timestamp;
            if (decoded.stamp) {
                row.cached = remember(chunk.batch.id(decoded), row.meta);
                if (row.cached) row.meta->setMark(listing);
            }
        }
        if (chunk.failure) std::rethrow_exception(chunk.failure);
    };

    // Decoded chunks in table order. A warm scan takes them on this thread, since it reads the cache
    // as it goes; a cold one hands them to a collector thread, which alone fills the cache meanwhile.
    struct Chunks {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::future<DecodedChunk>> queue;
        bool closed = false;
        std::exception_ptr failure;
        std::atomic<bool> failed{false};
        std::thread collector;
        // The workers use the store's key and the collector the rows: none may outlive the scan, also
        // when it fails.
        ~Chunks() {
            {
                std::lock_guard guard(mutex);
                closed = true;
            }
            changed.notify_all();
            if (collector.joinable()) collector.join();
            for (auto& chunk : queue)
                if (chunk.valid()) chunk.wait();
        }
    } chunks;
    auto takeOldest = [&] {
        auto chunk = chunks.queue.front().get();
        chunks.queue.pop_front();
        take(std::move(chunk));
    };
    auto collect = [&] {
        for (;;) {
            std::future<DecodedChunk> next;
            {
                std::unique_lock guard(chunks.mutex);
                chunks.changed.wait(guard, [&] { return !chunks.queue.empty() || chunks.closed; });
                if (chunks.queue.empty()) return;
                next = std::move(chunks.queue.front());
                chunks.queue.pop_front();
            }
            chunks.changed.notify_all();
            try {
                auto chunk = next.get();
                if (!chunks.failed) take(std::move(chunk));
            } catch (...) {
                chunks.failure = std::current_exception();
                chunks.failed = true;
            }
        }
    };
    auto dispatch = [&] {
        if (pool == nullptr) pool = &WorkPool::shared();
        auto decoded = pool->submit([this, batch = std::move(pending)]() mutable { return decodeChunk(std::move(batch)); });
        pending = {};
        pending.rows.reserve(kDecodeChunk);
        pending.arena.reserve(kDecodeArenaBytes);
        const std::size_t most = pool->size() * kChunksInFlightPerWorker;
        if (!cold) {
            chunks.queue.push_back(std::move(decoded));
            if (chunks.queue.size() >= most) takeOldest();
            return;
        }
        if (!chunks.collector.joinable()) chunks.collector = std::thread(collect);
        {
            std::unique_lock guard(chunks.mutex);
            chunks.changed.wait(guard, [&] { return chunks.queue.size() < most || chunks.failed; });
            chunks.queue.push_back(std::move(decoded));
        }
        chunks.changed.notify_all();
    };

    // The read itself stays sequential on this thread; only opening and decoding fan out.
    {
        auto scan = db_->prepare("SELECT rowid,id,meta,deleted FROM items");
        while (scan.next() && !chunks.failed) {
            if (!includeDeleted && scan.integer(3) != 0) continue;
            const std::string_view id = scan.textView(1);
            const auto blob = scan.blob(2);
            ScannedRow& row = rows.emplace_back(ScannedRow{scan.integer(0), 0, nullptr, false});
            const auto stamp = stampOf(blob);
            if (stamp && !cold) {
                const SharedClip* hint = rows.size() <= listingOrder_.size() ? &listingOrder_[rows.size() - 1] : nullptr;
                if (const SharedClip* cached = cachedEntry(id, *stamp, hint)) {
                    row.meta = *cached;
                    row.meta->setMark(listing);
                    row.timestamp = row.meta->timestamp;
                    row.cached = true;
                }
            }
            if (!row.meta) {
                pending.add(&row, id, blob, stamp);
                if (pending.rows.size() == kDecodeChunk) dispatch();
            }
        }
    }
    if (!pending.rows.empty() && !chunks.failed) {
        if (pool == nullptr) {
            take(decodeChunk(std::move(pending)));
        } else {
            dispatch();
        }
    }
    while (!cold && !chunks.queue.empty()) takeOldest();
    if (chunks.collector.joinable()) {
        {
            std::lock_guard guard(chunks.mutex);
            chunks.closed = true;
        }
        chunks.changed.notify_all();
        chunks.collector.join();
        if (chunks.failure) std::rethrow_exception(chunks.failure);
    }

    // The next scan's hints: the cached records in table order, null where a row has none.
    std::vector<SharedClip> order;
    order.reserve(rows.size());
    std::size_t met = 0;
    for (const auto& row : rows) {
        order.push_back(row.cached ? row.meta : nullptr);
        met += row.cached ? 1 : 0;
    }
    listingOrder_ = std::move(order);

    KeptListing result;
    auto items = std::make_shared<std::vector<SharedClip>>();
    items->reserve(rows.size());
    result.rowids.reserve(rows.size());
    auto emit = [&](ScannedRow& row) {
        result.rowids.push_back(row.rowid);
        items->push_back(std::move(row.meta));
    };
    // Newest first, equal timestamps in table order. The table usually holds clips in the order they
    // were taken, oldest first: then handing out runs of equal timestamps from the end is enough.
    auto later = [](const ScannedRow& a, const ScannedRow& b) { return a.timestamp > b.timestamp; };
    if (std::is_sorted(rows.begin(), rows.end(), later)) {
        for (auto& row : rows) emit(row);
    } else if (std::is_sorted(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return later(b, a); })) {
        for (auto end = rows.end(); end != rows.begin();) {
            auto start = std::prev(end);
            while (start != rows.begin() && std::prev(start)->timestamp == start->timestamp) --start;
            for (auto it = start; it != end; ++it) emit(*it);
            end = start;
        }
    } else {
        std::stable_sort(rows.begin(), rows.end(), later);
        for (auto& row : rows) emit(row);
    }
    result.items = std::move(items);
    // A full listing saw every row: entries it did not meet belong to rows that are gone. As row ids
    // are unique, when it met as many entries as the cache holds, none is stale.
    if (includeDeleted && met != metaCache_.size())
        metaCache_.eraseIf([&](const SharedClip& clip) { return clip->mark() != listing; });
    return result;
}

ClipStore::DecodedChunk ClipStore::decodeChunk(DecodeBatch batch) const {
    DecodedChunk chunk;
    chunk.metas.reserve(batch.rows.size());
    try {
        for (const auto& row : batch.rows)
            chunk.metas.push_back(PackedClip::make(openMetadata(batch.blob(row), batch.id(row)), row.stamp.value_or(Stamp{})));
    } catch (...) {
        chunk.failure = std::current_exception();
    }
    chunk.batch = std::move(batch);
    return chunk;
}

std::optional<ClipStore::KeptListing> ClipStore::advanceListing(const KeptListing& kept, bool includeDeleted,
                                                                 std::int64_t sequence) {
    std::vector<std::string> ids;
    {
        std::unordered_set<std::string> seen;
        auto entries = db_->prepare("SELECT item_id FROM changes WHERE seq>? AND seq<=? ORDER BY seq");
        entries.bind(1, kept.sequence).bind(2, sequence);
        while (entries.next()) {
            auto id = entries.text(0);
            if (seen.insert(id).second) ids.push_back(std::move(id));
            if (ids.size() > kMostChangesApplied) return std::nullopt;
        }
    }
    struct Added {
        std::int64_t rowid;
        SharedClip meta;
    };
    std::vector<std::int64_t> dropped;
    std::vector<Added> added;
    for (const auto& id : ids) {
        auto row = db_->prepare("SELECT rowid,meta,deleted FROM items WHERE id=?");
        row.bind(1, id);
        if (!row.next()) continue;  // a trash entry for an id that never had a row
        const std::int64_t rowid = row.integer(0);
        dropped.push_back(rowid);
        if (includeDeleted || row.integer(2) == 0) added.push_back({rowid, sharedMetadata(row, 1, id)});
    }
    std::sort(dropped.begin(), dropped.end());
    std::sort(added.begin(), added.end(), [](const Added& a, const Added& b) {
        return listedBefore(a.meta->timestamp, a.rowid, b.meta->timestamp, b.rowid);
    });

    const auto& old = *kept.items;
    KeptListing result;
    auto items = std::make_shared<std::vector<SharedClip>>();
    items->reserve(old.size() + added.size());
    result.rowids.reserve(old.size() + added.size());
    auto next = added.begin();
    for (std::size_t i = 0; i < old.size(); ++i) {
        const std::int64_t rowid = kept.rowids[i];
        if (std::binary_search(dropped.begin(), dropped.end(), rowid)) continue;
        for (; next != added.end() && listedBefore(next->meta->timestamp, next->rowid, old[i]->timestamp, rowid); ++next) {
            items->push_back(next->meta);
            result.rowids.push_back(next->rowid);
        }
        items->push_back(old[i]);
        result.rowids.push_back(rowid);
    }
    for (; next != added.end(); ++next) {
        items->push_back(next->meta);
        result.rowids.push_back(next->rowid);
    }
    result.items = std::move(items);
    return result;
}

ClipChanges ClipStore::changesSince(std::int64_t sequence) {
    std::lock_guard guard(lock_);
    ClipChanges result;
    result.sequence = changeSequence();
    std::unordered_map<std::string, std::size_t> places;
    {
        auto entries = db_->prepare("SELECT item_id,operation FROM changes WHERE seq>? AND seq<=? ORDER BY seq");
        entries.bind(1, sequence).bind(2, result.sequence);
        while (entries.next()) {
            auto [place, added] = places.try_emplace(entries.text(0), result.changes.size());
            if (added) result.changes.push_back({place->first, ClipChange::Kind::updated, nullptr, false});
            const std::string_view operation = entries.textView(1);
            auto& change = result.changes[place->second];
            if (operation == "insert") change.kind = ClipChange::Kind::inserted;
            if (operation == "delete") change.kind = ClipChange::Kind::trashed;
            if (operation == "restore") change.kind = ClipChange::Kind::restored;
        }
    }
    for (auto& change : result.changes) {
        auto row = db_->prepare("SELECT meta,deleted FROM items WHERE id=?");
        row.bind(1, change.id);
        if (!row.next()) continue;
        change.metadata = sharedMetadata(row, 0, change.id);
        change.deleted = row.integer(1) != 0;
    }
    return result;
}

}  // namespace quorvel
