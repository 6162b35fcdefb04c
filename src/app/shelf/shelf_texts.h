#pragma once
#include <array>
#include <string>
#include <string_view>

// The words of the shelf that name this machine or its keys.
namespace quorvel::ShelfTexts {

// The source of a copy whose application is not known, and of a card without a source.
inline constexpr std::string_view thisMachine = "このPC";

// The footer's key hint: "← → 選択    " + the hot key's names + " 開く    Esc 閉じる".
inline constexpr std::string_view keyHintBefore = "← → 選択    ";
inline constexpr std::string_view keyHintAfter = " 開く    Esc 閉じる";
inline constexpr std::string_view copyButton = "コピー Ctrl+C";

inline std::string keyHint(std::string_view keys) {
    return std::string(keyHintBefore).append(keys).append(keyHintAfter);
}

inline constexpr std::array all{thisMachine, keyHintBefore, keyHintAfter, copyButton};

}  // namespace quorvel::ShelfTexts
