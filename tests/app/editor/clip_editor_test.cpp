/*
 * Drives the clip text editor window through a shared window fixture. Each test adds clips to the
 * fixture's store, opens an editor by waiting on its asynchronous open, acts on the editor's text
 * widget, and then checks the draft, the store and the errors, statuses and calls that the fixture
 * records. Helpers select ranges, replace the whole text, probe for bold at one character and
 * answer the close question from a queued timer. The cases cover which clips may open, fetching a
 * missing body, style toggling and undo, live counts, saving and version conflicts, closing with
 * unsaved changes, pasted HTML and placement on screen.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "app/editor/clip_editor.h"
#include "app/editor/rich_text_bridge.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"
#include "window_fixture.h"

namespace quorvel {
namespace {

class ClipEditorTest : public testing::WindowTest {
protected:
    // Blocks on the coroutine open until it finishes. A null result means the clip was refused,
    // and only a real editor is shown, so later visibility checks are meaningful.
    std::unique_ptr<ClipEditor> openEditor(const ClipMetadata& item) {
        auto editor = QCoro::waitFor(ClipEditor::open(services_, item));
        if (editor) editor->show();
        return editor;
    }

    // The anchor goes at from and the position at to, and setTextCursor makes that the editor's
    // live selection.
    static void select(ClipEditor& editor, int from, int to) {
        QTextCursor cursor(editor.textEdit()->document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        editor.textEdit()->setTextCursor(cursor);
    }
    // Selecting all first makes the insert replace the whole draft as one edit through the widget,
    // so the editor sees an ordinary user change.
    static void replaceText(ClipEditor& editor, const QString& text) {
        editor.textEdit()->selectAll();
        editor.textEdit()->insertPlainText(text);
    }
    // A cursor reports the format of the character before it, so the probe sits one past position
    // to read the character at position. DemiBold or heavier counts as bold.
    static bool boldAt(ClipEditor& editor, int position) {
        QTextCursor probe(editor.textEdit()->document());
        probe.setPosition(position + 1);
        return probe.charFormat().fontWeight() >= QFont::DemiBold;
    }
    static QString errorLine(ClipEditor& editor) { return editor.findChild<QLabel*>("error")->text(); }

    // Answers the close question with the button named `answer` once it shows.
    static void answerQuestion(const char* answer) {
        // The lambda is queued before the caller calls close(), so it runs inside the event loop
        // that the modal question spins. It waits up to 2000 ms for the dialog, then clicks the
        // child button whose object name matches answer.
        QTimer::singleShot(0, [answer] {
            testing::waitUntil([] { return QApplication::activeModalWidget() != nullptr; }, 2000);
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                box->findChild<QPushButton*>(answer)->click();
            }
        });
    }
};

TEST_F(ClipEditorTest, OnlyLiveOrdinaryTextLinkAndColourClipsOpen) {
    const auto text = addText("hello");
    const auto link = addText("https://example.com", "link");
    const auto colour = addText("#ff8800", "color");
    // A plain text clip, a link and a colour clip, told apart by the second argument to addText,
    // all open and report no error.
    for (const auto& item : {text, link, colour}) EXPECT_TRUE(openEditor(item)) << item.kind;
    EXPECT_TRUE(errors_.isEmpty());

    ClipMetadata image;
    image.kind = "image";
    // An image clip with one PNG part is not text, so it is refused with the save-error message
    // below.
    image = add(image, ClipPayload({ClipboardPart({{"public.png", Bytes{1, 2, 3}}})}));
    const auto trashed = addText("gone");
    // A clip marked deleted in the store is refused with its own message.
    store_->setDeleted(trashed.id, true);
    struct Case {
        ClipMetadata item;
        const char* error;
    } refused[] = {
        {image, "保存エラー: 通常のテキストを選んでください。"},
        {trashed, "保護された項目です。本人確認が必要です。"},
    };
    for (const auto& c : refused) {
        errors_.clear();
        EXPECT_FALSE(openEditor(c.item)) << c.item.kind;
        // Each refusal reports exactly one error, the string given for its case.
        EXPECT_EQ(errors_, QStringList{QString::fromUtf8(c.error)}) << c.item.kind;
    }

    // Protected clips and the hidden history open nothing and say nothing.
    errors_.clear();
    ClipMetadata secret;
    secret.text = "token";
    // The third argument to add marks the clip protected.
    EXPECT_FALSE(openEditor(add(secret, ClipPayload::fromText("token"), true)));
    // With privacy_ set, even the text clip that opened above is refused.
    privacy_ = true;
    EXPECT_FALSE(openEditor(text));
    EXPECT_TRUE(errors_.isEmpty());
}

TEST_F(ClipEditorTest, AClientFetchesAMissingBodyOnceThenReportsIt) {
    ClipMetadata bodiless;
    bodiless.text = "remote";
    bodiless.missingPayload = true;
    // The clip is flagged missingPayload and stored with no body, so a client has to fetch it
    // before the editor can open.
    bodiless = add(bodiless, std::nullopt);
    client_ = true;
    int fetches = 0;
    struct Case {
        const char* name;
        std::function<void()> fetch;
        bool opens;
        QString error;
    } cases[] = {
        {"fetch fails", [] { throw PasteError::storage("vault_busy"); }, false,
         QString::fromStdString(PasteError::storage("vault_busy").errorDescription())},
        {"fetch brings nothing", [] {}, false, QString::fromStdString(PasteError::missingPayload().errorDescription())},
    };
    for (const auto& c : cases) {
        fetches = 0;
        errors_.clear();
        // prepareBody is reassigned for each case. The lambda captures c by reference, and c names
        // an element of cases that outlives the loop, so each open runs that case's fetch.
        services_.prepareBody = [&](const ClipMetadata& item) -> QCoro::Task<void> {
            EXPECT_EQ(item.id, bodiless.id);
            ++fetches;
            c.fetch();
            co_return;
        };
        // In both cases the single fetch leaves no body, so the open fails. A thrown storage error
        // is reported with its own description; a fetch that returns normally is reported as a
        // missing payload.
        EXPECT_EQ(static_cast<bool>(openEditor(bodiless)), c.opens) << c.name;
        EXPECT_EQ(fetches, 1) << c.name;
        EXPECT_EQ(errors_, QStringList{c.error}) << c.name;
    }

    // A body already held is never fetched.
    const auto held = addText("here");
    // prepareBody still holds the last case's lambda, so a count of zero shows that it was not
    // called for a clip whose body is already stored.
    fetches = 0;
    EXPECT_TRUE(openEditor(held));
    EXPECT_EQ(fetches, 0);
}

TEST_F(ClipEditorTest, BoldFollowsTheFirstSelectedCharacterOverTheWholeSelectionAndUndoes) {
    auto editor = openEditor(addText("abcdef"));
    ASSERT_TRUE(editor);
    select(*editor, 0, 2);
    editor->toggleStyle(TextStyle::bold);
    ASSERT_TRUE(boldAt(*editor, 0));
    // The first toggle bolds characters 0 and 1; afterFirst keeps that draft for the undo check.
    const auto afterFirst = editor->draft();

    struct Case {
        int from, to;
        bool bold;  // the whole selection afterwards
    } cases[] = {
        {0, 4, false},  // first character bold: bold goes from all four, even the two that were not
        {2, 6, true},   // first character not bold: all bold
        {1, 3, true},
    };
    // Traced in order: with 0–1 bold, the range 0–4 starts bold, so all four lose bold. The range
    // 2–6 starts at a plain character, so all four become bold. The range 1–3 starts at character
    // 1, plain since the first case, so both become bold.
    for (const auto& c : cases) {
        select(*editor, c.from, c.to);
        editor->toggleStyle(TextStyle::bold);
        for (int i = c.from; i < c.to; ++i) EXPECT_EQ(boldAt(*editor, i), c.bold) << c.from << "-" << c.to << " at " << i;
    }

    // Each change is one undo step that brings back the text and the selection; redo reapplies it.
    auto selected = [&](int from, int to) {
        // Polls for up to 2000 ms until the editor's selection equals from–to, the selection that
        // undo or redo should bring back.
        return testing::waitUntil([&] {
            const auto cursor = editor->textEdit()->textCursor();
            return cursor.selectionStart() == from && cursor.selectionEnd() == to;
        }, 2000);
    };
    // Undoing the 1–3 and 2–6 toggles leaves the selection of the 2–6 change.
    for (int i = 0; i < 2; ++i) editor->textEdit()->undo();
    EXPECT_TRUE(selected(2, 6));
    // A third undo removes the 0–4 toggle, so the draft again has only characters 0–1 bold.
    editor->textEdit()->undo();
    EXPECT_EQ(editor->draft(), afterFirst);
    EXPECT_TRUE(selected(0, 4));
    editor->textEdit()->redo();
    EXPECT_FALSE(boldAt(*editor, 0));
    EXPECT_TRUE(selected(0, 4));
    // These two undos remove the redone 0–4 toggle and then the first bold, so the draft matches
    // the opened clip and nothing is unsaved.
    editor->textEdit()->undo();
    editor->textEdit()->undo();
    EXPECT_FALSE(editor->hasUnsavedChanges());
}

TEST_F(ClipEditorTest, StylesWithoutASelectionOnlyChangeWhatIsTypedNext) {
    auto editor = openEditor(addText("ab"));
    ASSERT_TRUE(editor);
    const struct Case {
        TextStyle style;
        bool (*has)(const QTextCharFormat&);
    } cases[] = {
        {TextStyle::underline, [](const QTextCharFormat& f) { return RichTextBridge::underlineStyle(f) == LineStyle::single; }},
        {TextStyle::strike, [](const QTextCharFormat& f) { return RichTextBridge::strikethroughStyle(f) == LineStyle::single; }},
        {TextStyle::italic, [](const QTextCharFormat& f) { return f.fontItalic(); }},
    };
    for (const auto& c : cases) {
        const auto before = editor->draft();
        // With no selection, the toggle leaves the draft unchanged; only the format of the next
        // typed character changes.
        editor->toggleStyle(c.style);
        EXPECT_EQ(editor->draft(), before);
        QTest::keyClicks(editor->textEdit(), "x");
        QTextCursor probe(editor->textEdit()->document());
        // A cursor at the end reads the format of the last character, the x just typed.
        probe.movePosition(QTextCursor::End);
        EXPECT_TRUE(c.has(probe.charFormat()));
        probe.movePosition(QTextCursor::Start);
        // One step right from the start reads the first character, which must keep its old format.
        probe.movePosition(QTextCursor::Right);
        EXPECT_FALSE(c.has(probe.charFormat()));
        // Toggling again clears the style, so the next case starts from plain typing.
        editor->toggleStyle(c.style);
    }
}

TEST_F(ClipEditorTest, CountsFollowTheDraft) {
    auto editor = openEditor(addText("x"));
    ASSERT_TRUE(editor);
    const struct Case {
        QString text;
        QString label;
    } cases[] = {
        {"", "0 文字 · 0 語 · 1 行"},
        {"Hello world", "11 文字 · 2 語 · 1 行"},
        {"日本語 👨‍👩‍👧\nnext line\n", "16 文字 · 3 語 · 3 行"},
    };
    // The third case's counts fit 3 for 日本語, 1 for the space, 1 for the joined family emoji, 2
    // newlines and 9 for "next line", which totals 16. There are three words, and the trailing
    // newline opens a third, empty line.
    for (const auto& c : cases) {
        replaceText(*editor, c.text);
        // The label is polled for up to 3000 ms rather than read once after the edit.
        EXPECT_TRUE(testing::waitUntil([&] { return editor->countLabel() == c.label; }, 3000))
            << c.label.toStdString() << " != " << editor->countLabel().toStdString();
    }
}

TEST_F(ClipEditorTest, ASaveStoresANewVersionAndShowsTheClipInTheShelf) {
    ClipMetadata meta;
    meta.text = "before";
    meta.boardID = "board-1";
    const auto item = add(meta, ClipPayload::fromText("before"));
    auto editor = openEditor(item);
    ASSERT_TRUE(editor);
    auto* save = editor->findChild<QPushButton*>("save");
    // An unchanged draft leaves save disabled. Calling save() directly is ignored too, so no
    // service call is recorded.
    EXPECT_FALSE(save->isEnabled());
    save->click();  // nothing to save: nothing happens, the window stays
    editor->save();
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(calls_.empty());

    bool closed = false;
    // closed is emitted once the editor closes after a successful save; the test waits for it at
    // the end.
    QObject::connect(editor.get(), &ClipEditor::closed, [&] { closed = true; });
    replaceText(*editor, "after");
    EXPECT_TRUE(testing::waitUntil([&] { return save->isEnabled(); }));
    save->click();
    // The click stores the new text. calls_ then records, in order: the learned edit from the old
    // to the new text for this id, revealing the clip on its board, a reload, selecting it and
    // showing the shelf.
    EXPECT_EQ(store_->payload(item.id, false).text(), "after");
    EXPECT_EQ(calls_, (std::vector<std::string>{"learn before -> after @" + item.id,
                                                "reveal " + item.id + " on board-1", "reload", "select " + item.id, "shelf"}));
    EXPECT_EQ(statuses_, QStringList{"本文を保存しました"});
    EXPECT_FALSE(editor->isVisible());
    EXPECT_TRUE(testing::waitUntil([&] { return closed; }));
}

TEST_F(ClipEditorTest, AClipChangedElsewhereIsRefusedAndTheDraftStays) {
    const auto item = addText("first");
    auto editor = openEditor(item);
    ASSERT_TRUE(editor);
    // Editing the stored clip at its current sync version moves the store ahead, so the version
    // the editor holds is no longer current.
    store_->editText(item.id, store_->syncRecord(item.id)->version, ClipPayload::fromText("from sync"));

    replaceText(*editor, "mine");
    editor->activateWindow();
    ASSERT_TRUE(testing::waitUntil([&] { return editor->isActiveWindow(); }));
    // Ctrl+S reaches the editor only while it is the active window, which is why the test waits
    // for activation above.
    QTest::keyClick(editor->textEdit(), Qt::Key_S, Qt::ControlModifier);
    // The save is refused. The message shows on the editor's error line, the window stays open,
    // the draft keeps "mine" and the store keeps the synced text.
    EXPECT_EQ(editor->errorText(),
              "保存エラー: この項目は別の操作で更新されました。編集中の内容を控えてから、最新の項目を開き直してください。");
    EXPECT_EQ(errorLine(*editor), editor->errorText());
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->draft().text, "mine");
    EXPECT_EQ(store_->payload(item.id, false).text(), "from sync");

    // Any further typing clears the error and edits the kept draft.
    QTest::keyClicks(editor->textEdit(), "!");
    EXPECT_TRUE(editor->errorText().isEmpty());
    EXPECT_EQ(editor->draft().text, "mine!");
}

TEST_F(ClipEditorTest, AReloadFailureAfterAStoredSaveClosesAndReportsTheReload) {
    const auto item = addText("first");
    auto editor = openEditor(item);
    ASSERT_TRUE(editor);
    // reloadError_ makes the reload that follows a stored save fail with this storage error.
    reloadError_ = PasteError::storage("SQL処理に失敗しました");
    replaceText(*editor, "second");
    // The text is already stored when the reload fails, so the editor still closes. The failure
    // goes to the fixture's errors rather than the error line, and no saved status is shown.
    editor->save();
    EXPECT_EQ(store_->payload(item.id, false).text(), "second");
    EXPECT_FALSE(editor->isVisible());
    EXPECT_TRUE(editor->errorText().isEmpty());
    EXPECT_EQ(errors_, QStringList{QString::fromStdString(reloadError_->errorDescription())});
    EXPECT_TRUE(statuses_.isEmpty());
}

TEST_F(ClipEditorTest, ClosingAChangedDraftAsksFirst) {
    const auto item = addText("draft");
    struct Case {
        const char* answer;
        bool closes;
        std::string stored;
    } cases[] = {
        {"back", false, "draft"},
        {"discard", true, "draft"},
        {"keep", true, "draft edited"},
    };
    // "back" keeps the editor open and stores nothing, "discard" closes without storing, and
    // "keep" stores the edited text and closes.
    for (const auto& c : cases) {
        // Each case opens a fresh clip, so a stored edit from one case cannot change the starting
        // text of the next.
        auto editor = openEditor(addText("draft"));
        ASSERT_TRUE(editor);
        const std::string id = editor->clipID();
        QTextCursor end(editor->textEdit()->document());
        end.movePosition(QTextCursor::End);
        // One edit makes the draft differ from the stored text, which is what makes close() ask.
        end.insertText(" edited");
        answerQuestion(c.answer);
        editor->close();
        EXPECT_EQ(editor->isVisible(), !c.closes) << c.answer;
        EXPECT_EQ(store_->payload(id, false).text(), c.stored) << c.answer;
    }

    // An unchanged editor closes without a question, by Escape too.
    auto editor = openEditor(item);
    ASSERT_TRUE(editor);
    // An unchanged editor raises no question for Escape or close(), so no answer is queued here.
    QTest::keyClick(editor->textEdit(), Qt::Key_Escape);
    editor->close();
    EXPECT_FALSE(editor->isVisible());
}

TEST_F(ClipEditorTest, PastedHtmlBringsItsTextAndStylesButNoResources) {
    testing::TempDir files;
    const auto sheet = files / "red.css";
    {
        // A stylesheet on disk that would make paragraphs red and 40 pt if it were applied.
        std::FILE* f = std::fopen(sheet.c_str(), "w");
        std::fputs("p { color: #ff0000; font-size: 40pt; }", f);
        std::fclose(f);
    }
    // A real local image sits beside the stylesheet, so its absence from the draft cannot come
    // from a failed load.
    QImage dot(4, 4, QImage::Format_RGB32);
    dot.fill(Qt::green);
    ASSERT_TRUE(dot.save(QString::fromStdString((files / "dot.png").string())));
    const QString url = QUrl::fromLocalFile(QString::fromStdString(files.path().string())).toString();

    auto editor = openEditor(addText("x"));
    ASSERT_TRUE(editor);
    editor->textEdit()->selectAll();
    // The clipboard takes ownership of the QMimeData. The plain-text fallback differs from the
    // HTML, so the result shows which one was used.
    auto* mime = new QMimeData;
    mime->setHtml("<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"" + url + "/red.css\"></head><body>"
                 "<p><b>Bold</b> <img src=\"" + url + "/dot.png\" width=\"4\" height=\"4\">"
                 "<img src=\"https://example.invalid/track.png\"><a href=\"https://example.invalid\">link</a></p>"
                 "</body></html>");
    mime->setText("fallback");
    QApplication::clipboard()->setMimeData(mime);
    editor->textEdit()->paste();

    const AttributedText text = editor->draft();
    // Only text survives: "Bold", the space before the image, and the link's text. Both images are
    // dropped, and the anchor keeps just its words.
    EXPECT_EQ(text.text, "Bold link");
    ASSERT_FALSE(text.runs.empty());
    // Bold from the b tag is kept, while no run carries extra attributes, the stylesheet's red or
    // its 40 pt size.
    EXPECT_TRUE(text.runs.front().attributes.font->bold);
    for (const auto& run : text.runs) {
        EXPECT_TRUE(run.attributes.other.empty());
        EXPECT_NE(run.attributes.foregroundColor, std::optional(Color::rgb(255, 0, 0)));
        EXPECT_NE(run.attributes.font->pointSize, 40);
    }
    // The document itself must hold no image or anchor fragments, not just the exported draft.
    for (auto block = editor->textEdit()->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            EXPECT_FALSE(it.fragment().charFormat().isImageFormat());
            EXPECT_FALSE(it.fragment().charFormat().isAnchor());
        }
    }
}

TEST(ClipEditorPlacement, CentredInTheFreeAreaOfTheScreen) {
    // Worked numbers: (1440−460)/2 = 490 and 25 + (875−390)/2 = 25 + 242 = 267 with integer
    // division. On the second screen, 1440 + (1000−460)/2 = 1710 and (800−390)/2 = 205, so the
    // origin of the free area is added.
    EXPECT_EQ(ClipEditor::centredFrame({460, 390}, QRect(0, 25, 1440, 875)), QRect(490, 267, 460, 390));
    EXPECT_EQ(ClipEditor::centredFrame({460, 390}, QRect(1440, 0, 1000, 800)), QRect(1710, 205, 460, 390));
}

}  // namespace
}  // namespace quorvel
