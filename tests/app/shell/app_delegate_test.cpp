// The delegate's joins as the running application makes them: the library model, its sync controller
// over two profiles (this machine's own library and a mothership answered in-process by the real
// request handling), copy back, the editor and the image windows. Offscreen, with a private home, no
// X display and no session bus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>

#include <filesystem>
#include <mutex>

#include "app/editor/clip_editor.h"
#include "app/editor/clip_text_edit.h"
#include "app/editor/image_preview_window.h"
#include "app/library/library_model.h"
#include "app/shell/app_delegate.h"
#include "app/sync/sync_controller.h"
#include "core/clip/clip_payload.h"
#include "core/host/host_fixture.h"
#include "core/host/peer_registry.h"
#include "core/host/sync_responder.h"
#include "core/util/digest.h"
#include "core/util/error.h"
#include "support/image_samples.h"
#include "support/memory_keychain.h"
#include "support/qt_app.h"
#include "support/qt_wait.h"
#include "support/scoped_env.h"
#include "support/scripted_authenticator.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;

// Timeout in ms for a sync pass, a copy or a window to appear. It is only an upper bound, since
// waits end as soon as their condition holds.
constexpr int kPass = 30000;
// Seconds per day. Ages are subtracted from a clip's timestamp, so 200 * kDay dates a clip 200
// days back.
constexpr double kDay = 86400;
// Text put on the clipboard before each copy. If the clipboard still holds it afterwards, the copy
// wrote nothing.
const std::string kBefore = "コピー前";

// Builds a text clip whose title and text are the same. age moves its timestamp into the past, in
// seconds.
ClipMetadata textClip(const std::string& text, double age = 0) {
    ClipMetadata item;
    item.title = text;
    item.text = text;
    item.timestamp -= age;
    return item;
}

ClipMetadata imageClip(double age) {
    ClipMetadata item;
    item.kind = "image";
    item.timestamp -= age;
    return item;
}

// A payload with one part that holds a PNG of the given size under the public.png type.
ClipPayload pngBody(int width, int height) {
    return ClipPayload({ClipboardPart({{"public.png", testing::encodedImage(testing::quarterImage(width, height), "png")}})});
}

// Returns the first visible top-level widget of type Window, or null. The tests use it to see
// whether an action opened an editor or a preview window.
template <class Window>
Window* shownWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<Window*>(widget); window && window->isVisible()) return window;
    }
    return nullptr;
}

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::qtApplication();
        // The save case checks that a file lands in Desktop under the private home, so the folder
        // must exist beforehand.
        fs::create_directories(home_ / "Desktop");
        // Both authenticators always succeed unless a test changes them. The presence check used
        // by sync is decided separately, through allowPresence_.
        deviceUser_->answerAlways(AuthenticationOutcome::success);
        hostVault_.authenticator->answerAlways(AuthenticationOutcome::success);
        // Registers the mothership's pairing ticket as a profile on this machine and keeps its id
        // for choose and launch.
        profileID_ = profiles().registerTicket(ticket_);
    }
    void TearDown() override {
        // The delegate goes first, then the clipboard is cleared, so the next test starts with an
        // empty clipboard.
        delegate_.reset();
        QApplication::clipboard()->clear();
    }

    // Each call makes a new KeychainVault over the same in-memory keychain, so every store opened
    // here sees the same keys.
    std::function<std::shared_ptr<KeychainVault>()> makeVault() const {
        auto keychain = deviceKeychain_;
        return [keychain] { return std::make_shared<KeychainVault>(keychain); };
    }
    DesktopProfiles profiles() const { return DesktopProfiles(root_.path(), defaults_, makeVault()); }

    // Starts the application on a profile, recording nothing from the clipboard; with sync on, waits
    // for the first pass.
    void launch(const std::string& profile, bool sync) {
        // The selected profile and the sync switch go into the shared defaults before the delegate
        // is built, and the delegate reads them from there.
        defaults_->set(DesktopProfiles::selectedKey, profile);
        defaults_->set(SyncController::enabledKey, sync);
        AppBackend backend;
        backend.defaults = defaults_;
        // Reads the selected id each time it is called, not when launch runs.
        backend.openStore = [this] {
            const DesktopProfiles registry = profiles();
            return registry.open(registry.selectedID(), makeVault()());
        };
        backend.makeSync = [this](std::shared_ptr<ClipStore> store, bool demo) -> std::unique_ptr<SyncControllerInterface> {
            SyncController::Services services;
            services.root = root_.path();
            services.defaults = defaults_;
            services.makeVault = makeVault();
            // The client hands each request straight to answer, so no network is used; the
            // cancellation token is ignored.
            services.makeClient = [this](const PairingTicket& ticket) {
                return std::make_shared<DesktopClient>(
                    ticket, [this](const SyncRequest& request, const CancellationToken&) { return answer(request); });
            };
            // Counts each presence check and answers with allowPresence_, as the user's decision.
            services.authenticate = [this](std::string) -> QCoro::Task<bool> {
                ++presenceAsked_;
                co_return allowPresence_;
            };
            return std::make_unique<SyncController>(std::move(store), demo, std::move(services));
        };
        delegate_ = std::make_unique<AppDelegate>(StartOptions{{"quorvel"}, false, root_.path()}, AppWindows{},
                                                  std::move(backend));
        ASSERT_TRUE(delegate_->launch());
        // Pausing the model keeps the clipboard writes made by the tests from being recorded as
        // new clips.
        model().setPaused(true);
        if (sync) waitForPass();
    }
    void waitForPass() {
        // A pass counts as done when the controller shows its synced status text. Any other status
        // after kPass fails the test and is printed.
        ASSERT_TRUE(waitUntil([&] { return controller().status() == "同期済み · 変更は両方のPCから反映されます"; }, kPass))
            << controller().status();
    }

    LibraryModel& model() { return *delegate_->model(); }
    // The backend's makeSync builds a SyncController, so this cast holds; otherwise it would throw
    // std::bad_cast.
    SyncController& controller() { return dynamic_cast<SyncController&>(model().sync()); }
    // The item as the shelf lists it now.
    ClipMetadata listed(const std::string& id) {
        // Reads the item from the model's current list rather than from the test's copy, so
        // actions get what the shelf holds after launch or sync.
        for (const auto& item : model().items()) {
            if (item->id == id) return item->metadata();
        }
        ADD_FAILURE() << "not listed: " << id;
        return {};
    }
    // Copies as Return on the card does; answers the clipboard's text once the copy ended.
    std::string copy(const ClipMetadata& item) {
        // Puts a known text on the clipboard and clears the model error. After the wait, either a
        // changed clipboard or a new error shows how the copy ended.
        QApplication::clipboard()->setText(QString::fromStdString(kBefore));
        model().setError(std::nullopt);
        model().copyAction(item, true, false);
        // The wait's result is not checked. On timeout the caller gets kBefore back and its own
        // expectation fails.
        waitUntil([&] { return QApplication::clipboard()->text().toStdString() != kBefore || model().error(); }, kPass);
        return QApplication::clipboard()->text().toStdString();
    }

    // The mothership's side of one request, as its server would answer it.
    SyncResponse answer(const SyncRequest& request) {
        {
            std::lock_guard guard(mutex_);
            // Every body request is logged by item id, refused ones included. The log is kept
            // under the mutex because bodyRequests reads it from the test.
            if (request.method == "payload") bodyRequests_.push_back(request.itemID.value_or(""));
            // A body request for refusedBody_ gets a failure response that carries the request id,
            // so the client can match it to its request and report vault_busy.
            if (request.method == "payload" && request.itemID == refusedBody_) {
                SyncResponse refusal("", false, std::string("vault_busy"));
                refusal.requestID = request.requestID;
                return refusal;
            }
        }
        // Any other request goes to the real responder, which works over the mothership's store
        // and peer registry.
        return responder_->respond(request);
    }
    std::size_t bodyRequests(const std::string& id) {
        std::lock_guard guard(mutex_);
        return static_cast<std::size_t>(std::count(bodyRequests_.begin(), bodyRequests_.end(), id));
    }

    testing::TempDir home_;
    // Each ScopedEnv points a variable into the private home or removes it for the test's
    // lifetime, so the app writes no files outside the temporary home.
    testing::ScopedEnv homeEnv_{"HOME", home_.path().string()};
    testing::ScopedEnv config_{"XDG_CONFIG_HOME", (home_ / "config").string()};
    testing::ScopedEnv data_{"XDG_DATA_HOME", (home_ / "data").string()};
    testing::ScopedEnv cache_{"XDG_CACHE_HOME", (home_ / "cache").string()};
    testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", (home_ / "runtime").string()};
    testing::ScopedEnv display_{"DISPLAY", std::nullopt};
    testing::ScopedEnv wayland_{"WAYLAND_DISPLAY", std::nullopt};
    testing::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};

    // This machine.
    testing::TempDir root_;
    std::shared_ptr<testing::ScriptedAuthenticator> deviceUser_ = std::make_shared<testing::ScriptedAuthenticator>();
    std::shared_ptr<Keychain> deviceKeychain_ = std::make_shared<testing::MemoryKeychain>(deviceUser_);
    std::shared_ptr<MemoryDefaults> defaults_ = std::make_shared<MemoryDefaults>();
    bool allowPresence_ = true;
    int presenceAsked_ = 0;

    // The mothership, which lets this machine fetch protected bodies.
    testing::TempDir hostDir_;
    testing::MemoryVault hostVault_;
    // A random 32-byte key shared by the mothership's store and its peer registry.
    Bytes hostKey_ = Digest::randomBytes(32);
    std::shared_ptr<ClipStore> host_ = std::make_shared<ClipStore>(hostDir_ / "library.sqlite", hostKey_, hostVault_.vault);
    std::shared_ptr<PeerRegistry> registry_ = std::make_shared<PeerRegistry>(hostDir_.path(), hostKey_);
    // Pairs a device at a loopback address. SetUp registers this ticket as a profile on this
    // machine.
    PairingTicket ticket_ = registry_->add("device", "127.0.0.1", 43219, std::string(64, 'a'), true);
    std::shared_ptr<SyncResponder> responder_ = std::make_shared<SyncResponder>(host_, registry_);
    std::string profileID_;

    std::mutex mutex_;
    std::vector<std::string> bodyRequests_;
    // When set, every body request for this id is refused.
    std::optional<std::string> refusedBody_;

    std::unique_ptr<AppDelegate> delegate_;
};

// The same ids in both libraries, as after this machine's history was added to the mothership.
TEST_F(AppDelegateTest, AfterAProfileSwitchCopyBackReadsTheNewLibrary) {
    // Each library holds a different secret, so the copied text shows which library answered.
    const std::string localKey = "sk-" + std::string(40, 'l'), hostKey = "sk-" + std::string(40, 'h');
    const auto ordinary = textClip("このPCの本文");
    const auto secret = textClip("Deploy key");
    {
        auto local = profiles().open(DesktopProfiles::localID, makeVault()());
        ASSERT_TRUE(local->insert(ordinary, ClipPayload::fromText("このPCの本文")));
        ASSERT_TRUE(local->insert(secret, ClipPayload::fromText(localKey), true));
    }
    // Same id as the local clip but different text, so after the switch the copy result tells
    // which library was read.
    auto onHost = ordinary;
    onHost.title = onHost.text = "母艦の本文";
    ASSERT_TRUE(host_->insert(onHost, ClipPayload::fromText("母艦の本文")));
    ASSERT_TRUE(host_->insert(secret, ClipPayload::fromText(hostKey), true));

    launch(std::string(DesktopProfiles::localID), false);
    EXPECT_EQ(copy(listed(ordinary.id)), "このPCの本文");
    EXPECT_EQ(copy(listed(secret.id)), localKey);

    // choose switches to the mothership profile, start begins sync, and waitForPass holds until
    // the first pass is done before copying.
    controller().choose(profileID_);
    ASSERT_EQ(controller().profileID(), profileID_);
    controller().start();
    waitForPass();
    EXPECT_EQ(copy(listed(ordinary.id)), "母艦の本文");
    EXPECT_EQ(copy(listed(secret.id)), hostKey);
    EXPECT_FALSE(model().error()) << *model().error();
}

// Old clips on no board arrive without their bodies; every window fetches the body first, once.
TEST_F(AppDelegateTest, OnAClientEachWindowFetchesAMissingBodyOnceAndGoesOn) {
    // Clips dated 200 and 201 days back and on no board. The test expects them to be listed after
    // sync but without bodies.
    const auto copied = textClip("古い本文 1", 200 * kDay);
    const auto edited = textClip("古い本文 2", 200 * kDay);
    const auto previewed = imageClip(200 * kDay);
    const auto saved = imageClip(201 * kDay);
    ASSERT_TRUE(host_->insert(copied, ClipPayload::fromText(copied.text)));
    ASSERT_TRUE(host_->insert(edited, ClipPayload::fromText(edited.text)));
    ASSERT_TRUE(host_->insert(previewed, pngBody(12, 8)));
    ASSERT_TRUE(host_->insert(saved, pngBody(14, 10)));
    launch(profileID_, true);
    for (const auto& item : {copied, edited, previewed, saved}) {
        // payload with false must throw before any window asks for the body, so every body request
        // counted later comes from the action.
        ASSERT_THROW(model().store().payload(item.id, false), PasteError) << "held before it was asked for";
    }

    // Each case pairs an action on the model with the sign that it finished: clipboard text, an
    // editor for the clip, a preview window or a file on Desktop.
    const struct Case {
        const char* name;
        ClipMetadata item;
        std::function<void(LibraryModel&, const ClipMetadata&)> act;
        std::function<bool()> done;
    } cases[] = {
        {"copy", copied, [](LibraryModel& m, const ClipMetadata& i) { m.copyAction(i, true, false); },
         [] { return QApplication::clipboard()->text() == "古い本文 1"; }},
        {"edit", edited, [](LibraryModel& m, const ClipMetadata& i) { m.editAction(i); },
         [&] { return shownWindow<ClipEditor>() && shownWindow<ClipEditor>()->clipID() == edited.id; }},
        {"preview", previewed, [](LibraryModel& m, const ClipMetadata& i) { m.previewAction(i); },
         [] { return shownWindow<ImagePreviewWindow>() != nullptr; }},
        {"save", saved, [](LibraryModel& m, const ClipMetadata& i) { m.saveImageAction(i); },
         [&] { return !fs::is_empty(home_ / "Desktop"); }},
    };
    for (const auto& c : cases) {
        c.act(model(), listed(c.item.id));
        waitUntil([&] { return c.done() || model().error(); }, kPass);
        EXPECT_TRUE(c.done()) << c.name;
        // Exactly one body request per item, so an action neither skips the fetch nor repeats it.
        EXPECT_EQ(bodyRequests(c.item.id), 1u) << c.name;
        EXPECT_FALSE(model().error()) << c.name << ": " << *model().error();
    }
}

TEST_F(AppDelegateTest, ARefusedPresenceOrAFailedFetchShowsItsErrorAndKeepsNothing) {
    const std::string key = "sk-" + std::string(40, 'p');
    const auto secret = textClip("Deploy key");
    const auto old = textClip("古い本文", 200 * kDay);
    ASSERT_TRUE(host_->insert(secret, ClipPayload::fromText(key), true));
    ASSERT_TRUE(host_->insert(old, ClipPayload::fromText(old.text)));
    // answer will refuse the fetch of the old clip's body.
    refusedBody_ = old.id;
    launch(profileID_, true);

    // With presence refused, the secret copy must stop before any body request and keep nothing.
    allowPresence_ = false;
    EXPECT_EQ(copy(listed(secret.id)), kBefore);
    EXPECT_EQ(model().error(), PasteError::secretLocked().errorDescription());
    EXPECT_EQ(presenceAsked_, 1);
    EXPECT_EQ(bodyRequests(secret.id), 0u);
    EXPECT_FALSE(model().store().hasDesktopSecret(secret.id));

    // The refused fetch surfaces the responder's vault_busy as a storage error and leaves the
    // clipboard unchanged.
    EXPECT_EQ(copy(listed(old.id)), kBefore);
    EXPECT_EQ(model().error(), PasteError::storage("vault_busy").errorDescription());

    // Allowed, the body is fetched once and kept: the next copy asks nothing.
    allowPresence_ = true;
    // The first copy asks for presence again, bringing the count to 2, and fetches the body. The
    // second copy uses the kept body and asks nothing.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(copy(listed(secret.id)), key) << i;
    EXPECT_EQ(presenceAsked_, 2);
    EXPECT_EQ(bodyRequests(secret.id), 1u);
}

TEST_F(AppDelegateTest, ASwitchRefusedForAnUnsavedEditorIsTheSyncControllersError) {
    const auto item = textClip("編集中");
    ASSERT_TRUE(profiles().open(DesktopProfiles::localID, makeVault()())->insert(item, ClipPayload::fromText("編集中")));
    launch(std::string(DesktopProfiles::localID), false);
    model().editAction(listed(item.id));
    ASSERT_TRUE(waitUntil([] { return shownWindow<ClipEditor>() != nullptr; }, kPass));
    ClipEditor* editor = shownWindow<ClipEditor>();
    // Typing one character leaves the editor with unsaved changes, which must block the profile
    // switch.
    editor->textEdit()->insertPlainText("…");
    ASSERT_TRUE(editor->hasUnsavedChanges());

    controller().choose(profileID_);
    // The switch is refused: the profile stays local, the error sits on the controller rather than
    // the model, and the editor stays open.
    EXPECT_EQ(controller().profileID(), DesktopProfiles::localID);
    EXPECT_EQ(controller().error(), "編集中の小窓を保存またはキャンセルしてから切り替えてください。");
    EXPECT_FALSE(model().error());
    EXPECT_TRUE(editor->isVisible());
}

// After a save the shelf shows all kinds, no search, the clip's board and the clip selected.
TEST_F(AppDelegateTest, AnEditorSaveShowsTheSavedClipOnItsBoard) {
    Pinboard board;
    ClipMetadata edited = textClip("直す前");
    {
        auto local = profiles().open(DesktopProfiles::localID, makeVault()());
        board = local->createBoard("仕事");
        auto first = textClip("ボードの先頭");
        first.boardID = edited.boardID = board.id;
        first.boardOrder = 1;
        edited.boardOrder = 2;
        ASSERT_TRUE(local->insert(first, ClipPayload::fromText(first.text)));
        ASSERT_TRUE(local->insert(edited, ClipPayload::fromText(edited.text)));
    }
    launch(std::string(DesktopProfiles::localID), false);
    // A query that matches nothing and an image filter would both hide the edited text clip, so
    // the save must reset them.
    model().setQuery("一致しない");
    model().setFilter("image");

    model().editAction(listed(edited.id));
    ASSERT_TRUE(waitUntil([] { return shownWindow<ClipEditor>() != nullptr; }, kPass));
    ClipEditor* editor = shownWindow<ClipEditor>();
    editor->textEdit()->selectAll();
    // Replaces the whole text. The checks that follow the save do not wait.
    editor->textEdit()->insertPlainText("直した後");
    editor->save();

    EXPECT_EQ(model().store().payload(edited.id, false).text(), "直した後");
    EXPECT_EQ(model().query(), "");
    EXPECT_EQ(model().filter(), "all");
    EXPECT_EQ(model().selectedBoard(), board.id);
    EXPECT_EQ(model().selectedID(), edited.id);
    EXPECT_EQ(model().status(), "本文を保存しました");
    ASSERT_TRUE(model().selected());
    EXPECT_EQ(model().selected()->text, "直した後");
}

}  // namespace
}  // namespace quorvel
