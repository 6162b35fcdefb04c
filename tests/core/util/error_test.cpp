#include <gtest/gtest.h>

#include "core/util/error.h"

namespace quorvel {
namespace {

struct DescriptionCase {
    PasteError error;
    std::string description;
};

TEST(PasteErrorTest, DescriptionsMatchTheUserTexts) {
    const DescriptionCase cases[] = {
        {PasteError::storage("protected_board"), "APIボードは作成・改名できません"},
        {PasteError::storage("blank_board_name"), "ボード名を入力してください"},
        {PasteError::storage("missing_board"), "ボードが見つかりません"},
        {PasteError::storage("vault_access_not_enabled"),
         "この端末の金庫アクセスは許可されていません。母艦の端末設定で許可してください。"},
        {PasteError::storage("vault_busy"), "母艦で別の本人確認を処理しています。完了後にもう一度お試しください。"},
        {PasteError::storage("unknown_method"), "母艦のQuorvelを更新してください。手元の変更は保持しています。"},
        // Codes match exactly: case and trailing blanks make another text.
        {PasteError::storage("Vault_busy"), "保存エラー: Vault_busy"},
        {PasteError::storage("vault_busy "), "保存エラー: vault_busy "},
        {PasteError::storage("データベースを開けません"), "保存エラー: データベースを開けません"},
        {PasteError::storage("unauthorized_peer"), "保存エラー: unauthorized_peer"},
        {PasteError::storage(""), "保存エラー: "},
        {PasteError::keychain(-25300), "キーリングを利用できません (-25300)。アクセス権を確認してください。"},
        {PasteError::keychain(0), "キーリングを利用できません (0)。アクセス権を確認してください。"},
        {PasteError::keychain(2147483647), "キーリングを利用できません (2147483647)。アクセス権を確認してください。"},
        {PasteError::missingPayload(), "Paste側に本文データがありません。元アプリで同期を確認してください。"},
        {PasteError::secretLocked(), "保護された項目です。本人確認が必要です。"},
        {PasteError::invalidImport(), "インポート形式が不正です。"},
        {PasteError::integrity(), "データの整合性を確認できません。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.description);
        EXPECT_STREQ(c.error.what(), c.description.c_str());
    }
}

TEST(PasteErrorTest, CallersMatchOnCaseAndPayload) {
    const PasteError notFound = PasteError::keychain(-25300);
    EXPECT_TRUE(notFound.isKeychain(-25300));
    EXPECT_FALSE(notFound.isKeychain(-25299));
    EXPECT_FALSE(notFound.isStorage(""));
    EXPECT_TRUE(PasteError::storage("vault_busy").isStorage("vault_busy"));
    EXPECT_FALSE(PasteError::storage("vault_busy").isStorage("vault"));
    EXPECT_EQ(PasteError::integrity(), PasteError::integrity());
    EXPECT_FALSE(PasteError::integrity() == PasteError::invalidImport());

    // Thrown and caught as a standard exception keeps its text.
    try {
        throw PasteError::secretLocked();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "保護された項目です。本人確認が必要です。");
    }
}

}  // namespace
}  // namespace quorvel
