// The read side of library sync: pages of the change log, the remote search, the ids of bodies this
// library lacks, and records with their bodies.
#include <algorithm>
#include <mutex>

#include "core/clip/protected_cache.h"
#include "core/store/clip_store.h"
#include "core/util/caseless_search.h"
#include "core/util/text.h"

namespace quorvel {
namespace {

constexpr std::int64_t kMaxLimit = 200;
constexpr double kPreviewWindowSeconds = 7'776'000;  // 90 days
constexpr std::size_t kPagePreviewCharacters = 2048;
constexpr std::size_t kSearchPreviewCharacters = 240;
constexpr std::size_t kQueryCharacters = 256;

std::int64_t clampedLimit(std::int64_t limit) { return std::clamp<std::int64_t>(limit, 1, kMaxLimit); }

// The first `count` characters; a text of at most `count` bytes cannot have more characters.
std::string firstCharacters(const std::string& text, std::size_t count) {
    if (text.size() <= count) return text;
    return Text::prefixCharacters(text, count);
}

// Old clips on no board travel without their text; protected clips keep their masked text.
void applyPagePreview(ClipMetadata& metadata, double cutoff) {
    if (metadata.isSecret) return;
    const bool onBoard = metadata.boardID && !metadata.boardID->empty();
    metadata.text = (metadata.timestamp >= cutoff || onBoard) ? firstCharacters(metadata.text, kPagePreviewCharacters)
                                                              : std::string();
}

}  // namespace

SyncPage ClipStore::syncPage(std::int64_t after, std::int64_t limit, double now) {
    std::lock_guard guard(lock_);
    // One read transaction for the whole page: one state of the file, and one file lock instead of one
    // per record.
    return transaction([&] { return readSyncPage(after, limit, now); });
}

SyncPage ClipStore::readSyncPage(std::int64_t after, std::int64_t limit, double now) {
    const std::int64_t n = clampedLimit(limit);
    std::vector<std::pair<std::int64_t, std::string>> entries;
    {
        auto rows = db_->prepare("SELECT seq,item_id FROM changes WHERE seq>? ORDER BY seq LIMIT ?");
        rows.bind(1, std::max<std::int64_t>(after, 0)).bind(2, n + 1);
        while (rows.next()) entries.emplace_back(rows.integer(0), rows.text(1));
    }
    SyncPage page;
    page.hasMore = static_cast<std::int64_t>(entries.size()) > n;
    if (page.hasMore) entries.resize(static_cast<std::size_t>(n));
    page.boards = boards();
    if (entries.empty()) {
        page.cursor = after;
        return page;
    }
    const double cutoff = now - kPreviewWindowSeconds;
    page.records.reserve(entries.size());
    for (const auto& [seq, id] : entries) {
        auto record = syncRecord(id);
        if (!record) continue;  // the row is gone; the cursor still moves past its entry
        record->sequence = seq;
        applyPagePreview(record->metadata, cutoff);
        page.records.push_back(std::move(*record));
    }
    page.cursor = entries.back().first;
    return page;
}

std::vector<SyncRecord> ClipStore::searchSync(std::string_view query, std::int64_t limit) {
    const std::string cut = Text::exceedsCharacters(query, kQueryCharacters)
                                ? Text::prefixCharacters(query, kQueryCharacters)
                                : std::string(query);
    const std::vector<std::string> matches = newestLiveMatches(cut, static_cast<std::size_t>(clampedLimit(limit)));
    // Each record is read on its own, so a change between the listing and here shows in the result.
    std::vector<SyncRecord> records;
    records.reserve(matches.size());
    for (const std::string& id : matches) {
        auto record = syncRecord(id);
        if (!record) continue;
        if (!record->metadata.isSecret)
            record->metadata.text = firstCharacters(record->metadata.text, kSearchPreviewCharacters);
        records.push_back(std::move(*record));
    }
    return records;
}

std::vector<std::string> ClipStore::newestLiveMatches(const std::string& query, std::size_t wanted) {
    // Matched over the shared records in place, so no clip's metadata is copied.
    const ClipListing listing = listShared(false);
    const CaselessSearch search(query);
    std::vector<std::string> ids;
    std::string joined;
    for (const SharedClip& item : *listing) {
        if (ids.size() == wanted) break;
        if (!query.empty()) {
            joined.clear();
            joined.append(item->title).append(" ").append(item->text).append(" ").append(item->source);
            if (!search.foundIn(joined)) continue;
        }
        ids.emplace_back(item->id);
    }
    return ids;
}

std::unordered_set<std::string> ClipStore::idsWithoutLocalBody() {
    std::lock_guard guard(lock_);
    std::unordered_set<std::string> candidates;
    {
        auto rows = db_->prepare("SELECT id FROM items WHERE payload IS NULL OR length(payload)=0");
        while (rows.next()) candidates.insert(rows.text(0));
    }
    {
        auto rows = db_->prepare("SELECT id FROM items INDEXED BY items_state WHERE COALESCE(vault_ref,'')!=''");
        while (rows.next()) candidates.insert(rows.text(0));
    }
    const auto live = liveIDs();
    std::erase_if(candidates, [&](const std::string& id) { return !live.contains(id); });
    return candidates;
}

SyncRecord ClipStore::ordinarySyncPayload(const std::string& id) {
    std::lock_guard guard(lock_);
    auto record = syncRecord(id);
    if (!record || record->metadata.isSecret || record->deleted) throw PasteError::secretLocked();
    record->payload = payload(id, false);
    return std::move(*record);
}

SyncRecord ClipStore::protectedSyncPayload(const std::string& id) {
    const auto before = syncRecord(id);
    if (!before || !before->metadata.isSecret || before->deleted) throw PasteError::secretLocked();
    // The lock is given up in full while the user is asked, so the item may change meanwhile.
    ClipPayload body = payload(id, true);
    auto after = syncRecord(id);
    if (!ProtectedCache::current(*before, after)) throw PasteError::storage("protected_item_changed");
    after->payload = std::move(body);
    return std::move(*after);
}

}  // namespace quorvel
