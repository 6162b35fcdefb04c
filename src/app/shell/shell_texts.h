#pragma once
#include <array>
#include <string>
#include <string_view>

// The words of the running application's tray icon and of copy and paste. The paste keystroke posted
// here is Ctrl+V.
namespace quorvel::ShellTexts {

// Tray icon, once the hot key is in force: "Quorvel — " + its keys + the rest.
inline constexpr std::string_view trayTooltipBefore = "Quorvel — ";
inline constexpr std::string_view trayTooltipAfter = " / クリックで履歴 / 右クリックで設定";

// Copy back and paste.
inline constexpr std::string_view copied = "コピーしました";
inline constexpr std::string_view pasteByHand = "コピー済み。Ctrl+Vで貼り付けられます。";
inline constexpr std::string_view noPasteTarget = "コピー済みです。貼り付け先を選んでCtrl+Vを押してください。";
inline constexpr std::string_view pasteTargetGone = "貼り付け先を確認できませんでした。コピーは保持しています。";

inline std::string trayTooltip(std::string_view keys) {
    return std::string(trayTooltipBefore).append(keys).append(trayTooltipAfter);
}

inline constexpr std::array all{trayTooltipBefore, trayTooltipAfter, copied, pasteByHand, noPasteTarget, pasteTargetGone};

}  // namespace quorvel::ShellTexts
