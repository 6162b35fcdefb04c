/*
 * Tests the shelf widget against a real library model and clip store supplied by ShelfFixture.
 * Each test changes the model through its setters, or sends clicks and keys through QTest. It then
 * finds the widgets by object name and checks their text, visibility and enabled state, or reads
 * the recorded copy, edit, close and settings callbacks. The tests cover the footer, empty states,
 * the privacy notice, the error alert, how the panel frame fits, card and board menus, name
 * dialogs, paging in the card strip, link preview fetching and keyboard handling. makeView must
 * come after the store has been filled, because the model reads the store when it is built.
 */
#include <QLabel>
#include <QPainter>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/library/link_previews.h"
#include "app/shelf/card_menu.h"
#include "app/shelf/card_strip.h"
#include "app/shelf/card_style.h"
#include "app/shelf/name_dialog.h"
#include "app/shelf/shelf_view.h"
#include "app/shell/shelf_panel.h"
#include "core/sync/sync_record.h"
#include "shelf_fixture.h"
#include "support/qt_wait.h"

namespace quorvel {
namespace {

using testing::ShelfFixture;

// Returns an empty string when the label is missing, after recording a failure that names it, so a
// test keeps running and reports every mismatch.
QString labelText(const ShelfView& view, const char* name) {
    auto* label = view.findChild<QLabel*>(QString::fromLatin1(name));
    EXPECT_NE(label, nullptr) << name;
    return label ? label->text() : QString();
}

// Records a failure that names the button when it is not found, then returns the null pointer.
QPushButton* button(const QWidget& view, const char* name) {
    auto* found = view.findChild<QPushButton*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Entry texts of a menu, "-" for a separator, disabled entries marked with a leading "~".
std::vector<std::string> entries(const QMenu& menu) {
    // Qt treats a single & in action text as a mnemonic marker. A literal & is therefore written
    // as &&, and this helper reports the raw text, as in "Work && Play".
    std::vector<std::string> out;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            out.emplace_back("-");
        } else {
            out.push_back((action->isEnabled() ? "" : "~") + action->text().toStdString());
        }
    }
    return out;
}

// Returns the first action whose text matches exactly, or nullptr when no action does.
QAction* entry(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

class ShelfViewTest : public ShelfFixture {
protected:
    // 382 is the same height as the full panel frame used in the frame test.
    std::unique_ptr<ShelfView> makeView(bool demo = false) {
        makeModel(demo);
        auto view = std::make_unique<ShelfView>(*model_, false);
        view->resize(1200, 382);
        return view;
    }
};

// ---- Footer, empty states, privacy notice ----

TEST_F(ShelfViewTest, FooterShowsRecordingStateCountsStatusAndKeyHint) {
    struct Case {
        bool demo;
        bool paused;
        const char* state;
    };
    // A paused recorder shows the paused text even in demo mode, as the last case shows.
    for (const Case& c : {Case{false, false, "記録中"}, Case{false, true, "記録を一時停止中"},
                          Case{true, false, "デモ表示 · クリップボード監視は停止"}, Case{true, true, "記録を一時停止中"}}) {
        SCOPED_TRACE(c.state);
        // Each case gets its own database file, because the directory name comes from the two
        // flags: std::to_string promotes the bools, giving directories "00", "01", "10" and "11".
        // This keeps the cases from adding up each other's clips.
        store_ = std::make_shared<ClipStore>(dir_ / (std::to_string(c.demo) + std::to_string(c.paused)) / "l.sqlite",
                                             Bytes(32, 7), vault_, clock_);
        add("a", "alpha", 1);
        add("b", "bravo", 2);
        auto view = makeView(c.demo);
        model_->setPaused(c.paused);
        EXPECT_EQ(labelText(*view, "recordingState"), QString::fromUtf8(c.state));
        EXPECT_EQ(labelText(*view, "subtitle"), c.demo ? QStringLiteral("デモデータ") : QStringLiteral("このPCが母艦"));
    }

    // This uses the last case's store, the "11" file holding two clips, so the counts read 2 of 2
    // before any query.
    auto view = makeView();
    EXPECT_EQ(labelText(*view, "counts"), QStringLiteral("2 / 2件"));
    model_->setQuery("bravo");
    // The first number counts the clips that match the query. The second counts all clips.
    EXPECT_EQ(labelText(*view, "counts"), QStringLiteral("1 / 2件"));
    EXPECT_TRUE(view->findChild<QLabel*>(QStringLiteral("statusText"))->isHidden());
    model_->setStatus("ボードを作成しました");
    EXPECT_FALSE(view->findChild<QLabel*>(QStringLiteral("statusText"))->isHidden());
    EXPECT_EQ(labelText(*view, "statusText"), QStringLiteral("ボードを作成しました"));
    EXPECT_EQ(labelText(*view, "keyHint"), QStringLiteral("← → 選択    Shift+Super+V 開く    Esc 閉じる"));
    EXPECT_TRUE(view->findChild<QPushButton*>(QStringLiteral("updateLink"))->isHidden());
}

// Copy asks for (id, plain false, paste false) and paste asks for (id, false, true). Both buttons
// follow the model's current selection.
TEST_F(ShelfViewTest, FooterButtonsActOnTheSelectionAndAreDisabledWithoutAUsableBody) {
    const auto a = add("a", "alpha", 1);
    auto view = makeView();
    QPushButton* copy = button(*view, "copyButton");
    QPushButton* paste = button(*view, "pasteButton");
    ASSERT_EQ(model_->selectedID(), a.id);
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_TRUE(paste->isEnabled());
    QTest::mouseClick(copy, Qt::LeftButton);
    QTest::mouseClick(paste, Qt::LeftButton);
    EXPECT_EQ(copies, (std::vector<Copy>{{a.id, false, false}, {a.id, false, true}}));

    // A query that matches nothing clears the selection, and both buttons turn off with it.
    model_->setQuery("nothing like this");
    EXPECT_EQ(model_->selectedID(), std::nullopt);
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_FALSE(paste->isEnabled());

    // A clip whose body this machine lacks, as a replica receives it.
    SyncRecord record;
    record.metadata.title = "remote";
    record.metadata.text = "remote text";
    record.metadata.timestamp = 1'772'668'100;
    record.metadata.missingPayload = true;
    record.version = {1'772'668'100'000, 0, "peer"};
    // The record is marked as lacking its body. The model only sees it after reload, and the empty
    // query afterwards brings back the full list so the record can be selected.
    store_->applyDesktopRecord(record);
    model_->reload();
    model_->setQuery("");
    model_->setSelectedID(record.metadata.id);
    ASSERT_TRUE(model_->selected());
    ASSERT_TRUE(model_->selected()->missingPayload);
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_FALSE(paste->isEnabled());
    copies.clear();
    QTest::keyClick(view->searchField(), Qt::Key_C, Qt::ControlModifier);
    // With no body, Ctrl+C is dropped by the view, yet Return still sends a normal copy request
    // for the model to handle.
    EXPECT_TRUE(copies.empty());  // Ctrl+C does nothing for it
    QTest::keyClick(view->searchField(), Qt::Key_Return);
    EXPECT_EQ(copies, (std::vector<Copy>{{record.metadata.id, false, false}}));  // Return still starts the copy
}

TEST_F(ShelfViewTest, EmptyStatesDependOnTheQueryAlone) {
    auto view = makeView();
    EXPECT_EQ(labelText(*view, "emptyHeadline"), QStringLiteral("コピーしたものを、ここに。"));
    EXPECT_EQ(labelText(*view, "emptyHint"), QStringLiteral("テキストや画像をコピーすると自動で保存します。"));
    add("a", "alpha", 1);
    model_->reload();
    // A filter that hides the only clip still shows the no-history headline. The headline switches
    // only when a query is set.
    model_->setFilter("image");
    EXPECT_EQ(labelText(*view, "emptyHeadline"), QStringLiteral("コピーしたものを、ここに。"));
    model_->setFilter("all");
    EXPECT_EQ(view->stripModel()->rowCount(), 1);
    model_->setQuery("zzz");
    EXPECT_EQ(labelText(*view, "emptyHeadline"), QStringLiteral("一致する履歴がありません"));
    EXPECT_EQ(labelText(*view, "emptyHint"), QStringLiteral("検索語や種類のフィルターを変えてください。"));
}

TEST_F(ShelfViewTest, PrivacyNoticeReplacesTheShelfAndHoldsBackAlerts) {
    add("a", "alpha", 1);
    auto view = makeView();
    view->show();
    EXPECT_FALSE(view->showsPrivacyNotice());
    model_->preferences().setShowHistoryDuringSharing(false);
    // Turning off history display while sharing swaps the shelf for the notice straight away,
    // without a reload.
    EXPECT_TRUE(view->showsPrivacyNotice());
    QTest::mouseClick(button(*view, "privacySettingsButton"), Qt::LeftButton);
    QTest::mouseClick(button(*view, "privacyCloseButton"), Qt::LeftButton);
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(closes, 1);

    // An error raised while the notice is shown creates no alert. The alert appears once the
    // notice goes away, and focus returns to the search field.
    model_->setError("保存エラー: x");
    EXPECT_EQ(view->errorAlert(), nullptr);
    model_->preferences().setShowHistoryDuringSharing(true);
    EXPECT_FALSE(view->showsPrivacyNotice());
    ASSERT_NE(view->errorAlert(), nullptr);
    EXPECT_EQ(view->focusWidget(), view->searchField());
}

TEST_F(ShelfViewTest, ErrorAlertShowsTheTextPlainAndClosingItClearsTheError) {
    auto view = makeView();
    view->show();
    model_->setError("<b>保存エラー</b> & more");
    QMessageBox* alert = view->errorAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->text(), QStringLiteral("操作を完了できません"));
    // QMessageBox gives its informative text label this internal object name. Plain text format
    // makes markup and & appear literally instead of being rendered.
    auto* informative = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_EQ(informative->text(), QStringLiteral("<b>保存エラー</b> & more"));
    // Dismissing the alert clears the model's error, so setting the same text again shows a new
    // alert.
    alert->buttons().front()->click();
    EXPECT_EQ(model_->error(), std::nullopt);

    // The same failure again shows the alert again; clearing it elsewhere closes it.
    model_->setError("<b>保存エラー</b> & more");
    ASSERT_NE(view->errorAlert(), nullptr);
    EXPECT_TRUE(view->errorAlert()->isVisible());
    model_->setError(std::nullopt);
    // Clearing the error from the model closes the alert during later event processing, so the
    // test polls for up to 1000 ms instead of checking at once.
    EXPECT_TRUE(testing::waitUntil([&] { return view->errorAlert() == nullptr; }, 1000));
}

// ---- The shelf's frame ----

TEST_F(ShelfViewTest, EverythingTheShelfHoldsFitsInThePanelsFrame) {
    add("a", "alpha", 1);
    // A board and a long status line make sure the board bar and status text take up room in the
    // layout being measured.
    store_->createBoard("仕事");
    makeModel();
    model_->setStatus("ゴミ箱へ移動しました。メニューから復元できます。");
    ShelfPanel panel(false);
    auto* view = new ShelfView(*model_, false);
    panel.setContent(view);
    EXPECT_LE(view->minimumSizeHint().height(), 382);

    // The window takes the frame it is given, also one lower than the content on a short screen.
    for (const QRect& frame : {QRect(0, 0, 1280, 284), QRect(0, 0, 1280, 382)}) {
        panel.present(frame);
        EXPECT_EQ(panel.geometry(), frame);
    }
    // At the full height, the header, the board bar, a card and the footer are shown whole: nothing is
    // cut off by the panel or by the row that holds it, and no row runs into the card.
    auto whole = [](const QWidget* part, const QRect& area) { return (QRegion(area) - part->visibleRegion()).isEmpty(); };
    const QWidget* cards = view->strip()->viewport();
    const QRect cell = view->strip()->visualRect(view->stripModel()->index(0));
    EXPECT_TRUE(whole(cards, cell));
    // The first card's cell is mapped into panel coordinates, so every named widget can be tested
    // against it in the same space.
    const QRect card(cards->mapTo(&panel, cell.topLeft()), cell.size());
    for (const char* name : {"searchField", "boardBar", "newBoardButton", "menuButton", "closeButton", "recordingState",
                             "counts", "statusText", "keyHint", "copyButton", "pasteButton"}) {
        const auto* part = view->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(part, nullptr) << name;
        EXPECT_TRUE(part->isVisible()) << name;
        EXPECT_TRUE(whole(part, part->rect())) << name;
        EXPECT_FALSE(QRect(part->mapTo(&panel, QPoint()), part->size()).intersects(card)) << name;
    }
}

// ---- Cards ----

TEST_F(ShelfViewTest, CardMenusListTheEntriesOfEachKind) {
    makeModel();
    auto board = store_->createBoard("Work & Play");
    model_->reload();
    // Builds metadata only, without storing it. boardID matters only as set or unset, which
    // decides whether the board submenu offers a way back to history.
    auto clip = [](std::string kind, bool secret, bool missing, bool onBoard) {
        ClipMetadata item;
        item.kind = std::move(kind);
        item.isSecret = secret;
        item.missingPayload = missing;
        if (onBoard) item.boardID = "b";
        return item;
    };
    using Entries = std::vector<std::string>;
    struct Case {
        const char* name;
        ClipMetadata item;
        Entries menu;
        Entries boards;
    };
    const Entries boards{"Work && Play"};
    const Entries boardsAndBack{"Work && Play", "履歴へ戻す"};
    // Expected menus by kind: images add preview and save to desktop, files lack edit, protected
    // clips lack edit and label editing, and a missing body disables only the entries that need
    // the body.
    const Case cases[] = {
        {"text", clip("text", false, false, false),
         {"コピー", "プレーンテキストでコピー", "編集", "ボードに保存", "ラベルを編集", "-", "ゴミ箱へ移動"}, boards},
        {"link on a board", clip("link", false, false, true),
         {"コピー", "プレーンテキストでコピー", "編集", "ボードに保存", "ラベルを編集", "-", "ゴミ箱へ移動"}, boardsAndBack},
        {"image", clip("image", false, false, false),
         {"コピー", "プレーンテキストでコピー", "プレビュー", "デスクトップに保存", "ボードに保存", "ラベルを編集", "-", "ゴミ箱へ移動"},
         boards},
        {"image without body", clip("image", false, true, false),
         {"~コピー", "~プレーンテキストでコピー", "~プレビュー", "~デスクトップに保存", "ボードに保存", "ラベルを編集", "-",
          "ゴミ箱へ移動"},
         boards},
        {"file", clip("file", false, false, false),
         {"コピー", "プレーンテキストでコピー", "ボードに保存", "ラベルを編集", "-", "ゴミ箱へ移動"}, boards},
        {"protected", clip("secret", true, false, true),
         {"コピー", "プレーンテキストでコピー", "ボードに保存", "-", "ゴミ箱へ移動"}, boardsAndBack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMenu menu;
        // Both callbacks do nothing, because these cases only read the menu's entries.
        fillCardMenu(menu, *model_, c.item, [] {}, [] {});
        EXPECT_EQ(entries(menu), c.menu);
        QAction* boardEntry = entry(menu, QStringLiteral("ボードに保存"));
        ASSERT_NE(boardEntry, nullptr);
        ASSERT_NE(boardEntry->menu(), nullptr);
        EXPECT_EQ(entries(*boardEntry->menu()), c.boards);
    }
    (void)board;
}

TEST_F(ShelfViewTest, CardMenuEntriesCallTheActionsAndOperations) {
    const auto a = add("a", "alpha", 2);
    const auto b = add("b", "bravo", 1);
    auto board = store_->createBoard("Work");
    auto view = makeView();
    // a is two seconds after the base and b one, so b is older and sorts last.
    const ClipMetadata item = model_->items().back()->metadata();  // b
    ASSERT_EQ(item.id, b.id);

    // Builds a fresh card menu for each trigger, since earlier triggers change the model. A failed
    // ASSERT returns only from this lambda.
    auto trigger = [&](const QString& text) {
        auto menu = view->cardMenu(item);
        QAction* action = entry(*menu, text);
        ASSERT_NE(action, nullptr) << text.toStdString();
        action->trigger();
    };
    trigger(QStringLiteral("プレーンテキストでコピー"));
    EXPECT_EQ(copies, (std::vector<Copy>{{b.id, true, false}}));
    trigger(QStringLiteral("編集"));
    EXPECT_EQ(edits, std::vector<std::string>{b.id});
    EXPECT_EQ(model_->selectedID(), b.id);  // editing selects the card first
    {
        auto menu = view->cardMenu(item);
        // Work is the only board, so the first submenu entry saves b to it. The store's list also
        // puts b last, which the next check relies on.
        entry(*menu, QStringLiteral("ボードに保存"))->menu()->actions().front()->trigger();
    }
    EXPECT_EQ(store_->list(false).back().boardID, board.id);
    EXPECT_EQ(model_->status(), "ボードに保存しました");
    // Moving b to the trash leaves only a in the model.
    trigger(QStringLiteral("ゴミ箱へ移動"));
    EXPECT_EQ(model_->items().size(), 1u);
    EXPECT_EQ(model_->items().front()->id, a.id);
}

TEST_F(ShelfViewTest, LabelDialogKeepsThreeHundredCharactersAndRefusesCredentials) {
    const auto a = add("old", "alpha", 1);
    auto view = makeView();
    view->show();
    struct Case {
        std::string typed;
        std::string title;
        std::optional<std::string> error;
    };
    // The cases run in order on the same clip. The first cuts 301 characters down to 300. The
    // second empties the title. The third is refused, so the title stays as the second case left
    // it, empty, and an error is set.
    const Case cases[] = {
        {std::string(301, 'x'), std::string(300, 'x'), std::nullopt},
        {"", "", std::nullopt},
        {"AKIA" + std::string(16, 'Q'), "", "保存エラー: APIキーなどの機密情報を検出しました。通常の本文としては保存できません。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // The error is reset before each case, so the error check sees only that case's outcome.
        model_->setError(std::nullopt);
        view->openLabel(model_->items().front()->metadata());
        NameDialog* dialog = view->nameDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("ラベルを編集"));
        EXPECT_EQ(dialog->field()->placeholderText(), QStringLiteral("ラベル"));
        EXPECT_EQ(dialog->text().toStdString(), model_->items().front()->title);  // opens with the current title
        dialog->setText(QString::fromStdString(c.typed));
        dialog->confirmButton()->click();
        EXPECT_EQ(model_->items().front()->title, c.title);
        EXPECT_EQ(model_->error(), c.error);
    }
    (void)a;
}

TEST_F(ShelfViewTest, ClicksSelectAndDoubleClickCopiesAllTypes) {
    add("a", "alpha", 3);
    const auto b = add("b", "bravo", 2);
    auto view = makeView();
    view->show();
    ASSERT_TRUE(testing::waitUntil([&] { return view->isVisible(); }));
    view->searchField()->setFocus();
    // Rows are ordered newest first, so row 1 is b. Its cell is exactly the card's size.
    const QRect second = view->strip()->visualRect(view->stripModel()->index(1));
    ASSERT_FALSE(second.isEmpty());
    EXPECT_EQ(second.width(), 220);
    EXPECT_EQ(second.height(), 262);  // the card; the strip's spacing pads it above and below
    QTest::mouseClick(view->strip()->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(model_->selectedID(), b.id);
    // A single click selects the card and takes focus off the search field, but it does not copy.
    EXPECT_NE(view->focusWidget(), view->searchField());
    EXPECT_TRUE(copies.empty());

    // With the selection cleared first, the check below shows that a double click both selects the
    // card and copies it.
    model_->setSelectedID(std::nullopt);
    QTest::mouseDClick(view->strip()->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(model_->selectedID(), b.id);
    EXPECT_EQ(copies, (std::vector<Copy>{{b.id, false, false}}));
}

TEST_F(ShelfViewTest, TypingSelectsTheFirstMatchAndClearingShowsEverything) {
    const auto a = add("alpha", "one", 3);
    const auto b = add("beta", "two", 2);
    auto view = makeView();
    view->show();
    view->searchField()->setFocus();
    // "bet" matches only beta. Selection jumps to that first match even though alpha is newer.
    QTest::keyClicks(view->searchField(), "bet");
    EXPECT_EQ(model_->query(), "bet");
    EXPECT_EQ(model_->selectedID(), b.id);
    EXPECT_EQ(view->stripModel()->rowCount(), 1);
    // Adding "zz" makes the query "betzz", which matches nothing, so the selection is cleared.
    QTest::keyClicks(view->searchField(), "zz");
    EXPECT_EQ(model_->selectedID(), std::nullopt);
    // Uses the field's last action as its clear button. Clearing empties the query and selects the
    // newest clip again.
    view->searchField()->actions().back()->trigger();  // the clear button
    EXPECT_EQ(model_->query(), "");
    EXPECT_EQ(view->searchField()->text(), QString());
    EXPECT_EQ(model_->selectedID(), a.id);
    EXPECT_EQ(view->stripModel()->rowCount(), 2);
}

// A large visible list reaches the view a page at a time, shared with the model rather than copied;
// scrolling on and selecting a card beyond the page hand the view the rows up to it.
TEST_F(ShelfViewTest, TheStripHandsTheViewAPageOfRowsAndMoreOnDemand) {
    // Two full pages plus 50 rows, so fetching one more page still leaves rows behind.
    const int total = 2 * CardStripModel::pageRows + 50;
    // All inserts run inside one transaction, which the COMMIT afterwards closes.
    store_->execute("BEGIN IMMEDIATE");
    std::vector<ClipMetadata> clips;
    // Timestamps count down from total, so clip 0 is newest and shown first, and clips.back() is
    // the last row.
    for (int i = 0; i < total; ++i) clips.push_back(add("clip " + std::to_string(i), "text", total - i));
    store_->execute("COMMIT");
    auto view = makeView();
    view->show();
    CardStripModel& strip = *view->stripModel();
    ASSERT_EQ(model_->visible().size(), static_cast<std::size_t>(total));
    // Matching data pointers show the strip reads the model's own visible list rather than a copy.
    EXPECT_EQ(strip.clips().data(), model_->visible().data());
    EXPECT_EQ(strip.rowCount(), CardStripModel::pageRows);
    EXPECT_TRUE(strip.canFetchMore({}));

    strip.fetchMore({});
    EXPECT_EQ(strip.rowCount(), 2 * CardStripModel::pageRows);
    // The selection moves to the last card: the view gets every row up to it.
    model_->setSelectedID(clips.back().id);
    // The strip grows in response to the selection change only after pending events are processed.
    QApplication::processEvents();
    EXPECT_EQ(strip.rowCount(), total);
    EXPECT_FALSE(strip.canFetchMore({}));
    const QModelIndex last = strip.index(total - 1);
    EXPECT_EQ(last.data(Qt::UserRole).toString().toStdString(), clips.back().id);

    // A query that narrows the list starts again from one page, or fewer rows.
    model_->setQuery("clip 39");
    QApplication::processEvents();
    // After the query, the strip's row count simply equals the narrowed visible list, and it still
    // shares the model's storage.
    EXPECT_EQ(strip.rowCount(), static_cast<int>(model_->visible().size()));
    EXPECT_EQ(strip.clips().data(), model_->visible().data());
}

TEST_F(ShelfViewTest, LinkCardFetchesOnlyWhenPreviewsAreOnAndHistoryShown) {
    const auto link = add("", "https://example.com/page", 1, "link");
    auto view = makeView();
    ClipCardDelegate& delegate = *view->cardDelegate();
    // Paints the first card into an offscreen image a little larger than the 220 by 262 card rect.
    // Painting is what may start a preview fetch.
    auto paint = [&] {
        QImage image(240, 280, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        delegate.paintCard(painter, QRect(0, 0, 220, 262), model_->items().front()->metadata(), false);
    };
    auto& settings = model_->preferences();
    settings.setGenerateLinkPreviews(false);
    paint();
    EXPECT_FALSE(model_->linkPreviews().wasAttempted(link.id));
    settings.setGenerateLinkPreviews(true);
    settings.setShowHistoryDuringSharing(false);
    paint();
    // Previews switched on are not enough while history is hidden during sharing. Both settings
    // must allow it.
    EXPECT_FALSE(model_->linkPreviews().wasAttempted(link.id));
    settings.setShowHistoryDuringSharing(true);
    paint();
    EXPECT_TRUE(model_->linkPreviews().wasAttempted(link.id));
}

// ---- Board bar ----

TEST_F(ShelfViewTest, BoardColoursWrapOverFive) {
    // Each pair is an input and the index it must match. Colours repeat every five, and negative
    // inputs wrap too: 7 gives 2, and -1 and -6 both give 4.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 0}, {4, 4}, {5, 0}, {7, 2}, {-1, 4}, {-6, 4}};
    for (const auto& [color, index] : cases) {
        EXPECT_EQ(CardStyle::boardColor(color), CardStyle::boardColor(index)) << color;
    }
    EXPECT_EQ(CardStyle::boardColor(0), QColor(0, 122, 255));
    EXPECT_NE(CardStyle::boardColor(1), CardStyle::boardColor(0));
}

TEST_F(ShelfViewTest, BoardBarSelectsBoardsAndOffersRenameExceptForTheVault) {
    auto work = store_->createBoard("Work");
    Pinboard vault;
    vault.name = " api ";
    vault.order = 1;
    // A board saved directly with a padded name and order 1. The board menu below offers it
    // nothing.
    store_->saveBoard(vault);
    auto view = makeView();

    auto chips = view->boardChips();
    // The chips are the "all" chip plus one for each of the two boards.
    ASSERT_EQ(chips.size(), 3);
    EXPECT_EQ(chips[0]->text(), QStringLiteral("すべて"));
    EXPECT_TRUE(chips[0]->property("selected").toBool());
    chips[1]->click();
    EXPECT_EQ(model_->selectedBoard(), work.id);
    // Clicking a chip rebuilds the bar. Processing deferred deletions first means the old chips
    // are gone before boardChips() is read again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    chips = view->boardChips();
    EXPECT_FALSE(chips[0]->property("selected").toBool());
    EXPECT_TRUE(chips[1]->property("selected").toBool());
    chips[0]->click();
    EXPECT_EQ(model_->selectedBoard(), std::nullopt);

    // Only Work gets a menu. "All", the board saved directly and an unknown id all get an empty
    // menu.
    EXPECT_TRUE(view->boardMenu(std::nullopt)->isEmpty());
    EXPECT_TRUE(view->boardMenu(vault.id)->isEmpty());
    EXPECT_TRUE(view->boardMenu("no such board")->isEmpty());
    auto menu = view->boardMenu(work.id);
    EXPECT_EQ(entries(*menu), std::vector<std::string>{"名前を変更"});

    // Rename prefills the name; cancelling changes nothing, and the new-board alert starts empty.
    view->show();
    menu->actions().front()->trigger();
    ASSERT_NE(view->nameDialog(), nullptr);
    EXPECT_EQ(view->nameDialog()->text(), QStringLiteral("Work"));
    view->nameDialog()->cancelButton()->click();
    EXPECT_EQ(model_->boards().front().name, "Work");
    view->openNewBoard();
    ASSERT_NE(view->nameDialog(), nullptr);
    EXPECT_EQ(view->nameDialog()->text(), QString());
    // A name of only spaces is refused with an error, and no board is added.
    view->nameDialog()->setText(QStringLiteral("   "));
    view->nameDialog()->confirmButton()->click();
    EXPECT_EQ(model_->error(), "ボード名を入力してください");
    EXPECT_EQ(model_->boards().size(), 2u);
    model_->setError(std::nullopt);
    view->openNewBoard();
    view->nameDialog()->setText(QStringLiteral("Home"));
    view->nameDialog()->confirmButton()->click();
    EXPECT_EQ(model_->boards().size(), 3u);
    EXPECT_EQ(model_->status(), "ボードを作成しました");
    // Creating a board also selects it.
    ASSERT_TRUE(model_->selectedBoard().has_value());
}

// ---- Keys ----

TEST_F(ShelfViewTest, KeysMoveCopyPasteEditAndClose) {
    const auto a = add("a", "alpha", 3);
    const auto b = add("b", "bravo", 2);
    auto work = store_->createBoard("Work");
    auto view = makeView();
    view->show();
    QLineEdit* field = view->searchField();
    field->setFocus();
    ASSERT_EQ(model_->selectedID(), a.id);

    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::optional<std::string> selected;  // after the key
        std::vector<Copy> copies;
    };
    // The cases run in sequence, each starting from the previous selection. Right at the last card
    // stays put, Shift does not change arrow movement, and Alt or Meta arrows are ignored.
    const Case cases[] = {
        {"right", Qt::Key_Right, Qt::NoModifier, b.id, {}},
        {"right at the end stays", Qt::Key_Right, Qt::NoModifier, b.id, {}},
        {"shift-left moves like left", Qt::Key_Left, Qt::ShiftModifier, a.id, {}},
        {"alt-right passes on", Qt::Key_Right, Qt::AltModifier, a.id, {}},
        {"meta-right passes on", Qt::Key_Right, Qt::MetaModifier, a.id, {}},
        {"return copies", Qt::Key_Return, Qt::NoModifier, a.id, {{a.id, false, false}}},
        {"shift-return pastes", Qt::Key_Return, Qt::ShiftModifier, a.id, {{a.id, false, true}}},
        {"ctrl-c copies the card", Qt::Key_C, Qt::ControlModifier, a.id, {{a.id, false, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        copies.clear();
        QTest::keyClick(field, c.key, c.modifiers);
        EXPECT_EQ(model_->selectedID(), c.selected);
        EXPECT_EQ(copies, c.copies);
    }
    // None of the keys above typed into the search field.
    EXPECT_EQ(field->text(), QString());  // no key reached the field as text

    QTest::keyClick(field, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(edits, std::vector<std::string>{a.id});
    // Ctrl+Right moves from "all" to the Work board, and Ctrl+Left moves back to "all".
    QTest::keyClick(field, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(model_->selectedBoard(), work.id);
    QTest::keyClick(field, Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(model_->selectedBoard(), std::nullopt);

    // Ctrl+C with text selected in the field leaves the copy to the field.
    copies.clear();
    field->setText(QStringLiteral("alp"));
    model_->setQuery("alp");
    // With text selected in the field, Ctrl+C is left to the field, so no copy request is
    // recorded.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(copies.empty());

    // With nothing selected Ctrl+C is swallowed and Return passes on.
    model_->setQuery("nothing");
    ASSERT_EQ(model_->selectedID(), std::nullopt);
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Return);
    // Edits stays at one: Ctrl+E with no selection does nothing.
    QTest::keyClick(field, Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(copies.empty());
    EXPECT_EQ(edits.size(), 1u);

    // Escape closes the shelf even when held with Shift and sent to the strip instead of the
    // field.
    QTest::keyClick(view->strip(), Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_EQ(closes, 1);
}

TEST_F(ShelfViewTest, TheShelfMenuKeepsItsOwnKeys) {
    add("a", "alpha", 3);
    add("b", "bravo", 2);
    auto view = makeView();
    view->show();
    const auto selected = model_->selectedID();
    auto* menu = view->findChild<QMenu*>(QStringLiteral("shelfMenu"));
    ASSERT_NE(menu, nullptr);
    menu->popup(view->mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(testing::waitUntil([&] { return menu->isVisible(); }, 2000));
    QAction* settings = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("設定")) settings = action;
    ASSERT_NE(settings, nullptr);
    menu->setActiveAction(settings);
    // The Settings entry has no submenu, so Right stays inside the menu, and the clip selection
    // must not move.
    QTest::keyClick(menu, Qt::Key_Right);
    QTest::keyClick(menu, Qt::Key_Return);
    EXPECT_EQ(settingsOpened, 1) << "Return on an entry runs the entry";
    EXPECT_TRUE(copies.empty()) << "Return in the menu copied the selected clip";
    EXPECT_EQ(model_->selectedID(), selected);
    menu->popup(view->mapToGlobal(QPoint(0, 0)));
    // Escape is used up by the menu, so it closes the menu but not the shelf.
    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_EQ(closes, 0) << "Escape in the menu closed the shelf";
}

TEST_F(ShelfViewTest, WhileHistoryIsHiddenOnlyEscapeActs) {
    add("a", "alpha", 3);
    const auto b = add("b", "bravo", 2);
    auto view = makeView();
    view->show();
    const auto before = model_->selectedID();
    // With history hidden, arrow keys and Return do nothing to the selection or the copy list, but
    // Escape still closes the shelf.
    model_->preferences().setShowHistoryDuringSharing(false);
    QTest::keyClick(view.get(), Qt::Key_Right);
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(model_->selectedID(), before);
    EXPECT_TRUE(copies.empty());
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_EQ(closes, 1);
    (void)b;
}

}  // namespace
}  // namespace quorvel
