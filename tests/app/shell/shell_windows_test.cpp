/*
 * Checks the pure geometry helpers and the VaultNotice window. shelfFrame places the shelf against
 * the bottom of a screen's available area, leaving a 16-pixel gap below it. noticeFrame centres a
 * 400 by 96 notice horizontally, 18 pixels below the top of the area. screenAt picks the screen
 * under the pointer. VaultNotice is a shared instance whose fade a new notice must cancel.
 */
#include <gtest/gtest.h>

#include "app/shell/screen_geometry.h"
#include "app/shell/vault_notice.h"
#include "support/qt_app.h"
#include "support/qt_wait.h"

namespace quorvel {
namespace {

TEST(ScreenGeometry, ShelfHugsTheBottomOfTheFreeAreaAndNoticeSitsBelowItsTop) {
    // Each case pairs an available area with the shelf frame expected for it. In the first case
    // the bottom is 25 + 875 = 900, the gap leaves 884, and a 382-pixel shelf starts at 502.
    struct Case {
        QRect available;
        QRect shelf;
    } cases[] = {
        {QRect(0, 25, 1440, 875), QRect(0, 25 + 875 - 16 - 382, 1440, 382)},
        {QRect(0, 0, 800, 300), QRect(0, 0, 800, 284)},
        {QRect(0, 0, 800, 10), QRect(0, 10 - 16, 800, 0)},
        {QRect(1920, 0, 1280, 1024), QRect(1920, 1024 - 16 - 382, 1280, 382)},
    };
    // The second case is too short for 382 pixels, so the shelf takes all but the gap: 300 − 16 =
    // 284. The third case leaves 10 − 16 < 0, so the expected height is 0 and only the bottom edge
    // is compared.
    for (const auto& c : cases) {
        const QRect shelf = ScreenGeometry::shelfFrame(c.available);
        EXPECT_EQ(shelf.height(), c.shelf.height()) << c.available.height();
        if (shelf.height() > 0) {
            EXPECT_EQ(shelf, c.shelf) << c.available.height();
        }
        // This holds for every case, including the zero-height one. There QRect's bottom() is top
        // − 1, giving −7 + 1 = −6, which matches 10 − 16.
        EXPECT_EQ(shelf.bottom() + 1, c.available.bottom() + 1 - 16);
    }
    // x = 0 + (1440 − 400) / 2 = 520 and y = 25 + 18 = 43. On the second screen, x = 1440 + (1000
    // − 400) / 2 = 1740 and y = 0 + 18.
    EXPECT_EQ(ScreenGeometry::noticeFrame(QRect(0, 25, 1440, 875)), QRect(520, 43, 400, 96));
    EXPECT_EQ(ScreenGeometry::noticeFrame(QRect(1440, 0, 1000, 800)), QRect(1740, 18, 400, 96));
}

TEST(ScreenGeometry, TheScreenUnderThePointerElseThePrimary) {
    const QList<ScreenArea> screens{{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)},
                                    {QRect(1440, 0, 1000, 800), QRect(1440, 0, 1000, 760)}};
    // (1500, 10) lies on the second screen. A point on no screen at all, like (−50, 5000), falls
    // back to the first entry, and an empty list gives nothing.
    EXPECT_EQ(ScreenGeometry::screenAt(screens, QPoint(1500, 10))->frame, screens[1].frame);
    EXPECT_EQ(ScreenGeometry::screenAt(screens, QPoint(100, 100))->frame, screens[0].frame);
    EXPECT_EQ(ScreenGeometry::screenAt(screens, QPoint(-50, 5000))->frame, screens[0].frame);
    EXPECT_FALSE(ScreenGeometry::screenAt({}, QPoint(0, 0)));
}

TEST(VaultNotice, ANewNoticeReplacesTheKindAndStopsARunningFade) {
    testing::qtApplication();
    auto& notice = VaultNotice::instance();
    // A short life keeps the notice's time on screen within the 2-second and 3-second waits below.
    notice.setLife(30);
    VaultNotice::show("GitHub");
    EXPECT_TRUE(notice.isVisible());
    // The notice must neither take focus nor catch clicks, so whatever the user is typing into
    // keeps working.
    EXPECT_TRUE(notice.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(notice.windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_EQ(notice.message(),
              QString("GitHubのキーらしい内容です。中身は表示しません。\n使うときは、保護カードから本人確認して取り出します。"));
    // The first notice is left alone until its fade has begun, so the next show() must interrupt a
    // fade that is already running.
    ASSERT_TRUE(testing::waitUntil([&] { return notice.fading(); }, 2000));

    VaultNotice::show("Confidential");
    // A new show() cancels the fade and restores full opacity, and the message now names the new
    // kind.
    EXPECT_FALSE(notice.fading());
    EXPECT_DOUBLE_EQ(notice.windowOpacity(), 1.0);
    EXPECT_TRUE(notice.message().startsWith("Confidentialのキー"));
    // Left alone, it fades and goes.
    ASSERT_TRUE(testing::waitUntil([&] { return !notice.isVisible(); }, 3000));
}

}  // namespace
}  // namespace quorvel
