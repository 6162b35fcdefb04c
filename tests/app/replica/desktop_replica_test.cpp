// The replica against the mothership's real request handling in-process: requests go through the
// thread pool as over the network, each one recorded, some answered from a script instead.
#include <gtest/gtest.h>

#include <QCoroTask>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>

#include "app/replica/desktop_replica.h"
#include "core/host/host_fixture.h"
#include "core/host/peer_registry.h"
#include "core/host/sync_responder.h"
#include "core/clip/clip_payload.h"
#include "core/util/digest.h"
#include "core/util/error.h"
#include "core/util/text.h"
#include "support/qt_app.h"
#include "support/qt_wait.h"
#include "support/task_finish.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::finish;
using testing::Outcome;
using testing::settleVoid;

// Runs call and turns its failure into text: a PasteError gives its description, DesktopCancelled
// gives "cancelled", and a call that returns gives "no failure". Any other exception passes
// through to the test.
std::string failureText(const std::function<void()>& call) {
    try {
        call();
    } catch (const PasteError& error) {
        return error.errorDescription();
    } catch (const DesktopCancelled&) {
        return "cancelled";
    }
    return "no failure";
}

// Title and text are both set to the given string. The id is set only when one is passed;
// otherwise it keeps ClipMetadata's default.
ClipMetadata clip(const std::string& text, std::optional<std::string> id = std::nullopt) {
    ClipMetadata metadata;
    if (id) metadata.id = *id;
    metadata.title = text;
    metadata.text = text;
    return metadata;
}

// Fields are set up in declaration order, and the defaults rely on it: the host store and registry
// need hostDir_ and hostKey_, the ticket needs the registry, and the responder needs both. Tests
// that need another store or host reassign these fields before calling makeReplica.
class DesktopReplicaTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::qtApplication();
        // The host's authenticator approves every request, so the real responder never refuses for
        // authentication.
        hostVault_.authenticator->answerAlways(AuthenticationOutcome::success);
    }

    // Each store is a SQLite file in its own directory, opened with its key and vault; the clock
    // defaults to the system one.
    std::shared_ptr<ClipStore> openStore(const testing::TempDir& dir, testing::MemoryVault& vault, const Bytes& key,
                                         const Clock& clock = Clock::system()) {
        return std::make_shared<ClipStore>(dir / "library.sqlite", key, vault.vault, clock);
    }
    std::unique_ptr<DesktopReplica> makeReplica() {
        // The transport records each request under mutex_, since it is called from other threads,
        // and then lets script_ answer. A nullopt from the script, or no script at all, falls
        // through to the real responder.
        auto client = std::make_shared<DesktopClient>(ticket_, [this](const SyncRequest& request, const CancellationToken&) {
            {
                std::lock_guard guard(mutex_);
                requests_.push_back(request);
            }
            if (script_) {
                if (auto answer = script_(request)) {
                    // A scripted answer takes the request's id so it answers that request.
                    answer->requestID = request.requestID;
                    return *answer;
                }
            }
            return responder_->respond(request);
        });
        // Built over the current store_ and clock_, so a test that swaps store_ must do so before
        // this call.
        return std::make_unique<DesktopReplica>(store_, client, clock_);
    }
    // Returns copies of the requests sent with this method so far, in the order they were sent.
    std::vector<SyncRequest> sent(const std::string& method) {
        std::lock_guard guard(mutex_);
        std::vector<SyncRequest> found;
        for (const SyncRequest& request : requests_)
            if (request.method == method) found.push_back(request);
        return found;
    }
    void clearSent() {
        std::lock_guard guard(mutex_);
        requests_.clear();
    }
    // A failed answer with an empty first field that carries the given error code.
    static SyncResponse refusal(std::optional<std::string> error) { return SyncResponse("", false, std::move(error)); }
    // A record the replica can store, and one whose over-long id the store refuses.
    std::pair<SyncRecord, SyncRecord> keptAndBroken() const {
        SyncRecord kept;
        kept.metadata = clip("kept");
        // Stamped at clock_'s current time on node "mac".
        kept.version = SyncVersion{clock_.nowMillis(), 0, "mac"};
        SyncRecord broken = kept;
        // broken differs from kept only by its 200-character id.
        broken.metadata.id = std::string(200, 'x');
        return {kept, broken};
    }

    testing::TempDir hostDir_, replicaDir_, localDir_;
    testing::MemoryVault hostVault_, replicaVault_, localVault_;
    Bytes hostKey_ = Digest::randomBytes(32), replicaKey_ = Digest::randomBytes(32), localKey_ = Digest::randomBytes(32);
    std::shared_ptr<ClipStore> host_ = openStore(hostDir_, hostVault_, hostKey_);
    std::shared_ptr<PeerRegistry> registry_ = std::make_shared<PeerRegistry>(hostDir_.path(), hostKey_);
    PairingTicket ticket_ = registry_->add("replica", "127.0.0.1", 43219, std::string(64, 'a'), true);
    std::shared_ptr<SyncResponder> responder_ = std::make_shared<SyncResponder>(host_, registry_);
    ManualClock clock_{Clock::system().nowMillis()};
    std::shared_ptr<ClipStore> store_ = openStore(replicaDir_, replicaVault_, replicaKey_);
    std::function<std::optional<SyncResponse>(const SyncRequest&)> script_;
    std::mutex mutex_;
    std::vector<SyncRequest> requests_;
};

TEST_F(DesktopReplicaTest, CycleBringsTheLibraryAndPushesLocalChangesOnce) {
    // Three host clips for the first cycle to pull.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(host_->insert(clip("host " + std::to_string(i)), ClipPayload::fromText("host " + std::to_string(i))));
    auto replica = makeReplica();
    int changes = 0;
    replica->onChange = [&] { ++changes; };
    finish(replica->sync());
    EXPECT_EQ(store_->list(false).size(), 3u);
    EXPECT_TRUE(store_->idsWithoutLocalBody().empty());  // prefetched
    EXPECT_GT(changes, 0);
    // Nothing has been made locally yet, so no merge is sent.
    EXPECT_TRUE(sent("merge").empty());

    const ClipMetadata mine = clip("made on the replica");
    ASSERT_TRUE(store_->insert(mine, ClipPayload::fromText("made on the replica")));
    // The second cycle pushes the local clip, and the host then holds its body.
    finish(replica->sync());
    EXPECT_TRUE(host_->contains(mine.id));
    EXPECT_EQ(host_->payload(mine.id, false).text(), "made on the replica");
    EXPECT_EQ(replica->pendingCount(), 0);
    EXPECT_EQ(replica->conflicts, 0);
    // The outbox of desktop intents is empty once the merge is accepted.
    EXPECT_TRUE(store_->desktopIntentIDs().empty());

    // A cycle with no changes still sends exactly one pull, and no merge or board request.
    clearSent();
    finish(replica->sync());
    EXPECT_TRUE(sent("merge").empty());
    EXPECT_TRUE(sent("board").empty());
    EXPECT_EQ(sent("pull").size(), 1u);
}

TEST_F(DesktopReplicaTest, AnswersThatEndTheCycle) {
    struct Case {
        const char* name;
        std::string method;
        SyncResponse answer;
        std::string expected;
        bool pulls;
    };
    SyncResponse withoutRecord("", true, std::nullopt);
    // In each case one method gets the scripted answer. A refused or record-less merge ends the
    // cycle before the pull and keeps the change pending. An unknown dictionary method is
    // tolerated. A refused dictionary or pull fails the cycle after the pull has been sent.
    const Case cases[] = {
        {"older mothership", "merge", refusal("unknown_method"),
         "保存エラー: 母艦のQuorvelを更新してください。未送信の変更はこのPCに保持しています。", false},
        {"busy vault", "merge", refusal("vault_busy"), PasteError::storage("vault_busy").errorDescription(), false},
        {"no record", "merge", withoutRecord, "保存エラー: 同期が中断しました。変更は保持しています。", false},
        {"dictionary unknown", "dictionary", refusal("unknown_method"), "no failure", true},
        {"dictionary refused", "dictionary", refusal("bad"), "保存エラー: 辞書の同期は次の接続で再開します。", true},
        {"pull refused", "pull", refusal("bad"), "保存エラー: 母艦の一覧を取得できませんでした。", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case makes a new local clip. store_ is shared across cases, so the clips of earlier
        // cases are already on the host.
        const ClipMetadata mine = clip(std::string("local ") + c.name);
        ASSERT_TRUE(store_->insert(mine, ClipPayload::fromText(mine.text)));
        script_ = [&](const SyncRequest& request) -> std::optional<SyncResponse> {
            if (request.method == c.method) return c.answer;
            return std::nullopt;
        };
        clearSent();
        auto replica = makeReplica();
        EXPECT_EQ(failureText([&] { finish(replica->sync()); }), c.expected);
        EXPECT_EQ(!sent("pull").empty(), c.pulls);
        if (c.method == "merge") {
            // A failed merge marks the pending entry as attempted, and the host does not get the
            // clip.
            EXPECT_TRUE(replica->state().pending.at(mine.id).attempted.value_or(false));
            EXPECT_FALSE(host_->contains(mine.id));
        }
        script_ = nullptr;
        finish(replica->sync());  // a sound mothership takes the change
        EXPECT_TRUE(host_->contains(mine.id));
        EXPECT_EQ(replica->pendingCount(), 0);
    }
}

TEST_F(DesktopReplicaTest, ARefusedEntryIsMarkedAndRetriedLaterWhileTheCycleGoesOn) {
    // A clock six minutes ahead stamps versions the mothership refuses for good.
    ManualClock ahead(Clock::system().nowMillis() + 6 * 60'000);
    // Only the replica store runs ahead. The replica keeps clock_, so retry timing follows clock_.
    store_ = openStore(replicaDir_, replicaVault_, replicaKey_, ahead);
    ASSERT_TRUE(host_->insert(clip("from the host"), ClipPayload::fromText("from the host")));
    const ClipMetadata mine = clip("ahead of time");
    ASSERT_TRUE(store_->insert(mine, ClipPayload::fromText("ahead of time")));
    auto replica = makeReplica();
    std::vector<QString> refused;
    // Collects the clip id of each refused signal.
    QObject::connect(replica.get(), &DesktopReplica::refused, [&](QString id, QString) { refused.push_back(id); });

    finish(replica->sync());
    EXPECT_EQ(store_->list(false).size(), 2u);  // the pull ran
    // The refused merge is kept in failedEntries and does not end the cycle.
    ASSERT_EQ(replica->failedEntries().count(mine.id), 1u);
    EXPECT_EQ(refused, std::vector<QString>{QString::fromStdString(mine.id)});
    EXPECT_EQ(sent("merge").size(), 1u);
    EXPECT_TRUE(store_->desktopIntentIDs().size() == 1u);  // data kept

    finish(replica->sync());
    EXPECT_EQ(sent("merge").size(), 1u);  // waiting for its retry
    // Past firstRetryMillis the entry is sent again. It reuses the first attempt's mutation id, is
    // refused again, and is not reported a second time.
    clock_.advance(DesktopReplica::firstRetryMillis + 1);
    finish(replica->sync());
    EXPECT_EQ(sent("merge").size(), 2u);
    EXPECT_EQ(sent("merge")[0].mutationID, sent("merge")[1].mutationID);
    EXPECT_EQ(refused.size(), 1u);  // reported once
    EXPECT_FALSE(host_->contains(mine.id));
}

TEST_F(DesktopReplicaTest, TheVaultBoardNeverLeavesAndARefusedBoardDoesNotStopThePull) {
    // Of the boards made here, only "Work" is expected to be sent. " API" and "api" never leave
    // the replica.
    for (const char* name : {" API", "api", "Work"}) {
        Pinboard board;
        board.name = name;
        board.wall = clock_.nowMillis();
        board.node = "mac";
        store_->saveBoard(board);
    }
    Pinboard refusedBoard;
    refusedBoard.name = "Refused";
    refusedBoard.wall = clock_.nowMillis();
    refusedBoard.node = "mac";
    store_->saveBoard(refusedBoard);
    ASSERT_TRUE(host_->insert(clip("host"), ClipPayload::fromText("host")));
    // Only the board named "Refused" is refused, with missing_board; every other request goes to
    // the real responder.
    script_ = [&](const SyncRequest& request) -> std::optional<SyncResponse> {
        if (request.method == "board" && request.board->name == "Refused") return refusal("missing_board");
        return std::nullopt;
    };
    auto replica = makeReplica();
    finish(replica->sync());
    std::set<std::string> names;
    for (const SyncRequest& request : sent("board")) names.insert(request.board->name);
    // "Refused" was tried and "Work" went through. The pull still ran, as the single host clip in
    // the store shows.
    EXPECT_EQ(names, (std::set<std::string>{"Refused", "Work"}));
    EXPECT_EQ(store_->list(false).size(), 1u);
    // A refused board is kept in failedEntries under "board:" followed by its id.
    EXPECT_EQ(replica->failedEntries().count("board:" + refusedBoard.id), 1u);
    std::set<std::string> hostBoards;
    for (const Pinboard& board : host_->boards()) hostBoards.insert(board.name);
    EXPECT_EQ(hostBoards, (std::set<std::string>{"Work"}));
}

TEST_F(DesktopReplicaTest, ACrashLeavesNeitherOrphansNorDoublePushesNorLostBases) {
    ASSERT_TRUE(host_->insert(clip("host"), ClipPayload::fromText("host")));
    const ClipMetadata mine = clip("staged before a crash");
    ASSERT_TRUE(store_->insert(mine, ClipPayload::fromText(mine.text)));
    // The capture wrote the outbox row, then the process ended before the state was saved.
    store_->stageDesktopIntent("ORPHAN-MUTATION", *store_->desktopSnapshot(mine.id));
    // A pulled record was applied, then the process ended before the page was saved.
    const SyncPage page = host_->syncPage(0, 100, clock_.nowSeconds());
    ASSERT_EQ(page.records.size(), 1u);
    store_->applyDesktopRecordWithBase(page.records.front());

    // Building the replica already drops the orphan intent and takes the applied record's base
    // from the library, before any sync runs.
    auto replica = makeReplica();
    EXPECT_TRUE(store_->desktopIntentIDs().empty());
    EXPECT_EQ(replica->state().bases.at(page.records.front().metadata.id), page.records.front().version);
    finish(replica->sync());
    EXPECT_EQ(sent("merge").size(), 1u);  // the local clip only, never the pulled one
    EXPECT_EQ(sent("merge").front().record->metadata.id, mine.id);
    // The second cycle sends no further merge, so the local clip is pushed once only.
    finish(replica->sync());
    EXPECT_EQ(sent("merge").size(), 1u);
    EXPECT_TRUE(store_->desktopIntentIDs().empty());
}

TEST_F(DesktopReplicaTest, APageThatFailsHalfwayKeepsTheRecordsBeforeItWithTheirBasesButNotItsCursor) {
    const auto [kept, broken] = keptAndBroken();
    script_ = [&](const SyncRequest& request) -> std::optional<SyncResponse> {
        if (request.method != "pull") return std::nullopt;
        SyncResponse answer("", true, std::nullopt);
        // A page holding the good record and then the broken one, with cursor 7.
        answer.page = SyncPage{{kept, broken}, {}, 7, false};
        return answer;
    };
    {
        auto replica = makeReplica();
        EXPECT_EQ(failureText([&] { finish(replica->sync()); }), PasteError::integrity().errorDescription());
        // The page never completed, so its cursor is not taken and the next pull repeats the page.
        EXPECT_EQ(replica->state().cursor, 0);
        // Committed with its base before any save of the state.
        const auto applied = store_->syncRecord(kept.metadata.id);
        ASSERT_TRUE(applied);
        EXPECT_EQ(applied->version, kept.version);
        EXPECT_EQ(store_->desktopBases().at(kept.metadata.id), kept.version);
        EXPECT_FALSE(store_->contains(broken.metadata.id));
    }
    script_ = nullptr;
    // A new replica reads the base back from the library, so the applied record is not taken for a
    // local change.
    auto again = makeReplica();
    EXPECT_EQ(again->state().bases.at(kept.metadata.id), kept.version);
    EXPECT_EQ(again->state().cursor, 0);
    finish(again->sync());
    EXPECT_TRUE(sent("merge").empty());  // the applied record is no local change
}

TEST_F(DesktopReplicaTest, BasesOfAnOlderStateFileMoveIntoTheLibraryWhereNewerOnesStay) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(host_->insert(clip("host " + std::to_string(i)), ClipPayload::fromText("host " + std::to_string(i))));
    DesktopReplicaState older;
    {
        auto replica = makeReplica();
        finish(replica->sync());
        older = replica->state();
    }
    ASSERT_EQ(older.bases.size(), 3u);
    // The file as an earlier version wrote it: every base in it, the library holding one newer base.
    const std::string newer = older.bases.begin()->first;
    const SyncVersion newerVersion = store_->syncVersions().at(newer);
    // The file's base for this clip is made older than the one the library will hold.
    older.bases.begin()->second = SyncVersion{1, 0, "old"};
    // The library is left with only the newer base.
    store_->execute("DELETE FROM desktop_bases");
    store_->saveDesktopBase(newer, newerVersion);
    store_->saveDesktopState(older);

    // On load, the file's bases move into the library, except where the library already holds one,
    // which wins. The file is then saved without bases, and its cursor carries over.
    auto replica = makeReplica();
    const auto current = store_->syncVersions();
    const std::map<std::string, SyncVersion> versions(current.begin(), current.end());
    EXPECT_EQ(replica->state().bases, versions);
    EXPECT_EQ(store_->desktopBases(), versions);
    EXPECT_TRUE(store_->loadDesktopState<DesktopReplicaState>()->bases.empty());
    EXPECT_EQ(replica->state().cursor, older.cursor);
    clearSent();
    finish(replica->sync());
    EXPECT_TRUE(sent("merge").empty());  // no pulled record goes back
}

TEST_F(DesktopReplicaTest, ACaptureSeesEveryChangeAfterOneThatTookNothing) {
    const ClipMetadata first = clip("first");
    ASSERT_TRUE(store_->insert(first, ClipPayload::fromText("first")));
    auto replica = makeReplica();
    finish(replica->sync());
    ASSERT_EQ(replica->pendingCount(), 0);
    // Every item is held either as its base or as a pending entry at its current version.
    const auto everyItemHeld = [&]() -> ::testing::AssertionResult {
        for (const auto& [id, version] : store_->syncVersions()) {
            const auto base = replica->state().bases.find(id);
            const auto entry = replica->state().pending.find(id);
            // An item fails when neither its base nor its pending entry matches its current
            // version.
            if ((base == replica->state().bases.end() || base->second != version) &&
                (entry == replica->state().pending.end() || entry->second.record.version != version))
                return ::testing::AssertionFailure() << id << " not captured";
        }
        return ::testing::AssertionSuccess();
    };
    const ClipMetadata local = clip("local");
    struct Step {
        const char* name;
        std::function<void()> run;
    };
    const Step steps[] = {
        {"an insert", [&] { ASSERT_TRUE(store_->insert(local, ClipPayload::fromText("local"))); }},
        {"a rename", [&] {
             // Advancing the clock gives the rename a version that differs from the captured one.
             clock_.advance(10);
             auto renamed = *store_->syncRecord(first.id);
             renamed.metadata.title = "renamed";
             store_->update(renamed.metadata);
         }},
        {"a write by another connection", [&] {
             // A second connection to the same file. Its insert must be seen even though it does
             // not go through store_.
             ClipStore other(replicaDir_ / "library.sqlite", replicaKey_, replicaVault_.vault);
             ASSERT_TRUE(other.insert(clip("other"), ClipPayload::fromText("other")));
         }},
        {"a raw statement", [&] { store_->execute("UPDATE items SET updated=updated+1 WHERE id='" + local.id + "'"); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        replica->capturePending();  // takes nothing, so the next one may be spared while nothing changes
        ASSERT_TRUE(everyItemHeld());
        step.run();
        // The step must leave something uncaptured, or the check after the next capture would
        // prove nothing.
        ASSERT_FALSE(everyItemHeld());
        replica->capturePending();
        EXPECT_TRUE(everyItemHeld());
    }
}

TEST_F(DesktopReplicaTest, StopEndsTheOperationUnderWayAndReleaseKeepsUnsavedWork) {
    {
        std::mutex gate;
        std::condition_variable opened;
        bool open = false;
        // Each pull waits on the gate until the test opens it, so stop() lands while the pull is
        // in flight.
        script_ = [&](const SyncRequest& request) -> std::optional<SyncResponse> {
            if (request.method == "pull") {
                std::unique_lock lock(gate);
                opened.wait(lock, [&] { return open; });
            }
            return std::nullopt;
        };
        auto replica = makeReplica();
        Outcome cycle;
        QCoro::Task<void> running = settleVoid(replica->sync(), &cycle);
        ASSERT_TRUE(testing::waitUntil([&] { return !sent("pull").empty(); }));
        replica->stop();
        {
            // open is set under the lock and then notified, so the waiting transport thread cannot
            // miss it.
            std::lock_guard lock(gate);
            open = true;
        }
        opened.notify_all();
        ASSERT_TRUE(testing::waitUntil([&] { return cycle.done; }));
        // The cycle ends with DesktopCancelled, shown as "cancelled", and goes no further: no
        // bodies or dictionary request follows.
        EXPECT_EQ(failureText([&] { std::rethrow_exception(cycle.error); }), "cancelled");
        EXPECT_TRUE(sent("bodies").empty() && sent("dictionary").empty());
        script_ = nullptr;
        finish(replica->sync());  // the next cycle runs normally
        EXPECT_EQ(sent("dictionary").size(), 1u);
    }
    {
        // A search that fails halfway has accepted a record; its base is in the library, not the file.
        store_ = openStore(localDir_, localVault_, localKey_);
        const auto [kept, broken] = keptAndBroken();
        script_ = [&](const SyncRequest& request) -> std::optional<SyncResponse> {
            SyncResponse answer("", true, std::nullopt);
            answer.records = std::vector<SyncRecord>{kept, broken};
            // Only the search request is answered from the script, with kept followed by broken.
            return request.method == "search" ? std::optional(answer) : std::nullopt;
        };
        auto replica = makeReplica();
        EXPECT_EQ(failureText([&] { finish(replica->search("kept")); }), PasteError::integrity().errorDescription());
        // Destroying the replica leaves a saved state file. Its bases are empty, while the library
        // holds kept's base.
        replica.reset();
        const auto saved = store_->loadDesktopState<DesktopReplicaState>();
        ASSERT_TRUE(saved);
        EXPECT_TRUE(saved->bases.empty());
        EXPECT_EQ(store_->desktopBases().at(kept.metadata.id), kept.version);
    }
}

TEST_F(DesktopReplicaTest, PrefetchAsksInBatchesWithinOneCycleLimit) {
    struct Case {
        int clips;
        std::vector<std::size_t> first;
        std::vector<std::size_t> second;
    };
    // Bodies are asked for 32 ids at a time, with at most ten batches per cycle. 33 clips take 32
    // + 1. 340 clips take ten batches of 32 in the first cycle and the remaining 20 in the next.
    const Case cases[] = {{33, {32, 1}, {}}, {340, {32, 32, 32, 32, 32, 32, 32, 32, 32, 32}, {20}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clips);
        // Fresh host and replica directories per case. Every field the transport and replica read
        // is rebuilt before makeReplica.
        testing::TempDir hostDir, replicaDir;
        host_ = openStore(hostDir, hostVault_, hostKey_);
        registry_ = std::make_shared<PeerRegistry>(hostDir.path(), hostKey_);
        ticket_ = registry_->add("replica", "127.0.0.1", 43219, std::string(64, 'a'), true);
        responder_ = std::make_shared<SyncResponder>(host_, registry_);
        store_ = openStore(replicaDir, replicaVault_, replicaKey_);
        ClipMetadata old = clip("older than ninety days");
        // 91 days old. This is the one clip still without a local body at the end, so its body is
        // never prefetched.
        old.timestamp = clock_.nowSeconds() - 91 * 86400.0;
        ASSERT_TRUE(host_->insert(old, ClipPayload::fromText(old.text)));
        for (int i = 0; i < c.clips; ++i) ASSERT_TRUE(host_->insert(clip("clip " + std::to_string(i)), ClipPayload::fromText("body " + std::to_string(i))));
        auto replica = makeReplica();
        for (const auto& expected : {c.first, c.second}) {
            clearSent();
            finish(replica->sync());
            std::vector<std::size_t> sizes;
            for (const SyncRequest& request : sent("bodies")) sizes.push_back(request.itemIDs->size());
            EXPECT_EQ(sizes, expected);
        }
        EXPECT_EQ(store_->idsWithoutLocalBody().size(), 1u);  // the old one only
    }
}

TEST_F(DesktopReplicaTest, ARestartedChangeLogIsPulledAgainAndThePageCapEndsThePullNormally) {
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(host_->insert(clip("c" + std::to_string(i)), ClipPayload::fromText("c")));
    auto replica = makeReplica();
    std::vector<QString> notes;
    QObject::connect(replica.get(), &DesktopReplica::note, [&](QString text) { notes.push_back(text); });
    finish(replica->sync());
    const std::int64_t cursor = replica->state().cursor;
    ASSERT_GT(cursor, 0);

    bool first = true;
    script_ = [&](const SyncRequest& request) -> std::optional<SyncResponse> {
        // Only the first pull is answered, with an empty page whose cursor is one behind the saved
        // one.
        if (request.method != "pull" || !first) return std::nullopt;
        first = false;
        SyncResponse answer("", true, std::nullopt);
        answer.page = SyncPage{{}, {}, cursor - 1, false};
        return answer;
    };
    finish(replica->sync());
    // The replica notes this once, pulls from 0 again, and ends back at the saved cursor.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(sent("pull").back().cursor, 0);
    EXPECT_EQ(replica->state().cursor, cursor);

    script_ = [&](const SyncRequest& request) -> std::optional<SyncResponse> {
        if (request.method != "pull") return std::nullopt;
        SyncResponse answer("", true, std::nullopt);
        // Every page moves the cursor on by one and claims that more follows, so only the page
        // limit can stop the pull.
        answer.page = SyncPage{{}, {}, *request.cursor + 1, true};
        return answer;
    };
    clearSent();
    finish(replica->sync());
    EXPECT_EQ(sent("pull").size(), static_cast<std::size_t>(DesktopReplica::maxPages));
    // Each of the maxPages pages moved the cursor on by one.
    EXPECT_EQ(replica->state().cursor, cursor + DesktopReplica::maxPages);
    EXPECT_EQ(notes.back(), QStringLiteral("履歴が多いため、次の同期で続きを取得します。"));
    EXPECT_EQ(sent("dictionary").size(), 1u);  // the cycle went on
}

TEST_F(DesktopReplicaTest, SearchFetchAndProtectedBodies) {
    auto replica = makeReplica();
    // Nothing accepted: nothing written.
    const auto none = finish(replica->search(std::string(300, 'q')));
    EXPECT_TRUE(none.empty());
    // The 300-character query is cut to maxQueryCharacters before it is sent.
    EXPECT_EQ(Text::characterCount(*sent("search").front().query), DesktopReplica::maxQueryCharacters);
    // No state file is written when nothing was accepted.
    EXPECT_FALSE(std::filesystem::exists(replicaDir_ / "desktop-state.enc"));

    const ClipMetadata found = clip("needle in the host");
    ASSERT_TRUE(host_->insert(found, ClipPayload::fromText(found.text)));
    EXPECT_EQ(finish(replica->search("needle")), std::vector<std::string>{found.id});
    EXPECT_TRUE(std::filesystem::exists(replicaDir_ / "desktop-state.enc"));

    ClipMetadata secret = clip("protected");
    ASSERT_TRUE(host_->insert(secret, ClipPayload::fromText("hunter2-password"), true));
    // The mothership's refusal passes through; a protected record answered anyway is refused here.
    EXPECT_EQ(failureText([&] { finish(replica->fetch(secret.id, false)); }),
              PasteError::storage("vault_access_not_enabled").errorDescription());
    // The script answers a payload request with the protected record and its body anyway; the
    // replica refuses this with secretLocked.
    script_ = [&](const SyncRequest& request) -> std::optional<SyncResponse> {
        SyncResponse answer("", true, std::nullopt);
        answer.record = host_->syncRecord(secret.id);
        answer.payload = ClipPayload::fromText("hunter2-password");
        return request.method == "payload" ? std::optional(answer) : std::nullopt;
    };
    EXPECT_EQ(failureText([&] { finish(replica->fetch(secret.id, false)); }), PasteError::secretLocked().errorDescription());
    script_ = nullptr;
    finish(replica->sync());
    const auto listed = store_->list(false);
    const auto held = std::find_if(listed.begin(), listed.end(), [&](const ClipMetadata& m) { return m.id == secret.id; });
    ASSERT_NE(held, listed.end());
    ASSERT_TRUE(held->isSecret);
    clearSent();
    // prepareBody is called twice for the same protected item.
    finish(replica->prepareBody(*held));
    finish(replica->prepareBody(*held));
    EXPECT_EQ(sent("payload").size(), 1u);  // the cached body is not fetched again
    // The fetched body is held as a desktop secret.
    EXPECT_TRUE(store_->hasDesktopSecret(secret.id));

    // With active off, a search ends as cancelled.
    replica->active = false;
    EXPECT_EQ(failureText([&] { finish(replica->search("x")); }), "cancelled");
}

TEST_F(DesktopReplicaTest, HistoryImportInBatchesBesideTheTimerAndOnlyOnce) {
    auto local = openStore(localDir_, localVault_, localKey_);
    const ClipMetadata shared = clip("host version", "SHARED-ID");
    ASSERT_TRUE(host_->insert(shared, ClipPayload::fromText("host version")));
    ASSERT_TRUE(local->insert(clip("local version", "SHARED-ID"), ClipPayload::fromText("local version")));
    // 69 plain clips, plus SHARED-ID held locally with a different body, make the 70 the import
    // adds; the protected clip is not among them.
    for (int i = 0; i < 69; ++i) ASSERT_TRUE(local->insert(clip("local " + std::to_string(i)), ClipPayload::fromText("local " + std::to_string(i))));
    ASSERT_TRUE(local->insert(clip("protected local"), ClipPayload::fromText("secret"), true));
    // Only "Team" is expected to arrive on the replica; " API" and "Api" stay out.
    for (const char* name : {" API", "Api", "Team"}) {
        Pinboard board;
        board.name = name;
        local->saveBoard(board);
    }
    auto replica = makeReplica();
    finish(replica->sync());  // the replica holds the host's version of SHARED-ID
    clearSent();

    // The timer's cycle and the import overlap.
    Outcome timer;
    // The timer's cycle starts and keeps running while the import runs on this thread.
    QCoro::Task<void> timerCycle = settleVoid(replica->sync(), &timer);
    const auto counts = finish(replica->importLocalHistory(local));
    ASSERT_TRUE(testing::waitUntil([&] { return timer.done; }));
    EXPECT_FALSE(timer.error);
    EXPECT_EQ(counts.added, 70);
    EXPECT_EQ(counts.skipped, 0);
    std::vector<std::size_t> sizes;
    for (const SyncRequest& request : sent("fingerprints")) sizes.push_back(request.itemIDs->size());
    // The 70 ids are compared in batches of 32: 32, 32 and 6.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{32, 32, 6}));
    std::set<std::string> mutations;
    // Every merge carries its own mutation id.
    for (const SyncRequest& request : sent("merge")) EXPECT_TRUE(mutations.insert(*request.mutationID).second);
    EXPECT_EQ(mutations.size(), 70u);
    // The mothership keeps its own SHARED-ID and the local version beside it.
    EXPECT_EQ(host_->payload("SHARED-ID", false).text(), "host version");
    // 71 items: the host's own SHARED-ID, the local version beside it, and the 69 local clips.
    EXPECT_EQ(host_->list(false).size(), 71u);
    std::set<std::string> boards;
    for (const Pinboard& board : store_->boards()) boards.insert(board.name);
    EXPECT_EQ(boards, (std::set<std::string>{"Team"}));
    EXPECT_TRUE(replica->state().localHistoryImported.value_or(false));

    // SHARED-ID still differs from the mothership's version, so it is offered again.
    const auto again = finish(replica->importLocalHistory(local));
    EXPECT_EQ(again.added, 1);
    EXPECT_EQ(again.skipped, 69);

    // A mothership that does not know fingerprints makes the import fail with the message asking
    // to update it first.
    script_ = [](const SyncRequest& request) -> std::optional<SyncResponse> {
        if (request.method == "fingerprints") return refusal("unknown_method");
        return std::nullopt;
    };
    EXPECT_EQ(failureText([&] { finish(replica->importLocalHistory(local)); }),
              "保存エラー: 母艦を更新してから履歴の追加を実行してください。元データは保持しています。");
}

// The mothership's copy changes after the replica pulled it (while the import compares): it keeps
// that edit and the local version beside it, and the replica sends back no third version.
TEST_F(DesktopReplicaTest, HistoryImportKeepsAnEditMadeOnTheMothershipAfterThePull) {
    const std::string id = "SHARED-ID";
    const struct {
        const char* name;
        std::function<void()> edit;
        std::string title, body;  // the mothership's copy afterwards
    } cases[] = {
        {"renamed",
         [&] {
             ClipMetadata renamed = host_->syncRecord(id)->metadata;
             renamed.title = "renamed on the mothership";
             host_->update(renamed);
         },
         "renamed on the mothership", "host body"},
        {"body edited",
         [&] { host_->editText(id, host_->syncRecord(id)->version, ClipPayload::fromText("edited on the mothership")); },
         "shared", "edited on the mothership"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir hostDir, replicaDir, localDir;
        host_ = openStore(hostDir, hostVault_, hostKey_);
        registry_ = std::make_shared<PeerRegistry>(hostDir.path(), hostKey_);
        ticket_ = registry_->add("replica", "127.0.0.1", 43219, std::string(64, 'a'), true);
        responder_ = std::make_shared<SyncResponder>(host_, registry_);
        store_ = openStore(replicaDir, replicaVault_, replicaKey_);
        auto local = openStore(localDir, localVault_, localKey_);
        ASSERT_TRUE(host_->insert(clip("shared", id), ClipPayload::fromText("host body")));
        ASSERT_TRUE(local->insert(clip("shared", id), ClipPayload::fromText("local body")));
        auto replica = makeReplica();
        finish(replica->sync());
        ASSERT_EQ(store_->payload(id, false).text(), "host body");

        bool edited = false;
        // The edit runs inside the transport on the first fingerprints request, after the replica
        // pulled the host's copy.
        script_ = [&](const SyncRequest& request) -> std::optional<SyncResponse> {
            if (request.method == "fingerprints" && !edited) {
                edited = true;
                c.edit();
            }
            return std::nullopt;
        };
        const auto counts = finish(replica->importLocalHistory(local));
        script_ = nullptr;
        ASSERT_TRUE(edited);
        EXPECT_EQ(counts.added, 1);
        // The host keeps the copy it had when the import finished, edit included.
        const auto kept = host_->syncRecord(id);
        EXPECT_EQ(kept->metadata.title, c.title);
        EXPECT_EQ(host_->payload(id, false).text(), c.body);
        std::vector<std::string> others;
        for (const ClipMetadata& item : host_->list(false))
            if (item.id != id) others.push_back(host_->payload(item.id, false).text());
        // Exactly one other item exists, and it carries the local body.
        EXPECT_EQ(others, std::vector<std::string>{"local body"});
        EXPECT_EQ(replica->pendingCount(), 0);
        // Nothing is left pending, and the replica holds the same body as the mothership.
        EXPECT_EQ(store_->payload(id, false).text(), c.body);
    }
}

}  // namespace
}  // namespace quorvel
