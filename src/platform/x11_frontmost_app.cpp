/*
 * Identifies the focused application by reading window manager properties over a shared
 * X11Connection and matching them against the given desktop entries. It also checks whether a
 * window still exists and asks the window manager to focus one. Each call queries the server, and
 * nothing is cached between calls.
 */
#include "platform/x11_frontmost_app.h"

#include <cstdlib>

namespace quorvel {

X11FrontmostApp::X11FrontmostApp(std::shared_ptr<X11Connection> connection, std::vector<DesktopEntry> entries)
    : connection_(std::move(connection)), entries_(std::move(entries)) {}

std::optional<RunningApp> X11FrontmostApp::frontmost() {
    if (!connection_) return std::nullopt;
    X11Connection& x = *connection_;
    const auto active = x.cardinalProperty(x.root(), x.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    // A missing, empty or zero _NET_ACTIVE_WINDOW means nothing is focused.
    if (!active || active->empty() || (*active)[0] == 0) return std::nullopt;
    RunningApp app;
    app.window = (*active)[0];
    const auto window = static_cast<xcb_window_t>(app.window);
    // Without _NET_WM_PID, app.pid keeps RunningApp's default.
    if (auto pid = x.cardinalProperty(window, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL); pid && !pid->empty()) {
        app.pid = (*pid)[0];
    }
    std::string instance, windowClass;
    if (auto wmClass = x.textProperty(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
        // "instance\0class\0"
        const auto split = wmClass->find('\0');
        // For the value term, NUL, Term, NUL, instance is term and windowClass is Term. Without a
        // NUL the whole value becomes the instance.
        instance = wmClass->substr(0, split);
        if (split != std::string::npos) windowClass = std::string(wmClass->c_str() + split + 1);
    }
    const auto utf8 = x.atom("UTF8_STRING");
    // The GTK application id is preferred; the KDE desktop file name is read only when that id is
    // absent or empty.
    std::string applicationID = x.textProperty(window, x.atom("_GTK_APPLICATION_ID"), utf8).value_or("");
    if (applicationID.empty()) {
        applicationID = x.textProperty(window, x.atom("_KDE_NET_WM_DESKTOP_FILE"), utf8).value_or("");
    }
    if (auto entry = DesktopEntries::forWindow(entries_, applicationID, instance, windowClass)) {
        app.identifier = entry->id;
        app.name = entry->name;
    } else {
        // Without a matching entry, the identifier falls back to the application id and then the
        // class, and the name falls back to the class.
        app.identifier = !applicationID.empty() ? applicationID : windowClass;
        app.name = windowClass;
    }
    return app;
}

bool X11FrontmostApp::isRunning(const RunningApp& app) {
    if (!connection_ || app.window == 0) return false;
    xcb_connection_t* c = connection_->get();
    auto* reply = xcb_get_window_attributes_reply(
        c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(app.window)), nullptr);
    // Once the window is gone the query fails with an error, which gives no reply.
    const bool exists = reply != nullptr;
    std::free(reply);
    return exists;
}

bool X11FrontmostApp::activate(const RunningApp& app) {
    if (!connection_ || app.window == 0) return false;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(app.window);
    message.type = connection_->atom("_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 2;  // the request comes from a pager, which window managers honour
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_connection_t* c = connection_->get();
    xcb_send_event(c, 0, connection_->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    // True means only that the request was flushed to the server; whether focus moved is up to the
    // window manager.
    return xcb_flush(c) > 0;
}

}  // namespace quorvel
