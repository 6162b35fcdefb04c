/*
 * Drives the SettingsView widgets against the model made by ShelfFixture and checks that each
 * control reads and writes the model's DesktopSettings. Widgets are found by object name through
 * `child`, which marks the test failed but still returns null if a name is missing. The tests
 * cover the tab order and the tab kept after re-showing, the general tab's note label and pause
 * switch, the shortcut recorder's handling of keys, removal from the excluded list, and the
 * privacy switches.
 */
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "app/settings/settings_view.h"
#include "app/settings/shortcut_recorder.h"
#include "shelf_fixture.h"

namespace quorvel {
namespace {

using testing::ShelfFixture;

class SettingsViewTest : public ShelfFixture {
protected:
    // The model must exist before any view is built on it.
    SettingsViewTest() { makeModel(); }

    // EXPECT_NE does not stop the test, so callers may still receive a null pointer.
    template <typename T>
    T* child(const QWidget& parent, const char* name) {
        auto* found = parent.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
};

// Each of the three tab constants opens the view on that tab, and the labels are fixed in this
// order.
TEST_F(SettingsViewTest, OpensOnTheInitialTabWithTheThreeTabsInOrder) {
    for (int tab : {SettingsView::generalTab, SettingsView::shortcutTab, SettingsView::privacyTab}) {
        SettingsView view(*model_, tab);
        EXPECT_EQ(view.tabs()->currentIndex(), tab);
        ASSERT_EQ(view.tabs()->count(), 3);
        EXPECT_EQ(view.tabs()->tabText(0), QStringLiteral("一般"));
        EXPECT_EQ(view.tabs()->tabText(1), QStringLiteral("ショートカット"));
        EXPECT_EQ(view.tabs()->tabText(2), QStringLiteral("プライバシー"));
    }
    // A view shown again keeps the tab the user left open.
    SettingsView view(*model_, SettingsView::privacyTab);
    view.show();
    view.tabs()->setCurrentIndex(SettingsView::generalTab);
    view.hide();
    view.show();
    EXPECT_EQ(view.tabs()->currentIndex(), SettingsView::generalTab);
}

// Until a login note is set, the label shows the explanation. A set note replaces it and is shown
// as plain text, so markup is not rendered.
TEST_F(SettingsViewTest, GeneralTabBindsPauseAndShowsTheLoginNoteInsteadOfTheExplanation) {
    SettingsView view(*model_, SettingsView::generalTab);
    auto* note = child<QLabel>(view, "launchAtLoginNote");
    EXPECT_EQ(note->text(), QStringLiteral("オンにすると、PCを起動してログインしたときにQuorvelも自動で起動します。母艦にしているPCではオンのままにしてください。"));
    model_->preferences().setLaunchAtLoginNote("<i>note</i>");
    EXPECT_EQ(note->text(), QStringLiteral("<i>note</i>"));
    EXPECT_EQ(note->textFormat(), Qt::PlainText);

    auto* pause = child<QCheckBox>(view, "pauseSwitch");
    pause->click();
    EXPECT_TRUE(model_->paused());
    model_->setPaused(false);  // the status menu's command flips the same state
    EXPECT_FALSE(pause->isChecked());
    EXPECT_NE(view.syncPaneHolder(), nullptr);
}

TEST_F(SettingsViewTest, RecorderTurnsKeysIntoTheHotKeyOrExplainsWhy) {
    auto& settings = model_->preferences();
    std::vector<ShelfShortcut> registered;
    // Accepts every shortcut and records it, so the count below shows how many reached
    // registration.
    settings.changeShortcut = [&](const ShelfShortcut& shortcut) {
        registered.push_back(shortcut);
        return true;
    };
    SettingsView view(*model_, SettingsView::shortcutTab);
    view.show();
    auto* change = child<QPushButton>(view, "changeShortcutButton");
    auto* display = child<QLabel>(view, "shortcutDisplay");
    EXPECT_EQ(display->text(), QStringLiteral("Shift+Super+V"));
    EXPECT_FALSE(child<QWidget>(view, "recorderArea")->isVisibleTo(&view));
    const std::string invalid = "Ctrl・Alt・Superのいずれかと、文字または数字のキーを組み合わせてください。";

    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool recording;                      // after the key
        std::optional<std::string> error;    // after the key
        const char* shown;                   // the hot key shown after the key
    };
    // Applied in order within one recording session. A lone modifier is ignored without an error.
    // Each invalid combination keeps recording and sets the invalid-combination error. Tab with
    // control goes to the recorder instead of moving focus. Control with alt and K is accepted,
    // ends recording and clears the error.
    const Case cases[] = {
        {"a modifier alone does nothing", Qt::Key_Control, Qt::ControlModifier, true, std::nullopt, "Shift+Super+V"},
        {"a letter alone", Qt::Key_K, Qt::NoModifier, true, invalid, "Shift+Super+V"},
        {"shift is not enough", Qt::Key_K, Qt::ShiftModifier, true, invalid, "Shift+Super+V"},
        {"tab reaches the recorder", Qt::Key_Tab, Qt::ControlModifier, true, invalid, "Shift+Super+V"},
        {"an arrow cannot be a hot key", Qt::Key_Right, Qt::MetaModifier, true, invalid, "Shift+Super+V"},
        {"control and option", Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, false, std::nullopt, "Ctrl+Alt+K"},
    };
    change->click();
    ASSERT_TRUE(settings.recordingShortcut());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::keyClick(view.recorder(), c.key, c.modifiers);
        EXPECT_EQ(settings.recordingShortcut(), c.recording);
        EXPECT_EQ(settings.shortcutError(), c.error);
        EXPECT_EQ(display->text(), QString::fromUtf8(c.shown));
    }

    // Super stands for command; Escape with any modifiers cancels without touching the error.
    change->click();
    // Meta with shift and V is the standard key, so it is registered as the second entry and the
    // display returns to the standard text.
    QTest::keyClick(view.recorder(), Qt::Key_V, Qt::MetaModifier | Qt::ShiftModifier);
    EXPECT_EQ(display->text(), QStringLiteral("Shift+Super+V"));
    change->click();
    settings.setShortcutError("別のアプリ");
    // Escape with shift still cancels, registers nothing and keeps the error set just before, so
    // two registrations remain.
    QTest::keyClick(view.recorder(), Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_FALSE(settings.recordingShortcut());
    EXPECT_EQ(settings.shortcutError(), "別のアプリ");
    EXPECT_EQ(registered.size(), 2u);
    EXPECT_EQ(child<QLabel>(view, "shortcutError")->text(), QStringLiteral("別のアプリ"));

    // The reset button ends recording and puts the standard key in force.
    change->click();
    // Reset registers the standard shortcut as a further entry and clears the error.
    child<QPushButton>(view, "resetShortcutButton")->click();
    EXPECT_FALSE(settings.recordingShortcut());
    EXPECT_EQ(settings.shortcutError(), std::nullopt);
    EXPECT_EQ(registered.back(), ShelfShortcut::standard);
}

// The list holds three entries, two of them the same id. Selecting the third removes every copy of
// that id in a single write. Ids with no matching application are shown as raw ids. The remove
// button is enabled only while something is selected, and after removal both the button and the
// selection are cleared.
TEST_F(SettingsViewTest, RemovingAnExcludedAppRemovesEveryCopyOnce) {
    auto& settings = model_->preferences();
    settings.setExcludedApps({"zz.none.one", "zz.none.two", "zz.none.one"});
    int writes = 0;
    QObject::connect(&settings, &DesktopSettings::excludedAppsChanged, [&] { ++writes; });
    SettingsView view(*model_, SettingsView::privacyTab);
    auto* list = view.excludedList();
    auto* remove = child<QToolButton>(view, "removeAppButton");
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("zz.none.two"));  // no such application: its id
    EXPECT_FALSE(remove->isEnabled());
    list->item(2)->setSelected(true);
    EXPECT_TRUE(remove->isEnabled());
    remove->click();
    EXPECT_EQ(settings.excludedApps(), std::vector<std::string>{"zz.none.two"});
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_TRUE(list->selectedItems().isEmpty());
}

// Each privacy checkbox starts out matching its setting, and one click flips the setting.
TEST_F(SettingsViewTest, PrivacySwitchesWriteTheSettings) {
    SettingsView view(*model_, SettingsView::privacyTab);
    auto& settings = model_->preferences();
    struct Case {
        const char* name;
        std::function<bool()> read;
    };
    const Case cases[] = {
        {"showHistorySwitch", [&] { return settings.showHistoryDuringSharing(); }},
        {"linkPreviewSwitch", [&] { return settings.generateLinkPreviews(); }},
        {"ignoreSensitiveSwitch", [&] { return settings.ignoreSensitiveCopies(); }},
        {"ignoreTransientSwitch", [&] { return settings.ignoreTransientCopies(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* box = child<QCheckBox>(view, c.name);
        const bool before = c.read();
        EXPECT_EQ(box->isChecked(), before);
        box->click();
        EXPECT_EQ(c.read(), !before);
    }
}

}  // namespace
}  // namespace quorvel
