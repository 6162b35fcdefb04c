/*
 * Tests DesktopPreferences: the registered defaults table and that one shared map is returned, the
 * reading of the stored shelf shortcut with fallback to the standard one, and the comma-separated
 * text form of the excluded-app list. Each shortcut case uses a fresh MemoryDefaults and checks
 * that reading leaves storage untouched.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/prefs/desktop_preferences.h"

namespace quorvel {
namespace {

namespace Prefs = DesktopPreferences;

TEST(DesktopPreferencesTest, RegisteredDefaultsAreTheFiveOfTheTable) {
    const DefaultsMap expected{
        {"showHistoryDuringSharing", true},
        {"generateLinkPreviews", false},
        {"ignoreSensitiveCopies", true},
        {"ignoreTransientCopies", true},
        {"excludedApps", std::string("com.apple.keychainaccess,com.apple.Passwords,com.agilebits.onepassword7,"
                                     "com.1password.1password,com.bitwarden.desktop")},
    };
    EXPECT_EQ(Prefs::defaults(), expected);
    // Equal addresses on two calls show that defaults() hands out one shared map rather than
    // building a copy each time.
    EXPECT_EQ(&Prefs::defaults(), &Prefs::defaults());
}

TEST(DesktopPreferencesTest, StoredShortcutFallsBackToTheStandard) {
    const ShelfShortcut controlOptionK{40, 0x1800, "K"};
    struct Case {
        const char* name;
        std::optional<DefaultsValue> stored;
        ShelfShortcut expected;
    };
    // Only stored bytes are decoded: a string holding valid JSON still falls back. Here 6144 is
    // 0x1800, the modifiers of controlOptionK. Missing keyLabel, a modifier set the shortcut rules
    // reject, a negative key code or non-JSON bytes all give the standard shortcut. Extra members
    // are ignored.
    const Case cases[] = {
        {"absent", std::nullopt, ShelfShortcut::standard},
        {"text instead of data", std::string(R"({"keyCode":40,"modifiers":6144,"keyLabel":"K"})"),
         ShelfShortcut::standard},
        {"no keyLabel", toBytes(R"({"keyCode":40,"modifiers":6144})"), ShelfShortcut::standard},
        {"shift only", toBytes(R"({"keyCode":40,"modifiers":512,"keyLabel":"K"})"), ShelfShortcut::standard},
        {"negative key code", toBytes(R"({"keyCode":-40,"modifiers":6144,"keyLabel":"K"})"), ShelfShortcut::standard},
        {"not JSON", toBytes("\x01\x02"), ShelfShortcut::standard},
        {"valid", controlOptionK.encoded(), controlOptionK},
        {"valid with an extra member", toBytes(R"({"keyCode":40,"modifiers":6144,"keyLabel":"K","x":null})"),
         controlOptionK},
    };
    for (const auto& c : cases) {
        MemoryDefaults defaults;
        if (c.stored) defaults.set(Prefs::shelfShortcutKey, *c.stored);
        // The snapshot lets the second check prove that a bad stored value is left in place, not
        // replaced by the fallback.
        const DefaultsMap before = defaults.stored();
        EXPECT_EQ(Prefs::shortcut(defaults), c.expected) << c.name;
        EXPECT_EQ(defaults.stored(), before) << c.name << ": reading must not repair";
    }
}

TEST(DesktopPreferencesTest, ExcludedAppsText) {
    struct Case {
        std::string text;
        std::vector<std::string> apps;
    };
    // Parsing splits on commas, trims spaces and tabs, drops empty entries and keeps duplicates
    // and order; the last case shows a newline survives trimming.
    const Case cases[] = {
        {" com.a , , com.b ,,", {"com.a", "com.b"}},
        {"", {}},
        {",,", {}},
        {"a,a,\tb\t", {"a", "a", "b"}},
        {"a\n,b", {"a\n", "b"}},  // line breaks are not trimmed
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Prefs::parseExcludedApps(c.text), c.apps) << c.text;
    }
    // Joining filters nothing: an empty entry still yields its separator, so ",x" parses back to
    // just "x" and the round trip loses the empty entry.
    EXPECT_EQ(Prefs::joinExcludedApps({}), "");
    EXPECT_EQ(Prefs::joinExcludedApps({"com.a", "com.b"}), "com.a,com.b");
    EXPECT_EQ(Prefs::joinExcludedApps({"", "x"}), ",x");
}

}  // namespace
}  // namespace quorvel
