#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace quorvel {

// An application with a window on the desktop.
struct RunningApp {
    std::string name;        // shown as a clip's source; empty when unknown
    std::string identifier;  // the desktop-file id ("org.gnome.TextEditor"), else the window class
    std::int64_t pid = 0;    // 0 when the window does not say
    std::uint64_t window = 0;
    friend bool operator==(const RunningApp&, const RunningApp&) = default;
};

// The application in front, as the window manager reports it. Used on the GUI thread.
class FrontmostApp {
public:
    virtual ~FrontmostApp() = default;
    virtual std::optional<RunningApp> frontmost() = 0;
    // False once the application's window is gone.
    virtual bool isRunning(const RunningApp& app) = 0;
    // Asks the window manager to bring the application's window to the front.
    virtual bool activate(const RunningApp& app) = 0;
};

}  // namespace quorvel
