/*
 * Builds the context menu of one clip card. Each entry's handler captures the library model as a
 * pointer and a copy of the clip's metadata, and calls the model's optional callbacks or its
 * assign and trash methods only when the entry is triggered. Connections use the menu as their
 * context, so they end when the menu is destroyed. Which entries appear depends on the clip: the
 * copy, edit, preview and save entries are disabled when the payload is missing. Protected clips
 * get no edit, preview or label entries. The board submenu gets an extra entry when the clip
 * already sits on a board.
 */
#include "app/shelf/card_menu.h"

#include <QMenu>

#include "app/library/library_model.h"

namespace quorvel {

// Doubling every '&' makes Qt show a literal ampersand instead of a mnemonic: "A&B" becomes
// "A&&B", which the menu shows as "A&B".
QString plainActionText(QString text) { return text.replace(QLatin1Char('&'), QLatin1String("&&")); }

void fillCardMenu(QMenu& menu, LibraryModel& model, const ClipMetadata& item, const std::function<void()>& select,
                  const std::function<void()>& editLabel) {
    LibraryModel* library = &model;
    const bool missing = item.missingPayload;
    // `effect` is taken by value and moved into the connection, so each action owns its callable
    // after fillCardMenu returns; the by-reference capture of `menu` is used only while the menu
    // is being filled.
    auto add = [&](const QString& text, bool enabled, std::function<void()> effect) {
        QAction* action = menu.addAction(text);
        action->setEnabled(enabled);
        QObject::connect(action, &QAction::triggered, &menu, [effect = std::move(effect)] { effect(); });
    };
    // The two copy entries differ only in the first flag passed to copyAction; an unset callback
    // leaves the entry enabled but doing nothing.
    add(QStringLiteral("コピー"), !missing, [library, item] {
        if (library->copyAction) library->copyAction(item, false, false);
    });
    add(QStringLiteral("プレーンテキストでコピー"), !missing, [library, item] {
        if (library->copyAction) library->copyAction(item, true, false);
    });
    // select() runs before editAction, so the card becomes the selected one before editing starts.
    if (!item.isSecret && (item.kind == "text" || item.kind == "link" || item.kind == "color")) {
        add(QStringLiteral("編集"), !missing, [library, item, select] {
            select();
            if (library->editAction) library->editAction(item);
        });
    }
    if (!item.isSecret && item.kind == "image") {
        add(QStringLiteral("プレビュー"), !missing, [library, item, select] {
            select();
            if (library->previewAction) library->previewAction(item);
        });
        add(QStringLiteral("デスクトップに保存"), !missing, [library, item] {
            if (library->saveImageAction) library->saveImageAction(item);
        });
    }
    // The submenu is added unconditionally, so a clip on no board in a model without boards gets
    // an empty one.
    QMenu* boards = menu.addMenu(QStringLiteral("ボードに保存"));
    for (const auto& board : model.boards()) {
        QAction* action = boards->addAction(plainActionText(QString::fromStdString(board.name)));
        // Board entries bypass `add` and stay enabled even when the payload is missing; each
        // captures its board by value.
        QObject::connect(action, &QAction::triggered, &menu, [library, item, board] { library->assign(item, board); });
    }
    // Only a clip that already has a board gets the entry that calls assign with no board.
    if (item.boardID) {
        QAction* action = boards->addAction(QStringLiteral("履歴へ戻す"));
        QObject::connect(action, &QAction::triggered, &menu, [library, item] { library->assign(item, std::nullopt); });
    }
    if (!item.isSecret) add(QStringLiteral("ラベルを編集"), true, editLabel);
    menu.addSeparator();
    // Trashing stays enabled for every clip, missing payload or protected included.
    add(QStringLiteral("ゴミ箱へ移動"), true, [library, item] { library->trash(item); });
}

}  // namespace quorvel
