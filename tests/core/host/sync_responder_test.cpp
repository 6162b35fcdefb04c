#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>

#include "core/host/peer_registry.h"
#include "core/host/sync_responder.h"
#include "core/util/digest.h"
#include "core/util/files.h"
#include "core/host/host_fixture.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// A user at the mothership who answers only when the test says so.
class WaitingAuthenticator final : public Authenticator {
public:
    void answer(AuthenticationOutcome outcome) {
        std::lock_guard guard(mutex_);
        answers_.push_back(outcome);
        changed_.notify_all();
    }
    // Blocks until a prompt is showing.
    void awaitPrompt() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return prompts_ > 0; });
    }
    int prompts() {
        std::lock_guard guard(mutex_);
        return prompts_;
    }
    // Blocks until every given answer has been taken by a prompt.
    void awaitAnswersTaken() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return answers_.empty(); });
    }

protected:
    AuthenticationOutcome verifyUser(const std::string&) override {
        std::unique_lock lock(mutex_);
        ++prompts_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !answers_.empty(); });
        const AuthenticationOutcome outcome = answers_.front();
        answers_.pop_front();
        changed_.notify_all();
        return outcome;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<AuthenticationOutcome> answers_;
    int prompts_ = 0;
};

constexpr double kNow = 1'700'000'000;

class SyncResponderTest : public ::testing::Test {
protected:
    SyncResponderTest() {
        responder_->dictionaryChanged = [this] { ++dictionaryChanges_; };
        plain_ = registry_->add("plain", "mac.local", 43219, std::string(64, 'a'), false);
        trusted_ = registry_->add("trusted", "mac.local", 43219, std::string(64, 'a'), true);
    }

    SyncRequest request(const PairingTicket& peer, std::string method) const {
        SyncRequest r(peer.peerID, peer.token, std::move(method));
        return r;
    }
    SyncResponse respond(const SyncRequest& r) { return responder_->respond(r); }
    static std::string error(const SyncResponse& response) { return response.error.value_or("<ok>"); }

    ClipMetadata clip(const std::string& id, const std::string& text, double timestamp = kNow - 60,
                      std::optional<std::string> board = std::nullopt) {
        ClipMetadata metadata;
        metadata.id = id;
        metadata.title = "title " + id;
        metadata.text = text;
        metadata.source = "Mac";
        metadata.timestamp = timestamp;
        metadata.boardID = std::move(board);
        return metadata;
    }
    void insert(const ClipMetadata& metadata, const std::string& body) {
        ASSERT_TRUE(store_->insert(metadata, ClipPayload::fromText(body)));
    }
    void insertSecret(const std::string& id) {
        ClipMetadata metadata = clip(id, "");
        metadata.isSecret = true;
        ASSERT_TRUE(store_->insert(metadata, ClipPayload::fromText("hidden-body-" + id)));
    }

    testing::TempDir dir_;
    ManualClock clock_{static_cast<std::int64_t>(kNow * 1000)};
    std::shared_ptr<WaitingAuthenticator> user_ = std::make_shared<WaitingAuthenticator>();
    std::shared_ptr<testing::MemoryKeychain> keychain_ = std::make_shared<testing::MemoryKeychain>(user_);
    std::shared_ptr<KeychainVault> vault_ = std::make_shared<KeychainVault>(keychain_);
    Bytes key_ = Digest::randomBytes(32);
    std::shared_ptr<ClipStore> store_ = std::make_shared<ClipStore>(dir_ / "library.sqlite", key_, vault_, clock_);
    std::shared_ptr<PeerRegistry> registry_ = std::make_shared<PeerRegistry>(dir_.path(), key_);
    SyncResponder::Options options_{};
    std::shared_ptr<SyncResponder> responder_ =
        std::make_shared<SyncResponder>(store_, registry_, nullptr, options_, clock_);
    int dictionaryChanges_ = 0;
    PairingTicket plain_;
    PairingTicket trusted_;
};

TEST_F(SyncResponderTest, RefusalsCarryOnlyTheCommonFields) {
    struct Case {
        const char* name;
        std::function<void(SyncRequest&)> change;
        const char* code;
    };
    const Case cases[] = {
        {"wrong token", [](SyncRequest& r) { r.token = std::string(44, 'A'); }, "unauthorized_peer"},
        {"version 2", [](SyncRequest& r) { r.version = 2; }, "unauthorized_peer"},
        {"token of 257 characters", [](SyncRequest& r) { r.token = std::string(257, 'A'); }, "unauthorized_peer"},
        {"unknown device", [](SyncRequest& r) { r.peerID = "nobody"; }, "unauthorized_peer"},
        {"method in other case", [](SyncRequest& r) { r.method = "Ping"; }, "unknown_method"},
        {"unknown method", [](SyncRequest& r) { r.method = "drop"; }, "unknown_method"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncRequest r = request(plain_, "pull");
        c.change(r);
        const SyncResponse response = respond(r);
        EXPECT_FALSE(response.ok);
        EXPECT_EQ(error(response), c.code);
        Json::Value json = response.toJson();
        std::set<std::string> keys;
        for (auto it = json.begin(); it != json.end(); ++it) keys.insert(it.key());
        EXPECT_EQ(keys, (std::set<std::string>{"version", "requestID", "ok", "error", "serverTime"}));
        EXPECT_EQ(response.requestID, r.requestID);
        EXPECT_EQ(response.serverTime, kNow);
    }
    registry_->revoke(plain_.peerID);
    EXPECT_EQ(error(respond(request(plain_, "ping"))), "unauthorized_peer");
}

TEST_F(SyncResponderTest, AnUnreadableRegistryFailsEveryRequest) {
    Files::writeAtomic(registry_->file(), Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29});
    EXPECT_EQ(error(respond(request(trusted_, "ping"))), "operation_failed");
    RequestCredentials credentials{1, trusted_.peerID, trusted_.token, "r", false};
    EXPECT_EQ(error(*responder_->admit(credentials)), "operation_failed");
}

TEST_F(SyncResponderTest, AdmissionRefusesStrangersAsRespondWouldAndRespondStillAuthorises) {
    const RequestCredentials paired{1, plain_.peerID, plain_.token, "r", false};
    struct Case {
        const char* name;
        std::function<void(RequestCredentials&)> change;
    };
    const Case cases[] = {
        {"wrong token", [](RequestCredentials& c) { c.token = std::string(44, 'A'); }},
        {"version 2", [](RequestCredentials& c) { c.version = 2; }},
        {"token of 257 characters", [](RequestCredentials& c) { c.token = std::string(257, 'A'); }},
        {"unknown device", [](RequestCredentials& c) { c.peerID = "nobody"; }},
        {"credentials too long to keep", [](RequestCredentials& c) { c.overLong = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestCredentials credentials = paired;
        c.change(credentials);
        const std::optional<SyncResponse> refusal = responder_->admit(credentials);
        ASSERT_TRUE(refusal);
        EXPECT_FALSE(refusal->ok);
        EXPECT_EQ(error(*refusal), "unauthorized_peer");
        EXPECT_EQ(refusal->requestID, "r");
        EXPECT_EQ(refusal->serverTime, kNow);
    }
    EXPECT_FALSE(responder_->admit(paired));
    // Revoked after its frame was admitted: the decoded request is refused all the same.
    registry_->revoke(plain_.peerID);
    EXPECT_EQ(error(respond(request(plain_, "ping"))), "unauthorized_peer");
    EXPECT_TRUE(responder_->admit(paired));
}

TEST_F(SyncResponderTest, PingSummaryPullAndSearch) {
    insert(clip("a", "alpha text"), "alpha text");
    insert(clip("b", "beta text"), "beta text");
    EXPECT_TRUE(respond(request(plain_, "ping")).ok);

    const SyncResponse summary = respond(request(plain_, "summary"));
    ASSERT_TRUE(summary.summary);
    EXPECT_EQ(summary.summary->items, 2);
    EXPECT_FALSE(summary.page);

    const SyncResponse pull = respond(request(plain_, "pull"));
    ASSERT_TRUE(pull.page);
    EXPECT_EQ(pull.page->records.size(), 2u);
    SyncRequest after = request(plain_, "pull");
    after.cursor = pull.page->cursor;
    EXPECT_TRUE(respond(after).page->records.empty());

    EXPECT_EQ(respond(request(plain_, "search")).records->size(), 2u);
    SyncRequest search = request(plain_, "search");
    search.query = "ALPHA";
    const SyncResponse found = respond(search);
    ASSERT_EQ(found.records->size(), 1u);
    EXPECT_EQ(found.records->front().metadata.id, "a");
}

TEST_F(SyncResponderTest, PullPagesHoldAtMostOneHundredRecords) {
    for (int i = 0; i < 150; ++i) insert(clip("c" + std::to_string(i), "t"), "t");
    const SyncResponse first = respond(request(plain_, "pull"));
    EXPECT_EQ(first.page->records.size(), 100u);
    EXPECT_TRUE(first.page->hasMore);
}

TEST_F(SyncResponderTest, BodiesDecidesPerItemWhatToAnswer) {
    const std::string longText(3000, 'x');
    insert(clip("fresh", longText), longText);
    insert(clip("old", "old", kNow - 7'776'001), "old body");
    store_->saveBoard(Pinboard{"board", "Board", 0, 0, 0, 0, ""});
    insert(clip("old-on-board", "kept", kNow - 7'776'001, "board"), "kept body");
    insert(clip("trashed", "gone"), "gone body");
    store_->setDeleted("trashed", true);
    insertSecret("secret");

    SyncRequest r = request(plain_, "bodies");
    r.itemIDs = std::vector<std::string>{"fresh", "old", "old-on-board", "trashed", "secret"};
    const SyncResponse response = respond(r);
    ASSERT_TRUE(response.ok) << error(response);
    ASSERT_EQ(response.records->size(), 5u);
    const auto& records = *response.records;
    EXPECT_EQ(records[0].metadata.text.size(), 2048u);
    ASSERT_TRUE(records[0].payload);
    EXPECT_EQ(records[0].payload->text(), longText);
    EXPECT_FALSE(records[1].payload);
    ASSERT_TRUE(records[2].payload);
    EXPECT_EQ(records[2].payload->text(), "kept body");
    EXPECT_FALSE(records[3].payload);
    EXPECT_TRUE(records[3].deleted);
    EXPECT_FALSE(records[4].payload);
    EXPECT_EQ(records[4].metadata.text, ClipStore::kMaskedText);
    EXPECT_EQ(user_->prompts(), 0);
}

TEST_F(SyncResponderTest, BodiesRefusesMalformedIDListsAndUnknownItems) {
    insert(clip("a", "a"), "a");
    std::vector<std::string> many;
    for (int i = 0; i < 33; ++i) many.push_back("a" + std::to_string(i));
    const std::pair<const char*, std::optional<std::vector<std::string>>> cases[] = {
        {"absent", std::nullopt},
        {"empty", std::vector<std::string>{}},
        {"33 ids", many},
        {"repeated", std::vector<std::string>{"a", "a"}},
        {"id of 161 characters", std::vector<std::string>{std::string(161, 'a')}},
        {"one unknown", std::vector<std::string>{"a", "missing"}},
    };
    for (const auto& [name, ids] : cases) {
        SCOPED_TRACE(name);
        SyncRequest r = request(plain_, "bodies");
        r.itemIDs = ids;
        EXPECT_EQ(error(respond(r)), "operation_failed");
    }
}

TEST_F(SyncResponderTest, BodiesStopsBeforeTheSoftTotal) {
    const std::string big(2560 * 1024, 'b');
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i) {
        const std::string id = "big" + std::to_string(i);
        insert(clip(id, "big"), big + id);
        ids.push_back(id);
    }
    SyncRequest r = request(plain_, "bodies");
    r.itemIDs = ids;
    const SyncResponse response = respond(r);
    ASSERT_TRUE(response.ok) << error(response);
    // Each record is about 3.3 MiB of JSON (Base64): two fit under 8 MiB, the third does not.
    ASSERT_EQ(response.records->size(), 2u);
    EXPECT_EQ((*response.records)[1].metadata.id, "big1");
}

TEST_F(SyncResponderTest, PreviewWithoutAnImageIsUnavailable) {
    insert(clip("text", "words"), "words");
    SyncRequest r = request(plain_, "preview");
    r.itemID = "text";
    EXPECT_EQ(error(respond(r)), "preview_unavailable");
    r.itemID = "missing";
    EXPECT_EQ(error(respond(r)), "operation_failed");
    r.itemID.reset();
    EXPECT_EQ(error(respond(r)), "operation_failed");
}

TEST_F(SyncResponderTest, OrdinaryPayload) {
    const std::string longText(2100, 'y');
    insert(clip("a", longText), longText);
    SyncRequest r = request(plain_, "payload");
    r.itemID = "a";
    const SyncResponse response = respond(r);
    ASSERT_TRUE(response.ok) << error(response);
    EXPECT_EQ(response.payload->text(), longText);
    EXPECT_FALSE(response.record->payload);
    EXPECT_EQ(response.record->metadata.text.size(), 2048u);

    store_->setDeleted("a", true);
    EXPECT_EQ(error(respond(r)), "operation_failed");
    r.itemID = "missing";
    EXPECT_EQ(error(respond(r)), "operation_failed");
}

TEST_F(SyncResponderTest, ProtectedPayloadNeedsVaultAccessAndAskTheUserOnce) {
    insertSecret("s");
    struct Case {
        const char* name;
        const PairingTicket* peer;
        std::optional<bool> includeSecrets;
    };
    const Case refused[] = {
        {"device without vault access", &plain_, true},
        {"request without includeSecrets", &trusted_, std::nullopt},
        {"includeSecrets false", &trusted_, false},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        SyncRequest r = request(*c.peer, "payload");
        r.itemID = "s";
        r.includeSecrets = c.includeSecrets;
        EXPECT_EQ(error(respond(r)), "vault_access_not_enabled");
    }
    EXPECT_EQ(user_->prompts(), 0);

    SyncRequest r = request(trusted_, "payload");
    r.itemID = "s";
    r.includeSecrets = true;
    user_->answer(AuthenticationOutcome::success);
    const SyncResponse response = respond(r);
    ASSERT_TRUE(response.ok) << error(response);
    EXPECT_EQ(response.payload->text(), "hidden-body-s");
    EXPECT_FALSE(response.record->payload);
    EXPECT_EQ(user_->prompts(), 1);

    user_->answer(AuthenticationOutcome::cancelled);
    EXPECT_EQ(error(respond(r)), "operation_failed");
}

TEST_F(SyncResponderTest, OneProtectedBodyAtATime) {
    insertSecret("s1");
    insertSecret("s2");
    SyncRequest first = request(trusted_, "payload");
    first.itemID = "s1";
    first.includeSecrets = true;
    auto pending = std::async(std::launch::async, [&] { return respond(first); });
    user_->awaitPrompt();

    SyncRequest second = request(trusted_, "payload");
    second.itemID = "s2";
    second.includeSecrets = true;
    EXPECT_EQ(error(respond(second)), "vault_busy");
    EXPECT_TRUE(respond(request(trusted_, "ping")).ok);  // other methods pass the gate

    user_->answer(AuthenticationOutcome::success);
    EXPECT_TRUE(pending.get().ok);
    user_->answer(AuthenticationOutcome::success);
    EXPECT_TRUE(respond(second).ok);
}

TEST_F(SyncResponderTest, ChangesWhileTheUserIsAskedWithholdTheBody) {
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"revoked", [&] { registry_->revoke(trusted_.peerID); }},
        {"vault access withdrawn", [&] { registry_->setVaultAccess(trusted_.peerID, false); }},
    };
    insertSecret("s");
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        trusted_ = registry_->add("trusted", "mac.local", 43219, std::string(64, 'a'), true);
        SyncRequest r = request(trusted_, "payload");
        r.itemID = "s";
        r.includeSecrets = true;
        const int before = user_->prompts();
        auto pending = std::async(std::launch::async, [&] { return respond(r); });
        while (user_->prompts() == before) std::this_thread::yield();
        change();
        user_->answer(AuthenticationOutcome::success);
        const SyncResponse response = pending.get();
        EXPECT_EQ(error(response), "vault_access_not_enabled");
        EXPECT_FALSE(response.payload);
    }
}

TEST_F(SyncResponderTest, AnUnansweredPromptReleasesTheGateAfterItsLimit) {
    options_.promptLimit = 50ms;
    responder_ = std::make_shared<SyncResponder>(store_, registry_, nullptr, options_, clock_);
    insertSecret("s");
    SyncRequest r = request(trusted_, "payload");
    r.itemID = "s";
    r.includeSecrets = true;
    const SyncResponse timedOut = respond(r);
    EXPECT_EQ(error(timedOut), "operation_failed");
    EXPECT_FALSE(timedOut.payload);
    user_->awaitPrompt();
    // The first prompt still waits for its user, yet the gate is open: the next request is not
    // "vault_busy" but reaches the vault (and is bounded in turn).
    EXPECT_EQ(error(respond(r)), "operation_failed");
    // Both abandoned prompts end when their user answers.
    user_->answer(AuthenticationOutcome::cancelled);
    user_->answer(AuthenticationOutcome::cancelled);
    user_->awaitAnswersTaken();
    EXPECT_EQ(user_->prompts(), 2);
}

TEST_F(SyncResponderTest, EditTextAndMerge) {
    insert(clip("e", "before"), "before");
    SyncRecord record = *store_->syncRecord("e");
    record.payload = ClipPayload::fromText("after");
    SyncRequest edit = request(plain_, "editText");
    edit.record = record;
    const SyncResponse edited = respond(edit);
    ASSERT_TRUE(edited.ok) << error(edited);
    EXPECT_EQ(edited.accepted, true);
    EXPECT_FALSE(edited.record->payload);
    EXPECT_EQ(error(respond(edit)), "この項目は別の操作で更新されました。編集中の内容を控えてから、最新の項目を開き直してください。");
    edit.record->payload.reset();
    EXPECT_EQ(error(respond(edit)), "operation_failed");

    SyncRequest merge = request(plain_, "merge");
    SyncRecord pushed;
    pushed.metadata = clip("m", "merged");
    pushed.version = SyncVersion{clock_.nowMillis(), 0, plain_.peerID};
    pushed.payload = ClipPayload::fromText("merged");
    merge.record = pushed;
    EXPECT_EQ(error(respond(merge)), "operation_failed");  // no mutation id
    merge.mutationID = "mutation-0001";
    const SyncResponse merged = respond(merge);
    ASSERT_TRUE(merged.ok) << error(merged);
    EXPECT_EQ(merged.accepted, true);
    EXPECT_EQ(merged.record->metadata.id, "m");
    EXPECT_FALSE(merged.record->payload);
    EXPECT_FALSE(merged.conflictID);
}

TEST_F(SyncResponderTest, DictionaryExchange) {
    const SyncResponse read = respond(request(plain_, "dictionary"));
    ASSERT_TRUE(read.dictionary);
    EXPECT_EQ(dictionaryChanges_, 0);
    SyncRequest r = request(plain_, "dictionary");
    r.dictionary = SharedDictionary{};
    EXPECT_TRUE(respond(r).dictionary);
    EXPECT_EQ(dictionaryChanges_, 1);
    EXPECT_TRUE(respond(r).ok);
    EXPECT_EQ(dictionaryChanges_, 1);
}

TEST_F(SyncResponderTest, Fingerprints) {
    insert(clip("a", "a"), "body a");
    insert(clip("t", "t"), "body t");
    store_->setDeleted("t", true);
    insertSecret("s");
    SyncRequest r = request(plain_, "fingerprints");
    r.itemIDs = std::vector<std::string>{};
    const SyncResponse empty = respond(r);
    ASSERT_TRUE(empty.ok);
    EXPECT_TRUE(empty.fingerprints->empty());
    r.itemIDs = std::vector<std::string>{"a", "t", "s", "missing"};
    const SyncResponse some = respond(r);
    ASSERT_TRUE(some.ok) << error(some);
    EXPECT_EQ(*some.fingerprints,
              (std::map<std::string, std::string>{{"a", ClipPayload::fromText("body a").syncDigest()}}));
    for (const auto& bad : {std::vector<std::string>{""}, std::vector<std::string>(33, "x")}) {
        r.itemIDs = bad;
        EXPECT_EQ(error(respond(r)), "operation_failed");
    }
}

TEST_F(SyncResponderTest, PushIsBoundedAndKeepsSecretsFromDevicesWithoutVaultAccess) {
    const auto record = [&](const std::string& id) {
        SyncRecord r;
        r.metadata = clip(id, "pushed");
        r.version = SyncVersion{clock_.nowMillis(), 0, ""};
        return r;
    };
    struct Case {
        const char* name;
        std::function<void(SyncRecord&)> change;
        const char* code;
    };
    const Case cases[] = {
        {"title of 301 characters", [](SyncRecord& r) { r.metadata.title = std::string(301, 't'); }, "operation_failed"},
        {"infinite timestamp", [](SyncRecord& r) { r.metadata.timestamp = INFINITY; }, "operation_failed"},
        {"timestamp not a number", [](SyncRecord& r) { r.metadata.timestamp = NAN; }, "operation_failed"},
        {"text over 2 MiB", [](SyncRecord& r) { r.metadata.text = std::string(2'097'153, 'x'); }, "operation_failed"},
        {"id of 161 characters", [](SyncRecord& r) { r.metadata.id = std::string(161, 'i'); }, "operation_failed"},
        {"empty id", [](SyncRecord& r) { r.metadata.id.clear(); }, "operation_failed"},
        {"129 parts",
         [](SyncRecord& r) {
             r.payload = ClipPayload(std::vector<ClipboardPart>(129, ClipPayload::fromText("p").parts.front()));
         },
         "operation_failed"},
        {"body over 32 MiB",
         [](SyncRecord& r) {
             ClipboardPart part;
             part.types = {"public.data"};
             part.dataByType["public.data"] = Bytes(33'554'433, 0);
             r.payload = ClipPayload({part});
         },
         "operation_failed"},
        {"credential in the text", [](SyncRecord& r) { r.metadata.text = "key AKIAABCDEFGHIJKLMNOP"; }, "vault_access_not_enabled"},
        {"marked secret", [](SyncRecord& r) { r.metadata.isSecret = true; }, "vault_access_not_enabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncRequest r = request(plain_, "push");
        r.record = record("p");
        r.record->version.node = plain_.peerID;
        c.change(*r.record);
        EXPECT_EQ(error(respond(r)), c.code);
        EXPECT_FALSE(store_->contains("p"));
    }

    SyncRequest secret = request(trusted_, "push");
    secret.record = record("vaulted");
    secret.record->version.node = trusted_.peerID;
    secret.record->metadata.text = "key AKIAABCDEFGHIJKLMNOP";
    const SyncResponse merged = respond(secret);
    ASSERT_TRUE(merged.ok) << error(merged);
    EXPECT_EQ(merged.accepted, true);

    SyncRequest ordinary = request(plain_, "push");
    ordinary.record = record("p");
    ordinary.record->version.node = plain_.peerID;
    ordinary.record->payload = ClipPayload::fromText("pushed");
    const SyncResponse accepted = respond(ordinary);
    ASSERT_TRUE(accepted.ok) << error(accepted);
    EXPECT_EQ(accepted.accepted, true);
    EXPECT_EQ(accepted.record->metadata.id, "p");
    EXPECT_FALSE(accepted.record->payload);
    ordinary.record->version.node = "someone else";
    EXPECT_EQ(error(respond(ordinary)), "Invalid sync version");
}

TEST_F(SyncResponderTest, Board) {
    SyncRequest r = request(plain_, "board");
    EXPECT_EQ(error(respond(r)), "operation_failed");
    r.board = Pinboard{"b1", std::string(101, 'n'), 0, 0, clock_.nowMillis(), 0, plain_.peerID};
    EXPECT_EQ(error(respond(r)), "operation_failed");
    r.board->name = "Work";
    const SyncResponse response = respond(r);
    ASSERT_TRUE(response.ok) << error(response);
    EXPECT_EQ(response.accepted, true);
    EXPECT_EQ(response.board->name, "Work");
}

}  // namespace
}  // namespace quorvel
