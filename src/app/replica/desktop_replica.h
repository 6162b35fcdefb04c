#pragma once
#include <QObject>
#include <QString>
#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/clip/clip_metadata.h"
#include "core/store/clip_store.h"
#include "core/sync/desktop_replica_state.h"
#include "core/sync/pairing_ticket.h"
#include "core/util/cancellation.h"
#include "core/util/clock.h"
#include "net/desktop_client.h"

namespace quorvel {

// The replica of one mothership's library on this machine: captures local changes as pending
// entries, and in one cycle pushes them, exchanges boards, pulls the change log, prefetches recent
// bodies and exchanges the shared dictionary. Lives on the GUI thread and takes no lock; every
// exchange runs on the thread pool and is awaited, so other work of the replica may run in between,
// which is why each operation checks for cancellation before it sends and after each answer.
//
// One cycle at a time: sync() joins a running cycle; the history import waits for it and then runs
// its own. A change the mothership refuses for good (an entry, a board, a body batch) is marked failed
// with its code, reported once by `refused`, retried with a growing delay, and the cycle goes on.
class DesktopReplica : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t maxPages = 1000;
    static constexpr std::size_t maxPrefetch = 320;
    static constexpr std::size_t batchSize = 32;
    static constexpr double prefetchWindowSeconds = 7'776'000;
    static constexpr std::size_t maxQueryCharacters = 256;
    static constexpr std::int64_t firstRetryMillis = 20'000;
    static constexpr std::int64_t longestRetryMillis = 3'600'000;

    struct Counts {
        std::int64_t added = 0;
        std::int64_t skipped = 0;
    };

    // Loads the saved state (none: a new one) with the bases the library keeps, moves the bases of an
    // older state file into the library, and deletes outbox rows no pending entry names. Throws the
    // store's errors.
    DesktopReplica(std::shared_ptr<ClipStore> store, std::shared_ptr<DesktopClient> client,
                   const Clock& clock = Clock::system(), QObject* parent = nullptr);
    // Saves a state changed since its last save; a failure then is dropped (nothing to report to).
    ~DesktopReplica() override;

    ClipStore& store() const { return *store_; }
    const PairingTicket& ticket() const { return client_->ticket(); }
    const DesktopReplicaState& state() const { return state_; }
    std::int64_t pendingCount() const { return static_cast<std::int64_t>(state_.pending.size()); }
    // Entries refused by the mothership, by item id, with the refusal's code.
    std::map<std::string, std::string> failedEntries() const;
    bool syncing() const { return running_; }

    bool active = true;
    std::function<void()> onChange;
    std::function<void()> onDictionaryChange;
    std::int64_t conflicts = 0;

    // Throws DesktopCancelled once stop() ran for the operation under way or `active` is false.
    void check() const;
    // Cancels every operation under way; later ones run normally.
    void stop();
    void save();
    void capturePending();

    // One cycle, or the end of the one already running.
    QCoro::Task<void> sync();
    // The mothership's record of an item with its body; stores nothing.
    QCoro::Task<SyncRecord> fetch(std::string id, bool secret);
    // Keeps a fetched ordinary record unless this machine holds a newer or locally changed copy.
    void cacheFetched(const SyncRecord& record);
    // Fetches and keeps the body of an item this machine lacks. A protected body (the caller has
    // authenticated the user) goes to the vault, unless it is held already.
    QCoro::Task<void> prepareBody(ClipMetadata item);
    // The mothership's matches for the query; the ids of the kept live records, in answer order.
    QCoro::Task<std::vector<std::string>> search(std::string query);
    // Offers this machine's own history to the mothership; answers (added, skipped).
    QCoro::Task<Counts> importLocalHistory(std::shared_ptr<ClipStore> local);

signals:
    // A change, a board or a body batch the mothership refused, with the text for the user; once
    // per refusal, not again while the retries meet the same one.
    void refused(QString id, QString description);
    // Something worth telling the user that is not a failure; each time it happens.
    void note(QString text);
    void cycleFinished();
    // Records received by the pull of the running cycle so far, after each page that brought some.
    void pulled(qint64 records);
    void progress(QString phase);

private:
    struct Failure {
        std::string code;
        std::string mutationID;
        int attempts = 0;
        std::int64_t retryAt = 0;
    };

    // Every operation checks the token it started with, so that stop() ends it and no later one.
    void check(const CancellationToken& cancel) const;
    QCoro::Task<SyncResponse> send(std::string method, std::function<void(SyncRequest&)> configure,
                                   CancellationToken cancel);
    QCoro::Task<SyncRecord> fetchWith(std::string id, bool secret, CancellationToken cancel);
    QCoro::Task<void> runCycle();
    QCoro::Task<void> cycleAfterOthers();
    QCoro::Task<void> push(CancellationToken cancel);
    QCoro::Task<void> pushEntry(std::string id, CancellationToken cancel);
    QCoro::Task<void> exchangeBoards(CancellationToken cancel);
    QCoro::Task<void> pull(CancellationToken cancel);
    QCoro::Task<void> prefetch(CancellationToken cancel);
    QCoro::Task<bool> exchangeDictionary(CancellationToken cancel);

    // Keeps a base in the library first, then in memory.
    void setBase(const std::string& id, const SyncVersion& version);
    bool accepts(const SyncRecord& incoming);
    void acceptRecord(const SyncRecord& record);
    // Applies each record `take` admits, judged in turn (so a record sees those before it), in one
    // transaction. Throws what the store or `take` throws, after keeping the records before.
    std::vector<const SyncRecord*> acceptAll(const std::vector<SyncRecord>& records,
                                             const std::function<bool(const SyncRecord&)>& take);
    // Marks a refusal for a later retry; true when it is not the one marked already.
    bool markFailed(const std::string& key, const std::string& code, const std::string& mutationID);
    // Marks it and reports a new one with the description of the mothership's code.
    void refuse(const std::string& key, const std::string& code, const std::string& mutationID);
    bool waiting(const std::string& key) const;
    void collectOrphans();
    static bool endsCycle(const SyncResponse& response);

    std::shared_ptr<ClipStore> store_;
    std::shared_ptr<DesktopClient> client_;
    const Clock& clock_;
    DesktopReplicaState state_;
    bool dirty_ = false;
    bool running_ = false;
    CancellationToken token_;
    std::map<std::string, Failure> failures_;
    // The listing of the last capture that took nothing, and the saves made by then: changes to the
    // state go through save() or leave it dirty.
    ClipListing settledListing_;
    std::uint64_t saves_ = 0;
    std::uint64_t settledSaves_ = 0;
};

// Registration of a mothership from a connection-settings file: reads it (at most 1 MiB), validates
// it, checks the expected certificate when one is given, sends one "ping" and stores the profile.
// Answers the profile id. Blocks; run it off the GUI thread.
class DesktopProfiles;
std::string registerDesktopHost(const DesktopProfiles& profiles, const std::filesystem::path& path,
                                const std::optional<std::string>& expectedCertificate,
                                const std::function<std::shared_ptr<DesktopClient>(const PairingTicket&)>& makeClient = {});

}  // namespace quorvel
