/*
 * Tests HotKeyRegistration against FakeHotKey, which counts handler installs and key registrations
 * and keeps the grabs it currently holds by handle. Keys listed in heldElsewhere are refused, as
 * if another application held them. Recorded captures what the three reporting callbacks last
 * received. Together they check that a key is registered once, that a replacement is grabbed
 * before the old key is released, and that a failed handler install is retried on the next call.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/shell/hot_key_registration.h"

namespace quorvel {
namespace {

// Keys held by "another application" are refused; the grabs this program holds are visible.
struct FakeHotKey final : HotKey {
    // When false, installHandler reports failure. The registration must report this and try again
    // on the next call.
    bool canInstall = true;
    int installs = 0;
    // Key pairs (code, modifiers) that registerKey refuses, standing in for keys another program
    // already holds.
    std::set<std::pair<std::uint32_t, std::uint32_t>> heldElsewhere;
    // The live grabs by handle. Handles come from next, which starts at 1 and only grows.
    // unregisterKey erases by handle, so the size of this map is the number of keys still held.
    std::map<int, std::pair<std::uint32_t, std::uint32_t>> grabs;
    int registrations = 0, next = 1;

    bool installHandler(std::function<void()>) override {
        ++installs;
        return canInstall;
    }
    std::optional<int> registerKey(std::uint32_t keyCode, std::uint32_t modifiers) override {
        ++registrations;
        if (heldElsewhere.contains({keyCode, modifiers})) return std::nullopt;
        grabs[next] = {keyCode, modifiers};
        return next++;
    }
    void unregisterKey(int handle) override { grabs.erase(handle); }
};

struct Recorded {
    std::optional<std::string> shortcutError = "unset";
    std::string status, tooltip;
};

class HotKeyRegistrationTest : public ::testing::Test {
protected:
    FakeHotKey keys;
    Recorded seen;
    // This is declared after keys and seen, so both are already constructed when the registration
    // takes them. The three lambdas fill seen for the shortcut error, the status line and the
    // tooltip, in that order.
    HotKeyRegistration registration{keys, [] {},
                                    {[this](std::optional<std::string> error) { seen.shortcutError = error; },
                                     [this](const std::string& status) { seen.status = status; },
                                     [this](const std::string& tooltip) { seen.tooltip = tooltip; }}};
};

TEST_F(HotKeyRegistrationTest, RegistersOnceAndReplacesTheOldKeyOnlyAfterTheNewOneIsHeld) {
    EXPECT_TRUE(registration.registerShortcut(ShelfShortcut::standard));
    EXPECT_EQ(seen.shortcutError, std::nullopt);
    EXPECT_EQ(seen.tooltip, "Quorvel — Shift+Super+V / クリックで履歴 / 右クリックで設定");
    EXPECT_TRUE(registration.registerShortcut(ShelfShortcut::standard));
    // A second request for the key already held must not touch the platform again: one
    // registration and one handler install.
    EXPECT_EQ(keys.registrations, 1) << "the same key twice registers once";
    EXPECT_EQ(keys.installs, 1);

    const ShelfShortcut taken{40, 0x1100, "K"};
    keys.heldElsewhere.insert({40, 0x1100});
    seen.tooltip.clear();
    // The refusal must leave everything as it was. The error and status are reported, the tooltip
    // is untouched, and the one grab is still the old key {9, 0x300}, so the old key was never
    // released for a key that could not be had.
    EXPECT_FALSE(registration.registerShortcut(taken));
    EXPECT_EQ(seen.shortcutError,
              "Ctrl+Super+Kは別のアプリが使用している可能性があります。別のキーを設定するか、相手アプリのショートカットを解除してください。"
              "トレイからは開けます。");
    EXPECT_EQ(seen.status, "ショートカットを登録できません。トレイの設定を確認してください。");
    EXPECT_TRUE(seen.tooltip.empty()) << "the tooltip keeps the working key";
    ASSERT_EQ(keys.grabs.size(), 1u);
    EXPECT_EQ(keys.grabs.begin()->second, (std::pair<std::uint32_t, std::uint32_t>{9, 0x300}));
    EXPECT_EQ(registration.registered(), ShelfShortcut::standard);

    const ShelfShortcut other{40, 0x900, "K"};
    // With {40, 0x900} free, the new grab is made first and the old one released afterwards, which
    // leaves exactly one grab, the new key.
    EXPECT_TRUE(registration.registerShortcut(other));
    ASSERT_EQ(keys.grabs.size(), 1u);
    EXPECT_EQ(keys.grabs.begin()->second, (std::pair<std::uint32_t, std::uint32_t>{40, 0x900}));
}

TEST_F(HotKeyRegistrationTest, ALabelChangeKeepsTheGrabAndInvalidKeysReportNothing) {
    ASSERT_TRUE(registration.registerShortcut(ShelfShortcut::standard));
    // Same code and modifiers, different label. The registration count stays 1 and only the label
    // and the tooltip text change.
    EXPECT_TRUE(registration.registerShortcut(ShelfShortcut{9, 0x300, "Ｖ"}));
    EXPECT_EQ(keys.registrations, 1);
    EXPECT_EQ(registration.registered()->keyLabel, "Ｖ");
    EXPECT_EQ(seen.tooltip, "Quorvel — Shift+Super+Ｖ / クリックで履歴 / 右クリックで設定");

    // Resetting seen puts shortcutError back to "unset", so the next call can be checked for
    // reporting nothing at all.
    seen = {};
    // This code/modifier pair is refused without any callback being called: no error, and status
    // stays empty.
    EXPECT_FALSE(registration.registerShortcut(ShelfShortcut{9, 0x200, "V"}));
    EXPECT_EQ(seen.shortcutError, "unset");
    EXPECT_TRUE(seen.status.empty());
}

TEST(HotKeyRegistration, AHandlerThatCannotBeInstalledIsReportedAndTriedAgainNextTime) {
    FakeHotKey keys;
    keys.canInstall = false;
    std::optional<std::string> error;
    // Only the error callback matters here. The status and tooltip callbacks are no-ops.
    HotKeyRegistration registration(keys, [] {}, {[&](auto text) { error = text; }, [](auto&) {}, [](auto&) {}});
    EXPECT_FALSE(registration.registerShortcut(ShelfShortcut::standard));
    EXPECT_EQ(error, "ショートカットを準備できません。トレイから開いてください。");
    keys.canInstall = true;
    EXPECT_TRUE(registration.registerShortcut(ShelfShortcut::standard));
    // installs is 2, which shows the failed install was retried on the second call instead of
    // being given up.
    EXPECT_EQ(keys.installs, 2);
}

}  // namespace
}  // namespace quorvel
