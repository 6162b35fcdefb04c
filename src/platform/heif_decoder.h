#pragma once
#include <QImage>

#include <cstdint>
#include <optional>
#include <span>

#include "core/platform/image_codec.h"
#include "platform/decode_gate.h"

// The primary image of a HEIF file (HEIC and the other codings libheif reads) through libheif, which
// applies the file's rotation, mirroring and cropping. libheif decodes the whole image, so the
// decode is admitted by its full size: above the allocation limit it waits for the process-wide gate.
namespace quorvel::HeifDecoder {

bool recognises(std::span<const std::uint8_t> bytes);
// The coded size of the primary image, before the file's rotation.
std::optional<PixelSize> pixelSize(std::span<const std::uint8_t> bytes);
// Upright, longer side at most maxSide; a null image when the bytes do not decode within the limits.
QImage thumbnail(std::span<const std::uint8_t> bytes, int maxSide, const ImageLimits& limits);

}  // namespace quorvel::HeifDecoder
