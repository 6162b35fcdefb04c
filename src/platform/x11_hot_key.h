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
// client holds is known at once. Grabs are renewed when the keyboard mapping changes.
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
    bool grab(const Grab& grab);
    void ungrab(const Grab& grab);
    std::uint16_t numLockMask();
    void onEvent(const xcb_generic_event_t& event);

    std::shared_ptr<X11Connection> connection_;
    KeyMapper mapper_;
    std::function<void()> handler_;
    int listener_ = 0;
    std::map<int, Grab> grabs_;
    int nextHandle_ = 1;
};

}  // namespace quorvel
