/*
 * Keeps the shelf's one global hot key grabbed through HotKey and reports every outcome through
 * the three Reports callbacks. registerShortcut installs the press handler on its first successful
 * run. It then either keeps the current grab, when only fields other than the key code and
 * modifiers differ, or grabs the new key before releasing the old handle. A refused key therefore
 * leaves the earlier handle and registered_ as they were, and the destructor releases whatever
 * handle is still held.
 */
#include "app/shell/hot_key_registration.h"

#include "app/settings/settings_texts.h"
#include "app/shell/shell_texts.h"
#include "platform/carbon_keys.h"

namespace quorvel {

HotKeyRegistration::HotKeyRegistration(HotKey& hotKey, std::function<void()> pressed, Reports reports)
    : hotKey_(hotKey), pressed_(std::move(pressed)), reports_(std::move(reports)) {}

HotKeyRegistration::~HotKeyRegistration() {
    if (handle_) hotKey_.unregisterKey(*handle_);
}

std::string HotKeyRegistration::tooltipFor(const ShelfShortcut& shortcut) {
    return ShellTexts::trayTooltip(keyNames(shortcut));
}

bool HotKeyRegistration::registerShortcut(const ShelfShortcut& shortcut) {
    if (!shortcut.isValid()) return false;
    // The flag is set only after a successful install, so a failed install is tried again on the
    // next call.
    if (!handlerInstalled_) {
        if (!hotKey_.installHandler(pressed_)) {
            reports_.shortcutError(std::string(SettingsTexts::cannotPrepareShortcut));
            return false;
        }
        handlerInstalled_ = true;
    }
    // The grab is the key and its modifiers: a new label for the same key needs no new grab.
    if (handle_ && registered_ && registered_->keyCode == shortcut.keyCode &&
        registered_->modifiers == shortcut.modifiers) {
        // Same key and modifiers but some other field differs: only the stored shortcut and the
        // tooltip change, and the grab is kept.
        if (!(*registered_ == shortcut)) {
            registered_ = shortcut;
            reports_.tooltip(tooltipFor(shortcut));
        }
        return true;
    }
    const auto handle = hotKey_.registerKey(shortcut.keyCode, shortcut.modifiers);
    if (!handle) {
        reports_.shortcutError(SettingsTexts::shortcutTaken(keyNames(shortcut)));
        reports_.status(std::string(SettingsTexts::cannotRegisterShortcut));
        return false;
    }
    // The old grab is released only after the new one succeeded, so there is never a moment with
    // no key held.
    if (handle_) hotKey_.unregisterKey(*handle_);
    handle_ = handle;
    registered_ = shortcut;
    // An empty error clears any message left by an earlier failed change.
    reports_.shortcutError(std::nullopt);
    reports_.tooltip(tooltipFor(shortcut));
    return true;
}

}  // namespace quorvel
