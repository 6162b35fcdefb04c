/*
 * Tests the codec built on the system image libraries. Each format is read through its own decoder
 * and turned upright. Headers claiming huge sizes, and damaged bytes, give nothing. Large TIFF and
 * WebP decode small where Qt's codec gives nothing, and the decode gate lets decodes above the
 * allocation limit through one at a time. quarterTiff and quarterWebp write samples through
 * libtiff and libwebp directly, while pngHeader, tiffHeader and webpHeader build bytes that claim
 * a size but carry no pixels. Results are checked by decoding the PNG thumbnail and sampling the
 * centre of each quarter.
 */
#include <gtest/gtest.h>

#include <tiffio.h>
#include <webp/encode.h>

#include <QImageReader>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/clip/image_preview.h"
#include "platform/decode_gate.h"
#include "platform/qt_image_codec.h"
#include "platform/system_image_codec.h"
#include "support/image_samples.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::decodedPng;
using testing::encodedImage;
using testing::isBlue;
using testing::isRed;
using testing::quarterImage;

// A TIFF of `quarterImage`'s pattern (red top-left quarter, blue elsewhere) written through libtiff,
// deflated, in strips or tiles, with an optional orientation tag; large ones stay small on disk.
Bytes quarterTiff(std::uint32_t width, std::uint32_t height, std::uint16_t orientation = ORIENTATION_TOPLEFT,
                  std::uint32_t tile = 0) {
    // TIFFOpen takes a path, so the image is written to a file in a temporary folder and then read
    // back whole.
    testing::TempDir dir;
    const std::string path = (dir / "image.tif").string();
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    EXPECT_TRUE(tiff);
    if (!tiff) return {};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // The fastest deflate level keeps the 9000 × 8000 case quick to write.
    TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, 1);
    auto colour = [&](std::uint32_t x, std::uint32_t y, std::uint8_t* rgb) {
        const bool red = x < width / 2 && y < height / 2;
        rgb[0] = red ? 255 : 0;
        rgb[1] = 0;
        rgb[2] = red ? 0 : 255;
    };
    if (tile == 0) {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 64);
        // The row size is computed in size_t so that width * 3 cannot wrap in 32 bits.
        std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) colour(x, y, &row[x * 3]);
            // TIFFWriteScanline returns 1 on success. With compression, libtiff needs rows written
            // in order, which this loop does.
            EXPECT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile);
        std::vector<std::uint8_t> block(static_cast<std::size_t>(tile) * tile * 3);
        // Tiles advance in whole tile steps, so edge tiles reach past the image. For example, 300
        // × 200 with tiles of 32 gives 10 × 7 tiles, the last column spanning x 288 to 319; colour
        // paints those outside pixels blue because they fail the red test.
        for (std::uint32_t top = 0; top < height; top += tile)
            for (std::uint32_t left = 0; left < width; left += tile) {
                for (std::uint32_t y = 0; y < tile; ++y)
                    for (std::uint32_t x = 0; x < tile; ++x) colour(left + x, top + y, &block[(y * tile + x) * 3]);
                // TIFFWriteTile returns the number of bytes written, or -1 on error.
                EXPECT_GE(TIFFWriteTile(tiff, block.data(), left, top, 0, 0), 0);
            }
    }
    TIFFClose(tiff);
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A WebP of the quarter pattern: lossy from YUV planes filled directly, so that a large one needs no
// RGB picture; or lossless from RGBA.
Bytes quarterWebp(int width, int height, bool lossless = false) {
    WebPConfig config;
    EXPECT_TRUE(WebPConfigInit(&config));
    // The fastest method and a low quality keep encoding the 10000 × 8000 case cheap.
    config.method = 0;
    config.quality = 10;
    config.lossless = lossless ? 1 : 0;
    WebPPicture picture;
    EXPECT_TRUE(WebPPictureInit(&picture));
    picture.width = width;
    picture.height = height;
    // use_argb decides which buffers WebPPictureAlloc allocates: ARGB for lossless, YUV 4:2:0
    // planes for lossy.
    picture.use_argb = lossless ? 1 : 0;
    EXPECT_TRUE(WebPPictureAlloc(&picture));
    if (lossless) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture.argb[y * picture.argb_stride + x] = x < width / 2 && y < height / 2 ? 0xFFFF0000u : 0xFF0000FFu;
    } else {
        // BT.601 limited range: red is (82, 90, 240), blue (41, 240, 110).
        for (int y = 0; y < height; ++y)
            std::memset(picture.y + static_cast<std::ptrdiff_t>(y) * picture.y_stride, 41, static_cast<std::size_t>(width));
        // Overwrites the left half of the top half of the Y plane with red's luma.
        for (int y = 0; y < height / 2; ++y) std::memset(picture.y + static_cast<std::ptrdiff_t>(y) * picture.y_stride, 82, static_cast<std::size_t>(width / 2));
        // Chroma planes are half size, rounded up: 300 × 200 gives 150 × 100. Chroma row y covers
        // luma rows 2y and 2y + 1, so rows below height / 4 and the first width / 4 columns form
        // the red quarter, which is rows 0 to 49 and columns 0 to 74 here.
        const int uvWidth = (width + 1) / 2, uvHeight = (height + 1) / 2;
        for (int y = 0; y < uvHeight; ++y) {
            const bool top = y < height / 4;
            std::uint8_t* u = picture.u + static_cast<std::ptrdiff_t>(y) * picture.uv_stride;
            std::uint8_t* v = picture.v + static_cast<std::ptrdiff_t>(y) * picture.uv_stride;
            std::memset(u, 240, static_cast<std::size_t>(uvWidth));
            std::memset(v, 110, static_cast<std::size_t>(uvWidth));
            if (top) {
                std::memset(u, 90, static_cast<std::size_t>(width / 4));
                std::memset(v, 240, static_cast<std::size_t>(width / 4));
            }
        }
    }
    // libwebp hands output to picture.writer in pieces. WebPMemoryWrite appends them to the
    // writer's buffer, which is copied out and then cleared.
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    EXPECT_TRUE(WebPEncode(&config, &picture)) << picture.error_code;
    WebPPictureFree(&picture);
    Bytes bytes(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    return bytes;
}

// Red in the top-left corner and blue in the other three, as seen upright.
void expectUprightQuarters(const QImage& image, const std::string& label) {
    ASSERT_FALSE(image.isNull()) << label;
    // Sampling the centre of each quarter stays away from the edges, where scaling or lossy coding
    // blends red and blue.
    const int w = image.width(), h = image.height();
    EXPECT_TRUE(isRed(image.pixelColor(w / 4, h / 4))) << label;
    EXPECT_TRUE(isBlue(image.pixelColor(3 * w / 4, h / 4))) << label;
    EXPECT_TRUE(isBlue(image.pixelColor(w / 4, 3 * h / 4))) << label;
    EXPECT_TRUE(isBlue(image.pixelColor(3 * w / 4, 3 * h / 4))) << label;
}

TEST(SystemImageCodec, ReadsEachFormatThroughItsReader) {
    struct Case {
        std::string label;
        Bytes bytes;
        PixelSize stored;
        QSize thumbnail;  // at a longer side of 64
    };
    // The HEIC sample is 96 × 64; 64 × 64 / 96 = 42.67 becomes 42 once the fraction is dropped.
    const std::vector<Case> cases = {
        {"png", encodedImage(quarterImage(), "png"), {300, 200}, {64, 42}},
        {"jpeg", encodedImage(quarterImage(), "jpeg"), {300, 200}, {64, 42}},
        {"tiff in strips", quarterTiff(300, 200), {300, 200}, {64, 42}},
        {"tiff in tiles", quarterTiff(300, 200, ORIENTATION_TOPLEFT, 32), {300, 200}, {64, 42}},
        {"lossy webp", quarterWebp(300, 200), {300, 200}, {64, 42}},
        {"lossless webp", quarterWebp(300, 200, true), {300, 200}, {64, 42}},
        {"heic", testing::heicQuarterImage(), {96, 64}, {64, 42}},
    };
    SystemImageCodec codec;
    for (const auto& c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.label;
        EXPECT_EQ(codec.pixelSize(c.bytes), c.stored) << c.label;
        auto png = codec.pngThumbnail(c.bytes, 64);
        ASSERT_TRUE(png) << c.label;
        QImage image = decodedPng(*png);
        EXPECT_EQ(image.size(), c.thumbnail) << c.label;
        expectUprightQuarters(image, c.label);
        // Never scaled up.
        EXPECT_EQ(codec.thumbnailImage(c.bytes, 4096).size(), QSize(c.stored.width, c.stored.height)) << c.label;
    }
}

TEST(SystemImageCodec, TurnsImagesUpright) {
    // Each stores the red quarter in its first rows and columns; where those rows and columns are
    // shown decides the corner it comes out in (0 top left, 1 top right, 2 bottom left, 3 bottom right).
    struct Case {
        std::string label;
        Bytes bytes;
        QSize upright;
        int redCorner;
    };
    const std::vector<Case> cases = {
        {"jpeg turned a quarter", encodedImage(quarterImage(), "jpeg", QImageIOHandler::TransformationRotate90), {200, 300}, 1},
        {"tiff upright", quarterTiff(300, 200, ORIENTATION_TOPLEFT), {300, 200}, 0},
        {"tiff mirrored", quarterTiff(300, 200, ORIENTATION_TOPRIGHT), {300, 200}, 1},
        {"tiff turned half", quarterTiff(300, 200, ORIENTATION_BOTRIGHT), {300, 200}, 3},
        {"tiff flipped", quarterTiff(300, 200, ORIENTATION_BOTLEFT), {300, 200}, 2},
        {"tiff transposed", quarterTiff(300, 200, ORIENTATION_LEFTTOP), {200, 300}, 0},
        {"tiff turned a quarter", quarterTiff(300, 200, ORIENTATION_RIGHTTOP), {200, 300}, 1},
        {"tiff transversed", quarterTiff(300, 200, ORIENTATION_RIGHTBOT), {200, 300}, 3},
        {"tiff turned back a quarter", quarterTiff(300, 200, ORIENTATION_LEFTBOT), {200, 300}, 2},
    };
    SystemImageCodec codec;
    for (const auto& c : cases) {
        // A longest side of 300 equals the larger stored side, so no case is scaled and the
        // expected sizes are simply the upright sizes.
        QImage image = codec.thumbnailImage(c.bytes, 300);
        ASSERT_EQ(image.size(), c.upright) << c.label;
        const int w = image.width(), h = image.height();
        // Listed in the same order as the numbering of redCorner.
        const QPoint corners[] = {{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
        for (int corner = 0; corner < 4; ++corner) {
            QColor colour = image.pixelColor(corners[corner]);
            EXPECT_TRUE(corner == c.redCorner ? isRed(colour) : isBlue(colour)) << c.label << " corner " << corner;
        }
    }
}

// Bytes that claim an image of the given size but hold no pixels.
Bytes pngHeader(std::uint32_t width, std::uint32_t height) {
    // Starts from a real 8 × 8 PNG and overwrites the IHDR width and height, the big-endian words
    // at bytes 16 and 20 after the signature, chunk length and type. For example, 100,000 is
    // written as 00 01 86 A0.
    Bytes png = encodedImage(quarterImage(8, 8), "png");
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    return png;  // the header's checksum no longer matches; Qt reads the size regardless
}

Bytes tiffHeader(std::uint32_t width, std::uint32_t height) {
    // Little-endian, one directory of five entries, one strip that lies beyond the end of the file.
    std::vector<std::uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0, 5, 0};
    // Each entry is 12 bytes: tag and type as little-endian 16-bit values, a count of one, and a
    // 4-byte value. The whole file is 10 + 5 × 12 + 4 = 74 bytes, so no strip lies at offset
    // 1,000,000.
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        for (std::uint16_t v : {tag, type}) b.insert(b.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
        b.insert(b.end(), {1, 0, 0, 0});
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    entry(256, 4, width);
    entry(257, 4, height);
    entry(262, 3, 1);           // black is zero
    entry(273, 4, 1'000'000);   // strip offset
    entry(279, 4, 1'000'000);   // strip byte count
    // Four zero bytes end the chain of directories.
    b.insert(b.end(), {0, 0, 0, 0});
    return b;
}

Bytes webpHeader(std::uint32_t width, std::uint32_t height) {
    // An extended header (VP8X) claiming the size, followed by nothing.
    std::vector<std::uint8_t> b = {'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0, 0, 0, 0, 0};
    // VP8X holds each side minus one in three little-endian bytes; for example, 16,384 is stored
    // as 16,383, written FF 3F 00.
    for (std::uint32_t v : {width - 1, height - 1})
        for (int i = 0; i < 3; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}

TEST(SystemImageCodec, RefusesImageBombsBeforeDecoding) {
    struct Case {
        std::string label;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"png of 100000 × 100000", pngHeader(100'000, 100'000)},
        {"tiff of 60000 × 60000", tiffHeader(60'000, 60'000)},
        {"tiff of 14000 × 14000 without its strip", tiffHeader(14'000, 14'000)},
        {"webp of 16384 × 16384", webpHeader(16'384, 16'384)},
        {"webp of 14000 × 14000 without its bitstream", webpHeader(14'000, 14'000)},
    };
    SystemImageCodec codec;
    for (const auto& c : cases) {
        // Each case is tried both whole and cut in half, and neither may yield a thumbnail.
        EXPECT_FALSE(codec.pngThumbnail(c.bytes, 454)) << c.label;
        EXPECT_FALSE(codec.pngThumbnail(Bytes(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(c.bytes.size() / 2)), 454)) << c.label;
    }
    // Damaged or truncated real images give nothing, and nothing breaks.
    Bytes heic = testing::heicQuarterImage();
    // Cuts after 12 bytes, at half the length, and one byte short of the end.
    for (std::size_t keep : {std::size_t{12}, heic.size() / 2, heic.size() - 1})
        EXPECT_FALSE(codec.pngThumbnail(Bytes(heic.begin(), heic.begin() + static_cast<std::ptrdiff_t>(keep)), 64)) << keep;
    Bytes tiff = quarterTiff(300, 200);
    EXPECT_FALSE(codec.pngThumbnail(Bytes(tiff.begin(), tiff.begin() + static_cast<std::ptrdiff_t>(tiff.size() / 2)), 64));
    EXPECT_FALSE(codec.pngThumbnail(toBytes("definitely not an image"), 64));
    EXPECT_FALSE(codec.pngThumbnail(Bytes(), 64));
}

TEST(SystemImageCodec, DecodesLargeTiffAndWebpSmall) {
    // Both are beyond what Qt's readers decode under the 256 MB limit, since they decode in full.
    struct Case {
        std::string label;
        std::function<Bytes()> make;
        QSize thumbnail;
    };
    // Expected sizes: 8000 × 454 / 9000 = 403.6 and 8000 × 454 / 10000 = 363.2, with the fractions
    // dropped.
    const std::vector<Case> cases = {
        {"tiff 9000 × 8000", [] { return quarterTiff(9000, 8000); }, {454, 403}},
        {"webp 10000 × 8000", [] { return quarterWebp(10000, 8000); }, {454, 363}},
    };
    SystemImageCodec codec;
    for (const auto& c : cases) {
        Bytes bytes = c.make();
        // Small on disk but large once decoded: at four bytes a pixel, the 9000 × 8000 TIFF is
        // 288,000,000 bytes. Qt's codec refuses both, while the system codec must still produce
        // the thumbnail.
        ASSERT_LT(bytes.size(), 2u * 1024 * 1024) << c.label;
        EXPECT_FALSE(QtImageCodec().pngThumbnail(bytes, 454)) << c.label;
        auto png = codec.pngThumbnail(bytes, 454);
        ASSERT_TRUE(png) << c.label;
        QImage image = decodedPng(*png);
        EXPECT_EQ(image.size(), c.thumbnail) << c.label;
        expectUprightQuarters(image, c.label);
    }
}

TEST(SystemImageCodec, LetsDecodesAboveTheAllocationLimitThroughOneAtATime) {
    const ImageLimits limits{.allocationBytes = 1024 * 1024, .maxPixels = 2'000'000};
    {
        // 1024 bytes is under the 1 MiB limit, so this admit holds no lock. 4 MiB is over it, so
        // the next admit holds the gate's lock until this block ends.
        auto small = DecodeGate::admit(1024, 16, 16, limits);
        ASSERT_TRUE(small);
        EXPECT_FALSE(small->owns_lock());
        auto large = DecodeGate::admit(4 * 1024 * 1024, 1000, 1000, limits);
        ASSERT_TRUE(large);
        EXPECT_TRUE(large->owns_lock());
        // 2000 × 1001 = 2,002,000 pixels exceeds the cap of 2,000,000, and a zero side is refused
        // too. Both calls return nothing while the lock above is still held.
        EXPECT_FALSE(DecodeGate::admit(1024, 2000, 1001, limits));
        EXPECT_FALSE(DecodeGate::admit(1024, 0, 10, limits));
    }
    // The gate is free again, and a lossless WebP (decoded whole by libwebp) passes through it.
    SystemImageCodec codec(limits);
    // At four bytes a pixel, 1000 × 1000 is 4,000,000 bytes, above the 1 MiB limit, so this decode
    // must pass through the exclusive lock.
    Bytes lossless = quarterWebp(1000, 1000, true);
    expectUprightQuarters(codec.thumbnailImage(lossless, 100), "lossless webp above the allocation limit");
    // So does a full-size TIFF, as the preview window and saving as PNG ask for.
    QImage full = codec.thumbnailImage(quarterTiff(1000, 1000), 1 << 30);
    EXPECT_EQ(full.size(), QSize(1000, 1000));
    expectUprightQuarters(full, "full-size tiff above the allocation limit");
    // 1,000,000 pixels exceeds a cap of 999,999, so the same WebP now gives a null image.
    EXPECT_TRUE(SystemImageCodec({.allocationBytes = 1024 * 1024, .maxPixels = 999'999}).thumbnailImage(lossless, 100).isNull());
}

TEST(ImagePreviewWithSystemCodec, HeicClipsGetPreviews) {
    SystemImageCodec codec;
    ClipPayload payload({ClipboardPart({{"public.heic", testing::heicQuarterImage()}})});
    // The payload offers only the HEIC part, so any preview has to come from it.
    auto preview = ImagePreview::png(codec, payload, 64);
    ASSERT_TRUE(preview);
    QImage image = decodedPng(*preview);
    EXPECT_EQ(image.size(), QSize(64, 42));
    expectUprightQuarters(image, "heic preview");
}

}  // namespace
}  // namespace quorvel
