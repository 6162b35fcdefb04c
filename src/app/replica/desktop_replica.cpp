/*
 * Keeps a local ClipStore in step with a mothership reached through a DesktopClient. runCycle runs
 * fixed steps: capture local edits as pending entries, push them with "merge", send changed
 * boards, pull the change log from the saved cursor, fetch recent missing bodies, exchange the
 * name dictionary, and capture once more. Requests and dictionary work run on the global thread
 * pool through onPool and are awaited as QCoro tasks; running_ and the cycleFinished signal keep
 * cycles from overlapping. Pending entries, the cursor and board versions go to the store's
 * desktop state file, record bases to the library itself, and failures_ holds per-key retry
 * backoff in memory only.
 */
#include "app/replica/desktop_replica.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QCoroFuture>
#include <QCoroSignal>

#include <algorithm>
#include <exception>
#include <set>
#include <string_view>
#include <unordered_map>

#include "app/replica/desktop_profiles.h"
#include "app/replica/replica_texts.h"
#include "core/sync/desktop_merge.h"
#include "core/sync/desktop_pending.h"
#include "core/sync/sync_protocol.h"
#include "core/util/error.h"
#include "core/util/files.h"
#include "core/util/json.h"
#include "core/util/text.h"
#include "core/util/uuid.h"

namespace quorvel {
namespace {

// The promise is shared because both the pooled lambda and the returned future need it; an
// exception thrown by work is stored in it, so the awaiting side gets it back from
// future.result().
template <class T, class Work>
QFuture<T> onPool(Work work) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        try {
            promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

const std::string kUnknownMethod(SyncErrorCode::unknownMethod);
const std::string kVaultBusy(SyncErrorCode::vaultBusy);
const char* const kBodiesLater = "本文の取得は接続後に再開します。";

// Board and body failures share failures_ with record pushes, which use the bare id; the prefixes
// keep the three kinds of keys apart.
std::string boardKey(const std::string& id) { return "board:" + id; }
std::string bodyKey(const std::string& id) { return "body:" + id; }

}  // namespace

DesktopReplica::DesktopReplica(std::shared_ptr<ClipStore> store, std::shared_ptr<DesktopClient> client,
                               const Clock& clock, QObject* parent)
    : QObject(parent), store_(std::move(store)), client_(std::move(client)), clock_(clock) {
    if (auto loaded = store_->loadDesktopState<DesktopReplicaState>()) state_ = std::move(*loaded);
    // A state file of an earlier version holds the bases; they move to the library first, so a crash
    // before the file is written again loses none.
    const bool migrating = !state_.bases.empty();
    if (migrating) store_->adoptDesktopBases(state_.bases);
    // Whether or not anything migrated, the in-memory bases are read back from the library, their
    // only lasting copy.
    state_.bases = store_->desktopBases();
    if (migrating) save();
    // Acknowledges staged intents that no pending entry names, such as a replaced intent left when
    // the process ended between a save and its acknowledgement.
    collectOrphans();
}

DesktopReplica::~DesktopReplica() {
    if (!dirty_) return;
    try {
        save();
    } catch (...) {
        // The library holds the bases; the pending entries are captured again.
    }
}

std::map<std::string, std::string> DesktopReplica::failedEntries() const {
    std::map<std::string, std::string> failed;
    for (const auto& [key, failure] : failures_) failed[key] = failure.code;
    return failed;
}

void DesktopReplica::check() const { check(token_); }

void DesktopReplica::check(const CancellationToken& cancel) const {
    if (!active || cancel.isCancelled()) throw DesktopCancelled();
}

void DesktopReplica::stop() {
    // Cancels the token that running tasks copied, then installs a fresh one, so work started
    // after stop() is not cancelled by it.
    token_.cancel();
    token_ = CancellationToken();
}

void DesktopReplica::save() {
    // saves_ lets capturePending tell that a save happened since its last settled scan; dirty_ is
    // set first so a failing save leaves the state marked unsaved.
    ++saves_;
    dirty_ = true;
    // The bases are in the library already (setBase, applyDesktopRecordWithBase); the file keeps what
    // changes per cycle, so a save costs the same whatever the size of the library.
    std::map<std::string, SyncVersion> bases;
    // The bases are swapped out for the write and swapped back on either path, so the file never
    // holds them while memory keeps them.
    bases.swap(state_.bases);
    try {
        store_->saveDesktopState(state_);
    } catch (...) {
        bases.swap(state_.bases);
        throw;
    }
    bases.swap(state_.bases);
    dirty_ = false;
}

void DesktopReplica::setBase(const std::string& id, const SyncVersion& version) {
    // Library first, then memory: if the library write throws, the in-memory base stays unchanged.
    store_->saveDesktopBase(id, version);
    state_.bases[id] = version;
}

void DesktopReplica::collectOrphans() {
    std::set<std::string> named;
    for (const auto& [id, entry] : state_.pending) named.insert(entry.mutationID);
    for (const std::string& mutationID : store_->desktopIntentIDs()) {
        if (!named.count(mutationID)) store_->acknowledgeDesktopIntent(mutationID);
    }
}

void DesktopReplica::capturePending() {
    // The store hands out the same listing while nothing was written, versions included; with the
    // state not changed either, the last capture's finding of nothing still holds.
    const ClipListing items = store_->listShared(true);
    if (items->empty()) return;
    if (items == settledListing_ && saves_ == settledSaves_ && !dirty_) return;
    const auto versions = store_->syncVersionsShared();
    // Hashed views of the bases and entries: a tree search per listed item would cost more than the
    // rest of the scan.
    std::unordered_map<std::string_view, const SyncVersion*> bases;
    bases.reserve(state_.bases.size());
    for (const auto& [id, version] : state_.bases) bases.emplace(id, &version);
    std::unordered_map<std::string_view, const DesktopPending*> pending;
    pending.reserve(state_.pending.size());
    for (const auto& [id, entry] : state_.pending) pending.emplace(id, &entry);
    std::vector<std::string> replaced;
    bool changed = false;
    std::string id;  // reused: one allocation for the whole scan
    for (const SharedClip& item : *items) {
        if (item->isSecret) continue;
        id.assign(item->id.view());
        const auto baseFound = bases.find(id);
        const SyncVersion* base = baseFound != bases.end() ? baseFound->second : nullptr;
        // The listing names each id once, so entries this scan adds need not be in the view.
        const auto waitingFound = pending.find(id);
        const DesktopPending* waiting = waitingFound != pending.end() ? waitingFound->second : nullptr;
        // Fast path on the store's version map: an item whose version equals its base or its
        // pending record has no new edit.
        if (const auto version = versions->find(id); version != versions->end()) {
            if (base && *base == version->second) continue;
            if (waiting && waiting->record.version == version->second) continue;
        }
        // An entry already sent may have been applied on the mothership, so it is not replaced
        // until pushEntry settles it.
        if (waiting && waiting->attempted.value_or(false)) continue;
        auto snapshot = store_->desktopSnapshot(id);
        if (!snapshot) continue;
        if (base && *base == snapshot->version) continue;
        if (waiting && waiting->record.version == snapshot->version) continue;
        std::optional<SyncVersion> baseVersion;
        if (base) baseVersion = *base;
        DesktopPending entry(*snapshot, baseVersion);
        // The full record is staged as an intent before the entry enters the state, and the entry
        // keeps only a light copy; its base is the last accepted version, or none for an item
        // never synced.
        store_->stageDesktopIntent(entry.mutationID, *snapshot);
        entry.intentStored = true;
        entry.record = DesktopPending::lightCopy(*snapshot);
        if (waiting && waiting->intentStored.value_or(false)) replaced.push_back(waiting->mutationID);
        failures_.erase(id);
        state_.pending[id] = std::move(entry);
        dirty_ = true;
        changed = true;
    }
    if (!changed) {
        // A scan that found nothing is remembered only when nothing is unsaved; otherwise the next
        // call scans again.
        settledListing_ = dirty_ ? nullptr : items;
        settledSaves_ = saves_;
        return;
    }
    save();
    // Only after the save: a crash before it leaves the rows to the collection at start-up.
    for (const std::string& mutationID : replaced) store_->acknowledgeDesktopIntent(mutationID);
}

QCoro::Task<SyncResponse> DesktopReplica::send(std::string method, std::function<void(SyncRequest&)> configure,
                                               CancellationToken cancel) {
    // Cancellation is checked before the request starts and again after it returns, so a stop()
    // during the request discards its answer; the client is copied so the pooled lambda holds its
    // own reference.
    check(cancel);
    auto client = client_;
    QFuture<SyncResponse> future = onPool<SyncResponse>(
        [client, method = std::move(method), configure = std::move(configure), cancel] {
            return client->request(method, configure, cancel);
        });
    co_await future;
    SyncResponse response = future.result();
    check(cancel);
    co_return response;
}

bool DesktopReplica::endsCycle(const SyncResponse& response) {
    // True for a plain answer or for the two codes that concern the whole mothership; callers
    // refuse only the other errors per item and throw for these, which ends the cycle.
    return !response.error || *response.error == kUnknownMethod || *response.error == kVaultBusy;
}

bool DesktopReplica::waiting(const std::string& key) const {
    const auto found = failures_.find(key);
    // A key is held back only while its retry time lies in the future; a key without a failure is
    // never held.
    return found != failures_.end() && found->second.retryAt > clock_.nowMillis();
}

bool DesktopReplica::markFailed(const std::string& key, const std::string& code, const std::string& mutationID) {
    Failure& failure = failures_[key];
    // A new code or mutation starts a new series at one attempt, while a repeat adds one.
    const bool fresh = failure.attempts == 0 || failure.code != code || failure.mutationID != mutationID;
    failure.code = code;
    failure.mutationID = mutationID;
    failure.attempts = fresh ? 1 : failure.attempts + 1;
    // Doubles per attempt from firstRetryMillis, capped at longestRetryMillis, with the shift
    // stopped at 20 to stay in range; the third attempt of one failure waits four times
    // firstRetryMillis unless the cap is lower.
    const std::int64_t delay =
        std::min<std::int64_t>(longestRetryMillis, firstRetryMillis << std::min(failure.attempts - 1, 20));
    failure.retryAt = clock_.nowMillis() + delay;
    return fresh;
}

void DesktopReplica::refuse(const std::string& key, const std::string& code, const std::string& mutationID) {
    // Only the first failure of a series is reported, so a repeated refusal stays silent while it
    // backs off.
    if (markFailed(key, code, mutationID))
        emit refused(QString::fromStdString(key), QString::fromStdString(PasteError::storage(code).errorDescription()));
}

QCoro::Task<void> DesktopReplica::sync() {
    // A caller arriving during a cycle waits for it to finish and does not start another;
    // cycleAfterOthers is the variant that always runs one of its own.
    if (running_) {
        co_await qCoro(this, &DesktopReplica::cycleFinished);
        co_return;
    }
    QCoro::Task<void> cycle = runCycle();
    co_await std::move(cycle);
}

QCoro::Task<void> DesktopReplica::cycleAfterOthers() {
    while (running_) co_await qCoro(this, &DesktopReplica::cycleFinished);
    QCoro::Task<void> cycle = runCycle();
    co_await std::move(cycle);
}

QCoro::Task<void> DesktopReplica::runCycle() {
    running_ = true;
    // The guard's destructor clears running_ and emits cycleFinished on every exit from the
    // coroutine body, including a thrown error or cancellation, so waiters are released.
    struct Finish {
        DesktopReplica* self;
        ~Finish() {
            self->running_ = false;
            emit self->cycleFinished();
        }
    } finish{this};
    // The token is copied once, so stop() during the cycle cancels the whole cycle while later
    // cycles use the new token.
    const CancellationToken cancel = token_;
    check(cancel);
    // Pushing before pulling lets captured edits settle their bases first; until then accepts()
    // refuses incoming records for those items.
    capturePending();
    conflicts = 0;
    emit progress(QStringLiteral("push"));
    QCoro::Task<void> pushing = push(cancel);
    co_await std::move(pushing);
    emit progress(QStringLiteral("boards"));
    QCoro::Task<void> boards = exchangeBoards(cancel);
    co_await std::move(boards);
    emit progress(QStringLiteral("pull"));
    QCoro::Task<void> pulling = pull(cancel);
    co_await std::move(pulling);
    emit progress(QStringLiteral("bodies"));
    QCoro::Task<void> bodies = prefetch(cancel);
    co_await std::move(bodies);
    emit progress(QStringLiteral("dictionary"));
    QCoro::Task<bool> dictionary = exchangeDictionary(cancel);
    co_await std::move(dictionary);
    // A second capture picks up edits made while the cycle was awaiting the mothership.
    capturePending();
}

QCoro::Task<void> DesktopReplica::push(CancellationToken cancel) {
    std::vector<std::string> ids;
    // Ids are copied first because pushEntry erases from state_.pending; each is rechecked before
    // use.
    for (const auto& [id, entry] : state_.pending) ids.push_back(id);
    for (const std::string& id : ids) {
        check(cancel);
        if (!state_.pending.count(id) || waiting(id)) continue;
        QCoro::Task<void> one = pushEntry(id, cancel);
        co_await std::move(one);
    }
}

QCoro::Task<void> DesktopReplica::pushEntry(std::string id, CancellationToken cancel) {
    const DesktopPending entry = state_.pending.at(id);
    // Marked attempted and saved before the request goes out, so capturePending does not replace
    // an entry the mothership may already have applied, even after a crash.
    state_.pending.at(id).attempted = true;
    save();
    // The full record comes from the staged intent when one exists, else from the entry's own
    // record.
    const SyncRecord sent = entry.intentStored.value_or(false) ? store_->desktopIntent(entry.mutationID) : entry.record;
    SyncRecord outgoing = sent;
    outgoing.version.node = ticket().peerID;
    QCoro::Task<SyncResponse> sending = send("merge", [outgoing, entry](SyncRequest& request) {
        request.record = outgoing;
        request.baseVersion = entry.baseVersion;
        request.mutationID = entry.mutationID;
    }, cancel);
    const SyncResponse response = co_await std::move(sending);
    if (!response.ok && !endsCycle(response)) {
        // Refused for good: not applied there, so a later edit may replace the entry.
        if (auto held = state_.pending.find(id); held != state_.pending.end()) held->second.attempted = false;
        save();
        refuse(id, *response.error, entry.mutationID);
        co_return;
    }
    if (!response.ok || !response.record || response.record->metadata.id != id) {
        // An unknown method means the mothership lacks merge and gets the update message; any
        // other failure, or a record for another id, throws and keeps the entry pending.
        if (response.error == kUnknownMethod)
            throw PasteError::storage(std::string(ReplicaTexts::updateMothership));
        if (response.error) throw PasteError::storage(*response.error);
        throw PasteError::storage("同期が中断しました。変更は保持しています。");
    }
    SyncRecord returned = *response.record;
    // The merge answer is fetched again with its body unless it is a deletion or has no payload.
    if (!returned.deleted && !returned.metadata.missingPayload) {
        QCoro::Task<SyncRecord> fetching = fetchWith(id, false, cancel);
        returned = co_await std::move(fetching);
    }
    check(cancel);
    const auto local = store_->desktopSnapshot(id);
    // Unchanged here: still the captured version, or still the mothership's version last accepted
    // (an entry taken from this machine's own history carries another library's version).
    const auto accepted = state_.bases.find(id);
    const bool untouched = !local || local->version == sent.version ||
                           (accepted != state_.bases.end() && local->version == accepted->second);
    if (untouched) {
        store_->applyDesktopRecordWithBase(returned);
    } else {
        const std::string conflictID = "local-conflict-" + Uuid::random();
        // Three-way merge of what was sent, what came back and the current local record; the
        // merged version is derived from the returned one with next, and a conflict copy's from
        // the merged one.
        DesktopMergeResult merged = DesktopMerge::resolve(sent, returned, *local, conflictID);
        merged.record.version = returned.version.next(ticket().peerID, clock_.nowMillis());
        // The merged record's version differs from the base set below, which is the mothership's
        // version, so the next capture takes it as a new edit and pushes it.
        store_->applyDesktopRecord(merged.record);
        if (merged.conflict) {
            merged.conflict->version = merged.record.version.next(ticket().peerID, clock_.nowMillis());
            store_->applyDesktopRecord(*merged.conflict);
            ++conflicts;
        }
    }
    // The base is stored and the entry removed and saved before the intent is acknowledged; a
    // crash in between leaves an orphan intent for collectOrphans rather than an entry without its
    // intent.
    setBase(id, returned.version);
    state_.pending.erase(id);
    failures_.erase(id);
    save();
    if (entry.intentStored.value_or(false)) store_->acknowledgeDesktopIntent(entry.mutationID);
    if (response.conflictID) {
        QCoro::Task<SyncRecord> fetching = fetchWith(*response.conflictID, false, cancel);
        const SyncRecord copy = co_await std::move(fetching);
        check(cancel);
        store_->applyDesktopRecordWithBase(copy);
        state_.bases[copy.metadata.id] = copy.version;  // kept in the library with the record
        ++conflicts;
        save();
    }
}

QCoro::Task<void> DesktopReplica::exchangeBoards(CancellationToken cancel) {
    for (const Pinboard& board : store_->boards()) {
        const auto known = state_.boards.find(board.id);
        // A board whose version matches the last one exchanged is unchanged and not sent.
        if (known != state_.boards.end() && known->second == board.version()) continue;
        // The vault board never leaves this machine, whatever blanks surround its name.
        if (Pinboard::isProtectedName(board.name)) continue;
        if (waiting(boardKey(board.id))) continue;
        check(cancel);
        const SyncVersion sentVersion = board.version();
        Pinboard outgoing = board;
        outgoing.node = ticket().peerID;
        QCoro::Task<SyncResponse> sending = send("board", [outgoing](SyncRequest& request) { request.board = outgoing; }, cancel);
        const SyncResponse response = co_await std::move(sending);
        if (!response.ok && !endsCycle(response)) {
            // The mutation key combines node and wall time of the sent version, so a new board
            // version starts a fresh failure series.
            refuse(boardKey(board.id), *response.error, sentVersion.node + std::to_string(sentVersion.wall));
            continue;
        }
        if (!response.ok || !response.board)
            throw PasteError::storage(response.error.value_or("ボードを同期できませんでした。"));
        const auto now = store_->board(board.id);
        // The answer replaces the local board only when it has not changed since sending;
        // otherwise state_.boards keeps the old version and the local edit goes out next cycle.
        if (now && now->version() == sentVersion) {
            store_->saveBoard(*response.board);
            state_.boards[board.id] = response.board->version();
        }
        failures_.erase(boardKey(board.id));
        save();
    }
}

bool DesktopReplica::accepts(const SyncRecord& incoming) {
    // An unknown id is taken as is. A known one is taken only when its base equals the local
    // version, so no local edit waits, and the incoming version is not older: with base and local
    // at one version a newer incoming record is taken, while a local edit or an older incoming
    // version refuses it.
    const auto local = store_->syncRecord(incoming.metadata.id);
    if (!local) return true;
    const auto base = state_.bases.find(incoming.metadata.id);
    if (base == state_.bases.end() || base->second != local->version) return false;
    return !(incoming.version < local->version);
}

void DesktopReplica::acceptRecord(const SyncRecord& record) {
    store_->applyDesktopRecordWithBase(record);
    state_.bases[record.metadata.id] = record.version;
    dirty_ = true;
}

std::vector<const SyncRecord*> DesktopReplica::acceptAll(const std::vector<SyncRecord>& records,
                                                         const std::function<bool(const SyncRecord&)>& take) {
    // One commit for all: a commit per record syncs the file once each. Each record still has a
    // savepoint of its own with its journaled base, so a failing one undoes only itself, and those
    // before it stay applied, as they would one by one.
    std::vector<std::pair<std::string, std::optional<SyncVersion>>> before;
    std::vector<const SyncRecord*> accepted;
    // A failing record is kept here and the lambda returns normally, so the transaction commits
    // the records before it; the failure is rethrown after the commit.
    std::exception_ptr failure;
    try {
        store_->inTransaction([&] {
            for (const SyncRecord& record : records) {
                try {
                    // take runs inside the same guard, so a take that throws, as prefetch's does,
                    // stops the batch like a failed apply.
                    if (!take(record)) continue;
                    store_->applyDesktopRecordWithBase(record);
                } catch (...) {
                    failure = std::current_exception();
                    return;
                }
                const std::string& id = record.metadata.id;
                const auto base = state_.bases.find(id);
                before.emplace_back(id, base == state_.bases.end() ? std::nullopt : std::optional(base->second));
                state_.bases[id] = record.version;
                accepted.push_back(&record);
            }
        });
    } catch (...) {
        // Nothing was committed: the bases go back to what the store holds.
        for (auto it = before.rbegin(); it != before.rend(); ++it) {
            if (it->second) {
                state_.bases[it->first] = *it->second;
            } else {
                state_.bases.erase(it->first);
            }
        }
        throw;
    }
    if (!accepted.empty()) dirty_ = true;
    if (failure) std::rethrow_exception(failure);
    return accepted;
}

QCoro::Task<void> DesktopReplica::pull(CancellationToken cancel) {
    std::int64_t pages = 0;
    std::int64_t records = 0;
    bool restarted = false;
    for (;;) {
        const std::int64_t cursor = state_.cursor;
        QCoro::Task<SyncResponse> sending = send("pull", [cursor](SyncRequest& request) { request.cursor = cursor; }, cancel);
        const SyncResponse response = co_await std::move(sending);
        if (!response.ok || !response.page) throw PasteError::storage("母艦の一覧を取得できませんでした。");
        const SyncPage& page = *response.page;
        // A cursor that went back is taken once per pull as a new log: the cursor resets to zero,
        // is saved, and the loop asks again; a second step back throws below.
        if (page.cursor < state_.cursor && !restarted) {
            // The mothership's change log began anew (a restored or replaced library).
            restarted = true;
            state_.cursor = 0;
            save();
            emit note(QStringLiteral("母艦の変更履歴が新しくなったため、最初から取得し直します。"));
            continue;
        }
        // A cursor that goes back again, or stays put while more pages are said to follow, would
        // keep the loop going, so it throws.
        if (page.cursor < state_.cursor || (page.cursor == state_.cursor && page.hasMore))
            throw PasteError::storage("母艦の一覧を取得できませんでした。");
        bool changed = page.cursor != state_.cursor || !page.records.empty();
        // Records refused by accepts() are skipped, and the cursor still moves past them.
        acceptAll(page.records, [this](const SyncRecord& record) { return accepts(record); });
        for (const Pinboard& board : page.boards) {
            const auto local = store_->board(board.id);
            const auto base = state_.boards.find(board.id);
            // A board is taken under the same rule as a record: absent here, or unchanged since
            // its base and not older than the local one.
            bool accept = !local;
            if (local && base != state_.boards.end() && base->second == local->version() &&
                !(board.version() < local->version()))
                accept = true;
            if (!accept) continue;
            // Only a board that differs from what was held marks the page as changed.
            if (!local || !(*local == board) || base == state_.boards.end() || base->second != board.version())
                changed = true;
            store_->saveBoard(board);
            state_.boards[board.id] = board.version();
        }
        // The cursor moves only after the page's records and boards are applied; if acceptAll
        // throws, the cursor is unchanged and the page comes again.
        state_.cursor = page.cursor;
        records += static_cast<std::int64_t>(page.records.size());
        if (changed) {
            save();
            if (!page.records.empty()) emit pulled(records);
            if (onChange) onChange();
        }
        if (!page.hasMore) break;
        // At most maxPages pages per pull; the rest comes in a later cycle from the saved cursor.
        if (++pages >= maxPages) {
            emit note(QStringLiteral("履歴が多いため、次の同期で続きを取得します。"));
            break;
        }
    }
}

QCoro::Task<void> DesktopReplica::prefetch(CancellationToken cancel) {
    const double cutoff = clock_.nowSeconds() - prefetchWindowSeconds;
    const auto missing = store_->idsWithoutLocalBody();
    std::vector<std::string> candidates;
    for (const ClipMetadata& item : store_->list(false)) {
        // Candidates are non-secret items with a body on the mothership, within the window,
        // without a local body and not held back by a failure.
        if (item.isSecret || item.missingPayload || item.timestamp < cutoff || !missing.count(item.id)) continue;
        if (waiting(bodyKey(item.id))) continue;
        candidates.push_back(item.id);
    }
    // Batches cover at most maxPrefetch candidates: were the limit 5 and batchSize 2, they would
    // be 0 to 1, 2 to 3 and 4.
    const std::size_t limit = std::min(candidates.size(), maxPrefetch);
    for (std::size_t offset = 0; offset < limit; offset += batchSize) {
        const std::vector<std::string> batch(candidates.begin() + static_cast<std::ptrdiff_t>(offset),
                                             candidates.begin() + static_cast<std::ptrdiff_t>(std::min(offset + batchSize, limit)));
        QCoro::Task<SyncResponse> sending = send("bodies", [batch](SyncRequest& request) { request.itemIDs = batch; }, cancel);
        const SyncResponse response = co_await std::move(sending);
        if (!response.ok && !endsCycle(response)) {
            // Each body waits for its own retry; the batch is reported once, in the words of a
            // failed fetch (the mothership's code says nothing more to the user).
            bool fresh = false;
            // markFailed comes first in the expression so every body of the batch is marked even
            // once one failure is fresh.
            for (const std::string& id : batch) fresh = markFailed(bodyKey(id), *response.error, {}) || fresh;
            if (fresh)
                emit refused(QStringLiteral("bodies"),
                             QString::fromStdString(PasteError::storage(kBodiesLater).errorDescription()));
            continue;
        }
        if (!response.ok || !response.records) throw PasteError::storage(kBodiesLater);
        const std::set<std::string> asked(batch.begin(), batch.end());
        const auto accepted = acceptAll(*response.records, [&](const SyncRecord& record) {
            // A record not asked for, or a secret one, throws integrity, and acceptAll commits
            // those before it and rethrows; others are taken only onto an existing local record
            // whose base matches and which the record is not older than.
            if (!asked.count(record.metadata.id) || record.metadata.isSecret) throw PasteError::integrity();
            const auto local = store_->syncRecord(record.metadata.id);
            if (!local) return false;
            const auto base = state_.bases.find(record.metadata.id);
            return base != state_.bases.end() && base->second == local->version && !(record.version < local->version);
        });
        for (const SyncRecord* record : accepted) failures_.erase(bodyKey(record->metadata.id));
        save();
        if (onChange) onChange();
    }
}

QCoro::Task<bool> DesktopReplica::exchangeDictionary(CancellationToken cancel) {
    auto store = store_;
    QFuture<SharedDictionary> snapshotting =
        onPool<SharedDictionary>([store] { return store->loadNameDictionary().sharingSnapshot(); });
    co_await snapshotting;
    const SharedDictionary snapshot = snapshotting.result();
    QCoro::Task<SyncResponse> sending =
        send("dictionary", [snapshot](SyncRequest& request) { request.dictionary = snapshot; }, cancel);
    const SyncResponse response = co_await std::move(sending);
    if (!response.ok || !response.dictionary) {
        // A mothership without the method ends this step with false instead of failing the cycle.
        if (response.error == kUnknownMethod) co_return false;
        throw PasteError::storage("辞書の同期は次の接続で再開します。");
    }
    const SharedDictionary received = *response.dictionary;
    QFuture<bool> merging =
        onPool<bool>([store, received] { return store->mergeSharedDictionaryChanges(received).changed; });
    co_await merging;
    const bool changed = merging.result();
    // Checked after the merge, which is already done, so a cancelled cycle only skips the
    // callback.
    check(cancel);
    if (changed && onDictionaryChange) onDictionaryChange();
    co_return changed;
}

QCoro::Task<SyncRecord> DesktopReplica::fetch(std::string id, bool secret) {
    QCoro::Task<SyncRecord> fetching = fetchWith(std::move(id), secret, token_);
    co_return co_await std::move(fetching);
}

QCoro::Task<SyncRecord> DesktopReplica::fetchWith(std::string id, bool secret, CancellationToken cancel) {
    QCoro::Task<SyncResponse> sending = send("payload", [id, secret](SyncRequest& request) {
        request.itemID = id;
        request.includeSecrets = secret;
    }, cancel);
    const SyncResponse response = co_await std::move(sending);
    if (!response.ok || !response.record || response.record->metadata.id != id || !response.payload)
        throw PasteError::storage(response.error.value_or("本文を取得できません。母艦の接続と権限を確認してください。"));
    // A secret record given though none was asked for is refused with secretLocked.
    if (response.record->metadata.isSecret && !secret) throw PasteError::secretLocked();
    SyncRecord record = *response.record;
    record.payload = response.payload;
    co_return record;
}

void DesktopReplica::cacheFetched(const SyncRecord& record) {
    check();
    // Refused while the local record has left its base or is newer, so a fetched body does not
    // overwrite it.
    if (!accepts(record)) throw PasteError::storage("新しい本文を保持しています。同期後に開き直してください。");
    acceptRecord(record);
    save();
    if (onChange) onChange();
}

QCoro::Task<void> DesktopReplica::prepareBody(ClipMetadata item) {
    if (item.isSecret && store_->hasDesktopSecret(item.id)) co_return;
    const CancellationToken cancel = token_;
    QCoro::Task<SyncRecord> fetching = fetchWith(item.id, item.isSecret, cancel);
    const SyncRecord record = co_await std::move(fetching);
    check(cancel);
    if (record.metadata.isSecret) {
        if (store_->hasDesktopSecret(item.id)) co_return;  // kept by another fetch meanwhile
        // Secrets go to the desktop secret cache, not through accepts and the library record.
        store_->cacheDesktopSecret(record);
        if (onChange) onChange();
        co_return;
    }
    cacheFetched(record);
}

QCoro::Task<std::vector<std::string>> DesktopReplica::search(std::string query) {
    // The mothership reads no further than this.
    std::string cut = Text::prefixCharacters(query, maxQueryCharacters);
    QCoro::Task<SyncResponse> sending =
        send("search", [cut](SyncRequest& request) { request.query = cut; }, token_);
    const SyncResponse response = co_await std::move(sending);
    if (!response.ok || !response.records) throw PasteError::storage("母艦の検索結果を取得できませんでした。");
    std::vector<std::string> ids;
    // Returned ids are the accepted, non-deleted records only; refused ones are left out.
    for (const SyncRecord* record : acceptAll(*response.records, [this](const SyncRecord& record) { return accepts(record); })) {
        if (!record->deleted) ids.push_back(record->metadata.id);
    }
    if (dirty_) save();
    co_return ids;
}

QCoro::Task<DesktopReplica::Counts> DesktopReplica::importLocalHistory(std::shared_ptr<ClipStore> local) {
    const CancellationToken cancel = token_;
    check(cancel);
    {
        // A full cycle first brings the replica up to date before its records are compared with
        // the local history.
        QCoro::Task<void> first = cycleAfterOthers();
        co_await std::move(first);
    }
    check(cancel);
    std::vector<ClipMetadata> candidates;
    for (ClipMetadata& item : local->list(false)) {
        if (!item.isSecret && !item.missingPayload) candidates.push_back(std::move(item));
    }
    Counts counts;
    for (std::size_t offset = 0; offset < candidates.size(); offset += batchSize) {
        const std::size_t end = std::min(offset + batchSize, candidates.size());
        std::vector<std::string> ids;
        for (std::size_t i = offset; i < end; ++i) ids.push_back(candidates[i].id);
        // The mothership's fingerprints for the batch tell which local bodies it already holds.
        QCoro::Task<SyncResponse> sending = send("fingerprints", [ids](SyncRequest& request) { request.itemIDs = ids; }, cancel);
        const SyncResponse response = co_await std::move(sending);
        if (!response.ok || !response.fingerprints)
            throw PasteError::storage("母艦を更新してから履歴の追加を実行してください。元データは保持しています。");
        for (std::size_t i = offset; i < end; ++i) {
            const ClipMetadata& item = candidates[i];
            // Items with a pending entry, without a body, or already deleted or secret on the
            // mothership are counted as skipped.
            if (state_.pending.count(item.id)) {
                ++counts.skipped;
                continue;
            }
            const auto snapshot = local->desktopSnapshot(item.id);
            if (!snapshot || !snapshot->payload) {
                ++counts.skipped;
                continue;
            }
            const auto existing = store_->syncRecord(item.id);
            bool add = !existing;
            if (existing) {
                if (existing->deleted || existing->metadata.isSecret) {
                    ++counts.skipped;
                    continue;
                }
                const auto remote = response.fingerprints->find(item.id);
                // An item the mothership knows is added again when its fingerprint is missing or
                // differs from the local body's digest, or when title, board or board order
                // differ.
                add = remote == response.fingerprints->end() || remote->second != snapshot->payload->syncDigest() ||
                      item.title != existing->metadata.title || item.boardID != existing->metadata.boardID ||
                      item.boardOrder != existing->metadata.boardOrder;
            }
            if (!add) {
                ++counts.skipped;
                continue;
            }
            // Without a base: where the mothership holds the id with other content it keeps both,
            // so an edit made there after the pull is never merged away by this older copy.
            DesktopPending entry(*snapshot, std::nullopt);
            store_->stageDesktopIntent(entry.mutationID, *snapshot);
            entry.intentStored = true;
            entry.record = DesktopPending::lightCopy(*snapshot);
            state_.pending[item.id] = std::move(entry);
            dirty_ = true;
            ++counts.added;
        }
        save();
        // Each batch is saved and pushed by its own cycle before the next batch is prepared.
        QCoro::Task<void> cycle = cycleAfterOthers();
        co_await std::move(cycle);
        check(cancel);
    }
    for (const Pinboard& board : local->boards()) {
        if (Pinboard::isProtectedName(board.name)) continue;
        // Boards the replica lacks are copied, never overwritten; protected boards stay local.
        if (!store_->board(board.id)) store_->saveBoard(board);
    }
    store_->mergeSharedDictionary(local->loadNameDictionary().sharingSnapshot());
    // The flag is set only after every batch, the boards and the dictionary are done; a cancel or
    // failure before then leaves it unset.
    state_.localHistoryImported = true;
    save();
    QCoro::Task<void> last = cycleAfterOthers();
    co_await std::move(last);
    co_return counts;
}

std::string registerDesktopHost(const DesktopProfiles& profiles, const std::filesystem::path& path,
                                const std::optional<std::string>& expectedCertificate,
                                const std::function<std::shared_ptr<DesktopClient>(const PairingTicket&)>& makeClient) {
    // The file is read with the same size cap as stored connection files; any parse failure
    // becomes invalidImport, while validateDesktop's own errors pass through.
    const auto bytes = Files::read(path, DesktopProfiles::maxConnectionFileBytes);
    if (!bytes) throw PasteError::invalidImport();
    PairingTicket ticket;
    try {
        ticket = PairingTicket::fromJson(Json::parse(*bytes));
    } catch (const PasteError&) {
        throw PasteError::invalidImport();
    } catch (const std::exception&) {
        throw PasteError::invalidImport();
    }
    ticket.validateDesktop();
    if (expectedCertificate && Text::lower(*expectedCertificate) != Text::lower(ticket.certificateSHA256))
        throw PasteError::integrity();
    const auto client = makeClient ? makeClient(ticket) : std::make_shared<DesktopClient>(ticket);
    // The mothership must answer a ping before anything is stored, so an unreachable host is not
    // registered.
    const SyncResponse answer = client->request("ping");
    if (!answer.ok) throw PasteError::storage(answer.error.value_or("同期が中断しました。変更は保持しています。"));
    return profiles.registerTicket(ticket);
}

}  // namespace quorvel
