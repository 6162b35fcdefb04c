#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/prefs/shelf_shortcut.h"

class QKeyEvent;

// Key codes between X11 and the system's position-based virtual key numbering (ANSI A = 0, S = 1, ...,
// V = 9), in which shortcuts are stored. X11 key codes are the evdev codes plus 8, as Xorg reports them
// and as Qt gives them in QKeyEvent::nativeScanCode().
namespace quorvel::CarbonKeys {

struct KeyPair {
    std::uint8_t x11;
    std::uint8_t carbon;
};

// Every key of the table; each X11 code and each virtual key code appears at most once.
std::span<const KeyPair> table();

std::optional<std::uint16_t> carbonFromX11(std::uint32_t x11KeyCode);
// For the X11 hot key: the key code to grab for a stored virtual key code.
std::optional<std::uint8_t> x11FromCarbon(std::uint32_t carbonKeyCode);
// For events without a native code (synthesised, or a platform plugin that gives none).
std::optional<std::uint16_t> carbonFromQtKey(int qtKey);

// The shortcut a key press forms: the key code through the X11 table (the Qt key table when the native
// code is 0); Meta (Super) as command, Alt as option, Control as control, Shift as shift; the label is
// the key's character ignoring modifiers, upper-cased, printable ASCII only. Modifier keys pressed
// alone, keys without a virtual key code and invalid combinations give nothing.
std::optional<ShelfShortcut> shortcutFromKeyEvent(const QKeyEvent& event);

// The keys of a stored shortcut as they are pressed here, written as Linux desktops write them: Shift,
// Ctrl, Alt and Super (command) in that order, then the label, joined by "+" ("Shift+Super+V"); the
// label of the space bar is "Space".
std::string keyNames(const ShelfShortcut& shortcut);

}  // namespace quorvel::CarbonKeys

namespace quorvel {
using CarbonKeys::keyNames;
using CarbonKeys::shortcutFromKeyEvent;
}  // namespace quorvel
