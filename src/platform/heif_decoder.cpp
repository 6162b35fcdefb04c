/*
 * Finds the primary image of HEIF bytes with libheif, then reports its size or decodes a bounded
 * thumbnail. Every entry point first runs the cheap recognises() check, then open(), which builds
 * a context that reads the caller's bytes in place and fetches the primary image handle.
 * thumbnail() checks the pixel limits, asks DecodeGate to admit an estimate of the decode's
 * memory, and has libheif decode to 8-bit interleaved RGBA. It then wraps that plane in a QImage
 * view and returns an owned copy or a scaled copy.
 */
#include "platform/heif_decoder.h"

#include <libheif/heif.h>

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/image_scaling.h"

namespace quorvel::HeifDecoder {
namespace {

void initialiseOnce() {
    static std::once_flag once;
    // heif_init runs once per process, even when several threads decode at once, and open() calls
    // this before allocating any context.
    std::call_once(once, [] { heif_init(nullptr); });
}

// Deleters let the unique_ptrs below free each libheif object on every early return.
struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

// The bytes stay the caller's: the context must not outlive them.
struct Primary {
    // Members are destroyed in reverse order, so the handle is released before the context that
    // owns it.
    std::unique_ptr<heif_context, ContextFree> context;
    std::unique_ptr<heif_image_handle, HandleRelease> handle;
};

// Yields nothing when the context cannot be allocated, the bytes do not parse or there is no
// primary image. The handle is only taken into ownership once libheif hands it over.
std::optional<Primary> open(std::span<const std::uint8_t> bytes) {
    initialiseOnce();
    Primary primary;
    primary.context.reset(heif_context_alloc());
    if (!primary.context) return std::nullopt;
    if (heif_context_read_from_memory_without_copy(primary.context.get(), bytes.data(), bytes.size(), nullptr).code !=
        heif_error_Ok)
        return std::nullopt;
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(primary.context.get(), &handle).code != heif_error_Ok) return std::nullopt;
    primary.handle.reset(handle);
    return primary;
}

}  // namespace

bool recognises(std::span<const std::uint8_t> bytes) {
    // Twelve bytes cover the box size, the "ftyp" type at offset 4 and a brand. The INT_MAX bound
    // lets the size be cast to the int that heif_check_filetype takes. The memcmp rejects other
    // formats before libheif is asked.
    if (bytes.size() < 12 || bytes.size() > static_cast<std::size_t>(INT_MAX) || std::memcmp(bytes.data() + 4, "ftyp", 4) != 0)
        return false;
    // Only the first 4096 bytes are examined, and only a definite "supported" answer counts, so a
    // file libheif calls unsupported or only maybe supported is refused.
    return heif_check_filetype(bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 4096))) ==
           heif_filetype_yes_supported;
}

std::optional<PixelSize> pixelSize(std::span<const std::uint8_t> bytes) {
    if (!recognises(bytes)) return std::nullopt;
    auto primary = open(bytes);
    if (!primary) return std::nullopt;
    int width = heif_image_handle_get_ispe_width(primary->handle.get());
    int height = heif_image_handle_get_ispe_height(primary->handle.get());
    // The ispe property can be missing, giving zero or less, and then the handle's own size is
    // used. If both are unusable, no size is returned.
    if (width <= 0 || height <= 0) {
        width = heif_image_handle_get_width(primary->handle.get());
        height = heif_image_handle_get_height(primary->handle.get());
    }
    if (width <= 0 || height <= 0) return std::nullopt;
    return PixelSize{width, height};
}

QImage thumbnail(std::span<const std::uint8_t> bytes, int maxSide, const ImageLimits& limits) {
    if (maxSide < 1 || !recognises(bytes)) return {};
    auto primary = open(bytes);
    if (!primary) return {};
    heif_image_handle* handle = primary->handle.get();
    // The larger of the two sizes libheif reports is taken on each axis, so neither the limit
    // check nor the memory estimate below falls short.
    const std::int64_t width = std::max(heif_image_handle_get_ispe_width(handle), heif_image_handle_get_width(handle));
    const std::int64_t height = std::max(heif_image_handle_get_ispe_height(handle), heif_image_handle_get_height(handle));
    if (!limits.admitsPixels(width, height)) return {};
    // The coded planes (at most 16 bits for each of three samples), the RGBA image in full and the
    // scaled copy.
    const QSize target = ImageScaling::boundedSize(QSize(static_cast<int>(std::min<std::int64_t>(width, INT_MAX)),
                                                         static_cast<int>(std::min<std::int64_t>(height, INT_MAX))),
                                                   maxSide);
    // Example: a 4000 x 3000 image with maxSide 512 gives a target of 512 x 384, so need =
    // 12,000,000 x 10 + 512 x 384 x 4 = 120,786,432 bytes.
    const std::int64_t need = width * height * (6 + 4) + static_cast<std::int64_t>(target.width()) * target.height() * 4;
    // The admission is held in a local until the function returns, across the decode and the
    // scaling. A refusal yields a null image.
    auto admission = DecodeGate::admit(need, width, height, limits);
    if (!admission) return {};

    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options) return {};
    // HDR content is reduced to 8 bits, so every sample of the interleaved plane is one byte, as
    // the QImage formats below expect.
    options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    if (heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options.get()).code !=
        heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, ImageRelease> image(decoded);
    int stride = 0;
    const std::uint8_t* pixels = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    const int decodedWidth = heif_image_get_width(decoded, heif_channel_interleaved);
    const int decodedHeight = heif_image_get_height(decoded, heif_channel_interleaved);
    // The stride check ensures every row holds decodedWidth full RGBA pixels before QImage reads
    // the plane.
    if (!pixels || decodedWidth <= 0 || decodedHeight <= 0 || stride < decodedWidth * 4) return {};
    // The premultiplied flag picks the matching Qt format, so the alpha is not applied a second
    // time.
    const QImage::Format format = heif_image_handle_is_premultiplied_alpha(handle) ? QImage::Format_RGBA8888_Premultiplied
                                                                                    : QImage::Format_RGBA8888;
    // The view borrows libheif's plane without owning it. The plane is freed when image goes out
    // of scope.
    const QImage view(pixels, decodedWidth, decodedHeight, stride, format);
    const QSize scaled = ImageScaling::boundedSize(view.size(), maxSide);
    // scaled() and copy() both detach from libheif's plane, which is released on return.
    return scaled == view.size() ? view.copy() : view.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace quorvel::HeifDecoder
