#pragma once
#include <QFuture>
#include <QImage>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/clip/clip_metadata.h"
#include "core/clip/clip_payload.h"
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

// A clip's stored image, the one its preview shows and its save writes: for "public.png", then
// "public.jpeg", "public.heic" and "public.tiff", the first part holding non-empty bytes of that type
// that the codec reads.
struct StoredImage {
    Bytes bytes;
    std::string type;
};
// The body of an image clip; PasteError::missingPayload for a protected clip or one that is no
// image, and the body read's errors.
ClipPayload imageBody(ClipStore& store, const ClipMetadata& item);
// The stored image of a body; nothing when no representation qualifies.
std::optional<StoredImage> select(const ImageCodec& codec, const ClipPayload& body);
// Both in one; PasteError::missingPayload when no representation qualifies.
StoredImage original(ClipStore& store, const ImageCodec& codec, const ClipMetadata& item);

// The first image, upright, at its full size; nothing when it is no image, too large or undecodable.
std::optional<QImage> decode(const ImageCodec& codec, std::span<const std::uint8_t> bytes);
// The same image as PNG bytes.
std::optional<Bytes> png(const ImageCodec& codec, std::span<const std::uint8_t> bytes);

// These three on the thread pool, for a coroutine to co_await (nothing without a codec).
QFuture<std::optional<StoredImage>> selectInBackground(std::shared_ptr<const ImageCodec> codec, ClipPayload body);
QFuture<std::optional<QImage>> decodeInBackground(std::shared_ptr<const ImageCodec> codec, Bytes bytes);
QFuture<std::optional<Bytes>> pngInBackground(std::shared_ptr<const ImageCodec> codec, Bytes bytes);

}  // namespace quorvel::ImageDecoding
