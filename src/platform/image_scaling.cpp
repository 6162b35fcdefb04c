/*
 * Helpers shared by the decoders: a size bound, EXIF orientation, PNG encoding and BoxScaler.
 * BoxScaler maps each source column and row to a target one by integer division. It sums source
 * pixels into per-target-column totals and writes out a target row whenever the incoming source
 * row maps to a new one, or when the last row arrives.
 */
#include "platform/image_scaling.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>
#include <QTransform>

#include <algorithm>

namespace quorvel::ImageScaling {

QSize boundedSize(QSize size, int maxSide) {
    // A size already within maxSide, equal included, comes back unchanged, so nothing is enlarged.
    if (std::max(size.width(), size.height()) <= maxSide) return size;
    QSize scaled = size.scaled(maxSide, maxSide, Qt::KeepAspectRatio);
    // Example: 10000 x 10 with maxSide 100 scales to 100 x 0, and expandedTo raises it to 100 x 1.
    return scaled.expandedTo(QSize(1, 1));
}

QImage oriented(QImage image, int orientation) {
    // As EXIF defines them: mirror and flip first, then a quarter turn clockwise.
    bool mirror = false, flip = false, quarter = false;
    switch (orientation) {
        case 2: mirror = true; break;
        case 3: mirror = flip = true; break;
        case 4: flip = true; break;
        case 5: flip = quarter = true; break;
        case 6: quarter = true; break;
        case 7: mirror = quarter = true; break;
        case 8: mirror = flip = quarter = true; break;
        default: return image;
    }
    // Example: orientation 8 mirrors and flips, which is a half turn, and the quarter turn
    // clockwise then makes three quarters in all, one quarter anticlockwise.
    if (mirror || flip) image = image.mirrored(mirror, flip);
    if (quarter) image = image.transformed(QTransform().rotate(90));
    return image;
}

std::optional<Bytes> pngBytes(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    QByteArray png;
    QBuffer output(&png);
    // The buffer writes into png, and the encoded bytes are copied out into Bytes only after a
    // successful write.
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, "png");
    if (!writer.write(image)) return std::nullopt;
    return Bytes(png.begin(), png.end());
}

BoxScaler::BoxScaler(QSize source, QSize target)
    : source_(source),
      target_(target),
      column_(static_cast<std::size_t>(source.width())),
      width_(static_cast<std::size_t>(target.width()), 0),
      sums_(static_cast<std::size_t>(target.width()) * 4, 0),
      image_(target, QImage::Format_RGBA8888_Premultiplied) {
    // Example: a source width of 5 and a target width of 2 give columns x*2/5 = 0,0,0,1,1, so
    // width_ = {3,2}. Because the target is no wider than the source, every target column gets at
    // least one source column, so no area below is zero.
    for (int x = 0; x < source.width(); ++x) {
        int column = static_cast<int>(static_cast<std::int64_t>(x) * target.width() / source.width());
        column_[static_cast<std::size_t>(x)] = column;
        ++width_[static_cast<std::size_t>(column)];
    }
}

void BoxScaler::addRow(const std::uint8_t* rgba) {
    if (rowsAdded_ >= source_.height() || image_.isNull()) return;
    // Rows map the same way as columns. When an incoming row belongs to a new target row, the sums
    // gathered for the previous one are written out first.
    int row = static_cast<int>(static_cast<std::int64_t>(rowsAdded_) * target_.height() / source_.height());
    if (row != targetRow_) emitRow();
    targetRow_ = row;
    for (int x = 0; x < source_.width(); ++x) {
        std::uint64_t* sum = &sums_[static_cast<std::size_t>(column_[static_cast<std::size_t>(x)]) * 4];
        const std::uint8_t* pixel = rgba + static_cast<std::ptrdiff_t>(x) * 4;
        sum[0] += pixel[0];
        sum[1] += pixel[1];
        sum[2] += pixel[2];
        sum[3] += pixel[3];
    }
    ++rowsGathered_;
    // The last source row writes out the final target row. Any later addRow() is ignored by the
    // guard above.
    if (++rowsAdded_ == source_.height()) emitRow();
}

void BoxScaler::emitRow() {
    // Nothing is written when no row has been gathered since the last flush.
    if (rowsGathered_ == 0) return;
    std::uint8_t* out = image_.scanLine(targetRow_);
    for (int x = 0; x < target_.width(); ++x) {
        // The area is the number of source pixels averaged. Adding half of it rounds to nearest: 3
        // columns x 2 rows with a sum of 1000 gives (1000 + 3) / 6 = 167.
        std::uint64_t area = static_cast<std::uint64_t>(width_[static_cast<std::size_t>(x)]) * static_cast<std::uint64_t>(rowsGathered_);
        for (int c = 0; c < 4; ++c) {
            std::uint64_t& sum = sums_[static_cast<std::size_t>(x) * 4 + static_cast<std::size_t>(c)];
            out[x * 4 + c] = static_cast<std::uint8_t>((sum + area / 2) / area);
            // Each sum is cleared as it is read, ready for the next target row.
            sum = 0;
        }
    }
    rowsGathered_ = 0;
}

// Before every source row has been added the result is a null image, never a partly filled one.
QImage BoxScaler::result() { return rowsAdded_ == source_.height() ? image_ : QImage(); }

}  // namespace quorvel::ImageScaling
