#pragma once
#include <QImage>

#include "core/platform/image_codec.h"
#include "platform/decode_gate.h"
#include "platform/qt_image_codec.h"

namespace quorvel {

// The program's ImageCodec: each format goes to the reader that can decode it small. HEIF (HEIC)
// goes to libheif, TIFF to libtiff read in bands, still WebP to libwebp with scaling; PNG, JPEG,
// GIF and animated WebP go to Qt's readers. Whatever the format, an image of more than
// limits.maxPixels pixels is refused before any pixel is decoded, and a decode larger than
// limits.allocationBytes waits for the process-wide gate (one at a time). The format is read from
// the bytes, never from the type they were stored under.
class SystemImageCodec final : public ImageCodec {
public:
    explicit SystemImageCodec(ImageLimits limits = {});

    std::optional<PixelSize> pixelSize(std::span<const std::uint8_t> bytes) const override;
    std::optional<Bytes> pngThumbnail(std::span<const std::uint8_t> bytes, int maxSide) const override;
    // The same thumbnail before it is written as PNG (upright, never scaled up); a null image when
    // there is none.
    QImage thumbnailImage(std::span<const std::uint8_t> bytes, int maxSide) const;

    const ImageLimits& limits() const { return limits_; }

private:
    ImageLimits limits_;
    QtImageCodec qt_;
};

}  // namespace quorvel
