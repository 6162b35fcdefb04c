/*
 * Decodes the first TIFF image from a byte span without copying it. libtiff reads through
 * callbacks over a MemoryFile cursor, with an allocation cap and its messages silenced. thumbnail
 * checks the magic, size and limits, then asks libtiff's RGBA interface for bands of rows whose
 * height follows the strip or tile layout. It feeds each row to a BoxScaler and orients the small
 * result at the end. The memory need is estimated from one band plus the target and must pass
 * DecodeGate::admit before any band is allocated.
 */
#include "platform/tiff_decoder.h"

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/image_scaling.h"

namespace quorvel::TiffDecoder {
namespace {

// Rows of 32-bit pixels read per call; a band never exceeds this many bytes unless one row does.
constexpr std::int64_t bandBytes = 8 * 1024 * 1024;

// Read cursor over the caller's bytes; seekTo may move offset past the end, after which reads
// return 0.
struct MemoryFile {
    std::span<const std::uint8_t> bytes;
    std::uint64_t offset = 0;
};

// Copies at most what remains after offset: a 64-byte read at offset 60 of a 100-byte span gets 40
// bytes and leaves offset at 100. Zero or negative sizes read nothing.
tmsize_t readBytes(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (size <= 0 || file->offset >= file->bytes.size()) return 0;
    auto count = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), file->bytes.size() - file->offset);
    std::memcpy(buffer, file->bytes.data() + file->offset, count);
    file->offset += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t writeBytes(thandle_t, void*, tmsize_t) { return -1; }

// Resolves whence to a base, rejects unknown whence values and sums that would wrap, and returns
// the new offset as lseek would.
toff_t seekTo(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    std::uint64_t base = whence == SEEK_CUR ? file->offset : whence == SEEK_END ? file->bytes.size() : 0;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return static_cast<toff_t>(-1);
    if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
    file->offset = base + offset;
    return file->offset;
}

int closeFile(thandle_t) { return 0; }
toff_t fileSize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
// Returning 0 reports that mapping is unavailable, so libtiff keeps to readBytes.
int noMap(thandle_t, void**, toff_t*) { return 0; }
void noUnmap(thandle_t, void*, toff_t) {}

// Damaged files are ordinary outside input: nothing goes to standard error.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Closer {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, Closer>;

TiffHandle open(MemoryFile& file, std::int64_t maxAllocation) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    // Any single allocation libtiff attempts above this cap fails, so a forged strip size ends the
    // decode instead of reserving huge memory.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(maxAllocation));
    TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
    // "m": no memory mapping, so that libtiff never works inside the caller's bytes.
    TIFF* tiff = TIFFClientOpenExt("image", "rm", &file, readBytes, writeBytes, seekTo, closeFile, fileSize, noMap,
                                   noUnmap, options);
    TIFFOpenOptionsFree(options);
    return TiffHandle(tiff);
}

// Both tags must be present and nonzero; a 0×N image counts as undecodable.
std::optional<PixelSize> sizeOf(TIFF* tiff) {
    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height)) return std::nullopt;
    if (width == 0 || height == 0) return std::nullopt;
    return PixelSize{width, height};
}

// Declared after the TiffHandle in thumbnail, so it is destroyed first and TIFFRGBAImageEnd runs
// while the TIFF is still open; begun keeps End from running after a failed Begin.
struct RgbaImage {
    TIFFRGBAImage image{};
    bool begun = false;
    ~RgbaImage() {
        if (begun) TIFFRGBAImageEnd(&image);
    }
};

}  // namespace

// Checks only the byte order mark and the version word that follows it, 42 for classic TIFF or 43
// for BigTIFF, in the byte order that mark declares.
bool recognises(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) return false;
    const bool little = bytes[0] == 'I' && bytes[1] == 'I' && (bytes[2] == 42 || bytes[2] == 43) && bytes[3] == 0;
    const bool big = bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && (bytes[3] == 42 || bytes[3] == 43);
    return little || big;
}

// Opens with the default allocation cap and reads the two dimension tags; no pixel data is
// decoded.
std::optional<PixelSize> pixelSize(std::span<const std::uint8_t> bytes) {
    if (!recognises(bytes)) return std::nullopt;
    MemoryFile file{bytes};
    TiffHandle tiff = open(file, ImageLimits::defaultAllocationBytes);
    return tiff ? sizeOf(tiff.get()) : std::nullopt;
}

QImage thumbnail(std::span<const std::uint8_t> bytes, int maxSide, const ImageLimits& limits) {
    if (maxSide < 1 || !recognises(bytes)) return {};
    MemoryFile file{bytes};
    TiffHandle tiff = open(file, limits.allocationBytes);
    if (!tiff) return {};
    auto size = sizeOf(tiff.get());
    if (!size || !limits.admitsPixels(size->width, size->height)) return {};
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff.get(), message)) return {};
    RgbaImage rgba;
    if (!TIFFRGBAImageBegin(&rgba.image, tiff.get(), 1, message)) return {};
    rgba.begun = true;
    // Rows as they are stored: the orientation is applied to the small result instead.
    rgba.image.req_orientation = rgba.image.orientation;
    // If the RGBA reader disagrees with the tags, the band and scaler sizes would not match, so
    // the decode ends.
    const auto width = static_cast<std::int64_t>(rgba.image.width);
    const auto height = static_cast<std::int64_t>(rgba.image.height);
    if (width != size->width || height != size->height) return {};

    // Bands of whole strips or tile rows, so that none is decoded twice; a strip too tall for one
    // band is decoded again for each band it spans.
    std::int64_t bandRows = std::clamp<std::int64_t>(bandBytes / (width * 4), 1, height);
    // unit is the strip or tile height. For a 4000-pixel-wide image bandRows starts at 8 MiB /
    // 16000 = 524. With 16-row strips it becomes 512, a whole number of strips. With 1000-row
    // strips it becomes 1000 when half the allocation limit covers such a band, and otherwise
    // stays 524.
    std::uint32_t unit = 0;
    const bool tiled = TIFFIsTiled(tiff.get());
    if (TIFFGetFieldDefaulted(tiff.get(), tiled ? TIFFTAG_TILELENGTH : TIFFTAG_ROWSPERSTRIP, &unit) && unit > 0) {
        if (unit <= bandRows)
            bandRows = bandRows / unit * unit;
        else if (static_cast<std::int64_t>(unit) <= limits.allocationBytes / 2 / (width * 4))
            bandRows = std::min<std::int64_t>(unit, height);
    }
    const QSize target = ImageScaling::boundedSize(QSize(static_cast<int>(width), static_cast<int>(height)), maxSide);
    // One band of the source (and libtiff's buffer for it) and the result are all that is held.
    const std::int64_t need = width * bandRows * 4 * 2 + static_cast<std::int64_t>(target.width()) * target.height() * 4;
    // Example: a 4000-pixel-wide band of 512 rows counts 4000 × 512 × 4 × 2 = 16,384,000 bytes,
    // plus 4 bytes per target pixel. admission stays in scope until the function returns.
    auto admission = DecodeGate::admit(need, width, height, limits);
    if (!admission) return {};
    // An allocation failure gives a null image instead of an exception escaping thumbnail.
    std::vector<std::uint32_t> band;
    try {
        band.resize(static_cast<std::size_t>(width * bandRows));
    } catch (const std::bad_alloc&) {
        return {};
    }
    ImageScaling::BoxScaler scaler(QSize(static_cast<int>(width), static_cast<int>(height)), target);
    // Conversion buffer for big-endian hosts; the little-endian path never touches it.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
    for (std::int64_t top = 0; top < height; top += bandRows) {
        // The last band is shorter when the height is not a multiple of bandRows.
        const auto rows = static_cast<std::uint32_t>(std::min(bandRows, height - top));
        rgba.image.row_offset = static_cast<int>(top);
        rgba.image.col_offset = 0;
        if (!TIFFRGBAImageGet(&rgba.image, band.data(), static_cast<std::uint32_t>(width), rows)) return {};
        for (std::uint32_t y = 0; y < rows; ++y) {
            const std::uint32_t* source = band.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
            if constexpr (std::endian::native == std::endian::little) {
                // libtiff packs red in the low byte: in memory that already is red, green, blue, alpha.
                scaler.addRow(reinterpret_cast<const std::uint8_t*>(source));
                continue;
            }
            // TIFFGetR and its siblings extract each channel from the packed value, which gives
            // red, green, blue, alpha byte order whatever the host's byte order.
            for (std::int64_t x = 0; x < width; ++x) {
                std::uint32_t pixel = source[x];
                row[static_cast<std::size_t>(x) * 4 + 0] = static_cast<std::uint8_t>(TIFFGetR(pixel));
                row[static_cast<std::size_t>(x) * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(pixel));
                row[static_cast<std::size_t>(x) * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(pixel));
                row[static_cast<std::size_t>(x) * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(pixel));
            }
            scaler.addRow(row.data());
        }
    }
    // Applying the file's orientation to the target-sized image avoids rotating the full-size one.
    return ImageScaling::oriented(scaler.result(), rgba.image.orientation);
}

}  // namespace quorvel::TiffDecoder
