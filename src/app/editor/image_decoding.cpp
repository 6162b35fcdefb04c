/*
 * Finds the stored image of an image clip and turns it into PNG bytes or a QImage, either on the
 * calling thread or on the global thread pool. select() picks the first representation, by type
 * preference, that the codec can size. fullSizePng() bounds the source bytes and pixel count
 * before asking the codec for a PNG at the image's own longer side. decode() reads that PNG back
 * with Qt under the same pixel bound.
 */
#include "app/editor/image_decoding.h"

#include <QBuffer>
#include <QFuture>
#include <QImageReader>
#include <QPromise>
#include <QThreadPool>
#include <algorithm>

#include "core/clip/clip_payload.h"
#include "core/util/error.h"

namespace quorvel::ImageDecoding {
namespace {

// Preference order for select(): the outer loop walks these types, so a PNG in any part wins over
// a JPEG in the first part.
constexpr std::string_view storedTypes[] = {PasteboardType::png, PasteboardType::jpeg, PasteboardType::heic,
                                            PasteboardType::tiff};

template <class T, class Work>
QFuture<T> onPool(Work work) {
    // The promise is shared so the pool task keeps it alive after this function returns; it is
    // started before the task runs and finished whatever the work does.
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        try {
            promise->addResult(work());
        } catch (...) {
            promise->addResult(T{});  // an allocation failure reads as an undecodable image
        }
        promise->finish();
    });
    return future;
}

// The codec's full-size PNG of the image, within the source and pixel bounds.
std::optional<Bytes> fullSizePng(const ImageCodec& codec, std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > maxSourceBytes) return std::nullopt;
    const auto size = codec.pixelSize(bytes);
    if (!size || size->width <= 0 || size->height <= 0) return std::nullopt;
    // Dividing instead of multiplying tests width × height against maxPixels without the product
    // overflowing.
    if (size->width > maxPixels / size->height) return std::nullopt;
    const auto longer = std::max(size->width, size->height);
    // Asking for a thumbnail whose longer side equals the image's longer side yields the full
    // size.
    return codec.pngThumbnail(bytes, static_cast<int>(longer));
}

}  // namespace

ClipPayload imageBody(ClipStore& store, const ClipMetadata& item) {
    if (item.isSecret || item.kind != "image") throw PasteError::missingPayload();
    return store.payload(item.id, false);
}

std::optional<StoredImage> select(const ImageCodec& codec, const ClipPayload& body) {
    for (const auto type : storedTypes) {
        for (const auto& part : body.parts) {
            auto found = part.dataByType.find(std::string(type));
            // An application may put an empty or broken representation beside a good one.
            if (found == part.dataByType.end() || found->second.empty() || !codec.pixelSize(found->second)) continue;
            return StoredImage{found->second, std::string(type)};
        }
    }
    return std::nullopt;
}

StoredImage original(ClipStore& store, const ImageCodec& codec, const ClipMetadata& item) {
    auto stored = select(codec, imageBody(store, item));
    if (!stored) throw PasteError::missingPayload();
    return std::move(*stored);
}

std::optional<Bytes> png(const ImageCodec& codec, std::span<const std::uint8_t> bytes) { return fullSizePng(codec, bytes); }

std::optional<QImage> decode(const ImageCodec& codec, std::span<const std::uint8_t> bytes) {
    const auto encoded = fullSizePng(codec, bytes);
    if (!encoded) return std::nullopt;
    // fromRawData does not copy; encoded stays alive until the image has been read.
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(encoded->data()),
                                              static_cast<qsizetype>(encoded->size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    // Room for the capped pixel count at 64 bits a pixel.
    reader.setAllocationLimit(static_cast<int>(maxPixels * 8 / (1024 * 1024)));
    // The size read from the PNG header is checked again in 64 bits before any pixels are decoded.
    const QSize size = reader.size();
    if (!size.isValid() || static_cast<std::int64_t>(size.width()) * size.height() > maxPixels) return std::nullopt;
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

// Codec and body are moved into the task, so the worker owns its inputs; a null codec answers an
// empty result, as it does in the two functions below.
QFuture<std::optional<StoredImage>> selectInBackground(std::shared_ptr<const ImageCodec> codec, ClipPayload body) {
    return onPool<std::optional<StoredImage>>(
        [codec = std::move(codec), body = std::move(body)]() -> std::optional<StoredImage> {
            if (!codec) return std::nullopt;
            return select(*codec, body);
        });
}

QFuture<std::optional<QImage>> decodeInBackground(std::shared_ptr<const ImageCodec> codec, Bytes bytes) {
    return onPool<std::optional<QImage>>([codec = std::move(codec), bytes = std::move(bytes)]() -> std::optional<QImage> {
        if (!codec) return std::nullopt;
        return decode(*codec, bytes);
    });
}

QFuture<std::optional<Bytes>> pngInBackground(std::shared_ptr<const ImageCodec> codec, Bytes bytes) {
    return onPool<std::optional<Bytes>>([codec = std::move(codec), bytes = std::move(bytes)]() -> std::optional<Bytes> {
        if (!codec) return std::nullopt;
        return png(*codec, bytes);
    });
}

}  // namespace quorvel::ImageDecoding
