/*
 * Builds the user-facing text of a PasteError once, at construction. describe picks a fixed
 * Japanese sentence by kind. For storage errors it first looks the text up among a few known codes
 * and otherwise shows the text after a prefix; for keychain errors it embeds the status number.
 */
#include "core/util/error.h"

#include <array>
#include <utility>

namespace quorvel {
namespace {

struct CodeText {
    std::string_view code;
    std::string_view text;
};

// Only these storage codes have texts of their own; any other storage text is shown after a prefix.
constexpr std::array kStorageCodes{
    CodeText{"protected_board", "APIボードは作成・改名できません"},
    CodeText{"blank_board_name", "ボード名を入力してください"},
    CodeText{"missing_board", "ボードが見つかりません"},
    CodeText{"vault_access_not_enabled",
             "この端末の金庫アクセスは許可されていません。母艦の端末設定で許可してください。"},
    CodeText{"vault_busy", "母艦で別の本人確認を処理しています。完了後にもう一度お試しください。"},
    CodeText{"unknown_method", "母艦のQuorvelを更新してください。手元の変更は保持しています。"},
};

std::string describe(PasteError::Kind kind, const std::string& text, std::int32_t status) {
    switch (kind) {
    case PasteError::Kind::storage:
        // Matches the whole code exactly and case-sensitively: "missing_board" gets its own
        // sentence, while "missing" falls through to the prefix.
        for (const auto& entry : kStorageCodes) {
            if (entry.code == text) return std::string(entry.text);
        }
        return "保存エラー: " + text;
    case PasteError::Kind::keychain:
        return "キーリングを利用できません (" + std::to_string(status) + ")。アクセス権を確認してください。";
    case PasteError::Kind::missingPayload:
        return "Paste側に本文データがありません。元アプリで同期を確認してください。";
    case PasteError::Kind::secretLocked:
        return "保護された項目です。本人確認が必要です。";
    case PasteError::Kind::invalidImport:
        return "インポート形式が不正です。";
    case PasteError::Kind::integrity:
        return "データの整合性を確認できません。";
    }
    // Reached only for a Kind value outside the enumerators, which gets the integrity text.
    return "データの整合性を確認できません。";
}

}  // namespace

// description_ is initialized from kind_, text_ and status_, which works only because those
// members are declared before it.
PasteError::PasteError(Kind kind, std::string text, std::int32_t status)
    : kind_(kind), text_(std::move(text)), status_(status), description_(describe(kind_, text_, status_)) {}

}  // namespace quorvel
