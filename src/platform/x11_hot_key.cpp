/*
 * Registers global hot keys as passive key grabs on the root window of the shared X11Connection
 * and reports matching presses to one handler. Each registration is a handle in grabs_. Handles
 * with the same X key and modifiers share one set of grabs, which is released only with the last
 * of them. Each grab is taken once per Caps Lock and NumLock combination, and the NumLock modifier
 * is looked up again when the keyboard mapping changes. installHandler adds the listener that
 * drives both the press check and the regrab, so presses and remappings are seen only after it.
 */
#include "platform/x11_hot_key.h"

#include <xcb/xcb_keysyms.h>

#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace quorvel {
namespace {

// Application modifier bits, turned into X masks by x11Modifiers.
constexpr std::uint32_t commandBit = 0x100, shiftBit = 0x200, optionBit = 0x800, controlBit = 0x1000;
// Only these bits are compared with a grab on a press, so lock and pointer-button state never
// prevent a match.
constexpr std::uint16_t relevantMask =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
constexpr xcb_keysym_t numLockSym = 0xff7f;

}  // namespace

X11HotKey::X11HotKey(std::shared_ptr<X11Connection> connection, KeyMapper mapper)
    : connection_(std::move(connection)), mapper_(std::move(mapper)) {}

// Each handle's grab is released with the NumLock mask it was last taken with.
X11HotKey::~X11HotKey() {
    for (const auto& [handle, grab] : grabs_) ungrab(grab, numLock_);
    if (listener_) connection_->removeListener(listener_);
    xcb_flush(connection_->get());
}

// Example: commandBit | shiftBit, 0x300, gives XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT; other bits are
// ignored.
std::uint16_t X11HotKey::x11Modifiers(std::uint32_t modifiers) {
    std::uint16_t mask = 0;
    if (modifiers & commandBit) mask |= XCB_MOD_MASK_4;
    if (modifiers & shiftBit) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & optionBit) mask |= XCB_MOD_MASK_1;
    if (modifiers & controlBit) mask |= XCB_MOD_MASK_CONTROL;
    return mask;
}

// A later call replaces the handler but keeps the single listener.
bool X11HotKey::installHandler(std::function<void()> handler) {
    if (!connection_) return false;
    handler_ = std::move(handler);
    if (!listener_) listener_ = connection_->addListener([this](const xcb_generic_event_t& event) { onEvent(event); });
    return true;
}

// Finds the modifier row that holds a NumLock keycode. With NumLock in the fifth row (Mod2), the
// result is 1 << 4. Returns zero when NumLock has no keycode, the mapping cannot be read, or no
// modifier holds it.
std::uint16_t X11HotKey::numLockMask() {
    xcb_connection_t* c = connection_->get();
    std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(xcb_key_symbols_alloc(c),
                                                                              &xcb_key_symbols_free);
    if (!symbols) return 0;
    std::unique_ptr<xcb_keycode_t, decltype(&std::free)> numLockCodes(
        xcb_key_symbols_get_keycode(symbols.get(), numLockSym), &std::free);
    if (!numLockCodes) return 0;
    std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&std::free)> mapping(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr), &std::free);
    if (!mapping) return 0;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int perModifier = mapping->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t code = codes[modifier * perModifier + i];
            // The keycode list ends at XCB_NO_SYMBOL; empty slots in the modifier map are zero and
            // skipped.
            for (const xcb_keycode_t* n = numLockCodes.get(); code && *n != XCB_NO_SYMBOL; ++n) {
                if (*n == code) return static_cast<std::uint16_t>(1u << modifier);
            }
        }
    }
    return 0;
}

namespace {

// The lock combinations a grab is taken with, so that Caps Lock and NumLock change nothing.
std::vector<std::uint16_t> lockVariants(std::uint16_t numLock) {
    // Without a NumLock modifier two variants are grabbed; otherwise four.
    if (numLock == 0) return {0, XCB_MOD_MASK_LOCK};
    return {0, XCB_MOD_MASK_LOCK, numLock, static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numLock)};
}

}  // namespace

// All requests are sent before any is checked. A single refusal, such as a combination another
// client already grabs, fails the whole grab.
bool X11HotKey::grab(const Grab& grab, std::uint16_t numLock) {
    xcb_connection_t* c = connection_->get();
    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint16_t variant : lockVariants(numLock)) {
        cookies.push_back(xcb_grab_key_checked(c, 1, connection_->root(),
                                               static_cast<std::uint16_t>(grab.x11Modifiers | variant),
                                               grab.x11Key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    bool taken = true;
    for (const auto& cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            std::free(error);
            taken = false;
        }
    }
    if (!taken) ungrab(grab, numLock);  // leaves nothing half held
    return taken;
}

void X11HotKey::ungrab(const Grab& grab, std::uint16_t numLock) {
    xcb_connection_t* c = connection_->get();
    for (std::uint16_t variant : lockVariants(numLock)) {
        // Releasing only our own grabs: an ungrab never touches another client's.
        xcb_ungrab_key(c, grab.x11Key, connection_->root(), static_cast<std::uint16_t>(grab.x11Modifiers | variant));
    }
    xcb_flush(c);
}

std::optional<int> X11HotKey::registerKey(std::uint32_t keyCode, std::uint32_t modifiers) {
    if (!connection_) return std::nullopt;
    // Registration fails when there is no mapper or the mapper cannot translate the key.
    const auto x11Key = mapper_ ? mapper_(keyCode) : std::nullopt;
    if (!x11Key) return std::nullopt;
    const Grab wanted{keyCode, modifiers, *x11Key, x11Modifiers(modifiers)};
    for (const auto& [handle, held] : grabs_) {
        if (held.x11Key == wanted.x11Key && held.x11Modifiers == wanted.x11Modifiers) {
            // Already ours: a second passive grab of the same key would fail against ourselves.
            grabs_.emplace(nextHandle_, wanted);
            return nextHandle_++;
        }
    }
    // The mask is refreshed only when nothing is held, since held grabs were taken with the
    // current numLock_ and are released with it.
    if (grabs_.empty()) numLock_ = numLockMask();
    if (!grab(wanted, numLock_)) return std::nullopt;
    grabs_.emplace(nextHandle_, wanted);
    return nextHandle_++;
}

// An unknown handle is ignored. The X grabs stay while another handle holds the same combination.
void X11HotKey::unregisterKey(int handle) {
    auto found = grabs_.find(handle);
    if (found == grabs_.end()) return;
    const Grab released = found->second;
    grabs_.erase(found);
    for (const auto& [other, held] : grabs_) {
        if (held.x11Key == released.x11Key && held.x11Modifiers == released.x11Modifiers) return;
    }
    ungrab(released, numLock_);
}

void X11HotKey::onMappingChanged() {
    // The key codes come from a fixed table: only the lock modifiers can move a grab.
    const std::uint16_t numLock = numLockMask();
    if (numLock == numLock_) return;
    // Example: NumLock moving from no modifier to Mod2 gives before {0, Lock} and after {0, Lock,
    // Mod2, Lock|Mod2}, so two grabs are added per key and none are released.
    const auto before = lockVariants(numLock_);
    const auto after = lockVariants(numLock);
    xcb_connection_t* c = connection_->get();
    // A key held under two handles gets each request twice; the second changes nothing.
    for (const auto& [handle, held] : grabs_) {
        for (std::uint16_t variant : after) {
            if (std::ranges::find(before, variant) != before.end()) continue;
            // Unchecked: a combination another client holds leaves this one without it, as at start.
            xcb_grab_key(c, 1, connection_->root(), static_cast<std::uint16_t>(held.x11Modifiers | variant),
                         held.x11Key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        }
        for (std::uint16_t variant : before) {
            if (std::ranges::find(after, variant) != after.end()) continue;
            xcb_ungrab_key(c, held.x11Key, connection_->root(),
                           static_cast<std::uint16_t>(held.x11Modifiers | variant));
        }
    }
    xcb_flush(c);
    numLock_ = numLock;
}

void X11HotKey::onEvent(const xcb_generic_event_t& event) {
    // The high bit marks events delivered through SendEvent; masking it off lets those be
    // recognised too.
    const std::uint8_t type = event.response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY) {
        const auto& notify = reinterpret_cast<const xcb_mapping_notify_event_t&>(event);
        // A pointer mapping change cannot move NumLock, and with no grabs there is nothing to
        // retake.
        if (notify.request != XCB_MAPPING_POINTER && !grabs_.empty()) onMappingChanged();
        return;
    }
    if (type != XCB_KEY_PRESS || !handler_) return;
    const auto& press = reinterpret_cast<const xcb_key_press_event_t&>(event);
    for (const auto& [handle, held] : grabs_) {
        // Only the first matching handle triggers, so a key registered under several handles calls
        // the handler once.
        if (press.detail == held.x11Key && (press.state & relevantMask) == held.x11Modifiers) {
            // Runs after the event loop returns, never inside the read of the connection.
            QTimer::singleShot(0, [handler = handler_] { handler(); });
            return;
        }
    }
}

}  // namespace quorvel
