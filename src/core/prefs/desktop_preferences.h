#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/defaults.h"
#include "core/prefs/shelf_shortcut.h"

// The application's preference keys, their registered defaults and the stored hot key.
namespace quorvel::DesktopPreferences {

// Registered defaults.
inline constexpr std::string_view showHistoryDuringSharingKey = "showHistoryDuringSharing";
inline constexpr std::string_view generateLinkPreviewsKey = "generateLinkPreviews";
inline constexpr std::string_view ignoreSensitiveCopiesKey = "ignoreSensitiveCopies";
inline constexpr std::string_view ignoreTransientCopiesKey = "ignoreTransientCopies";
inline constexpr std::string_view excludedAppsKey = "excludedApps";
// No registered default: absent (or, for the first two, of another type) reads as true, the standard
// shortcut and false.
inline constexpr std::string_view checkForUpdatesKey = "checkForUpdates";
inline constexpr std::string_view shelfShortcutKey = "shelfShortcut";
inline constexpr std::string_view launchAtLoginChosenKey = "launchAtLoginChosen";

inline constexpr std::string_view defaultExcludedApps =
    "com.apple.keychainaccess,com.apple.Passwords,com.agilebits.onepassword7,com.1password.1password,"
    "com.bitwarden.desktop";
// Put back into the excluded applications at every start, in this order.
inline constexpr std::array<std::string_view, 2> requiredExcludedApps = {"com.apple.keychainaccess",
                                                                         "com.apple.Passwords"};

// Exactly the five registered defaults; built once, never changed.
const DefaultsMap& defaults();

// The stored hot key; the standard one when it is absent, not data, unreadable or invalid. Never writes.
ShelfShortcut shortcut(const Defaults& in);

// The stored excluded-applications text as a list: split at ",", each piece trimmed of spaces and tabs,
// empty pieces dropped; order and duplicates kept.
std::vector<std::string> parseExcludedApps(std::string_view text);
std::string joinExcludedApps(const std::vector<std::string>& apps);

}  // namespace quorvel::DesktopPreferences
