/*
 * Tests the mapping between X11 key codes, Qt keys and Carbon virtual key codes, the conversion of
 * a Qt key event into a ShelfShortcut, and the naming of a stored shortcut's keys. A global gtest
 * environment creates one QGuiApplication on the offscreen platform before the tests and deletes
 * it after them. Most checks are tables walked row by row, with the row's name in any failure
 * message.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>

#include <set>
#include <string>

#include "platform/carbon_keys.h"

namespace quorvel {
namespace {

// Key events want an application for their input device; offscreen needs no display.
class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The platform variable must be set before QGuiApplication is built. argc and argv are
        // static because Qt requires them to stay valid for the application's whole lifetime.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test_platform_prefs";
        static char* argv[] = {name, nullptr};
        app_ = new QGuiApplication(argc, argv);
    }
    void TearDown() override { delete app_; }

private:
    QGuiApplication* app_ = nullptr;
};

// Registering from a namespace-scope initialiser adds the environment before the tests run, and
// gtest takes ownership of the object.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// Every pair must bring an X11 code and a virtual key not seen before, with X11 codes at 8 or
// above and virtual keys below 128. Both lookups must return the partner, so the rows form a
// one-to-one map.
TEST(CarbonKeysTest, TableIsOneToOneWithinRange) {
    std::set<int> x11, carbon;
    for (const auto& pair : CarbonKeys::table()) {
        EXPECT_TRUE(x11.insert(pair.x11).second) << "X11 code twice: " << int(pair.x11);
        EXPECT_TRUE(carbon.insert(pair.carbon).second) << "virtual key twice: " << int(pair.carbon);
        EXPECT_GE(pair.x11, 8);
        EXPECT_LT(pair.carbon, 128);
        EXPECT_EQ(CarbonKeys::carbonFromX11(pair.x11), pair.carbon);
        EXPECT_EQ(CarbonKeys::x11FromCarbon(pair.carbon), pair.x11);
    }
    // Codes outside the table at either end give nullopt.
    EXPECT_EQ(CarbonKeys::carbonFromX11(0), std::nullopt);
    EXPECT_EQ(CarbonKeys::carbonFromX11(255), std::nullopt);
    EXPECT_EQ(CarbonKeys::x11FromCarbon(0x3F), std::nullopt);  // the function key has no X11 code
    EXPECT_EQ(CarbonKeys::x11FromCarbon(128), std::nullopt);
}

// The X11 rows of the main block, as evdev numbers them, against the Qt key table: two tables typed
// apart must agree on every letter and digit.
TEST(CarbonKeysTest, X11AndQtTablesAgreeOnLettersAndDigits) {
    // Keys in a row take consecutive codes starting at firstX11, so the i-th character has code
    // firstX11 + i. For example, Q at 24 puts E at 26.
    const struct {
        const char* keys;
        int firstX11;
    } rows[] = {{"1234567890", 10}, {"QWERTYUIOP", 24}, {"ASDFGHJKL", 38}, {"ZXCVBNM", 52}};
    for (const auto& row : rows) {
        for (int i = 0; row.keys[i]; ++i) {
            const int qtKey = row.keys[i];  // Qt's keys for ASCII letters and digits are their codes
            SCOPED_TRACE(std::string(1, row.keys[i]));
            const auto fromX11 = CarbonKeys::carbonFromX11(row.firstX11 + i);
            ASSERT_TRUE(fromX11.has_value());
            EXPECT_EQ(CarbonKeys::carbonFromQtKey(qtKey), fromX11);
        }
    }
}

// Spot checks pin single keys, modifiers and punctuation to fixed codes, so a shifted or swapped
// row in the table fails here.
TEST(CarbonKeysTest, KnownPositions) {
    const struct {
        int x11;
        int carbon;
        const char* name;
    } cases[] = {
        {38, 0x00, "A"},       {39, 0x01, "S"},      {55, 0x09, "V"},         {36, 0x24, "Return"},
        {23, 0x30, "Tab"},     {65, 0x31, "Space"},  {49, 0x32, "grave"},     {22, 0x33, "BackSpace"},
        {9, 0x35, "Escape"},   {119, 0x75, "Delete"}, {113, 0x7B, "Left"},    {114, 0x7C, "Right"},
        {116, 0x7D, "Down"},   {111, 0x7E, "Up"},    {67, 0x7A, "F1"},        {76, 0x6D, "F10"},
        {96, 0x6F, "F12"},     {133, 0x37, "Super"}, {37, 0x3B, "Control"},   {64, 0x3A, "Alt"},
        {50, 0x38, "Shift"},   {20, 0x1B, "minus"},  {21, 0x18, "equal"},     {34, 0x21, "bracketleft"},
        {35, 0x1E, "bracketright"}, {47, 0x29, "semicolon"}, {48, 0x27, "apostrophe"}, {51, 0x2A, "backslash"},
        {59, 0x2B, "comma"},   {60, 0x2F, "period"}, {61, 0x2C, "slash"},     {104, 0x4C, "KP_Enter"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CarbonKeys::carbonFromX11(c.x11), c.carbon) << c.name;
    }
}

TEST(CarbonKeysTest, ShortcutFromKeyEvent) {
    using Qt::AltModifier, Qt::ControlModifier, Qt::MetaModifier, Qt::ShiftModifier, Qt::KeypadModifier;
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 native;
        std::optional<ShelfShortcut> expected;
    };
    // The expected masks read 0x100 for Super alone, 0x300 for Shift with Super, 0x1800 for
    // Control with Alt and 0x1200 for Shift with Control. That puts Shift at 0x200, Alt at 0x800
    // and Control at 0x1000.
    const Case cases[] = {
        {"shift-super-a", Qt::Key_A, ShiftModifier | MetaModifier, 38, ShelfShortcut{0, 0x300, "A"}},
        {"super-space", Qt::Key_Space, MetaModifier, 65, ShelfShortcut{0x31, 0x100, " "}},
        {"control-alt-k", Qt::Key_K, ControlModifier | AltModifier, 45, ShelfShortcut{0x28, 0x1800, "K"}},
        {"shifted digit keeps its symbol", Qt::Key_Exclam, ShiftModifier | ControlModifier, 10,
         ShelfShortcut{0x12, 0x1200, "!"}},
        {"keypad flag ignored", Qt::Key_1, MetaModifier | KeypadModifier, 87, ShelfShortcut{0x53, 0x100, "1"}},
        {"no native code: Qt key table", Qt::Key_K, ControlModifier | AltModifier, 0,
         ShelfShortcut{0x28, 0x1800, "K"}},
        {"no native code, shifted symbol", Qt::Key_Question, ShiftModifier | MetaModifier, 0,
         ShelfShortcut{0x2C, 0x300, "?"}},
        {"position, not character", Qt::Key_Z, MetaModifier, 29, ShelfShortcut{0x10, 0x100, "Z"}},
        {"function key", Qt::Key_F1, ControlModifier | AltModifier, 67, std::nullopt},
        {"arrow", Qt::Key_Left, MetaModifier, 113, std::nullopt},
        {"tab", Qt::Key_Tab, ControlModifier, 23, std::nullopt},
        {"return", Qt::Key_Return, ControlModifier, 36, std::nullopt},
        {"escape", Qt::Key_Escape, ControlModifier, 9, std::nullopt},
        {"accented letter", Qt::Key_Eacute, MetaModifier, 26, std::nullopt},
        {"shift alone", Qt::Key_A, ShiftModifier, 38, std::nullopt},
        {"no modifier", Qt::Key_K, Qt::NoModifier, 45, std::nullopt},
        {"control key alone", Qt::Key_Control, ControlModifier, 37, std::nullopt},
        {"super key alone", Qt::Key_Super_L, MetaModifier, 133, std::nullopt},
        {"meta key alone", Qt::Key_Meta, MetaModifier, 133, std::nullopt},
        {"unknown native code", Qt::Key_A, MetaModifier, 250, std::nullopt},
        {"unknown key", Qt::Key_unknown, MetaModifier, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        // The native scan code is the fourth constructor argument; with 0, as the no native code
        // cases show, the key is found through the Qt key table. When given, the native code
        // decides the position: code 29 is the sixth key of the row starting at 24, so a Z key
        // event there maps to 0x10, not to Z's own position.
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.native, 0, 0);
        EXPECT_EQ(CarbonKeys::shortcutFromKeyEvent(event), c.expected) << c.name;
    }
}

// The keys shown for a stored hot key are the ones its grab takes: command is Super, option is Alt.
TEST(CarbonKeysTest, KeyNamesAsDesktopsWriteThem) {
    // Names always come out in the order Shift, Ctrl, Alt, Super whatever bits are set, and a
    // space label is written as Space.
    constexpr std::uint32_t cmd = ShelfShortcut::command, shift = ShelfShortcut::shift, opt = ShelfShortcut::option,
                            ctrl = ShelfShortcut::control;
    const struct {
        std::uint32_t modifiers;
        const char* label;
        const char* names;
    } cases[] = {
        {cmd | shift, "V", "Shift+Super+V"},
        {cmd | shift | opt | ctrl, "K", "Shift+Ctrl+Alt+Super+K"},
        {ctrl | opt, "K", "Ctrl+Alt+K"},
        {opt, "1", "Alt+1"},
        {cmd | 0x400 | 0x80, "X", "Super+X"},  // bits outside the four modifiers name no key
        {shift | ctrl, " ", "Shift+Ctrl+Space"},
        {cmd, "?", "Super+?"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CarbonKeys::keyNames(ShelfShortcut{1, c.modifiers, c.label}), c.names) << c.names;
    }
    // The standard shortcut must read as Shift+Super+V.
    EXPECT_EQ(keyNames(ShelfShortcut::standard), "Shift+Super+V");
}

}  // namespace
}  // namespace quorvel
