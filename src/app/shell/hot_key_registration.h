#pragma once
#include <functional>
#include <optional>
#include <string>

#include "core/platform/hot_key.h"
#include "core/prefs/shelf_shortcut.h"

namespace quorvel {

// The one global hot key of the shelf. A new key is taken before the old one is released, so a
// failed change leaves the working key in place; a change of the label alone keeps the grab.
class HotKeyRegistration {
public:
    // Where the outcome is shown: the settings window's shortcut error, the shelf's status line and
    // the tray icon's tooltip.
    struct Reports {
        std::function<void(std::optional<std::string>)> shortcutError;
        std::function<void(const std::string&)> status;
        std::function<void(const std::string&)> tooltip;
    };

    HotKeyRegistration(HotKey& hotKey, std::function<void()> pressed, Reports reports);
    ~HotKeyRegistration();
    HotKeyRegistration(const HotKeyRegistration&) = delete;
    HotKeyRegistration& operator=(const HotKeyRegistration&) = delete;

    // True when this key is the registered one afterwards.
    bool registerShortcut(const ShelfShortcut& shortcut);
    const std::optional<ShelfShortcut>& registered() const { return registered_; }

    static std::string tooltipFor(const ShelfShortcut& shortcut);

private:
    HotKey& hotKey_;
    std::function<void()> pressed_;
    Reports reports_;
    bool handlerInstalled_ = false;
    std::optional<int> handle_;
    std::optional<ShelfShortcut> registered_;
};

}  // namespace quorvel
