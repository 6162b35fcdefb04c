/*
 * Screenshot tests of the clip editor and the image preview, run on a real display server. Each
 * window is shown, waited on until it is exposed, grabbed and saved to the screenshot folder for a
 * person to look at. The checks on the grabs are coarse, such as counting distinct colours in one
 * pixel row. Exact checks cover window size, position and the editor's error text.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <QTextCursor>
#include <QLinearGradient>

#include <qcoro/qcorotask.h>

#include "app/editor/clip_editor.h"
#include "app/editor/image_preview_window.h"
#include "app/editor/rich_text_bridge.h"
#include "core/clip/editable_text.h"
#include "support/qt_app.h"
#include "support/qt_wait.h"

namespace quorvel {
namespace {

// The window as the X server shows it, written beside the test for a look.
QImage capture(QWidget& window, const char* name) {
    // A grab taken before the window is visible and exposed would be empty or stale; the extra 300
    // ms of events let layout and painting settle.
    EXPECT_TRUE(testing::waitUntil([&] { return window.isVisible() && window.windowHandle()->isExposed(); }));
    testing::serveEvents(300);
    const QImage image = window.grab().toImage();
    // QUORVEL_SCREENSHOT_DIR comes from the build; a failed save fails the test, but the grab is
    // still returned for the checks.
    EXPECT_TRUE(image.save(QString(QUORVEL_SCREENSHOT_DIR) + "/" + name));
    return image;
}

// Distinct colours in a row of the image: a blank grab has one.
int coloursInRow(const QImage& image, int y) {
    QSet<QRgb> seen;
    // A row drawn in one flat colour gives 1; drawn controls or a gradient raise the count.
    for (int x = 0; x < image.width(); ++x) seen.insert(image.pixel(x, y));
    return seen.size();
}

TEST(EditorScreens, TheEditorShowsItsToolbarTextAndCounts) {
    testing::qtApplication();
    // The offscreen platform does not put windows on a display server, so the test refuses to run
    // there.
    ASSERT_NE(QGuiApplication::platformName(), "offscreen");
    AttributedText text;
    Attributes plain;
    plain.font = Font::system(14);
    plain.foregroundColor = Color::text();
    Attributes bold = plain;
    bold.font->bold = true;
    Attributes underlined = plain;
    underlined.underlineStyle = LineStyle::single;
    // A bold heading, a plain line, an underlined phrase and a final plain full stop give the
    // editor several runs to show.
    text.append("会議メモ", bold);
    text.append("\n明日の打ち合わせは 10:00 から。", plain);
    text.append("\n資料を忘れずに", underlined);
    text.append("。", plain);

    SyncRecord record;
    record.metadata.kind = "text";
    // The editor opens on a record whose payload is the encoded rich text, with empty services.
    record.payload = EditableText::encode(text);
    ClipEditor editor({}, record);
    editor.showNear(nullptr);
    const QImage shot = capture(editor, "clip_editor.png");
    // The grab is in device pixels, so dividing by the ratio has to give the widget's logical
    // size.
    EXPECT_EQ(shot.size() / shot.devicePixelRatio(), editor.size());
    // The count label is filled later, so the test waits for it instead of reading it once.
    EXPECT_TRUE(testing::waitUntil([&] { return !editor.countLabel().isEmpty(); }));
    EXPECT_GT(coloursInRow(shot, 30), 2);  // the toolbar's buttons
    // The style buttons, enlarged.
    const QRect styles(editor.findChild<QWidget*>("太字")->mapTo(&editor, QPoint(0, 0)), QSize(4 * 27, 24));
    // The crop starts at the child named 太字 and spans four 27-pixel slots, 24 high; it is scaled
    // by the device pixel ratio because the grab is in device pixels, then enlarged four times.
    shot.copy(QRect(styles.topLeft() * shot.devicePixelRatio(), styles.size() * shot.devicePixelRatio()))
        .scaled(styles.size() * 4)
        .save(QString(QUORVEL_SCREENSHOT_DIR) + "/clip_editor_styles.png");
    // Centred on the screen's free area.
    const QRect free = editor.screen()->availableGeometry();
    // Only the horizontal centre is checked, within 20 pixels of the centre of the screen's
    // available area.
    EXPECT_LE(std::abs(editor.frameGeometry().center().x() - free.center().x()), 20);

    // A failed save shows its reason in red under the text (no library here: the model is gone).
    QTextCursor end(editor.textEdit()->document());
    // Text added at the end gives the save a change to write.
    end.movePosition(QTextCursor::End);
    end.insertText("\n追記");
    editor.save();
    // The exact error text is compared, so any change of wording fails here.
    EXPECT_EQ(editor.errorText(), "保存エラー: 履歴を開き直してください。");
    capture(editor, "clip_editor_error.png");
    editor.hide();
}

TEST(EditorScreens, ThePreviewShowsTheImageAndItsBar) {
    testing::qtApplication();
    // A 900 by 500 gradient with a white circle gives rows with many colours for the later check.
    QImage image(900, 500, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 900, 500);
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::cyan);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    painter.drawEllipse(QPoint(450, 250), 200, 200);
    painter.end();

    // A 120 by 60 copy of the image; the window comes out at 440 by 264, larger than the image
    // itself.
    ImagePreviewWindow small(image.scaled(120, 60), "小さな画像", [] {});
    small.present();
    capture(small, "image_preview_small.png");
    EXPECT_EQ(small.size(), QSize(440, 264));

    ImagePreviewWindow large(image, "ホワイトボード", [] {});
    large.present();
    const QImage shot = capture(large, "image_preview.png");
    // For a large image the expected size is whatever contentSize computes from the image size and
    // the screen's free area, so the test checks agreement with that function.
    EXPECT_EQ(large.size(), ImagePreviewWindow::contentSize(image.size(), large.screen()->availableGeometry()));
    // Row 100 crosses the gradient, which gives far more than 10 colours; a blank grab would give
    // 1.
    EXPECT_GT(coloursInRow(shot, 100), 10);  // the gradient
    // The half zoom is only captured as a picture; nothing is asserted about it.
    large.setZoom(0.5);
    capture(large, "image_preview_zoomed_out.png");
}

}  // namespace
}  // namespace quorvel
