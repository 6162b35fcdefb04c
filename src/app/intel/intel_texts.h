#pragma once
#include <array>
#include <string_view>

// The words of the intelligence controller and the dictionary-and-search window that name where the
// service key is kept: the desktop keyring of this machine.
namespace quorvel::IntelTexts {

inline constexpr std::string_view keySaved = "Oramoの自動処理用キーを、このPCのキーリングへ保存しました。";
inline constexpr std::string_view saveKeyButton = "キーリングに保存";
inline constexpr std::string_view keyExplanation =
    "キーはこのPCのキーリングへ保存し、このアプリの自動判定に使用します。Oramo APIの従量料金が発生する場合があります。"
    "秘密の履歴は送信対象に含めません。";

inline constexpr std::array all{keySaved, saveKeyButton, keyExplanation};

}  // namespace quorvel::IntelTexts
