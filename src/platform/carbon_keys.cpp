#include "platform/carbon_keys.h"

#include <QKeyEvent>
#include <QString>

#include <algorithm>
#include <iterator>
#include <string>

namespace quorvel::CarbonKeys {
namespace {

// X11 key code (evdev + 8) and virtual key code of the same key position.
constexpr KeyPair pairs[] = {
    // Letters.
    {38, 0x00}, {39, 0x01}, {40, 0x02}, {41, 0x03}, {43, 0x04}, {42, 0x05}, {52, 0x06}, {53, 0x07},
    {54, 0x08}, {55, 0x09}, {56, 0x0B}, {24, 0x0C}, {25, 0x0D}, {26, 0x0E}, {27, 0x0F}, {29, 0x10},
    {28, 0x11}, {32, 0x1F}, {30, 0x20}, {31, 0x22}, {33, 0x23}, {46, 0x25}, {44, 0x26}, {45, 0x28},
    {57, 0x2D}, {58, 0x2E},
    // Digits of the main block.
    {10, 0x12}, {11, 0x13}, {12, 0x14}, {13, 0x15}, {15, 0x16}, {14, 0x17}, {18, 0x19}, {16, 0x1A},
    {17, 0x1C}, {19, 0x1D},
    // Punctuation: = - ] [ ' ; \ , / . ` and the ISO key beside the left Shift.
    {21, 0x18}, {20, 0x1B}, {35, 0x1E}, {34, 0x21}, {48, 0x27}, {47, 0x29}, {51, 0x2A}, {59, 0x2B},
    {61, 0x2C}, {60, 0x2F}, {49, 0x32}, {94, 0x0A},
    // Return, Tab, Space, Backspace (Delete), Escape.
    {36, 0x24}, {23, 0x30}, {65, 0x31}, {22, 0x33}, {9, 0x35},
    // Modifiers: Super, Shift, Caps Lock, Alt, Control, and the right-hand ones.
    {133, 0x37}, {50, 0x38}, {66, 0x39}, {64, 0x3A}, {37, 0x3B}, {134, 0x36}, {62, 0x3C}, {108, 0x3D},
    {105, 0x3E},
    // Keypad: . * + Clear (Num Lock) / Enter - = 0-9.
    {91, 0x41}, {63, 0x43}, {86, 0x45}, {77, 0x47}, {106, 0x4B}, {104, 0x4C}, {82, 0x4E}, {125, 0x51},
    {90, 0x52}, {87, 0x53}, {88, 0x54}, {89, 0x55}, {83, 0x56}, {84, 0x57}, {85, 0x58}, {79, 0x59},
    {80, 0x5B}, {81, 0x5C},
    // Function keys F1 to F20.
    {67, 0x7A}, {68, 0x78}, {69, 0x63}, {70, 0x76}, {71, 0x60}, {72, 0x61}, {73, 0x62}, {74, 0x64},
    {75, 0x65}, {76, 0x6D}, {95, 0x67}, {96, 0x6F}, {191, 0x69}, {192, 0x6B}, {193, 0x71}, {194, 0x6A},
    {195, 0x40}, {196, 0x4F}, {197, 0x50}, {198, 0x5A},
    // Navigation: Insert (Help position), Home, Page Up, Delete (forward), End, Page Down, arrows.
    {118, 0x72}, {110, 0x73}, {112, 0x74}, {119, 0x75}, {115, 0x77}, {117, 0x79}, {113, 0x7B},
    {114, 0x7C}, {116, 0x7D}, {111, 0x7E},
    // Volume.
    {123, 0x48}, {122, 0x49}, {121, 0x4A},
    // Japanese keys: Yen, Ro (underscore), keypad comma, Muhenkan (Eisu), Henkan (Kana).
    {132, 0x5D}, {97, 0x5E}, {103, 0x5F}, {102, 0x66}, {100, 0x68},
};

struct QtKeyPair {
    int key;
    std::uint8_t carbon;
};

// Qt keys to positions, with the shifted symbols of the US layout on the key that types them.
constexpr QtKeyPair qtPairs[] = {
    {Qt::Key_A, 0x00}, {Qt::Key_S, 0x01}, {Qt::Key_D, 0x02}, {Qt::Key_F, 0x03}, {Qt::Key_H, 0x04},
    {Qt::Key_G, 0x05}, {Qt::Key_Z, 0x06}, {Qt::Key_X, 0x07}, {Qt::Key_C, 0x08}, {Qt::Key_V, 0x09},
    {Qt::Key_B, 0x0B}, {Qt::Key_Q, 0x0C}, {Qt::Key_W, 0x0D}, {Qt::Key_E, 0x0E}, {Qt::Key_R, 0x0F},
    {Qt::Key_Y, 0x10}, {Qt::Key_T, 0x11}, {Qt::Key_O, 0x1F}, {Qt::Key_U, 0x20}, {Qt::Key_I, 0x22},
    {Qt::Key_P, 0x23}, {Qt::Key_L, 0x25}, {Qt::Key_J, 0x26}, {Qt::Key_K, 0x28}, {Qt::Key_N, 0x2D},
    {Qt::Key_M, 0x2E},
    {Qt::Key_1, 0x12}, {Qt::Key_2, 0x13}, {Qt::Key_3, 0x14}, {Qt::Key_4, 0x15}, {Qt::Key_6, 0x16},
    {Qt::Key_5, 0x17}, {Qt::Key_9, 0x19}, {Qt::Key_7, 0x1A}, {Qt::Key_8, 0x1C}, {Qt::Key_0, 0x1D},
    {Qt::Key_Exclam, 0x12}, {Qt::Key_At, 0x13}, {Qt::Key_NumberSign, 0x14}, {Qt::Key_Dollar, 0x15},
    {Qt::Key_AsciiCircum, 0x16}, {Qt::Key_Percent, 0x17}, {Qt::Key_ParenLeft, 0x19},
    {Qt::Key_Ampersand, 0x1A}, {Qt::Key_Asterisk, 0x1C}, {Qt::Key_ParenRight, 0x1D},
    {Qt::Key_Equal, 0x18}, {Qt::Key_Plus, 0x18}, {Qt::Key_Minus, 0x1B}, {Qt::Key_Underscore, 0x1B},
    {Qt::Key_BracketRight, 0x1E}, {Qt::Key_BraceRight, 0x1E}, {Qt::Key_BracketLeft, 0x21},
    {Qt::Key_BraceLeft, 0x21}, {Qt::Key_Apostrophe, 0x27}, {Qt::Key_QuoteDbl, 0x27},
    {Qt::Key_Semicolon, 0x29}, {Qt::Key_Colon, 0x29}, {Qt::Key_Backslash, 0x2A}, {Qt::Key_Bar, 0x2A},
    {Qt::Key_Comma, 0x2B}, {Qt::Key_Less, 0x2B}, {Qt::Key_Slash, 0x2C}, {Qt::Key_Question, 0x2C},
    {Qt::Key_Period, 0x2F}, {Qt::Key_Greater, 0x2F}, {Qt::Key_QuoteLeft, 0x32}, {Qt::Key_AsciiTilde, 0x32},
    {Qt::Key_Return, 0x24}, {Qt::Key_Enter, 0x4C}, {Qt::Key_Tab, 0x30}, {Qt::Key_Backtab, 0x30},
    {Qt::Key_Space, 0x31}, {Qt::Key_Backspace, 0x33}, {Qt::Key_Escape, 0x35}, {Qt::Key_Delete, 0x75},
    {Qt::Key_Insert, 0x72}, {Qt::Key_Help, 0x72}, {Qt::Key_Home, 0x73}, {Qt::Key_End, 0x77},
    {Qt::Key_PageUp, 0x74}, {Qt::Key_PageDown, 0x79}, {Qt::Key_Left, 0x7B}, {Qt::Key_Right, 0x7C},
    {Qt::Key_Down, 0x7D}, {Qt::Key_Up, 0x7E},
    {Qt::Key_F1, 0x7A}, {Qt::Key_F2, 0x78}, {Qt::Key_F3, 0x63}, {Qt::Key_F4, 0x76}, {Qt::Key_F5, 0x60},
    {Qt::Key_F6, 0x61}, {Qt::Key_F7, 0x62}, {Qt::Key_F8, 0x64}, {Qt::Key_F9, 0x65}, {Qt::Key_F10, 0x6D},
    {Qt::Key_F11, 0x67}, {Qt::Key_F12, 0x6F}, {Qt::Key_F13, 0x69}, {Qt::Key_F14, 0x6B},
    {Qt::Key_F15, 0x71}, {Qt::Key_F16, 0x6A}, {Qt::Key_F17, 0x40}, {Qt::Key_F18, 0x4F},
    {Qt::Key_F19, 0x50}, {Qt::Key_F20, 0x5A},
};

bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}

}  // namespace

std::span<const KeyPair> table() { return pairs; }

std::optional<std::uint16_t> carbonFromX11(std::uint32_t x11KeyCode) {
    auto found = std::ranges::find(pairs, x11KeyCode, &KeyPair::x11);
    if (found == std::end(pairs)) return std::nullopt;
    return found->carbon;
}

std::optional<std::uint8_t> x11FromCarbon(std::uint32_t carbonKeyCode) {
    auto found = std::ranges::find(pairs, carbonKeyCode, &KeyPair::carbon);
    if (found == std::end(pairs)) return std::nullopt;
    return found->x11;
}

std::optional<std::uint16_t> carbonFromQtKey(int qtKey) {
    for (const auto& pair : qtPairs) {
        if (pair.key == qtKey) return pair.carbon;
    }
    return std::nullopt;
}

std::optional<ShelfShortcut> shortcutFromKeyEvent(const QKeyEvent& event) {
    const int key = event.key();
    if (isModifierKey(key)) return std::nullopt;

    const std::uint32_t native = event.nativeScanCode();
    const auto keyCode = native != 0 ? carbonFromX11(native) : carbonFromQtKey(key);
    if (!keyCode) return std::nullopt;

    const Qt::KeyboardModifiers flags = event.modifiers();
    std::uint32_t mask = 0;
    if (flags & Qt::MetaModifier) mask |= ShelfShortcut::command;
    if (flags & Qt::ShiftModifier) mask |= ShelfShortcut::shift;
    if (flags & Qt::AltModifier) mask |= ShelfShortcut::option;
    if (flags & Qt::ControlModifier) mask |= ShelfShortcut::control;

    // Qt's key is the character the key types without Control, Alt or Meta (letters as capitals), where
    // the event's text would carry a control character; keys above the Unicode range type none.
    std::optional<std::string> characters;
    if (key > 0 && key <= 0x10FFFF && key != Qt::Key_unknown) {
        const char32_t scalar = static_cast<char32_t>(key);
        characters = QString::fromUcs4(&scalar, 1).toStdString();
    }
    return ShelfShortcut::from(*keyCode, mask, characters);
}

std::string keyNames(const ShelfShortcut& shortcut) {
    // The same mapping as the hot key's grab: command is Super, option is Alt.
    std::string text;
    if (shortcut.modifiers & ShelfShortcut::shift) text += "Shift+";
    if (shortcut.modifiers & ShelfShortcut::control) text += "Ctrl+";
    if (shortcut.modifiers & ShelfShortcut::option) text += "Alt+";
    if (shortcut.modifiers & ShelfShortcut::command) text += "Super+";
    return text + (shortcut.keyLabel == " " ? std::string("Space") : shortcut.keyLabel);
}

}  // namespace quorvel::CarbonKeys
