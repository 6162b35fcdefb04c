#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "core/platform/frontmost_app.h"
#include "platform/desktop_entries.h"
#include "platform/x11_connection.h"

namespace quorvel {

// The application in front through the window manager's hints: _NET_ACTIVE_WINDOW, _NET_WM_PID,
// WM_CLASS and the application id, named from its desktop entry. Activation is the
// _NET_ACTIVE_WINDOW request a pager sends.
class X11FrontmostApp final : public FrontmostApp {
public:
    X11FrontmostApp(std::shared_ptr<X11Connection> connection, std::vector<DesktopEntry> entries);
    std::optional<RunningApp> frontmost() override;
    bool isRunning(const RunningApp& app) override;
    bool activate(const RunningApp& app) override;

private:
    std::shared_ptr<X11Connection> connection_;
    std::vector<DesktopEntry> entries_;
};

}  // namespace quorvel
