/*
 * Runs CopyBack against an in-memory pasteboard and a real ClipStore whose keychain asks a
 * scripted authenticator for presence. The copier is wired to a ClipboardPoll whose host records
 * nothing, so isWriting and tick show whether a copy is hidden from the poll. FakeFrontmost tracks
 * the app in front and moves focus on activate, and FakeKeys counts paste keystrokes. previous
 * supplies the app to paste back into, and hides counts calls of the hide callback. The copier
 * gets short delays of 50 and 20 ms, so timed steps finish within the test's waits.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "app/shell/clipboard_poll.h"
#include "app/shell/copy_back.h"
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

using namespace std::chrono_literals;
using testing::MemoryPasteboard;

struct FakeFrontmost final : FrontmostApp {
    std::optional<RunningApp> front;
    bool running = true;
    std::vector<RunningApp> activated;
    std::optional<RunningApp> frontmost() override { return front; }
    bool isRunning(const RunningApp&) override { return running; }
    // activate records the app and makes it frontmost, so a check made after activation finds it
    // in front.
    bool activate(const RunningApp& app) override {
        activated.push_back(app);
        front = app;
        return true;
    }
};

struct FakeKeys final : KeySender {
    bool allowed = true;
    int pastes = 0;
    bool isAllowed() override { return allowed; }
    // Counts each paste and always reports success.
    bool postPaste() override {
        ++pastes;
        return true;
    }
};

// A capture host with no store and no effects, so the poll in this fixture can never record a
// clip.
struct NoCapture final : CaptureHost {
    std::shared_ptr<ClipStore> store() override { return nullptr; }
    bool paused() override { return false; }
    Settings settings() override { return {}; }
    void reload() override {}
    void setError(const std::string&) override {}
    void setStatus(const std::string&) override {}
    void refreshIntelligence() override {}
    void showVaultNotice(const std::string&) override {}
};

class CopyBackTest : public ::testing::Test {
protected:
    CopyBackTest() {
        testing::qtApplication();
        user->answerAlways(AuthenticationOutcome::success);
        // library returns the current store member, so a test that replaces store is seen by the
        // copier.
        services.library = [this] { return store; };
        services.setStatus = [this](const QString& text) { statuses.push_back(text); };
        services.setError = [this](const QString& text) { errors.push_back(text); };
        copier = std::make_unique<CopyBack>(
            services, pasteboard, poll, &frontmost, &keys, [this] { return previous; }, [this] { ++hides; }, nullptr,
            CopyBackDelays{50ms, 20ms});
    }

    ClipMetadata stored(const std::string& text, bool secret = false) {
        ClipMetadata item;
        item.text = text;
        EXPECT_TRUE(store->insert(item, ClipPayload::fromText(text), secret));
        // Lists the store to return the clip as stored, with the fields the store fills in.
        for (const auto& clip : store->list(false)) {
            if (clip.id == item.id) return clip;
        }
        ADD_FAILURE() << "not stored";
        return item;
    }
    void run(const ClipMetadata& item, bool plain, bool paste, Pasteboard* target = nullptr) {
        // copy returns a task; run waits until it is ready.
        auto task = copier->copy(item, plain, paste, target);
        ASSERT_TRUE(testing::waitUntil([&] { return task.isReady(); }));
    }
    std::vector<std::string> typesOfFirstItem(MemoryPasteboard& board) {
        std::vector<std::string> types;
        // at(0) requires the pasteboard to hold at least one item.
        for (const auto& [type, bytes] : board.content()->at(0)) types.push_back(type);
        return types;
    }

    testing::TempDir dir;
    std::shared_ptr<testing::ScriptedAuthenticator> user = std::make_shared<testing::ScriptedAuthenticator>();
    std::shared_ptr<ClipStore> store = std::make_shared<ClipStore>(
        dir / "library.sqlite", Digest::randomBytes(32),
        std::make_shared<KeychainVault>(std::make_shared<testing::MemoryKeychain>(user), "zz.test"));
    MemoryPasteboard pasteboard;
    NoCapture captureHost;
    // The poll gets no frontmost source and watches this fixture's pasteboard.
    ClipboardPoll poll{captureHost, pasteboard, nullptr};
    FakeFrontmost frontmost;
    FakeKeys keys;
    std::optional<RunningApp> previous;
    int hides = 0;
    std::vector<QString> statuses, errors;
    ClipWindowServices services;
    std::unique_ptr<CopyBack> copier;
};

TEST_F(CopyBackTest, AnOrdinaryCopyIsHiddenFromThePollAndNeverWiped) {
    const auto item = stored("hello");
    run(item, false, false);
    ASSERT_TRUE(pasteboard.content());
    EXPECT_EQ(pasteboard.data(0, "public.utf8-plain-text"), toBytes("hello"));
    EXPECT_EQ(statuses.back(), "コピーしました");
    EXPECT_EQ(hides, 1);
    // The poll's writing flag is cleared once the copy ends.
    EXPECT_FALSE(poll.isWriting());
    // The poll sees no new change.
    poll.tick();
    testing::serveEvents(120);
    // The library still holds only the original clip.
    EXPECT_EQ(store->list(false).size(), 1u);
    EXPECT_TRUE(pasteboard.content().has_value()) << "an ordinary copy stays";
}

TEST_F(CopyBackTest, AProtectedCopyCarriesTheMarkersAndIsWipedUnlessSomethingElseWasCopied) {
    const auto secret = stored("ghp_" + std::string(36, 'b'), true);
    // A plain copy of a secret: the text type comes first, followed by three marker types.
    run(secret, true, false);
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    EXPECT_EQ(typesOfFirstItem(pasteboard),
              (std::vector<std::string>{"public.utf8-plain-text", "zz.omberly.quorvel.protected-copy",
                                        "org.nspasteboard.ConcealedType", "org.nspasteboard.TransientType"}));
    // Reading the protected body asked the user once.
    EXPECT_EQ(user->promptCount(), 1u) << "the user proved presence";
    // With nothing else copied, the protected copy is wiped within 2 s.
    ASSERT_TRUE(testing::waitUntil([&] { return pasteboard.itemCount().value_or(0) == 0; }, 2000));

    // This time the user's own copy replaces the secret before the wipe, and the wipe must leave
    // it.
    run(secret, false, false);
    pasteboard.set(std::vector<MemoryPasteboard::Item>{{{"public.utf8-plain-text", toBytes("mine")}}});
    testing::serveEvents(150);
    EXPECT_EQ(pasteboard.data(0, "public.utf8-plain-text"), toBytes("mine")) << "a newer copy is left alone";
}

TEST_F(CopyBackTest, ARefusedPresenceLeavesTheClipboardAsItWas) {
    pasteboard.set(std::vector<MemoryPasteboard::Item>{{{"public.utf8-plain-text", toBytes("before")}}});
    auto refusing = std::make_shared<testing::ScriptedAuthenticator>();
    refusing->answerAlways(AuthenticationOutcome::cancelled);
    // A new store whose keychain cancels every presence check. The copier is rebuilt with no
    // previous app and the default delays.
    store = std::make_shared<ClipStore>(
        dir / "other.sqlite", Digest::randomBytes(32),
        std::make_shared<KeychainVault>(std::make_shared<testing::MemoryKeychain>(refusing), "zz.test"));
    copier = std::make_unique<CopyBack>(services, pasteboard, poll, &frontmost, &keys, [] { return std::nullopt; },
                                        [] {}, nullptr);
    const auto secret = stored("ghp_" + std::string(36, 'c'), true);
    run(secret, false, false);
    ASSERT_EQ(errors.size(), 1u);
    // After the refusal, the earlier content is still there and the writing flag is off.
    EXPECT_EQ(pasteboard.data(0, "public.utf8-plain-text"), toBytes("before"));
    EXPECT_FALSE(poll.isWriting());
}

TEST_F(CopyBackTest, PasteGoesToThePreviousApplicationOnlyWhenItIsInFront) {
    const auto item = stored("paste me");
    struct Case {
        const char* name;
        bool allowed;
        std::optional<RunningApp> previous;
        bool stealsFocus;  // another window comes to the front before the keystroke
        int pastes;
        QString status;
    } cases[] = {
        {"pasted", true, RunningApp{"Editor", "org.example.Editor", 4242, 7}, false, 1, "コピーしました"},
        {"no XTEST", false, RunningApp{"Editor", "org.example.Editor", 4242, 7}, false, 0,
         "コピー済み。Ctrl+Vで貼り付けられます。"},
        {"no previous", true, std::nullopt, false, 0, "コピー済みです。貼り付け先を選んでCtrl+Vを押してください。"},
        {"ourselves", true, RunningApp{"Quorvel", "quorvel", ::getpid(), 9}, false, 0,
         "コピー済みです。貼り付け先を選んでCtrl+Vを押してください。"},
        {"focus stolen", true, RunningApp{"Editor", "org.example.Editor", 4242, 7}, true, 0,
         "貼り付け先を確認できませんでした。コピーは保持しています。"},
    };
    // The ourselves case names this process's pid as the previous app, which must get no paste.
    for (const auto& c : cases) {
        // Counters are reset for each case. previous is read through the copier's lambda when the
        // copy runs.
        keys = FakeKeys{};
        keys.allowed = c.allowed;
        previous = c.previous;
        statuses.clear();
        run(item, false, true);
        // Focus moves after run returns but before serveEvents lets the delayed paste step run, so
        // that step finds another app in front.
        if (c.stealsFocus) frontmost.front = RunningApp{"Other", "org.example.Other", 5555, 11};
        testing::serveEvents(80);
        EXPECT_EQ(keys.pastes, c.pastes) << c.name;
        EXPECT_EQ(statuses.back(), c.status) << c.name;
    }
}

TEST_F(CopyBackTest, ACopyToAnotherClipboardLeavesThePollAndTheShelfAlone) {
    const auto item = stored("elsewhere");
    MemoryPasteboard other;
    // Writing to another pasteboard leaves the main one empty, hides nothing and sends no
    // keystroke, even with paste set.
    run(item, false, true, &other);
    EXPECT_EQ(other.data(0, "public.utf8-plain-text"), toBytes("elsewhere"));
    EXPECT_FALSE(pasteboard.content().has_value());
    EXPECT_EQ(hides, 0);
    EXPECT_EQ(keys.pastes, 0);
}

}  // namespace
}  // namespace quorvel
