#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/platform/hot_key.h"
#include "platform/x11_connection.h"

namespace quorvel {

// Global hot keys as passive key grabs on the root window, one per Lock/NumLock combination so
// that the key works whatever those locks are. The grab request is checked, so a key another
// client holds is known at once. When the keyboard mapping moves NumLock to another modifier, the
// grabs for the new one are taken before the old ones go: a key is never left without a grab, where
// a press would reach the window in front instead (the X server announces a mapping change, for
// one, on the first press from another keyboard).
class X11HotKey final : public HotKey {
public:
    // Maps a stored key position code to an X key code; nothing for a key it does not know.
    using KeyMapper = std::function<std::optional<std::uint8_t>(std::uint32_t keyCode)>;

    X11HotKey(std::shared_ptr<X11Connection> connection, KeyMapper mapper);
    ~X11HotKey() override;

    bool installHandler(std::function<void()> handler) override;
    std::optional<int> registerKey(std::uint32_t keyCode, std::uint32_t modifiers) override;
    void unregisterKey(int handle) override;

    // The X modifier mask for the stored modifier bits: command is Super, option Alt.
    static std::uint16_t x11Modifiers(std::uint32_t modifiers);

private:
    struct Grab {
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        std::uint8_t x11Key;
        std::uint16_t x11Modifiers;
    };
    // Takes, or gives back, the grab's key with each lock combination of `numLock`.
    bool grab(const Grab& grab, std::uint16_t numLock);
    void ungrab(const Grab& grab, std::uint16_t numLock);
    std::uint16_t numLockMask();
    void onMappingChanged();
    void onEvent(const xcb_generic_event_t& event);

    std::shared_ptr<X11Connection> connection_;
    KeyMapper mapper_;
    std::function<void()> handler_;
    int listener_ = 0;
    std::map<int, Grab> grabs_;
    std::uint16_t numLock_ = 0;  // the NumLock modifier the grabs were taken with
    int nextHandle_ = 1;
};

}  // namespace quorvel
