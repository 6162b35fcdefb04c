#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "core/util/bytes.h"

namespace quorvel {

struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// Image decoding as the operating system provides it. The bytes are outside input: an implementation
// bounds what it allocates, reads only the first image of a file, and reports failure as nothing.
// Thread safety: the members may be called from any thread at once.
class ImageCodec {
public:
    virtual ~ImageCodec() = default;

    // The stored pixel size of the first image, read from its header without decoding the pixels;
    // nothing when the bytes are no image the codec can read.
    virtual std::optional<PixelSize> pixelSize(std::span<const std::uint8_t> bytes) const = 0;

    // The first image, decoded with its orientation applied and scaled down (never up) so that its
    // longer side is at most maxSide, written as PNG; nothing when it cannot be decoded or written.
    virtual std::optional<Bytes> pngThumbnail(std::span<const std::uint8_t> bytes, int maxSide) const = 0;
};

}  // namespace quorvel
