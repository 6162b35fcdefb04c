/*
 * Builds and runs the application shell. `launch` opens the clip store and builds the
 * `LibraryModel`, then creates the X11 helpers, the clipboard poll, copy back, the shelf panel,
 * the tray icon and the hot key. It also points the model's action callbacks at window openers
 * held here. The delegate is also the `CaptureHost` the poll reads from, so `model_`, `panel_`,
 * `editors_` and `imagePreviews_` are shared by the poll, the tray menu, the hot key and the model
 * callbacks. Nothing works until `launch` has returned true. Callbacks handed to longer-lived
 * objects capture a `QPointer` so they do nothing once the delegate is gone.
 */
#include "app/shell/app_delegate.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <unistd.h>

#include "app/cli/cli_environment.h"
#include "app/editor/clip_editor.h"
#include "app/editor/image_preview_window.h"
#include "app/editor/image_saving.h"
#include "app/editor/window_services.h"
#include "app/intel/intelligence_controller.h"
#include "app/library/library_model.h"
#include "app/library/link_previews.h"
#include "app/library/thumbnail_cache.h"
#include "app/settings/desktop_settings.h"
#include "app/settings/installed_login_item.h"
#include "app/settings/settings_texts.h"
#include "app/sync/sync_controller.h"
#include "app/sync/sync_services.h"
#include "app/shell/copy_back.h"
#include "app/shell/demo_library.h"
#include "app/shell/demo_session.h"
#include "app/shell/demo_vault.h"
#include "app/shell/dialog_conversation.h"
#include "app/shell/hot_key_registration.h"
#include "app/shell/screen_geometry.h"
#include "app/shell/shelf_panel.h"
#include "app/shell/start_modes.h"
#include "app/shell/vault_notice.h"
#include "core/crypto/cipher.h"
#include "core/store/clip_store.h"
#include "core/util/digest.h"
#include "core/vault/keychain_vault.h"
#include "net/curl_http_client.h"
#include "platform/carbon_keys.h"
#include "platform/desktop_entries.h"
#include "platform/mecab_name_tagger.h"
#include "platform/pam_authenticator.h"
#include "platform/qt_pasteboard.h"
#include "platform/secret_service_keychain.h"
#include "platform/system_image_codec.h"
#include "platform/x11_compositor.h"
#include "platform/x11_connection.h"
#include "platform/x11_frontmost_app.h"
#include "platform/x11_hot_key.h"
#include "platform/x11_key_sender.h"

#ifndef QUORVEL_UPDATE_HOST
// A build can supply the host with a compiler definition; `launch` hands it unchanged to the
// model's services as `updateHost`.
#define QUORVEL_UPDATE_HOST ""
#endif

namespace quorvel {
namespace {

// Interval of the clipboard poll timer: 150 ms, about six to seven ticks a second, started only
// outside the demo.
constexpr int pollMilliseconds = 150;
const QString launchTooltip = QStringLiteral("Quorvel — クリックで履歴 / 右クリックでメニュー");

QString text(const std::string& value) { return QString::fromStdString(value); }

// The model's sync role fetches a body this machine lacks; without a model there is nothing to fetch into.
QCoro::Task<void> prepareBodyOf(QPointer<LibraryModel> model, ClipMetadata item) {
    // The model can be replaced or destroyed while the caller waits, so it is checked through the
    // `QPointer` before use.
    if (!model) co_return;
    co_await model->sync().prepareBody(std::move(item));
}

}  // namespace

// Only stores the options, window factories and backend hooks; no store, model or window exists
// until `launch` runs.
AppDelegate::AppDelegate(StartOptions options, AppWindows windows, AppBackend backend, QObject* parent)
    : QObject(parent), options_(std::move(options)), windows_(std::move(windows)), backend_(std::move(backend)) {}

ShelfPanel* AppDelegate::panel() const { return panel_.data(); }

AppDelegate::~AppDelegate() {
    // Termination: the hot key and the poll end first, then the windows, then the model.
    if (timer_) timer_->stop();
    // Removing the registration first means a hot key press can no longer call `toggle` on a
    // half-destroyed delegate.
    hotKeyRegistration_.reset();
    editors_.clear();
    imagePreviews_.clear();
    // These are `QPointer`s, so `data()` is null for a window already gone, and deleting null does
    // nothing.
    delete settingsWindow_.data();
    delete intelligenceWindow_.data();
    delete panel_.data();
    // Copy back holds references to the poll and the pasteboard, so it goes before the poll. The
    // poll reads the model through this `CaptureHost`, so it goes before `model_`.
    copyBack_.reset();
    poll_.reset();
    model_.reset();
}

// Picks the store source in a fixed order: a backend hook, then a seeded demo session, then the
// profile store behind the system keyring.
std::shared_ptr<ClipStore> AppDelegate::openStore() {
    if (backend_.openStore) return backend_.openStore();
    if (demo_) {
        // Stored in `session_` so the session outlives this call together with the store built on
        // its library file.
        auto session = std::shared_ptr<DemoSession>(DemoSession::begin(options_.root));
        // The demo store gets a fresh random key of `Cipher::kKeySize` bytes on each start and a
        // `DemoVault`, so no keyring is touched.
        auto store = std::make_shared<ClipStore>(session->libraryFile(), Digest::randomBytes(Cipher::kKeySize),
                                                 std::make_shared<DemoVault>());
        DemoLibrary::seed(*store);
        session_ = session;
        return store;
    }
    CommandEnvironment env;
    env.root = options_.root;
    // In the application the user proves presence in a password dialog, not on a terminal.
    env.keychain = std::make_shared<SecretServiceKeychain>(
        std::make_shared<PamAuthenticator>(std::make_shared<DialogConversation>()));
    env.defaults = openUserDefaults();
    // Builds the store of the selected profile with the default vault, both taken from the command
    // environment.
    return makeStore(env.profiles(), env.defaultVault());
}

bool AppDelegate::launch() {
    // `openStore` reads `demo_`, so it is set before the try block. `x11_` may come back empty,
    // which is why the hot key below is made only when it exists.
    demo_ = isDemoStart(options_);
    x11_ = X11Connection::open();
    std::shared_ptr<ClipStore> store;
    try {
        store = openStore();
        LibraryModel::Services services;
        // Precedence: a backend hook wins. Otherwise the demo gets no defaults and a real start
        // opens the user defaults.
        services.defaults = backend_.defaults ? backend_.defaults : demo_ ? nullptr : openUserDefaults();
        services.http = std::make_shared<CurlHttpClient>();
        services.imageCodec = std::make_shared<SystemImageCodec>();
        // Only a real start gets a keychain vault; in the demo `services.vault` stays unset.
        if (!demo_) {
            services.vault = std::make_shared<KeychainVault>(std::make_shared<SecretServiceKeychain>(
                std::make_shared<PamAuthenticator>(std::make_shared<DialogConversation>())));
        }
        services.tagger = std::make_shared<MecabNameTagger>();
        services.loginItem = installedLoginItem();
        services.arguments = options_.arguments;
        services.updateHost = QUORVEL_UPDATE_HOST;
        // The sync factory follows the same precedence: a backend hook, then a demo controller,
        // then the application one.
        if (backend_.makeSync) {
            services.makeSync = backend_.makeSync;
        } else if (demo_) {
            // The sync pane of a controller that never starts and reaches no keyring or network.
            services.makeSync = [](std::shared_ptr<ClipStore> store, bool) -> std::unique_ptr<SyncControllerInterface> {
                return std::make_unique<SyncController>(std::move(store), true, demoSyncServices());
            };
        } else {
            // The sync role of the selected profile.
            auto presence = std::make_shared<PamAuthenticator>(std::make_shared<DialogConversation>());
            auto keychain = std::make_shared<SecretServiceKeychain>(presence);
            // The keychain and presence check are made once and captured, so every controller this
            // factory builds shares them.
            services.makeSync = [root = options_.root, defaults = services.defaults, keychain, presence](
                                    std::shared_ptr<ClipStore> store, bool demo) -> std::unique_ptr<SyncControllerInterface> {
                return std::make_unique<SyncController>(std::move(store), demo,
                                                        applicationSyncServices(root, defaults, keychain, presence));
            };
        }
        model_ = std::make_unique<LibraryModel>(store, demo_, std::move(services));
    } catch (const std::exception& error) {
        QMessageBox alert(QMessageBox::Critical, QStringLiteral("Quorvel"), QStringLiteral("Quorvelを起動できません"));
        // Plain text keeps the exception message from being read as rich text.
        alert.setTextFormat(Qt::PlainText);
        alert.setInformativeText(QString::fromUtf8(error.what()));
        alert.exec();
        return false;
    }

    frontmost_ = std::make_unique<X11FrontmostApp>(x11_, DesktopEntries::installed());
    keys_ = std::make_unique<X11KeySender>(x11_);
    pasteboard_ = std::make_unique<QtPasteboard>(QGuiApplication::clipboard());
    // The poll takes this delegate as its `CaptureHost`, so the model must already exist when it
    // first ticks.
    poll_ = std::make_unique<ClipboardPoll>(static_cast<CaptureHost&>(*this), *pasteboard_, frontmost_.get());
    // `previousApp_` is read by a lambda at copy time, not here, so copy back always sees the app
    // remembered by the latest `show`.
    copyBack_ = std::make_unique<CopyBack>(
        windowServices(), *pasteboard_, *poll_, frontmost_.get(), keys_.get(), [this] { return previousApp_; },
        [this] {
            if (panel_) panel_->hide();
        });
    // The actions are in place before the shelf view is built, so the first click on a card
    // already reaches copy back and the window openers.
    installModelActions();

    // The panel is told whether a compositor is running, so it can decide how to draw its
    // background.
    panel_ = new ShelfPanel(compositorRunning());
    // Without a shelf view factory the panel is created with no content.
    if (windows_.shelfView) panel_->setContent(windows_.shelfView(*model_, panel_));
    makeStatusItem();

    auto& settings = model_->preferences();
    // The settings call this when the user picks a shortcut; its result reports whether the grab
    // succeeded.
    settings.changeShortcut = [self = QPointer<AppDelegate>(this)](const ShelfShortcut& shortcut) {
        return self && self->registerHotkey(shortcut);
    };
    settings.changed = [self = QPointer<AppDelegate>(this)] {
        if (self) self->applyPrivacy();
    };
    model_->sync().canSwitch = [self = QPointer<AppDelegate>(this)] { return self && self->canSwitch(); };

    if (x11_) {
        // Shortcuts are stored as Carbon key codes; the hot key converts each one to an X11 key
        // code with `CarbonKeys::x11FromCarbon` before grabbing.
        hotKey_ = std::make_unique<X11HotKey>(x11_, [](std::uint32_t keyCode) { return CarbonKeys::x11FromCarbon(keyCode); });
    }
    if (hotKey_) {
        hotKeyRegistration_ = std::make_unique<HotKeyRegistration>(
            *hotKey_,
            [self = QPointer<AppDelegate>(this)] {
                if (self) self->toggle();
            },
            HotKeyRegistration::Reports{
                [this](std::optional<std::string> error) { model_->preferences().setShortcutError(std::move(error)); },
                [this](const std::string& status) { model_->setStatus(status); },
                [this](const std::string& tooltip) {
                    if (tray_) tray_->setToolTip(text(tooltip));
                }});
    }
    // Runs even with no registration object, so a valid shortcut still records why it cannot be
    // grabbed.
    registerHotkey(settings.shortcut());
    applyPrivacy();

    // Screens present at start are connected here; `screenAdded` connects later ones, and any
    // change lays the visible panel out again.
    for (QScreen* screen : QGuiApplication::screens()) {
        connect(screen, &QScreen::availableGeometryChanged, this, [this] { layoutOnCurrentScreen(); });
    }
    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        connect(screen, &QScreen::availableGeometryChanged, this, [this] { layoutOnCurrentScreen(); });
        layoutOnCurrentScreen();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, [this] { layoutOnCurrentScreen(); });

    // The demo never starts the timer, so it never captures from the real clipboard.
    if (!demo_) {
        timer_ = new QTimer(this);
        timer_->setInterval(pollMilliseconds);
        connect(timer_, &QTimer::timeout, this, [this] { poll_->tick(); });
        timer_->start();
    }
    show();
    return true;
}

void AppDelegate::installModelActions() {
    // Copies, including copy and paste, all go through copy back.
    model_->copyAction = [this](const ClipMetadata& item, bool plain, bool paste) {
        copyBack_->copy(item, plain, paste);
    };
    model_->closeAction = [self = QPointer<AppDelegate>(this)] {
        if (self && self->panel_) self->panel_->hide();
    };
    model_->openSettingsAction = [self = QPointer<AppDelegate>(this)] {
        if (self) self->openSettings();
    };
    model_->openIntelligenceAction = [self = QPointer<AppDelegate>(this)] {
        if (self) self->openIntelligence();
    };
    model_->editAction = [self = QPointer<AppDelegate>(this)](const ClipMetadata& item) {
        if (self) self->openEditor(item);
    };
    model_->previewAction = [self = QPointer<AppDelegate>(this)](const ClipMetadata& item) {
        if (self) self->openImagePreview(item);
    };
    model_->saveImageAction = [self = QPointer<AppDelegate>(this)](const ClipMetadata& item) {
        if (self) ImageSaving::save(self->windowServices(), item);
    };
}

// Every hook goes through the model when it runs: a profile switch replaces the library, and copy back
// keeps these services for the life of the process.
ClipWindowServices AppDelegate::windowServices() {
    ClipWindowServices services;
    QPointer<AppDelegate> self(this);
    auto model = [self]() -> LibraryModel* { return self ? self->model_.get() : nullptr; };
    services.library = [model]() -> std::shared_ptr<ClipStore> {
        return model() ? model()->sharedStore() : nullptr;
    };
    services.codec = std::make_shared<SystemImageCodec>();
    services.isClient = [model] { return model() && model()->sync().isClient(); };
    // `prepareBodyOf` takes the model as a `QPointer`, so a model replaced during the wait is not
    // touched.
    services.prepareBody = [model](const ClipMetadata& item) { return prepareBodyOf(model(), item); };
    services.isPrivacyMode = [model] { return model() && !model()->preferences().showHistoryDuringSharing(); };
    services.reload = [model] {
        if (model()) model()->reload();
    };
    services.setStatus = [model](const QString& value) {
        if (model()) model()->setStatus(value.toStdString());
    };
    services.setError = [model](const QString& value) {
        if (model()) model()->setError(value.toStdString());
    };
    services.learnCorrection = [model](const std::string& before, const std::string& after, const std::string& id) {
        if (model()) model()->intelligence().learnCorrection(before, after, id);
    };
    // Makes the clip findable on the shelf: clears the query, resets the filter to "all" and
    // selects the given board. It then drops the clip's cached thumbnail and all link previews.
    services.revealClip = [model](const std::string& id, const std::optional<std::string>& boardID) {
        LibraryModel* library = model();
        if (!library) return;
        library->setQuery(std::string());
        library->setFilter("all");
        library->setSelectedBoard(boardID);
        library->thumbnails().remove(id);
        library->linkPreviews().clear();
    };
    services.selectClip = [model](const std::string& id) {
        if (model()) model()->setSelectedID(id);
    };
    services.showShelf = [self] {
        if (self) self->show();
    };
    return services;
}

void AppDelegate::makeStatusItem() {
    menu_ = new QMenu();
    // Rebuilding on `aboutToShow` keeps the update entry in step with the model's current
    // `availableUpdate`.
    connect(menu_, &QMenu::aboutToShow, this, &AppDelegate::rebuildStatusMenu);
    // The menu is built even without a tray, before the early return below.
    rebuildStatusMenu();
    // Without a tray host the shelf stays reachable through the hot key and a second start.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    tray_ = new QSystemTrayIcon(QIcon(QStringLiteral(":/shell/quorvel.svg")), this);
    tray_->setToolTip(launchTooltip);
    tray_->setContextMenu(menu_);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click opens the shelf; the context menu comes from `setContextMenu`.
        if (reason == QSystemTrayIcon::Trigger) show();
    });
    tray_->show();
}

void AppDelegate::rebuildStatusMenu() {
    menu_->clear();
    if (model_) {
        if (const auto& update = model_->availableUpdate()) {
            // The label comes from the update document: an action shows '&' as a mnemonic unless doubled.
            QString label = text(update->label);
            label.replace('&', QStringLiteral("&&"));
            const QString page = text(update->url);
            menu_->addAction(QStringLiteral("更新があります（") + label + QStringLiteral("）…"), this,
                             [page] { QDesktopServices::openUrl(QUrl(page)); });
            menu_->addSeparator();
        }
    }
    menu_->addAction(QStringLiteral("履歴を開く"), this, [this] { show(); });
    menu_->addAction(QStringLiteral("設定…"), this, [this] { openSettings(); });
    menu_->addAction(QStringLiteral("記録を一時停止／再開"), this, [this] {
        if (model_) model_->setPaused(!model_->paused());
    });
    // Quitting goes straight to `QCoreApplication::quit`; teardown then happens in the destructor.
    menu_->addAction(QStringLiteral("終了"), qApp, &QCoreApplication::quit);
}

void AppDelegate::show() {
    if (frontmost_) {
        // The remembered app changes only when another process is in front. If this process is
        // frontmost, for example with the settings window active, the earlier app is kept as the
        // copy back target.
        if (auto front = frontmost_->frontmost(); front && front->pid != ::getpid()) previousApp_ = front;
    }
    if (!panel_) return;
    // The shelf opens on the screen under the mouse pointer; with no screen found there, nothing
    // is shown.
    const auto screen = ScreenGeometry::screenAt(ScreenGeometry::current(), QCursor::pos());
    if (!screen) return;
    // The clock is refreshed before presenting, so relative times on the cards are current when
    // the panel appears.
    if (model_) model_->refreshClock();
    panel_->present(ScreenGeometry::shelfFrame(screen->available));
}

void AppDelegate::toggle() {
    if (panel_ && panel_->isVisible()) {
        panel_->hide();
    } else {
        show();
    }
}

void AppDelegate::layoutOnCurrentScreen() {
    if (!panel_ || !panel_->isVisible()) return;
    const auto screens = ScreenGeometry::current();
    // Uses the panel's own center, not the pointer, so a geometry change keeps the panel on the
    // screen it is already on.
    const auto screen = ScreenGeometry::screenAt(screens, panel_->geometry().center());
    if (screen) panel_->layoutIn(ScreenGeometry::shelfFrame(screen->available));
}

bool AppDelegate::registerHotkey(const ShelfShortcut& shortcut) {
    if (!hotKeyRegistration_) {
        // With no registration object, an invalid shortcut just fails quietly. A valid one records
        // `cannotPrepareShortcut` on the setting.
        if (!shortcut.isValid()) return false;
        // No X display to grab keys on: the shelf opens from the tray and a second start.
        if (model_) model_->preferences().setShortcutError(std::string(SettingsTexts::cannotPrepareShortcut));
        return false;
    }
    return hotKeyRegistration_->registerShortcut(shortcut);
}

void AppDelegate::applyPrivacy() {
    if (!model_) return;
    auto& settings = model_->preferences();
    // Link previews survive only while history is shown and preview generation is on; turning off
    // either setting clears them.
    if (!(settings.showHistoryDuringSharing() && settings.generateLinkPreviews())) model_->linkPreviews().clear();
    if (settings.showHistoryDuringSharing()) return;
    if (intelligenceWindow_) intelligenceWindow_->hide();
    // Editors are only hidden, keeping any unsaved text, while image previews are closed outright.
    for (auto& [id, editor] : editors_) editor->hide();
    for (auto& [id, preview] : imagePreviews_) preview->close();
}

// Asked before a profile switch. Any editor with unsaved changes vetoes the switch and leaves
// every window as it is; otherwise all clip windows close and true is returned.
bool AppDelegate::canSwitch() {
    if (!model_) return false;
    for (const auto& [id, editor] : editors_) {
        if (editor->hasUnsavedChanges()) {
            // Shown where the switch was asked for: the sync settings.
            model_->sync().setError("編集中の小窓を保存またはキャンセルしてから切り替えてください。");
            return false;
        }
    }
    for (auto& [id, editor] : editors_) editor->close();
    for (auto& [id, preview] : imagePreviews_) preview->close();
    if (intelligenceWindow_) {
        intelligenceWindow_->close();
        // The intelligence window is deleted and forgotten, so the next `openIntelligence` builds
        // a new one for the current model.
        intelligenceWindow_->deleteLater();
        intelligenceWindow_ = nullptr;
    }
    return true;
}

void AppDelegate::openSettings() {
    if (!model_ || !windows_.settingsWindow) return;
    if (!settingsWindow_) {
        // The `--ui-smoke-test` argument opens the window on tab 2; otherwise it opens on tab 0.
        const int tab = hasArgument(options_.arguments, "--ui-smoke-test") ? 2 : 0;
        settingsWindow_ = windows_.settingsWindow(*model_, tab);
        settingsWindow_->setWindowTitle(QStringLiteral("Quorvelの設定"));
        // With delete-on-close off, closing the window only hides it, and this pointer reuses the
        // same window on the next open.
        settingsWindow_->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    if (panel_) panel_->hide();
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
}

void AppDelegate::openIntelligence() {
    // Refuses while history is hidden during sharing, matching `applyPrivacy`, which hides this
    // window in that mode.
    if (!model_ || !windows_.intelligenceWindow || !model_->preferences().showHistoryDuringSharing()) return;
    if (!intelligenceWindow_) {
        intelligenceWindow_ = windows_.intelligenceWindow(*model_);
        intelligenceWindow_->setWindowTitle(QStringLiteral("Quorvel 辞書と検索"));
        intelligenceWindow_->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    if (panel_) panel_->hide();
    intelligenceWindow_->show();
    intelligenceWindow_->raise();
    intelligenceWindow_->activateWindow();
}

void AppDelegate::openEditor(const ClipMetadata& item) {
    // One editor per clip id: a second request for an open clip brings the existing window forward
    // near the panel.
    if (auto open = editors_.find(item.id); open != editors_.end()) {
        open->second->showNear(panel_);
        return;
    }
    [](QPointer<AppDelegate> self, ClipWindowServices services, ClipMetadata item) -> QCoro::Task<void> {
        auto editor = co_await ClipEditor::open(std::move(services), item);
        // The delegate may be gone after the await. If two opens of one id both started before
        // either finished, the first to finish is kept and the later editor is dropped here.
        if (!self || !editor || self->editors_.contains(item.id)) co_return;
        ClipEditor* window = editor.get();
        connect(window, &ClipEditor::closed, self, [self, id = item.id] {
            // Removing the entry on `closed` lets the next open of that clip create a fresh
            // editor.
            if (self) self->editors_.erase(id);
        });
        self->editors_.emplace(item.id, std::move(editor));
        if (self->panel_) self->panel_->hide();
        window->showNear(self->panel_);
    }(QPointer<AppDelegate>(this), windowServices(), item);
}

void AppDelegate::openImagePreview(const ClipMetadata& item) {
    if (auto open = imagePreviews_.find(item.id); open != imagePreviews_.end()) {
        open->second->present();
        return;
    }
    [](QPointer<AppDelegate> self, ClipWindowServices services, ClipMetadata item) -> QCoro::Task<void> {
        // The save callback asks for new window services at save time rather than capturing the
        // ones passed in.
        auto onSave = [self, item] {
            if (self) ImageSaving::save(self->windowServices(), item);
        };
        auto preview = co_await ImagePreviewWindow::open(std::move(services), item, onSave);
        // Same checks as the editor: the delegate may be gone, and the first preview to finish for
        // an id wins.
        if (!self || !preview || self->imagePreviews_.contains(item.id)) co_return;
        ImagePreviewWindow* window = preview.get();
        connect(window, &ImagePreviewWindow::closed, self, [self, id = item.id] {
            if (self) self->imagePreviews_.erase(id);
        });
        self->imagePreviews_.emplace(item.id, std::move(preview));
        if (self->panel_) self->panel_->hide();
        window->present();
    }(QPointer<AppDelegate>(this), windowServices(), item);
}

// ---- CaptureHost ----

std::shared_ptr<ClipStore> AppDelegate::store() { return model_ ? model_->sharedStore() : nullptr; }
// The `CaptureHost` answers below all check for a model first, so a poll with no model gets a null
// store, not paused, and default settings.
bool AppDelegate::paused() { return model_ && model_->paused(); }
CaptureHost::Settings AppDelegate::settings() {
    Settings result;
    if (!model_) return result;
    const auto& preferences = model_->preferences();
    // The excluded apps are copied from the preferences into the result's own container.
    result.excludedApps = {preferences.excludedApps().begin(), preferences.excludedApps().end()};
    result.ignoreSensitive = preferences.ignoreSensitiveCopies();
    result.ignoreTransient = preferences.ignoreTransientCopies();
    return result;
}
void AppDelegate::reload() {
    if (model_) model_->reload();
}
void AppDelegate::setError(const std::string& value) {
    if (model_) model_->setError(value);
}
void AppDelegate::setStatus(const std::string& value) {
    if (model_) model_->setStatus(value);
}
void AppDelegate::refreshIntelligence() {
    if (!model_) return;
    model_->intelligence().refreshIfNeeded();
    // Refreshes the intelligence data only if needed, then starts its automatic run when ready,
    // passing false.
    model_->intelligence().runAutomaticIfReady(false);
}
void AppDelegate::showVaultNotice(const std::string& kind) { VaultNotice::show(kind); }

}  // namespace quorvel
