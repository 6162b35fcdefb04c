#pragma once
#include <QImage>
#include <QSize>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/util/bytes.h"

// Helpers shared by the image decoders of this layer.
namespace quorvel::ImageScaling {

// The size with its longer side brought down to maxSide, keeping the aspect ratio; never up, never
// below one pixel.
QSize boundedSize(QSize size, int maxSide);

// The image turned upright from a stored orientation in the numbering of EXIF and TIFF (1 upright,
// 2 mirrored, 3 turned half, 4 flipped, 5 transposed, 6 turned a quarter clockwise, 7 transversed,
// 8 turned a quarter anticlockwise); other values leave it as it is.
QImage oriented(QImage image, int orientation);

// The image written as PNG; nothing when it is null or cannot be written.
std::optional<Bytes> pngBytes(const QImage& image);

// Downscales a stream of premultiplied RGBA rows by averaging each target pixel's source area, so
// that a large image never has to be held whole. Rows are given top to bottom, each once.
class BoxScaler {
public:
    // target must not be larger than source in either direction.
    BoxScaler(QSize source, QSize target);

    // One source row of source.width() pixels as premultiplied red, green, blue, alpha bytes.
    void addRow(const std::uint8_t* rgba);
    // The target image once every source row was added; a null image before that.
    QImage result();

private:
    void emitRow();

    QSize source_;
    QSize target_;
    std::vector<int> column_;            // target column of each source column
    std::vector<std::uint32_t> width_;   // source columns that fall into each target column
    std::vector<std::uint64_t> sums_;    // per target pixel of the row being gathered, four channels
    int rowsAdded_ = 0;
    int rowsGathered_ = 0;
    int targetRow_ = 0;
    QImage image_;
};

}  // namespace quorvel::ImageScaling
