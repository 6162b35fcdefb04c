/*
 * Renders the shelf and settings windows on a real display, using the library and model that
 * ShelfFixture builds, and checks the pixels loosely. Each capture is saved to the screenshot
 * directory. capture waits until the window is exposed, lets events settle, grabs the window and
 * writes the PNG. coloursIn and near then judge the image without fixed reference pictures. Each
 * test puts its cards or preferences in place before makeModel or before the view is built, so
 * every screen opens in the state it is meant to show.
 */
#include <QImage>
#include <QListView>
#include <QSet>
#include <QTabWidget>
#include <QWindow>

#include "app/library/thumbnail_cache.h"
#include "app/settings/settings_texts.h"
#include "app/settings/settings_view.h"
#include "app/shelf/card_strip.h"
#include "app/shelf/card_style.h"
#include "app/shelf/shelf_view.h"
#include "app/shelf/shelf_fixture.h"
#include "support/qt_wait.h"

namespace quorvel {
namespace {

using testing::ShelfFixture;

// The window as the X server shows it, written beside the test for a look.
QImage capture(QWidget& window, const QString& name) {
    // waitUntil's result is only an expectation here, so a window that never appears still gets
    // grabbed and the test goes on to report a failure rather than stopping.
    EXPECT_TRUE(testing::waitUntil([&] { return window.isVisible() && window.windowHandle()->isExposed(); }));
    // The 300 ms of event processing lets pending paints land before the grab.
    testing::serveEvents(300);
    const QImage image = window.grab().toImage();
    EXPECT_TRUE(image.save(QStringLiteral(QUORVEL_SCREENSHOT_DIR "/") + name));
    return image;
}

// Counts distinct colours on every second pixel in each direction, which quarters the work; a
// 200x150 area gives 100 by 75 samples. A count of 1 means a flat fill. The area is in image
// pixels.
int coloursIn(const QImage& image, const QRect& area) {
    QSet<QRgb> seen;
    for (int y = area.top(); y <= area.bottom(); y += 2) {
        for (int x = area.left(); x <= area.right(); x += 2) seen.insert(image.pixel(x, y));
    }
    return seen.size();
}

// Each channel must differ by less than 12 out of 255, so blending around the sampled point does
// not fail the check; alpha is ignored.
bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 && std::abs(a.blue() - b.blue()) < 12;
}

class ShelfScreens : public ShelfFixture {};

TEST_F(ShelfScreens, ShelfShowsTextLinkImageAndProtectedCards) {
    addSecret(1);
    const auto image = addImage(2);
    add("", "https://example.com/articles/42", 3, "link", "Firefox");
    add("会議メモ", "明日の会議は10時から。資料は共有フォルダにあります。\nTODO: 予算の確認", 4, "text", "テキストエディタ");
    store_->createBoard("仕事");
    store_->createBoard("Ideas & Notes");
    makeModel();
    // Waits until the image card's thumbnail is produced, so it is ready before the capture.
    ASSERT_TRUE(QCoro::waitFor(model_->thumbnails().image(image.id)).has_value());

    ShelfView view(*model_, false);
    view.resize(1180, 382);
    view.show();
    const QImage shot = capture(view, QStringLiteral("shelf.png"));

    // Four cards of the fixed size in a row, each header in its kind's colour.
    ASSERT_EQ(view.stripModel()->rowCount(), 4);
    // The expected order in the strip is the reverse of the order in which the cards were added
    // above.
    const char* kinds[] = {"text", "link", "image", "secret"};
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(kinds[row]);
        const QRect cell = view.strip()->visualRect(view.stripModel()->index(row));
        EXPECT_EQ(cell.width(), 220);
        // The point is 8 px in from the card's left edge and 36 px below its top, taken as inside
        // the header. It is mapped from the strip's viewport into the view because the grab covers
        // the whole view.
        const QPoint headerPoint = view.strip()->viewport()->mapTo(&view, QPoint(cell.left() + 8, cell.top() + 6 + 30));
        // The logical point is scaled by the device pixel ratio because the grabbed image is in
        // device pixels.
        EXPECT_TRUE(near(shot.pixelColor(headerPoint * shot.devicePixelRatio()), CardStyle::tint(kinds[row])))
            << shot.pixelColor(headerPoint).name().toStdString();
        const QRect body(view.strip()->viewport()->mapTo(&view, QPoint(cell.left() + 10, cell.top() + 6 + 70)),
                         QSize(200, 150));
        EXPECT_GT(coloursIn(shot, body), 1);  // the body is drawn, not blank
    }
}

TEST_F(ShelfScreens, EmptyShelfAndPrivacyNotice) {
    makeModel();
    ShelfView view(*model_, false);
    view.resize(1180, 382);
    view.show();
    const QImage empty = capture(view, QStringLiteral("shelf-empty.png"));
    // More than four colours in the middle of the empty shelf means a message is drawn there.
    EXPECT_GT(coloursIn(empty, QRect(400, 120, 380, 160)), 4);
    // Turning this preference off makes the same view show the privacy notice, which the second
    // capture checks over a larger area.
    model_->preferences().setShowHistoryDuringSharing(false);
    const QImage notice = capture(view, QStringLiteral("shelf-privacy.png"));
    EXPECT_GT(coloursIn(notice, QRect(300, 80, 580, 240)), 4);
}

TEST_F(ShelfScreens, EachSettingsTab) {
    makeModel();
    model_->preferences().setExcludedApps({"zz.example.app"});
    model_->preferences().setRecordingShortcut(true);
    // The error text is set so that the shortcut tab is captured in its error state.
    model_->preferences().setShortcutError(std::string(SettingsTexts::invalidShortcut));
    SettingsView view(*model_, SettingsView::generalTab);
    view.show();
    const char* names[] = {"settings-general.png", "settings-shortcut.png", "settings-privacy.png"};
    for (int tab = 0; tab < 3; ++tab) {
        view.tabs()->setCurrentIndex(tab);
        const QImage shot = capture(view, QString::fromLatin1(names[tab]));
        // Dividing by the ratio compares logical sizes, so the check holds at any display scale.
        EXPECT_EQ(shot.size() / shot.devicePixelRatio(), QSize(614, 664));
        EXPECT_GT(coloursIn(shot, QRect(40, 80, 500, 300)), 4) << names[tab];
    }
}

}  // namespace
}  // namespace quorvel
