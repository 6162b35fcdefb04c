/*
 * Decodes a still WebP from a byte span straight into a QImage of the target size. The header
 * gives the dimensions, format and alpha, and the memory need is estimated from them and admitted
 * through DecodeGate. libwebp then scales while decoding into the QImage's own buffer.
 */
#include "platform/webp_decoder.h"

#include <webp/decode.h>

#include <cstring>

#include "platform/image_scaling.h"

namespace quorvel::WebpDecoder {
namespace {

// Rejects data libwebp cannot parse and any header with a nonpositive dimension.
std::optional<WebPBitstreamFeatures> featuresOf(std::span<const std::uint8_t> bytes) {
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
    if (features.width <= 0 || features.height <= 0) return std::nullopt;
    return features;
}

}  // namespace

bool recognises(std::span<const std::uint8_t> bytes) {
    // Bytes 4 to 7 hold the RIFF chunk size and are not checked.
    return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0;
}

std::optional<PixelSize> pixelSize(std::span<const std::uint8_t> bytes) {
    if (!recognises(bytes)) return std::nullopt;
    auto features = featuresOf(bytes);
    if (!features) return std::nullopt;
    return PixelSize{features->width, features->height};
}

QImage thumbnail(std::span<const std::uint8_t> bytes, int maxSide, const ImageLimits& limits) {
    if (maxSide < 1 || !recognises(bytes)) return {};
    auto features = featuresOf(bytes);
    if (!features || features->has_animation) return {};
    const std::int64_t width = features->width, height = features->height;
    const QSize target = ImageScaling::boundedSize(QSize(features->width, features->height), maxSide);
    const std::int64_t pixels = width * height;
    // Lossless images are decoded whole (4 bytes a pixel); lossy ones keep only their alpha plane.
    const std::int64_t need = (features->format == 2 ? pixels * 4 : features->has_alpha ? pixels : 0) +
                              static_cast<std::int64_t>(target.width()) * target.height() * 4;
    // Example: a lossless 4000×3000 image counts 48,000,000 bytes before the target; a lossy one
    // without alpha counts only the target.
    auto admission = DecodeGate::admit(need, width, height, limits);
    if (!admission) return {};

    QImage image(target, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) return {};
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return {};
    config.input = *features;
    // Scaling is requested only when the target differs from the image's size, so an image within
    // maxSide decodes at its own size.
    if (target != QSize(features->width, features->height)) {
        config.options.use_scaling = 1;
        config.options.scaled_width = target.width();
        config.options.scaled_height = target.height();
    }
    // Premultiplied rgbA matches the QImage format. The stride comes from the image, since Qt may
    // pad its lines.
    config.output.colorspace = MODE_rgbA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.bits();
    config.output.u.RGBA.stride = static_cast<int>(image.bytesPerLine());
    config.output.u.RGBA.size = static_cast<std::size_t>(image.sizeInBytes());
    const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    // A failed decode may have written part of the buffer, so it yields a null image instead.
    return status == VP8_STATUS_OK ? image : QImage();
}

}  // namespace quorvel::WebpDecoder
