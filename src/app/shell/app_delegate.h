#pragma once
#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/cli/start_options.h"
#include "app/library/sync_controller_interface.h"
#include "app/shell/clipboard_poll.h"
#include "core/platform/frontmost_app.h"
#include "core/platform/hot_key.h"
#include "core/prefs/shelf_shortcut.h"

class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace quorvel {

class ClipEditor;
class ClipStore;
class CopyBack;
class Defaults;
class HotKeyRegistration;
class ImagePreviewWindow;
class LibraryModel;
class QtPasteboard;
class ShelfPanel;
class X11Connection;
struct ClipWindowServices;

// The windows that other parts of the application build, given to the delegate so it can make them
// when they are first needed.
struct AppWindows {
    std::function<QWidget*(LibraryModel& model, QWidget* parent)> shelfView;
    std::function<QWidget*(LibraryModel& model, int initialTab)> settingsWindow;
    std::function<QWidget*(LibraryModel& model)> intelligenceWindow;
};

// Where the library, the preferences and the sync role come from. Empty members take the program's:
// the selected profile's library over the keyring (a throwaway one in demo mode), the preferences
// file, and the sync controller of the data root (in demo mode one that never starts).
struct AppBackend {
    std::function<std::shared_ptr<ClipStore>()> openStore;
    std::shared_ptr<Defaults> defaults;
    std::function<std::unique_ptr<SyncControllerInterface>(std::shared_ptr<ClipStore>, bool demo)> makeSync;
};

// The running application: opens the library, makes the library model, the shelf panel, the tray
// icon and the global hot key, polls the clipboard, and owns the windows it opens. Everything runs on
// the GUI thread.
class AppDelegate final : public QObject, private CaptureHost {
    Q_OBJECT
public:
    AppDelegate(StartOptions options, AppWindows windows, AppBackend backend = {}, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch steps; false (after the alert) when the library cannot be opened.
    bool launch();

    void show();
    void toggle();
    void openSettings();
    void openIntelligence();
    void applyPrivacy();
    bool registerHotkey(const ShelfShortcut& shortcut);
    // The guard asked before another profile's library replaces this one.
    bool canSwitch();

    LibraryModel* model() const { return model_.get(); }
    ShelfPanel* panel() const;
    bool demo() const { return demo_; }
    QMenu* statusMenu() const { return menu_; }
    // Rebuilds the tray menu as a right click shows it.
    void rebuildStatusMenu();

private:
    // CaptureHost
    std::shared_ptr<ClipStore> store() override;
    bool paused() override;
    Settings settings() override;
    void reload() override;
    void setError(const std::string& text) override;
    void setStatus(const std::string& text) override;
    void refreshIntelligence() override;
    void showVaultNotice(const std::string& kind) override;

    std::shared_ptr<ClipStore> openStore();
    ClipWindowServices windowServices();
    void installModelActions();
    void makeStatusItem();
    void openEditor(const ClipMetadata& item);
    void openImagePreview(const ClipMetadata& item);
    void layoutOnCurrentScreen();

    StartOptions options_;
    AppWindows windows_;
    AppBackend backend_;
    bool demo_ = false;
    std::shared_ptr<X11Connection> x11_;
    std::unique_ptr<FrontmostApp> frontmost_;
    std::unique_ptr<KeySender> keys_;
    std::unique_ptr<HotKey> hotKey_;
    std::unique_ptr<HotKeyRegistration> hotKeyRegistration_;
    std::unique_ptr<QtPasteboard> pasteboard_;
    std::unique_ptr<ClipboardPoll> poll_;
    std::unique_ptr<LibraryModel> model_;
    std::unique_ptr<CopyBack> copyBack_;
    std::shared_ptr<void> session_;  // a demo session's folder, removed when the delegate goes
    QPointer<ShelfPanel> panel_;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* menu_ = nullptr;
    QTimer* timer_ = nullptr;
    QPointer<QWidget> settingsWindow_;
    QPointer<QWidget> intelligenceWindow_;
    std::map<std::string, std::unique_ptr<ClipEditor>> editors_;
    std::map<std::string, std::unique_ptr<ImagePreviewWindow>> imagePreviews_;
    std::optional<RunningApp> previousApp_;
};

}  // namespace quorvel
