/*
 * Keeps the desktop preferences in memory and loads them once from a Defaults store in the
 * constructor. Each setter updates the member, emits its signal and then writes through write(). A
 * demo, or a missing store, gets in-memory defaults under a fresh suite name. Launch at login
 * mirrors the LoginItem: setLaunchAtLogin acts on the item, then refreshLaunchAtLogin re-reads its
 * status and sets the switch again with applyingLogin_ raised, so that this second set does
 * nothing to the item.
 */
#include "app/settings/desktop_settings.h"

#include <QFileDialog>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <exception>

#include "app/settings/desktop_app.h"
#include "app/settings/settings_texts.h"
#include "core/prefs/desktop_preferences.h"
#include "core/util/uuid.h"

namespace quorvel {
namespace Prefs = DesktopPreferences;

namespace {

// True for equal strings too: "-test" itself matches.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

DesktopSettings::DesktopSettings(bool demo, std::shared_ptr<Defaults> defaults,
                                 std::shared_ptr<LoginItem> loginItem, std::vector<std::string> arguments,
                                 QObject* parent)
    : QObject(parent), loginItem_(std::move(loginItem)) {
    // A demo starts from the defaults every time and never touches the real preferences.
    if (demo || !defaults) {
        // The random suffix gives each demo run a suite name of its own.
        suiteName_ = std::string(demoSuitePrefix) + Uuid::random();
        defaults_ = std::make_shared<MemoryDefaults>();
    } else {
        defaults_ = std::move(defaults);
    }
    defaults_->registerDefaults(Prefs::defaults());

    // "-smoke-test" ends in "-test" too.
    const bool testRun = std::any_of(arguments.begin(), arguments.end(),
                                     [](const std::string& argument) { return endsWith(argument, "-test"); });
    // Login registration is offered only outside demos and test runs, with a LoginItem present
    // that reports support. Otherwise the switch can only show a note.
    loginSupported_ = !demo && loginItem_ && !testRun && loginItem_->supported();

    // A stored value of another type counts as absent, so the registered default applies.
    const auto registered = [](std::string_view key) -> const DefaultsValue& {
        // Every key passed here must be in Prefs::defaults(), and its default must hold the type
        // that std::get asks for.
        return Prefs::defaults().find(key)->second;
    };
    const auto boolean = [&](std::string_view key) {
        return defaults_->boolean(key).value_or(std::get<bool>(registered(key)));
    };
    showHistoryDuringSharing_ = boolean(Prefs::showHistoryDuringSharingKey);
    generateLinkPreviews_ = boolean(Prefs::generateLinkPreviewsKey);
    ignoreSensitiveCopies_ = boolean(Prefs::ignoreSensitiveCopiesKey);
    ignoreTransientCopies_ = boolean(Prefs::ignoreTransientCopiesKey);
    excludedApps_ = Prefs::parseExcludedApps(
        defaults_->text(Prefs::excludedAppsKey).value_or(std::get<std::string>(registered(Prefs::excludedAppsKey))));
    shortcut_ = Prefs::shortcut(*defaults_);
    // This key falls back to a literal true, not to its registered default.
    checkForUpdates_ = defaults_->boolean(Prefs::checkForUpdatesKey).value_or(true);

    // Missing required entries are appended. The list is written back only when one was added, so
    // a stored list that already holds them is left as it is.
    bool appended = false;
    for (auto required : Prefs::requiredExcludedApps) {
        if (std::find(excludedApps_.begin(), excludedApps_.end(), required) == excludedApps_.end()) {
            excludedApps_.emplace_back(required);
            appended = true;
        }
    }
    if (appended) setExcludedApps(excludedApps_);

    // Runs last, once loginSupported_ and the stored values are ready.
    if (loginSupported_) startLaunchAtLogin();
}

DesktopSettings::~DesktopSettings() = default;

// Every store write goes through here, after the setter has already updated the member and emitted
// its signal.
void DesktopSettings::write(std::string_view key, DefaultsValue value) {
    try {
        defaults_->set(key, std::move(value));
    } catch (const std::exception& error) {
        // The value stays in force for this run; the next assignment tries again.
        qWarning("Preference %s not saved: %s", std::string(key).c_str(), error.what());
    }
}

void DesktopSettings::setShowHistoryDuringSharing(bool value) {
    showHistoryDuringSharing_ = value;
    emit showHistoryDuringSharingChanged(value);
    write(Prefs::showHistoryDuringSharingKey, value);
    // Of the setters here, only this one and setGenerateLinkPreviews call the changed callback.
    if (changed) changed();
}

void DesktopSettings::setGenerateLinkPreviews(bool value) {
    generateLinkPreviews_ = value;
    emit generateLinkPreviewsChanged(value);
    write(Prefs::generateLinkPreviewsKey, value);
    if (changed) changed();
}

void DesktopSettings::setIgnoreSensitiveCopies(bool value) {
    ignoreSensitiveCopies_ = value;
    emit ignoreSensitiveCopiesChanged(value);
    write(Prefs::ignoreSensitiveCopiesKey, value);
}

void DesktopSettings::setIgnoreTransientCopies(bool value) {
    ignoreTransientCopies_ = value;
    emit ignoreTransientCopiesChanged(value);
    write(Prefs::ignoreTransientCopiesKey, value);
}

void DesktopSettings::setExcludedApps(std::vector<std::string> value) {
    excludedApps_ = std::move(value);
    emit excludedAppsChanged();
    // Stored as one comma-joined string, which is why ids holding a comma never reach this list.
    write(Prefs::excludedAppsKey, Prefs::joinExcludedApps(excludedApps_));
}

void DesktopSettings::setCheckForUpdates(bool value) {
    checkForUpdates_ = value;
    emit checkForUpdatesChanged(value);
    write(Prefs::checkForUpdatesKey, value);
}

// Notes, the shortcut error and the recording flag live only in memory. Nothing is written to the
// store for them.
void DesktopSettings::setLaunchAtLoginNote(std::optional<std::string> value) {
    launchAtLoginNote_ = std::move(value);
    emit launchAtLoginNoteChanged();
}

void DesktopSettings::setShortcutError(std::optional<std::string> value) {
    shortcutError_ = std::move(value);
    emit shortcutErrorChanged();
}

void DesktopSettings::setRecordingShortcut(bool value) {
    recordingShortcut_ = value;
    emit recordingShortcutChanged(value);
}

void DesktopSettings::setLaunchAtLogin(bool value) {
    // The old value decides whether the login item is touched. The signal is emitted even when the
    // value did not change.
    const bool old = launchAtLogin_;
    launchAtLogin_ = value;
    emit launchAtLoginChanged(value);
    // applyingLogin_ is raised while the value comes from the item's own status, so mirroring that
    // status back never registers or unregisters again.
    if (applyingLogin_ || value == old) return;
    if (!loginSupported_) {
        // The switch keeps the new value; only the note says that nothing happened.
        setLaunchAtLoginNote(std::string(SettingsTexts::unsupportedNote));
        return;
    }
    bool failed = false;
    try {
        if (value) {
            loginItem_->registerItem();
        } else {
            loginItem_->unregisterItem();
        }
    } catch (const std::exception&) {
        failed = true;
    }
    // The refresh re-reads the status, so after a failed call the switch returns to what the item
    // reports.
    refreshLaunchAtLogin();
    // The failure note is set after the refresh, because the refresh replaces the note.
    if (failed) setLaunchAtLoginNote(std::string(SettingsTexts::changeFailedNote));
}

void DesktopSettings::setLaunchAtLoginFromItem(LoginItem::Status status) {
    using Status = LoginItem::Status;
    applyingLogin_ = true;
    setLaunchAtLogin(status == Status::enabled || status == Status::requiresApproval);
    applyingLogin_ = false;
    // requiresApproval counts as on and shows the approval note. Any other status clears the note.
    setLaunchAtLoginNote(status == Status::requiresApproval ? std::optional<std::string>(SettingsTexts::approvalNote)
                                                             : std::nullopt);
}

void DesktopSettings::refreshLaunchAtLogin() {
    // Without support, the switch and the note keep whatever was last set.
    if (!loginSupported_) return;
    setLaunchAtLoginFromItem(loginItem_->status());
}

void DesktopSettings::startLaunchAtLogin() {
    // Launch at login is on by default: the first start that can manage it registers the program, and
    // it stays registered until the user turns it off.
    try {
        // On the first start the chosen flag is written before registering, so a failed
        // registration is not tried again on later starts. Later starts re-register only an item
        // that is already enabled.
        if (!defaults_->boolean(Prefs::launchAtLoginChosenKey).value_or(false)) {
            write(Prefs::launchAtLoginChosenKey, true);
            if (loginItem_->status() != LoginItem::Status::enabled) loginItem_->registerItem();
        } else if (loginItem_->status() == LoginItem::Status::enabled) {
            loginItem_->registerItem();
        }
    } catch (const std::exception&) {
        // Not reported: the refresh shows the state that resulted.
    }
    refreshLaunchAtLogin();
}

void DesktopSettings::setShortcut(const ShelfShortcut& shortcut) {
    setRecordingShortcut(false);
    // Recording ends whatever happens next. An invalid shortcut changes nothing else and leaves
    // any earlier error on show.
    if (!shortcut.isValid()) return;
    if (!changeShortcut) {
        // Without the application's hot-key handler nothing can be put in force; say so.
        setShortcutError(std::string(SettingsTexts::cannotPrepareShortcut));
        return;
    }
    // When the handler answers false, the stored shortcut and the error note stay as they were.
    if (!changeShortcut(shortcut)) return;
    shortcut_ = shortcut;
    emit shortcutChanged();
    write(Prefs::shelfShortcutKey, shortcut.encoded());
    setShortcutError(std::nullopt);
}

void DesktopSettings::addApps(QWidget* parent) {
    // The dialog always opens in /usr/share/applications, whatever the folders list holds.
    const QStringList chosen = QFileDialog::getOpenFileNames(parent, QStringLiteral("記録しないアプリを選択"),
                                                             QStringLiteral("/usr/share/applications"),
                                                             QStringLiteral("アプリケーション (*.desktop)"));
    std::vector<std::filesystem::path> files;
    for (const QString& file : chosen) files.emplace_back(file.toStdString());
    addApps(files);
}

void DesktopSettings::addApps(const std::vector<std::filesystem::path>& desktopFiles) {
    const auto folders = DesktopApps::applicationFolders();
    for (const auto& file : desktopFiles) {
        auto app = DesktopApps::read(file, folders);
        // Unreadable files, refused ids and ids already listed are skipped. Each new id is written
        // at once, so picking three new apps saves three times, and a file picked twice is added
        // only once.
        if (!app || std::find(excludedApps_.begin(), excludedApps_.end(), app->id) != excludedApps_.end()) continue;
        auto apps = excludedApps_;
        apps.push_back(app->id);
        setExcludedApps(std::move(apps));
    }
}

std::optional<std::filesystem::path> DesktopSettings::appURL(std::string_view id) const {
    // Searches the default application folders.
    return DesktopApps::find(id);
}

std::string DesktopSettings::appName(std::string_view id) const {
    if (auto file = appURL(id)) {
        if (auto app = DesktopApps::read(*file)) return app->name;
    }
    // Falls back to the id itself when no entry is found or the entry cannot be read.
    return std::string(id);
}

}  // namespace quorvel
