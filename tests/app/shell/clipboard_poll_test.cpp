/*
 * Drives ClipboardPoll one tick at a time against an in-memory pasteboard, a settable frontmost
 * app and a FakeHost that records errors, statuses, notices and reloads. The poll reads its clock
 * from the fixture's now, and only advance moves it, so the two-second store checks are tested
 * without real waiting. tick waits until storing() is false and then processes events, so a stored
 * result reaches the host before the test reads it. The pasteboard holds text before the poll is
 * built, so the first tick sees content that must not be recorded.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>

#include "app/shell/clipboard_poll.h"
#include "core/store/clip_store.h"
#include "core/util/digest.h"
#include "core/vault/keychain_vault.h"
#include "support/memory_keychain.h"
#include "support/memory_pasteboard.h"
#include "support/qt_app.h"
#include "support/qt_wait.h"
#include "support/scripted_authenticator.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::MemoryPasteboard;
using namespace std::chrono_literals;

struct FakeFrontmost final : FrontmostApp {
    std::optional<RunningApp> app;
    // Reports app as frontmost, or none while it is unset. Every app counts as running, and
    // activation always succeeds.
    std::optional<RunningApp> frontmost() override { return app; }
    bool isRunning(const RunningApp&) override { return true; }
    bool activate(const RunningApp&) override { return true; }
};

// Records what the poll reports; reload lists the live clips, so tests see what was stored.
struct FakeHost final : CaptureHost {
    std::shared_ptr<ClipStore> clipStore;
    bool isPaused = false;
    Settings captureSettings;
    // Each call is kept in order, so tests can count the errors, statuses and notices.
    std::vector<std::string> errors, statuses, notices;
    int reloads = 0, intelligenceTicks = 0;
    bool failReload = false;

    std::shared_ptr<ClipStore> store() override { return clipStore; }
    bool paused() override { return isPaused; }
    Settings settings() override { return captureSettings; }
    void reload() override {
        // The count goes up before any throw, so it includes failed reloads.
        ++reloads;
        if (failReload) throw std::runtime_error("reload failed");
    }
    void setError(const std::string& text) override { errors.push_back(text); }
    void setStatus(const std::string& text) override { statuses.push_back(text); }
    void refreshIntelligence() override { ++intelligenceTicks; }
    void showVaultNotice(const std::string& kind) override { notices.push_back(kind); }
};

// A vault that can be made to fail, standing for a busy library or a locked keychain.
struct SwitchableVault final : Vault {
    std::shared_ptr<Vault> inner;
    bool fail = false;
    void put(std::span<const std::uint8_t> bytes, const std::string& id, bool isProtected) override {
        // With fail set, put throws a storage error before reaching the keychain vault, so the
        // insert fails as a busy library would.
        if (fail) throw PasteError::storage("DB処理に失敗しました");
        inner->put(bytes, id, isProtected);
    }
    Bytes get(const std::string& id, bool authenticate) override { return inner->get(id, authenticate); }
    void remove(const std::string& id) override { inner->remove(id); }
};

// Takes the change log away behind the store's back, so reading the sequence fails.
void breakChangeLog(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    // ASSERT_EQ in a void helper only returns from the helper; the calling test goes on.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "ALTER TABLE changes RENAME TO changes_gone", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

class ClipboardPollTest : public ::testing::Test {
protected:
    ClipboardPollTest() {
        testing::qtApplication();
        vault->inner = std::make_shared<KeychainVault>(
            std::make_shared<testing::MemoryKeychain>(std::make_shared<testing::ScriptedAuthenticator>()),
            "zz.test");
        host.clipStore = std::make_shared<ClipStore>(dir / "library.sqlite", Digest::randomBytes(32), vault);
        // This content is already there when the poll is built, and the first tick must take it as
        // seen.
        pasteboard.set(std::vector<MemoryPasteboard::Item>{{{"public.utf8-plain-text", toBytes("on start")}}});
        // The clock lambda returns now, so the poll's time changes only when advance is called.
        pollPtr = std::make_unique<ClipboardPoll>(host, pasteboard, &frontmost, nullptr, [this] { return now; });
    }

    void copy(const std::string& text, const std::string& type = "public.utf8-plain-text") {
        auto items = std::vector<MemoryPasteboard::Item>{{{type, toBytes(text)}}};
        pasteboard.set(items);
    }
    // One tick, then the stored copy (if any) back on the GUI thread.
    void tick() {
        pollPtr->tick();
        // The insert may finish away from this call. Waiting for storing() to drop and then
        // processing events delivers its result to the host.
        ASSERT_TRUE(testing::waitUntil([&] { return !pollPtr->storing(); }));
        QCoreApplication::processEvents();
    }
    std::vector<std::string> texts() {
        std::vector<std::string> result;
        for (const auto& clip : host.clipStore->list(false)) result.push_back(clip.text);
        return result;
    }
    void advance(std::chrono::milliseconds step) { now += step; }

    testing::TempDir dir;
    std::shared_ptr<SwitchableVault> vault = std::make_shared<SwitchableVault>();
    FakeHost host;
    MemoryPasteboard pasteboard;
    FakeFrontmost frontmost;
    std::chrono::steady_clock::time_point now{};
    std::unique_ptr<ClipboardPoll> pollPtr;
};

TEST_F(ClipboardPollTest, RecordsEachNewCopyOnceAndNeverWhatWasThereAtStart) {
    tick();
    EXPECT_TRUE(texts().empty()) << "the clipboard's content at start is not recorded";
    copy("alpha");
    tick();
    copy("alpha");  // the same content again, straight after
    tick();
    copy("beta");
    tick();
    copy("alpha");
    tick();
    // The copies go alpha, alpha, beta, alpha. The immediate repeat is dropped, but alpha after
    // beta is new, which gives 3.
    EXPECT_EQ(texts().size(), 3u);
    const auto clips = host.clipStore->list(false);
    // With no frontmost app, the source is this machine's label and the bundle is empty.
    EXPECT_EQ(clips.front().source, "このPC");
    EXPECT_EQ(clips.front().sourceBundle, "");
}

TEST_F(ClipboardPollTest, PausedWritingAndExcludedCopiesAreConsumedWithoutRecording) {
    host.isPaused = true;
    copy("while paused");
    tick();
    host.isPaused = false;
    // The copy made while paused was consumed, so this tick after resuming sees nothing new.
    tick();
    EXPECT_TRUE(texts().empty()) << "resuming does not pick up a copy made while paused";

    frontmost.app = RunningApp{"Passwords", "org.example.Passwords", 42, 7};
    // The frontmost app's bundle is excluded, so its copy is skipped.
    host.captureSettings.excludedApps = {"org.example.Passwords"};
    copy("from a password manager");
    tick();
    EXPECT_TRUE(texts().empty());

    // While writing is set, the change is taken as the app's own and marked seen, so clearing the
    // flag records nothing.
    pollPtr->setWriting(true);
    copy("our own write");
    tick();
    pollPtr->setWriting(false);
    tick();
    EXPECT_TRUE(texts().empty());

    frontmost.app = RunningApp{"テキストエディター", "org.example.Editor", 43, 8};
    copy("recorded");
    tick();
    ASSERT_EQ(texts(), std::vector<std::string>{"recorded"});
    EXPECT_EQ(host.clipStore->list(false).front().source, "テキストエディター");
    EXPECT_EQ(host.clipStore->list(false).front().sourceBundle, "org.example.Editor");
}

TEST_F(ClipboardPollTest, TooManyItemsGoToTheStatusLineNotTheAlert) {
    // 129 items are over the per-copy limit. The error goes to setStatus only and nothing is
    // stored.
    std::vector<MemoryPasteboard::Item> items(129, {{"public.utf8-plain-text", toBytes("x")}});
    pasteboard.set(items);
    tick();
    ASSERT_EQ(host.statuses.size(), 1u);
    EXPECT_EQ(host.statuses[0], "保存エラー: 一度に記録する項目数が上限を超えました");
    EXPECT_TRUE(host.errors.empty());
    EXPECT_TRUE(texts().empty());
}

TEST_F(ClipboardPollTest, ACredentialIsVaultedWithANoticeAndAFailedInsertIsRetriedOnTheNextCopy) {
    copy("plain words");
    tick();
    EXPECT_TRUE(host.notices.empty());

    // Text with the prefix and length that the poll treats as a credential.
    const std::string key = "ghp_" + std::string(36, 'a');
    vault->fail = true;
    copy(key);
    tick();
    // The vault failure reaches setError once, and no notice is shown.
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_TRUE(host.notices.empty());
    // The same content copied again after the failure is stored, not dropped as a repeat.
    vault->fail = false;
    copy(key);
    tick();
    ASSERT_EQ(host.notices.size(), 1u);
    const auto clips = host.clipStore->list(false);
    // Two clips: the plain words and the credential. The failed attempt left nothing behind.
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_TRUE(clips.front().isSecret);
    EXPECT_EQ(clips.front().text.find("ghp_"), std::string::npos) << "the row keeps no credential";
}

TEST_F(ClipboardPollTest, StoreChecksRunEveryTwoSecondsOnTheSteadyClockAndReportALastingFailureOnce) {
    tick();
    EXPECT_EQ(host.reloads, 1) << "the first tick reloads: the sequence differs from -1";
    EXPECT_EQ(host.intelligenceTicks, 1);
    advance(1500ms);
    tick();
    // 1.5 s after the first check is too early for the next one.
    EXPECT_EQ(host.intelligenceTicks, 1);
    advance(600ms);
    tick();
    // At 2.1 s the check runs again; nothing changed, so there is no reload.
    EXPECT_EQ(host.intelligenceTicks, 2);
    EXPECT_EQ(host.reloads, 1) << "nothing changed";

    // An insert behind the poll's back changes the store's sequence, so the next check reloads.
    host.clipStore->insert(ClipMetadata{}, ClipPayload::fromText("from elsewhere"));
    advance(2001ms);
    tick();
    EXPECT_EQ(host.reloads, 2);

    // A failed reload is retried at the next check.
    host.clipStore->insert(ClipMetadata{}, ClipPayload::fromText("again"));
    host.failReload = true;
    advance(2001ms);
    tick();
    // reloads reaches 3 here even though the reload failed; the retry two seconds later makes it
    // 4.
    EXPECT_EQ(host.errors.size(), 1u);
    host.failReload = false;
    advance(2001ms);
    tick();
    EXPECT_EQ(host.reloads, 4);

    // A library that cannot answer raises the alert once, however long it lasts.
    breakChangeLog(dir / "library.sqlite");
    // Three checks against the broken log take errors from 1 to 2 only. intelligenceTicks counts
    // every check: 5 before this loop and 8 after it.
    for (int i = 0; i < 3; ++i) {
        advance(2001ms);
        tick();
    }
    EXPECT_EQ(host.errors.size(), 2u);
    EXPECT_EQ(host.intelligenceTicks, 8) << "the intelligence tick runs after failures too";
}

}  // namespace
}  // namespace quorvel
