#pragma once
#include <array>
#include <string>
#include <string_view>

// The words of the settings window and of the hot key that it edits. A key is named as it is pressed
// on this machine; the hot key's own keys come from its stored value (CarbonKeys::keyNames).
namespace quorvel::SettingsTexts {

// General tab.
inline constexpr std::string_view launchAtLogin = "PCへのログイン時に起動";
inline constexpr std::string_view launchAtLoginExplanation =
    "オンにすると、PCを起動してログインしたときにQuorvelも自動で起動します。母艦にしているPCではオンのままにしてください。";
inline constexpr std::string_view trayHint =
    "トレイのアイコンをクリックすると履歴が開きます。右クリックで設定や終了を選べます。";

// Notes of the launch-at-login switch. Launch at login is the autostart entry the program writes.
inline constexpr std::string_view approvalNote =
    "~/.config/autostart の自動起動の項目（quorvel.desktop）を有効にすると、次回から自動で起動します。";
inline constexpr std::string_view unsupportedNote = "このビルドではログイン時の起動を設定できません。";
inline constexpr std::string_view changeFailedNote =
    "ログイン時の起動を変更できませんでした。~/.config/autostart の自動起動の項目（quorvel.desktop）から設定してください。";

// Shortcut tab and the hot key.
inline constexpr std::string_view invalidShortcut =
    "Ctrl・Alt・Superのいずれかと、文字または数字のキーを組み合わせてください。";
inline constexpr std::string_view conflictHintBefore = "他のアプリが";
inline constexpr std::string_view conflictHintAfter =
    "を使っている場合は、そのアプリの設定でキーを変更するか、Quorvel側に別のキーを設定してください。";
inline constexpr std::string_view resetSuffix = "に戻す";
inline constexpr std::string_view cannotPrepareShortcut = "ショートカットを準備できません。トレイから開いてください。";
inline constexpr std::string_view shortcutTakenSuffix =
    "は別のアプリが使用している可能性があります。別のキーを設定するか、相手アプリのショートカットを解除してください。"
    "トレイからは開けます。";
inline constexpr std::string_view cannotRegisterShortcut = "ショートカットを登録できません。トレイの設定を確認してください。";

// `keys`: the standard hot key's names.
inline std::string conflictHint(std::string_view keys) {
    return std::string(conflictHintBefore).append(keys).append(conflictHintAfter);
}
inline std::string resetButton(std::string_view keys) { return std::string(keys).append(resetSuffix); }
// `keys`: the names of the hot key that could not be taken.
inline std::string shortcutTaken(std::string_view keys) { return std::string(keys).append(shortcutTakenSuffix); }

inline constexpr std::array all{launchAtLogin,         launchAtLoginExplanation, trayHint,
                                approvalNote,          unsupportedNote,          changeFailedNote,
                                invalidShortcut,       conflictHintBefore,       conflictHintAfter,
                                resetSuffix,           cannotPrepareShortcut,    shortcutTakenSuffix,
                                cannotRegisterShortcut};

}  // namespace quorvel::SettingsTexts
