/*
 * Tests the Qt-based codec: measuring pixel sizes, making PNG thumbnails fitted to a longest side,
 * applying stored orientation, refusing damaged bytes and keeping to an allocation limit, then
 * ImagePreview choosing a part it can decode. sample draws the test pattern and encoded writes it
 * through Qt. gif and pngHeaderOnly assemble bytes by hand where Qt cannot write the format or
 * where a real file would decode. decodedPng reads each thumbnail back so its size and colours can
 * be checked.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <cstdint>
#include <string>

#include "core/clip/image_preview.h"
#include "core/util/bytes.h"
#include "platform/qt_image_codec.h"

namespace quorvel {
namespace {

// A 300 × 200 picture whose top-left quarter is red and the rest blue, so that a rotation shows.
QImage sample(int width = 300, int height = 200) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) image.setPixelColor(x, y, Qt::red);
    return image;
}

// Writes into a QBuffer over a QByteArray, so nothing touches disk. The transformation is stored
// in the file as orientation metadata; the pixels themselves are not turned. A failed write is
// reported, but whatever bytes exist are still returned.
Bytes encoded(const QImage& image, const char* format, QImageIOHandler::Transformations transformation = {}) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setTransformation(transformation);
    EXPECT_TRUE(writer.write(image)) << format << ": " << writer.errorString().toStdString();
    return Bytes(data.begin(), data.end());
}

QImage decodedPng(const Bytes& png) {
    QImage image;
    EXPECT_TRUE(image.loadFromData(png.data(), static_cast<int>(png.size()), "PNG"));
    return image;
}

// Qt reads GIF but does not write it: a GIF of `sample`'s picture, its LZW codes kept at three bits by
// a clear code after every two pixels.
Bytes gif(int width = 300, int height = 200) {
    std::string out = "GIF89a";
    auto le16 = [&](int v) { out += static_cast<char>(v & 0xFF); out += static_cast<char>(v >> 8); };
    le16(width);
    le16(height);
    out += std::string("\xF1\x00\x00", 3);  // global table of 4 colours
    out += std::string("\xFF\x00\x00\x00\x00\xFF\x00\x00\x00\x00\x00\x00", 12);  // red, blue
    out += ",";
    le16(0);
    le16(0);
    le16(width);
    le16(height);
    out += std::string("\x00\x02", 2);  // no local table; minimum code size 2
    std::string data;
    // Codes are packed 3 bits each, least significant bit first, and bytes go out as they fill.
    // For example, codes 4, 0, 1 give bits 4 + 0 + 64 = 68, so byte 0x44 is emitted and one zero
    // bit stays pending.
    std::uint32_t bits = 0;
    int count = 0;
    auto code = [&](std::uint32_t c) {
        bits |= c << count;
        for (count += 3; count >= 8; count -= 8, bits >>= 8) data += static_cast<char>(bits & 0xFF);
    };
    for (int i = 0; i < width * height; ++i) {
        // A clear code comes before every even pixel. Then index 0 is written for the red top-left
        // quarter and 1 for blue, matching the colour table order.
        if (i % 2 == 0) code(4);
        int x = i % width, y = i / width;
        code(x < width / 2 && y < height / 2 ? 0 : 1);
    }
    code(5);
    // The last partial byte is flushed so the end code is not lost.
    if (count > 0) data += static_cast<char>(bits & 0xFF);
    // GIF data goes in sub-blocks of at most 255 bytes, each preceded by its length byte.
    for (std::size_t at = 0; at < data.size(); at += 255) {
        std::string block = data.substr(at, 255);
        out += static_cast<char>(block.size());
        out += block;
    }
    out += std::string("\x00;", 2);
    return toBytes(out);
}

// Requiring more than eight bytes rejects a bare signature with nothing after it.
bool isPng(const Bytes& bytes) { return bytes.size() > 8 && toString(std::span(bytes).first(8)) == "\x89PNG\r\n\x1A\n"; }

TEST(QtImageCodec, ReadsEveryCandidateFormatButHeic) {
    QtImageCodec codec;
    for (const char* format : {"png", "jpeg", "tiff", "gif", "webp"}) {
        Bytes bytes = std::string(format) == "gif" ? gif() : encoded(sample(), format);
        EXPECT_EQ(codec.pixelSize(bytes), (PixelSize{300, 200})) << format;
        auto thumbnail = codec.pngThumbnail(bytes, 64);
        ASSERT_TRUE(thumbnail) << format;
        EXPECT_TRUE(isPng(*thumbnail)) << format;
        QImage image = decodedPng(*thumbnail);
        EXPECT_EQ(image.width(), 64) << format;
        // A 300 × 200 image fitted to a longest side of 64 gives 64 × 42.67; the expected 42 shows
        // that the fraction is dropped.
        EXPECT_EQ(image.height(), 42) << format;
    }
    // This check establishes that no HEIC reader is available here, which is why heic is absent
    // from the loop.
    EXPECT_FALSE(QImageReader::supportedImageFormats().contains("heic"));
}

TEST(QtImageCodec, NeverScalesUp) {
    QtImageCodec codec;
    // 640 exceeds both sides of the 300 × 200 source, so the thumbnail keeps the source size.
    auto thumbnail = codec.pngThumbnail(encoded(sample(), "png"), 640);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(decodedPng(*thumbnail).size(), QSize(300, 200));
}

TEST(QtImageCodec, AppliesTheStoredOrientation) {
    QtImageCodec codec;
    // Stored 300 × 200, shown turned a quarter clockwise: 200 × 300 with the red quarter top right.
    Bytes rotated = encoded(sample(), "jpeg", QImageIOHandler::TransformationRotate90);
    auto thumbnail = codec.pngThumbnail(rotated, 150);
    ASSERT_TRUE(thumbnail);
    QImage image = decodedPng(*thumbnail);
    // Upright, the image is 200 × 300. A longest side of 150 halves it to 100 × 150, and x = 80
    // lies in the right half, where red now sits.
    ASSERT_EQ(image.size(), QSize(100, 150));
    EXPECT_GT(QColor(image.pixel(80, 20)).red(), 200);
    EXPECT_GT(QColor(image.pixel(20, 20)).blue(), 200);
}

TEST(QtImageCodec, RefusesDamagedBytes) {
    QtImageCodec codec;
    Bytes png = encoded(sample(), "png");
    Bytes truncated(png.begin(), png.begin() + 40);  // header only, no pixel data
    Bytes garbage = toBytes("definitely not an image");
    // pixelSize is checked only on the garbage; for the truncated PNG and for empty bytes, only
    // the thumbnail is required to fail.
    EXPECT_FALSE(codec.pixelSize(garbage));
    EXPECT_FALSE(codec.pngThumbnail(garbage, 64));
    EXPECT_FALSE(codec.pngThumbnail(truncated, 64));
    EXPECT_FALSE(codec.pngThumbnail(Bytes(), 64));
}

TEST(QtImageCodec, KeepsToTheAllocationLimit) {
    // 16 MB decoded in full. TIFF has no smaller decoding: it needs the memory.
    Bytes tiff = encoded(sample(2000, 2000), "tiff");
    EXPECT_FALSE(QtImageCodec(8).pngThumbnail(tiff, 64));
    EXPECT_TRUE(QtImageCodec(64).pngThumbnail(tiff, 64));
    // PNG and JPEG decode at the scaled size, which is given before decoding.
    EXPECT_TRUE(QtImageCodec(8).pngThumbnail(encoded(sample(2000, 2000), "png"), 64));
    EXPECT_TRUE(QtImageCodec(8).pngThumbnail(encoded(sample(2000, 2000), "jpeg"), 64));
}

// A PNG that is only a header claiming the given size: enough to be measured, not to be decoded.
Bytes pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
    // Standard CRC-32 with the reflected polynomial, an all-ones start and a final inversion. 0 -
    // (crc & 1) is an all-ones mask when the low bit is set, so the polynomial is applied only
    // then.
    auto crc32 = [](const std::string& data) {
        std::uint32_t crc = 0xFFFFFFFF;
        for (unsigned char c : data) {
            crc ^= c;
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
        }
        return ~crc;
    };
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    std::string ihdr = "IHDR" + be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
    // 13 is the IHDR data length: two 4-byte sizes plus five 1-byte fields. The CRC covers the
    // chunk type and data, and the empty IDAT and IEND chunks complete the sequence with no pixel
    // data.
    std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + be32(13) + ihdr + be32(crc32(ihdr));
    for (std::string chunk : {"IDAT", "IEND"}) png += be32(0) + chunk + be32(crc32(chunk));
    return toBytes(png);
}

ClipboardPart part(std::map<std::string, Bytes> data) { return ClipboardPart(std::move(data)); }

TEST(ImagePreviewWithQt, DamagedPngWithGoodTiff) {
    QtImageCodec codec;
    Bytes damaged = encoded(sample(), "png");
    // Halving the PNG cuts it in the middle of its data, so the preview has to come from the TIFF
    // in the same part.
    damaged.resize(damaged.size() / 2);
    ClipPayload payload({part({{"public.png", damaged}, {"public.tiff", encoded(sample(), "tiff")}})});
    auto preview = ImagePreview::png(codec, payload, 10);
    ASSERT_TRUE(preview);
    // The third argument of 10 did not bound the size: the preview is 64 × 42.
    EXPECT_EQ(decodedPng(*preview).size(), QSize(64, 42));
}

TEST(ImagePreviewWithQt, HugeAndUndecodableImagesGiveNothing) {
    QtImageCodec codec;
    Bytes huge = pngHeaderOnly(20'000, 20'000);
    ASSERT_EQ(codec.pixelSize(huge), (PixelSize{20'000, 20'000}));
    // The header alone measures 20,000 × 20,000, yet no preview is made from it.
    EXPECT_FALSE(ImagePreview::png(codec, ClipPayload({part({{"public.png", huge}})})));
    // HEIC bytes are passed over: there is no reader for them here.
    EXPECT_FALSE(ImagePreview::png(codec, ClipPayload({part({{"public.heic", toBytes(std::string("\0\0\0\x18" "ftypheic", 12))}})})));
    // The first part offers only HEIC bytes, so the preview comes from the WebP in the second
    // part, at its full 300 × 200.
    auto preview = ImagePreview::png(codec, ClipPayload({part({{"public.heic", toBytes("ftypheic")}}),
                                                         part({{"org.webmproject.webp", encoded(sample(), "webp")}})}));
    ASSERT_TRUE(preview);
    EXPECT_EQ(decodedPng(*preview).size(), QSize(300, 200));
}

}  // namespace
}  // namespace quorvel
