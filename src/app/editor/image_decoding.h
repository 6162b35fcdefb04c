#pragma once
#include <QFuture>
#include <QImage>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/clip/clip_metadata.h"
#include "core/platform/image_codec.h"
#include "core/store/clip_store.h"
#include "core/util/bytes.h"

// The full-size decode behind the image preview and the PNG conversion of a saved TIFF. The bytes come
// from other machines and applications: both run on the thread pool, within the source size of
// previews, a pixel cap and the codec's allocation limit.
namespace quorvel::ImageDecoding {

// Source bytes beyond this are not decoded (the thumbnails' bound).
inline constexpr std::size_t maxSourceBytes = 64 * 1024 * 1024;
// 256 MiB of 32-bit pixels.
inline constexpr std::int64_t maxPixels = 64 * 1024 * 1024;

// A clip's stored image: the bytes and the type of the first part holding "public.png", else the
// first holding "public.jpeg", then "public.heic", then "public.tiff". PasteError::missingPayload for
// a protected clip, one that is no image, or a body without such a part; the body read's errors pass.
struct StoredImage {
    Bytes bytes;
    std::string type;
};
StoredImage original(ClipStore& store, const ClipMetadata& item);

// The first image, upright, at its full size; nothing when it is no image, too large or undecodable.
std::optional<QImage> decode(const ImageCodec& codec, std::span<const std::uint8_t> bytes);
// The same image as PNG bytes.
std::optional<Bytes> png(const ImageCodec& codec, std::span<const std::uint8_t> bytes);

// The two on the thread pool, for a coroutine to co_await (nothing without a codec).
QFuture<std::optional<QImage>> decodeInBackground(std::shared_ptr<const ImageCodec> codec, Bytes bytes);
QFuture<std::optional<Bytes>> pngInBackground(std::shared_ptr<const ImageCodec> codec, Bytes bytes);

}  // namespace quorvel::ImageDecoding
