#include "platform/x11_compositor.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/x11_connection.h"

namespace quorvel {

bool compositorRunning() {
    auto connection = X11Connection::open();
    if (!connection) return false;
    xcb_connection_t* c = connection->get();
    // The owner of _NET_WM_CM_S<screen> is the compositing manager; the default screen is 0 here.
    const xcb_atom_t selection = connection->atom("_NET_WM_CM_S0");
    if (selection == XCB_ATOM_NONE) return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr), &std::free);
    return reply && reply->owner != XCB_NONE;
}

}  // namespace quorvel
