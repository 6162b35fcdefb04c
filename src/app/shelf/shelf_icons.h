#pragma once
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace quorvel::ShelfIcons {

// A bundled icon drawn in one colour at a size in device-independent pixels; white details of the
// drawing stay white. A test display has no icon theme, so every window takes its icons from here.
QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 2.0);
QIcon icon(const QString& name, const QColor& color, int size = 16);

}  // namespace quorvel::ShelfIcons
