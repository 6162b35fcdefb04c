/*
 * Keeps the clip listing read from a ClipStore and derives from it the visible list, filtered by
 * query, board, kind and remote search hits, with a valid selection. The constructor fills in
 * missing services, builds the caches, the intelligence controller and the sync role, then reloads
 * once. After that, sync callbacks and user operations both end in reload(). reload() compares the
 * new listing and applies the store's change log to the search cache, or rebuilds the cache. It
 * then hands new clips to the intelligence scan. visibleListing() memoizes its result under a key
 * of every input, so repeated reads between changes cost one comparison.
 */
#include "app/library/library_model.h"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>

#include "app/editor/image_decoding.h"
#include "app/intel/intelligence_controller.h"
#include "app/library/link_previews.h"
#include "app/library/thumbnail_cache.h"
#include "app/library/update_check.h"
#include "app/settings/desktop_settings.h"
#include "core/clip/clip_payload.h"
#include "core/clip/secret_detector.h"
#include "core/names/name_search_index.h"
#include "core/store/clip_store.h"
#include "core/util/error.h"
#include "core/util/text.h"
#include "core/util/work_pool.h"
#include "net/curl_http_client.h"
#include "platform/system_image_codec.h"

namespace quorvel {
namespace {

// One static empty listing is shared by every caller, so items_ and memoList_ are never null and
// an empty state allocates nothing.
const ClipListing& emptyListing() {
    static const ClipListing empty = std::make_shared<const std::vector<SharedClip>>();
    return empty;
}

// Pointer equality settles most pairs cheaply; only differing pointers fall back to comparing the
// clips' values. Lists of different length are unequal at once.
bool sameItems(const std::vector<SharedClip>& a, const std::vector<SharedClip>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && !(*a[i] == *b[i])) return false;
    }
    return true;
}

std::string describe(const std::exception& error) { return error.what(); }

// Below this many items one thread filters faster than handing out chunks.
constexpr std::size_t kParallelThreshold = 8192;
// The least a chunk of a parallel filter scans: a smaller one costs more in waking a thread than it saves.
constexpr std::size_t kItemsPerChunk = 4096;

}  // namespace

LibraryModel::LibraryModel(std::shared_ptr<ClipStore> store, bool demo, Services services, QObject* parent)
    : QObject(parent),
      store_(std::move(store)),
      demo_(demo),
      services_(std::move(services)),
      wallClock_(services_.clock ? *services_.clock : Clock::system()),
      items_(emptyListing()) {
    // Missing services are filled with defaults before anything below reads them. The link
    // previews take services_.http and DesktopSettings takes services_.defaults, so this has to
    // come first.
    if (!services_.defaults) services_.defaults = std::make_shared<MemoryDefaults>();
    if (!services_.http) services_.http = std::make_shared<CurlHttpClient>();
    if (!services_.imageCodec) services_.imageCodec = std::make_shared<SystemImageCodec>();
    if (!services_.makeSync) {
        services_.makeSync = [](std::shared_ptr<ClipStore>, bool) { return std::make_unique<LocalSyncController>(); };
    }

    // 1. Caches, sequence, clock and formatter.
    linkPreviews_ = std::make_unique<LinkPreviews>(services_.http, services_.linkAddressPolicy);
    // The reader captures the store's shared_ptr by value, so it keeps that store alive until
    // switchStore installs a reader for the new one.
    auto reader = [store = store_](const std::string& id) { return store->payload(id, false); };
    thumbnails_ = std::make_unique<ThumbnailCache>(reader, services_.thumbnailDecoder);
    // Seeded here so relativeLabel has a current time before the timer's first tick.
    clock_ = wallClock_.nowSeconds();
    UErrorCode status = U_ZERO_ERROR;
    relativeFormatter_ = std::make_unique<icu::RelativeDateTimeFormatter>(
        icu::Locale("ja_JP"), nullptr, UDAT_STYLE_SHORT, UDISPCTX_CAPITALIZATION_NONE, status);
    // A failed ICU setup leaves the formatter null. relativeLabel then returns an empty string for
    // anything a minute old or older.
    if (U_FAILURE(status)) relativeFormatter_.reset();

    // 2.-4. Settings, intelligence, sync.
    preferences_ = std::make_unique<DesktopSettings>(demo_, services_.defaults, services_.loginItem, services_.arguments);
    // The controller must exist before reload(), which calls refreshIfNeeded, scanIfNeeded and
    // dictionaryGeneration on it.
    makeIntelligence();
    // The default factory ignores both arguments and returns a LocalSyncController.
    sync_ = services_.makeSync(store_, demo_);
    // 5. The sync role's callbacks.
    installSyncCallbacks();
    // 6. The first reload; its error ends the construction.
    reload();
    // 7. Sync starts only outside demo mode and when the user turned it on.
    if (!demo_ && services_.defaults->boolean(syncEnabledDefault).value_or(false)) sync_->start();
    // 8. The update check.
    if (!services_.updateHost.empty()) {
        UpdateCheck::Config config;
        config.client = services_.http;
        config.host = services_.updateHost;
        config.demo = demo_;
        // The setting is read on every check through a raw pointer to preferences_, which this
        // model owns.
        config.enabled = [settings = preferences_.get()] { return settings->checkForUpdates(); };
        updateCheck_ = std::make_unique<UpdateCheck>(std::move(config));
        // Re-emitted as this model's own signal, so views need not know the update checker.
        connect(updateCheck_.get(), &UpdateCheck::availableUpdateChanged, this, &LibraryModel::availableUpdateChanged);
        updateCheck_->start();
    }
    // 9. The relative-time clock.
    clockTimer_.setInterval(services_.clockIntervalMs);
    // Each tick sets clock_ and emits clockChanged; refreshClock, by contrast, only emits after a
    // 30-second move.
    connect(&clockTimer_, &QTimer::timeout, this, [this] {
        clock_ = wallClock_.nowSeconds();
        Q_EMIT clockChanged();
    });
    clockTimer_.start();
}

LibraryModel::~LibraryModel() {
    *alive_ = false;
    // The sync role outlives nothing of ours: its callbacks point here.
    if (sync_) {
        // The sync role's callbacks capture this; clearing them stops any later call into a
        // destroyed model.
        sync_->onChange = nullptr;
        sync_->onDictionaryChange = nullptr;
        sync_->onSearch = nullptr;
        sync_->onStoreChange = nullptr;
    }
}

const std::optional<UpdateDocument::Announcement>& LibraryModel::availableUpdate() const {
    static const std::optional<UpdateDocument::Announcement> none;
    // The function-local static gives a reference that stays valid when no update check was made
    // (an empty update host).
    return updateCheck_ ? updateCheck_->availableUpdate() : none;
}

void LibraryModel::makeIntelligence() {
    intelligence_ = std::make_unique<IntelligenceController>(store_, demo_, services_.vault, services_.defaults,
                                                             services_.http, services_.tagger, wallClock_);
    // The serial change invalidates the memo key and makes scanIfNeeded scan the whole list for
    // the new controller.
    ++intelligenceSerial_;
}

void LibraryModel::installSyncCallbacks() {
    std::weak_ptr<bool> alive = alive_;
    // Each callback first checks the weak alive_ handle. A reload error is published and returns
    // before the sync status is read, so the status is left as it was.
    sync_->onChange = [this, alive] {
        if (alive.expired()) return;
        try {
            reload();
        } catch (const std::exception& e) {
            setError(describe(e));
            return;
        }
        std::string syncStatus = sync_->status();
        // Set only on change, so an unchanged status emits no statusChanged.
        if (status_ != syncStatus) setStatus(std::move(syncStatus));
    };
    sync_->onDictionaryChange = [this, alive] {
        if (!alive.expired()) intelligence_->refreshIfNeeded();
    };
    sync_->onSearch = [this, alive](const std::vector<std::string>& ids) {
        if (!alive.expired()) setRemoteSearchIDs({ids.begin(), ids.end()});
    };
    sync_->onStoreChange = [this, alive](std::shared_ptr<ClipStore> store) {
        // A null store from the sync role is ignored and the current store stays.
        if (!alive.expired() && store) switchStore(std::move(store));
    };
}

void LibraryModel::switchStore(std::shared_ptr<ClipStore> store) {
    // Listeners are told before anything is torn down, and the old controller's automatic work is
    // suspended before makeIntelligence replaces it.
    Q_EMIT aboutToSwitchStore();
    intelligence_->suspendAutomatic();
    store_ = std::move(store);
    makeIntelligence();
    thumbnails_->setBodyReader([store = store_](const std::string& id) { return store->payload(id, false); });
    thumbnails_->clear();
    cardTexts_.clear();
    // -1 marks no sequence seen yet, so the next reload skips changesSince and rebuilds the search
    // cache from the whole listing.
    storeSequence_ = -1;
    linkPreviews_->clear();
    // setQuery also sends the now empty query to the sync role's search, which clears the remote
    // search there as well.
    setQuery(std::string());
    setSelectedBoard(std::nullopt);
    setSelectedID(std::nullopt);
    setRemoteSearchIDs({});
    setStatus(std::string());  // the last library's news ("同期済み…" of a client) is not this one's
    try {
        reload();
    } catch (const std::exception& e) {
        // Nothing of the previous library may stay on show over the new store.
        setItems(emptyListing());
        // On a failed first reload, the listing, boards, memo and selection are all emptied before
        // the error is shown.
        setBoards({});
        memoKey_.reset();
        memoList_ = emptyListing();
        setSelectedID(std::nullopt);
        setError(describe(e));
    }
}

// ---- Published setters ----

void LibraryModel::setItems(ClipListing items) {
    // A null listing becomes the shared empty one. The generation bump invalidates the visible
    // memo and marks the listing unscanned for scanIfNeeded.
    items_ = items ? std::move(items) : emptyListing();
    ++itemsGeneration_;
    // The search cache follows the change log (applyChanges); its index by position waits for a query.
    searchIndexStale_ = true;
    Q_EMIT itemsChanged();
}

void LibraryModel::setBoards(std::vector<Pinboard> boards) {
    boards_ = std::move(boards);
    Q_EMIT boardsChanged();
}

void LibraryModel::setQuery(std::string query) {
    query_ = std::move(query);
    Q_EMIT queryChanged();
    // A query holding a credential never leaves this machine: the remote search is cleared instead.
    if (SecretDetector::detect(query_)) {
        sync_->search(std::string());
    } else {
        sync_->search(query_);
    }
}

void LibraryModel::setRemoteSearchIDs(std::unordered_set<std::string> ids) {
    remoteSearchIDs_ = std::move(ids);
    Q_EMIT remoteSearchIDsChanged();
}

void LibraryModel::setSelectedBoard(std::optional<std::string> id) {
    selectedBoard_ = std::move(id);
    Q_EMIT selectedBoardChanged();
}

void LibraryModel::setSelectedID(std::optional<std::string> id) {
    selectedID_ = std::move(id);
    Q_EMIT selectedIDChanged();
}

void LibraryModel::setFilter(std::string filter) {
    filter_ = std::move(filter);
    Q_EMIT filterChanged();
}

void LibraryModel::setStatus(std::string status) {
    status_ = std::move(status);
    Q_EMIT statusChanged();
}

void LibraryModel::setError(std::optional<std::string> error) {
    error_ = std::move(error);
    Q_EMIT errorChanged();
}

void LibraryModel::setPaused(bool paused) {
    paused_ = paused;
    Q_EMIT pausedChanged();
}

void LibraryModel::setShowTrash(bool show) {
    showTrash_ = show;
    Q_EMIT showTrashChanged();
}

QStringList LibraryModel::remoteSearchIDList() const {
    QStringList out;
    out.reserve(static_cast<qsizetype>(remoteSearchIDs_.size()));
    // The order follows the unordered set's iteration and is not stable between runs.
    for (const auto& id : remoteSearchIDs_) out.push_back(QString::fromStdString(id));
    return out;
}

QString LibraryModel::availableUpdateLabel() const {
    const auto& update = availableUpdate();
    return update ? QString::fromStdString(update->label) : QString();
}

QString LibraryModel::availableUpdateURL() const {
    const auto& update = availableUpdate();
    return update ? QString::fromStdString(update->url) : QString();
}

QString LibraryModel::selectedBoardText() const {
    return selectedBoard_ ? QString::fromStdString(*selectedBoard_) : QString();
}

void LibraryModel::setSelectedBoardText(const QString& id) {
    setSelectedBoard(id.isEmpty() ? std::nullopt : std::optional<std::string>(id.toStdString()));
}

QString LibraryModel::selectedIDText() const {
    return selectedID_ ? QString::fromStdString(*selectedID_) : QString();
}

void LibraryModel::setSelectedIDText(const QString& id) {
    setSelectedID(id.isEmpty() ? std::nullopt : std::optional<std::string>(id.toStdString()));
}

// ---- Reload ----

void LibraryModel::reload() {
    ClipListing listing = store_->listShared(showTrash_);
    // The listing is replaced only when its contents differ, so an equal reread bumps no
    // generation and emits nothing.
    if (listing != items_ && !sameItems(*listing, *items_)) setItems(std::move(listing));

    std::vector<Pinboard> boards = store_->boards();
    if (boards != boards_) setBoards(std::move(boards));

    // Read after the listing, so any changes made between the two reads are still covered by the
    // log fetched below.
    std::int64_t sequence = store_->changeSequence();
    // The clips changed since the last reload: the search cache and the name scan take these, so a
    // pull page costs its own records, not the library.
    std::optional<ClipChanges> changes;
    // A known earlier sequence that moved means the log covers the gap. Its own sequence is
    // stored, since the log may reach past the one read above.
    if (storeSequence_ >= 0 && sequence != storeSequence_) {
        changes = store_->changesSince(storeSequence_);
        sequence = changes->sequence;
        applyChanges(*changes);
    } else if (searchIndexStale_) {
        // A first listing, or one changed without a log to say how: folded now, on the pool.
        rebuildSearchCache();
    }
    // Only an advanced sequence retries failed thumbnails. A retried set bumps the epoch so views
    // request images again.
    if (sequence != storeSequence_) {
        storeSequence_ = sequence;
        if (thumbnails_->retryFailed()) {
            ++thumbnailEpoch_;
            Q_EMIT thumbnailEpochChanged();
        }
    }

    // This order matters: the dictionary is refreshed before the scan, and the selection is
    // repaired last because visible() reads the dictionary generation.
    intelligence_->refreshIfNeeded();
    scanIfNeeded(changes);
    repairSelection();
}

// A new controller gets the whole list once; after that only the clips the change log names, which
// it queues while a scan runs. A list changed without a log to tell how (the trash shown) goes whole.
void LibraryModel::scanIfNeeded(const std::optional<ClipChanges>& changes) {
    // The same controller plus a change log means an incremental pass over changed, non-deleted
    // clips only. Without a log, or with a new controller, the full list is scanned.
    if (scannedIntelligence_ == intelligenceSerial_ && changes) {
        std::vector<SharedClip> added;
        for (const ClipChange& change : changes->changes) {
            if (change.metadata && !change.deleted) added.push_back(change.metadata);
        }
        if (!added.empty()) intelligence_->scanAdded(added);
        scannedGeneration_ = itemsGeneration_;
        return;
    }
    if (scannedGeneration_ == itemsGeneration_ && scannedIntelligence_ == intelligenceSerial_) return;
    // A running scan defers the full pass without marking anything, so a later reload tries again.
    if (intelligence_->scanning()) return;
    intelligence_->scan(*items_);
    scannedGeneration_ = itemsGeneration_;
    scannedIntelligence_ = intelligenceSerial_;
}

void LibraryModel::applyChanges(const ClipChanges& changes) {
    for (const ClipChange& change : changes.changes) {
        // A change with no metadata, or a deletion while the trash is hidden, drops the entry;
        // anything else replaces it, including deleted clips while the trash is shown.
        if (!change.metadata || (change.deleted && !showTrash_)) {
            removeSearchEntry(change.id);
        } else {
            updateSearchEntry(change.metadata);
        }
    }
}

// The selection stays if it is still visible; otherwise the first visible clip is selected, or
// none when the list is empty. For example, a trashed selected clip moves the selection to the top
// of the list.
void LibraryModel::repairSelection() {
    const auto& list = visible();
    if (selectedID_) {
        for (const auto& item : list) {
            if (item->id == *selectedID_) return;
        }
    }
    setSelectedID(list.empty() ? std::nullopt : std::optional<std::string>(list.front()->id.str()));
}

// Store errors thrown by an operation become the published error instead of leaving this model,
// and any steps after the throw are skipped.
void LibraryModel::action(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        setError(describe(e));
    }
}

// ---- Search and the visible list ----

void LibraryModel::updateSearchEntry(const SharedClip& clip) { searchCache_.put(clip); }

// A removal shifts later positions, so the positional index is marked stale; put() needs no such
// mark.
void LibraryModel::removeSearchEntry(const std::string& id) {
    searchCache_.remove(id);
    searchIndexStale_ = true;
}

// Entries of unchanged clips are kept as they are, so a list with one new clip folds one text. Many
// new texts (a first listing) are folded on the pool.
void LibraryModel::rebuildSearchCache() {
    // assign keeps the entries of unchanged clips and returns, for each listing position, the slot
    // of its folded text.
    foldedByIndex_ = searchCache_.assign(*items_);
    searchIndexStale_ = false;  // only once it worked: a failed fold is tried again on the next use
}

LibraryModel::VisibleKey LibraryModel::visibleKey() const {
    // The dictionary generation is part of the key because the search predicate folds the query
    // through the controller's dictionary.
    return VisibleKey{itemsGeneration_, query_,           selectedBoard_, filter_, remoteSearchIDs_, intelligenceSerial_,
                      intelligence_->dictionaryGeneration()};
}

const std::vector<SharedClip>& LibraryModel::visible() { return *visibleListing(); }

// On a miss, the list is recomputed and the key taken afresh. The returned reference is to
// memoList_, so it changes on the next miss.
const ClipListing& LibraryModel::visibleListing() {
    // Cheap fields first: a hit compares the remote set only when everything else matched.
    if (memoKey_ && memoKey_->generation == itemsGeneration_ && memoKey_->intelligence == intelligenceSerial_ &&
        memoKey_->dictionary == intelligence_->dictionaryGeneration() && memoKey_->query == query_ &&
        memoKey_->filter == filter_ && memoKey_->board == selectedBoard_ && memoKey_->remote == remoteSearchIDs_) {
        return memoList_;
    }
    // A blank query never reads folded text, so the stale index is only rebuilt when a search
    // needs it.
    if (searchIndexStale_ && !Text::trim(query_).empty()) rebuildSearchCache();
    memoList_ = computeVisible();
    memoKey_ = visibleKey();
    return memoList_;
}

// The checks run in this order: board, then kind, then remote hit or local text match. A remote
// hit still has to pass the board and kind filters.
ClipListing LibraryModel::computeVisible() const {
    const bool blank = Text::trim(query_).empty();
    const auto& items = *items_;
    const bool anyKind = filter_ == "all";
    // Nothing filtered: the items themselves, shared rather than copied.
    if (blank && anyKind && !selectedBoard_) return items_;
    // No predicate is built for a blank query; passes returns before it would be called.
    const auto predicate = blank ? std::function<bool(std::string_view)>() : intelligence_->foldedSearchPredicate(query_);

    auto passes = [&](std::size_t i) {
        const PackedClip& item = *items[i];
        if (selectedBoard_ && item.boardID != selectedBoard_) return false;
        if (!anyKind && item.kind != filter_) return false;
        if (blank) return true;
        if (!remoteSearchIDs_.empty() && remoteSearchIDs_.count(item.id.str()) != 0) return true;
        return predicate(searchCache_.text(foldedByIndex_[i]));
    };

    auto out = std::make_shared<std::vector<SharedClip>>();
    // A blank query only compares fields, and fewer than kParallelThreshold items are cheaper to
    // scan on this thread.
    if (blank || items.size() < kParallelThreshold) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (passes(i)) out->push_back(items[i]);
        }
    } else {
        // Chunks of a size worth a thread's wake-up, at most one per worker; this thread scans the
        // first itself, so a keystroke wakes as few threads as it can.
        WorkPool& pool = WorkPool::shared();
        // For example, 20000 items give 20000 / 4096 = 4 chunks, clamped to the pool size, and
        // step = ceil(20000 / 4) = 5000. With only 2 workers, the step is 10000.
        const std::size_t chunks = std::clamp<std::size_t>(items.size() / kItemsPerChunk, 1, pool.size());
        const std::size_t step = (items.size() + chunks - 1) / chunks;
        auto scan = [&passes](std::size_t begin, std::size_t end) {
            std::vector<std::uint32_t> hits;
            for (std::size_t i = begin; i < end; ++i) {
                if (passes(i)) hits.push_back(static_cast<std::uint32_t>(i));
            }
            return hits;
        };
        // The tasks read this frame's locals: the group waits for all of them, even when one throws.
        TaskGroup<std::vector<std::uint32_t>> parts(pool);
        // Tasks start at step; the range [0, step) is left for this thread.
        for (std::size_t begin = step; begin < items.size(); begin += step)
            parts.submit([&scan, begin, end = std::min(items.size(), begin + step)] { return scan(begin, end); });
        std::vector<std::vector<std::uint32_t>> hits;
        hits.reserve(parts.size() + 1);
        // Parts are gathered in range order, so the output keeps the listing's order whatever
        // order the threads finish in.
        std::size_t total = hits.emplace_back(scan(0, std::min(items.size(), step))).size();
        for (std::size_t i = 0; i < parts.size(); ++i) total += hits.emplace_back(parts.get(i)).size();
        out->reserve(total);
        for (const auto& part : hits) {
            for (std::uint32_t i : part) out->push_back(items[i]);
        }
    }
    if (selectedBoard_) {
        // The stable sort orders a board's clips by boardOrder and keeps the listing order among
        // clips with equal values.
        std::stable_sort(out->begin(), out->end(),
                         [](const SharedClip& a, const SharedClip& b) { return a->boardOrder < b->boardOrder; });
    }
    return out;
}

// Returns null when nothing is selected or when the selected clip is filtered out of the visible
// list.
SharedClip LibraryModel::selected() {
    if (!selectedID_) return nullptr;
    for (const auto& item : visible()) {
        if (item->id == *selectedID_) return item;
    }
    return nullptr;
}

// ---- Operations ----

void LibraryModel::move(int delta) {
    const auto& list = visible();
    if (list.empty()) return;
    // A selection that is missing or not visible counts as position 0. For example, with 5 items,
    // the selection at 3 and delta +5, the target clamps to 4.
    std::int64_t index = 0;
    if (selectedID_) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i]->id == *selectedID_) {
                index = static_cast<std::int64_t>(i);
                break;
            }
        }
    }
    const std::int64_t last = static_cast<std::int64_t>(list.size()) - 1;
    const std::int64_t target = std::clamp<std::int64_t>(index + delta, 0, last);
    setSelectedID(list[static_cast<std::size_t>(target)]->id.str());
}

void LibraryModel::moveBoard(int delta) {
    // Position 0 stands for no board (the history), followed by the boards in stored order, so
    // moving left from the first board returns to the history.
    std::vector<std::optional<std::string>> ids{std::nullopt};
    for (const auto& board : boards_) ids.emplace_back(board.id);
    std::int64_t index = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == selectedBoard_) {
            index = static_cast<std::int64_t>(i);
            break;
        }
    }
    const std::int64_t last = static_cast<std::int64_t>(ids.size()) - 1;
    setSelectedBoard(ids[static_cast<std::size_t>(std::clamp<std::int64_t>(index + delta, 0, last))]);
}

void LibraryModel::assign(const ClipMetadata& item, const std::optional<Pinboard>& board) {
    action([&] {
        ClipMetadata copy = item;
        copy.boardID = board ? std::optional<std::string>(board->id) : std::nullopt;
        // The current time in milliseconds becomes the board order, so a newly assigned clip sorts
        // last within its board; a null board sends the clip back to the history.
        copy.boardOrder = wallClock_.nowMillis();
        store_->update(copy);
        reload();
        setStatus(board ? "ボードに保存しました" : "履歴へ戻しました");
    });
}

void LibraryModel::label(const ClipMetadata& item, std::string_view title) {
    action([&] {
        ClipMetadata copy = item;
        // The title is cut to titleCharacters before detection, so only the kept text is checked.
        copy.title = Text::prefixCharacters(title, titleCharacters);
        // A credential typed as a label would be shown and synced in the clear.
        if (SecretDetector::detect(copy.title)) {
            // Throwing inside action() means the store is never updated; the message becomes the
            // published error.
            throw PasteError::storage("APIキーなどの機密情報を検出しました。通常の本文としては保存できません。");
        }
        store_->update(copy);
        reload();
    });
}

void LibraryModel::trash(const ClipMetadata& item) {
    action([&] {
        store_->setDeleted(item.id, true);
        reload();
        setStatus("ゴミ箱へ移動しました。メニューから復元できます。");
    });
}

void LibraryModel::restoreAll() {
    action([&] {
        store_->restoreAllDeleted();
        reload();
        setStatus("ゴミ箱の項目を復元しました");
    });
}

void LibraryModel::newBoard(std::string_view name) {
    action([&] {
        const Pinboard board = store_->createBoard(name);
        reload();
        setSelectedBoard(board.id);
        setStatus("ボードを作成しました");
    });
}

void LibraryModel::renameBoard(const Pinboard& board, std::string_view name) {
    action([&] {
        store_->renameBoard(board.id, name);
        reload();
        setStatus("ボード名を変更しました");
    });
}

LibraryModel::OriginalImage LibraryModel::originalImageData(const ClipMetadata& item) {
    auto stored = ImageDecoding::original(*store_, *services_.imageCodec, item);
    return OriginalImage{std::move(stored.bytes), std::move(stored.type)};
}

// A cached entry is reused only while its stored text still equals the clip's text; an edited clip
// is computed again under the same id.
const LibraryModel::CardText& LibraryModel::cardText(const ClipMetadata& item) {
    auto found = cardTexts_.find(item.id);
    if (found != cardTexts_.end() && found->second.text == item.text) return found->second;
    CardText entry;
    entry.text = item.text;
    entry.preview = Text::prefixCharacters(item.text, previewCharacters);
    // A clip containing "function " or "import " anywhere is marked for monospaced display.
    entry.monospaced =
        item.text.find("function ") != std::string::npos || item.text.find("import ") != std::string::npos;
    entry.count = Text::characterCount(item.text);
    return cardTexts_.insert_or_assign(item.id, std::move(entry)).first->second;
}

std::string LibraryModel::relativeLabel(double timestamp) const {
    const double distance = clock_ - timestamp;
    // Anything under a minute old, including future timestamps, is labelled as just now.
    if (distance < 60) return "たった今";
    if (!relativeFormatter_) return std::string();
    struct Unit {
        double seconds;
        URelativeDateTimeUnit unit;
    };
    static constexpr Unit units[] = {
        {365.0 * 86400, UDAT_REL_UNIT_YEAR}, {30.0 * 86400, UDAT_REL_UNIT_MONTH}, {7.0 * 86400, UDAT_REL_UNIT_WEEK},
        {86400, UDAT_REL_UNIT_DAY},         {3600, UDAT_REL_UNIT_HOUR},          {60, UDAT_REL_UNIT_MINUTE},
    };
    // The units go from largest to smallest, and the first whose length fits is used. For example,
    // 7200 seconds skips year through day and formats -2 hours; the negative count asks ICU for
    // past wording.
    for (const Unit& unit : units) {
        if (distance < unit.seconds) continue;
        const double count = std::floor(distance / unit.seconds);
        icu::UnicodeString text;
        UErrorCode status = U_ZERO_ERROR;
        relativeFormatter_->formatNumeric(-count, unit.unit, text, status);
        if (U_FAILURE(status)) return std::string();
        std::string out;
        text.toUTF8String(out);
        return out;
    }
    return "たった今";
}

void LibraryModel::refreshClock() {
    const double now = wallClock_.nowSeconds();
    // Only a move of 30 seconds or more updates clock_ and emits, so frequent calls cause no
    // redraws.
    if (now - clock_ >= 30) {
        clock_ = now;
        Q_EMIT clockChanged();
    }
}

}  // namespace quorvel
