#pragma once
#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/defaults.h"
#include "core/platform/login_item.h"
#include "core/prefs/shelf_shortcut.h"

class QWidget;

namespace quorvel {

// The one settings object of the application: the preferences, the launch-at-login switch and the
// state of hot-key editing. Every assignment of a property announces itself through its signal and
// stores a preference at once, also when the value is unchanged. Main thread only.
class DesktopSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showHistoryDuringSharing READ showHistoryDuringSharing WRITE setShowHistoryDuringSharing
                   NOTIFY showHistoryDuringSharingChanged)
    Q_PROPERTY(bool generateLinkPreviews READ generateLinkPreviews WRITE setGenerateLinkPreviews
                   NOTIFY generateLinkPreviewsChanged)
    Q_PROPERTY(bool ignoreSensitiveCopies READ ignoreSensitiveCopies WRITE setIgnoreSensitiveCopies
                   NOTIFY ignoreSensitiveCopiesChanged)
    Q_PROPERTY(bool ignoreTransientCopies READ ignoreTransientCopies WRITE setIgnoreTransientCopies
                   NOTIFY ignoreTransientCopiesChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool checkForUpdates READ checkForUpdates WRITE setCheckForUpdates NOTIFY checkForUpdatesChanged)
    Q_PROPERTY(bool recordingShortcut READ recordingShortcut WRITE setRecordingShortcut
                   NOTIFY recordingShortcutChanged)

public:
    static constexpr std::string_view demoSuitePrefix = "Quorvel.Demo.";

    // `defaults` is the domain of the preferences; in demo mode a private in-memory suite is used
    // instead and `defaults` may be null. `loginItem` may be null (launch at login is then not managed).
    // `arguments` are the program's, its own path included: a run with one ending in "-test" never
    // touches the login item.
    DesktopSettings(bool demo, std::shared_ptr<Defaults> defaults, std::shared_ptr<LoginItem> loginItem,
                    std::vector<std::string> arguments, QObject* parent = nullptr);
    ~DesktopSettings() override;

    Defaults& defaults() const { return *defaults_; }
    // "Quorvel.Demo." and a random UUID in demo mode; empty otherwise.
    const std::string& suiteName() const { return suiteName_; }

    bool showHistoryDuringSharing() const { return showHistoryDuringSharing_; }
    void setShowHistoryDuringSharing(bool value);
    bool generateLinkPreviews() const { return generateLinkPreviews_; }
    void setGenerateLinkPreviews(bool value);
    bool ignoreSensitiveCopies() const { return ignoreSensitiveCopies_; }
    void setIgnoreSensitiveCopies(bool value);
    bool ignoreTransientCopies() const { return ignoreTransientCopies_; }
    void setIgnoreTransientCopies(bool value);
    // Desktop-file ids, in stored order, duplicates possible.
    const std::vector<std::string>& excludedApps() const { return excludedApps_; }
    void setExcludedApps(std::vector<std::string> value);
    // The hot key in force; changed only through setShortcut().
    const ShelfShortcut& shortcut() const { return shortcut_; }
    bool launchAtLogin() const { return launchAtLogin_; }
    void setLaunchAtLogin(bool value);
    const std::optional<std::string>& launchAtLoginNote() const { return launchAtLoginNote_; }
    void setLaunchAtLoginNote(std::optional<std::string> value);
    bool checkForUpdates() const { return checkForUpdates_; }
    void setCheckForUpdates(bool value);
    const std::optional<std::string>& shortcutError() const { return shortcutError_; }
    void setShortcutError(std::optional<std::string> value);
    bool recordingShortcut() const { return recordingShortcut_; }
    void setRecordingShortcut(bool value);

    // Run after every assignment of showHistoryDuringSharing or generateLinkPreviews.
    std::function<void()> changed;
    // Installs a hot key and answers whether it is now in force; when it answers false it has left its
    // own explanation in shortcutError.
    std::function<bool(const ShelfShortcut&)> changeShortcut;

    // Mirrors the login item's status into launchAtLogin and launchAtLoginNote (supported runs only).
    void refreshLaunchAtLogin();
    // Ends recording; puts a valid shortcut in force through changeShortcut and stores it on success.
    void setShortcut(const ShelfShortcut& shortcut);

    // Lets the user choose desktop entries and excludes their applications (modal).
    void addApps(QWidget* parent = nullptr);
    // Appends the id of each readable desktop entry that is not excluded yet, one assignment each.
    void addApps(const std::vector<std::filesystem::path>& desktopFiles);
    // The desktop entry of an installed application, or nothing.
    std::optional<std::filesystem::path> appURL(std::string_view id) const;
    // The application's name from its desktop entry, else the id itself.
    std::string appName(std::string_view id) const;

signals:
    void showHistoryDuringSharingChanged(bool value);
    void generateLinkPreviewsChanged(bool value);
    void ignoreSensitiveCopiesChanged(bool value);
    void ignoreTransientCopiesChanged(bool value);
    void excludedAppsChanged();
    void shortcutChanged();
    void launchAtLoginChanged(bool value);
    void launchAtLoginNoteChanged();
    void checkForUpdatesChanged(bool value);
    void shortcutErrorChanged();
    void recordingShortcutChanged(bool value);

private:
    void write(std::string_view key, DefaultsValue value);
    void writeExcludedApps();
    void setLaunchAtLoginFromItem(LoginItem::Status status);
    void startLaunchAtLogin();

    std::shared_ptr<Defaults> defaults_;
    std::shared_ptr<LoginItem> loginItem_;
    std::string suiteName_;
    bool showHistoryDuringSharing_ = true;
    bool generateLinkPreviews_ = false;
    bool ignoreSensitiveCopies_ = true;
    bool ignoreTransientCopies_ = true;
    std::vector<std::string> excludedApps_;
    ShelfShortcut shortcut_ = ShelfShortcut::standard;
    bool launchAtLogin_ = false;
    std::optional<std::string> launchAtLoginNote_;
    bool checkForUpdates_ = true;
    bool applyingLogin_ = false;
    bool loginSupported_ = false;
    std::optional<std::string> shortcutError_;
    bool recordingShortcut_ = false;
};

}  // namespace quorvel
