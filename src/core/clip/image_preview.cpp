/*
 * Returns the PNG thumbnail of the first image candidate that decodes within the size bounds,
 * scanning parts in order and, within each part, the types in a fixed preference.
 */
#include "core/clip/image_preview.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>

namespace quorvel::ImagePreview {
namespace {

constexpr std::array<std::string_view, 6> candidateTypes = {
    PasteboardType::png, PasteboardType::jpeg, PasteboardType::heic,
    PasteboardType::tiff, PasteboardType::gif, PasteboardType::webp,
};

std::optional<Bytes> tryCandidate(const ImageCodec& codec, const Bytes& bytes, int side) {
    if (bytes.size() > maxSourceBytes) return std::nullopt;
    auto size = codec.pixelSize(bytes);
    if (!size || size->width <= 0 || size->height <= 0) return std::nullopt;
    // Example: a height of 10001 allows at most 19998 columns, so a 20000-wide image is refused
    // before any thumbnail is made.
    if (size->width > maxSourcePixels / size->height) return std::nullopt;  // width × height without overflow
    auto preview = codec.pngThumbnail(bytes, side);
    if (!preview || preview->size() > maxPreviewBytes) return std::nullopt;
    return preview;
}

}  // namespace

std::optional<Bytes> png(const ImageCodec& codec, const ClipPayload& payload, int maximum) {
    // An out-of-range request is clamped: 1000 becomes 640 and 10 becomes 64.
    const int side = std::clamp(maximum, minimumSide, maximumSide);
    for (const auto& part : payload.parts) {
        for (auto type : candidateTypes) {
            auto bytes = part.dataByType.find(std::string(type));
            if (bytes == part.dataByType.end()) continue;
            try {
                if (auto preview = tryCandidate(codec, bytes->second, side)) return preview;
            } catch (const std::exception&) {
                // A codec failure is one more candidate that gives nothing.
            }
        }
    }
    return std::nullopt;
}

}  // namespace quorvel::ImagePreview
