#pragma once
#include <QImage>

#include <cstdint>
#include <optional>
#include <span>

#include "core/platform/image_codec.h"
#include "platform/decode_gate.h"

// The first image of a TIFF file through libtiff, read in bands of rows and downscaled as it is read,
// so that a large image never needs its full size in memory.
namespace quorvel::TiffDecoder {

bool recognises(std::span<const std::uint8_t> bytes);
std::optional<PixelSize> pixelSize(std::span<const std::uint8_t> bytes);
// Upright, longer side at most maxSide; a null image when the bytes do not decode within the limits.
QImage thumbnail(std::span<const std::uint8_t> bytes, int maxSide, const ImageLimits& limits);

}  // namespace quorvel::TiffDecoder
