/*
 * Pure placement arithmetic for the shelf and the vault notice, plus a snapshot of the live
 * screens ordered primary first. That order is what screenAt falls back on.
 */
#include "app/shell/screen_geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace quorvel::ScreenGeometry {

// Screens are tried in list order and the first frame holding the point wins; no match gives the
// first screen, and an empty list gives nullopt.
std::optional<ScreenArea> screenAt(const QList<ScreenArea>& screens, QPoint point) {
    for (const auto& screen : screens) {
        if (screen.frame.contains(point)) return screen;
    }
    if (screens.isEmpty()) return std::nullopt;
    return screens.front();
}

QList<ScreenArea> current() {
    QList<ScreenArea> screens;
    // The primary goes first so that screenAt's fallback lands on it.
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        screens.push_back({primary->geometry(), primary->availableGeometry()});
    }
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen()) {
            screens.push_back({screen->geometry(), screen->availableGeometry()});
        }
    }
    return screens;
}

QRect shelfFrame(const QRect& available) {
    constexpr int gap = 16, maximumHeight = 382;
    // Example: a free height of 1040 gives min(1024, 382) = 382; a free height of 10 gives -6,
    // which is clamped to 0.
    const int height = std::clamp(available.height() - gap, 0, maximumHeight);
    // With a top of 0 and a height of 1040, bottom() is 1039, so y = 1040 - 16 - 382 = 642 and the
    // frame ends 16 px above the free area's edge.
    return QRect(available.left(), available.bottom() + 1 - gap - height, available.width(), height);
}

QRect noticeFrame(const QRect& available) {
    constexpr int width = 400, height = 96, gap = 18;
    // Example: a free area at x 0 and 1920 wide gives x = 960 - 200 = 760.
    return QRect(available.left() + available.width() / 2 - width / 2, available.top() + gap, width, height);
}

}  // namespace quorvel::ScreenGeometry
