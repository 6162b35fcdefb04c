/*
 * Renders bundled SVG icons into pixmaps, recolours them and caches them. pixmap() draws the SVG
 * at size times the device pixel ratio and tints each dark pixel with the requested colour. It
 * keeps each result under a key made of name, size, colour and ratio for the life of the process.
 * icon() wraps one such pixmap at the default ratio of 2.
 */
#include "app/shelf/shelf_icons.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

static void initShelfIcons() { Q_INIT_RESOURCE(shelf_icons); }

namespace quorvel::ShelfIcons {

QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio) {
    static QHash<QString, QPixmap> cache;
    // A static local's initialiser runs once, so the resource is registered on the first call
    // only.
    static const bool loaded = (initShelfIcons(), true);
    (void)loaded;
    const QString key = QStringLiteral("%1/%2/%3/%4").arg(name).arg(size).arg(color.rgba()).arg(devicePixelRatio);
    if (auto found = cache.constFind(key); found != cache.constEnd()) return *found;

    // qMax keeps the image at least one pixel wide, even for a size of 0.
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/icons/%1.svg").arg(name));
    {
        QPainter painter(&image);
        renderer.render(&painter);
    }
    // Dark strokes take the colour; light details keep theirs.
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(line[x]);
            if (alpha == 0) continue;
            // This undoes the premultiplication of red to judge brightness. A red of 40 at alpha
            // 200 gives 40*255/200 = 51, which is dark, so the pixel is recoloured with its alpha
            // scaled by the colour's alpha.
            const int light = qRed(line[x]) * 255 / alpha;
            if (light > 127) continue;
            const int a = alpha * color.alpha() / 255;
            line[x] = qRgba(color.red() * a / 255, color.green() * a / 255, color.blue() * a / 255, a);
        }
    }
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, result);
    return result;
}

QIcon icon(const QString& name, const QColor& color, int size) {
    QIcon result;
    result.addPixmap(pixmap(name, size, color));
    return result;
}

}  // namespace quorvel::ShelfIcons
