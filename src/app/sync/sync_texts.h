#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The words of the sync role, its settings pane and the mothership registration that name this
// machine or a setting of it.
namespace quorvel::SyncTexts {

// The shelf's role line while this machine's own library is in use.
inline constexpr std::string_view mothershipRole = "このPCが母艦";

// Sync pane.
inline constexpr std::string_view whichMothership =
    "このPCか、Quorvelで同期を開始している別のPCを母艦に選べます。切り替えても、元の保存先と未送信の変更は残ります。";
inline constexpr std::string_view addOriginalHistory = "このPCの元の履歴を母艦へ追加";
inline constexpr std::string_view hostPlaceholder = "このPCのホスト名またはIP";
inline constexpr std::string_view certificatePrefix = "このPCの証明書: ";
inline constexpr std::string_view grantVaultMessage =
    "本文を取得する初回にはこのPCでも本人確認が必要です。取得した項目は端末側の金庫に保存されます。"
    "許可を停止しても、すでに保存されたコピーは消えません。";

// Sync controller.
inline constexpr std::string_view pairingNeedsNames = "端末名とPCのホスト名を入力してください";
inline constexpr std::string_view ownTicket = "このPC自身への接続設定です";
inline constexpr std::string_view ownTicketChooseAnother =
    "このPC自身への接続設定です。接続先のPCで作成したファイルを選んでください。";
inline constexpr std::string_view registerDetailsAfter =
    "\n\n母艦の画面と一致することを確認してください。このPCの元の履歴は別の保存先に保持します。";
inline constexpr std::string_view addOriginalHistoryQuestion = "このPCの元の履歴を母艦へ追加しますか？";
inline constexpr std::string_view vaultAuthenticationReason = "母艦のAPI金庫をこのPCで使用します";
// Cannot reach a mothership named in a connection file: + its port + the rest.
inline constexpr std::string_view cannotConnectBefore =
    "母艦へ接続できません。母艦で同期を開始しているか、接続先と証明書、母艦のファイアウォールで同期のポート（TCP ";
inline constexpr std::string_view cannotConnectAfter = "）が開いているかを確認してから、もう一度読み込んでください。";

inline std::string cannotConnect(std::int64_t port) {
    return std::string(cannotConnectBefore).append(std::to_string(port)).append(cannotConnectAfter);
}

inline constexpr std::array all{mothershipRole,
                                whichMothership,
                                addOriginalHistory,
                                hostPlaceholder,
                                certificatePrefix,
                                grantVaultMessage,
                                pairingNeedsNames,
                                ownTicket,
                                ownTicketChooseAnother,
                                registerDetailsAfter,
                                addOriginalHistoryQuestion,
                                vaultAuthenticationReason,
                                cannotConnectBefore,
                                cannotConnectAfter};

}  // namespace quorvel::SyncTexts
