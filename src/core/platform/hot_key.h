#pragma once
#include <cstdint>
#include <functional>
#include <optional>

namespace quorvel {

// One global hot key, given in the stored numbering: a key position code and the modifier bits
// command 0x100, shift 0x200, option 0x800, control 0x1000. Used on the GUI thread.
class HotKey {
public:
    virtual ~HotKey() = default;
    // Prepares delivery of presses to the handler (on the GUI thread); false when it cannot.
    virtual bool installHandler(std::function<void()> handler) = 0;
    // Takes the key for this program; nothing when another client holds it or it cannot be mapped.
    virtual std::optional<int> registerKey(std::uint32_t keyCode, std::uint32_t modifiers) = 0;
    virtual void unregisterKey(int handle) = 0;
};

// Posts the paste keystroke to the application in front.
class KeySender {
public:
    virtual ~KeySender() = default;
    // Whether this program may post keystrokes at all.
    virtual bool isAllowed() = 0;
    // Posts the paste keystroke; false when it could not be posted.
    virtual bool postPaste() = 0;
};

}  // namespace quorvel
