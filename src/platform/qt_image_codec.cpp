#include "platform/qt_image_codec.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <limits>

namespace quorvel {
namespace {

// A read-only device over the caller's bytes, without copying them.
class ByteSource {
public:
    explicit ByteSource(std::span<const std::uint8_t> bytes)
        : data_(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))),
          buffer_(&data_) {
        buffer_.open(QIODevice::ReadOnly);
    }
    QIODevice* device() { return &buffer_; }

private:
    QByteArray data_;
    QBuffer buffer_;
};

// The size with its longer side brought down to maxSide, keeping the aspect ratio; never up.
QSize boundedSize(QSize size, int maxSide) {
    if (std::max(size.width(), size.height()) <= maxSide) return size;
    QSize scaled = size.scaled(maxSide, maxSide, Qt::KeepAspectRatio);
    return scaled.expandedTo(QSize(1, 1));
}

}  // namespace

QtImageCodec::QtImageCodec(int allocationLimitMegabytes) : allocationLimitMegabytes_(allocationLimitMegabytes) {}

std::optional<PixelSize> QtImageCodec::pixelSize(std::span<const std::uint8_t> bytes) const {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<qsizetype>::max())) return std::nullopt;
    ByteSource source(bytes);
    QImageReader reader(source.device());
    QSize size = reader.size();
    if (!size.isValid()) return std::nullopt;
    return PixelSize{size.width(), size.height()};
}

std::optional<Bytes> QtImageCodec::pngThumbnail(std::span<const std::uint8_t> bytes, int maxSide) const {
    if (maxSide < 1 || bytes.size() > static_cast<std::size_t>(std::numeric_limits<qsizetype>::max())) return std::nullopt;
    ByteSource source(bytes);
    QImageReader reader(source.device());
    reader.setAllocationLimit(allocationLimitMegabytes_);
    reader.setAutoTransform(true);
    QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty()) return std::nullopt;
    // Given before decoding, so that readers able to decode smaller (JPEG) never hold the full image.
    reader.setScaledSize(boundedSize(stored, maxSide));
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;

    QByteArray png;
    QBuffer output(&png);
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, "png");
    if (!writer.write(image)) return std::nullopt;
    return Bytes(png.begin(), png.end());
}

}  // namespace quorvel
