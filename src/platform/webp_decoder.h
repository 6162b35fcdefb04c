#pragma once
#include <QImage>

#include <cstdint>
#include <optional>
#include <span>

#include "core/platform/image_codec.h"
#include "platform/decode_gate.h"

// Still WebP images through libwebp, scaled while they decode: a lossy image never exists at its full
// size; a lossless one is decoded whole by libwebp, so a large one waits for the process-wide gate.
// Animations are not read here.
namespace quorvel::WebpDecoder {

bool recognises(std::span<const std::uint8_t> bytes);
std::optional<PixelSize> pixelSize(std::span<const std::uint8_t> bytes);
// Longer side at most maxSide; a null image when the bytes do not decode here within the limits.
QImage thumbnail(std::span<const std::uint8_t> bytes, int maxSide, const ImageLimits& limits);

}  // namespace quorvel::WebpDecoder
