/*
 * Builds the registered defaults, reads the stored shelf shortcut, and converts the
 * excluded-applications text to and from a list.
 */
#include "core/prefs/desktop_preferences.h"

#include "core/util/text.h"

namespace quorvel::DesktopPreferences {

const DefaultsMap& defaults() {
    // A function-local static: built once on first call, with thread-safe initialisation.
    static const DefaultsMap values{
        {std::string(showHistoryDuringSharingKey), true},
        {std::string(generateLinkPreviewsKey), false},
        {std::string(ignoreSensitiveCopiesKey), true},
        {std::string(ignoreTransientCopiesKey), true},
        {std::string(excludedAppsKey), std::string(defaultExcludedApps)},
    };
    return values;
}

ShelfShortcut shortcut(const Defaults& in) {
    auto data = in.data(shelfShortcutKey);
    // data() answers nothing both for an absent key and for a value of another type.
    if (!data) return ShelfShortcut::standard;
    auto decoded = ShelfShortcut::decode(*data);
    if (!decoded || !decoded->isValid()) return ShelfShortcut::standard;
    return *decoded;
}

std::vector<std::string> parseExcludedApps(std::string_view text) {
    std::vector<std::string> apps;
    while (true) {
        const auto comma = text.find(',');
        // When no comma is left, substr takes the rest. Example: " a, ,b," gives "a", an empty
        // piece, "b" and a final empty piece, so the list is [a, b].
        std::string piece = Text::trimBlanks(text.substr(0, comma));
        if (!piece.empty()) apps.push_back(std::move(piece));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return apps;
}

std::string joinExcludedApps(const std::vector<std::string>& apps) {
    std::string text;
    for (std::size_t i = 0; i < apps.size(); ++i) {
        if (i > 0) text += ',';
        text += apps[i];
    }
    return text;
}

}  // namespace quorvel::DesktopPreferences
