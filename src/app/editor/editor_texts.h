#pragma once
#include <array>
#include <string_view>

// The words of the clip editor, the image preview and image saving that name keys or settings of
// this machine.
namespace quorvel::EditorTexts {

inline constexpr std::string_view saveHint = "Ctrl+Sで保存";
inline constexpr std::string_view previewHint = "ピンチで拡大縮小、Ctrl+0で元のサイズ、Escで閉じる";
inline constexpr std::string_view desktopNotWritable =
    "デスクトップに保存できません。デスクトップのフォルダへの書き込み権限を確認してください。";

inline constexpr std::array all{saveHint, previewHint, desktopNotWritable};

}  // namespace quorvel::EditorTexts
