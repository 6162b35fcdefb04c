/*
 * Owns one xcb connection and the root window of its screen, and serves lookups and events over
 * it. Atoms are interned once and cached by name, and property reads are capped and copied out of
 * the reply. xcb allocates replies and events with malloc, and they are released through owned.
 * Event delivery starts with the first listener: a QSocketNotifier reads the socket, and a
 * dispatcher hook drains events xcb has already queued before the thread blocks.
 */
#include "platform/x11_connection.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <cstdlib>

namespace quorvel {
namespace {

// xcb replies and events are allocated with malloc and must be released with free.
template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
ReplyPtr<Reply> owned(Reply* reply) {
    return ReplyPtr<Reply>(reply, &std::free);
}

// Bounds what a property read may bring back from another client's window.
constexpr std::uint32_t maximumPropertyWords = 16384;

}  // namespace

// xcb_connect returns an object even when the connection fails, so the error flag decides, and a
// failed object is still disconnected.
std::shared_ptr<X11Connection> X11Connection::open(const std::string& display) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // screenNumber comes from the display name; a number past the server's screen list yields no
    // connection.
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(connection);
        return nullptr;
    }
    // The constructor is private, so make_shared cannot reach it.
    return std::shared_ptr<X11Connection>(new X11Connection(connection, screens.data->root));
}

X11Connection::X11Connection(xcb_connection_t* connection, xcb_window_t root)
    : connection_(connection), root_(root) {}

// The notifier goes first so it never watches the descriptor of a closed connection.
X11Connection::~X11Connection() {
    notifier_.reset();
    xcb_disconnect(connection_);
}

// Only successful lookups are cached, so a failed one is asked of the server again. With
// only_if_exists set to 0, an unknown name is created.
xcb_atom_t X11Connection::atom(const std::string& name) {
    if (auto found = atoms_.find(name); found != atoms_.end()) return found->second;
    auto reply = owned(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    if (value != XCB_ATOM_NONE) atoms_.emplace(name, value);
    return value;
}

// The length is counted in 32-bit units, so at most 64 KiB is read and the rest of a longer value
// is dropped. A property that does not exist comes back typed None.
std::optional<std::string> X11Connection::textProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    auto reply = owned(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, type, 0, maximumPropertyWords), nullptr));
    if (!reply || reply->format != 8 || reply->type == XCB_ATOM_NONE) return std::nullopt;
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::optional<std::vector<std::uint32_t>> X11Connection::cardinalProperty(xcb_window_t window, xcb_atom_t property,
                                                                          xcb_atom_t type) {
    auto reply = owned(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, type, 0, maximumPropertyWords), nullptr));
    if (!reply || reply->format != 32 || reply->type == XCB_ATOM_NONE) return std::nullopt;
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The value length is in bytes, hence the division for 32-bit items.
    const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
    return std::vector<std::uint32_t>(values, values + count);
}

int X11Connection::addListener(Listener listener) {
    if (!notifier_) {
        notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { dispatchPending(); });
        // Events a reply read brought in: delivered before the thread sleeps, which the socket
        // notifier, seeing nothing left to read, would not wake it for.
        if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, notifier_.get(), [this] {
                while (xcb_generic_event_t* raw = xcb_poll_for_queued_event(connection_)) deliver(raw);
            });
        }
    }
    // Ids start at 1 and only grow, so a removed id is never handed out again.
    const int id = nextListener_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void X11Connection::removeListener(int id) { listeners_.erase(id); }

void X11Connection::dispatchPending() {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) deliver(raw);
}

// The event is freed after every listener has seen it; a listener removed during delivery still
// gets this event.
void X11Connection::deliver(xcb_generic_event_t* raw) {
    auto event = owned(raw);
    // Copied, since a listener may add or remove listeners.
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners) listener(*event);
}

}  // namespace quorvel
