/*
 * Posts a paste keystroke through XTEST on the shared connection. postPaste looks up key codes for
 * the keysyms in the server's current keyboard mapping and reads which modifier keys are down. It
 * then fakes their release, then Control down, V down, V up and Control up on the root window.
 * isAllowed gates the whole sequence on the extension being present, and success needs the flush
 * to write with no connection error.
 */
#include "platform/x11_key_sender.h"

#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <vector>

namespace quorvel {
namespace {

constexpr xcb_keysym_t controlLeft = 0xffe3, letterV = 0x0076;
// Shift, Control, Caps, Meta, Alt, Super and Hyper keys on both sides, and AltGr.
constexpr xcb_keysym_t modifierSyms[] = {0xffe1, 0xffe2, 0xffe3, 0xffe4, 0xffe7, 0xffe8, 0xffe9,
                                         0xffea, 0xffeb, 0xffec, 0xffed, 0xffee, 0xfe03};

using KeySymbols = std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)>;

// Takes the first key code the mapping gives for the keysym. The returned array is malloc'd and
// ends with XCB_NO_SYMBOL, so both a null result and an empty array yield nothing.
std::optional<xcb_keycode_t> keyCodeOf(xcb_key_symbols_t* symbols, xcb_keysym_t sym) {
    std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(xcb_key_symbols_get_keycode(symbols, sym), &std::free);
    if (!codes || codes.get()[0] == XCB_NO_SYMBOL) return std::nullopt;
    return codes.get()[0];
}

}  // namespace

X11KeySender::X11KeySender(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {}

bool X11KeySender::isAllowed() {
    if (!connection_) return false;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_->get(), &xcb_test_id);
    return extension && extension->present;
}

bool X11KeySender::postPaste() {
    if (!isAllowed()) return false;
    xcb_connection_t* c = connection_->get();
    KeySymbols symbols(xcb_key_symbols_alloc(c), &xcb_key_symbols_free);
    if (!symbols) return false;
    const auto control = keyCodeOf(symbols.get(), controlLeft);
    const auto v = keyCodeOf(symbols.get(), letterV);
    if (!control || !v) return false;

    std::vector<xcb_keycode_t> held;
    std::unique_ptr<xcb_query_keymap_reply_t, decltype(&std::free)> keymap(
        xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr), &std::free);
    // If the keymap query fails, no modifier is released and the paste is still posted.
    if (keymap) {
        for (xcb_keysym_t sym : modifierSyms) {
            const auto code = keyCodeOf(symbols.get(), sym);
            // The keymap reply is a bitmap with one bit per key code: code 50 is bit 2 of byte 6.
            // Only the first code of each keysym is checked.
            if (code && (keymap->keys[*code / 8] & (1u << (*code % 8)))) held.push_back(*code);
        }
    }
    const xcb_window_t root = connection_->root();
    for (xcb_keycode_t code : held) xcb_test_fake_input(c, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_test_fake_input(c, XCB_KEY_PRESS, *control, XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_test_fake_input(c, XCB_KEY_PRESS, *v, XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_test_fake_input(c, XCB_KEY_RELEASE, *v, XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_test_fake_input(c, XCB_KEY_RELEASE, *control, XCB_CURRENT_TIME, root, 0, 0, 0);
    return xcb_flush(c) > 0 && !xcb_connection_has_error(c);
}

}  // namespace quorvel
