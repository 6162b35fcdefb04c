/*
 * Picks a decoder from the bytes' own signature: HEIF, then TIFF, then WebP, and Qt's reader for
 * everything else. Qt also takes a WebP that libwebp cannot read or scale. pixelSize and
 * thumbnailImage follow the same order. On the Qt path, the pixel limit is checked here before any
 * decoding.
 */
#include "platform/system_image_codec.h"

#include <algorithm>
#include <climits>

#include "platform/heif_decoder.h"
#include "platform/image_scaling.h"
#include "platform/tiff_decoder.h"
#include "platform/webp_decoder.h"

namespace quorvel {
namespace {

// Converts the byte limit to whole megabytes, clamped to between 1 and INT_MAX. For example, 300
// MiB plus a few bytes gives 300, and 100 KiB gives 1.
int megabytes(std::int64_t bytes) { return static_cast<int>(std::clamp<std::int64_t>(bytes / (1024 * 1024), 1, INT_MAX)); }

}  // namespace

// qt_ gets the same allocation bound as the other decoders, in Qt's units.
SystemImageCodec::SystemImageCodec(ImageLimits limits) : limits_(limits), qt_(megabytes(limits.allocationBytes)) {}

std::optional<PixelSize> SystemImageCodec::pixelSize(std::span<const std::uint8_t> bytes) const {
    if (HeifDecoder::recognises(bytes)) return HeifDecoder::pixelSize(bytes);
    if (TiffDecoder::recognises(bytes)) return TiffDecoder::pixelSize(bytes);
    if (WebpDecoder::recognises(bytes)) {
        // A WebP whose size libwebp cannot read falls through to Qt.
        if (auto size = WebpDecoder::pixelSize(bytes)) return size;
    }
    return qt_.pixelSize(bytes);
}

std::optional<Bytes> SystemImageCodec::pngThumbnail(std::span<const std::uint8_t> bytes, int maxSide) const {
    return ImageScaling::pngBytes(thumbnailImage(bytes, maxSide));
}

QImage SystemImageCodec::thumbnailImage(std::span<const std::uint8_t> bytes, int maxSide) const {
    if (maxSide < 1) return {};
    if (HeifDecoder::recognises(bytes)) return HeifDecoder::thumbnail(bytes, maxSide, limits_);
    if (TiffDecoder::recognises(bytes)) return TiffDecoder::thumbnail(bytes, maxSide, limits_);
    if (WebpDecoder::recognises(bytes)) {
        QImage image = WebpDecoder::thumbnail(bytes, maxSide, limits_);
        if (!image.isNull()) return image;
        // An animation, or bytes libwebp refuses: Qt's reader takes its first frame under its own limit.
    }
    auto size = qt_.pixelSize(bytes);
    // Qt's reader knows nothing of the pixel limit, so it is checked here; a size Qt cannot read
    // gives no image.
    if (!size || !limits_.admitsPixels(size->width, size->height)) return {};
    return qt_.thumbnailImage(bytes, maxSide);
}

}  // namespace quorvel
