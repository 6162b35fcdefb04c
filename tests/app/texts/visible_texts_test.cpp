// Every window the program opens, built as the application builds it, on the offscreen platform: no
// text a person reads there names a Mac thing, and the keys the texts name are the keys that work
// here. The texts that only some state shows (errors, notes, statuses) are checked from each area's
// table of texts as well, since no walk of a window reaches every state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QTabWidget>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/editor/clip_editor.h"
#include "app/editor/editor_texts.h"
#include "app/editor/image_preview_window.h"
#include "app/intel/intel_texts.h"
#include "app/intel/intelligence_controller.h"
#include "app/intel/intelligence_view.h"
#include "app/library/library_model.h"
#include "app/replica/replica_texts.h"
#include "app/settings/desktop_settings.h"
#include "app/settings/settings_texts.h"
#include "app/settings/settings_view.h"
#include "app/settings/shortcut_recorder.h"
#include "app/shelf/card_menu.h"
#include "app/shelf/shelf_texts.h"
#include "app/shelf/shelf_view.h"
#include "app/shell/app_delegate.h"
#include "app/shell/shelf_panel.h"
#include "app/shell/shell_texts.h"
#include "app/shell/start_modes.h"
#include "app/shell/vault_notice.h"
#include "app/sync/host_registration.h"
#include "app/sync/sync_controller.h"
#include "app/sync/sync_pane.h"
#include "app/sync/sync_texts.h"
#include "core/clip/clip_payload.h"
#include "core/host/pairing_file.h"
#include "core/util/error.h"
#include "platform/carbon_keys.h"
#include "support/image_samples.h"
#include "support/memory_keychain.h"
#include "support/qt_app.h"
#include "support/qt_wait.h"
#include "support/recording_http_client.h"
#include "support/scripted_authenticator.h"
#include "support/temp_dir.h"
#include "text_walk.h"

namespace quorvel {
namespace {

using testing::TextWalk;

constexpr int kSlow = 60000;  // a first mothership identity is a 3072-bit RSA key

// What a Linux user must not read: the Mac's name, its key symbols, its keychain, menu bar and settings.
const QStringList kMacWords{QStringLiteral("Mac"),        QStringLiteral("⌘"),        QStringLiteral("⌥"),
                            QStringLiteral("⌃"),          QStringLiteral("⇧"),        QStringLiteral("Keychain"),
                            QStringLiteral("キーチェーン"), QStringLiteral("メニューバー"), QStringLiteral("システム設定"),
                            QStringLiteral("アクセシビリティ"), QStringLiteral("ログイン項目")};

// Each word is tested separately, so one text can fail several times, once per word it holds. The
// match is a case-sensitive substring search: "Macro" fails on "Mac", but "mac" passes.
void expectNoMacWord(const std::string& where, const QString& text) {
    for (const QString& word : kMacWords) {
        EXPECT_FALSE(text.contains(word)) << where << ": \"" << text.toStdString() << "\" names \"" << word.toStdString()
                                          << "\"";
    }
}

// A walk that collected nothing would pass every check below, so an empty walk fails here. Being
// an ASSERT inside a helper, it returns only from this function, and the calling test goes on.
void expectNoMacWords(const TextWalk& walk) {
    ASSERT_FALSE(walk.seen().empty());
    for (const auto& seen : walk.seen()) expectNoMacWord(seen.where, seen.text);
}

// A private home and no display: nothing of the user's is read or drawn on.
class PrivateDesktop final : public ::testing::Environment {
public:
    // Runs once before any test. Every variable is set before `qtApplication()` builds the
    // application, because the platform plugin is chosen from QT_QPA_PLATFORM when the application
    // object is constructed.
    void SetUp() override {
        // Owned by the environment, so the folder lives through every test and is removed only in
        // TearDown.
        home_ = std::make_unique<testing::TempDir>();
        // Each variable is pointed at a folder inside the temporary home. "HOME" with an empty
        // folder name gets the temporary root itself.
        const auto set = [this](const char* name, const char* folder) {
            // The folder is created before the variable names it, so no code that reads the
            // variable finds a missing directory.
            std::filesystem::create_directories(home_->path() / folder);
            ::setenv(name, (home_->path() / folder).c_str(), 1);
        };
        set("HOME", "");
        set("XDG_DATA_HOME", ".local/share");
        set("XDG_CONFIG_HOME", ".config");
        set("XDG_CACHE_HOME", ".cache");
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Must stay after the setenv and unsetenv calls above, or the application would start on
        // whatever display the shell provides.
        testing::qtApplication();
    }
    // Deletes the temporary home after the last test. The variables still name it, but nothing
    // runs after this.
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<testing::TempDir> home_;
};

// Registration happens during static initialisation, before main runs the tests, and gtest takes
// ownership of the environment. The variable exists only for that side effect.
[[maybe_unused]] auto* const desktop = ::testing::AddGlobalTestEnvironment(new PrivateDesktop);

// The window as drawn, beside the test for a person to look at.
void shoot(QWidget& window, const QString& name) {
    // Pending events are served before the grab, so the picture reflects the window after its
    // latest layout and paint.
    testing::serveEvents(50);
    // QUORVEL_SCREENSHOT_DIR must be a string literal from the build, joined at compile time. For
    // example, "shelf" becomes "<dir>/shelf.png".
    const QString file = QStringLiteral(QUORVEL_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
    // A failed save is a non-fatal failure that reports the path; the test continues.
    EXPECT_TRUE(window.grab().save(file)) << file.toStdString();
}

template <class Window>
Window* topLevel() {
    // Returns the first match in `topLevelWidgets()` order. Hidden windows are skipped, so a
    // closed window of the same class left alive does not count. Window must be a QObject class
    // for qobject_cast.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<Window*>(widget); window && window->isVisible()) return window;
    }
    // No visible window of that class. Callers dereference the result, so they first make sure one
    // is open.
    return nullptr;
}

// Every "Ctrl+<key>" a window's texts name is a shortcut of that window.
void expectNamedKeysWork(const QWidget& window, const std::string& name) {
    TextWalk walk;
    walk.window(window, name);
    QStringList keys;
    for (const QShortcut* shortcut : window.findChildren<QShortcut*>()) {
        // PortableText gives the "Ctrl+S" spelling, the same form the regular expression below
        // captures, so the two sides compare as plain strings.
        keys << shortcut->key().toString(QKeySequence::PortableText);
    }
    for (const QAction* action : window.findChildren<QAction*>()) {
        // An action may carry several shortcuts, and each one is accepted as a working key.
        for (const QKeySequence& key : action->shortcuts()) keys << key.toString(QKeySequence::PortableText);
    }
    // Matches "Ctrl+" followed by a single capital letter or digit. "Ctrl+Sで保存" yields "Ctrl+S",
    // and "Ctrl+0で元のサイズ" yields "Ctrl+0". Only the matched characters are compared.
    const QRegularExpression named(QStringLiteral("Ctrl\\+[A-Z0-9]"));
    int found = 0;
    for (const auto& seen : walk.seen()) {
        for (auto match = named.globalMatch(seen.text); match.hasNext();) {
            const QString key = match.next().captured();
            ++found;
            // Exact, case-sensitive lookup among all the window's shortcut texts collected above.
            EXPECT_TRUE(keys.contains(key)) << name << " names " << key.toStdString() << " in \"" << seen.text.toStdString()
                                            << "\" but has no such shortcut";
        }
    }
    // A window whose texts name no key fails rather than passing with nothing checked.
    EXPECT_GT(found, 0) << name << " names no key";
}

// Scans `items()` in order and returns a copy of the first metadata the predicate accepts, or
// nullopt when none does.
std::optional<ClipMetadata> findItem(const LibraryModel& model, const std::function<bool(const ClipMetadata&)>& test) {
    for (const auto& item : model.items()) {
        ClipMetadata value = item->metadata();
        if (test(value)) return value;
    }
    return std::nullopt;
}

// The application in demo mode, as `quorvel --demo` starts it: its shelf, tray menu, settings and
// dictionary windows, an editor, an image preview and the vault notice. Without an X display the hot
// key cannot be prepared, so the shortcut tab shows its error too.
TEST(VisibleTexts, TheRunningApplicationsWindowsAndTrayMenu) {
    // Holds the application's data root; it is declared before the delegate, so it outlives it.
    testing::TempDir root;
    const StartOptions options{{"quorvel", "--demo"}, false, root.path()};
    auto delegate = std::make_unique<AppDelegate>(options, applicationWindows());
    // The model exists only after a successful launch; everything below uses it.
    ASSERT_TRUE(delegate->launch());
    LibraryModel& model = *delegate->model();

    // An image clip is inserted directly into the store, so that a picture card, its menu and an
    // image preview exist whatever the demo library holds.
    ClipMetadata image;
    image.title = "写真";
    image.kind = "image";
    image.timestamp = model.clock();
    std::map<std::string, Bytes> data;
    data.emplace("public.png", testing::encodedImage(testing::quarterImage(400, 300), "PNG"));
    ASSERT_TRUE(model.store().insert(image, ClipPayload({ClipboardPart(std::move(data))})));
    // The model reads the store again, so `items()` includes the row just inserted before findItem
    // searches it.
    model.reload();
    const auto picture = findItem(model, [](const ClipMetadata& item) { return item.kind == "image"; });
    // A text clip that is not secret is chosen for the editor and the text card menu.
    const auto text = findItem(model, [](const ClipMetadata& item) { return item.kind == "text" && !item.isSecret; });
    // Both clips are needed for the card menus, the editor and the preview below.
    ASSERT_TRUE(picture && text);

    TextWalk walk;
    ASSERT_NE(delegate->statusMenu(), nullptr);
    // Rebuilt before walking so the tray menu holds its current entries.
    delegate->rebuildStatusMenu();
    walk.window(*delegate->statusMenu(), "tray menu");
    for (const ClipMetadata& item : {*text, *picture}) {
        // A fresh menu for each clip kind. It is never shown, but the walk reads its actions and
        // submenus all the same.
        QMenu cardMenu;
        fillCardMenu(cardMenu, model, item, [] {}, [] {});
        walk.window(cardMenu, "card menu of " + item.kind);
    }

    delegate->show();
    ASSERT_TRUE(delegate->panel()->isVisible());
    walk.window(*delegate->panel(), "shelf");
    shoot(*delegate->panel(), QStringLiteral("shelf"));
    delegate->openSettings();
    delegate->openIntelligence();
    model.editAction(*text);
    model.previewAction(*picture);
    // Editing and previewing are awaited by polling until both windows are visible top-level
    // windows.
    ASSERT_TRUE(testing::waitUntil([] { return topLevel<ClipEditor>() && topLevel<ImagePreviewWindow>(); }));
    VaultNotice::show("GitHub");
    // The notice's message is added by hand as well as through the window walk below.
    walk.add("vault notice message", VaultNotice::instance().message());

    // Each visible top-level window is walked, including the shelf already walked above. Each
    // top-level call clears the visited set, so those texts are recorded again; the checks only
    // look for presence or absence.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) walk.window(*window, window->metaObject()->className());
    }
    expectNoMacWords(walk);
    for (const QString& expected :
         {QStringLiteral("履歴を開く"), QStringLiteral("Quorvelの設定"), QStringLiteral("Quorvel 辞書と検索"),
          QStringLiteral("PCへのログイン時に起動"), QStringLiteral("トレイのアイコンをクリックすると履歴が開きます"),
          QStringLiteral("Shift+Super+V"), QStringLiteral("他のアプリがShift+Super+Vを使っている場合は"),
          QStringLiteral("Shift+Super+Vに戻す"), QStringLiteral("← → 選択    Shift+Super+V 開く    Esc 閉じる"),
          QStringLiteral("ショートカットを準備できません。トレイから開いてください。"), QStringLiteral("コピー Ctrl+C"),
          QStringLiteral("Ctrl+Sで保存"), QStringLiteral("Ctrl+0で元のサイズ"), QStringLiteral("キーリングに保存"),
          QStringLiteral("キーはこのPCのキーリングへ保存し"), QStringLiteral("GitHubのキーらしい内容です")}) {
        // `saw` is a substring test, so a text that contains the expected phrase among other words
        // also passes.
        EXPECT_TRUE(walk.saw(expected)) << expected.toStdString();
    }
    // Safe to dereference only because the wait above required both windows to be visible.
    expectNamedKeysWork(*topLevel<ClipEditor>(), "editor");
    expectNamedKeysWork(*topLevel<ImagePreviewWindow>(), "image preview");

    // The tray menu was never popped up, so it is sized to its contents before it is grabbed.
    delegate->statusMenu()->adjustSize();
    shoot(*delegate->statusMenu(), QStringLiteral("tray_menu"));
    auto* settings = topLevel<SettingsView>();
    ASSERT_NE(settings, nullptr);
    // The tab is switched before each shot, one picture per tab of the three listed.
    for (int tab : {SettingsView::generalTab, SettingsView::shortcutTab, SettingsView::privacyTab}) {
        settings->tabs()->setCurrentIndex(tab);
        shoot(*settings, QStringLiteral("settings_tab_%1").arg(tab));
    }
    auto* dictionary = topLevel<IntelligenceView>();
    ASSERT_NE(dictionary, nullptr);
    // Looked up by object name; the loop below covers however many tabs it has.
    auto* dictionaryTabs = dictionary->findChild<QTabWidget*>(QStringLiteral("tabs"));
    ASSERT_NE(dictionaryTabs, nullptr);
    for (int tab = 0; tab < dictionaryTabs->count(); ++tab) {
        dictionaryTabs->setCurrentIndex(tab);
        shoot(*dictionary, QStringLiteral("dictionary_tab_%1").arg(tab));
    }
    shoot(*topLevel<ClipEditor>(), QStringLiteral("editor"));
    shoot(*topLevel<ImagePreviewWindow>(), QStringLiteral("image_preview"));
    shoot(VaultNotice::instance(), QStringLiteral("vault_notice"));
    // The notice is a single instance that outlives this test, so it is hidden before the next
    // test opens windows.
    VaultNotice::instance().hide();
    // The application is torn down here, while `root` still exists.
    delegate.reset();
}

// One machine for the sync roles: its data root, keychain, defaults and a library model whose sync
// role is the real controller, as the application makes it. Confirmations are recorded and declined.
struct Machine {
    testing::TempDir root;
    // Answers every authentication with success (see the constructor), so keychain reads never
    // stop on a prompt.
    std::shared_ptr<testing::ScriptedAuthenticator> authenticator = std::make_shared<testing::ScriptedAuthenticator>();
    std::shared_ptr<Keychain> keychain = std::make_shared<testing::MemoryKeychain>(authenticator);
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::shared_ptr<testing::RecordingHttpClient> http = std::make_shared<testing::RecordingHttpClient>();
    // When set, every sync confirmation's title, message and button are recorded into this walk.
    TextWalk* questions = nullptr;

    Machine() { authenticator->answerAlways(AuthenticationOutcome::success); }

    // Captures a copy of the keychain pointer, not `this`. Each call of the returned function
    // makes a new vault over the same keychain.
    std::function<std::shared_ptr<KeychainVault>()> makeVault() const {
        auto chain = keychain;
        return [chain] { return std::make_shared<KeychainVault>(chain); };
    }
    DesktopProfiles profiles() const { return DesktopProfiles(root.path(), defaults, makeVault()); }
    SyncController::Services syncServices() {
        SyncController::Services services;
        services.root = root.path();
        services.defaults = defaults;
        services.makeVault = makeVault();
        // Port 0 with loopback only; the test reads the port actually in use from `serverPort()`
        // after starting.
        services.serverOptions.port = 0;
        services.serverOptions.loopbackOnly = true;
        // Captures `this`, so the Machine must outlive every controller built from these services.
        // Returning false declines every question.
        services.confirm = [this](const std::string& title, const std::string& message, const std::string& button) {
            if (questions) {
                for (const auto& text : {title, message, button}) questions->add("sync question", QString::fromStdString(text));
            }
            return false;
        };
        return services;
    }
    std::unique_ptr<LibraryModel> model() {
        LibraryModel::Services services;
        services.defaults = defaults;
        services.http = http;
        services.vault = makeVault()();
        services.arguments = {"quorvel-test"};
        // Called by the model with its store, so the model's sync role is the real controller
        // built with this machine's services.
        services.makeSync = [this](std::shared_ptr<ClipStore> store, bool demo) -> std::unique_ptr<SyncControllerInterface> {
            return std::make_unique<SyncController>(std::move(store), demo, syncServices());
        };
        // Opens whichever profile the defaults mark as selected, over a fresh vault.
        return std::make_unique<LibraryModel>(profiles().open(profiles().selectedID(), makeVault()()), false, services);
    }
};

// The factory result is cast to SettingsView. On a mismatch the EXPECT fails and a null pointer is
// returned, which the callers then assert on.
std::unique_ptr<SettingsView> settingsWindow(LibraryModel& model) {
    auto settings = std::unique_ptr<SettingsView>(
        qobject_cast<SettingsView*>(applicationWindows().settingsWindow(model, SettingsView::generalTab)));
    EXPECT_NE(settings, nullptr);
    if (settings) settings->show();
    return settings;
}

// The settings window with its sync pane and the shelf of a mothership (stopped, then serving a paired
// device, with its questions, a refused pairing and a refused hot key) and of a client of it.
TEST(VisibleTexts, TheSyncPaneSettingsAndShelfOfAMothershipAndOfItsClient) {
    // Two machines, each with its own root, keychain, defaults and HTTP recorder.
    Machine host, device;
    TextWalk walk;
    // Both machines record their sync questions into the same walk that the final checks read.
    host.questions = &walk;
    device.questions = &walk;

    auto hostModel = host.model();
    // A reference dynamic_cast throws if the model's sync role is not a SyncController.
    auto& mothership = dynamic_cast<SyncController&>(hostModel->sync());
    ClipMetadata note;
    note.title = "会議メモ";
    note.text = "明日は10時から";
    ASSERT_TRUE(hostModel->store().insert(note, ClipPayload::fromText(note.text)));
    hostModel->reload();
    auto settings = settingsWindow(*hostModel);
    ASSERT_TRUE(settings);
    auto* pane = settings->findChild<SyncPane*>();
    ASSERT_NE(pane, nullptr);
    // Walked before the server starts, so the stopped state's texts are collected.
    walk.window(*settings, "settings, mothership stopped");

    mothership.start();
    // Uses the long limit because starting the first time creates the mothership's identity.
    ASSERT_TRUE(testing::waitUntil([&] { return mothership.running(); }, kSlow));
    const auto file = device.root / "device.qvpair";
    {
        auto vault = host.makeVault()();
        PeerRegistry registry(host.root.path(), vault->storageKey());
        // Writes a pairing file into the device's root for a device named "ノートPC", pointing at
        // loopback and the port in use.
        PairingFile::pair(registry, *SyncIdentity::lookup(*vault), file, "ノートPC", "127.0.0.1", mothership.serverPort(),
                          false);
    }
    // Refreshed so the pane lists the device just paired, with its row buttons.
    mothership.refresh();
    // Replaces the pane's question with one that records the texts and declines, so no modal
    // dialog waits for a click.
    pane->confirm = [&walk](const QString& title, const QString& message, const QString& button) {
        for (const QString& text : {title, message, button}) walk.add("sync pane question", text);
        return false;
    };
    // Because both questions are declined, the device stays paired and the second button is still
    // present. When two buttons share a text, the last one found is clicked.
    for (const char* button : {"金庫アクセスを許可", "接続解除"}) {
        QPushButton* found = nullptr;
        for (auto* candidate : pane->deviceList()->findChildren<QPushButton*>()) {
            if (candidate->text() == QString::fromUtf8(button)) found = candidate;
        }
        ASSERT_NE(found, nullptr) << button;
        found->click();
    }
    // Pairing with an empty name field is expected to raise the error alert, whose text includes
    // `pairingNeedsNames`.
    pane->nameField()->clear();
    pane->pairButton()->click();
    ASSERT_NE(pane->errorAlert(), nullptr);

    settings->tabs()->setCurrentIndex(SettingsView::shortcutTab);
    settings->findChild<QPushButton*>(QStringLiteral("changeShortcutButton"))->click();
    // A plain K with no modifier is recorded as the hot key and must be refused with the
    // invalid-shortcut text.
    QTest::keyClick(settings->recorder(), Qt::Key_K, Qt::NoModifier);
    ASSERT_EQ(hostModel->preferences().shortcutError(), std::string(SettingsTexts::invalidShortcut));
    walk.window(*settings, "settings, mothership serving");
    shoot(*settings, QStringLiteral("settings_shortcut_refused"));
    settings->tabs()->setCurrentIndex(SettingsView::generalTab);
    shoot(*settings, QStringLiteral("settings_sync_mothership"));
    shoot(*pane, QStringLiteral("sync_pane_mothership"));
    // The alert is closed only after the walk and screenshots have read it.
    pane->errorAlert()->done(QMessageBox::Cancel);

    ShelfView hostShelf(*hostModel);
    hostShelf.resize(1200, 382);
    hostShelf.show();
    // Sets both an error and a status, so the shelf's error and status texts appear in the walk.
    hostModel->setError(PasteError::keychain(-25293).what());
    hostModel->setStatus(std::string(ShellTexts::pasteByHand));
    walk.window(hostShelf, "mothership shelf");
    shoot(hostShelf, QStringLiteral("shelf_mothership"));

    // Registers the device as a client of this mothership, using the pairing file and the
    // mothership's fingerprint.
    ASSERT_NO_THROW(registerDesktopHostFromFile({device.root.path(), device.keychain, device.defaults, {}}, file,
                                                mothership.fingerprint()));
    auto deviceModel = device.model();
    ASSERT_TRUE(deviceModel->sync().isClient());
    auto clientSettings = settingsWindow(*deviceModel);
    ASSERT_TRUE(clientSettings);
    auto* clientPane = clientSettings->findChild<SyncPane*>();
    ASSERT_NE(clientPane, nullptr);
    // The history button's question goes through the device's confirm, which records it into the
    // walk.
    clientPane->historyButton()->click();
    walk.window(*clientSettings, "settings, client");
    shoot(*clientSettings, QStringLiteral("settings_sync_client"));
    shoot(*clientPane, QStringLiteral("sync_pane_client"));
    ShelfView clientShelf(*deviceModel);
    clientShelf.resize(1200, 382);
    clientShelf.show();
    walk.window(clientShelf, "client shelf");
    shoot(clientShelf, QStringLiteral("shelf_client"));

    expectNoMacWords(walk);
    for (const std::string_view expected :
         {SyncTexts::mothershipRole, SyncTexts::whichMothership, SyncTexts::hostPlaceholder, SyncTexts::certificatePrefix,
          SyncTexts::grantVaultMessage, SyncTexts::pairingNeedsNames, SyncTexts::addOriginalHistory,
          SyncTexts::addOriginalHistoryQuestion, ReplicaTexts::localProfile, SettingsTexts::invalidShortcut,
          std::string_view("キーリングを利用できません"), ShellTexts::pasteByHand}) {
        EXPECT_TRUE(walk.saw(QString::fromUtf8(expected))) << expected;
    }
    // The client's role line names its mothership, not this machine.
    EXPECT_NE(deviceModel->sync().roleLabel(), SyncTexts::mothershipRole);
    EXPECT_TRUE(walk.saw(QString::fromStdString(deviceModel->sync().roleLabel())));
    // Stopped before the locals are destroyed, while both machines still exist.
    mothership.stop();
}

// The dictionary-and-search window with a judgment under review and an error shown.
TEST(VisibleTexts, TheDictionaryWindowWithItsReviewSheetAndAlert) {
    Machine machine;
    NameDictionary dictionary;
    // The entry with three observations is confirmed; the other, with two, is not. Only the
    // unconfirmed one is selected for review below.
    NameEntry confirmed("Example Cloud");
    confirmed.confirmed = true;
    confirmed.publicTerm = true;
    confirmed.observations = {"a", "b", "c"};
    NameEntry observed("エグザンプルクラウド");
    observed.publicTerm = true;
    observed.observations = {"a", "b"};
    dictionary.entries = {confirmed, observed};
    machine.profiles().open(DesktopProfiles::localID, machine.makeVault()())->saveNameDictionary(dictionary);
    // A key id of "oramo-config-" followed by 36 'B' characters, stored in the vault and in the
    // defaults with a host.
    const std::string keyID = "oramo-config-" + std::string(36, 'B');
    machine.makeVault()()->putOramoConfiguration(toBytes("judgment-key"), keyID);
    machine.defaults->set("oramoKeyID", keyID);
    machine.defaults->set("oramoHost", std::string("oramo.test"));
    // Made only after the dictionary, key and defaults are in place, so the model is built over
    // them.
    auto model = machine.model();

    std::unique_ptr<QWidget> window(applicationWindows().intelligenceWindow(*model));
    auto* view = qobject_cast<IntelligenceView*>(window.get());
    ASSERT_NE(view, nullptr);
    view->resize(900, 640);
    view->show();
    auto* entries = view->findChild<QListView*>(QStringLiteral("entryList"));
    ASSERT_NE(entries, nullptr);
    // Searches from row 0, column 0, for the first display text containing the name. `value(0)`
    // gives an invalid index when nothing matches, which the next line catches.
    const QModelIndex unconfirmed = entries->model()->match(entries->model()->index(0, 0), Qt::DisplayRole,
                                                            QStringLiteral("エグザンプルクラウド"), 1, Qt::MatchContains)
                                        .value(0);
    ASSERT_TRUE(unconfirmed.isValid());
    entries->setCurrentIndex(unconfirmed);
    view->findChild<QPushButton*>(QStringLiteral("compare"))->click();
    ASSERT_TRUE(view->reviewing());
    model->intelligence().reportError(PasteError::keychain(-25300).what());
    // The alert appears after the report, so the test polls for a child named "alert".
    ASSERT_TRUE(testing::waitUntil([&] { return view->findChild<QMessageBox*>(QStringLiteral("alert")) != nullptr; }));

    TextWalk walk;
    walk.window(*view, "dictionary window");
    expectNoMacWords(walk);
    for (const std::string_view expected :
         {IntelTexts::saveKeyButton, IntelTexts::keyExplanation, std::string_view("Oramoへ送信する内容を確認"),
          std::string_view("キーリングを利用できません (-25300)")}) {
        EXPECT_TRUE(walk.saw(QString::fromUtf8(expected))) << expected;
    }
    shoot(*view->findChild<QDialog*>(QStringLiteral("reviewSheet")), QStringLiteral("dictionary_review_sheet"));
    shoot(*view->findChild<QMessageBox*>(QStringLiteral("alert")), QStringLiteral("dictionary_alert"));
}

// The texts of each area that only some state shows, and the error descriptions, all of them.
TEST(VisibleTexts, NoTextOfAnyAreaNamesTheMac) {
    // A generic lambda, so the same check serves every area's `all` table and the string arrays
    // below.
    const auto check = [](const char* area, const auto& texts) {
        for (const auto& text : texts) expectNoMacWord(area, QString::fromUtf8(text));
    };
    check("settings", SettingsTexts::all);
    check("shell", ShellTexts::all);
    check("shelf", ShelfTexts::all);
    check("editor", EditorTexts::all);
    check("sync", SyncTexts::all);
    check("replica", ReplicaTexts::all);
    check("intelligence", IntelTexts::all);

    // With a hot key of every modifier.
    const std::string keys = keyNames(ShelfShortcut{40, 0x1B00, "K"});
    // Texts built around a key name are checked with that name filled in, as the user would read
    // them.
    const std::string composed[] = {SettingsTexts::conflictHint(keys), SettingsTexts::resetButton(keys),
                                    SettingsTexts::shortcutTaken(keys), ShellTexts::trayTooltip(keys),
                                    ShelfTexts::keyHint(keys), SyncTexts::cannotConnect(43219)};
    check("composed", composed);

    // Every kind of error a user is shown, and the storage codes that have texts of their own.
    std::vector<std::string> errors;
    // Each kind of error is constructed and its `what()` text copied, so the check receives plain
    // strings.
    for (const PasteError& error :
         {PasteError::keychain(-25300), PasteError::missingPayload(), PasteError::secretLocked(),
          PasteError::invalidImport(), PasteError::integrity(), PasteError::storage("protected_board"),
          PasteError::storage("blank_board_name"), PasteError::storage("missing_board"),
          PasteError::storage("vault_access_not_enabled"), PasteError::storage("vault_busy"),
          PasteError::storage("unknown_method")}) {
        errors.emplace_back(error.what());
    }
    check("errors", errors);
}

}  // namespace
}  // namespace quorvel
