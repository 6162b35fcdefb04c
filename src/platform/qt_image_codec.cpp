/*
 * Decodes images with Qt's QImageReader directly from the caller's bytes, wrapped in a ByteSource.
 * pixelSize reads only the header. thumbnailImage sets the allocation limit and orientation
 * handling, then asks for a bounded size before decoding. pngThumbnail encodes that image as PNG.
 */
#include "platform/qt_image_codec.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <limits>

#include "platform/image_scaling.h"

namespace quorvel {
namespace {

// A read-only device over the caller's bytes, without copying them.
class ByteSource {
public:
    // fromRawData does not copy, so the span's bytes must outlive this object and every reader
    // using it.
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

}  // namespace

QtImageCodec::QtImageCodec(int allocationLimitMegabytes) : allocationLimitMegabytes_(allocationLimitMegabytes) {}

std::optional<PixelSize> QtImageCodec::pixelSize(std::span<const std::uint8_t> bytes) const {
    // Lengths beyond qsizetype would be cut short when wrapped, so they are refused.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<qsizetype>::max())) return std::nullopt;
    ByteSource source(bytes);
    QImageReader reader(source.device());
    QSize size = reader.size();
    if (!size.isValid()) return std::nullopt;
    return PixelSize{size.width(), size.height()};
}

std::optional<Bytes> QtImageCodec::pngThumbnail(std::span<const std::uint8_t> bytes, int maxSide) const {
    return ImageScaling::pngBytes(thumbnailImage(bytes, maxSide));
}

QImage QtImageCodec::thumbnailImage(std::span<const std::uint8_t> bytes, int maxSide) const {
    if (maxSide < 1 || bytes.size() > static_cast<std::size_t>(std::numeric_limits<qsizetype>::max())) return {};
    ByteSource source(bytes);
    QImageReader reader(source.device());
    // Qt refuses any image whose decode would exceed this many megabytes and returns a null image.
    reader.setAllocationLimit(allocationLimitMegabytes_);
    // Rotates by the file's orientation tag so the thumbnail comes out upright.
    reader.setAutoTransform(true);
    QSize stored = reader.size();
    // A header that cannot be read, or a zero width or height, gives a null image before any
    // decoding.
    if (!stored.isValid() || stored.isEmpty()) return {};
    // Given before decoding, so that readers able to decode smaller (JPEG) never hold the full image.
    reader.setScaledSize(ImageScaling::boundedSize(stored, maxSide));
    return reader.read();
}

}  // namespace quorvel
