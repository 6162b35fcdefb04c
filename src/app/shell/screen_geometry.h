#pragma once
#include <QList>
#include <QPoint>
#include <QRect>
#include <optional>

namespace quorvel {

// A screen as the window placement rules see it: its whole frame and the part panels and docks
// leave free. Top-left origin, y growing downwards, device-independent pixels.
struct ScreenArea {
    QRect frame;
    QRect available;
};

namespace ScreenGeometry {

// The first screen whose frame holds the point, else the primary (the first of the list).
std::optional<ScreenArea> screenAt(const QList<ScreenArea>& screens, QPoint point);
// The screens of the running application, primary first.
QList<ScreenArea> current();

// The shelf: along the bottom of the free area, 16 px above its lower edge, its whole width,
// at most 382 px high (never negative).
QRect shelfFrame(const QRect& available);
// The vault notice: 400 x 96, centred, 18 px below the top of the free area.
QRect noticeFrame(const QRect& available);

}  // namespace ScreenGeometry
}  // namespace quorvel
