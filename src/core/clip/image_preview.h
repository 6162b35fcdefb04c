#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/clip/clip_payload.h"
#include "core/platform/image_codec.h"

// A small PNG of the first usable image of a clip's body, as the sync host sends it for a "preview"
// request. Careful with outside data: the source size, the pixel count decoded and the PNG returned are
// bounded, and any failure only moves on to the next candidate.
namespace quorvel::ImagePreview {

inline constexpr int defaultMaximum = 512;
inline constexpr int minimumSide = 64;
inline constexpr int maximumSide = 640;
inline constexpr std::size_t maxSourceBytes = 64 * 1024 * 1024;
inline constexpr std::int64_t maxSourcePixels = 200'000'000;
inline constexpr std::size_t maxPreviewBytes = 2 * 1024 * 1024;

// Within each part, in order: PNG, JPEG, HEIC, TIFF, GIF, WebP. Never fails; nothing when no
// candidate gives a preview. `maximum` is the longer side, clamped to 64...640.
std::optional<Bytes> png(const ImageCodec& codec, const ClipPayload& payload, int maximum = defaultMaximum);

}  // namespace quorvel::ImagePreview
