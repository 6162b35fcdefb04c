#pragma once
#include <QImage>

#include "core/platform/image_codec.h"

namespace quorvel {

// ImageCodec over Qt's image readers (PNG, JPEG, GIF built in; TIFF and WebP from the image-format
// plugins). No display is needed. HEIC has no reader here: such bytes read as no image.
class QtImageCodec final : public ImageCodec {
public:
    // The most a reader may allocate for one decoded image. PNG and JPEG decode at the scaled size;
    // TIFF, GIF and WebP decode in full first, so this bounds the sources of theirs that can be previewed.
    static constexpr int defaultAllocationLimitMegabytes = 256;

    explicit QtImageCodec(int allocationLimitMegabytes = defaultAllocationLimitMegabytes);

    std::optional<PixelSize> pixelSize(std::span<const std::uint8_t> bytes) const override;
    std::optional<Bytes> pngThumbnail(std::span<const std::uint8_t> bytes, int maxSide) const override;
    // The same thumbnail before it is written as PNG; a null image when there is none.
    QImage thumbnailImage(std::span<const std::uint8_t> bytes, int maxSide) const;

private:
    int allocationLimitMegabytes_;
};

}  // namespace quorvel
