#include "app/shell/hot_key_registration.h"

namespace quorvel {
namespace {

const std::string cannotPrepare = "ショートカットを準備できません。メニューバーから開いてください。";
const std::string takenSuffix =
    "は別のアプリが使用している可能性があります。別のキーを設定するか、相手アプリのショートカットを解除してください。"
    "メニューバーからは開けます。";
const std::string cannotRegister = "ショートカットを登録できません。メニューバーの設定を確認してください。";

}  // namespace

HotKeyRegistration::HotKeyRegistration(HotKey& hotKey, std::function<void()> pressed, Reports reports)
    : hotKey_(hotKey), pressed_(std::move(pressed)), reports_(std::move(reports)) {}

HotKeyRegistration::~HotKeyRegistration() {
    if (handle_) hotKey_.unregisterKey(*handle_);
}

std::string HotKeyRegistration::tooltipFor(const ShelfShortcut& shortcut) {
    return "Quorvel — " + shortcut.display() + " / クリックで履歴 / 右クリックで設定";
}

bool HotKeyRegistration::registerShortcut(const ShelfShortcut& shortcut) {
    if (!shortcut.isValid()) return false;
    if (!handlerInstalled_) {
        if (!hotKey_.installHandler(pressed_)) {
            reports_.shortcutError(cannotPrepare);
            return false;
        }
        handlerInstalled_ = true;
    }
    // The grab is the key and its modifiers: a new label for the same key needs no new grab.
    if (handle_ && registered_ && registered_->keyCode == shortcut.keyCode &&
        registered_->modifiers == shortcut.modifiers) {
        if (!(*registered_ == shortcut)) {
            registered_ = shortcut;
            reports_.tooltip(tooltipFor(shortcut));
        }
        return true;
    }
    const auto handle = hotKey_.registerKey(shortcut.keyCode, shortcut.modifiers);
    if (!handle) {
        reports_.shortcutError(shortcut.display() + takenSuffix);
        reports_.status(cannotRegister);
        return false;
    }
    if (handle_) hotKey_.unregisterKey(*handle_);
    handle_ = handle;
    registered_ = shortcut;
    reports_.shortcutError(std::nullopt);
    reports_.tooltip(tooltipFor(shortcut));
    return true;
}

}  // namespace quorvel
