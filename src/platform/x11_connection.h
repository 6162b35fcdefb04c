#pragma once
#include <xcb/xcb.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QSocketNotifier;

namespace quorvel {

// A connection of our own to the X server, apart from the toolkit's, so that grabs, property
// reads and synthetic input do not depend on which platform plugin draws the windows. Events are
// read on the GUI thread once a listener is added: through a socket notifier, and before the thread
// waits, since waiting for a reply can read events into the library's queue without the socket
// becoming readable again. Used on one thread.
class X11Connection {
public:
    // Connects to the display named (empty: $DISPLAY); nothing when no X server answers.
    static std::shared_ptr<X11Connection> open(const std::string& display = {});
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_window_t root() const { return root_; }
    xcb_atom_t atom(const std::string& name);

    // A window property as bytes (format 8) or 32-bit values (format 32); nothing when absent.
    std::optional<std::string> textProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
    std::optional<std::vector<std::uint32_t>> cardinalProperty(xcb_window_t window, xcb_atom_t property,
                                                               xcb_atom_t type);

    // Delivers every event read from now on to the listener (on the thread that called watch()).
    using Listener = std::function<void(const xcb_generic_event_t&)>;
    int addListener(Listener listener);
    void removeListener(int id);
    // Reads and delivers what has arrived, without waiting.
    void dispatchPending();

private:
    X11Connection(xcb_connection_t* connection, xcb_window_t root);
    void deliver(xcb_generic_event_t* raw);

    xcb_connection_t* connection_;
    xcb_window_t root_;
    std::map<std::string, xcb_atom_t> atoms_;
    std::map<int, Listener> listeners_;
    int nextListener_ = 1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace quorvel
